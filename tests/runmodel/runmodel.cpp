// A small runnable model in generated-code style for the run-control tests:
// y' = -k y (exact solution y0 exp(-k t)) and a clock c' = 1. Setting `fail` to a time
// makes every derivative evaluation from then on divide by zero. With `usedelay` set,
// `delayed` is the clock c delayed by `delay` through a history of `dlyn` points.
#include <cstdint>

#include "engine/SharedValue.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace {

struct zzsimblock {
  double t;
  double y, c;    // states
  double yd, cd;  // derivatives
  double yi, ci;  // initial conditions
  double k, y0, stoptime, fail, evals;
  double usedelay, delay, dlyn, delayed;
  zzcontrolblock zzctl;
  // the delay operator's memory
  double z99990[64], z99991[64];
  int32_t z99992, z99993;
  uint8_t z99994;
};

zzsimblock zzsim = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 0.0,
                    0.0, 0.0, 64.0, 0.0, {}, {}, {}, 0, 0, 0};

struct zzsymbol {
  const char* name;
  uint32_t symbolType;
  void* address;
};
const zzsymbol zzsymbols[] = {
    {"t", 0, &zzsim.t},   {"y", 2, &zzsim.y},   {"c", 2, &zzsim.c},
    {"yd", 3, &zzsim.yd}, {"cd", 3, &zzsim.cd}, {"yi", 4, &zzsim.yi},
    {"ci", 4, &zzsim.ci}, {"k", 5, &zzsim.k},   {"y0", 5, &zzsim.y0},
    {"stoptime", 5, &zzsim.stoptime}, {"fail", 5, &zzsim.fail}, {"evals", 5, &zzsim.evals},
    {"usedelay", 5, &zzsim.usedelay}, {"delay", 5, &zzsim.delay}, {"dlyn", 5, &zzsim.dlyn},
    {"delayed", 5, &zzsim.delayed},
};
constexpr uint32_t kModelSymbols = sizeof zzsymbols / sizeof zzsymbols[0];

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i)
    PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  zzbindcontrolblock(index, kModelSymbols + 1, zzsim.zzctl);
  zzsetinstidx(zzsim.zzctl, index);
  return static_cast<int>(index);
}

void zzderivative(uint32_t /*index*/, uint32_t section) {
  if (section != 500) return;
  zzsim.evals += 1.0;
  zzsim.yd = -zzsim.k * zzsim.y;
  if (zzsim.fail > 0.0 && zzsim.t >= zzsim.fail) {
    volatile double zero = 0.0;
    zzsim.yd = zzsim.y / zero;
  }
  zzsim.cd = 1.0;
  if (zzsim.usedelay != 0.0) {
    const int32_t n = zzsim.dlyn > 64.0 ? 64 : static_cast<int32_t>(zzsim.dlyn);
    zzdlym(zzgetinstidx(zzsim.zzctl), zzsim.c, 0.0, zzsim.delay, n, 0.0,
           &zzsim.delayed, zzsim.z99990, zzsim.z99991, &zzsim.z99992, &zzsim.z99993, &zzsim.z99994);
  }
  zzsim.yi = zzsim.y0;
  zzsim.ci = 0.0;
  if (zzsim.t >= zzsim.stoptime) zztrmt(zzgetinstidx(zzsim.zzctl), "stop");
}

void zzsimulation(uint32_t index) {
  if (zzsim.zzctl.zzicon == 0) {
    zznits(index, "");
    zzrset(index);
  }
  while (!LoadShared(&zzsim.zzctl.zzstopflag) && !LoadShared(&zzsim.zzctl.zzstepstop))
    PlimSimIntegrate(index);
}

}  // namespace

extern "C" void PlimSimMain(void) {
  PlimSimSetSystemInfo(kModelSymbols + ModelControlBlock::Count, 2, 0, 0, kModelSymbols - 7, 1, 0,
                       zzinitialize, zzsimulation, zzderivative, 0);
  for (uint32_t i = 1; i <= kModelSymbols; ++i) {
    PlimSimSetVariableDescriptor(i, zzsymbols[i - 1].name, PlimDataTypeDouble,
                                 zzsymbols[i - 1].symbolType, 0, 0, 0, 0, 0, 0, -1.0, -1.0);
    PlimSimSetVariableExtendedInfo(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  zzregistercontrolblock(kModelSymbols + 1);
}
