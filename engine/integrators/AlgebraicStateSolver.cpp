// Solves the residuals of the algebraic states for the states: a damped quasi-Newton
// iteration on the scaled system, blending the Newton step with steepest descent by
// the damping exponent mu, with Broyden rank-one updates of the Jacobian and its
// inverse between finite-difference evaluations.
//
// Storage: algebraicJacobian keeps the layout CalculateJacobian delivers, so the
// scaled Jacobian element As(k, j) = d s_k / d u_j is held at [j][k]; the inverse G is
// the inverse of that stored matrix, so G(j, k) is held at [k][j].
#include <cmath>
#include <string>
#include <utility>

#include "engine/integrators/Integrator.h"
#include "engine/integrators/Linpack.h"

namespace {

const double kLargest = 1.7976931348623157e308;
const double kTinyPositive = 2.2250738585072014e-308;
const int32_t kMaxEvaluations = 50;
const int32_t kRefreshEvaluation = 10;
const int32_t kMaxDamping = 4;
// log2 of the largest finite ratio; the damping exponent taken from a ratio never
// exceeds it, also when the ratio is infinite.
const int32_t kDampingLimit = 1024;

// Euclidean norm that neither overflows nor underflows in its squares.
template <typename Element>
double Norm(uint32_t n, Element element)
{
    double largest = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double a = std::fabs(element(i));
        if (a > largest)
            largest = a;
    }
    double sum = 0.0;
    if (largest == 0.0 || !std::isfinite(largest)) {
        for (uint32_t i = 0; i < n; ++i)
            sum += element(i) * element(i);
        return std::sqrt(sum);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const double a = element(i) / largest;
        sum += a * a;
    }
    return largest * std::sqrt(sum);
}

class AlgebraicSolve {
public:
    explicit AlgebraicSolve(Integrator& integrator)
        : in(integrator),
          m(integrator.nDae),
          x(integrator.daeStates),
          r(integrator.daeResiduals),
          e(integrator.maxAllowedError + integrator.nOde),
          v(integrator.variableScale + integrator.nOde),
          w(integrator.residualScale + integrator.nOde),
          as(integrator.algebraicJacobian),
          inv(integrator.algebraicInverse),
          pivots(integrator.algebraicPivots + integrator.nOde),
          ua(integrator.acceptedPoint),
          sa(integrator.acceptedResidual),
          ut(integrator.trialPoint),
          st(integrator.trialResidual),
          sigma(integrator.pointChange),
          change(integrator.residualChange),
          p(integrator.jacobianWork[0]),
          q(integrator.jacobianWork[2])
    {
    }

    bool Run()
    {
        // Outside the reset pass the iteration continues from the matrices of the last
        // evaluation. Where there are none (no reset pass yet, or its evaluation failed)
        // they are made first, or the iteration would step with a matrix never formed
        // and report an unsolved system as solved.
        const bool evaluate = in.initializationInProgress || (!in.algebraicJacobianValid && !StopRequested());
        if (evaluate && !Jacobian(true))
            return false;
        // After a service they may describe residuals the service changed: on them the
        // iteration stalls, and its damped step test accepts a point up to the allowed
        // error away. A fresh Jacobian (the scales kept) instead.
        if (!evaluate && in.algebraicJacobianStale && !StopRequested() && !Jacobian(false))
            return false;
        Block next = Iterate;
        for (;;) {
            switch (next) {
            case Iterate:
                next = Evaluate();
                break;
            case Update:
                BroydenUpdate();
                next = StepFromAccepted;
                break;
            case StepFromAccepted:
                next = TakeStep();
                break;
            case Refresh:
                for (uint32_t j = 0; j < m; ++j)
                    x[j] = ua[j] / v[j];
                next = Jacobian(false) ? StepFromAccepted : Failed;
                break;
            case Converged:
                return true;
            case Failed:
                return false;
            }
        }
    }

private:
    enum Block { Iterate, Update, StepFromAccepted, Refresh, Converged, Failed };

    void Message(const std::string& text) { in.WriteMessage(text.c_str()); }

    // A stop ends the iteration in the model's own sections only: a step, and the point
    // after an event's service, are completed whatever the stop flag says, their
    // algebraic states solved (EvaluationKind).
    bool StopRequested() const
    {
        return in.evaluationKind == EvaluationKind::Section && in.settings.GetStopFlag();
    }

    void UpdateAllowedErrors()
    {
        const uint32_t offset = in.nOde;
        for (uint32_t k = 0; k < m; ++k) {
            const double relative = std::fabs(x[k]) * in.maxRelativeErrors[offset + k];
            const double absolute = in.maxAbsoluteErrors[offset + k];
            e[k] = absolute > relative ? absolute : relative;
        }
    }

    // One residual evaluation; the model sees it as the start of a step. The caller's
    // mark is put back after it: an integrator may be inside its own first evaluation.
    void EvaluateResiduals()
    {
        ScopedFlag iterate(in.solvingAlgebraicStates);
        const bool first = in.firstDerivEvalOfStep;
        in.firstDerivEvalOfStep = true;
        try {
            in.CalculateDerivatives();
        } catch (...) {
            in.firstDerivEvalOfStep = first;
            throw;
        }
        in.firstDerivEvalOfStep = first;
    }

