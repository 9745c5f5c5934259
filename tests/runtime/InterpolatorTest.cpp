/*
 * Tests an Interpolator that interpolates and extrapolates linearly over one-, two- and
 * three-argument tables held in one flat array. The array holds the values first, with the x index
 * varying fastest, then the x, y and z breakpoints. Each test builds a Table, which hands that
 * array to Initialize, and reads results through Interpolate. One test rebuilds the expected
 * arithmetic step by step and demands bit-identical results. Other tests cover NaN arguments, axes
 * with one or zero breakpoints, and the bracket search FindElement with its bound checks.
 */
#include "runtime/operators/Interpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tables live in exactly sized heap blocks so that any read outside shows under ASan.
struct Table {
    // The Interpolator is given this vector's buffer, so the vector is not resized after
    // construction.
    std::vector<double> data;
    Interpolator interp;

    Table(std::vector<double> d, uint32_t dims, uint32_t nx, uint32_t ny = 0, uint32_t nz = 0)
        : data(std::move(d))
    {
        interp.Initialize(data.data(), dims, nx, ny, nz);
    }
    double At(double x)
    {
        double out = -1.0;
        EXPECT_TRUE(interp.Interpolate(x, &out));
        return out;
    }
    double At(double x, double y)
    {
        double out = -1.0;
        EXPECT_TRUE(interp.Interpolate(x, y, &out));
        return out;
    }
    double At(double x, double y, double z)
    {
        double out = -1.0;
        EXPECT_TRUE(interp.Interpolate(x, y, z, &out));
        return out;
    }
};

// Upper index of the bracket: the first breakpoint at or above a, kept within [1, n-1].
size_t UpperIndex(const double* b, size_t n, double a)
{
    // Starting at 1 keeps a lower neighbour i - 1, even when a lies below the table. A NaN fails
    // every comparison and falls through to n - 1, the top bracket.
    for (size_t i = 1; i < n; ++i)
        if (b[i] >= a)
            return i;
    return n - 1;
}

TEST(Interpolator, OneArgumentInterpolatesAndExtrapolates)
{
    Table t({10, 20, 40, 0, 1, 2}, 1, 3);
    struct {
        double x, expected;
    } cases[] = {{0.5, 15}, {1, 20}, {1.5, 30}, {-1, 0}, {3, 60}, {0, 10}, {2, 40}};
    for (auto c : cases)
        EXPECT_EQ(t.At(c.x), c.expected) << "x = " << c.x;
}

TEST(Interpolator, TwoArgumentsInterpolateAndExtrapolate)
{
    // v(0,0) 0, v(1,0) 1, v(0,1) 2, v(1,1) 3: the plane x + 2y.
    Table t({0, 1, 2, 3, 0, 1, 0, 1}, 2, 2, 2);
    // Row y = 0 holds 0, 1 and row y = 1 holds 2, 3, so the centre gives 1.5. The points below
    // extrapolate the plane; for example, (0, 3) gives 2 * 3 = 6.
    EXPECT_EQ(t.At(0.5, 0.5), 1.5);
    EXPECT_EQ(t.At(2, 0), 2);
    EXPECT_EQ(t.At(-1, 0), -1);
    EXPECT_EQ(t.At(0, -1), -2);
    EXPECT_EQ(t.At(0, 3), 6);
    EXPECT_EQ(t.At(1, 1), 3);
}

TEST(Interpolator, ThreeArgumentsReproduceALinearFunction)
{
    // v = x + 2y + 4z on a 3 x 2 x 2 grid; linear interpolation and extrapolation reproduce it.
    std::vector<double> d;
    const double bx[] = {0, 1, 3}, by[] = {0, 2}, bz[] = {-1, 1};
    for (double z : bz)
        for (double y : by)
            for (double x : bx)
                d.push_back(x + 2 * y + 4 * z);
    d.insert(d.end(), std::begin(bx), std::end(bx));
    d.insert(d.end(), std::begin(by), std::end(by));
    d.insert(d.end(), std::begin(bz), std::end(bz));
    Table t(d, 3, 3, 2, 2);
    struct {
        double x, y, z;
    } cases[] = {{0.5, 1, 0}, {2, 0.5, 0.5}, {-1, -1, -2}, {4, 3, 2}, {3, 2, 1}};
    for (auto c : cases)
        EXPECT_DOUBLE_EQ(t.At(c.x, c.y, c.z), c.x + 2 * c.y + 4 * c.z);
}

TEST(Interpolator, NaNArgumentYieldsNaN)
{
    // A NaN in any argument gives NaN, while Interpolate still reports success, which At checks.
    Table t1({10, 20, 40, 0, 1, 2}, 1, 3);
    EXPECT_TRUE(std::isnan(t1.At(kNaN)));
    Table t2({0, 1, 2, 3, 0, 1, 0, 1}, 2, 2, 2);
    EXPECT_TRUE(std::isnan(t2.At(kNaN, 0.5)));
    EXPECT_TRUE(std::isnan(t2.At(0.5, kNaN)));
    Table t3({0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 0, 1, 0, 1}, 3, 2, 2, 2);
    EXPECT_TRUE(std::isnan(t3.At(0.5, 0.5, kNaN)));
}

