#include "runtime/operators/Sources.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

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
    EXPECT_EQ(Sources::Harmonic(2.5, 2, 3, 0.7), std::sin(3 * 0.5 + 0.7));
}

TEST(Sources, NaNTimeCountsAsBeforeTheStart)
{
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
        EXPECT_FALSE(std::fetestexcept(FE_INVALID));
    }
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

}  // namespace
