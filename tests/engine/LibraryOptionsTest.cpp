// The library options that do not suit velmora: CVODE's band solver with bands narrower
// than the model's Jacobian, its diagonal solver, and DLSODES's diagonal approximations
// (method flags 213 and 223). On velmora's equations (bench/VelmoraEquations.h, an
// intravenous dose and inhalation) they give answers far off at the default tolerance. The
// library alone, driven with the same calls on the same equations, gives the same numbers
// to the last bit: these are the methods on a Jacobian that is neither banded nor
// diagonally dominant, not the adapters; the README says which options suit which models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <cvode/cvode.h>
#include <cvode/cvode_diag.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include "bench/VelmoraEquations.h"
#include "engine/integrators/CvodeIntegrator.h"
#include "engine/integrators/OdepackIntegrator.h"
#include "engine/odepack/PlimOdepack.h"

#include "MultiValueTestHarness.h"

namespace {

using velmora_plain::Plain;

Plain& Model()
{
    static Plain model = [] {
        Plain p;
        p.ivdose = 1.0;
        p.inhdose = 2.0;
        p.Initial();
        return p;
    }();
    return model;
}

// `am` at t = 24 h: the exact solution of the linear system.
const double kExactAm = 0.3757368885;
const double kTolerance = 1e-4;  // the default, relative and absolute, for every state

std::vector<double> Start()
{
    std::vector<double> y(Plain::N, 0.0);
    y[Plain::av] = Model().iv;
    return y;
}

// One call of the adapter: the time it started from and the output time it was given, and
// whether the adapter started the library afresh at its start.
struct Call {
    double t;
    double tout;
    bool restarted;
};

// The model as the adapters show it to the libraries: at the end of a call the time just
// below it (see CvodeIntegrator::EvaluateForLibrary, OdepackIntegrator::Evaluate).
double g_callEnd = 0.0;
void Rates(double t, const double* y, double* f) { Model().Rates(t, y, f); }
int LibraryRates(realtype t, N_Vector y, N_Vector ydot, void*)
{
    Model().Rates(t < g_callEnd ? t : std::nextafter(g_callEnd, -HUGE_VAL), N_VGetArrayPointer(y),
                  N_VGetArrayPointer(ydot));
    return 0;
}
void OdepackRates(void*, const int*, const double* t, double* y, double* ydot)
{
    Model().Rates(*t < g_callEnd ? *t : std::nextafter(g_callEnd, -HUGE_VAL), y, ydot);
}
void NoMessage(void*, const char*, size_t) {}

// Velmora over 24 h through an adapter, driven as the solver drives it; its calls recorded.
template <class Adapter, class Configure>
std::vector<double> ThroughTheAdapter(Configure configure, std::vector<Call>& calls)
{
    Adapter integ;
    mvtest::Harness run(integ, Rates, Start(), kTolerance, kTolerance, 0.01, 0.1);
    configure(integ);
    const long intervals = 240;
    for (long k = 1; k <= intervals; ++k) {
        const double target = 0.1 * k;
        while (target - run.model.t > run.Threshold(run.model.t)) {
            const double remaining = target - run.model.t;
            const double parts = std::floor(remaining / run.h + 0.999999);
            integ.stepSize = parts >= 1.0 ? remaining / parts : remaining;
            Call call{run.model.t, run.model.t + integ.stepSize, false};
            long restarts = 0;
            if constexpr (std::is_same_v<Adapter, CvodeIntegrator>)
                restarts = integ.jumpRestarts;
            else
                restarts = integ.switchRestarts;
            integ.Step();
            if constexpr (std::is_same_v<Adapter, CvodeIntegrator>)
                call.restarted = integ.jumpRestarts != restarts;
            else
                call.restarted = integ.switchRestarts != restarts;
            calls.push_back(call);
            EXPECT_FALSE(integ.settings.GetStopFlag()) << integ.messageBuffer;
            if (integ.settings.GetStopFlag())
                return run.model.y;
            if (integ.stepSizeChanged)
                run.h = integ.stepSize;
            integ.CalculateDerivatives();
        }
    }
    EXPECT_NEAR(run.model.t, 24.0, 1e-12);
    return run.model.y;
}

// The same calls made on CVODE directly: BDF, Newton, one relative and per-state absolute
// tolerances, the band solver (upper > 0) or the diagonal one (upper = 0), its stop time
// at every output time, ten error-test failures.
std::vector<double> CvodeAlone(int upper, int lower, const std::vector<Call>& calls)
{
    SUNContext context = nullptr;
    EXPECT_EQ(SUNContext_Create(nullptr, &context), 0);
    const std::vector<double> start = Start();
    N_Vector y = N_VNew_Serial(Plain::N, context);
    N_Vector atol = N_VNew_Serial(Plain::N, context);
    for (int i = 0; i < Plain::N; ++i) {
        N_VGetArrayPointer(y)[i] = start[i];
        N_VGetArrayPointer(atol)[i] = kTolerance;
    }
    void* memory = CVodeCreate(CV_BDF, context);
    EXPECT_EQ(CVodeInit(memory, LibraryRates, 0.0, y), CV_SUCCESS);
    EXPECT_EQ(CVodeSVtolerances(memory, kTolerance, atol), CV_SUCCESS);
    EXPECT_EQ(CVodeSetMaxErrTestFails(memory, 10), CV_SUCCESS);
    SUNMatrix matrix = nullptr;
    SUNLinearSolver solver = nullptr;
    if (upper > 0) {
        matrix = SUNBandMatrix(Plain::N, upper, lower, context);
        solver = SUNLinSol_Band(y, matrix, context);
        EXPECT_EQ(CVodeSetLinearSolver(memory, solver, matrix), CV_SUCCESS);
    } else {
        EXPECT_EQ(CVDiag(memory), CV_SUCCESS);
    }
    for (const Call& call : calls) {
        if (call.restarted) {
            EXPECT_EQ(CVodeReInit(memory, call.t, y), CV_SUCCESS);
        }
        g_callEnd = call.tout;
        realtype reached = 0.0;
        EXPECT_EQ(CVodeSetStopTime(memory, call.tout), CV_SUCCESS);
        EXPECT_GE(CVode(memory, call.tout, y, &reached, CV_NORMAL), 0);
    }
    g_callEnd = 0.0;
    std::vector<double> result(N_VGetArrayPointer(y), N_VGetArrayPointer(y) + Plain::N);
    CVodeFree(&memory);
    if (solver)
        SUNLinSolFree(solver);
    if (matrix)
        SUNMatDestroy(matrix);
    N_VDestroy(y);
    N_VDestroy(atol);
    SUNContext_Free(&context);
    return result;
}

// The same calls made on DLSODES directly (through the process's one caller of it, which
// passes its arguments on unchanged): ITOL 4, one step a call (ITASK 5) with TCRIT at the
// output time, a new start (ISTATE 1) where the adapter made one.
std::vector<double> DlsodesAlone(int methodFlag, const std::vector<Call>& calls)
{
    int neq = Plain::N, itol = 4, itask = 5, istate = 1, iopt = 0, mf = methodFlag;
    int lrw = 3 * neq * neq + 32 * neq + 30, liw = neq + 30;
    std::vector<double> y = Start(), rtol(neq, kTolerance), atol(neq, kTolerance), rwork(lrw, 0.0);
    std::vector<int> iwork(liw, 0);
    plimodepack_state* state = plimodepack_state_create();
    EXPECT_NE(state, nullptr);
    double t = 0.0;
    for (const Call& call : calls) {
        if (call.restarted)
            istate = 1;
        t = call.t;
        g_callEnd = call.tout;
        while (t < call.tout) {
            // Where its next step would leave less than half a step before the output
            // time, two equal steps instead.
            const double remaining = call.tout - t;
            double end = call.tout;
            const double sliver = remaining - rwork[11];
            if (istate == 2 && sliver > 100.0 * 2.220446049250313e-16 * (std::fabs(t) + rwork[11]) &&
                sliver < 0.5 * rwork[11])
                end = t + 0.5 * remaining;
            rwork[0] = end;
            EXPECT_EQ(plimodepack_dlsodes(state, OdepackRates, NoMessage, nullptr, &neq, y.data(), &t, &end, &itol,
                                          rtol.data(), atol.data(), &itask, &istate, &iopt, rwork.data(), &lrw,
                                          iwork.data(), &liw, &mf),
                      PLIMODEPACK_CALLED);
            if (istate < 0) {
                ADD_FAILURE() << istate;
                break;
            }
        }
    }
    g_callEnd = 0.0;
    plimodepack_state_destroy(state);
    return y;
}

}  // namespace

