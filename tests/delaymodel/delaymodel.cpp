// Transport delays fed by events, in generated-code style. A discrete input u is switched
// on by a time event at `ton` and off by a rising state event on y1 - `level`, and drives
// y1' = -y1 + d1 through d1 = u delayed by `lag1`. A sawtooth y2' = 1, reset to 0 by a
// rising state event on y2 - 1, is delayed by `lag2` into d2, and y3' = d2 integrates it.
// `offat` is the time of the state event on y1, which the model also reports as discrete
// event 12 and with the text "off"; `resets` counts the sawtooth's resets, kept in the
// instance's user data block; `lashed` follows y2 through a backlash of half width 0.1.
// The derivative section names its instance through zzinstidx only, as generated code.
#include <cstdint>

#include "engine/SharedValue.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace {

constexpr uint32_t kOn = 11;     // event numbers, the derivative section's second argument
constexpr uint32_t kOff = 12;
constexpr uint32_t kReset = 13;
constexpr int32_t kHistory = 8192;

struct Delay {
  double times[kHistory];
  double values[kHistory];
  int32_t newest, cursor;
  uint8_t overwrite;
};

struct zzsimblock {
  double t;
  double y1, y2, y3;        // states
  double y1d, y2d, y3d;     // derivatives
  double y1i, y2i, y3i;     // initial conditions
  double stoptime, ton, level, lag1, lag2, saw0;
  double u, d1, d2, offat, resets, lashed;
  zzcontrolblock zzctl;
  double lash;              // the backlash's memory
  bool on, off, reset;      // true while the solver services each event
  Delay h1, h2;
};

zzsimblock zzsim = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                    4.0, 1.0, 0.3, 0.5, 0.35, 0.2, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, {}, 0.0, false, false, false, {}, {}};

struct zzsymbol {
  const char* name;
  uint32_t symbolType;
  void* address;
};
const zzsymbol zzsymbols[] = {
    {"t", 0, &zzsim.t},         {"y1", 2, &zzsim.y1},       {"y2", 2, &zzsim.y2},
    {"y3", 2, &zzsim.y3},       {"y1d", 3, &zzsim.y1d},     {"y2d", 3, &zzsim.y2d},
    {"y3d", 3, &zzsim.y3d},     {"y1i", 4, &zzsim.y1i},     {"y2i", 4, &zzsim.y2i},
    {"y3i", 4, &zzsim.y3i},     {"stoptime", 5, &zzsim.stoptime}, {"ton", 5, &zzsim.ton},
    {"level", 5, &zzsim.level}, {"lag1", 5, &zzsim.lag1},   {"lag2", 5, &zzsim.lag2},
    {"saw0", 5, &zzsim.saw0},   {"u", 5, &zzsim.u},         {"d1", 5, &zzsim.d1},
    {"d2", 5, &zzsim.d2},       {"offat", 5, &zzsim.offat}, {"resets", 5, &zzsim.resets},
    {"lashed", 5, &zzsim.lashed},
};
constexpr uint32_t kModelSymbols = sizeof zzsymbols / sizeof zzsymbols[0];

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i)
    PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  zzbindcontrolblock(index, kModelSymbols + 1, zzsim.zzctl);
  zzsetinstidx(zzsim.zzctl, index);
  return static_cast<int>(index);
}

void Delayed(double x, double ic, double lag, double* out, Delay& h) {
  zzdlym(zzgetinstidx(zzsim.zzctl), x, ic, lag, kHistory, 0.0, out, h.times, h.values, &h.newest,
         &h.cursor, &h.overwrite);
}

void zzderivative(uint32_t /*index*/, uint32_t section) {
  zzsimblock& z = zzsim;
  switch (section) {
  case kOn:
    z.u = 1.0;
    return;
  case kOff:
    z.u = 0.0;
    z.offat = z.t;
    PlimSimDiscreteEventOccurred(zzgetinstidx(z.zzctl), kOff);
    disstr(zzgetinstidx(z.zzctl), "off");
    return;
  case kReset:
    z.y2 = 0.0;
    if (auto* count = static_cast<double*>(PlimSimGetUserDataBlock(zzgetinstidx(z.zzctl)))) z.resets = ++*count;
    return;
  case 500:
    break;
  default:
    return;
  }
  Delayed(z.u, 0.0, z.lag1, &z.d1, z.h1);
  Delayed(z.y2, z.saw0, z.lag2, &z.d2, z.h2);
  zzbkls(&z.lashed, &z.lash, z.saw0, 0.1, z.y2);
  z.y1d = -z.y1 + z.d1;
  z.y2d = 1.0;
  z.y3d = z.d2;
  z.y1i = 0.0;
  z.y2i = z.saw0;
  z.y3i = 0.0;
  const uint32_t self = zzgetinstidx(z.zzctl);
  PlimSimScheduleEvent(self, 2, kOff, 2, z.y1 - z.level, &z.off);
  PlimSimScheduleEvent(self, 3, kReset, 2, z.y2 - 1.0, &z.reset);
  if (z.t >= z.stoptime) zztrmt(self, "stop");
}

void zzsimulation(uint32_t index) {
  if (zzsim.zzctl.zzicon == 0) {
    zznits(index, "");
    zzsim.u = 0.0;
    zzsim.offat = -1.0;
    zzsim.resets = 0.0;
    if (auto* count = static_cast<double*>(PlimSimGetUserDataBlock(index))) *count = 0.0;
    zzrset(index);
    PlimSimScheduleEvent(index, 1, kOn, 0, zzsim.ton, &zzsim.on);
  }
  while (!LoadShared(&zzsim.zzctl.zzstopflag) && !LoadShared(&zzsim.zzctl.zzstepstop))
    PlimSimIntegrate(index);
}

}  // namespace

extern "C" void PlimSimMain(void) {
  PlimSimSetSystemInfo(kModelSymbols + ModelControlBlock::Count, 3, 0, 0, kModelSymbols - 10, 1, 0,
                       zzinitialize, zzsimulation, zzderivative, sizeof(double));
  for (uint32_t i = 1; i <= kModelSymbols; ++i) {
    PlimSimSetVariableDescriptor(i, zzsymbols[i - 1].name, PlimDataTypeDouble,
                                 zzsymbols[i - 1].symbolType, 0, 0, 0, 0, 0, 0, -1.0, -1.0);
    PlimSimSetVariableExtendedInfo(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  zzregistercontrolblock(kModelSymbols + 1);
}
