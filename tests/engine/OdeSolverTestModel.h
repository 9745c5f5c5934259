#pragma once
// A model stand-in for solver tests: the independent variable, the three state groups and
// a derivative section given as a lambda, set up the way the runtime sets up an instance
// (Initialize, interval settings, then the reset pass).
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/OdeSolver.h"

struct SolverTestModel {
    static constexpr uint32_t kInstance = 3;
    static constexpr uint32_t kSection = 500;

    double t = 0.0;
    std::vector<double> y;
    std::vector<double> dy;
    std::vector<double> ic;
    std::vector<double> delay;
    std::vector<double> pending;
    std::vector<double> delayIc;
    std::vector<double> z;         // algebraic states
    std::vector<double> residual;
    std::vector<double> zIc;
    // Receives (instance, section or event number); reads and writes the model's arrays.
    std::function<void(SolverTestModel&, uint32_t, uint32_t)> section;
    OdeSolver solver;
    int evaluations = 0;
    // Ends of integrator steps, seen at the solver's post-step evaluation.
    std::vector<double> stepEnds;

    static SolverTestModel*& Current()
    {
        static SolverTestModel* current = nullptr;
        return current;
    }

    static void Derivatives(uint32_t arg1, uint32_t arg2)
    {
        SolverTestModel& m = *Current();
        ++m.evaluations;
        if (m.solver.integrator && (m.solver.integrator->evaluationKind == EvaluationKind::StepEnd))
            m.stepEnds.push_back(m.t);
        if (m.section)
            m.section(m, arg1, arg2);
    }

    SolverTestModel() { Current() = this; }
    ~SolverTestModel()
    {
        if (Current() == this)
            Current() = nullptr;
    }
    SolverTestModel(const SolverTestModel&) = delete;
    SolverTestModel& operator=(const SolverTestModel&) = delete;

    // Initialises the solver over `initial` integration states, `delays` delay states and
    // `algebraic` algebraic states, then runs the reset pass: the section is evaluated with
    // initialisation in progress, the initial conditions become the states and the
    // algebraic states are solved.
    bool Start(IntegrationAlgorithm algorithm, const std::vector<double>& initial, double cint,
               uint32_t stepsPerInterval, double t0 = 0.0, const std::vector<double>& delays = {},
               const std::vector<double>& algebraic = {})
    {
        t = t0;
        y.assign(initial.size() + 1, 0.0);
        dy.assign(initial.size() + 1, 0.0);
        ic = initial;
        ic.push_back(0.0);
        delay.assign(delays.size() + 1, 0.0);
        pending.assign(delays.size() + 1, 0.0);
        delayIc = delays;
        delayIc.push_back(0.0);
        z.assign(algebraic.size() + 1, 0.0);
        residual.assign(algebraic.size() + 1, 0.0);
        zIc = algebraic;
        zIc.push_back(0.0);
        const uint32_t n = static_cast<uint32_t>(initial.size());
        const uint32_t nd = static_cast<uint32_t>(delays.size());
        const uint32_t na = static_cast<uint32_t>(algebraic.size());
        if (!solver.Initialize(algorithm, &t, n, y.data(), dy.data(), ic.data(), na, na ? z.data() : nullptr,
                               na ? residual.data() : nullptr, na ? zIc.data() : nullptr, nd,
                               nd ? delay.data() : nullptr, nd ? pending.data() : nullptr,
                               nd ? delayIc.data() : nullptr, &SolverTestModel::Derivatives))
            return false;
        solver.commInterval = cint;
        solver.stepsPerCommInterval = stepsPerInterval;
        solver.maxStepSize = 1e9;
        solver.minStepSize = 1e-10;
        solver.stepSize = cint / stepsPerInterval;
        solver.SetDerivFuncArg1(kInstance);
        solver.SetDerivFuncArg2(kSection);
        solver.SetInitializationInProgress(true);
        if (solver.integrator)
            solver.integrator->CalculateDerivatives();
        solver.CopyInitCondsToStates();
        if (na && solver.integrator)
            solver.integrator->CalculateAlgebraicStates();
        solver.SetInitializationInProgress(false);
        evaluations = 0;
        stepEnds.clear();
        return true;
    }

    // Time tolerance of the solver at time x.
    double Thr(double x) const
    {
        return solver.timeTolerance * (std::fabs(x) > solver.commInterval ? std::fabs(x) : solver.commInterval);
    }

    // Message lines collected so far, emptied.
    std::vector<std::string> TakeMessages()
    {
        std::vector<std::string> lines;
        std::string& buffer = solver.messageBuffer;
        size_t start = 0;
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(buffer.substr(start, end - start));
        buffer.clear();
        return lines;
    }
};
