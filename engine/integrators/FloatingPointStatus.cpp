#include "engine/integrators/FloatingPointStatus.h"

#if defined(__x86_64__)

// The guard runs around every derivative evaluation, so it talks to the status registers
// directly: the C library's fenv calls save and reload the whole x87 environment each
// time, which costs more than a small model's evaluation. Double arithmetic runs on SSE
// (MXCSR); the x87 status word is read as well and cleared only when it holds a flag.
namespace {

// MXCSR flag bits: invalid, denormal, zero-divide, overflow, underflow, precision.
constexpr uint32_t kSseFlags = 0x3f;
// x87 status word exception bits, in the same order.
constexpr uint16_t kX87Flags = 0x3f;

uint16_t X87Status() {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=am"(sw));
    return sw;
}

uint32_t Translate(uint32_t bits) {
    uint32_t status = 0;
    if (bits & 0x20) status |= FloatingPointStatus::Inexact;
    if (bits & 0x10) status |= FloatingPointStatus::Underflow;
    if (bits & 0x08) status |= FloatingPointStatus::Overflow;
    if (bits & 0x04) status |= FloatingPointStatus::ZeroDivide;
    if (bits & 0x01) status |= FloatingPointStatus::Invalid;
    if (bits & 0x02) status |= FloatingPointStatus::Denormal;
    return status;
}

}  // namespace

uint32_t FloatingPointStatus::Read()
{
    return Translate((_mm_getcsr() & kSseFlags) | (X87Status() & kX87Flags));
}

void FloatingPointStatus::ClearBothUnlessOnlyInexact()
{
    if (Read() & ~Inexact)
        Clear();
}

uint32_t FloatingPointStatus::Clear()
{
    const uint32_t csr = _mm_getcsr();
    const uint16_t x87 = X87Status();
    if (csr & kSseFlags) _mm_setcsr(csr & ~kSseFlags);
    if (x87 & kX87Flags) __asm__ volatile("fnclex");
    return Translate((csr & kSseFlags) | (x87 & kX87Flags));
}

#else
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

void FloatingPointStatus::ClearUnlessOnlyInexact()
{
    if (Read() & ~Inexact)
        Clear();
}

void FloatingPointStatus::ClearBothUnlessOnlyInexact()
{
    ClearUnlessOnlyInexact();
}

bool FloatingPointStatus::Faulted()
{
    return (Read() & (Overflow | ZeroDivide | Invalid)) != 0;
}
#endif
