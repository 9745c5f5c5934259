// Cost of a full velmora run (24 hours, 240 communication intervals) through the host
// interface, on Gear and on RK4, against the same equations integrated by a plain RK4
// loop with the same steps and nothing around it: the lower limit for that algorithm.
// The library is loaded with dlopen as a host does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <utility>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "plim.h"
#include "PlainLoopComparison.h"
#include "VelmoraEquations.h"

namespace {

using velmora_plain::kStateNames;
using velmora_plain::Plain;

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

// The model written out by hand (VelmoraEquations.h), integrated by a plain RK4 loop.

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

// The runtime's RK4 run against the plain loop (PlainLoopComparison.h); the difference is
// rounding only, as both take the same method and steps.
void BM_Rk4RuntimeOverPlainLoop(benchmark::State& state) {
  const bool dosed = state.range(0) != 0;
  Velmora& v = Velmora::Get();
  v.Prepare(PlimAlgRungeKutta4, 100, dosed);
  velmora_plain::CompareWithPlainLoop(state, dosed, "runtime", [&] { v.Run(); },
                                      [&](int i) { return v.Value(kStateNames[i]); });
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
  const std::pair<double, double> best =
      velmora_plain::FastestAlternating(state, [&] { current.Run(); }, [&] { base->Run(); });
  bool identical = true;
  for (const char* name : kStateNames) {
    const double x = current.Value(name), y = base->Value(name);
    identical = identical && std::memcmp(&x, &y, sizeof x) == 0;
  }
  state.counters["current_ms"] = best.first;
  state.counters["baseline_ms"] = best.second;
  state.counters["ratio"] = best.first / best.second;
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
      ->Args({PlimAlgDlsodes, 10, 0})
      ->Args({PlimAlgDlsodes, 10, 1})
      ->Args({PlimAlgCvode, 10, 0})
      ->Args({PlimAlgCvode, 10, 1})
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
