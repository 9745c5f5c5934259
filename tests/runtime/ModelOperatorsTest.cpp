// The pure operators of generated model code on their boundary cases.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>

#include "runtime/operators/ModelOperators.h"

namespace {

// Each row gives x and the expected aint and anint (double results) and nint and zzint (int32
// results). The rows for ±2.5 show that anint and nint round halves away from zero, while aint and
// zzint truncate toward zero. The -0 expected for aint at -0.5 compares equal to 0, so the sign of
// zero is not checked.
TEST(ModelOperators, RoundingHalvesAwayFromZeroAndTruncationTowardZero) {
  struct Case {
    double x, aint, anint;
    int32_t nint, zzint;
  } cases[] = {
      {2.5, 2, 3, 3, 2},   {-2.5, -2, -3, -3, -2}, {-2.2, -2, -2, -2, -2}, {-0.5, -0, -1, -1, 0},
      {-2.7, -2, -3, -3, -2}, {0.49999, 0, 0, 0, 0}, {7.0, 7, 7, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(aint(c.x), c.aint);
    EXPECT_EQ(anint(c.x), c.anint);
    EXPECT_EQ(nint(c.x), c.nint);
    EXPECT_EQ(zzint(c.x), c.zzint);
  }
}

TEST(ModelOperators, IntegerConversionOutOfRangeGivesTheIndefiniteValueAndRaisesInvalid) {
  // 2147483647.6 rounds to 2^31, one past INT_MAX, so nint overflows while zzint truncates it into
  // range. The check below therefore skips it for zzint, and NaN fails the < test, so NaN is
  // checked for both.
  for (double x : {3e9, -3e9, std::numeric_limits<double>::quiet_NaN(), 2147483647.6}) {
    SCOPED_TRACE(x);
    // Clearing the flags before each call means any FE_INVALID seen can only come from that call.
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(nint(x), INT_MIN);
    EXPECT_TRUE(std::fetestexcept(FE_INVALID));
    std::feclearexcept(FE_ALL_EXCEPT);
    if (!(std::fabs(x) < 2147483648.0)) {
      EXPECT_EQ(zzint(x), INT_MIN);
      EXPECT_TRUE(std::fetestexcept(FE_INVALID));
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  // Truncation keeps both values inside int32, so neither conversion may raise FE_INVALID.
  EXPECT_EQ(zzint(2147483647.9), INT_MAX);
  EXPECT_EQ(zzint(-2147483648.9), INT_MIN);
  EXPECT_FALSE(std::fetestexcept(FE_INVALID));
}

TEST(ModelOperators, ArithmeticRules) {
  // mod takes the sign of its first argument: -7 mod 3 is -1, and 7 mod -3 is 1.
  EXPECT_EQ(mod(-7, 3), -1);
  EXPECT_EQ(mod(7, -3), 1);
  EXPECT_EQ(dim(1, 2), 0);
  EXPECT_EQ(dim(5, 2), 3);
  EXPECT_EQ(dim(std::nan(""), 2), 0);
  EXPECT_EQ(sgn(-0.1), -1);
  EXPECT_EQ(sgn(0.0), 0);
  EXPECT_EQ(ssqrt(-9), -3);
  // 0.05 is 0.01/√0.04, the line through 0 that meets √x at the threshold 0.04 (0.04/0.2 = 0.2 =
  // √0.04).
  EXPECT_DOUBLE_EQ(fsqrt_operator(0.01, 0.04), 0.05);  // linear below the threshold
  EXPECT_EQ(fsqrt_operator(-9, 0.04), -3);
  // Ties and NaN give the second argument.
  EXPECT_TRUE(std::signbit(zzmin(0.0, -0.0)));
  EXPECT_TRUE(std::signbit(zzmax(0.0, -0.0)));
  EXPECT_EQ(zzmin(std::nan(""), 4.0), 4.0);
  EXPECT_EQ(zzmax(std::nan(""), 4.0), 4.0);
  EXPECT_EQ(zzmin(1, 2), 1);
  EXPECT_EQ(zzmax(1, 2), 2);
  EXPECT_EQ(real(0.1), 0.1f);
  EXPECT_EQ(dble(0.1f), static_cast<double>(0.1f));
}

TEST(ModelOperators, ForwardToSwitchesAndSources) {
  // lsw and rsw return their second argument when the first is nonzero (1 and 2 here), and their
  // third when it is 0.
  EXPECT_EQ(lsw(1, 4, 5), 4);
  EXPECT_EQ(lsw(0, 4, 5), 5);
  EXPECT_EQ(rsw(2, 4.5, 5.5), 4.5);
  EXPECT_EQ(bound(0, 1, 2), 1);
  EXPECT_EQ(dead(-1, 1, 3), 2);
  EXPECT_EQ(fcnsw(-1, 1, 2, 3), 1);
  EXPECT_EQ(qntzr(0.5, 1.3), 1.5);
  EXPECT_EQ(sign(3, -1), -3);
  EXPECT_EQ(step(1.0, 1.0), 1);
  EXPECT_EQ(ramp(3.0, 1.0), 2);
  EXPECT_EQ(pulse(24.5, 0, 24, 12), 1);
  EXPECT_EQ(pulse(36.0, 0, 24, 12), 0);
  EXPECT_DOUBLE_EQ(harm(1.0, 1.0, 2.0, 0.5), std::sin(0.5));
}

TEST(ModelOperators, ArraysAndTables) {
  int32_t ints[3] = {1, 2, 3};
  // Index 0 or -1 leaves the array unchanged, and index 2 writes ints[1], so indices are
  // one-based.
  seti(5, ints, 0);
  seti(5, ints, -1);
  EXPECT_EQ(ints[0], 1);
  seti(5, ints, 2);
  EXPECT_EQ(ints[1], 5);
  EXPECT_EQ(ints[2], 3);
  double reals[3] = {0, 0, 0};
  setr(1.5, reals, 3);
  double copy[3];
  xferbr(copy, reals, 3);
  EXPECT_EQ(copy[2], 1.5);
  int32_t icopy[3] = {0, 0, 0};
  // xferbi copies only the first 2 elements, so icopy[2] keeps its 0.
  xferbi(icopy, ints, 2);
  EXPECT_EQ(icopy[1], 5);
  EXPECT_EQ(icopy[2], 0);

  // y = 10 x on breakpoints 0, 1, 2: values first, then the breakpoints.
  const double table[] = {0, 10, 20, 0, 1, 2};
  // 1.5 lies halfway between breakpoints 1 and 2, whose values are 10 and 20, so interpolation
  // gives 15.
  EXPECT_DOUBLE_EQ(zztable(table, 1, 3, 0, 0, 1.5, 0, 0), 15.0);
  EXPECT_EQ(zztable(table, 4, 3, 1, 1, 1.5, 0, 0), 0.0);
  EXPECT_EQ(zztable(table, 0, 3, 1, 1, 1.5, 0, 0), 0.0);
}

}  // namespace
