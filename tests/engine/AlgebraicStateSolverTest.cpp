// The algebraic-state solver: single calls on small residual systems, then
// differential-algebraic systems run through OdeSolver the way the runtime runs a model.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "IntegratorTestSystem.h"
#include "engine/OdeSolver.h"
#include "engine/integrators/EulerIntegrator.h"
#include "engine/integrators/Integrator.h"

namespace {

class BareIntegrator : public Integrator {
public:
    void Step() override {}
};

std::vector<std::string> Lines(const std::string& buffer)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(buffer.substr(start, end - start));
    return lines;
}

void SetTolerances(Integrator& integrator, double relative, double absolute)
{
    for (uint32_t i = 0; i < integrator.nStates; ++i) {
        integrator.SetMaxRelativeError(i, relative);
        integrator.SetMaxAbsoluteError(i, absolute);
    }
}

// A solve as the model's reset pass makes it.
bool ResetPassSolve(Integrator& integrator)
{
    integrator.initializationInProgress = true;
    const bool solved = integrator.CalculateAlgebraicStates();
    integrator.initializationInProgress = false;
    return solved;
}

struct SolvableCase {
    const char* name;
    std::vector<double> start;
    std::vector<double> solution;
    std::function<void(IntegratorTestSystem&)> residuals;
};

std::vector<SolvableCase> SolvableCases()
{
    return {
        {"linear 3x3", {0.0, 0.0, 0.0}, {1.0, -2.0, 3.0},
         [](IntegratorTestSystem& s) {
             const double* x = s.states.data();
             s.derivs[0] = 4 * x[0] + x[1] - 2.0;
             s.derivs[1] = x[0] + 3 * x[1] + x[2] + 2.0;
             s.derivs[2] = x[1] + 2 * x[2] - 4.0;
         }},
        {"circle and line", {2.0, 0.5}, {std::sqrt(2.0), std::sqrt(2.0)},
         [](IntegratorTestSystem& s) {
             const double* x = s.states.data();
             s.derivs[0] = x[0] * x[0] + x[1] * x[1] - 4.0;
             s.derivs[1] = x[0] - x[1];
         }},
        {"exponential", {5.0}, {std::log(2.0)},
         [](IntegratorTestSystem& s) { s.derivs[0] = std::exp(s.states[0]) - 2.0; }},
        {"badly scaled pair", {1.0, 1.0}, {1e-6, 1e6 - 1e-3},
         [](IntegratorTestSystem& s) {
             const double* x = s.states.data();
             s.derivs[0] = 1e9 * x[0] - 1e3;
             s.derivs[1] = 1e-3 * x[1] + x[0] - 1e3;
         }},
    };
}

TEST(AlgebraicStateSolver, SolvesWithinTheAllowedErrorInTheResetPassAndAfter)
{
    const double tolerance = 1e-9;
    for (const SolvableCase& c : SolvableCases()) {
        const uint32_t m = static_cast<uint32_t>(c.start.size());
        IntegratorTestSystem system(0, m);
        for (uint32_t j = 0; j < m; ++j)
            system.states[j] = c.start[j];
        system.section = c.residuals;
        BareIntegrator integrator;
        system.Attach(integrator);
        SetTolerances(integrator, tolerance, tolerance);

        ASSERT_TRUE(ResetPassSolve(integrator)) << c.name << "\n" << integrator.messageBuffer;
        // The last step is below a sixth of the allowed error; convergence is superlinear.
        for (uint32_t j = 0; j < m; ++j)
            EXPECT_NEAR(system.states[j], c.solution[j], tolerance * (1.0 + std::fabs(c.solution[j])))
                << c.name << " element " << j;

        // Moved off the solution, a later call finds it again from the kept matrices.
        for (uint32_t j = 0; j < m; ++j)
            system.states[j] = c.solution[j] * 1.05 + 0.01;
        ASSERT_TRUE(integrator.CalculateAlgebraicStates()) << c.name << "\n" << integrator.messageBuffer;
        for (uint32_t j = 0; j < m; ++j)
            EXPECT_NEAR(system.states[j], c.solution[j], tolerance * (1.0 + std::fabs(c.solution[j])))
                << c.name << " element " << j;
        EXPECT_TRUE(integrator.messageBuffer.empty()) << c.name << "\n" << integrator.messageBuffer;
    }
}

