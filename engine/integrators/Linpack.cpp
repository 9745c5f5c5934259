/*
 * Factors a dense n-by-n matrix, given as row pointers, into L and U with partial pivoting. It can
 * also estimate the reciprocal condition number, solve with the factors, form the determinant or
 * inverse, and run strided vector operations. GaussFactor leaves negated multipliers below the
 * diagonal, U on and above it, and 0-based row indices in pivots. GaussSolve and GaussInvert read
 * exactly that layout. GaussCond calls GaussFactor itself, so its matrix comes back factored. The
 * matrix routines never read lda.
 */
#include "engine/integrators/Linpack.h"

#include <cmath>

namespace {

// The matrix routines run their inner vector operations over matrix columns, which
// are not contiguous with row pointers. These helpers keep the loop shapes and the
// summation order of the unit-increment vector routines, reached through accessors.

template <class X>
double UnrolledAbsSum(int n, X x)
{
    // The first n % 6 terms are summed singly, then each block of six is added together before
    // joining the total. For n = 8 that is i = 0, 1, then one block from 2 to 7. This fixed
    // grouping can give last-bit differences from a plain loop.
    double sum = 0.0;
    if (n <= 0)
        return sum;
    const int m = n % 6;
    for (int i = 0; i < m; ++i)
        sum += std::fabs(x(i));
    if (n < 6)
        return sum;
    for (int i = m; i < n; i += 6)
        sum += (std::fabs(x(i)) + std::fabs(x(i + 1)) + std::fabs(x(i + 2)) +
                std::fabs(x(i + 3)) + std::fabs(x(i + 4)) + std::fabs(x(i + 5)));
    return sum;
}

template <class X, class Y>
double UnrolledDot(int n, X x, Y y)
{
    double sum = 0.0;
    if (n <= 0)
        return sum;
    // Same shape with blocks of five. For n = 7 the single terms are i = 0, 1 and the block covers
    // 2 to 6.
    const int m = n % 5;
    for (int i = 0; i < m; ++i)
        sum += x(i) * y(i);
    if (n < 5)
        return sum;
    for (int i = m; i < n; i += 5)
        sum += (x(i) * y(i) + x(i + 1) * y(i + 1) + x(i + 2) * y(i + 2) +
                x(i + 3) * y(i + 3) + x(i + 4) * y(i + 4));
    return sum;
}

// y_i += a x_i; like the reference, nothing at all happens when a is exactly 0.
template <class X, class Y>
void Axpy(int n, double a, X x, Y y)
{
    // With a == 0, y is left untouched even where x holds an infinity or NaN, which 0 * x would
    // otherwise spread into y.
    if (n <= 0 || a == 0.0)
        return;
    for (int i = 0; i < n; ++i)
        y(i) += a * x(i);
}

// Start offset of a strided vector walked with a possibly negative increment.
inline long StartOffset(int n, int inc)
{
    // For n = 4 and inc = -2 the offset is 6, so the walk visits 6, 4, 2, 0 and the first logical
    // element sits at the highest address.
    return inc < 0 ? static_cast<long>(n - 1) * -static_cast<long>(inc) : 0L;
}

} // namespace

// info ends as 0, or as k + 1 for the last zero pivot column found. Factoring continues past zero
// pivots, so every column is processed either way.
void Linpack::GaussFactor(double** a, int /*lda*/, int n, int* pivots, int& info)
{
    info = 0;
    // An empty matrix has no pivot entry to write.
    if (n <= 0)
        return;

    // Picks the row at or below k with the largest magnitude in column k. The strict > keeps the
    // earliest such row on ties.
    for (int k = 0; k < n - 1; ++k) {
        int l = k;
        double big = std::fabs(a[k][k]);
        for (int i = k + 1; i < n; ++i) {
            const double v = std::fabs(a[i][k]);
            if (v > big) {
                big = v;
                l = i;
            }
        }
        pivots[k] = l;

        // A zero maximum means the whole column below the diagonal is already zero, so there is
        // nothing to eliminate.
        if (a[l][k] == 0.0) {
            info = k + 1;
            continue;
        }
        // Only column k is swapped here. The rest of rows k and l are swapped one column at a time
        // in the loop below.
        if (l != k) {
            const double t = a[l][k];
            a[l][k] = a[k][k];
            a[k][k] = t;
        }
        // Multipliers are stored negated, so updates add instead of subtract. Example: a[k][k] = 2
        // and a[i][k] = 4 store -2, then a[i][j] += -2 * a[k][j].
        const double t = -1.0 / a[k][k];
        for (int i = k + 1; i < n; ++i)
            a[i][k] = t * a[i][k];

        for (int j = k + 1; j < n; ++j) {
            const double tj = a[l][j];
            if (l != k) {
                a[l][j] = a[k][j];
                a[k][j] = tj;
            }
            Axpy(n - k - 1, tj,
                 [&](int i) { return a[k + 1 + i][k]; },
                 [&](int i) -> double& { return a[k + 1 + i][j]; });
        }
    }
    // The last column has nothing below its diagonal, so only a zero diagonal entry can mark it.
    pivots[n - 1] = n - 1;
    if (a[n - 1][n - 1] == 0.0)
        info = n;
}

