#pragma once
// Truncating double -> 32-bit conversion for the operators (nint, zzint, pulse, qntzr).
// The models were written against the processor's conversion: a value that does not
// fit (or NaN) yields INT_MIN and raises the invalid flag, which a guarded derivative
// evaluation turns into "floating point error". A plain cast would be undefined there.
#include <cfenv>
#include <climits>
#include <cstdint>

inline int32_t TruncateToInt32(double x)
{
    // Both bounds are exact doubles; everything strictly between them truncates into range.
    const bool inRange = x > -2147483649.0 && x < 2147483648.0;
#if defined(__x86_64__)
    // The processor's conversion itself, which gives INT_MIN with the invalid flag outside
    // the range: no library call in the operators' inline code, so a model's evaluation
    // keeps its values in registers across them. Its result is used on both paths so that
    // it runs on both (outside the range it is INT_MIN already), and the range test stays
    // for the flags its comparisons raise, as before.
    int32_t converted;
    __asm__("cvttsd2si %1, %0" : "=r"(converted) : "x"(x));
    return inRange ? converted : (converted | INT32_MIN);
#else
    if (inRange)
        return static_cast<int32_t>(x);
    std::feraiseexcept(FE_INVALID);
    return INT32_MIN;
#endif
}
