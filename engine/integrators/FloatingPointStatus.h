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

    // The guard's pair, called around every derivative evaluation.
    //
    // Nearly every evaluation leaves inexact set and nothing acts on inexact: the status
    // is cleared only when another flag is set, which skips the register write on nearly
    // every call and leaves every other flag exactly as a full clear would.
    //
    // On x86-64 both read the SSE status (MXCSR) only. Reading a status register costs
    // several nanoseconds on current processors, and only x87 code sets the x87 flags:
    // long double arithmetic and feraiseexcept of overflow, underflow or inexact. Double
    // arithmetic, the C library's double functions and the operators (which raise only
    // invalid) all set their flags in MXCSR, so a model's derivative section, which
    // computes in doubles, raises nothing the x87 word would add. Read and Clear still
    // cover both; ClearBothUnlessOnlyInexact looks at both, for the first evaluation after
    // other code (the host's among it) has run.
    static void ClearUnlessOnlyInexact();
    static void ClearBothUnlessOnlyInexact();
    // True when overflow, zero-divide or invalid is set.
    static bool Faulted();
};

#if defined(__x86_64__)
inline void FloatingPointStatus::ClearUnlessOnlyInexact()
{
    // MXCSR flags: invalid 0x01, denormal 0x02, zero-divide 0x04, overflow 0x08,
    // underflow 0x10, inexact 0x20.
    if (_mm_getcsr() & 0x1f)
        Clear();
}

inline bool FloatingPointStatus::Faulted()
{
    return (_mm_getcsr() & (0x01 | 0x04 | 0x08)) != 0;
}
#endif