TEST(AlgebraicStateSolver, StructuralAndNumericalSingularityFailWithTheirMessages)
{
    struct Case {
        const char* name;
        uint32_t m;
        std::function<void(IntegratorTestSystem&)> residuals;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"state 1 of 3 unused", 3,
         [](IntegratorTestSystem& s) {
             s.derivs[0] = s.states[0] - 1.0;
             s.derivs[1] = s.states[0] + s.states[2];
             s.derivs[2] = s.states[2] - 2.0;
         },
         {"No residual depends on variable 1."}},
        {"constant residual 2", 3,
         [](IntegratorTestSystem& s) {
             s.derivs[0] = s.states[0] + s.states[1] - 1.0;
             s.derivs[1] = s.states[1] - s.states[2];
             s.derivs[2] = 7.0;
         },
         {"No variable affects residual 2."}},
        {"both, listed by index", 2,
         [](IntegratorTestSystem& s) {
             s.derivs[0] = s.states[0] - 1.0;
             s.derivs[1] = 3.0;
         },
         {"No residual depends on variable 1.", "No variable affects residual 1."}},
        {"two identical rows", 2,
         [](IntegratorTestSystem& s) {
             s.derivs[0] = s.states[0] + s.states[1] - 1.0;
             s.derivs[1] = s.states[0] + s.states[1] - 2.0;
         },
         // the condition of a singular matrix reads as zero
         {"Jacobian evaluated. Condition number is 0.000000.",
          "Condition of algebraic state jacobian 0.000000 too low to proceed"}},
    };
    for (const Case& c : cases) {
        IntegratorTestSystem system(0, c.m);
        system.section = c.residuals;
        BareIntegrator integrator;
        system.Attach(integrator);
        EXPECT_FALSE(ResetPassSolve(integrator)) << c.name;
        const std::vector<std::string> lines = Lines(integrator.messageBuffer);
        EXPECT_EQ(Lines(integrator.messageBuffer), c.expected) << c.name;
    }
}

TEST(AlgebraicStateSolver, FailureInsideAStepSetsTheStopFlag)
{
    // No reset pass before: the step's solve computes the scales itself and finds the
    // unused state.
    IntegratorTestSystem system(1, 3);
    system.section = [](IntegratorTestSystem& s) {
        s.derivs[0] = 1.0;
        s.derivs[1] = s.states[1] - 1.0;
        s.derivs[2] = s.states[1] + s.states[3];
        s.derivs[3] = s.states[3] - 2.0;
    };
    EulerIntegrator euler;
    system.Attach(euler);
    RunSteps(euler, 0.1, 1);
    EXPECT_TRUE(euler.settings.GetStopFlag());
    EXPECT_NE(euler.messageBuffer.find("No residual depends on variable 1.\n"), std::string::npos)
        << euler.messageBuffer;
}

TEST(AlgebraicStateSolver, ResidualWithoutRootEndsAfterFiftyEvaluationsWithRefreshes)
{
    // exp(x) never vanishes; with a vanishing allowed error no step is small enough to
    // be accepted, so only the evaluation limit ends the call.
    IntegratorTestSystem system(0, 1);
    system.states[0] = 3.0;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = std::exp(s.states[0]); };
    BareIntegrator integrator;
    system.Attach(integrator);
    SetTolerances(integrator, 0.0, 1e-300);
    integrator.writeExtraData = true;
    const int before = system.evaluations;
    EXPECT_FALSE(ResetPassSolve(integrator));

    const std::vector<std::string> lines = Lines(integrator.messageBuffer);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Too many iterations - algebraic state calculation did not converge.");
    int first = 0;
    int later = 0;
    for (const std::string& line : lines) {
        if (line.rfind("Jacobian evaluated. Condition number is ", 0) == 0)
            ++first;
        if (line.rfind("New Jacobian evaluated. Condition number is ", 0) == 0)
            ++later;
    }
    EXPECT_EQ(first, 1);  // the reset pass's own evaluation
    EXPECT_EQ(later, 1);  // the refresh at the tenth evaluation
    // Each Jacobian costs 2 + 3 evaluations (central, with validity checks) on one state.
    EXPECT_EQ(system.evaluations - before, 50 + 5 * (first + later));
}

