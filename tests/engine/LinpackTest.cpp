/*
 * Tests the Linpack routines: Gaussian elimination with partial pivoting (factor, solve, condition
 * estimate, inverse and determinant) and the strided vector kernels. Matrices are held as
 * RowMatrix so the routines get a row-pointer table through a(). Each Gauss test factors first,
 * then hands the factors and the pivot array to GaussSolve or GaussInvert. GaussCond is expected
 * to leave the same factors and pivots as GaussFactor. Results are checked against exact small
 * cases, plain loops, or backward-error bounds built from machine epsilon and matrix norms.
 */
#include "engine/integrators/Linpack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Machine epsilon, about 2.2e-16; every rounding bound below is a multiple of n times this times a
// norm product.
const double kEps = std::numeric_limits<double>::epsilon();

// A matrix whose rows are separate heap blocks, reached through a row-pointer table.
struct RowMatrix {
    std::vector<std::vector<double>> rows;
    // The row-pointer table that a() hands to the routines; it must point into this object's own
    // rows, so it is rebuilt whenever rows is replaced.
    std::vector<double*> ptrs;

    explicit RowMatrix(int n) : rows(n, std::vector<double>(n, 0.0)), ptrs(n)
    {
        for (int i = 0; i < n; ++i)
            ptrs[i] = rows[i].data();
    }
    // Rows are filled from the left; entries a short row does not give stay zero.
    RowMatrix(std::initializer_list<std::initializer_list<double>> init)
        : RowMatrix(static_cast<int>(init.size()))
    {
        int i = 0;
        for (const auto& r : init) {
            int j = 0;
            for (double v : r)
                rows[i][j++] = v;
            ++i;
        }
    }
    // A member-wise copy would copy ptrs still pointing into o's rows, so factoring the copy would
    // overwrite the original; rebinding ptrs after copying rows gives each copy its own storage.
    RowMatrix(const RowMatrix& o) : RowMatrix(o.n())
    {
        rows = o.rows;
        for (int i = 0; i < n(); ++i)
            ptrs[i] = rows[i].data();
    }
    int n() const { return static_cast<int>(rows.size()); }
    double** a() { return ptrs.data(); }
    double& operator()(int i, int j) { return rows[i][j]; }
    double operator()(int i, int j) const { return rows[i][j]; }
};

// Entries are uniform in [-1, 1); the callers' fixed seeds make every run see the same matrices.
RowMatrix RandomMatrix(int n, std::mt19937& gen)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    RowMatrix m(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            m(i, j) = d(gen);
    return m;
}

// Largest absolute row sum, e.g. {{4,3},{6,3}} gives max(7, 9) = 9.
double NormInf(const RowMatrix& m)
{
    double best = 0.0;
    for (int i = 0; i < m.n(); ++i) {
        double s = 0.0;
        for (int j = 0; j < m.n(); ++j)
            s += std::fabs(m(i, j));
        best = std::max(best, s);
    }
    return best;
}

// Largest absolute column sum, e.g. {{4,3},{6,3}} gives max(10, 6) = 10; it equals the infinity
// norm of the transpose.
double Norm1(const RowMatrix& m)
{
    double best = 0.0;
    for (int j = 0; j < m.n(); ++j) {
        double s = 0.0;
        for (int i = 0; i < m.n(); ++i)
            s += std::fabs(m(i, j));
        best = std::max(best, s);
    }
    return best;
}

double VecNormInf(const std::vector<double>& v)
{
    double best = 0.0;
    for (double x : v)
        best = std::max(best, std::fabs(x));
    return best;
}

// Entries 1/(i+j+1), e.g. (0,0) = 1 and (1,2) = 1/4; these grow badly conditioned with n, which
// stresses the condition estimate.
RowMatrix Hilbert(int n)
{
    RowMatrix m(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            m(i, j) = 1.0 / (i + j + 1);
    return m;
}

// Works on a copy, so m keeps its entries; job 1 asks for the inverse only, so no determinant
// array is passed.
RowMatrix InverseOf(const RowMatrix& m)
{
    RowMatrix inv(m);
    std::vector<int> piv(m.n());
    std::vector<double> work(m.n());
    int info = -1;
    Linpack::GaussFactor(inv.a(), m.n(), m.n(), piv.data(), info);
    EXPECT_EQ(info, 0);
    Linpack::GaussInvert(inv.a(), m.n(), m.n(), piv.data(), nullptr, work.data(), 1);
    return inv;
}

} // namespace