    Block Evaluate()
    {
        UpdateAllowedErrors();
        ++n;
        if (n > kMaxEvaluations) {
            Message("Too many iterations - algebraic state calculation did not converge.");
            return Failed;
        }
        EvaluateResiduals();
        double weighted = 0.0;
        double weights = 0.0;
        double squares = 0.0;
        for (uint32_t k = 0; k < m; ++k) {
            st[k] = r[k] / w[k];
            weighted += (r[k] / e[k]) * (r[k] / e[k]);
            weights += (1.0 / e[k]) * (1.0 / e[k]);
            squares += st[k] * st[k];
        }
        const double rms = std::sqrt(weighted / weights);
        const double scaled = std::sqrt(squares / m);
        lastScaled = scaled;
        if (n == 1) {
            for (uint32_t k = 0; k < m; ++k) {
                sa[k] = st[k];
                ua[k] = ut[k] = v[k] * x[k];
            }
        }
        if (in.writeNormalData) {
            Message(Integrator::FormatText("State vector - iteration number %ld:", static_cast<long>(n)));
            in.WriteStates();
            Message(Integrator::FormatText("Residual vector - current rms %lf previous %lf.", rms, prevRms));
            Message(Integrator::FormatText("           Scaled residual is %lf previous %lf.", scaled,
                                           prevScaled));
        }
        if (StopRequested())
            return Converged;
        if (scaled == 0.0)
            return Converged;
        if (n == kRefreshEvaluation && !fresh)
            return Refresh;
        if (prevScaled > scaled) {
            prevScaled = scaled;
            prevRms = rms;
            if (n != 1) {
                fresh = false;
                mu = mu > 0 ? mu - 1 : 0;
                // The improved trial becomes the accepted point; the former one stays as
                // the other end of the secant pair.
                for (uint32_t k = 0; k < m; ++k) {
                    std::swap(ua[k], ut[k]);
                    std::swap(sa[k], st[k]);
                }
            }
            return Update;
        }
        ++mu;
        if (fresh)
            return StepFromAccepted;
        if (mu > kMaxDamping)
            return Refresh;
        return Update;
    }

    // Rank-one secant updates of As and G through the accepted point and the other one.
    void BroydenUpdate()
    {
        if (fresh)
            return;
        double* b1 = p;
        double* b2 = q;
        double d = 0.0;
        for (uint32_t j = 0; j < m; ++j) {
            sigma[j] = ut[j] - ua[j];
            change[j] = st[j] - sa[j];
            d += sigma[j] * sigma[j];
        }
        double a = 0.0;
        for (uint32_t k = 0; k < m; ++k) {
            double asDu = 0.0;
            for (uint32_t j = 0; j < m; ++j)
                asDu += as[j][k] * sigma[j];
            b1[k] = change[k] - asDu;
        }
        for (uint32_t j = 0; j < m; ++j) {
            double gDs = 0.0;
            for (uint32_t k = 0; k < m; ++k)
                gDs += inv[k][j] * change[k];
            a += sigma[j] * gDs;
            b2[j] = sigma[j] - gDs;
        }
        if (d == 0.0)
            return;
        const double theta = std::fabs(a) <= 0.1 * d ? 0.8 : 1.0;
        // change := G^T du, the row vector du^T G.
        for (uint32_t k = 0; k < m; ++k) {
            double sum = 0.0;
            for (uint32_t j = 0; j < m; ++j)
                sum += sigma[j] * inv[k][j];
            change[k] = sum;
        }
        const double c1 = theta / d;
        for (uint32_t j = 0; j < m; ++j)
            for (uint32_t k = 0; k < m; ++k)
                as[j][k] += c1 * b1[k] * sigma[j];
        const double c2 = theta / ((1.0 - theta) * d + theta * a);
        for (uint32_t k = 0; k < m; ++k)
            for (uint32_t j = 0; j < m; ++j)
                inv[k][j] += c2 * b2[j] * change[k];
    }

