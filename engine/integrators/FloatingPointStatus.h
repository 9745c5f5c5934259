#pragma once
// The floating-point status word as the engine sees it: sticky exception flags in a
// fixed bit layout, whatever the processor keeps underneath.
#include <cstdint>

class FloatingPointStatus {
public:
    static const uint32_t Inexact = 0x1;
    static const uint32_t Underflow = 0x2;
    static const uint32_t Overflow = 0x4;
    static const uint32_t ZeroDivide = 0x8;
    static const uint32_t Invalid = 0x10;
    // Denormal operand: reported where the processor's status register has the flag
    // (x86-64); elsewhere it always reads as clear.
    static const uint32_t Denormal = 0x80000;

    // Clears every flag and returns the flags that were set.
    static uint32_t Clear();
    // Returns the flags set since the last clear, leaving them set.
    static uint32_t Read();
};