// Backward error of the computed solution stays at rounding level, for A x = b and trans(A) x = b.
TEST(LinpackGauss, SolvesRandomSystemsToRounding)
{
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 11, 24, 60}) {
        for (int job : {0, 1}) {
            RowMatrix a = RandomMatrix(n, gen);
            RowMatrix lu(a);
            std::vector<double> b(n), x(n);
            for (int i = 0; i < n; ++i)
                b[i] = d(gen);
            x = b;
            std::vector<int> piv(n);
            int info = -1;
            Linpack::GaussFactor(lu.a(), n, n, piv.data(), info);
            ASSERT_EQ(info, 0);
            // Job 0 solves A x = b, job 1 solves trans(A) x = b; x is overwritten in place, which
            // is why it starts as a copy of b.
            Linpack::GaussSolve(lu.a(), n, n, piv.data(), x.data(), job);

            // Residual b - A x, or b - trans(A) x for job 1, computed from the unfactored copy a.
            std::vector<double> r(n);
            for (int i = 0; i < n; ++i) {
                double s = b[i];
                for (int j = 0; j < n; ++j)
                    s -= (job == 0 ? a(i, j) : a(j, i)) * x[j];
                r[i] = s;
            }
            // The infinity norm of trans(A) is the 1-norm of A, so job 1 scales by Norm1.
            const double scale = (job == 0 ? NormInf(a) : Norm1(a)) * VecNormInf(x);
            // For n = 60 the bound is 1200 eps times norm(A) times norm(x).
            EXPECT_LE(VecNormInf(r), 20.0 * n * kEps * scale) << "n=" << n << " job=" << job;
            // Partial pivoting only swaps row k with a row at or below it, so each pivot index
            // lies in [k, n).
            for (int k = 0; k < n; ++k)
                EXPECT_TRUE(piv[k] >= k && piv[k] < n);
        }
    }
}

// A permutation-heavy matrix needs the row interchanges to be applied consistently.
TEST(LinpackGauss, SolvesSystemThatNeedsPivoting)
{
    // Column 0 holds 0, 1, 3; the largest, 3, is in row 2, so piv[0] must be 2. b below is A times
    // (1, 2, 3) = (7, 1, 5).
    RowMatrix a{{0, 2, 1}, {1, 0, 0}, {3, 1, 0}};
    // x = (1, 2, 3)
    std::vector<double> b{0 * 1 + 2 * 2 + 1 * 3, 1.0, 3 * 1 + 1 * 2};
    std::vector<int> piv(3);
    int info = -1;
    Linpack::GaussFactor(a.a(), 3, 3, piv.data(), info);
    ASSERT_EQ(info, 0);
    EXPECT_EQ(piv[0], 2);
    EXPECT_EQ(piv[2], 2);
    Linpack::GaussSolve(a.a(), 3, 3, piv.data(), b.data(), 0);
    EXPECT_NEAR(b[0], 1.0, 1e-14);
    EXPECT_NEAR(b[1], 2.0, 1e-14);
    EXPECT_NEAR(b[2], 3.0, 1e-14);
}

