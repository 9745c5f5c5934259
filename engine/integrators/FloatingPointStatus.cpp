#include "engine/integrators/FloatingPointStatus.h"

#include <cfenv>

uint32_t FloatingPointStatus::Read()
{
    const int raised = std::fetestexcept(FE_ALL_EXCEPT);
    uint32_t status = 0;
    if (raised & FE_INEXACT)
        status |= Inexact;
    if (raised & FE_UNDERFLOW)
        status |= Underflow;
    if (raised & FE_OVERFLOW)
        status |= Overflow;
    if (raised & FE_DIVBYZERO)
        status |= ZeroDivide;
    if (raised & FE_INVALID)
        status |= Invalid;
    return status;
}

uint32_t FloatingPointStatus::Clear()
{
    const uint32_t status = Read();
    std::feclearexcept(FE_ALL_EXCEPT);
    return status;
}