TEST(LibraryOptions, CvodeBandAndDiagonalSolversOnVelmoraAreTheLibrarysOwnAnswers)
{
    struct Case {
        int upper, lower;
        double amAtLeastOff;  // relative to the exact `am`
    } cases[] = {{2, 2, 10.0}, {5, 5, 10.0}, {0, 0, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upper) + " " + std::to_string(c.lower));
        std::vector<Call> calls;
        const std::vector<double> adapter = ThroughTheAdapter<CvodeIntegrator>(
            [&](CvodeIntegrator& integ) {
                integ.settings.SetJacUpperBandwidth(c.upper);
                integ.settings.SetJacLowerBandwidth(c.lower);
            },
            calls);
        EXPECT_GT(std::fabs(adapter[Plain::am] - kExactAm), c.amAtLeastOff * kExactAm);
        EXPECT_EQ(CvodeAlone(c.upper, c.lower, calls), adapter);
    }
    // The full width (velmora's blood couples with tissues 11 places away in its state
    // order) and the dense solver are right.
    for (int width : {11, -1}) {
        std::vector<Call> calls;
        const std::vector<double> adapter = ThroughTheAdapter<CvodeIntegrator>(
            [&](CvodeIntegrator& integ) {
                integ.settings.SetJacUpperBandwidth(width);
                integ.settings.SetJacLowerBandwidth(width);
            },
            calls);
        EXPECT_NEAR(adapter[Plain::am], kExactAm, 1e-3 * kExactAm) << width;
    }
}

TEST(LibraryOptions, DlsodesDiagonalApproximationsOnVelmoraAreTheLibrarysOwnAnswers)
{
    struct Case {
        int32_t methodFlag;
        double amAtLeastOff, amAtMostOff;  // relative to the exact `am`
    } cases[] = {{213, 0.01, 1.0}, {223, 0.001, 1.0}, {222, 0.0, 5e-3}, {212, 0.0, 5e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.methodFlag);
        std::vector<Call> calls;
        const std::vector<double> adapter = ThroughTheAdapter<OdepackIntegrator>(
            [&](OdepackIntegrator& integ) { integ.settings.SetOdepackMethodFlag(c.methodFlag); }, calls);
        const double off = std::fabs(adapter[Plain::am] - kExactAm) / kExactAm;
        EXPECT_GE(off, c.amAtLeastOff);
        EXPECT_LE(off, c.amAtMostOff);
        EXPECT_EQ(DlsodesAlone(c.methodFlag, calls), adapter);
    }
}