// The results must come out of one fixed sequence of operations; compare bit for bit
// against the formulas evaluated here, on irregular values where reordering shows.
TEST(Interpolator, FormulaOrderIsExactInOneTwoAndThreeArguments)
{
    const double bx[] = {0.1, 0.35, 0.9, 1.7};
    const double by[] = {-2.0, -0.3, 0.7};
    const double bz[] = {1.0 / 3, 2.2, 5.9};
    const size_t nx = 4, ny = 3, nz = 3;
    std::vector<double> v(nx * ny * nz);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(1.7 * double(i) + 0.3) * 10.0 / (1.0 + double(i % 5));
    auto val = [&](size_t i, size_t j, size_t k) { return v[i + nx * (j + ny * k)]; };

    // Each lower-dimensional table takes the leading slice of v: the row with y = 0 and z = 0, or
    // the plane z = 0.
    std::vector<double> d1(v.begin(), v.begin() + nx);
    d1.insert(d1.end(), std::begin(bx), std::end(bx));
    Table t1(d1, 1, nx);

    std::vector<double> d2(v.begin(), v.begin() + nx * ny);
    d2.insert(d2.end(), std::begin(bx), std::end(bx));
    d2.insert(d2.end(), std::begin(by), std::end(by));
    Table t2(d2, 2, nx, ny);

    std::vector<double> d3(v);
    d3.insert(d3.end(), std::begin(bx), std::end(bx));
    d3.insert(d3.end(), std::begin(by), std::end(by));
    d3.insert(d3.end(), std::begin(bz), std::end(bz));
    Table t3(d3, 3, nx, ny, nz);

    // Many points, so that the checks below can show the other groupings change bits.
    std::vector<double> xs, ys, zs;
    // The points reach past both ends of every breakpoint list, so the extrapolating brackets are
    // checked too.
    for (int i = 0; i < 60; ++i)
        xs.push_back(-0.5 + 0.0437 * i);
    for (int i = 0; i < 12; ++i)
        ys.push_back(-3.1 + 0.413 * i);
    for (int i = 0; i < 6; ++i)
        zs.push_back(-0.4 + 1.57 * i);
    int otherOrderDiffers1 = 0, otherOrderDiffers2 = 0;
    for (double x : xs) {
        size_t p = UpperIndex(bx, nx, x);
        // With one argument, the difference is multiplied by (x - bx[p]) before it is divided by
        // the breakpoint gap. With breakpoints 0, 1, values 10, 20 and x = 0.5, this is 20 +
        // (-0.5)(-10)/(-1) = 15.
        double e1 = val(p, 0, 0) + (x - bx[p]) * (val(p - 1, 0, 0) - val(p, 0, 0)) / (bx[p - 1] - bx[p]);
        EXPECT_EQ(t1.At(x), e1) << "x = " << x;
        // This is the same line with the fraction taken first. It is counted only to show that the
        // two groupings disagree somewhere.
        double fx = (x - bx[p]) / (bx[p - 1] - bx[p]);
        if (val(p, 0, 0) + fx * (val(p - 1, 0, 0) - val(p, 0, 0)) != e1)
            ++otherOrderDiffers1;
        for (double y : ys) {
            size_t q = UpperIndex(by, ny, y);
            double fy = (y - by[q]) / (by[q - 1] - by[q]);
            // Two and three arguments take the fraction first. They interpolate along x on rows q
            // and q - 1 of plane k, then along y between those two results.
            auto plane = [&](size_t k) {
                double a = val(p, q, k) + fx * (val(p - 1, q, k) - val(p, q, k));
                double b = val(p, q - 1, k) + fx * (val(p - 1, q - 1, k) - val(p, q - 1, k));
                return a + fy * (b - a);
            };
            double e2 = plane(0);
            EXPECT_EQ(t2.At(x, y), e2) << "x = " << x << ", y = " << y;
            double c = val(p, q, 0) + fy * (val(p, q - 1, 0) - val(p, q, 0));
            double e = val(p - 1, q, 0) + fy * (val(p - 1, q - 1, 0) - val(p - 1, q, 0));
            if (c + fx * (e - c) != e2)  // y first, then x
                ++otherOrderDiffers2;
            for (double z : zs) {
                size_t r = UpperIndex(bz, nz, z);
                double fz = (z - bz[r]) / (bz[r - 1] - bz[r]);
                // Three arguments blend the planes at r and r - 1 by fz, in the same
                // upper-plus-fraction-of-difference form.
                double p1 = plane(r), p0 = plane(r - 1);
                EXPECT_EQ(t3.At(x, y, z), p1 + fz * (p0 - p1))
                    << "x = " << x << ", y = " << y << ", z = " << z;
            }
        }
    }
    // If both orders agreed at every point, the exact comparisons above would not pin down the
    // order.
    EXPECT_GT(otherOrderDiffers1, 0);
    EXPECT_GT(otherOrderDiffers2, 0);
}

