#pragma once
// Dense linear algebra on row-pointer matrices: element (i, j) is a[i][j], the rows
// need not be contiguous. The leading-dimension arguments are accepted and ignored.
// Pivot vectors count rows from 0. Nothing here allocates or keeps state.

class Linpack {
public:
    Linpack() = delete;

    // LU factorisation with partial pivoting; info is the last zero-pivot column
    // (counted from 1), 0 when the factors are usable.
    static void GaussFactor(double** a, int lda, int n, int* pivots, int& info);
    // Factors like GaussFactor and estimates the reciprocal 1-norm condition.
    static void GaussCond(double** a, int lda, int n, int* pivots, double& rcond, double* z);
    // job 0 solves A x = b, any other job trans(A) x = b; b is overwritten by x.
    static void GaussSolve(double** a, int lda, int n, int* pivots, double* b, int job);
    // job 11 determinant and inverse, 10 determinant only, 1 inverse only.
    static void GaussInvert(double** a, int lda, int n, int* pivots, double* det, double* work, int job);

    static void ScaleVector(int n, double factor, double* x, int incx);
    static double SumAbsVals(int n, double* x, int incx);
    static int MaxElemAbsVal(int n, double* x, int incx);
    static void AddVectors(int n, double a, double* x, int incx, double* y, int incy);
    static void CopyVector(int n, double* x, int incx, double* y, int incy);
    static double DotProduct(int n, double* x, int incx, double* y, int incy);
    static void SwapVectors(int n, double* x, int incx, double* y, int incy);
};