// Returns rcond = ||y|| / (||A|| ||z||) in the 1-norm, where trans(A) y = e and A z = y, with e's
// signs chosen to make y large. Near 0 means nearly singular. For a = 2I (n = 2), the trace gives
// z = (0.5, 0.5), ynorm = 2, anorm = 2, so rcond = 1. On return z has 1-norm 1 and a holds the
// factors.
void Linpack::GaussCond(double** a, int lda, int n, int* pivots, double& rcond, double* z)
{
    // No norm to estimate for an empty matrix; the zero norm rule gives 0.
    if (n <= 0) {
        rcond = 0.0;
        return;
    }

    double anorm = 0.0;
    for (int j = 0; j < n; ++j) {
        // The column-sum norm must be taken before GaussFactor overwrites a.
        const double colSum = UnrolledAbsSum(n, [&](int i) { return a[i][j]; });
        if (colSum > anorm)
            anorm = colSum;
    }

    // A singular factorisation is still estimated, because the zero diagonal entries below are
    // replaced by 1.
    int info = 0;
    GaussFactor(a, lda, n, pivots, info);

    auto zAbsSum = [&]() { return UnrolledAbsSum(n, [&](int i) { return z[i]; }); };

    // Solve trans(U) w = e, choosing e_k = +-1 to make w grow.
    double ek = 1.0;
    for (int j = 0; j < n; ++j)
        z[j] = 0.0;
    // ek takes the sign opposite to the running z[k]. If |ek - z[k]| exceeds |u_kk|, z is scaled
    // down first, so the new entry stays at most about 1 and nothing overflows.
    for (int k = 0; k < n; ++k) {
        if (z[k] != 0.0)
            ek = std::copysign(std::fabs(ek), -z[k]);
        if (std::fabs(ek - z[k]) > std::fabs(a[k][k])) {
            const double s = std::fabs(a[k][k]) / std::fabs(ek - z[k]);
            ScaleVector(n, s, z, 1);
            ek = s * ek;
        }
        // Both +ek and -ek are tried. The one that makes the remaining entries of z larger in sum
        // is kept, and the later entries are corrected by t when -ek wins.
        double wk = ek - z[k];
        double wkm = -ek - z[k];
        double s = std::fabs(wk);
        double sm = std::fabs(wkm);
        if (a[k][k] != 0.0) {
            wk = wk / a[k][k];
            wkm = wkm / a[k][k];
        } else {
            wk = 1.0;
            wkm = 1.0;
        }
        if (k + 1 < n) {
            for (int j = k + 1; j < n; ++j) {
                sm = sm + std::fabs(z[j] + wkm * a[k][j]);
                z[j] = z[j] + wk * a[k][j];
                s = s + std::fabs(z[j]);
            }
            if (s < sm) {
                const double t = wkm - wk;
                wk = wkm;
                for (int j = k + 1; j < n; ++j)
                    z[j] = z[j] + t * a[k][j];
            }
        }
        z[k] = wk;
    }
    // Normalising to 1-norm 1 bounds the values before the next solve.
    ScaleVector(n, 1.0 / zAbsSum(), z, 1);

    // Solve trans(L) y = w.
    for (int k = n - 1; k >= 0; --k) {
        if (k < n - 1)
            z[k] += UnrolledDot(n - k - 1,
                                [&](int i) { return a[k + 1 + i][k]; },
                                [&](int i) { return z[k + 1 + i]; });
        // Scales z down whenever an entry passes 1 in magnitude. These factors need no tracking,
        // because y is renormalised right after the loop.
        if (std::fabs(z[k]) > 1.0)
            ScaleVector(n, 1.0 / std::fabs(z[k]), z, 1);
        const int l = pivots[k];
        const double t = z[l];
        z[l] = z[k];
        z[k] = t;
    }
    ScaleVector(n, 1.0 / zAbsSum(), z, 1);

    // y now has 1-norm 1. ynorm multiplies every later scale factor, so at the end it equals ||y||
    // / ||z|| for the unscaled z.
    double ynorm = 1.0;

    // Solve L v = y.
    for (int k = 0; k < n; ++k) {
        const int l = pivots[k];
        const double t = z[l];
        z[l] = z[k];
        z[k] = t;
        if (k < n - 1)
            Axpy(n - k - 1, t,
                 [&](int i) { return a[k + 1 + i][k]; },
                 [&](int i) -> double& { return z[k + 1 + i]; });
        if (std::fabs(z[k]) > 1.0) {
            const double s = 1.0 / std::fabs(z[k]);
            ScaleVector(n, s, z, 1);
            ynorm = s * ynorm;
        }
    }
    {
        const double s = 1.0 / zAbsSum();
        ScaleVector(n, s, z, 1);
        ynorm = s * ynorm;
    }

    // Solve U z = v.
    for (int k = n - 1; k >= 0; --k) {
        // Bounds |z_k / u_kk| by 1 before dividing, with the factor folded into ynorm.
        if (std::fabs(z[k]) > std::fabs(a[k][k])) {
            const double s = std::fabs(a[k][k]) / std::fabs(z[k]);
            ScaleVector(n, s, z, 1);
            ynorm = s * ynorm;
        }
        if (a[k][k] != 0.0)
            z[k] = z[k] / a[k][k];
        else
            z[k] = 1.0;
        const double t = -z[k];
        Axpy(k, t,
             [&](int i) { return a[i][k]; },
             [&](int i) -> double& { return z[i]; });
    }
    {
        const double s = 1.0 / zAbsSum();
        ScaleVector(n, s, z, 1);
        ynorm = s * ynorm;
    }

    // An all-zero matrix has anorm 0 and gets rcond 0.
    rcond = anorm != 0.0 ? ynorm / anorm : 0.0;
}