// info is the 1-based column of the last zero pivot, or 0 when none; in the 4x4 case columns 2 and
// 3 are zero and info is 3.
TEST(LinpackGauss, FactorReportsZeroPivots)
{
    struct Case {
        const char* what;
        RowMatrix m;
        int info;
    };
    std::vector<Case> cases = {
        {"first column zero", RowMatrix{{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}, 1},
        {"only the last pivot zero", RowMatrix{{1, 2}, {2, 4}}, 2},
        {"zero pivots in columns 2 and 3", RowMatrix{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 2}}, 3},
        {"all zero", RowMatrix(3), 3},
        {"1x1 zero", RowMatrix{{0}}, 1},
        {"1x1 non-zero", RowMatrix{{-2.5}}, 0},
        {"regular", RowMatrix{{2, 1}, {1, 3}}, 0},
    };
    for (auto& c : cases) {
        std::vector<int> piv(c.m.n(), -7);
        int info = -7;
        Linpack::GaussFactor(c.m.a(), c.m.n(), c.m.n(), piv.data(), info);
        EXPECT_EQ(info, c.info) << c.what;
        // The last pivot has no rows below it, so piv[n-1] is n-1 even when elimination met zero
        // pivots.
        EXPECT_EQ(piv[c.m.n() - 1], c.m.n() - 1) << c.what;
    }

    // With no nonzero candidate in any column, each row stays in place, giving pivots 0, 1, 2.
    RowMatrix zero(3);
    std::vector<int> piv(3, -7);
    int info = 0;
    Linpack::GaussFactor(zero.a(), 3, 3, piv.data(), info);
    EXPECT_EQ(piv, (std::vector<int>{0, 1, 2}));
}

// Column 0 holds 2 and -2, equal in size; the first one found is kept, so row 0 is not swapped and
// its entries stay 2 and 1.
TEST(LinpackGauss, PivotTieKeepsUpperRow)
{
    RowMatrix a{{2, 1, 0}, {-2, 0, 1}, {1, 1, 1}};
    std::vector<int> piv(3);
    int info = -1;
    Linpack::GaussFactor(a.a(), 3, 3, piv.data(), info);
    EXPECT_EQ(piv[0], 0);
    EXPECT_EQ(a(0, 0), 2.0);
    EXPECT_EQ(a(0, 1), 1.0);
}

// Order 0 happens for a model without integration states: nothing may be written.
TEST(LinpackGauss, EmptyMatrixTouchesNothing)
{
    // The arrays are passed one past their start and filled with sentinels, so a write at any
    // index for order 0 shows up.
    std::vector<int> piv(3, 77);
    std::vector<double> z(3, 5.0);
    int info = 99;
    Linpack::GaussFactor(nullptr, 0, 0, piv.data() + 1, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(piv, (std::vector<int>{77, 77, 77}));

    double rcond = -1.0;
    Linpack::GaussCond(nullptr, 0, 0, piv.data() + 1, rcond, z.data() + 1);
    EXPECT_EQ(rcond, 0.0);
    EXPECT_EQ(piv, (std::vector<int>{77, 77, 77}));
    EXPECT_EQ(z, (std::vector<double>{5.0, 5.0, 5.0}));

    double det[2] = {3.0, 3.0};
    // For order 0 the determinant is the empty product, mantissa 1 and exponent 0.
    Linpack::GaussInvert(nullptr, 0, 0, piv.data() + 1, det, z.data() + 1, 11);
    EXPECT_EQ(det[0], 1.0);
    EXPECT_EQ(det[1], 0.0);
    Linpack::GaussSolve(nullptr, 0, 0, piv.data() + 1, z.data() + 1, 0);
    EXPECT_EQ(z, (std::vector<double>{5.0, 5.0, 5.0}));
}

TEST(LinpackGauss, InverseTimesMatrixIsIdentity)
{
    std::mt19937 gen(777);
    for (int n : {1, 2, 3, 5, 8, 17, 40}) {
        RowMatrix a = RandomMatrix(n, gen);
        RowMatrix inv = InverseOf(a);
        // Rounding bound for inv(A) times A against the identity, scaled by the 1-norm condition
        // number.
        const double bound = 50.0 * n * kEps * Norm1(a) * Norm1(inv);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int k = 0; k < n; ++k)
                    s += inv(i, k) * a(k, j);
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, bound) << "n=" << n;
            }
    }
}

