#include "engine/integrators/RungeKutta4Integrator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The stage updates, two elements at a time where the processor has 128-bit doubles.
// Each element goes through the same IEEE operations in the same order as in the plain
// loop (no fused multiply-add), so the results are the same to the last bit.

// y0 := y; sum := f; y := y + a f.
void BeginStages(uint32_t n, double* y, const double* f, double* y0, double* sum, double a)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    for (; n - i >= 2; i += 2) {
        const __m128d vy = _mm_loadu_pd(y + i);
        const __m128d vf = _mm_loadu_pd(f + i);
        _mm_storeu_pd(y0 + i, vy);
        _mm_storeu_pd(sum + i, vf);
        _mm_storeu_pd(y + i, _mm_add_pd(vy, _mm_mul_pd(va, vf)));
    }
#endif
    for (; i < n; ++i) {
        y0[i] = y[i];
        sum[i] = f[i];
        y[i] += a * f[i];
    }
}

// sum := sum + 2 f; y := y0 + a f.
void MiddleStage(uint32_t n, double* y, const double* f, const double* y0, double* sum, double a)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    const __m128d two = _mm_set1_pd(2.0);
    for (; n - i >= 2; i += 2) {
        const __m128d vf = _mm_loadu_pd(f + i);
        _mm_storeu_pd(sum + i, _mm_add_pd(_mm_loadu_pd(sum + i), _mm_mul_pd(two, vf)));
        _mm_storeu_pd(y + i, _mm_add_pd(_mm_loadu_pd(y0 + i), _mm_mul_pd(va, vf)));
    }
#endif
    for (; i < n; ++i) {
        sum[i] += 2.0 * f[i];
        y[i] = y0[i] + a * f[i];
    }
}

// y := y0 + a (f + sum).
void CombineStages(uint32_t n, double* y, const double* f, const double* y0, const double* sum, double a)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d va = _mm_set1_pd(a);
    for (; n - i >= 2; i += 2) {
        const __m128d total = _mm_add_pd(_mm_loadu_pd(f + i), _mm_loadu_pd(sum + i));
        _mm_storeu_pd(y + i, _mm_add_pd(_mm_loadu_pd(y0 + i), _mm_mul_pd(va, total)));
    }
#endif
    for (; i < n; ++i)
        y[i] = y0[i] + a * (f[i] + sum[i]);
}

}  // namespace

RungeKutta4Integrator::RungeKutta4Integrator()
{
    algorithmId = AlgorithmRungeKutta4;
    currentOrder = 4;
}

RungeKutta4Integrator::~RungeKutta4Integrator() {}

void RungeKutta4Integrator::Step()
{
    const double h = stepSize;
    double* y0 = workVectors[1];
    double* sum = workVectors[2];  // k1 + 2 k2 + 2 k3, built up stage by stage

    const double t0 = *indVar;
    StepStartEvaluation(t0, h);
    TraceStep("Start of step.");

    const double hh = 0.5 * h;
    BeginStages(nOde, odeStates, odeDerivs, y0, sum, hh);
    ShowStageTime(t0, h, hh);

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Second derivative evaluation.");
    MiddleStage(nOde, odeStates, odeDerivs, y0, sum, hh);

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Third derivative evaluation.");
    MiddleStage(nOde, odeStates, odeDerivs, y0, sum, h);
    ShowStageTime(t0, h, h);

    SolveAlgebraicStates();
    CalculateDerivatives();
    TraceStep("Fourth derivative evaluation.");
    // The derivatives stay those of the last stage; the solver's post-step
    // evaluation refreshes them.
    CombineStages(nOde, odeStates, odeDerivs, y0, sum, h / 6.0);
    *indVar = t0 + h;
}