// job 0 solves A x = b, and any other job solves trans(A) x = b, with b overwritten by x. U's
// diagonal is divided unchecked, so this needs a factorisation that reported info 0.
void Linpack::GaussSolve(double** a, int /*lda*/, int n, int* pivots, double* b, int job)
{
    if (n <= 0)
        return;

    if (job == 0) {
        // L y = b
        for (int k = 0; k < n - 1; ++k) {
            const int l = pivots[k];
            const double t = b[l];
            if (l != k) {
                b[l] = b[k];
                b[k] = t;
            }
            Axpy(n - k - 1, t,
                 [&](int i) { return a[k + 1 + i][k]; },
                 [&](int i) -> double& { return b[k + 1 + i]; });
        }
        // U x = y
        for (int k = n - 1; k >= 0; --k) {
            b[k] = b[k] / a[k][k];
            const double t = -b[k];
            Axpy(k, t,
                 [&](int i) { return a[i][k]; },
                 [&](int i) -> double& { return b[i]; });
        }
        return;
    }

    // trans(U) y = b
    for (int k = 0; k < n; ++k) {
        const double t = UnrolledDot(k,
                                     [&](int i) { return a[i][k]; },
                                     [&](int i) { return b[i]; });
        b[k] = (b[k] - t) / a[k][k];
    }
    // trans(L) x = y
    for (int k = n - 2; k >= 0; --k) {
        b[k] += UnrolledDot(n - k - 1,
                            [&](int i) { return a[k + 1 + i][k]; },
                            [&](int i) { return b[k + 1 + i]; });
        const int l = pivots[k];
        if (l != k) {
            const double t = b[l];
            b[l] = b[k];
            b[k] = t;
        }
    }
}