// The determinant is det[0] times 10 to the power det[1], with 1 <= |det[0]| < 10 unless it is
// zero; e.g. 2e-5 * 3e3 * 5e7 = 3e6 gives 3.0 and 6, and 123 gives 1.23 and 2.
TEST(LinpackGauss, DeterminantAsMantissaAndExponent)
{
    struct Case {
        RowMatrix m;
        double mantissa;
        double exponent;
    };
    std::vector<Case> cases = {
        {RowMatrix{{4, 3}, {6, 3}}, -6.0, 0.0},
        {RowMatrix{{0, 1}, {1, 0}}, -1.0, 0.0},
        {RowMatrix{{2e-5, 0, 0}, {0, 3e3, 0}, {0, 0, 5e7}}, 3.0, 6.0},
        {RowMatrix{{123.0}}, 1.23, 2.0},
        // zero pivot in column 2: mantissa 0, exponent reached after column 1 (20 = 2e1)
        {RowMatrix{{20, 0, 0}, {0, 0, 0}, {0, 0, 5}}, 0.0, 1.0},
    };
    for (auto& c : cases) {
        const int n = c.m.n();
        std::vector<int> piv(n);
        std::vector<double> work(n);
        int info = 0;
        Linpack::GaussFactor(c.m.a(), n, n, piv.data(), info);
        // Snapshot of the factors so job 10, determinant only, can be shown to leave them
        // unchanged.
        RowMatrix factored(c.m);
        double det[2] = {-1, -1};
        Linpack::GaussInvert(c.m.a(), n, n, piv.data(), det, work.data(), 10);
        EXPECT_NEAR(det[0], c.mantissa, 1e-13);
        EXPECT_EQ(det[1], c.exponent);
        EXPECT_EQ(c.m.rows, factored.rows) << "job 10 leaves the factors";
    }
}

// A single infinite or NaN entry cannot be brought into [1, 10); the call must still return, with
// a non-finite mantissa and the exponent left at 0.
TEST(LinpackGauss, DeterminantOfNonFiniteFactorsEnds)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {inf, std::nan("")}) {
        RowMatrix m{{v}};
        int piv = 0;
        int info = 0;
        Linpack::GaussFactor(m.a(), 1, 1, &piv, info);
        double det[2] = {0, 0};
        Linpack::GaussInvert(m.a(), 1, 1, &piv, det, nullptr, 10);
        EXPECT_FALSE(std::isfinite(det[0]));
        EXPECT_EQ(det[1], 0.0);
    }
}

TEST(LinpackGauss, InvertIgnoresOtherJobCodes)
{
    RowMatrix m{{4, 3}, {6, 3}};
    std::vector<int> piv(2);
    std::vector<double> work(2);
    int info = 0;
    Linpack::GaussFactor(m.a(), 2, 2, piv.data(), info);
    const RowMatrix factored(m);
    // Only the codes 10 and 11 used elsewhere act; each of these other codes leaves both det and
    // the factors exactly as they were.
    for (int job : {0, 2, 12, 21, -1}) {
        double det[2] = {42.0, 43.0};
        Linpack::GaussInvert(m.a(), 2, 2, piv.data(), det, work.data(), job);
        EXPECT_EQ(m.rows, factored.rows) << job;
        EXPECT_EQ(det[0], 42.0) << job;
        EXPECT_EQ(det[1], 43.0) << job;
    }
    double det[2] = {0, 0};
    Linpack::GaussInvert(m.a(), 2, 2, piv.data(), det, work.data(), 11);
    EXPECT_NEAR(det[0], -6.0, 1e-14);
    // inverse of [[4,3],[6,3]] = [[-0.5, 0.5], [1, -2/3]]
    EXPECT_NEAR(m(0, 0), -0.5, 1e-15);
    EXPECT_NEAR(m(0, 1), 0.5, 1e-15);
    EXPECT_NEAR(m(1, 0), 1.0, 1e-15);
    EXPECT_NEAR(m(1, 1), -2.0 / 3.0, 1e-15);
}

