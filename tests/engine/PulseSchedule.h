#pragma once
// A dosing schedule's input: pulses of rate 1 in the first 0.5 h of every 3 h, as
// velmora's day-time drinking bouts. The first state absorbs them and eliminates at a
// rate of 0.1 per hour; the second counts what has been given.
#include <cmath>

namespace pulses {

inline bool On(double t) { return t - std::floor(t / 3.0) * 3.0 < 0.5; }

// The first state at a time on the schedule's grid, k * 0.5: between switches the
// solution relaxes exactly towards 10 u.
inline double Exact(double t)
{
    double y = 0.0;
    const long pieces = std::lround(t / 0.5);
    for (long k = 0; k < pieces; ++k) {
        const double target = k % 6 == 0 ? 10.0 : 0.0;
        y = target + (y - target) * std::exp(-0.1 * 0.5);
    }
    return y;
}

// The k-th switch, k / 2 h, moved by -3 to 3 ulps as k goes on: where step ends summed
// step by step land beside it.
inline double SwitchBeside(int k)
{
    double t = 0.5 * k;
    for (int u = 0; u < k % 7 - 3; ++u)
        t = std::nextafter(t, HUGE_VAL);
    for (int u = 0; u < 3 - k % 7; ++u)
        t = std::nextafter(t, -HUGE_VAL);
    return t;
}

}  // namespace pulses
