/*
 * Tests that the source operators are zero before their start time tz, also when t or tz is NaN,
 * and that Pulse is 1 while the time since tz, less a whole number of periods, is below the width.
 * PulseByTheFormula recomputes that pulse step by step, with an explicit division and a truncation
 * to a 32-bit integer. The last test runs both over grids of times, periods, widths and starts,
 * and compares their values and the floating-point flags that FloatingPointStatus::Clear reports
 * after each call.
 */
#include "runtime/operators/Sources.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/integrators/FloatingPointStatus.h"
#include <cstdint>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Sources, StepRampAndHarmonicStartAtTz)
{
    EXPECT_EQ(Sources::Step(2, 2), 1);
    EXPECT_EQ(Sources::Step(1.999, 2), 0);
    EXPECT_EQ(Sources::Ramp(2, 2), 0);
    EXPECT_EQ(Sources::Ramp(5.5, 2), 3.5);
    EXPECT_EQ(Sources::Ramp(1, 2), 0);
    EXPECT_EQ(Sources::Harmonic(2, 2, 3, 0.7), std::sin(0.7));
    EXPECT_EQ(Sources::Harmonic(1, 2, 3, 0.7), 0);
    // Elapsed time 0.5 times frequency 3, plus phase 0.7; at t = tz only the phase remains.
    EXPECT_EQ(Sources::Harmonic(2.5, 2, 3, 0.7), std::sin(3 * 0.5 + 0.7));
}

TEST(Sources, NaNTimeCountsAsBeforeTheStart)
{
    // Every comparison with NaN is false, so each pair must take the before-the-start branch.
    const double pairs[][2] = {{kNaN, 0}, {1, kNaN}, {kNaN, kNaN}};
    for (auto& p : pairs) {
        EXPECT_EQ(Sources::Step(p[0], p[1]), 0);
        EXPECT_EQ(Sources::Ramp(p[0], p[1]), 0);
        EXPECT_EQ(Sources::Pulse(p[0], p[1], 1, 0.5), 0);
        EXPECT_EQ(Sources::Harmonic(p[0], p[1], 1, 1), 0);
    }
}

TEST(Sources, PulseIsOneFromEachPeriodStartForTheWidth)
{
    struct {
        double t, tz, p, w, expected;
    } cases[] = {
        {0, 0, 1.5, 0.75, 1},   {0.7, 0, 1.5, 0.75, 1}, {0.75, 0, 1.5, 0.75, 0},
        {1.4, 0, 1.5, 0.75, 0}, {1.5, 0, 1.5, 0.75, 1}, {-0.1, 0, 1.5, 0.75, 0},
        {11, 10, 4, 1, 0},      {10.5, 10, 4, 1, 1},    {14.2, 10, 4, 1, 1},
        {0.7, 0, -1.5, 0.75, 1}, {1.6, 0, -1.5, 0.75, 1}, {1.0, 0, -1.5, 0.75, 0},
        {3.3, 0, 1, 1, 1},      {3.3, 0, 1, 2, 1},      {3.0, 0, 1, 0, 0},
        {3.3, 0, 1, -1, 0},
    };
    for (auto c : cases) {
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(Sources::Pulse(c.t, c.tz, c.p, c.w), c.expected)
            << "t " << c.t << " tz " << c.tz << " p " << c.p << " w " << c.w;
        // Quotients that fit an int must convert without raising the invalid flag.
        EXPECT_FALSE(std::fetestexcept(FE_INVALID));
    }
    // r < NaN is false, so a NaN width never gives 1.
    EXPECT_EQ(Sources::Pulse(3.3, 0, 1, kNaN), 0);
}

TEST(Sources, PulseBeyondIntegerRangeOrZeroPeriodRaisesInvalid)
{
    // Quotients of 2^31 and more, and a zero period, give n = INT_MIN with the invalid
    // flag; the results are then those of r = d - INT_MIN * p.
    struct {
        double t, p, w, expected;
    } cases[] = {
        {3e9, 1, 0.5, 0},   // r = 3e9 + 2^31
        {0, 0, 0.5, 1},     // 0/0: r = 0 - (-0) = 0 < 0.5
        {2, 0, 5, 1},       // 2/0: r = 2 - (-0) = 2 < 5
        {1, kNaN, 5, 0},
    };
    for (auto c : cases) {
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(Sources::Pulse(c.t, 0, c.p, c.w), c.expected) << "t " << c.t << " p " << c.p;
        EXPECT_TRUE(std::fetestexcept(FE_INVALID)) << "t " << c.t << " p " << c.p;
    }
}

// The remainder formula in full, with its division, for every argument: the operator
// must give the same value and raise the same flags (inexact aside, which nothing reads).
double PulseByTheFormula(double t, double tz, double p, double w)
{
    // Written as a negation so that a NaN in t or tz also returns 0.
    if (!(t >= tz))
        return 0.0;
    // volatile keeps each operation at run time and in this order, so it raises its own flags.
    volatile double d = t - tz;
    volatile double q = d / p;
    // The conversion as the processor does it: INT_MIN with the invalid flag for a
    // quotient that does not fit.
    int32_t n = INT32_MIN;
    // Truncation fits int32 only for q strictly between -2^31 - 1 and 2^31; NaN fails both tests.
    // Example: t = 3e9, p = 1 gives n = INT_MIN and r = 3e9 + 2^31, so 0.
    if (q > -2147483649.0 && q < 2147483648.0)
        n = static_cast<int32_t>(q);
    else
        std::feraiseexcept(FE_INVALID);
    volatile double r = d - n * p;
    return r < w ? 1.0 : 0.0;
}

TEST(Sources, PulseEqualsTheRemainderFormulaInValueAndStatus)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    const std::vector<double> times = {0, -0.0, 1e-300, 0x1p-960, 0x1p-961, denormal, 0.3, 0.75, 1.5,
                                       2.9999999999999996, 3, 7.25, 12, 23.99, 24, 24.000000000000004,
                                       167.9, 168, 1e9, 3e9, 0x1p60, 1e300, big, inf, -inf, kNaN};
    const std::vector<double> periods = {1.5, 3, 24, 25, 168, 0x1p60, 0x1.0000000000001p60, 1e20, 0,
                                         -0.0, -1.5, -24, denormal, 1e-300, big, inf, -inf, kNaN};
    const std::vector<double> widths = {0, 0.75, 12, 168, -1, denormal, inf, kNaN};
    const std::vector<double> starts = {0, 0.5, -2, denormal};
    const uint32_t ignored = FloatingPointStatus::Inexact;
    for (double tz : starts)
        for (double t : times)
            for (double p : periods)
                for (double w : widths) {
                    // Clears leftover flags so the formula's call starts from none.
                    FloatingPointStatus::Clear();
                    const double expected = PulseByTheFormula(t, tz, p, w);
                    // The flags the formula raised, with inexact masked out.
                    const uint32_t expectedFlags = FloatingPointStatus::Clear() & ~ignored;
                    const double actual = Sources::Pulse(t, tz, p, w);
                    const uint32_t actualFlags = FloatingPointStatus::Clear() & ~ignored;
                    // ASSERT stops the grid at the first mismatch instead of reporting every later
                    // one.
                    ASSERT_EQ(actual, expected) << "t " << t << " tz " << tz << " p " << p << " w " << w;
                    ASSERT_EQ(actualFlags, expectedFlags)
                        << "t " << t << " tz " << tz << " p " << p << " w " << w;
                }
}

}  // namespace