// The estimate of ||inv(A)|| is a lower bound and in practice within a small factor.
TEST(LinpackGauss, ConditionEstimateIsCloseToTrueCondition)
{
    std::mt19937 gen(4242);
    // The two 2x2 matrices are near singular: diag(1, 1e-6) has condition 1e6 and the second has
    // condition about 4e9.
    std::vector<RowMatrix> mats = {Hilbert(3), Hilbert(5), Hilbert(8),
                                   RowMatrix{{1, 0}, {0, 1e-6}},
                                   RowMatrix{{1, 1}, {1, 1 + 1e-9}}};
    for (int n : {2, 4, 9, 20})
        mats.push_back(RandomMatrix(n, gen));
    for (auto& m : mats) {
        const int n = m.n();
        // The exact reciprocal 1-norm condition, from an explicit inverse.
        const double trueRcond = 1.0 / (Norm1(m) * Norm1(InverseOf(m)));
        RowMatrix f(m);
        std::vector<int> piv(n);
        std::vector<double> z(n);
        double rcond = -1.0;
        Linpack::GaussCond(f.a(), n, n, piv.data(), rcond, z.data());
        // A lower bound on norm(inv(A)) makes rcond at least the true value; the 1e-6 slack allows
        // for rounding.
        EXPECT_GE(rcond, trueRcond * (1.0 - 1e-6)) << "n=" << n;
        EXPECT_LE(rcond, 10.0 * trueRcond) << "n=" << n;

        // GaussCond leaves the same factors as GaussFactor.
        RowMatrix g(m);
        std::vector<int> piv2(n);
        int info = 0;
        Linpack::GaussFactor(g.a(), n, n, piv2.data(), info);
        EXPECT_EQ(f.rows, g.rows);
        EXPECT_EQ(piv, piv2);
    }
}

