#pragma once
// One iteration of Brent's method on a bracket the caller keeps between calls. The
// function is never evaluated here: the caller integrates to the returned point.

class RootFinding {
public:
    RootFinding() = delete;

    // (a, fa) the previous point, (b, fb) the newest point and best estimate, (c, fc) the
    // point on the other side of the root. False when the points hold no sign change;
    // otherwise b is the next trial point, or the root when `converged` is set.
    static bool Brent(double& a, double& fa, double& b, double& fb, double& c, double& fc,
                      double minStep, double eps, bool& converged);
};