TEST(Interpolator, SingleBreakpointAxisIsConstantAlongIt)
{
    // A single breakpoint gives no segment, so its one value is returned for every x.
    Table t1({7.5, 0.25}, 1, 1);
    EXPECT_EQ(t1.At(-10), 7.5);
    EXPECT_EQ(t1.At(0.25), 7.5);
    EXPECT_EQ(t1.At(3), 7.5);

    // nx = 1, ny = 3: interpolation along y only.
    Table t2({1, 3, 7, 0.0, 0, 1, 2}, 2, 1, 3);
    EXPECT_EQ(t2.At(5, 0.5), 2);
    EXPECT_EQ(t2.At(-5, 1.5), 5);
    // x is ignored here. y = 3 extrapolates the segment from 3 to 7: 7 + (3 - 2) * 4 = 11.
    EXPECT_EQ(t2.At(0, 3), 11);

    // nx = 2, ny = 1, nz = 1: interpolation along x only.
    Table t3({2, 4, 0, 1, 9, 9}, 3, 2, 1, 1);
    EXPECT_EQ(t3.At(0.5, 100, -100), 3);
    EXPECT_EQ(t3.At(2, 0, 0), 6);
}

TEST(Interpolator, TableWithoutValuesReportsFailureAndNaN)
{
    struct {
        std::vector<double> data;
        uint32_t dims, nx, ny, nz;
    } cases[] = {
        {{1.0}, 1, 0, 0, 0},
        {{0, 1}, 2, 0, 2, 0},
        {{0, 1}, 2, 2, 0, 0},
        {{0, 1, 0, 1}, 3, 2, 2, 0},
    };
    for (auto& c : cases) {
        Interpolator interp;
        interp.Initialize(c.data.data(), c.dims, c.nx, c.ny, c.nz);
        double out = 0.0;
        bool ok = c.dims == 1 ? interp.Interpolate(0.5, &out)
                : c.dims == 2 ? interp.Interpolate(0.5, 0.5, &out)
                              : interp.Interpolate(0.5, 0.5, 0.5, &out);
        EXPECT_FALSE(ok) << "dims " << c.dims;
        EXPECT_TRUE(std::isnan(out)) << "dims " << c.dims;
    }
    // An Interpolator that was never initialised fails the same way.
    Interpolator fresh;
    double out = 0.0;
    EXPECT_FALSE(fresh.Interpolate(1.0, &out));
    EXPECT_TRUE(std::isnan(out));
}

TEST(Interpolator, FindElementSearchesBothWaysFromTheGivenIndex)
{
    // Values at 0..3, breakpoints 0, 1, 2, 3 at positions 4..7: lo = 5, hi = 7.
    Table t({0, 0, 0, 0, 0, 1, 2, 3}, 1, 4);
    // Within elements 5..7, which hold breakpoints 1, 2, 3, the result is the first element at or
    // above x, from any start index, even one far outside. x below the range gives 5, and x above
    // it or NaN gives 7. For example, x = 1.5 from start 7 ends at 6, which holds 2.
    struct {
        int32_t start;
        double x;
        int32_t expected;
    } cases[] = {
        {0, 0.5, 5}, {7, 0.5, 5}, {7, 1.0, 5}, {7, 1.5, 6}, {5, 2.5, 7},
        {6, -4, 5},  {5, 9, 7},   {100, 2.0, 6}, {5, kNaN, 7},
    };
    for (auto c : cases) {
        int32_t index = c.start;
        EXPECT_TRUE(t.interp.FindElement(5, 7, index, c.x));
        EXPECT_EQ(index, c.expected) << "start " << c.start << ", x " << c.x;
    }
}

TEST(Interpolator, FindElementRejectsBoundsOutsideTheTable)
{
    Table t({0, 0, 0, 0, 0, 1, 2, 3}, 1, 4);  // 8 elements
    struct {
        int32_t lo, hi;
    } bad[] = {{0, 7}, {-3, 2}, {5, 8}, {6, 5}, {5, 2147483647}};
    // Rejected pairs are a lower bound of 0 or below zero, an upper bound of 8 past the last
    // element, a reversed pair, and the largest int32. In each case, index is left untouched.
    for (auto b : bad) {
        int32_t index = 42;
        EXPECT_FALSE(t.interp.FindElement(b.lo, b.hi, index, 1.0)) << b.lo << ".." << b.hi;
        EXPECT_EQ(index, 42);
    }
    // With 4 arguments there is no table shape, so even bounds inside the four elements are
    // rejected.
    Interpolator other;
    std::vector<double> d{1, 2, 0, 1};
    other.Initialize(d.data(), 4, 2, 0, 0);  // no table shape for four arguments
    int32_t index = 0;
    EXPECT_FALSE(other.FindElement(3, 3, index, 0.5));
}

}  // namespace
