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
    if (x > -2147483649.0 && x < 2147483648.0)
        return static_cast<int32_t>(x);
    std::feraiseexcept(FE_INVALID);
    return INT32_MIN;
}