TEST(AlgebraicStateSolver, TraceShowsIterationsWithTheLargestDoubleAsFirstPrevious)
{
    IntegratorTestSystem system(0, 1);
    system.states[0] = 5.0;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = std::exp(s.states[0]) - 2.0; };
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.writeNormalData = true;
    ASSERT_TRUE(ResetPassSolve(integrator));
    const std::vector<std::string> lines = Lines(integrator.messageBuffer);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "State vector - iteration number 1:");
    EXPECT_EQ(lines[1], "Ind Var:     0.000000");
    EXPECT_EQ(lines[2], "DAE States: ");
    const std::string largest = Integrator::FormatText("%lf", DBL_MAX);
    EXPECT_GT(largest.size(), 300u);
    EXPECT_EQ(lines[5].rfind("Residual vector - current rms ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[5].substr(lines[5].size() - largest.size() - 11), " previous " + largest + ".");
    EXPECT_EQ(lines[6].rfind("           Scaled residual is ", 0), 0u) << lines[6];
    EXPECT_EQ(lines[6].substr(lines[6].size() - largest.size() - 11), " previous " + largest + ".");
    EXPECT_EQ(lines[7].rfind("Newton step ", 0), 0u) << lines[7];
    EXPECT_EQ(lines[8].rfind("Relative step ", 0), 0u) << lines[8];
    // The second iteration compares with the first.
    EXPECT_NE(integrator.messageBuffer.find("State vector - iteration number 2:"), std::string::npos);
}

TEST(AlgebraicStateSolver, StopRequestEndsTheCallAtTheEvaluatedPoint)
{
    IntegratorTestSystem system(0, 2);
    double target = 1.0;
    system.section = [&target](IntegratorTestSystem& s) {
        s.derivs[0] = s.states[0] + s.states[1] - 2.0 * target;
        s.derivs[1] = s.states[0] - s.states[1];
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    ASSERT_TRUE(ResetPassSolve(integrator));
    target = 3.0;
    const double x0 = system.states[0];
    const double x1 = system.states[1];
    const int before = system.evaluations;
    integrator.settings.SetStopFlag(true);
    EXPECT_TRUE(integrator.CalculateAlgebraicStates());
    EXPECT_EQ(system.evaluations - before, 1);
    EXPECT_EQ(system.states[0], x0);
    EXPECT_EQ(system.states[1], x1);
}

TEST(AlgebraicStateSolver, InfiniteDampingRatioLeavesFiniteStates)
{
    // A nearly singular pair far from its root: the first Newton step's square overflows
    // while the residual's does not, so the reset pass's damping exponent comes from an
    // infinite ratio.
    IntegratorTestSystem system(0, 2);
    system.states[0] = 1e155;
    system.states[1] = -1e155;
    system.section = [](IntegratorTestSystem& s) {
        s.derivs[0] = s.states[0] + s.states[1];
        s.derivs[1] = s.states[0] + 1.01 * s.states[1];
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.writeNormalData = true;
    EXPECT_TRUE(ResetPassSolve(integrator)) << integrator.messageBuffer;
    EXPECT_TRUE(std::isfinite(system.states[0]));
    EXPECT_TRUE(std::isfinite(system.states[1]));
}

// A differential-algebraic model run the way the runtime runs one: solver set-up, the
// reset pass with its algebraic solve, then one solver Step per communication interval.
struct DaeModel {
    double t = 0.0;
    std::vector<double> y, dy, yi, z, r, zi;
    std::function<void(DaeModel&)> section;
    OdeSolver solver;

    static DaeModel*& Current()
    {
        static DaeModel* current = nullptr;
        return current;
    }
    static void Derivatives(uint32_t, uint32_t)
    {
        DaeModel& m = *Current();
        m.section(m);
    }
    DaeModel() { Current() = this; }
    ~DaeModel()
    {
        if (Current() == this)
            Current() = nullptr;
    }
    DaeModel(const DaeModel&) = delete;
    DaeModel& operator=(const DaeModel&) = delete;

    // Tolerances: relative and absolute per integration element, then per algebraic one.
    bool Start(IntegrationAlgorithm algorithm, const std::vector<double>& y0, const std::vector<double>& zGuess,
               double cint, uint32_t steps, const std::vector<double>& rel, const std::vector<double>& abs)
    {
        y.assign(y0.size(), 0.0);
        dy.assign(y0.size(), 0.0);
        yi = y0;
        z.assign(zGuess.size(), 0.0);
        r.assign(zGuess.size(), 0.0);
        zi = zGuess;
        const uint32_t n = static_cast<uint32_t>(y0.size());
        const uint32_t m = static_cast<uint32_t>(zGuess.size());
        if (!solver.Initialize(algorithm, &t, n, y.data(), dy.data(), yi.data(), m, z.data(), r.data(), zi.data(),
                               0, nullptr, nullptr, nullptr, &DaeModel::Derivatives))
            return false;
        solver.commInterval = cint;
        solver.stepsPerCommInterval = steps;
        solver.maxStepSize = 1e9;
        solver.minStepSize = 1e-12;
        solver.stepSize = cint / steps;
        Integrator& integrator = *solver.integrator;
        for (uint32_t i = 0; i < n + m; ++i) {
            integrator.SetMaxRelativeError(i, rel[i]);
            integrator.SetMaxAbsoluteError(i, abs[i]);
        }
        // The reset pass as the model's reset operator makes it.
        solver.SetInitializationInProgress(true);
        integrator.CalculateDerivatives();
        solver.CopyInitCondsToStates();
        integrator.firstDerivEvalOfStep = true;
        integrator.CalculateDerivatives();
        integrator.firstDerivEvalOfStep = false;
        const bool solved = integrator.CalculateAlgebraicStates();
        solver.SetInitializationInProgress(false);
        return solved;
    }

    // Whole intervals up to tEnd; false when the run stopped.
    bool RunTo(double tEnd)
    {
        while (t < tEnd - 1e-9 * solver.commInterval) {
            if (!solver.Step() || solver.settings.GetStopFlag())
                return false;
        }
        return true;
    }
};

// y0' = z0, y1' = -z1 with 0 = z0 + z1 - y0 - y1 and 0 = z1^3 + z1 - y0^3 - y0: the
// algebraic part is z0 = y1, z1 = y0, so y = (cos t, -sin t).
void Oscillator(DaeModel& m)
{
    m.dy[0] = m.z[0];
    m.dy[1] = -m.z[1];
    m.r[0] = m.z[0] + m.z[1] - m.y[0] - m.y[1];
    m.r[1] = m.z[1] * m.z[1] * m.z[1] + m.z[1] - m.y[0] * m.y[0] * m.y[0] - m.y[0];
}

double OscillatorError(const DaeModel& m)
{
    return std::max(std::fabs(m.y[0] - std::cos(m.t)), std::fabs(m.y[1] + std::sin(m.t)));
}

TEST(AlgebraicStateRuns, FixedStepMethodsKeepTheirOrderOnAnIndexOneSystem)
{
    struct Case {
        IntegrationAlgorithm algorithm;
        double order;
    };
    const Case cases[] = {{AlgorithmEuler, 1.0}, {AlgorithmRungeKutta2, 2.0}, {AlgorithmRungeKutta4, 4.0},
                          {AlgorithmAdamsBashforth2, 2.0}};
    for (const Case& c : cases) {
        double error[2];
        for (int k = 0; k < 2; ++k) {
            DaeModel m;
            m.section = Oscillator;
            // The algebraic tolerance sits far below every method's error at these steps.
            ASSERT_TRUE(m.Start(c.algorithm, {1.0, 0.0}, {0.5, 0.5}, 0.1, 2u << k, {1e-4, 1e-4, 1e-13, 1e-13},
                                {1e-4, 1e-4, 1e-13, 1e-13}))
                << m.solver.integrator->messageBuffer;
            EXPECT_NEAR(m.z[0], 0.0, 1e-12);
            EXPECT_NEAR(m.z[1], 1.0, 1e-12);
            ASSERT_TRUE(m.RunTo(2.0)) << c.algorithm << "\n" << m.solver.integrator->messageBuffer;
            EXPECT_NEAR(m.t, 2.0, 1e-12);
            // After every step the solver solves the algebraic states at the new point.
            EXPECT_NEAR(m.z[0], m.y[1], 1e-12) << c.algorithm;
            EXPECT_NEAR(m.z[1], m.y[0], 1e-12) << c.algorithm;
            error[k] = OscillatorError(m);
        }
        const double observed = std::log2(error[0] / error[1]);
        EXPECT_NEAR(observed, c.order, 0.2) << c.algorithm << ": errors " << error[0] << ", " << error[1];
    }
}

TEST(AlgebraicStateRuns, VariableStepMethodsFollowTheExactSolution)
{
    for (IntegrationAlgorithm algorithm :
         {AlgorithmAdamsMoulton, AlgorithmGearStiff, AlgorithmRungeKuttaFehlberg5, AlgorithmCvode}) {
        DaeModel m;
        m.section = Oscillator;
        ASSERT_TRUE(m.Start(algorithm, {1.0, 0.0}, {0.5, 0.5}, 0.1, 10, {1e-7, 1e-7, 1e-10, 1e-10},
                            {1e-7, 1e-7, 1e-10, 1e-10}));
        ASSERT_TRUE(m.RunTo(3.0)) << algorithm << "\n" << m.solver.integrator->messageBuffer;
        // Local errors held near 1e-7 per step; well within 1e-5 after 3 time units.
        EXPECT_LT(OscillatorError(m), 1e-5) << algorithm;
        EXPECT_NEAR(m.z[0], m.y[1], 1e-8) << algorithm;
        EXPECT_NEAR(m.z[1], m.y[0], 1e-8) << algorithm;
    }
}

// Robertson's reaction with the conservation law as its algebraic equation:
// y1' = -0.04 y1 + 1e4 y2 y3, y2' = 0.04 y1 - 1e4 y2 y3 - 3e7 y2^2, 0 = y1 + y2 + y3 - 1.
void Robertson(DaeModel& m)
{
    const double y1 = m.y[0];
    const double y2 = m.y[1];
    const double y3 = m.z[0];
    m.dy[0] = -0.04 * y1 + 1e4 * y2 * y3;
    m.dy[1] = 0.04 * y1 - 1e4 * y2 * y3 - 3e7 * y2 * y2;
    m.r[0] = y1 + y2 + y3 - 1.0;
}

TEST(AlgebraicStateRuns, StiffMethodsSolveRobertsonAsADifferentialAlgebraicSystem)
{
    // Rosenbrock differentiates with the algebraic state held, so the coupling through it
    // is left out of its Jacobian and it needs far smaller steps: a looser tolerance
    // keeps the run short.
    struct Case {
        IntegrationAlgorithm algorithm;
        double tolerance;
    };
    for (const Case& c : {Case{AlgorithmGearStiff, 1e-7}, Case{AlgorithmRosenbrock, 1e-4}, Case{AlgorithmCvode, 1e-7}}) {
        DaeModel m;
        m.section = Robertson;
        const double rel = c.tolerance;
        ASSERT_TRUE(m.Start(c.algorithm, {1.0, 0.0}, {0.5}, 4.0, 10, {rel, rel, rel}, {1e-10, 1e-13, 1e-10}));
        EXPECT_NEAR(m.z[0], 0.0, 1e-12);
        ASSERT_TRUE(m.RunTo(40.0)) << c.algorithm << "\n" << m.solver.integrator->messageBuffer;
        // Reference solution at t = 40, to a hundred times the relative tolerance.
        EXPECT_NEAR(m.y[0], 0.7158270687, 0.7158 * 100 * rel) << c.algorithm;
        EXPECT_NEAR(m.y[1], 9.185534765e-6, 9.1855e-6 * 100 * rel) << c.algorithm;
        EXPECT_NEAR(m.z[0], 0.2841637457, 0.2842 * 100 * rel) << c.algorithm;
        EXPECT_NEAR(m.y[0] + m.y[1] + m.z[0], 1.0, 1e-9) << c.algorithm;
    }
}

TEST(AlgebraicStateRuns, UnsolvableResidualFailsTheResetPassThenStopsTheRunAtTheFirstStep)
{
    struct Case {
        IntegrationAlgorithm algorithm;
        const char* firstLine;  // Gear's full start finds the singular block first
    };
    const Case cases[] = {{AlgorithmEuler, "No residual depends on variable 0."},
                          {AlgorithmRungeKutta4, "No residual depends on variable 0."},
                          {AlgorithmGearStiff, "Singular matrix for algebraic states."}};
    for (const Case& c : cases) {
        DaeModel m;
        m.section = [](DaeModel& s) {
            s.dy[0] = 1.0;
            s.r[0] = s.y[0] - 5.0;  // no algebraic state in it
        };
        EXPECT_FALSE(m.Start(c.algorithm, {0.0}, {0.0}, 0.1, 10, {1e-4, 1e-4}, {1e-4, 1e-4}));
        Integrator& integrator = *m.solver.integrator;
        EXPECT_EQ(integrator.messageBuffer, "No residual depends on variable 0.\nNo variable affects residual 0.\n");
        integrator.messageBuffer.clear();
        // The reset pass only reports; the first step finds the same and stops the run.
        EXPECT_FALSE(m.RunTo(1.0)) << c.algorithm;
        EXPECT_TRUE(m.solver.settings.GetStopFlag()) << c.algorithm;
        EXPECT_LE(m.t, 0.01 + 1e-15) << c.algorithm;
        EXPECT_EQ(Lines(integrator.messageBuffer).at(0), c.firstLine) << c.algorithm;
    }
}

// A stop set during a step (as a host sets it) does not cut the step short, its
// algebraic solves included: wherever it lands, the run ends at the end of that step with
// exactly the states, algebraic ones too, that the step reaches without it. The failing
// solve of the test above still ends the run as failed.
TEST(AlgebraicStateRuns, AStopDuringAStepEndsTheRunAtThatStepsEndWithItsAlgebraicStatesSolved)
{
    struct End {
        double t, y0, y1;
        int evaluations;
    };
    for (IntegrationAlgorithm algorithm :
         {AlgorithmRungeKutta4, AlgorithmGearStiff, AlgorithmAdamsMoulton, AlgorithmRungeKuttaFehlberg5}) {
        SCOPED_TRACE(algorithm);
        int evaluations = 0;
        int stopAt = 0;
        std::vector<End> ends;
        auto section = [&](DaeModel& m) {
            Oscillator(m);
            if (m.solver.GetInitializationInProgress())
                return;
            ++evaluations;
            if (m.solver.integrator->evaluationKind == EvaluationKind::StepEnd)
                ends.push_back({m.t, m.y[0], m.y[1], evaluations});
            if (evaluations == stopAt)
                m.solver.settings.SetStopFlag(true);
        };
        std::vector<End> reference;
        {
            DaeModel m;
            m.section = section;
            ASSERT_TRUE(m.Start(algorithm, {1.0, 0.0}, {0.5, 0.5}, 0.5, 5, {1e-7, 1e-7, 1e-10, 1e-10},
                                {1e-7, 1e-7, 1e-10, 1e-10}));
            ASSERT_TRUE(m.RunTo(0.5));
            reference = ends;
        }
        ASSERT_FALSE(reference.empty());
        for (int k = 1; k <= reference.back().evaluations; ++k) {
            SCOPED_TRACE("stop at evaluation " + std::to_string(k));
            evaluations = 0;
            stopAt = k;
            ends.clear();
            size_t expected = 0;
            while (reference[expected].evaluations < k)
                ++expected;
            DaeModel m;
            m.section = section;
            ASSERT_TRUE(m.Start(algorithm, {1.0, 0.0}, {0.5, 0.5}, 0.5, 5, {1e-7, 1e-7, 1e-10, 1e-10},
                                {1e-7, 1e-7, 1e-10, 1e-10}));
            EXPECT_FALSE(m.RunTo(0.5));
            EXPECT_FALSE(m.solver.RunFailed());
            // A stop in the algebraic solve after a step ends the run at that step's end.
            if (expected > 0 && m.t == reference[expected - 1].t)
                --expected;
            const End& e = reference[expected];
            EXPECT_EQ(m.t, e.t);
            EXPECT_EQ(m.y[0], e.y0);
            EXPECT_EQ(m.y[1], e.y1);
            // Solved at that point, as after every step.
            EXPECT_NEAR(m.z[0], m.y[1], 1e-8);
            EXPECT_NEAR(m.z[1], m.y[0], 1e-8);
        }
    }
}

}  // namespace

namespace {

// y1' = -100 y1, y2' = z with 0 = z^2 - y1: z = exp(-50 t) and y2 = (1 - exp(-100 t)) / 50,
// so y2(2) = 0.02 to 1e-45. Where a library's trial point overshoots y1 below 0, the
// residual has no root there, and the algebraic solve fails when its tolerance is below
// the overshoot.
void SquareRootOfADecay(DaeModel& m)
{
    m.dy[0] = -100.0 * m.y[0];
    m.dy[1] = m.z[0];
    m.r[0] = m.z[0] * m.z[0] - m.y[0];
}

// DLSODES and CVODE end on the exact solution or fail and say so. A residual within the
// algebraic tolerance t_z, with y1 within its tolerance t of the exact decay, leaves z
// within sqrt(t + t_z) of exp(-50 t): y2 within 2 sqrt(t + t_z) over the two time units.
// CVODE used to finish with y2 = 217 at the default tolerances: its difference quotients
// re-solved the algebraic states at points far closer together than their tolerance, and
// a trial point whose solve failed was passed on as solved. DLSODES cannot reject a
// trial point, so there a failed solve ends the run; CVODE retries with a shorter step.
TEST(AlgebraicStateRuns, LibrariesEndOnTheExactSolutionOrFailSayingSo)
{
    struct Case {
        IntegrationAlgorithm algorithm;
        double tolerance;           // of y1 and y2
        double algebraicTolerance;  // of z
        bool finishes;
    };
    const Case cases[] = {
        {AlgorithmCvode, 1e-4, 1e-4, true},     // the defaults
        {AlgorithmCvode, 1e-6, 1e-6, true},
        {AlgorithmCvode, 1e-8, 1e-10, true},    // trial points without a solution, rejected
        {AlgorithmCvode, 1e-4, 1e-8, false},    // an accepted step without one
        {AlgorithmDlsodes, 1e-4, 1e-4, true},
        {AlgorithmDlsodes, 1e-8, 1e-8, true},
        {AlgorithmDlsodes, 1e-6, 1e-8, false},  // a trial point without one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.algorithm) + ", tolerances " + std::to_string(c.tolerance) + ", " +
                     std::to_string(c.algebraicTolerance));
        DaeModel m;
        m.section = SquareRootOfADecay;
        ASSERT_TRUE(m.Start(c.algorithm, {1.0, 0.0}, {0.5}, 0.1, 10, {c.tolerance, c.tolerance, c.algebraicTolerance},
                            {c.tolerance, c.tolerance, c.algebraicTolerance}));
        const std::string& messages = m.solver.integrator->messageBuffer;
        const bool finished = m.RunTo(2.0);
        EXPECT_EQ(finished, c.finishes) << messages;
        if (finished) {
            EXPECT_NEAR(m.t, 2.0, 1e-12);
            EXPECT_NEAR(m.y[1], 0.02, 2.0 * std::sqrt(c.tolerance + c.algebraicTolerance));
            // Rejected trial points leave no word.
            EXPECT_EQ(messages.find("did not converge"), std::string::npos) << messages;
        } else {
            EXPECT_TRUE(m.solver.RunFailed());
            EXPECT_NE(messages.find("algebraic state calculation did not converge"), std::string::npos) << messages;
            // Where it fails, the run stands at a point whose algebraic states were solved
            // (DLSODES: the start of the step whose trial point failed).
            EXPECT_LT(m.t, 2.0);
            if (c.algorithm == AlgorithmDlsodes) {
                EXPECT_NE(messages.find("inside a step of DLSODES"), std::string::npos) << messages;
            }
        }
    }
}

}  // namespace

namespace {

// The same model under every algorithm: each ends on the exact solution within the bound
// above, or fails and says so. The fixed-step ones take steps of 1e-4 (100 times shorter
// than the decay's time constant), where their truncation error is far inside that bound.
TEST(AlgebraicStateRuns, EveryAlgorithmEndsOnTheExactSolutionOrFailsSayingSo)
{
    const double tolerance = 1e-4;
    for (IntegrationAlgorithm algorithm :
         {AlgorithmAdamsMoulton, AlgorithmGearStiff, AlgorithmEuler, AlgorithmRungeKutta2, AlgorithmRungeKutta4,
          AlgorithmRungeKuttaFehlberg2, AlgorithmRungeKuttaFehlberg5, AlgorithmRosenbrock, AlgorithmAdamsBashforth2,
          AlgorithmDlsodes, AlgorithmCvode}) {
        SCOPED_TRACE(std::to_string(algorithm));
        DaeModel m;
        m.section = SquareRootOfADecay;
        ASSERT_TRUE(m.Start(algorithm, {1.0, 0.0}, {0.5}, 0.1, 1000, {tolerance, tolerance, tolerance},
                            {tolerance, tolerance, tolerance}));
        const std::string& messages = m.solver.integrator->messageBuffer;
        if (m.RunTo(2.0)) {
            EXPECT_NEAR(m.t, 2.0, 1e-12);
            EXPECT_NEAR(m.y[1], 0.02, 2.0 * std::sqrt(2.0 * tolerance)) << messages;
        } else {
            EXPECT_TRUE(m.solver.RunFailed());
            EXPECT_FALSE(messages.empty());
        }
    }
}

}  // namespace
