#include "engine/integrators/EmbeddedRungeKuttaIntegrator.h"

#include <cmath>

namespace {

const double kTinyPositive = 2.2250738585072014e-308;  // smallest normal double
const double kLeastShrink = 0.1;
const double kLeastGrowth = 1.0;
const double kMostGrowth = 5.0;

}  // namespace

EmbeddedRungeKuttaIntegrator::EmbeddedRungeKuttaIntegrator(const Pair& pair_) : pair(pair_) {}

EmbeddedRungeKuttaIntegrator::~EmbeddedRungeKuttaIntegrator() {}

void EmbeddedRungeKuttaIntegrator::Step()
{
    // Without its arrays the step could not advance the time, and the solver would
    // never reach the interval end.
    if (!indVar || (nOde > 0 && (!odeStates || !odeDerivs || !workVectors[1]))) {
        StopOnFailure();
        return;
    }

    const double t0 = *indVar;
    // Refreshed once from the start states; every attempt is judged against it.
    UpdateMaxErrorVector(false);

    const double hMin = minStepSize;
    double h = stepSize;
    // The first stage is shown the time just inside the step, as the others are, so that
    // an input switching a rounding error after the start belongs to the step whole.
    StepStartEvaluation(t0, h);
    double firstShown = KeptInsideStep(t0, t0, t0 + h);
    double* y0 = workVectors[1];
    double* k1 = workVectors[2];
    for (uint32_t i = 0; i < nOde; ++i) {
        y0[i] = odeStates[i];
        k1[i] = odeDerivs[i];
    }

    long rejected = 0;
    double r = 0.0;
    for (;;) {
        // Near t = 0 the margin scales with h: a retry's first stage moves with it.
        const double shown = KeptInsideStep(t0, t0, t0 + h);
        if (shown != firstShown) {
            firstShown = shown;
            RestoreOnExit back(indVar, t0);
            *indVar = shown;
            for (uint32_t i = 0; i < nOde; ++i)
                odeStates[i] = y0[i];
            SolveAlgebraicStates();
            CalculateDerivatives();
            for (uint32_t i = 0; i < nOde; ++i)
                k1[i] = odeDerivs[i];
        }
        if (writeNormalData) {
            if (rejected == 0)
                WriteMessage("Start of step.");
            WriteStates();
            WriteDerivatives();
        }
        for (int stage = 2; stage <= pair.stages; ++stage) {
            SetStagePoint(stage, t0, h);
            // A stage at the step's end shows the model the time just before it: an input
            // switching there (a dose on an output point) belongs to the next step. Seen
            // here, it failed the error test of every step ending on it, however short.
            {
                RestoreOnExit back(indVar, *indVar);
                *indVar = KeptInsideStep(*indVar, t0, t0 + h);
                SolveAlgebraicStates();
                CalculateDerivatives();
            }
            TraceStep(pair.stageMessages[stage - 2]);
        }

        // The worst element by E_i / F_i, compared as products so that a zero allowed
        // error needs no division; ties keep the earlier element. An error that is not
        // a number can never pass, so it is the worst whatever the others are.
        EstimateErrors();
        uint32_t worst = 0;
        double worstError = 0.0;
        double worstAllowed = 1.0;
        for (uint32_t i = 0; i < nOde; ++i) {
            const double e = currentErrors[i];
            const double allowed = maxAllowedError[i];
            if (e * worstAllowed > worstError * allowed || (std::isnan(e) && !std::isnan(worstError))) {
                worst = i;
                worstError = e;
                worstAllowed = allowed;
            }
        }
        if (rejected == 0 && nOde > 0)
            ++errorControlledCount[worst];

        r = worstError * std::fabs(h) / (pair.errorDivisor * worstAllowed);
        if (r < kTinyPositive)
            r = kTinyPositive;

        if (writeNormalData) {
            for (uint32_t i = 0; i < nOde; ++i)
                currentErrors[i] = h * currentErrors[i] / (pair.errorDivisor * maxAllowedError[i]);
            WriteMessage(FormatText("Estimated error: numConvFails = %ld", rejected).c_str());
            WriteCurrentErrors();
            WriteMessage(FormatText("State number %ld has largest relative error of %lf",
                                    static_cast<long>(worst), r).c_str());
        }

        if (r <= 1.0)
            break;
        if (!(h > hMin)) {
            stepSize = h;
            FailStep(worst);
            return;
        }
        ++rejected;
        double shrink = pair.shrinkNumerator / std::pow(r, pair.exponent);
        if (shrink < kLeastShrink)
            shrink = kLeastShrink;
        // Each retry is strictly shorter or at the minimum, so the attempts end; a
        // product that is not a number, or an infinite step that no factor shortens,
        // goes to the minimum at once.
        const double next = shrink * h;
        h = next > hMin && next < h ? next : hMin;
    }

    Advance(h);
    *indVar = t0 + h;

    double growth = pair.growthNumerator / std::pow(r, pair.exponent);
    if (growth > kMostGrowth)
        growth = kMostGrowth;
    if (growth < kLeastGrowth)
        growth = kLeastGrowth;
    // An accepted retry keeps the step that passed.
    if (rejected == 0)
        h *= growth;
    stepSizeChanged = rejected > 0 || growth != 1.0;
    stepSize = h;
}

void EmbeddedRungeKuttaIntegrator::FailStep(uint32_t worst)
{
    stepFailed = true;
    // The derivative array is brought back to the states the failed attempt left.
    CalculateDerivatives();
    if (stepFailed) {
        StopOnFailure();
        WriteMessage(FormatText("Cannot satisfy error criterion for state number %ld.",
                                static_cast<long>(worst)).c_str());
    }
}
