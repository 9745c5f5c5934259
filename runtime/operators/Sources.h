#pragma once
// Signals of time: t is the independent variable, tz the start time. Before the start
// (and for a NaN t or tz) every source is 0.
class Sources {
public:
    Sources() = delete;

    static double Step(double t, double tz);
    static double Ramp(double t, double tz);
    // Period p, width w: 1 on [tz + k p, tz + k p + w).
    static double Pulse(double t, double tz, double p, double w);
    // Angular frequency w, phase p: sin(w (t - tz) + p).
    static double Harmonic(double t, double tz, double w, double p);
};