// piv and z are sized for the largest order and reused for the 2x2 call.
TEST(LinpackGauss, ConditionOfZeroIdentityAndSingular)
{
    RowMatrix zero(3);
    RowMatrix id{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    RowMatrix singular{{1, 2}, {2, 4}};
    std::vector<int> piv(3);
    std::vector<double> z(3);
    double rcond = -1.0;
    Linpack::GaussCond(zero.a(), 3, 3, piv.data(), rcond, z.data());
    EXPECT_EQ(rcond, 0.0);
    Linpack::GaussCond(id.a(), 3, 3, piv.data(), rcond, z.data());
    EXPECT_DOUBLE_EQ(rcond, 1.0);
    Linpack::GaussCond(singular.a(), 2, 2, piv.data(), rcond, z.data());
    // For a singular matrix the estimate must be tiny but still finite, not an infinity or NaN
    // from dividing by a zero pivot.
    EXPECT_LE(rcond, 1e-15);
    EXPECT_TRUE(std::isfinite(rcond));
}

TEST(LinpackVector, UnrolledRoutinesMatchPlainLoops)
{
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    // Every length from 0 to 15, so empty and short vectors and every remainder of the unrolled
    // loops are reached.
    for (int n = 0; n <= 15; ++n) {
        std::vector<double> x(n), y(n);
        for (int i = 0; i < n; ++i) {
            x[i] = d(gen);
            y[i] = d(gen);
        }
        double dot = 0.0, asum = 0.0;
        for (int i = 0; i < n; ++i) {
            dot += x[i] * y[i];
            asum += std::fabs(x[i]);
        }
        // Sums may be accumulated in another order than the plain loop, so they are compared
        // within 1e-13, while the elementwise results below must match exactly.
        EXPECT_NEAR(Linpack::DotProduct(n, x.data(), 1, y.data(), 1), dot, 1e-13) << n;
        EXPECT_NEAR(Linpack::SumAbsVals(n, x.data(), 1), asum, 1e-13) << n;

        std::vector<double> y2 = y;
        Linpack::AddVectors(n, -1.5, x.data(), 1, y2.data(), 1);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(y2[i], y[i] + -1.5 * x[i]);

        std::vector<double> x2 = x;
        Linpack::ScaleVector(n, 3.0, x2.data(), 1);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(x2[i], 3.0 * x[i]);

        std::vector<double> c(n, 0.0);
        Linpack::CopyVector(n, x.data(), 1, c.data(), 1);
        EXPECT_EQ(c, x);

        std::vector<double> sx = x, sy = y;
        Linpack::SwapVectors(n, sx.data(), 1, sy.data(), 1);
        EXPECT_EQ(sx, y);
        EXPECT_EQ(sy, x);
    }
}

// Strides pick every k-th element; a negative stride walks the vector from its far end.
TEST(LinpackVector, IncrementsSelectElements)
{
    // x elements at stride 2: 1, 2, 3; y elements at stride 3: 10, 20, 30
    std::vector<double> x{1, -9, 2, -9, 3};
    std::vector<double> y{10, 0, 0, 20, 0, 0, 30};
    // 1*10 + 2*20 + 3*30 = 140.
    EXPECT_EQ(Linpack::DotProduct(3, x.data(), 2, y.data(), 3), 140.0);
    EXPECT_EQ(Linpack::DotProduct(3, x.data(), -2, y.data(), 3), 3 * 10 + 2 * 20 + 1 * 30.0);
    EXPECT_EQ(Linpack::SumAbsVals(3, x.data(), 2), 6.0);
    // A stride of 0 or a negative stride makes SumAbsVals return 0, unlike DotProduct, which walks
    // a negative stride from the far end.
    EXPECT_EQ(Linpack::SumAbsVals(3, x.data(), 0), 0.0);
    EXPECT_EQ(Linpack::SumAbsVals(3, x.data(), -2), 0.0);
    // Returns the 0-based index of the largest magnitude among the strided elements 1, 2, 3, which
    // is 2.
    EXPECT_EQ(Linpack::MaxElemAbsVal(3, x.data(), 2), 2);

    std::vector<double> c(3, 0.0);
    // A destination stride of -1 fills c from its far end, reversing the order to 3, 2, 1.
    Linpack::CopyVector(3, x.data(), 2, c.data(), -1);
    EXPECT_EQ(c, (std::vector<double>{3, 2, 1}));

    std::vector<double> yy = y;
    Linpack::AddVectors(3, 2.0, x.data(), 2, yy.data(), 3);
    // y elements at stride 3 each gain 2 times the matching x element: 10+2, 20+4, 30+6.
    EXPECT_EQ(yy, (std::vector<double>{12, 0, 0, 24, 0, 0, 36}));

    std::vector<double> s = x;
    Linpack::ScaleVector(3, 10.0, s.data(), 2);
    EXPECT_EQ(s, (std::vector<double>{10, -9, 20, -9, 30}));
    s = x;
    // ScaleVector with a negative stride writes nothing.
    Linpack::ScaleVector(3, 10.0, s.data(), -2);
    EXPECT_EQ(s, x);

    std::vector<double> a{1, 2, 3}, b{4, 5, 6};
    Linpack::SwapVectors(3, a.data(), 1, b.data(), -1);
    EXPECT_EQ(a, (std::vector<double>{6, 5, 4}));
    EXPECT_EQ(b, (std::vector<double>{3, 2, 1}));
}

TEST(LinpackVector, MaxElemAbsValEdges)
{
    std::vector<double> v{1, -3, 3};
    // |-3| and |3| tie; the first index, 1, is returned.
    EXPECT_EQ(Linpack::MaxElemAbsVal(3, v.data(), 1), 1);
    // An empty vector, a zero stride and a negative stride all give -1, the no-element result.
    EXPECT_EQ(Linpack::MaxElemAbsVal(0, v.data(), 1), -1);
    EXPECT_EQ(Linpack::MaxElemAbsVal(1, v.data(), 1), 0);
    EXPECT_EQ(Linpack::MaxElemAbsVal(3, v.data(), 0), -1);
    EXPECT_EQ(Linpack::MaxElemAbsVal(3, v.data(), -1), -1);
}

TEST(LinpackVector, AddWithZeroFactorLeavesY)
{
    // The NaN in x would turn y[0] into NaN if 0 times x were added, so an unchanged y shows a
    // zero factor skips the update.
    std::vector<double> x{std::nan(""), 1, 2, 3, 4};
    std::vector<double> y{1, 2, 3, 4, 5};
    Linpack::AddVectors(5, 0.0, x.data(), 1, y.data(), 1);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Linpack::DotProduct(0, x.data(), 1, y.data(), 1), 0.0);
    // A negative count is treated like an empty vector and gives 0.
    EXPECT_EQ(Linpack::SumAbsVals(-1, x.data(), 1), 0.0);
}
