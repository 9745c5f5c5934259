/*
 * Checks the generator behind RandomNumber against its own model of the recurrence s' = 16807 s
 * mod (2^31 - 1). Each test calls Seed, then draws through Uniform, Gaussian, MinStd or
 * Exponential, and compares the result and m_seed with states stepped by NextState or
 * NextDrawState. m_seed is one static state shared by all tests, so each test seeds before it
 * draws, and the order of draws counts: one Gaussian uses up twelve states.
 */
#include "runtime/operators/RandomNumber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

// Taken during static initialisation, before any test can draw.
const int32_t kSeedAtLoad = RandomNumber::m_seed;

const int64_t kM = 2147483647;

// The recurrence s' = 16807 s mod (2^31 - 1), in 64-bit arithmetic: no Schrage split.
int64_t NextState(int64_t s)
{
    // 16807 * s fits in 64 bits for any int32 s, but % keeps the sign of s, so a negative seed
    // gives a negative remainder that is lifted by kM: s = -5 gives -84035, returned as
    // 2147399612.
    int64_t n = (16807 * s) % kM;
    return n < 0 ? n + kM : n;
}

// Uniform and Gaussian map a zero remainder to m; valid states never produce one.
int64_t NextDrawState(int64_t s)
{
    int64_t n = NextState(s);
    return n == 0 ? kM : n;
}

TEST(RandomNumber, FirstUniformDrawAfterLoadFollowsTheRecurrence)
{
    EXPECT_EQ(kSeedAtLoad, 123456);
    RandomNumber::Seed(kSeedAtLoad);
    EXPECT_EQ(RandomNumber::Uniform(0, 1), 0.9662122428417206);
    // 16807 * 123456 = 2074924992 is below 2^31 - 1, so the first step needs no reduction.
    EXPECT_EQ(RandomNumber::m_seed, 16807 * 123456);

    int64_t s = RandomNumber::m_seed;
    for (int i = 0; i < 1000; ++i) {
        s = NextDrawState(s);
        // Uniform divides by 2^31, not by m, so even a state of m maps below 1.
        double u = double(s) / 2147483648.0;
        ASSERT_EQ(RandomNumber::Uniform(-3, 5), -3 + 8 * u) << "draw " << i + 2;
        ASSERT_EQ(RandomNumber::m_seed, s);
    }
}

TEST(RandomNumber, MinStdReachesThePublishedTenThousandthState)
{
    // The generator's published check: from seed 1, state 1043618065 after 10000 steps.
    RandomNumber::Seed(1);
    double last = 0;
    for (int i = 0; i < 10000; ++i)
        last = RandomNumber::MinStd();
    EXPECT_EQ(RandomNumber::m_seed, 1043618065);
    // MinStd divides by m, unlike Uniform's 2^31.
    EXPECT_EQ(last, 1043618065 / 2147483647.0);
}

TEST(RandomNumber, ReseedingRepeatsTheSequenceAcrossDrawKinds)
{
    RandomNumber::Seed(987654321);
    double u1 = RandomNumber::Uniform(0, 1);
    double g1 = RandomNumber::Gaussian(0, 1);
    double u2 = RandomNumber::Uniform(0, 1);
    RandomNumber::Seed(987654321);
    EXPECT_EQ(RandomNumber::Uniform(0, 1), u1);
    EXPECT_EQ(RandomNumber::Gaussian(0, 1), g1);
    EXPECT_EQ(RandomNumber::Uniform(0, 1), u2);
    // One sequence: the Gaussian took draws 2..13, so the next uniform is draw 14.
    int64_t s = 987654321;
    for (int i = 0; i < 14; ++i)
        s = NextDrawState(s);
    // Draw 1 was u1 and draws 2..13 fed the Gaussian, so u2 is the fourteenth state.
    EXPECT_EQ(u2, double(s) / 2147483648.0);
}

