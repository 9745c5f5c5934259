#pragma once
// One iteration of Brent's method on a bracket the caller keeps between calls. The
// function is never evaluated here: the caller integrates to the returned point.

class RootFinding {
public:
    RootFinding() = delete;

    // Each pair is a time and the crossing function's value there. b is the latest trial
    // and best estimate, c keeps the sign opposite to b's so that b and c bracket the
    // crossing, a is the trial before b (c takes it over when b's sign matches c's).
    // False when no two of them differ in sign. Otherwise b is the next time to integrate
    // to, or, with `converged`, the crossing itself (the later end of a bracket narrower
    // than eps, so that the crossing has happened there).
    static bool Brent(double& a, double& fa, double& b, double& fb, double& c, double& fc,
                      double minStep, double eps, bool& converged);
};
