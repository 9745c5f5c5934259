#include "engine/RootFinding.h"

#include <cmath>

namespace {

// Signs compared, not their product: the product of two tiny values underflows to 0.
bool SameSign(double x, double y)
{
    return (x > 0.0 && y > 0.0) || (x < 0.0 && y < 0.0);
}

}  // namespace

bool RootFinding::Brent(double& a, double& fa, double& b, double& fb, double& c, double& fc,
                        double minStep, double eps, bool& converged)
{
    converged = false;
    if (fb == 0.0) {
        converged = true;
        a = b;
        fa = fb;
        return true;
    }
    if (fa == 0.0) {
        converged = true;
        b = a;
        fb = fa;
        return true;
    }
    if (fc == 0.0) {
        converged = true;
        b = c;
        fb = fc;
        return true;
    }
    if (SameSign(fb, fc)) {
        // The root lies between the previous point and the newest one.
        c = a;
        fc = fa;
        if (SameSign(fb, fc))
            return false;
    }
    converged = eps > std::fabs(b - c);
    if (converged) {
        // Report the point past the crossing, so the crossing has happened there.
        if (c > b)
            b = c;
        return true;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
        a = b;
        b = c;
        c = a;
        fa = fb;
        fb = fc;
        fc = fa;
    }

    double d = 0.5 * (c - b);
    if (std::fabs(fa) > std::fabs(fb)) {
        const double s = fb / fa;
        double p;
        double q;
        if (a == c) {
            p = (c - b) * s;
            q = 1.0 - s;
        } else {
            const double u = fa / fc;
            const double r = fb / fc;
            p = s * ((c - b) * u * (u - r) - (b - a) * (r - 1.0));
            q = (u - 1.0) * (r - 1.0) * (s - 1.0);
        }
        if (p >= 0.0)
            q = -q;
        p = std::fabs(p);
        // Interpolate only for a step shorter than half the minimum step; the solver
        // pays one integrator step per trial, so bisection is the safer default.
        if (p < 0.75 * (c - b) * q && p < std::fabs(0.5 * minStep * q))
            d = p / q;
    }

    a = b;
    fa = fb;
    if (std::fabs(d) > 0.5 * eps)
        b += d;
    else
        b += (c - b > 0.0) ? 0.5 * eps : -0.5 * eps;
    return true;
}
