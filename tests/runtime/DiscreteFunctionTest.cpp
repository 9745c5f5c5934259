/*
 * Pins the integer truncation helper and the discrete operator functions to tables of inputs and
 * expected results, with emphasis on edge inputs: signed zeros, NaN, infinities, reversed or equal
 * bounds, and values outside the int32 range. Where floating-point exceptions matter, the flags
 * are cleared before each call and tested after it, so the tests fix both the returned value and
 * whether FE_INVALID is raised.
 */
#include "runtime/operators/DiscreteFunctions.h"
#include "runtime/operators/IntegerConversion.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Truncation is toward zero, so -2147483648.9 still fits; from 2147483648.0 upward, or for NaN or
// infinity, the result is INT32_MIN with FE_INVALID set.
TEST(IntegerConversion, TruncatesInRangeAndGivesIndefiniteValueOutside)
{
    struct {
        double x;
        int32_t expected;
        bool invalid;
    } cases[] = {
        {2.7, 2, false},
        {-2.7, -2, false},
        {-0.5, 0, false},
        {2147483647.9, INT32_MAX, false},
        {-2147483648.9, INT32_MIN, false},
        {2147483648.0, INT32_MIN, true},
        {-2147483649.0, INT32_MIN, true},
        {1e300, INT32_MIN, true},
        {kInf, INT32_MIN, true},
        {-kInf, INT32_MIN, true},
        {kNaN, INT32_MIN, true},
    };
    for (auto c : cases) {
        // Reading through a volatile keeps the conversion from being folded at compile time, so
        // any FE_INVALID is raised after the flags are cleared.
        volatile double x = c.x;
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(TruncateToInt32(x), c.expected) << "x = " << c.x;
        EXPECT_EQ(std::fetestexcept(FE_INVALID) != 0, c.invalid) << "x = " << c.x;
    }
}

TEST(DiscreteFunctions, SwitchesPickByCondition)
{
    EXPECT_EQ(DiscreteFunctions::LogicalSwitch(true, 3, -4), 3);
    EXPECT_EQ(DiscreteFunctions::LogicalSwitch(false, 3, -4), -4);
    EXPECT_EQ(DiscreteFunctions::RealSwitch(true, 1.5, 2.5), 1.5);
    EXPECT_EQ(DiscreteFunctions::RealSwitch(false, 1.5, 2.5), 2.5);

    struct {
        double x, expected;
    } fs[] = {{-1e-300, 1}, {-0.0, 2}, {0.0, 2}, {kNaN, 2}, {1e-300, 3}, {-kInf, 1}};
    for (auto c : fs)
        EXPECT_EQ(DiscreteFunctions::FunctionSwitch(c.x, 1, 2, 3), c.expected) << "x = " << c.x;
}

TEST(DiscreteFunctions, DeadSpaceIsZeroInsideAndAtBothBounds)
{
    // Outside the zone the output is the distance to the nearer bound, e.g. 1.5 with bounds -1 and
    // 1 gives 0.5; reversed and equal bounds are pinned too.
    struct {
        double lo, hi, x, expected;
    } cases[] = {
        {-1, 1, -1, 0},     {-1, 1, 0, 0},    {-1, 1, 1, 0},   {-1, 1, 1.5, 0.5},
        {-1, 1, -1.5, -0.5}, {1, -1, 0, -1},   {1, 1, 3, 2},    {1, -1, 5, 4},
    };
    for (auto c : cases)
        EXPECT_EQ(DiscreteFunctions::DeadSpace(c.lo, c.hi, c.x), c.expected)
            << c.lo << " " << c.hi << " " << c.x;
    EXPECT_TRUE(std::isnan(DiscreteFunctions::DeadSpace(-1, 1, kNaN)));
}

