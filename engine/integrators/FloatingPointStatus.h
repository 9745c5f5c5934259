#pragma once
// The floating-point status word as the engine sees it: sticky exception flags in a
// fixed bit layout, whatever the processor keeps underneath.
#include <cstdint>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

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

    // The guard's pair, called around every derivative evaluation. Nearly every
    // evaluation leaves inexact set, and nothing acts on inexact: clearing only when
    // another flag is set skips the register write (which stalls the pipeline) on
    // nearly every call and leaves every other flag exactly as a full clear would.
    static void ClearUnlessOnlyInexact();
    // True when overflow, zero-divide or invalid is set.
    static bool Faulted();

#if defined(__x86_64__)
private:
    // MXCSR and x87 status bits, in the same order: invalid, denormal, zero-divide,
    // overflow, underflow, precision.
    static const uint32_t kRawFlags = 0x3f;
    static const uint32_t kRawFaults = 0x01 | 0x04 | 0x08;
    static const uint32_t kRawInexact = 0x20;
    static uint32_t RawFlags()
    {
        // Double arithmetic runs on SSE (MXCSR); x87 code, as long double and some
        // library functions use it, records its flags in the x87 status word.
        uint16_t x87;
        __asm__ volatile("fnstsw %0" : "=am"(x87));
        return (_mm_getcsr() | x87) & kRawFlags;
    }
#endif
};

#if defined(__x86_64__)
inline void FloatingPointStatus::ClearUnlessOnlyInexact()
{
    if (RawFlags() & ~kRawInexact)
        Clear();
}

inline bool FloatingPointStatus::Faulted()
{
    return (RawFlags() & kRawFaults) != 0;
}
#endif
