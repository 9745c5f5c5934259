/*
 * Rebuilds velmora by hand as a reference that needs no runtime. Plain holds the parameters.
 * Initial derives volumes, flows, dose rates and the intravenous amount from them, and Rates gives
 * the 13 derivatives at time t. Rates reads members that only Initial sets, so a caller that uses
 * Rates directly must call Initial first. Run calls Initial itself, so a change made by SetDosed
 * takes effect at the next Run.
 */
#pragma once
// Model velmora's equations written out by hand: parameters at their load values, the
// initial section, the derivatives of the 13 states, and a plain RK4 loop over the
// model's 240 intervals. Benchmarks compare the runtime and the integrators with it.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora_plain {

// Returns 1 during the first w of each period p from tz on, else 0. For Pulse(t, 0, 24, 12): at t
// = 30, r = 30 − 24 = 6 < 12 gives 1; at t = 40, r = 16 gives 0. Since d ≥ 0, the int32_t cast
// floors the quotient.
inline double Pulse(double t, double tz, double p, double w) {
  if (t < tz) return 0.0;
  const double d = t - tz;
  const double r = d - static_cast<int32_t>(d / p) * p;
  return r < w ? 1.0 : 0.0;
}
// Switches on at tz itself, not after it.
inline double StepAt(double t, double tz) { return t < tz ? 0.0 : 1.0; }

struct Plain {
  // Parameters (load values) and the values of the initial section.
  double stoptime = 24, bw = 0.22, dose = 0, ivdose = 0, ddose = 0, inhdose = 0, dosingdays = 1, dwdose = 0;
  double per1 = 1.5, dur1 = 0.75, per2 = 3, dur2 = 0.5, fnight = 0.8, days1 = 7, bav = 1;
  double kvl = 0.04, kvf = 0.07, kvr = 0.04, kvb = 0.012, kvv = 0.06, kqc = 15, kql = 0.25, kqf = 0.09,
         kqs = 0.2, kqb = 0.03, kas = 0.83, kt = 0, kad = 0.0258, pl = 1.2, pf = 5.57, pr = 1.4, ps = 0.15,
         pb = 1.4, kfc = 2.6, klung = 0.028;
  // Left uninitialised until Initial runs.
  double dayon, dwrnight, dwrday, kf, iv, vf, vl, vr, vb, vv, vs, qc, ql, qf, qs, qb, qr;

  // States in the model's order: alung av aucplas cumddose z99980 duod al am ar aucr af as ab.
  enum { alung, av, aucplas, cumddose, gut, duod, al, am, ar, aucr, af, as, ab, N };

  // The volumes sum to 0.91·bw, with vs taking the rest. At bw = 0.22, vf + vl + vr + vb + vv =
  // 0.04884, so vs = 0.2002 − 0.04884 = 0.15136. The flows share qc the same way, with qr =
  // 0.43·qc.
  void Initial() {
    dayon = days1 * 24.0;
    dwrnight = bav * dwdose * bw * fnight * per1 / (dur1 * 12.0);
    dwrday = bav * dwdose * bw * (1.0 - fnight) * per2 / (dur2 * 12.0);
    kf = std::pow(bw, -0.33) * kfc;
    iv = ivdose * bw;
    vf = kvf * bw, vl = kvl * bw, vr = kvr * bw, vb = kvb * bw, vv = kvv * bw;
    vs = bw * 0.91 - vf - vl - vr - vb - vv;
    qc = std::pow(bw, 0.74) * kqc;
    ql = kql * qc, qf = kqf * qc, qs = kqs * qc, qb = kqb * qc;
    qr = (1.0 - (kqf + kql + kqb + kqs)) * qc;
  }

