#pragma once
// A model stand-in for integrator tests: the independent variable, state arrays and a
// derivative section given as a lambda, reached through the plain derivative entry.
#include <cstdint>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/integrators/Integrator.h"

struct IntegratorTestSystem {
    double t = 0.0;
    // Integration and algebraic blocks share one array each, back to back, as in a model.
    std::vector<double> states;
    std::vector<double> derivs;
    std::vector<double> ics;
    uint32_t nOde = 0;
    uint32_t nDae = 0;
    std::function<void(IntegratorTestSystem&)> section;
    int evaluations = 0;
    uint32_t lastArg1 = 0;
    uint32_t lastArg2 = 0;

    static IntegratorTestSystem*& Current()
    {
        static IntegratorTestSystem* current = nullptr;
        return current;
    }

    static void Evaluate(uint32_t arg1, uint32_t arg2)
    {
        IntegratorTestSystem& s = *Current();
        ++s.evaluations;
        s.lastArg1 = arg1;
        s.lastArg2 = arg2;
        if (s.section)
            s.section(s);
    }

    IntegratorTestSystem(uint32_t ode, uint32_t dae)
        : states(ode + dae + 1, 0.0), derivs(ode + dae + 1, 0.0), ics(ode + dae + 1, 0.0),
          nOde(ode), nDae(dae)
    {
        Current() = this;
    }
    ~IntegratorTestSystem()
    {
        if (Current() == this)
            Current() = nullptr;
    }

    // Writes into the existing arrays, which the integrator holds pointers into.
    static void Fill(std::vector<double>& into, std::initializer_list<double> values)
    {
        std::copy(values.begin(), values.end(), into.begin());
    }

    // Sets the integrator up over this system, out of the reset pass, so evaluations
    // are guarded as during a run.
    void Attach(Integrator& integrator)
    {
        integrator.Initialize(&t, nOde, states.data(), derivs.data(), ics.data(), nDae,
                              states.data() + nOde, derivs.data() + nOde, ics.data() + nOde,
                              &IntegratorTestSystem::Evaluate);
        integrator.initializationInProgress = false;
    }
};

// Runs n steps of size h the way the solver does: step size written before every step.
inline void RunSteps(Integrator& integrator, double h, int n)
{
    for (int k = 0; k < n; ++k) {
        integrator.stepSize = h;
        integrator.Step();
    }
}
