/*
 * Exercises the Integrator base class through BareIntegrator, whose step does nothing, with
 * IntegratorTestSystem supplying states, derivatives and a section callback that counts
 * evaluations. The guard tests drive CalculateDerivatives and check how raised floating-point
 * conditions, non-finite values and exceptions thrown by the model become thrown text, and how the
 * reset pass (initializationInProgress) bypasses those checks. The Jacobian tests check the
 * transposed layout of the finite differences, the evaluation count of each mode, how the
 * increment is chosen, that perturbed states are restored even when a step throws, and the
 * diagnostic lines. The remaining tests cover the cap on kept message text, second derivatives in
 * time, the exact trace formats, statistics and the trivial algebraic solve.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "IntegratorTestSystem.h"
#include "engine/OdeSolver.h"
#include "engine/ThreadCancelled.h"
#include "engine/integrators/EulerIntegrator.h"
#include "engine/integrators/FloatingPointStatus.h"
#include "engine/integrators/Integrator.h"

namespace {

// The base with a step that does nothing, to exercise its services alone.
class BareIntegrator : public Integrator {
public:
    // Doing nothing here leaves only the base class's services under test.
    void Step() override {}
};

// Opaque to the optimiser, so the operations below happen at run time.
volatile double g_zero = 0.0;
volatile double g_one = 1.0;
// Squared, 1e-300 gives 1e-600, below every double, so the product underflows.
volatile double g_tiny = 1e-300;
// Squared, 1e300 gives 1e600, above the largest double, so the product overflows.
volatile double g_huge = 1e300;
// 1e-310 is under the smallest normal double (about 2.2e-308), so multiplying it uses a denormal
// operand.
volatile double g_denormal = 1e-310;
// Results are stored here so that the arithmetic that raises each condition is kept.
volatile double g_sink = 0.0;

// Runs one derivative evaluation and returns the text it throws as const char*, or an empty string
// if nothing was thrown. Any other exception type goes straight through to the test.
std::string Thrown(Integrator& integrator)
{
    try {
        integrator.CalculateDerivatives();
    } catch (const char* text) {
        return text;
    }
    return "";
}

// Each C flag raised alone must give exactly its own status bit. Clear returns the bits it
// removed: the second check therefore shows the first Read did not clear them, and the third that
// Clear did.
TEST(FloatingPointStatus, MapsEachRaisedConditionToItsBit)
{
    struct Case {
        int flag;
        uint32_t bit;
    } cases[] = {{FE_INEXACT, FloatingPointStatus::Inexact},
                 {FE_UNDERFLOW, FloatingPointStatus::Underflow},
                 {FE_OVERFLOW, FloatingPointStatus::Overflow},
                 {FE_DIVBYZERO, FloatingPointStatus::ZeroDivide},
                 {FE_INVALID, FloatingPointStatus::Invalid}};
    for (const Case& c : cases) {
        FloatingPointStatus::Clear();
        std::feraiseexcept(c.flag);
        EXPECT_EQ(FloatingPointStatus::Read(), c.bit);
        EXPECT_EQ(FloatingPointStatus::Clear(), c.bit);
        EXPECT_EQ(FloatingPointStatus::Read(), 0u);
    }
}

// Every condition the status word records, raised by arithmetic as a model raises it.
// Overflow, zero-divide and invalid inside the evaluation end it; inexact, underflow and
// denormal operands pass. Whatever the status held before the evaluation (nothing, the
// inexact flag every evaluation leaves, or the condition itself, raised by the
// integrator's own arithmetic) never counts against it. Afterwards the status shows,
// besides inexact, exactly what the evaluation raised: that is what the debug tick reads.
TEST(IntegratorGuard, VerdictPerConditionRaisedInsideOrBeforeTheEvaluation)
{
    struct Case {
        const char* name;
        void (*raise)();
        uint32_t flag;
        bool ends;
    } cases[] = {
        {"overflow", [] { g_sink = g_huge * g_huge; }, FloatingPointStatus::Overflow, true},
        {"zero divide", [] { g_sink = g_one / g_zero; }, FloatingPointStatus::ZeroDivide, true},
        {"invalid", [] { g_sink = g_zero / g_zero; }, FloatingPointStatus::Invalid, true},
        {"inexact", [] { g_sink = g_one / 3.0; }, FloatingPointStatus::Inexact, false},
        {"underflow", [] { g_sink = g_tiny * g_tiny; }, FloatingPointStatus::Underflow, false},
        {"denormal", [] { g_sink = g_denormal * g_one; }, FloatingPointStatus::Denormal, false},
    };
    // The inexact bit is masked out of the later comparisons, since nearly any arithmetic may set
    // it.
    const uint32_t benign = ~FloatingPointStatus::Inexact;
    for (const Case& c : cases) {
        FloatingPointStatus::Clear();
        c.raise();
        // All bits this arithmetic sets are kept, for example overflow together with inexact, so
        // the status after the evaluation can be matched against them.
        const uint32_t raised = FloatingPointStatus::Clear();
        ASSERT_NE(raised & c.flag, 0u) << c.name << " is not raised by its arithmetic";

        void (*const raise)() = c.raise;
        // 1 + 1 is exact and raises nothing, so a section running it leaves a clean status.
        void (*const nothing)() = [] { g_sink = g_one + g_one; };
        for (bool inside : {false, true}) {
            // before 0 leaves the status empty, before 1 leaves the inexact flag from 1/3, and
            // before 2 raises the case's own condition ahead of the evaluation.
            for (int before = 0; before < 3; ++before) {
                IntegratorTestSystem system(1, 0);
                void (*const section)() = inside ? raise : nothing;
                system.section = [section](IntegratorTestSystem&) { section(); };
                BareIntegrator integrator;
                system.Attach(integrator);

                FloatingPointStatus::Clear();
                if (before == 1)
                    g_sink = g_one / 3.0;
                else if (before == 2)
                    c.raise();
                const std::string where = std::string(c.name) + (inside ? " inside" : " before") +
                                          ", status before " + std::to_string(before);
                // Only a condition that ends the evaluation, raised inside it, throws. The same
                // condition raised beforehand never does.
                EXPECT_EQ(Thrown(integrator), inside && c.ends ? "floating point error" : "") << where;
                EXPECT_EQ(system.evaluations, 1) << where;
                // When the condition came before the evaluation, nothing but inexact remains
                // afterwards, so whatever the status held before was cleared. When it came inside,
                // exactly its bits remain for a later reader.
                EXPECT_EQ(FloatingPointStatus::Read() & benign, inside ? raised & benign : 0u) << where;
            }
        }
    }
    // Leaves the status clear for the tests that follow.
    FloatingPointStatus::Clear();
}

// With initializationInProgress true, a division by zero in the model throws nothing and the
// infinite derivative stays in place. The same section run with the flag cleared ends in "floating
// point error".
TEST(IntegratorGuard, ResetPassIsNotGuarded)
{
    IntegratorTestSystem system(1, 0);
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = g_one / g_zero; };
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.initializationInProgress = true;
    EXPECT_NO_THROW(integrator.CalculateDerivatives());
    EXPECT_TRUE(std::isinf(system.derivs[0]));

    integrator.initializationInProgress = false;
    EXPECT_EQ(Thrown(integrator), "floating point error");
}

// A NaN or an infinity in the independent variable, a state or a derivative ends the
// solver's evaluation after a step though no flag is raised; finite extremes pass; the
// reset pass checks nothing.
TEST(IntegratorGuard, NonFiniteValuesEndThePostStepEvaluationWithoutAFlag)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    const double denormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        bool time;        // the independent variable
        bool derivative;  // in the derivative array, else the states
        uint32_t element; // 2 is the algebraic element
        double value;
        bool ends;
    } cases[] = {
        {"derivative NaN", false, true, 0, nan, true},
        {"derivative +inf", false, true, 1, inf, true},
        {"derivative -inf", false, true, 1, -inf, true},
        {"state NaN", false, false, 1, nan, true},
        {"state -inf", false, false, 0, -inf, true},
        {"algebraic state NaN", false, false, 2, nan, true},
        {"residual inf", false, true, 2, inf, true},
        {"independent variable NaN", true, false, 0, nan, true},
        {"largest double", false, true, 0, -big, false},
        {"denormal state", false, false, 1, denormal, false},
        {"negative zero", false, false, 2, -0.0, false},
    };
    for (const Case& c : cases) {
        for (bool reset : {false, true}) {
            // Two integration states and one algebraic state, so element 2 is the algebraic state
            // in states and its residual in derivs.
            IntegratorTestSystem system(2, 1);
            system.section = [&c](IntegratorTestSystem& s) {
                if (c.time)
                    s.t = c.value;
                else
                    (c.derivative ? s.derivs : s.states)[c.element] = c.value;
            };
            BareIntegrator integrator;
            system.Attach(integrator);
            // Marking the evaluation as StepEnd selects the post-step check of the values. In the
            // reset pass the same values pass unchecked.
            integrator.initializationInProgress = reset;
            integrator.evaluationKind = EvaluationKind::StepEnd;
            // Storing a NaN by assignment raises no flag, so any verdict here comes from the check
            // of the values, not from the status word.
            FloatingPointStatus::Clear();
            const std::string where = std::string(c.name) + (reset ? " in the reset pass" : "");
            EXPECT_EQ(Thrown(integrator), c.ends && !reset ? "floating point error" : "") << where;
        }
    }
    FloatingPointStatus::Clear();
}

// A std::runtime_error and an int both become "unknown exception". Text thrown as const char*
// passes through as it is, and ThreadCancelled leaves untranslated, so a cancellation reaches the
// caller as itself.
TEST(IntegratorGuard, ExceptionsOutOfTheModel)
{
    IntegratorTestSystem system(1, 0);
    BareIntegrator integrator;
    system.Attach(integrator);

    system.section = [](IntegratorTestSystem&) { throw std::runtime_error("model"); };
    EXPECT_EQ(Thrown(integrator), "unknown exception");
    system.section = [](IntegratorTestSystem&) { throw 42; };
    EXPECT_EQ(Thrown(integrator), "unknown exception");
    system.section = [](IntegratorTestSystem&) { throw "terminated by model"; };
    EXPECT_EQ(Thrown(integrator), "terminated by model");
    system.section = [](IntegratorTestSystem&) { throw ThreadCancelled(); };
    EXPECT_THROW(integrator.CalculateDerivatives(), ThreadCancelled);

    // In the reset pass a non-text exception is not translated either.
    integrator.initializationInProgress = true;
    system.section = [](IntegratorTestSystem&) { throw 42; };
    // In the reset pass the int escapes as an int.
    EXPECT_THROW(integrator.CalculateDerivatives(), int);
}

// The two derivative arguments reach the section unchanged. Once the function is set to null,
// CalculateDerivatives returns without an evaluation, so the count stays at the one call made
// before.
TEST(IntegratorGuard, PassesTheDerivativeArgumentsAndSkipsANullFunction)
{
    IntegratorTestSystem system(1, 0);
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.derivArg1 = 3;
    integrator.derivArg2 = 500;
    integrator.CalculateDerivatives();
    EXPECT_EQ(system.lastArg1, 3u);
    EXPECT_EQ(system.lastArg2, 500u);

    integrator.SetDerivativeFunction(nullptr);
    integrator.CalculateDerivatives();
    EXPECT_EQ(system.evaluations, 1);
}

// A fresh base starts inside the reset pass (initializationInProgress true), so the guards above
// stay off until that flag is cleared.
TEST(IntegratorBase, ConstructionDefaults)
{
    BareIntegrator integrator;
    EXPECT_EQ(integrator.algorithmId, 7);
    EXPECT_EQ(integrator.currentOrder, 0);
    EXPECT_EQ(integrator.stepSize, 0.01);
    EXPECT_EQ(integrator.minStepSize, 1e-10);
    EXPECT_EQ(integrator.maxStepSize, 1e10);
    EXPECT_EQ(integrator.stepChangeTolerance, 0.1);
    EXPECT_TRUE(integrator.initializationInProgress);
    EXPECT_TRUE(integrator.computeJacobValidity);
    EXPECT_TRUE(integrator.twoSidedMatrixEval);
    EXPECT_EQ(integrator.jacobNonlinThresh, 0.2);
    EXPECT_FALSE(integrator.settings.GetStopFlag());
    EXPECT_TRUE(integrator.messageBuffer.empty());
}

// With zero states, Initialize succeeds without allocating the error or work arrays, and each
// per-state routine runs over an empty range. The trace holds only the independent variable, plus
// the statistics header because algorithmId is 8.
TEST(IntegratorBase, NoStatesAllocatesNothingAndTracesOnlyTheIndependentVariable)
{
    double t = 1.5;
    BareIntegrator integrator;
    ASSERT_TRUE(integrator.Initialize(&t, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                      &IntegratorTestSystem::Evaluate));
    EXPECT_EQ(integrator.maxAllowedError, nullptr);
    EXPECT_EQ(integrator.workVectors[0], nullptr);
    integrator.CopyInitCondsToStates();
    integrator.UpdateMaxErrorVector(true);
    integrator.WriteCurrentErrors();
    integrator.WriteStates();
    integrator.algorithmId = 8;
    integrator.WriteStatistics();
    EXPECT_EQ(integrator.messageBuffer, "Ind Var:     1.500000\n"
                                        "Count of times state controlled step size\n");
}

// Attaching two integration states and one algebraic state gives nStates 3. Every limit starts at
// 1e-4, and the allowed errors and counters start at zero.
TEST(IntegratorBase, InitializeSetsLimitsAndReinitializeResizes)
{
    IntegratorTestSystem system(2, 1);
    BareIntegrator integrator;
    system.Attach(integrator);
    ASSERT_EQ(integrator.nStates, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(integrator.maxAbsoluteErrors[i], 1e-4);
        EXPECT_EQ(integrator.maxRelativeErrors[i], 1e-4);
        EXPECT_EQ(integrator.maxAllowedError[i], 0.0);
        EXPECT_EQ(integrator.errorControlledCount[i], 0);
        EXPECT_EQ(integrator.currentErrors[i], 0.0);
    }
    ASSERT_NE(integrator.algebraicJacobian, nullptr);
    integrator.algebraicJacobian[0][0] = 1.0;  // the rows are real storage

    // A second set-up with other counts replaces the arrays; the sanitizer build
    // catches a leak or a release with the wrong count.
    IntegratorTestSystem bigger(3, 2);
    // Attaching a system with other counts rebuilds every array at the new size of 5. The write to
    // [1][1] needs the algebraic Jacobian to have at least two real rows.
    bigger.Attach(integrator);
    EXPECT_EQ(integrator.nStates, 5u);
    integrator.algebraicJacobian[1][1] = 1.0;
    // A second Finalize finds nothing to release, and the pointers stay null after it.
    integrator.Finalize();
    integrator.Finalize();
    EXPECT_EQ(integrator.algebraicJacobian, nullptr);
    EXPECT_EQ(integrator.maxAbsoluteErrors, nullptr);
}

// Indices at or past nStates are dropped without a write. The array setters copy nStates values
// each.
TEST(IntegratorBase, ErrorLimitSettersStayInsideTheElementList)
{
    IntegratorTestSystem system(2, 1);
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.SetMaxAbsoluteError(2, 0.5);
    integrator.SetMaxRelativeError(0, 0.25);
    integrator.SetMaxAbsoluteError(3, 9.0);  // no such element: ignored
    integrator.SetMaxRelativeError(1000000, 9.0);
    EXPECT_EQ(integrator.maxAbsoluteErrors[2], 0.5);
    EXPECT_EQ(integrator.maxRelativeErrors[0], 0.25);

    const double absolute[3] = {1.0, 2.0, 3.0};
    const double relative[3] = {0.1, 0.2, 0.3};
    integrator.SetMaxAbsoluteErrors(absolute);
    integrator.SetMaxRelativeErrors(relative);
    EXPECT_EQ(integrator.maxAbsoluteErrors[1], 2.0);
    EXPECT_EQ(integrator.maxRelativeErrors[2], 0.3);
}

// Allowed error is the larger of the absolute limit and 1e-4 times the state's magnitude. State
// 100 gives 1e-2, above 1e-3; state -0.5 gives 5e-5, below it. Passing false leaves the algebraic
// element 2 at zero, while true includes it: 2000 x 1e-4 = 0.2.
TEST(IntegratorBase, UpdateMaxErrorVectorTakesTheLargerLimitFromCurrentStates)
{
    IntegratorTestSystem system(2, 1);
    BareIntegrator integrator;
    system.Attach(integrator);
    IntegratorTestSystem::Fill(system.states, {100.0, -0.5, -2000.0, 0.0});
    integrator.SetMaxAbsoluteError(0, 1e-3);
    integrator.SetMaxAbsoluteError(1, 1e-3);
    integrator.SetMaxAbsoluteError(2, 1e-3);

    integrator.UpdateMaxErrorVector(false);
    EXPECT_DOUBLE_EQ(integrator.maxAllowedError[0], 100.0 * 1e-4);  // relative wins
    EXPECT_DOUBLE_EQ(integrator.maxAllowedError[1], 1e-3);           // absolute wins
    EXPECT_EQ(integrator.maxAllowedError[2], 0.0);                   // algebraic untouched

    integrator.UpdateMaxErrorVector(true);
    EXPECT_DOUBLE_EQ(integrator.maxAllowedError[2], 2000.0 * 1e-4);
}

// Both copies cover the integration and the algebraic states together.
TEST(IntegratorBase, InitialConditionCopiesGoBothWays)
{
    IntegratorTestSystem system(2, 1);
    BareIntegrator integrator;
    system.Attach(integrator);
    IntegratorTestSystem::Fill(system.ics, {1.0, 2.0, 3.0, 0.0});
    integrator.CopyInitCondsToStates();
    EXPECT_EQ(system.states, (std::vector<double>{1.0, 2.0, 3.0, 0.0}));
    IntegratorTestSystem::Fill(system.states, {4.0, 5.0, 6.0, 0.0});
    integrator.CopyStatesToInitConds();
    EXPECT_EQ(system.ics, (std::vector<double>{4.0, 5.0, 6.0, 0.0}));
}

// f = A x for a fixed 3 x 3 matrix.
const double kA[3][3] = {{-2.0, 1.0, 0.5}, {3.0, -4.0, 0.0}, {0.25, 7.0, -1.0}};

void LinearSection(IntegratorTestSystem& s)
{
    for (int i = 0; i < 3; ++i)
        s.derivs[i] = kA[i][0] * s.states[0] + kA[i][1] * s.states[1] + kA[i][2] * s.states[2];
}

// The row pointers aim into this object's own rows, in the double** form that CalculateJacobian
// fills.
struct Matrix3 {
    double rows[3][3] = {};
    double* pointers[3] = {rows[0], rows[1], rows[2]};
};

TEST(IntegratorJacobian, LinearSystemGivesTransposedMatrixWithTheEvaluationCountOfEachMode)
{
    struct Mode {
        bool twoSided;
        bool validity;
        int evaluations;  // 2 + n, 2 + 2n, 2 + 3n for n = 3
    } modes[] = {{false, false, 5}, {true, false, 8}, {false, true, 11}, {true, true, 11}};
    for (const Mode& mode : modes) {
        IntegratorTestSystem system(3, 0);
        system.section = LinearSection;
        IntegratorTestSystem::Fill(system.states, {1.0, -2.0, 0.5, 0.0});
        BareIntegrator integrator;
        system.Attach(integrator);
        integrator.twoSidedMatrixEval = mode.twoSided;
        integrator.computeJacobValidity = mode.validity;
        // Increments of at least 1e-4 keep the rounding of f out of the quotients.
        integrator.UpdateMaxErrorVector(false);
        Matrix3 jacobian;

        // The result is transposed: rows[j][i] is the derivative of function i with respect to
        // state j, so it is compared with kA[i][j].
        ASSERT_TRUE(integrator.CalculateJacobian(JacobianOdeStates, jacobian.pointers));

        // Counts for n = 3: one-sided 5, two-sided 8, and 11 whenever the validity check is on,
        // whichever side setting is chosen.
        EXPECT_EQ(system.evaluations, mode.evaluations);
        // A linear f is differenced exactly but for rounding: ~1e-14 / 1e-4.
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(jacobian.rows[j][i], kA[i][j], 1e-9) << j << "," << i;
        EXPECT_TRUE(integrator.messageBuffer.empty()) << integrator.messageBuffer;
        // Every perturbed state must return to exactly its starting value.
        EXPECT_EQ(system.states, (std::vector<double>{1.0, -2.0, 0.5, 0.0}));
        // The derivatives belong to the restored states again.
        EXPECT_EQ(system.derivs[1], 3.0 * 1.0 - 4.0 * -2.0);
    }
}

TEST(IntegratorJacobian, CombinedListSpansSeparateIntegrationAndAlgebraicArrays)
{
    // Two integration states and one algebraic state in arrays that do not follow each
    // other in memory.
    double t = 0.0;
    // Statics let the capture-free lambda below reach the arrays and still convert to the plain
    // function pointer that Initialize takes.
    static double y[2], dy[2], ic[2], x[1], r[1], xic[1];
    y[0] = 1.0;
    y[1] = 2.0;
    x[0] = 3.0;
    static int evaluations = 0;
    evaluations = 0;
    auto section = [](uint32_t, uint32_t) {
        ++evaluations;
        dy[0] = 2.0 * y[0] + x[0];
        dy[1] = -y[1] + 4.0 * x[0];
        r[0] = y[0] - 5.0 * x[0];
    };
    BareIntegrator integrator;
    // Two integration states (y) and one algebraic state (x) with its residual r, in arrays at
    // unrelated addresses. In the combined list, column 2 is x.
    integrator.Initialize(&t, 2, y, dy, ic, 1, x, r, xic, section);
    integrator.initializationInProgress = false;
    // Passing true sizes the increment of the algebraic state too.
    integrator.UpdateMaxErrorVector(true);
    Matrix3 jacobian;
    ASSERT_TRUE(integrator.CalculateJacobian(JacobianAllStates, jacobian.pointers));
    const double expected[3][3] = {{2.0, 0.0, 1.0}, {0.0, -1.0, 4.0}, {1.0, 0.0, -5.0}};  // usual layout: row i is function i
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(jacobian.rows[j][i], expected[i][j], 1e-9) << j << "," << i;
    // 2 + 3n evaluations for n = 3, since two-sided differences and the validity check are both on
    // by default.
    EXPECT_EQ(evaluations, 2 + 3 * 3);

    // The algebraic group alone.
    double row[1];
    double* algebraic[1] = {row};
    // The algebraic group alone differentiates r with respect to x, so dr/dx = -5, and x is back
    // at 3 afterwards.
    ASSERT_TRUE(integrator.CalculateJacobian(JacobianDaeStates, algebraic));
    EXPECT_NEAR(row[0], -5.0, 1e-9);
    EXPECT_EQ(x[0], 3.0);
}

// With no algebraic states, the DAE group is empty, and the values 0 and 4 select no group at all.
// Each call returns true without evaluating anything.
TEST(IntegratorJacobian, NothingToDifferentiateEvaluatesNothing)
{
    IntegratorTestSystem system(2, 0);
    system.section = LinearSection;
    BareIntegrator integrator;
    system.Attach(integrator);
    Matrix3 jacobian;
    EXPECT_TRUE(integrator.CalculateJacobian(JacobianDaeStates, jacobian.pointers));
    EXPECT_TRUE(integrator.CalculateJacobian(static_cast<JacobianType>(0), jacobian.pointers));
    EXPECT_TRUE(integrator.CalculateJacobian(static_cast<JacobianType>(4), jacobian.pointers));
    EXPECT_EQ(system.evaluations, 0);
}

// The increment is the largest of |x| x 2^-26 (about the square root of the double epsilon), the
// allowed error, and the epsilon itself. Cases: 0 with nothing allowed gives the epsilon; 1e8
// gives about 1.49; an allowed 10 beats that; at x = 1 an allowed 1e-4 beats about 1.5e-8.
TEST(IntegratorJacobian, IncrementIsTheLargestOfRelativeAllowedAndMachineFloor)
{
    struct Case {
        double x;
        double allowed;
        double increment;
    } cases[] = {{0.0, 0.0, 2.220446049250313e-16},
                 {1e8, 0.0, 1e8 * 1.4901161193847656e-08},
                 {1e8, 10.0, 10.0},
                 {1.0, 1e-4, 1e-4}};
    for (const Case& c : cases) {
        IntegratorTestSystem system(1, 0);
        system.states[0] = c.x;
        double seen = 0.0;
        system.section = [&seen](IntegratorTestSystem& s) {
            // With one-sided differences and the validity check off, evaluation 1 is the base
            // point, so evaluation 2 sees x minus the increment.
            if (s.evaluations == 2)  // the backward point
                seen = s.states[0];
            s.derivs[0] = 0.0;
        };
        BareIntegrator integrator;
        system.Attach(integrator);
        integrator.twoSidedMatrixEval = false;
        integrator.computeJacobValidity = false;
        integrator.maxAllowedError[0] = c.allowed;
        double row[1];
        double* jacobian[1] = {row};
        integrator.CalculateJacobian(JacobianOdeStates, jacobian);
        EXPECT_EQ(seen, c.x - c.increment) << c.x << " " << c.allowed;
    }
}

// The Jacobian's evaluations are trial points: the model's stop is not taken there
// (EvaluationKind::InsideStep), and the kind is put back after them. A stop flag set
// meanwhile (the host's) stays.
TEST(IntegratorJacobian, EvaluationsAreTrialPointsAndAHostStopStays)
{
    IntegratorTestSystem system(1, 0);
    BareIntegrator integrator;
    system.Attach(integrator);
    int trialEvaluations = 0;
    // Each evaluation records whether it ran as a trial point and then sets the stop flag. After
    // the call, the kind is back to Section and the flag set during the evaluations is still set.
    system.section = [&](IntegratorTestSystem& s) {
        s.derivs[0] = s.states[0];
        if (integrator.evaluationKind == EvaluationKind::InsideStep)
            ++trialEvaluations;
        integrator.settings.SetStopFlag(true);
    };
    double row[1];
    double* jacobian[1] = {row};
    integrator.CalculateJacobian(JacobianOdeStates, jacobian);
    EXPECT_EQ(trialEvaluations, system.evaluations);
    EXPECT_GT(trialEvaluations, 0);
    EXPECT_EQ(integrator.evaluationKind, EvaluationKind::Section);
    EXPECT_TRUE(integrator.settings.GetStopFlag());
}

// The division by zero at evaluation failAt throws const char* out of CalculateJacobian. The
// states must still be at their starting values, so the undoing of the perturbation also runs when
// a step throws.
TEST(IntegratorJacobian, FailingEvaluationLeavesNoPerturbedState)
{
    // The failure strikes at each perturbed evaluation in turn.
    for (int failAt = 2; failAt <= 10; ++failAt) {
        IntegratorTestSystem system(3, 0);
        IntegratorTestSystem::Fill(system.states, {1.0, -2.0, 0.5, 0.0});
        system.section = [failAt](IntegratorTestSystem& s) {
            LinearSection(s);
            if (s.evaluations == failAt)
                g_sink = g_one / g_zero;
        };
        BareIntegrator integrator;
        system.Attach(integrator);
        Matrix3 jacobian;
        EXPECT_THROW(integrator.CalculateJacobian(JacobianOdeStates, jacobian.pointers), const char*);
        EXPECT_EQ(system.states, (std::vector<double>{1.0, -2.0, 0.5, 0.0})) << failAt;
    }
}

// Derivative 0 adds the evaluation count, so repeated evaluations at the same point never agree.
// Row 0 is reported once with t = 2.5, and row 1, which repeats, is not reported.
TEST(IntegratorJacobian, NonRepeatableRowsAreReportedOncePerCall)
{
    IntegratorTestSystem system(2, 0);
    system.t = 2.5;
    system.section = [](IntegratorTestSystem& s) {
        s.derivs[0] = s.states[0] + s.evaluations;  // differs at every call
        s.derivs[1] = s.states[1];
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    Matrix3 jacobian;
    integrator.CalculateJacobian(JacobianOdeStates, jacobian.pointers);
    EXPECT_EQ(integrator.messageBuffer,
              "Derivative function evaluation not repeatable for row number 0.\n"
              "Independent variable value 2.500000.\n"
              "\n");
}

TEST(IntegratorJacobian, NonLinearityMeasure)
{
    // f = x^3 at x = 1 with an allowed error of 0.5: fp = 3.375, fm = 0.125, f0 = 1,
    // mid = 0.75, measure 0.75 / 3.25.
    IntegratorTestSystem system(1, 0);
    system.states[0] = 1.0;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.states[0] * s.states[0] * s.states[0]; };
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.maxAllowedError[0] = 0.5;
    double row[1];
    double* jacobian[1] = {row};
    integrator.CalculateJacobian(JacobianOdeStates, jacobian);
    EXPECT_EQ(integrator.messageBuffer,
              "Jacobian non-linear measure for row 0 and column 0 is 0.230769.\n"
              "Independent variable value 0.000000.\n"
              "\n");
    // (3.375 - 0.125) / (2 x 0.5) = 3.25.
    EXPECT_DOUBLE_EQ(row[0], 3.25);  // central difference over 2 x 0.5

    // x^2 at 1 with the ordinary increment is far below the threshold.
    integrator.messageBuffer.clear();
    // An allowed error of zero falls back to the relative increment, about 1.5e-8 at x = 1, where
    // x^2 is almost linear.
    integrator.maxAllowedError[0] = 0.0;
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.states[0] * s.states[0]; };
    integrator.CalculateJacobian(JacobianOdeStates, jacobian);
    EXPECT_TRUE(integrator.messageBuffer.empty()) << integrator.messageBuffer;
    EXPECT_NEAR(row[0], 2.0, 1e-6);
}

// The model writes state 1 back to 1.0 at every evaluation, so the perturbed value never survives
// and column 1 is reported. Unlike the two reports above, this line has no following
// independent-variable line or blank line.
TEST(IntegratorJacobian, StateWrittenByTheModelIsReportedWithoutClosingLine)
{
    IntegratorTestSystem system(2, 0);
    IntegratorTestSystem::Fill(system.states, {1.0, 1.0, 0.0});
    system.section = [](IntegratorTestSystem& s) {
        s.states[1] = 1.0;  // the model pins state 1
        s.derivs[0] = s.states[0];
        s.derivs[1] = s.states[1];
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.computeJacobValidity = false;
    integrator.twoSidedMatrixEval = false;
    Matrix3 jacobian;
    integrator.CalculateJacobian(JacobianOdeStates, jacobian.pointers);
    EXPECT_EQ(integrator.messageBuffer, "State changed in Jacobian evaluation: 1.\n");
}

// A run that writes a line on every Jacobian keeps a bounded text between two
// hand-overs: once the cap is met one closing line counts what was dropped, and the
// count starts afresh when the runtime has taken the text.
TEST(IntegratorMessages, TextKeptBetweenHandOversIsCapped)
{
    IntegratorTestSystem system(2, 0);
    IntegratorTestSystem::Fill(system.states, {1.0, 1.0, 0.0});
    system.section = [](IntegratorTestSystem& s) {
        s.states[1] = 1.0;
        s.derivs[0] = s.states[0];
        s.derivs[1] = s.states[1];
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.computeJacobValidity = false;
    integrator.twoSidedMatrixEval = false;
    Matrix3 jacobian;
    const std::string line = "State changed in Jacobian evaluation: 1.\n";
    // kept is how many whole lines fit under MessageText::kLimit. The 5000 calls past that are
    // dropped and only counted.
    const size_t kept = MessageText::kLimit / line.size();
    const size_t calls = kept + 5000;
    for (size_t i = 0; i < calls; ++i)
        integrator.CalculateJacobian(JacobianOdeStates, jacobian.pointers);

    const std::string note = "Message text full: 5000 further lines dropped.\n";
    ASSERT_EQ(integrator.messageBuffer.size(), kept * line.size() + note.size());
    EXPECT_EQ(integrator.messageBuffer.compare(0, line.size(), line), 0);
    EXPECT_EQ(integrator.messageBuffer.compare((kept - 1) * line.size(), line.size(), line), 0);
    EXPECT_EQ(integrator.messageBuffer.substr(kept * line.size()), note);

    integrator.messageBuffer.clear();  // handed on
    integrator.CalculateJacobian(JacobianOdeStates, jacobian.pointers);
    // After the hand-over, the next line is kept with no note: the count has started again.
    EXPECT_EQ(integrator.messageBuffer, line);

    // The solver's lines (event descriptions, search windows) are kept the same way.
    OdeSolver solver;
    // Each message is two characters, so three lines beyond the cap are dropped and counted in one
    // note.
    const size_t solverCalls = MessageText::kLimit / 2 + 3;  // "x\n" each
    for (size_t i = 0; i < solverCalls; ++i)
        solver.WriteMessage("x");
    EXPECT_EQ(solver.messageBuffer.size(),
              MessageText::kLimit + std::string("Message text full: 3 further lines dropped.\n").size());
}

// With the states held, the time derivatives are 3 for f0 and 2t x1 = -4 for f1. Of the two
// evaluations, the last is made at the restored t = 2, which leaves derivs at 3 x 2 + 3 = 9 and 4
// x -1 = -4.
TEST(IntegratorSecondDerivatives, BackwardDifferenceInTimeWithStatesHeld)
{
    IntegratorTestSystem system(2, 0);
    system.t = 2.0;
    IntegratorTestSystem::Fill(system.states, {3.0, -1.0, 0.0});
    system.section = [](IntegratorTestSystem& s) {
        s.derivs[0] = 3.0 * s.t + s.states[0];
        s.derivs[1] = s.t * s.t * s.states[1];
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    double out[2];
    ASSERT_TRUE(integrator.CalculateSecondDerivatives(out));
    // dt = 2 x 2^-26: the backward difference of t^2 is off by dt, rounding by ~1e-8.
    EXPECT_NEAR(out[0], 3.0, 1e-6);
    EXPECT_NEAR(out[1], 2.0 * 2.0 * -1.0, 1e-6);
    EXPECT_EQ(system.t, 2.0);
    EXPECT_EQ(system.derivs[0], 9.0);
    EXPECT_EQ(system.derivs[1], -4.0);
    EXPECT_EQ(system.evaluations, 2);
}

// The second evaluation throws, and t is still back at 2.0 afterwards.
TEST(IntegratorSecondDerivatives, FailingEvaluationLeavesTimeUnperturbed)
{
    IntegratorTestSystem system(1, 0);
    system.t = 2.0;
    system.section = [](IntegratorTestSystem& s) {
        if (s.evaluations == 2)
            g_sink = g_one / g_zero;
    };
    BareIntegrator integrator;
    system.Attach(integrator);
    double out[1];
    EXPECT_THROW(integrator.CalculateSecondDerivatives(out), const char*);
    EXPECT_EQ(system.t, 2.0);
}

// Each value is written as "%12.6lf", comma-separated within a group. -1e-7 prints as -0.000000.
TEST(IntegratorTraces, WriteStatesListsBothGroups)
{
    IntegratorTestSystem system(2, 1);
    system.t = 0.5;
    IntegratorTestSystem::Fill(system.states, {1.0, -2.25, 3.5, 0.0});
    IntegratorTestSystem::Fill(system.derivs, {0.125, 10.0, -1e-7, 0.0});
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.WriteStates();
    integrator.WriteDerivatives();
    EXPECT_EQ(integrator.messageBuffer,
              "Ind Var:     0.500000\n"
              "ODE States: \n"
              "  States:     1.000000,    -2.250000\n"
              "  Derivs:     0.125000,    10.000000\n"
              "DAE States: \n"
              "  States:     3.500000\n"
              "  Derivs:    -0.000000\n");
}

TEST(IntegratorTraces, HugeValuesAreWrittenInFull)
{
    // "%12.6lf" of a value near the largest double is over 300 characters.
    IntegratorTestSystem system(1, 0);
    system.t = std::numeric_limits<double>::max();
    system.states[0] = -1e300;
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.WriteStates();
    char expected[400];
    std::snprintf(expected, sizeof expected, "Ind Var: %12.6lf\n", std::numeric_limits<double>::max());
    EXPECT_EQ(integrator.messageBuffer.substr(0, std::string(expected).size()), expected);
    EXPECT_GT(integrator.messageBuffer.size(), 600u);

    integrator.messageBuffer.clear();
    system.section = [](IntegratorTestSystem& s) { s.derivs[0] = s.evaluations; };
    double row[1];
    double* jacobian[1] = {row};
    integrator.CalculateJacobian(JacobianOdeStates, jacobian);
    // The huge t is written in full inside the non-repeatable report too, not cut short.
    EXPECT_NE(integrator.messageBuffer.find("Independent variable value 1797693134862315"), std::string::npos);
    // The report still ends with six decimals and a blank line.
    EXPECT_EQ(integrator.messageBuffer.substr(integrator.messageBuffer.size() - 9), "000000.\n\n");
}

// Line i lists jacobian[j][i] for every pointer j, so each line holds one function. The second
// argument is the number of lines and the third the number of pointers, as the 3 x 1 vector shows.
TEST(IntegratorTraces, WriteMatrixShowsOneFunctionPerLine)
{
    IntegratorTestSystem system(2, 0);
    BareIntegrator integrator;
    system.Attach(integrator);
    // Transposed layout: row pointer j holds the derivatives with respect to state j.
    double withRespectTo0[2] = {1.0, 3.0};
    double withRespectTo1[2] = {2.0, 4.0};
    double* jacobian[2] = {withRespectTo0, withRespectTo1};
    integrator.WriteMatrix(jacobian, 2, 2);
    EXPECT_EQ(integrator.messageBuffer,
              "    1.000000     2.000000 \n"
              "    3.000000     4.000000 \n");

    integrator.messageBuffer.clear();
    double vector[3] = {1.5, -2.0, 0.0};
    double* asMatrix[1] = {vector};
    integrator.WriteMatrix(asMatrix, 3, 1);
    EXPECT_EQ(integrator.messageBuffer, "    1.500000 \n   -2.000000 \n    0.000000 \n");
}

// Errors of the integration and algebraic states appear together on one line.
TEST(IntegratorTraces, WriteCurrentErrors)
{
    IntegratorTestSystem system(1, 1);
    BareIntegrator integrator;
    system.Attach(integrator);
    integrator.currentErrors[0] = 0.5;
    integrator.currentErrors[1] = -1e-3;
    integrator.WriteCurrentErrors();
    EXPECT_EQ(integrator.messageBuffer, "Current Errors: \n    0.500000,    -0.001000\n");
}

// The Euler integrator writes no statistics. Ids 8 and 9 write the header and one line per state,
// with counts right-aligned to six places.
TEST(IntegratorTraces, StatisticsOnlyForTheFehlbergMethods)
{
    IntegratorTestSystem system(2, 0);
    EulerIntegrator euler;
    system.Attach(euler);
    euler.WriteStatistics();
    EXPECT_TRUE(euler.messageBuffer.empty());

    for (int32_t id : {8, 9}) {
        BareIntegrator integrator;
        system.Attach(integrator);
        integrator.algorithmId = id;
        integrator.errorControlledCount[0] = 12;
        integrator.errorControlledCount[1] = 123456;
        integrator.WriteStatistics();
        EXPECT_EQ(integrator.messageBuffer,
                  "Count of times state controlled step size\n"
                  "State:     0,  Error Controlled:    12\n"
                  "State:     1,  Error Controlled: 123456\n");
    }
}

// With no algebraic states, the solve reports success without a single evaluation.
TEST(IntegratorAlgebraic, NothingToSolveWithoutAlgebraicStates)
{
    IntegratorTestSystem system(2, 0);
    BareIntegrator integrator;
    system.Attach(integrator);
    EXPECT_TRUE(integrator.CalculateAlgebraicStates());
    EXPECT_EQ(system.evaluations, 0);
}

}  // namespace
