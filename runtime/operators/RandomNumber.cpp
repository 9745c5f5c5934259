#include "runtime/operators/RandomNumber.h"

#include <cmath>

namespace {
constexpr int32_t a = 16807;
constexpr int32_t m = 2147483647;
constexpr int32_t q = m / a;      // 127773
constexpr int32_t r = m - q * a;  // 2836
// m rounded to single precision, as the draws divide by it.
constexpr double floatm = double(float(m));
static_assert(floatm == 2147483648.0, "draws divide by 2^31");
}  // namespace

int32_t RandomNumber::m_seed = 123456;

// a * s mod m without overflow; the result lies in (-m, m), and is 0 only for s = 0 or +-m.
int32_t RandomNumber::Next()
{
    int32_t s = m_seed;
    return a * (s % q) - r * (s / q);
}

void RandomNumber::Seed(int32_t seed)
{
    m_seed = seed;
}

double RandomNumber::Uniform(double lo, double hi)
{
    int32_t s = Next();
    if (s <= 0)
        s += m;
    m_seed = s;
    double u = s / floatm;
    return lo + (hi - lo) * u;
}

double RandomNumber::Gaussian(double mean, double sd)
{
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) {
        int32_t s = Next();
        if (s <= 0)
            s += m;
        m_seed = s;
        sum += s / floatm;
    }
    return mean + sd * (sum - 6.0);
}

double RandomNumber::MinStd()
{
    int32_t s = Next();
    if (s < 0)
        s += m;
    m_seed = s;
    return s / double(m);
}

double RandomNumber::Exponential()
{
    int32_t s = Next();
    if (s < 0)
        s += m;
    m_seed = s;
    // A zero draw comes only from a state of 0 or +-m and leaves the state at 0, where
    // every later draw is 0 as well: drawing again cannot help, so the result is
    // -ln 0 = +infinity (divide-by-zero raised) instead of an endless loop.
    return -std::log(s / double(m));
}

double RandomNumber::OrnsteinUhlenbeck(double, double&, double, double, double)
{
    return 0.0;
}