  void Rates(double t, const double* y, double* f) const {
    const double rinh = inhdose * bw / 8.0 * Pulse(t, 0.0, stoptime + 1.0, 8.0);
    const double rabslung = klung * y[alung];
    const double cvf = y[af] / vf / pf, cvl = y[al] / vl / pl, cr = y[ar] / vr, cvr = cr / pr;
    const double cvs = y[as] / vs / ps, cvb = y[ab] / vb / pb, ca = y[av] / vv;
    // The daily 12-hour infusion stops from dosingdays·24 on, so with dosingdays = 1 it runs only
    // during the first day.
    const double ddoserate = ddose / 12.0 * bw * Pulse(t, 0.0, 24.0, 12.0) * (1.0 - StepAt(t, dosingdays * 24.0));
    const double half = Pulse(t, 0.0, 24.0, 12.0);
    const double dwing = (dwrnight * Pulse(t, 0.0, per1, dur1) * half + dwrday * Pulse(t, 0.0, per2, dur2) * (1.0 - half)) *
                         Pulse(t, 0.0, 168.0, dayon) * (1.0 - StepAt(t, dosingdays * 24.0));
    // Counts the oral boluses given by time t as floor(t/24) + 1, capped at dosingdays. With the
    // default of 1 it stays 1 all run.
    const double boluses = std::min(dosingdays, static_cast<double>(static_cast<int32_t>(t / 24.0)) + 1.0);
    const double stom = y[cumddose] + boluses * dose * bw + y[gut];
    const double rabs = kas * stom, rtsd = kt * stom, rabd = kad * y[duod];
    const double ram = kf * vl * cvl;
    f[alung] = rinh - rabslung;
    f[av] = qf * cvf + ql * cvl + qr * cvr + qs * cvs + qb * cvb + rabslung - qc * ca;
    // aucplas and aucr integrate the concentrations, giving areas under the curves.
    f[aucplas] = ca;
    f[cumddose] = ddoserate;
    f[gut] = dwing - rabs - rtsd;
    f[duod] = rtsd - rabd;
    f[al] = (ca - cvl) * ql - ram + rabs + rabd;
    f[am] = ram;
    f[ar] = (ca - cvr) * qr;
    f[aucr] = cr;
    f[af] = (ca - cvf) * qf;
    f[as] = (ca - cvs) * qs;
    f[ab] = (ca - cvb) * qb;
  }

  // 240 intervals of 0.1, each in `steps` equal RK4 steps, on the same time grid.
  void Run(int steps, double* y) {
    // Re-deriving here lets a SetDosed or parameter change made since the last run take effect.
    Initial();
    for (int i = 0; i < N; ++i) y[i] = 0.0;
    y[av] = iv;
    double k1[N], k2[N], k3[N], k4[N], w[N];
    for (int interval = 0; interval < 240; ++interval) {
      double t = interval / 10.0;
      const double end = (interval + 1) / 10.0;
      const double h = 0.1 / steps;
      for (int s = 0; s < steps; ++s) {
        // t restarts at interval/10 each interval, and the step is clipped to the interval end, so
        // rounding in t never carries past an interval boundary.
        const double step = std::min(h, end - t);
        Rates(t, y, k1);
        for (int i = 0; i < N; ++i) w[i] = y[i] + 0.5 * step * k1[i];
        Rates(t + 0.5 * step, w, k2);
        for (int i = 0; i < N; ++i) w[i] = y[i] + 0.5 * step * k2[i];
        Rates(t + 0.5 * step, w, k3);
        for (int i = 0; i < N; ++i) w[i] = y[i] + step * k3[i];
        Rates(t + step, w, k4);
        for (int i = 0; i < N; ++i) y[i] += step / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        t += step;
      }
    }
  }
  // Sets all five dose inputs alike, and reaches the derived values only through Initial.
  void SetDosed(bool dosed) { dose = ivdose = ddose = inhdose = dwdose = dosed ? 1.0 : 0.0; }
};

// Follows the enum's order, except that the fifth name is the runtime's symbol z99980 for the
// state called gut here. The names are looked up as runtime symbols.
inline const char* const kStateNames[Plain::N] = {"alung", "av",  "aucplas", "cumddose", "z99980", "duod", "al",
                                           "am",    "ar",  "aucr",    "af",       "as",     "ab"};

}  // namespace velmora_plain