// job 11 gives both results, 10 the determinant, 1 the inverse, and any other job nothing. The
// determinant is det[0] * 10^det[1] with 1 <= |det[0]| < 10 or det[0] == 0. Example: diagonal 2
// and 50, no swaps: 2, then 100, normalised to det = {1, 2}.
void Linpack::GaussInvert(double** a, int /*lda*/, int n, int* pivots, double* det, double* work, int job)
{
    const bool wantDet = job == 11 || job == 10;
    const bool wantInverse = job == 11 || job == 1;

    if (wantDet) {
        const double ten = 10.0;
        det[0] = 1.0;
        det[1] = 0.0;
        for (int i = 0; i < n; ++i) {
            if (pivots[i] != i)
                det[0] = -det[0];
            det[0] = a[i][i] * det[0];
            if (det[0] == 0.0)
                break;
            // A NaN or infinite factor would keep the normalisation loops going forever.
            if (!std::isfinite(det[0]))
                break;
            while (std::fabs(det[0]) < 1.0) {
                det[0] = ten * det[0];
                det[1] = det[1] - 1.0;
            }
            while (std::fabs(det[0]) >= ten) {
                det[0] = det[0] / ten;
                det[1] = det[1] + 1.0;
            }
        }
    }

    if (!wantInverse)
        return;

    // inverse(U)
    for (int k = 0; k < n; ++k) {
        a[k][k] = 1.0 / a[k][k];
        const double t = -a[k][k];
        for (int i = 0; i < k; ++i)
            a[i][k] = t * a[i][k];
        for (int j = k + 1; j < n; ++j) {
            const double tj = a[k][j];
            a[k][j] = 0.0;
            Axpy(k + 1, tj,
                 [&](int i) { return a[i][k]; },
                 [&](int i) -> double& { return a[i][j]; });
        }
    }

    // inverse(U) * inverse(L)
    for (int k = n - 2; k >= 0; --k) {
        for (int i = k + 1; i < n; ++i) {
            work[i] = a[i][k];
            a[i][k] = 0.0;
        }
        for (int j = k + 1; j < n; ++j) {
            const double t = work[j];
            Axpy(n, t,
                 [&](int i) { return a[i][j]; },
                 [&](int i) -> double& { return a[i][k]; });
        }
        const int l = pivots[k];
        if (l != k) {
            for (int i = 0; i < n; ++i) {
                const double t = a[i][k];
                a[i][k] = a[i][l];
                a[i][l] = t;
            }
        }
    }
}

// A non-positive increment does nothing. Unit stride runs singly for n % 5 entries, then in blocks
// of five.
void Linpack::ScaleVector(int n, double factor, double* x, int incx)
{
    if (n <= 0 || incx <= 0)
        return;
    if (incx != 1) {
        for (long k = 0; k < n; ++k)
            x[k * incx] = factor * x[k * incx];
        return;
    }
    const int m = n % 5;
    for (int i = 0; i < m; ++i)
        x[i] = factor * x[i];
    if (n < 5)
        return;
    for (int i = m; i < n; i += 5) {
        x[i] = factor * x[i];
        x[i + 1] = factor * x[i + 1];
        x[i + 2] = factor * x[i + 2];
        x[i + 3] = factor * x[i + 3];
        x[i + 4] = factor * x[i + 4];
    }
}

// Returns 0 for an empty vector or a non-positive increment.
double Linpack::SumAbsVals(int n, double* x, int incx)
{
    if (n <= 0 || incx <= 0)
        return 0.0;
    if (incx != 1) {
        double sum = 0.0;
        for (long k = 0; k < n; ++k)
            sum += std::fabs(x[k * incx]);
        return sum;
    }
    return UnrolledAbsSum(n, [&](int i) { return x[i]; });
}

// Returns the 0-based index of the first entry of largest magnitude, or -1 when there is none. For
// {1, -3, 3} it returns 1.
int Linpack::MaxElemAbsVal(int n, double* x, int incx)
{
    // A non-positive increment would walk before the vector; it finds nothing.
    if (n < 1 || incx <= 0)
        return -1;
    if (n == 1)
        return 0;
    int best = 0;
    double big = std::fabs(x[0]);
    for (long k = 1; k < n; ++k) {
        const double v = std::fabs(x[k * incx]);
        if (v > big) {
            best = static_cast<int>(k);
            big = v;
        }
    }
    return best;
}

