// A bouncing ball in generated-code style, for state events: the height h and the
// velocity v, h' = v and v' = -g, and a state event (falling through zero) on h whose
// service turns the velocity round, v := -e v. `bounces` counts the services; the model
// stops at `stoptime`. The solver locates each bounce by its state-event search. `kind`
// is the event's schedule type: 3 falling (the load value), 2 rising, 1 either way.
// With `holdbelow` set, the first evaluation that finds the ball below the floor sets
// `heldbelow` and holds the run there until another thread's call ends it (at most 30 s):
// the run then leaves at its next safe point, inside the search for that crossing.
#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/SharedValue.h"
#include "engine/Thread.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace {

constexpr uint32_t kBounce = 7;  // the event number, the derivative section's second argument

struct zzsimblock {
  double t;
  double h, v;    // states
  double hd, vd;  // derivatives
  double hi, vi;  // initial conditions
  double g, e, h0, v0, stoptime, bounces, kind, holdbelow, heldbelow;
  zzcontrolblock zzctl;
  bool bouncing;  // true while the solver services the bounce
};

zzsimblock zzsim = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 9.81, 0.8, 1.0, 0.0, 2.0, 0.0, 3.0, 0.0, 0.0, {}, false};

struct zzsymbol {
  const char* name;
  uint32_t symbolType;
  void* address;
};
const zzsymbol zzsymbols[] = {
    {"t", 0, &zzsim.t},   {"h", 2, &zzsim.h},   {"v", 2, &zzsim.v},
    {"hd", 3, &zzsim.hd}, {"vd", 3, &zzsim.vd}, {"hi", 4, &zzsim.hi},
    {"vi", 4, &zzsim.vi}, {"g", 5, &zzsim.g},   {"e", 5, &zzsim.e},
    {"h0", 5, &zzsim.h0}, {"v0", 5, &zzsim.v0}, {"stoptime", 5, &zzsim.stoptime},
    {"bounces", 5, &zzsim.bounces}, {"kind", 5, &zzsim.kind},
    {"holdbelow", 5, &zzsim.holdbelow}, {"heldbelow", 5, &zzsim.heldbelow},
};
constexpr uint32_t kModelSymbols = sizeof zzsymbols / sizeof zzsymbols[0];

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i)
    PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  zzbindcontrolblock(index, kModelSymbols + 1, zzsim.zzctl);
  zzsetinstidx(zzsim.zzctl, index);
  return static_cast<int>(index);
}

void zzderivative(uint32_t index, uint32_t section) {
  if (section == kBounce) {
    zzsim.v = -zzsim.e * zzsim.v;
    zzsim.bounces += 1.0;
    return;
  }
  if (section != 500) return;
  zzsim.hd = zzsim.v;
  zzsim.vd = -zzsim.g;
  zzsim.hi = zzsim.h0;
  zzsim.vi = zzsim.v0;
  const uint32_t kind = zzsim.kind == 1.0 ? 1 : zzsim.kind == 2.0 ? 2 : 3;  // nothing else
  PlimSimScheduleEvent(index, 1, kBounce, kind, zzsim.h, &zzsim.bouncing);
  if (zzsim.h < 0.0 && LoadShared(&zzsim.holdbelow) != 0.0 && LoadShared(&zzsim.heldbelow) == 0.0) {
    StoreShared(&zzsim.heldbelow, 1.0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Thread::CancelRequested() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (zzsim.t >= zzsim.stoptime) zztrmt(zzgetinstidx(zzsim.zzctl), "stop");
}

void zzsimulation(uint32_t index) {
  if (zzsim.zzctl.zzicon == 0) {
    zznits(index, "");
    zzsim.bounces = 0.0;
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
