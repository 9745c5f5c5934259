// Cost of a full velmora run (24 hours, 240 communication intervals) through the host
// interface, on Gear and on RK4, against the same equations integrated by a plain RK4
// loop with the same steps and nothing around it: the lower limit for that algorithm.
// The library is loaded with dlopen as a host does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plim.h"

namespace {

// A velmora library and one instance, loaded once for all benchmarks.
class Velmora {
 public:
  // The library this build made.
  static Velmora& Get() {
    static Velmora v(PLIM_VELMORA_PATH);
    return v;
  }
  // Another build of the library, for a before/after comparison in one process: the
  // path in PLIM_BENCH_BASELINE (for example a copy of build/models/libvelmora.so made
  // before a change); null when unset.
  static Velmora* Baseline() {
    static Velmora* v = std::getenv("PLIM_BENCH_BASELINE") ? new Velmora(std::getenv("PLIM_BENCH_BASELINE")) : nullptr;
    return v;
  }

  template <class F>
  F* Fn(const char* name) const {
    void* p = dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F*>(p);
  }
#define PLIM_FN(fn) Fn<decltype(fn)>(#fn)

  uint32_t instance() const { return instance_; }
  uint32_t Symbol(const char* name) const { return PLIM_FN(PlimGetSymbolIndex)(name); }
  void Set(const char* name, double v) { PLIM_FN(PlimSetDouble)(instance_, Symbol(name), v); }
  double Value(const char* name) const { return PLIM_FN(PlimGetDouble)(instance_, Symbol(name)); }
  void SetLong(const char* name, int32_t v) { PLIM_FN(PlimSetLong)(instance_, Symbol(name), v); }

  // The load values, then the algorithm and, when dosed, one of every input.
  void Prepare(int32_t ialg, int32_t nstp, bool dosed) {
    SetLong("ialg", ialg);
    SetLong("nstp", nstp);
    for (const char* dose : {"ivdose", "dose", "ddose", "inhdose", "dwdose"}) Set(dose, dosed ? 1.0 : 0.0);
  }
  void Run() { PLIM_FN(PlimStartBlocking)(instance_); }

 private:
  explicit Velmora(const char* path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
      std::exit(1);
    }
    PLIM_FN(PlimInitialize)();
    instance_ = PLIM_FN(PlimCreate)();
  }
  void* handle_ = nullptr;
  uint32_t instance_ = 0;
};

// ---- The model written out by hand, integrated by a plain RK4 loop ----

double Pulse(double t, double tz, double p, double w) {
  if (t < tz) return 0.0;
  const double d = t - tz;
  const double r = d - static_cast<int32_t>(d / p) * p;
  return r < w ? 1.0 : 0.0;
}
double StepAt(double t, double tz) { return t < tz ? 0.0 : 1.0; }

struct Plain {
  // Parameters (load values) and the values of the initial section.
  double stoptime = 24, bw = 0.22, dose = 0, ivdose = 0, ddose = 0, inhdose = 0, dosingdays = 1, dwdose = 0;
  double per1 = 1.5, dur1 = 0.75, per2 = 3, dur2 = 0.5, fnight = 0.8, days1 = 7, bav = 1;
  double kvl = 0.04, kvf = 0.07, kvr = 0.04, kvb = 0.012, kvv = 0.06, kqc = 15, kql = 0.25, kqf = 0.09,
         kqs = 0.2, kqb = 0.03, kas = 0.83, kt = 0, kad = 0.0258, pl = 1.2, pf = 5.57, pr = 1.4, ps = 0.15,
         pb = 1.4, kfc = 2.6, klung = 0.028;
  double dayon, dwrnight, dwrday, kf, iv, vf, vl, vr, vb, vv, vs, qc, ql, qf, qs, qb, qr;