// Negative increments start from the far end, so logical element i of x always meets logical
// element i of y. With n = 3, incx = 1 and incy = -1, x[0..2] pairs with y[2..0]. A zero incy sums
// every a * x[i] into y[0].
void Linpack::AddVectors(int n, double a, double* x, int incx, double* y, int incy)
{
    if (n <= 0 || a == 0.0)
        return;
    if (incx == 1 && incy == 1) {
        const int m = n % 4;
        for (int i = 0; i < m; ++i)
            y[i] = y[i] + a * x[i];
        if (n < 4)
            return;
        for (int i = m; i < n; i += 4) {
            y[i] = y[i] + a * x[i];
            y[i + 1] = y[i + 1] + a * x[i + 1];
            y[i + 2] = y[i + 2] + a * x[i + 2];
            y[i + 3] = y[i + 3] + a * x[i + 3];
        }
        return;
    }
    long ix = StartOffset(n, incx);
    long iy = StartOffset(n, incy);
    for (int i = 0; i < n; ++i) {
        y[iy] = y[iy] + a * x[ix];
        ix += incx;
        iy += incy;
    }
}

// Strides follow the same walk as AddVectors. The unit-stride path copies singly for n % 7
// entries, then in blocks of seven.
void Linpack::CopyVector(int n, double* x, int incx, double* y, int incy)
{
    if (n <= 0)
        return;
    if (incx == 1 && incy == 1) {
        const int m = n % 7;
        for (int i = 0; i < m; ++i)
            y[i] = x[i];
        if (n < 7)
            return;
        for (int i = m; i < n; i += 7) {
            y[i] = x[i];
            y[i + 1] = x[i + 1];
            y[i + 2] = x[i + 2];
            y[i + 3] = x[i + 3];
            y[i + 4] = x[i + 4];
            y[i + 5] = x[i + 5];
            y[i + 6] = x[i + 6];
        }
        return;
    }
    long ix = StartOffset(n, incx);
    long iy = StartOffset(n, incy);
    for (int i = 0; i < n; ++i) {
        y[iy] = x[ix];
        ix += incx;
        iy += incy;
    }
}

// The unit-stride path groups the sum in blocks of five and the strided path sums one term at a
// time, so equal data can differ in the last bits between the two paths.
double Linpack::DotProduct(int n, double* x, int incx, double* y, int incy)
{
    if (n <= 0)
        return 0.0;
    if (incx == 1 && incy == 1)
        return UnrolledDot(n, [&](int i) { return x[i]; }, [&](int i) { return y[i]; });
    double sum = 0.0;
    long ix = StartOffset(n, incx);
    long iy = StartOffset(n, incy);
    for (int i = 0; i < n; ++i) {
        sum += x[ix] * y[iy];
        ix += incx;
        iy += incy;
    }
    return sum;
}

// Same walk as AddVectors. The unit-stride path swaps in blocks of three after the first n % 3
// entries.
void Linpack::SwapVectors(int n, double* x, int incx, double* y, int incy)
{
    if (n <= 0)
        return;
    if (incx == 1 && incy == 1) {
        const int m = n % 3;
        for (int i = 0; i < m; ++i) {
            const double t = x[i];
            x[i] = y[i];
            y[i] = t;
        }
        if (n < 3)
            return;
        for (int i = m; i < n; i += 3) {
            double t = x[i];
            x[i] = y[i];
            y[i] = t;
            t = x[i + 1];
            x[i + 1] = y[i + 1];
            y[i + 1] = t;
            t = x[i + 2];
            x[i + 2] = y[i + 2];
            y[i + 2] = t;
        }
        return;
    }
    long ix = StartOffset(n, incx);
    long iy = StartOffset(n, incy);
    for (int i = 0; i < n; ++i) {
        const double t = x[ix];
        x[ix] = y[iy];
        y[iy] = t;
        ix += incx;
        iy += incy;
    }
}