TEST(RandomNumber, GaussianSumsTwelveDrawsInOrder)
{
    // The negative seeds test the sign correction; INT32_MIN is congruent to -1, so its first
    // state is m - 16807.
    const int32_t seeds[] = {1, 123456, -5, INT32_MIN, 2147483646};
    for (int32_t seed : seeds) {
        int64_t s = seed;
        double sum = 0.0;
        for (int i = 0; i < 12; ++i) {
            s = NextDrawState(s);
            sum += double(s) / 2147483648.0;
        }
        RandomNumber::Seed(seed);
        // Twelve uniforms sum to a mean of 6 with variance 1, so subtracting 6 centres the sum
        // before it is scaled by the deviation.
        EXPECT_EQ(RandomNumber::Gaussian(2.5, 3.0), 2.5 + 3.0 * (sum - 6.0)) << "seed " << seed;
        EXPECT_EQ(RandomNumber::m_seed, s) << "seed " << seed;
    }
}

TEST(RandomNumber, GaussianWithZeroDeviationReturnsMeanAndStillAdvances)
{
    RandomNumber::Seed(77);
    EXPECT_EQ(RandomNumber::Gaussian(5, 0), 5);
    int64_t s = 77;
    for (int i = 0; i < 12; ++i)
        s = NextDrawState(s);
    EXPECT_EQ(RandomNumber::m_seed, s);
}

TEST(RandomNumber, ZeroSeedSticks)
{
    const double justBelowOne = 2147483647 / 2147483648.0;
    // State 0 never leaves 0: Uniform and Gaussian store m in its place, and m steps back to 0,
    // while MinStd stores the 0 itself.
    RandomNumber::Seed(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RandomNumber::Uniform(0, 1), justBelowOne);
        EXPECT_EQ(RandomNumber::m_seed, 2147483647);
    }
    EXPECT_EQ(RandomNumber::Gaussian(0, 1), 12 * justBelowOne - 6);
    RandomNumber::Seed(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RandomNumber::MinStd(), 0.0);
        EXPECT_EQ(RandomNumber::m_seed, 0);
    }
}

TEST(RandomNumber, UniformWithReversedBoundsReversesTheRange)
{
    RandomNumber::Seed(123456);
    double u = RandomNumber::Uniform(0, 1);
    RandomNumber::Seed(123456);
    EXPECT_EQ(RandomNumber::Uniform(1, 0), 1 - u);
}

TEST(RandomNumber, ExponentialIsMinusLogOfTheDraw)
{
    RandomNumber::Seed(1);
    EXPECT_EQ(RandomNumber::Exponential(), -std::log(16807 / 2147483647.0));
    EXPECT_EQ(RandomNumber::m_seed, 16807);
}

TEST(RandomNumber, ExponentialEndsOnStatesThatOnlyDrawZero)
{
    // 0 and +-m can never give a non-zero draw; the call must still return.
    const int32_t stuck[] = {0, 2147483647, -2147483647};
    // 0 and +-m are multiples of m, so every step gives 0; the test expects -log(0) = +inf and a
    // stored state of 0.
    for (int32_t seed : stuck) {
        RandomNumber::Seed(seed);
        // Clearing the flags first means FE_DIVBYZERO can come only from this call.
        std::feclearexcept(FE_ALL_EXCEPT);
        double e = RandomNumber::Exponential();
        EXPECT_TRUE(std::isinf(e) && e > 0) << "seed " << seed;
        EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO)) << "seed " << seed;
        EXPECT_EQ(RandomNumber::m_seed, 0);
    }
}

TEST(RandomNumber, OrnsteinUhlenbeckChangesNothing)
{
    RandomNumber::Seed(99);
    double x = 1.25;
    EXPECT_EQ(RandomNumber::OrnsteinUhlenbeck(1.0, x, 2.0, 3.0, 0.1), 0.0);
    EXPECT_EQ(x, 1.25);
    EXPECT_EQ(RandomNumber::m_seed, 99);
}

}  // namespace
