// The lower limit that velmora's own derivative section sets for an RK4 run: the model's
// source compiled into this benchmark, its section called by a bare RK4 loop with nothing
// around it (no guard, no finiteness check, no solver), against the plain hand-written
// loop of BM_PlainRk4Loop. The section stores every variable in the data block, as hosts
// read them there; the plain loop keeps its intermediates in registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "PlainLoopComparison.h"
#include "VelmoraEquations.h"
#include "engine/SharedValue.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

// The runtime is not linked here: the model's calls into it do nothing, except that an
// interval ends the model's loop, so its simulation entry runs the initial section only.
namespace velmora_section {
#include "models/velmora/velmora.cpp"
}  // namespace velmora_section

void PlimSimSetSystemInfo(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, InitializeFunction,
                          SimulationFunction, DerivativeFunction, uint32_t) {}
void PlimSimSetVariableDescriptor(uint32_t, const char*, PlimDataType, PlimSymbolType, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t, uint32_t, double, double) {}
void PlimSimSetVariableExtendedInfo(uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                    uint8_t, uint8_t, uint8_t, uint32_t, uint32_t) {}
void PlimSimSetVariablePointer(uint32_t, uint32_t, void*) {}
void PlimSimIntegrate(uint32_t) { velmora_section::zzsim.zzctl.zzstopflag = 1; }
void zznits(uint32_t, const char*) {}
void zzrset(uint32_t) {}
void zztrmt(uint32_t, const char*) {}

namespace {

using velmora_plain::Plain;

// One dosed run on the plain loop's time grid: RK4 with the runtime's stage updates and
// `evaluations` calls of the section per step (4, or 5 with the solver's post-step one).
// The arithmetic is the plain loop's, so the two results agree to the last bit.
__attribute__((noinline)) void Evaluate() { velmora_section::zzderivative(0, 500); }

void RunSection(int steps, int evaluations) {
  auto& z = velmora_section::zzsim;
  z.dose = z.ivdose = z.ddose = z.inhdose = z.dwdose = 1.0;
  z.zzctl.zzicon = 0;
  z.zzctl.zzstopflag = 0;
  velmora_section::zzsimulation(0);
  z.zzctl.zzstopflag = 0;
  double* y = &z.alung;
  double* f = &z.z99988;
  const double* initial = &z.z99987;
  z.t = 0.0;
  Evaluate();
  for (int i = 0; i < Plain::N; ++i) y[i] = initial[i];
  double y0[Plain::N], sum[Plain::N];
  for (int interval = 0; interval < 240; ++interval) {
    z.t = interval / 10.0;
    const double end = (interval + 1) / 10.0;
    const double h0 = 0.1 / steps;
    for (int s = 0; s < steps; ++s) {
      const double h = std::min(h0, end - z.t), hh = 0.5 * h, t0 = z.t;
      Evaluate();
      for (int i = 0; i < Plain::N; ++i) y0[i] = y[i], sum[i] = f[i], y[i] += hh * f[i];
      z.t = t0 + hh;
      Evaluate();
      for (int i = 0; i < Plain::N; ++i) sum[i] += 2.0 * f[i], y[i] = y0[i] + hh * f[i];
      Evaluate();
      for (int i = 0; i < Plain::N; ++i) sum[i] += 2.0 * f[i], y[i] = y0[i] + h * f[i];
      z.t = t0 + h;
      Evaluate();
      for (int i = 0; i < Plain::N; ++i) y[i] = y0[i] + h / 6.0 * (f[i] + sum[i]);
      if (evaluations > 4) Evaluate();
    }
  }
}

// Argument: evaluations of the section per step.
void BM_Rk4SectionOnlyOverPlainLoop(benchmark::State& state) {
  const int evaluations = static_cast<int>(state.range(0));
  const double* states = &velmora_section::zzsim.alung;
  velmora_plain::CompareWithPlainLoop(state, true, "section", [&] { RunSection(100, evaluations); },
                                      [&](int i) { return states[i]; });
}
BENCHMARK(BM_Rk4SectionOnlyOverPlainLoop)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