  // States in the model's order: alung av aucplas cumddose z99980 duod al am ar aucr af as ab.
  enum { alung, av, aucplas, cumddose, gut, duod, al, am, ar, aucr, af, as, ab, N };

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
    const double ddoserate = ddose / 12.0 * bw * Pulse(t, 0.0, 24.0, 12.0) * (1.0 - StepAt(t, dosingdays * 24.0));
    const double half = Pulse(t, 0.0, 24.0, 12.0);
    const double dwing = (dwrnight * Pulse(t, 0.0, per1, dur1) * half + dwrday * Pulse(t, 0.0, per2, dur2) * (1.0 - half)) *
                         Pulse(t, 0.0, 168.0, dayon) * (1.0 - StepAt(t, dosingdays * 24.0));
    const double boluses = std::min(dosingdays, static_cast<double>(static_cast<int32_t>(t / 24.0)) + 1.0);
    const double stom = y[cumddose] + boluses * dose * bw + y[gut];
    const double rabs = kas * stom, rtsd = kt * stom, rabd = kad * y[duod];
    const double ram = kf * vl * cvl;
    f[alung] = rinh - rabslung;
    f[av] = qf * cvf + ql * cvl + qr * cvr + qs * cvs + qb * cvb + rabslung - qc * ca;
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
    Initial();
    for (int i = 0; i < N; ++i) y[i] = 0.0;
    y[av] = iv;
    double k1[N], k2[N], k3[N], k4[N], w[N];
    for (int interval = 0; interval < 240; ++interval) {
      double t = interval / 10.0;
      const double end = (interval + 1) / 10.0;
      const double h = 0.1 / steps;
      for (int s = 0; s < steps; ++s) {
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
  void SetDosed(bool dosed) { dose = ivdose = ddose = inhdose = dwdose = dosed ? 1.0 : 0.0; }
};

const char* const kStateNames[Plain::N] = {"alung", "av",  "aucplas", "cumddose", "z99980", "duod", "al",
                                           "am",    "ar",  "aucr",    "af",       "as",     "ab"};

// Argument: 0 the load values (no dose), 1 one of every dose.
void BM_VelmoraRunGear(benchmark::State& state) {
  Velmora& v = Velmora::Get();
  v.Prepare(PlimAlgGearStiff, 10, state.range(0) != 0);
  for (auto _ : state) v.Run();
  state.counters["t_end"] = v.Value("t");
}
BENCHMARK(BM_VelmoraRunGear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// DLSODES with its default method flag 222, through the process's one DLSODES caller.
void BM_VelmoraRunDlsodes(benchmark::State& state) {
  Velmora& v = Velmora::Get();
  v.Prepare(14, 10, state.range(0) != 0);
  for (auto _ : state) v.Run();
  state.counters["t_end"] = v.Value("t");
}
BENCHMARK(BM_VelmoraRunDlsodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VelmoraRunRk4(benchmark::State& state) {
  Velmora& v = Velmora::Get();
  v.Prepare(PlimAlgRungeKutta4, 100, state.range(0) != 0);
  for (auto _ : state) v.Run();
  state.counters["t_end"] = v.Value("t");
}
BENCHMARK(BM_VelmoraRunRk4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlainRk4Loop(benchmark::State& state) {
  Plain p;
  p.SetDosed(state.range(0) != 0);
  double y[Plain::N];
  for (auto _ : state) {
    p.Run(100, y);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_PlainRk4Loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both in one benchmark, alternating, so that the ratio compares like with like; the
// fastest of the repetitions of each is taken. Also reports how far the two results
// are apart (the same method with the same steps: rounding only).
void BM_Rk4RuntimeOverPlainLoop(benchmark::State& state) {
  const bool dosed = state.range(0) != 0;
  Velmora& v = Velmora::Get();
  v.Prepare(PlimAlgRungeKutta4, 100, dosed);
  Plain p;
  p.SetDosed(dosed);
  double y[Plain::N];
  double bestRuntime = 1e300, bestPlain = 1e300;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point a = Clock::now();
    v.Run();
    const Clock::time_point b = Clock::now();
    p.Run(100, y);
    benchmark::DoNotOptimize(y);
    const Clock::time_point c = Clock::now();
    bestRuntime = std::min(bestRuntime, std::chrono::duration<double, std::milli>(b - a).count());
    bestPlain = std::min(bestPlain, std::chrono::duration<double, std::milli>(c - b).count());
  }
  double difference = 0.0, scale = 0.0;
  for (int i = 0; i < Plain::N; ++i) {
    difference = std::max(difference, std::fabs(v.Value(kStateNames[i]) - y[i]));
    scale = std::max(scale, std::fabs(y[i]));
  }
  state.counters["runtime_ms"] = bestRuntime;
  state.counters["plain_ms"] = bestPlain;
  state.counters["ratio"] = bestRuntime / bestPlain;
  state.counters["max_rel_diff"] = scale > 0.0 ? difference / scale : difference;
}
BENCHMARK(BM_Rk4RuntimeOverPlainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// This build against the baseline library of PLIM_BENCH_BASELINE, run alternately in one
// process: the ratio this build / baseline of the fastest run of each (below 1 is faster),
// and whether the two agree to the last bit in every state. Arguments: algorithm, steps
// per interval, dosed.
void BM_VelmoraCurrentOverBaseline(benchmark::State& state) {
  Velmora* base = Velmora::Baseline();
  Velmora& current = Velmora::Get();
  const int32_t ialg = static_cast<int32_t>(state.range(0));
  const int32_t nstp = static_cast<int32_t>(state.range(1));
  const bool dosed = state.range(2) != 0;
  current.Prepare(ialg, nstp, dosed);
  base->Prepare(ialg, nstp, dosed);
  double bestCurrent = 1e300, bestBase = 1e300;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point a = Clock::now();
    current.Run();
    const Clock::time_point b = Clock::now();
    base->Run();
    const Clock::time_point c = Clock::now();
    bestCurrent = std::min(bestCurrent, std::chrono::duration<double, std::milli>(b - a).count());
    bestBase = std::min(bestBase, std::chrono::duration<double, std::milli>(c - b).count());
  }
  bool identical = true;
  for (const char* name : kStateNames) {
    const double x = current.Value(name), y = base->Value(name);
    identical = identical && std::memcmp(&x, &y, sizeof x) == 0;
  }
  state.counters["current_ms"] = bestCurrent;
  state.counters["baseline_ms"] = bestBase;
  state.counters["ratio"] = bestCurrent / bestBase;
  state.counters["identical"] = identical ? 1 : 0;
}
// Registered only when there is a baseline to compare with.
const bool kBaselineRegistered = [] {
  if (std::getenv("PLIM_BENCH_BASELINE") == nullptr) return false;
  benchmark::RegisterBenchmark("BM_VelmoraCurrentOverBaseline", BM_VelmoraCurrentOverBaseline)
      ->Args({PlimAlgGearStiff, 10, 0})
      ->Args({PlimAlgGearStiff, 10, 1})
      ->Args({PlimAlgRungeKutta4, 100, 0})
      ->Args({PlimAlgRungeKutta4, 100, 1})
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