TEST(DiscreteFunctions, LimiterHardAndSoft)
{
    // The soft limiter passes 1% of the overshoot, e.g. 2 against an upper bound of 1 gives 1.01.
    // A NaN input gives the lower bound.
    struct {
        double lo, hi, x;
        bool soft;
        double expected;
    } cases[] = {
        {0, 1, 2, false, 1},   {0, 1, 2, true, 1.01},   {0, 1, 0.5, false, 0.5},
        {0, 1, 0.5, true, 0.5}, {0, 1, -3, true, -0.03}, {0, 1, 0, false, 0},
        {1, 0, 0.5, false, 1},  {1, 1, 7, false, 1},     {0, 1, kNaN, false, 0},
    };
    for (auto c : cases)
        EXPECT_DOUBLE_EQ(DiscreteFunctions::Limiter(c.lo, c.hi, c.x, c.soft), c.expected)
            << c.lo << " " << c.hi << " " << c.x << " " << c.soft;
}

TEST(DiscreteFunctions, ModulusKeepsTheSignOfTheDividend)
{
    // The remainder is a - b * trunc(a / b), so its sign follows a.
    struct {
        int32_t a, b, expected;
    } cases[] = {
        {-7, 3, -1}, {7, 3, 1}, {7, -3, 1}, {-7, -3, -1}, {6, 3, 0},
        // The two the processor would trap on: the value of a - b * trunc(a / b).
        {5, 0, 5}, {INT32_MIN, -1, 0}, {INT32_MIN, 0, INT32_MIN},
    };
    for (auto c : cases)
        EXPECT_EQ(DiscreteFunctions::Modulus(c.a, c.b), c.expected) << c.a << " mod " << c.b;
}

TEST(DiscreteFunctions, SgnAndSignOnZeroAndNaN)
{
    EXPECT_EQ(DiscreteFunctions::Sgn(2.5), 1);
    EXPECT_EQ(DiscreteFunctions::Sgn(-1e-300), -1);
    EXPECT_EQ(DiscreteFunctions::Sgn(0.0), 0);
    EXPECT_EQ(DiscreteFunctions::Sgn(kNaN), 0);

    struct {
        double a, b, expected;
    } cases[] = {{3, 0, 0}, {-3, 2, 3}, {3, -2, -3}, {-3, -2, -3}, {3, kNaN, 0}, {-3, -0.0, 0}};
    for (auto c : cases)
        EXPECT_EQ(DiscreteFunctions::Sign(c.a, c.b), c.expected) << c.a << " " << c.b;
    EXPECT_TRUE(std::isnan(DiscreteFunctions::Sign(kInf, 0)));
}

TEST(DiscreteFunctions, QuantizerRoundsHalvesAwayFromZero)
{
    struct {
        // A negative step flips the sign of the result: 5 with step -2 gives -6. A zero step
        // passes x through unchanged.
        double q, x, expected;
    } cases[] = {
        {0.5, 0.25, 0.5}, {0.5, -0.25, -0.5}, {0, 0.3, 0.3}, {0.5, 0.2, 0},
        {2, 5, 6},        {2, -5, -6},        {2, 0, 0},     {-2, 5, -6},
        {-2, -4.9, 4},    {0.25, 1.1, 1.0},   {0, kInf, kInf},
    };
    for (auto c : cases) {
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(DiscreteFunctions::Quantizer(c.q, c.x), c.expected) << c.q << " " << c.x;
        EXPECT_FALSE(std::fetestexcept(FE_INVALID)) << c.q << " " << c.x;
    }
}

TEST(DiscreteFunctions, QuantizerOutOfIntegerRangeRaisesInvalid)
{
    // The step count overflows int32 and becomes INT32_MIN before it is scaled: 2147483648 / 0.5
    // gives INT32_MIN, times 0.5 is -1073741824. The sign of x is applied afterwards, so -3e9
    // gives +2147483648.
    struct {
        double q, x, expected;
    } cases[] = {
        {1, 3e9, -2147483648.0},
        {1, -3e9, 2147483648.0},
        {0.5, 2147483648.0, -1073741824.0},
        {1, kNaN, 0},
    };
    for (auto c : cases) {
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(DiscreteFunctions::Quantizer(c.q, c.x), c.expected) << c.q << " " << c.x;
        EXPECT_TRUE(std::fetestexcept(FE_INVALID)) << c.q << " " << c.x;
    }
}

}  // namespace