    Block TakeStep()
    {
        // q: steepest descent for half the squared scaled residual; p: the Newton step.
        for (uint32_t j = 0; j < m; ++j) {
            double descent = 0.0;
            double newton = 0.0;
            for (uint32_t k = 0; k < m; ++k) {
                descent += as[j][k] * sa[k];
                newton += inv[k][j] * sa[k];
            }
            q[j] = -descent;
            p[j] = -newton;
        }
        double qq = 0.0;
        double aqaq = 0.0;
        double pp = 0.0;
        for (uint32_t k = 0; k < m; ++k) {
            double aq = 0.0;
            for (uint32_t j = 0; j < m; ++j)
                aq += as[j][k] * q[j];
            aqaq += aq * aq;
            qq += q[k] * q[k];
            pp += p[k] * p[k];
        }
        const double lambda = qq / (aqaq + kTinyPositive);
        if (in.initializationInProgress && n <= 1) {
            // The first step of a reset pass is damped by the ratio of the Newton step
            // to the residual; an infinite or undefined ratio must not reach the integer.
            const double exponent = std::log(pp / (lastScaled * lastScaled)) / std::log(2.0);
            if (exponent >= 0.0)
                mu = exponent < kDampingLimit ? static_cast<int32_t>(exponent) : kDampingLimit;
            else
                mu = 0;
        }
        const double damping = std::pow(2.0, -static_cast<double>(mu));
        double relative = 0.0;
        for (uint32_t j = 0; j < m; ++j) {
            sigma[j] = damping * (p[j] + mu * lambda * q[j]);
            ut[j] = ua[j] + sigma[j];
            const double ratio = sigma[j] / (e[j] * v[j]);
            relative += ratio * ratio;
        }
        const double relStep = std::sqrt(relative);
        if (in.writeNormalData) {
            const double newtonLength = Norm(m, [&](uint32_t j) { return p[j] / v[j]; });
            const double descentLength = Norm(m, [&](uint32_t j) { return lambda * q[j] / v[j]; });
            Message(Integrator::FormatText("Newton step %lf, steepest descent step %lf.", newtonLength,
                                           descentLength));
            Message(Integrator::FormatText("Relative step %lf, mu %ld", relStep, static_cast<long>(mu)));
        }
        for (uint32_t j = 0; j < m; ++j)
            x[j] = ut[j] / v[j];
        if (std::pow(2.0 * relStep, static_cast<double>(mu)) < 0.33)
            return Converged;
        return Iterate;
    }

    // A finite-difference Jacobian at x, scaled, factored and inverted.
    bool Jacobian(bool freshScales)
    {
        in.algebraicJacobianValid = false;
        UpdateAllowedErrors();
        in.CalculateJacobian(JacobianDaeStates, as);
        if (in.writeExtraData) {
            Message("New Jacobian evaluated - Jacobian matrix:");
            in.WriteMatrix(as, m, m);
        }
        bool failed = false;
        for (uint32_t j = 0; j < m; ++j) {
            double* row = as[j];
            if (freshScales)
                v[j] = Norm(m, [row](uint32_t k) { return row[k]; });
            if (v[j] == 0.0) {
                v[j] = -1.0;
                failed = true;
            }
            for (uint32_t k = 0; k < m; ++k)
                row[k] /= v[j];
        }
        for (uint32_t k = 0; k < m; ++k) {
            if (freshScales)
                w[k] = Norm(m, [this, k](uint32_t j) { return as[j][k]; });
            if (w[k] == 0.0) {
                w[k] = -1.0;
                failed = true;
            }
            for (uint32_t j = 0; j < m; ++j)
                as[j][k] /= w[k];
        }
        if (failed) {
            for (uint32_t i = 0; i < m; ++i) {
                if (v[i] == -1.0)
                    Message(Integrator::FormatText("No residual depends on variable %ld.", static_cast<long>(i)));
                if (w[i] == -1.0)
                    Message(Integrator::FormatText("No variable affects residual %ld.", static_cast<long>(i)));
            }
            return false;
        }
        fresh = true;
        for (uint32_t j = 0; j < m; ++j)
            for (uint32_t k = 0; k < m; ++k)
                inv[j][k] = as[j][k];
        const int order = static_cast<int>(m);
        double rcond = 0.0;
        Linpack::GaussCond(inv, order, order, pivots, rcond, p);
        if (in.writeExtraData || 1.0 + rcond / 50.0 == 1.0)
            Message(Integrator::FormatText("%sJacobian evaluated. Condition number is %lf.", n != 0 ? "New " : "",
                                           rcond));
        if (1.0 + rcond == 1.0) {
            Message(Integrator::FormatText("Condition of algebraic state jacobian %lf too low to proceed", rcond));
            return false;
        }
        Linpack::GaussInvert(inv, order, order, pivots, nullptr, p, 1);
        in.algebraicJacobianValid = true;
        in.algebraicJacobianStale = false;
        return true;
    }

    Integrator& in;
    const uint32_t m;
    double* const x;
    const double* const r;
    double* const e;
    double* const v;
    double* const w;
    double** const as;
    double** const inv;
    int32_t* const pivots;
    double* const ua;
    double* const sa;
    double* const ut;
    double* const st;
    double* const sigma;
    double* const change;
    double* const p;
    double* const q;

    double prevRms = kLargest;
    double prevScaled = kLargest;
    double lastScaled = 0.0;
    int32_t n = 0;
    int32_t mu = 0;
    bool fresh = false;
};

}  // namespace

bool Integrator::CalculateAlgebraicStates()
{
    if (nDae == 0)
        return true;
    // Nothing to work on outside an Initialize that succeeded.
    if (!daeStates || !daeResiduals || !algebraicJacobian || !maxAllowedError)
        return false;
    AlgebraicSolve solve(*this);
    return solve.Run();
}
