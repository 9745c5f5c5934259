#pragma once
// Drives a variable-step integrator over arrays of its own the way the solver does:
// before each step the remaining distance to the interval end is split into equal
// steps no longer than the current step size, the integrator's proposal is adopted
// only when it flags one, and every step is followed by one evaluation at the new point.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/integrators/Integrator.h"

namespace mvtest {

typedef void (*Rhs)(double t, const double* y, double* f);

// The derivative function sees the problem through these globals, as a model's
// derivative section sees its data block.
struct Model {
    double t = 0.0;
    std::vector<double> y, f, ic;
    Rhs rhs = nullptr;
    long evaluations = 0;
};

inline Model& TheModel()
{
    static Model model;
    return model;
}

inline void Derivative(uint32_t, uint32_t)
{
    Model& m = TheModel();
    ++m.evaluations;
    m.rhs(m.t, m.y.data(), m.f.data());
}

struct Harness {
    Integrator& integ;
    Model& model;
    double h;
    double commInterval;
    long steps = 0;
    int highestOrder = 0;
    long orderAboveOneSteps = 0;

    Harness(Integrator& integrator, Rhs rhs, const std::vector<double>& y0, double rtol,
            double atol, double h0, double cint)
        : integ(integrator), model(TheModel()), h(h0), commInterval(cint)
    {
        model = Model();
        model.rhs = rhs;
        model.y = y0;
        model.f.assign(y0.size(), 0.0);
        model.ic = y0;
        const uint32_t n = static_cast<uint32_t>(y0.size());
        integ.Initialize(&model.t, n, model.y.data(), model.f.data(), model.ic.data(), 0, nullptr, nullptr,
                         nullptr, &Derivative);
        for (uint32_t i = 0; i < n; ++i) {
            integ.SetMaxRelativeError(i, rtol);
            integ.SetMaxAbsoluteError(i, atol);
        }
        // What the solver hands over from the default settings, after the reset pass.
        integ.initializationInProgress = false;
        integ.computeJacobValidity = true;
        integ.twoSidedMatrixEval = false;
        integ.maxOrder = 6;
    }

    ~Harness() { integ.Finalize(); }

    double Threshold(double t) const { return 1e-15 * std::max(std::fabs(t), commInterval); }

    // One solver step towards target; false when the stop flag ended it.
    bool StepTowards(double target)
    {
        const double m = h;
        const double remaining = target - model.t;
        const double parts = std::floor(remaining / m + 0.999999);
        integ.stepSize = parts >= 1.0 ? remaining / parts : remaining;
        integ.Step();
        h = integ.stepSizeChanged ? integ.stepSize : m;
        integ.evaluationKind = EvaluationKind::StepEnd;
        integ.CalculateDerivatives();
        integ.evaluationKind = EvaluationKind::Section;
        ++steps;
        highestOrder = std::max(highestOrder, static_cast<int>(integ.currentOrder));
        if (integ.currentOrder > 1)
            ++orderAboveOneSteps;
        return !integ.settings.GetStopFlag();
    }

    // Runs whole communication intervals up to tEnd; calls check(t) at each interval end.
    template <class Check>
    bool RunTo(double tEnd, Check check)
    {
        const long intervals = std::lround((tEnd - model.t) / commInterval);
        const double start = model.t;
        for (long k = 1; k <= intervals; ++k) {
            const double target = start + k * commInterval;
            while (target - model.t > Threshold(model.t))
                if (!StepTowards(target))
                    return false;
            check(model.t);
        }
        return true;
    }

    bool RunTo(double tEnd)
    {
        return RunTo(tEnd, [](double) {});
    }
};

}  // namespace mvtest
