// A small model in generated-code style with the three debugging variables, for the
// debugger tests: y' = -k y and a clock c' = 1. As generated code with debugging
// information does, it keeps `zzlinenum`, `zzfilename` and `zzblockname` up to date:
//  - initial section: block "initial", line 5;
//  - dynamic loop, before every interval: block "dynamic", line 10, and a debug tick
//    (zzdebugtick) when `looptick` is set;
//  - derivative section: block "deriv", line 20 then 21, and line 22 from the time
//    `lateat` on; from `underflowat` on (when above 0) line 22 underflows; a debug tick
//    ends the section when `derivtick` is set.
#include <cstdint>
#include <cstring>

#include "engine/SharedValue.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace {

constexpr uint32_t kTextCell = 32;

struct zzsimblock {
  double t;
  double y, c;    // states
  double yd, cd;  // derivatives
  double yi, ci;  // initial conditions
  double k, y0, stoptime, lateat, underflowat, looptick, derivtick, scratch;
  int32_t zzlinenum;
  char zzfilename[kTextCell];
  char zzblockname[kTextCell];
  zzcontrolblock zzctl;
};

zzsimblock zzsim = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.35, 0.0, 0.0, 0.0, 0.0,
                    0, "", "", {}};

struct zzsymbol {
  const char* name;
  PlimDataType datatype;
  PlimSymbolType symbolType;
  void* address;
};
const zzsymbol zzsymbols[] = {
    {"t", 4, 0, &zzsim.t},
    {"y", 4, 2, &zzsim.y},
    {"c", 4, 2, &zzsim.c},
    {"yd", 4, 3, &zzsim.yd},
    {"cd", 4, 3, &zzsim.cd},
    {"yi", 4, 4, &zzsim.yi},
    {"ci", 4, 4, &zzsim.ci},
    {"k", 4, 5, &zzsim.k},
    {"y0", 4, 5, &zzsim.y0},
    {"stoptime", 4, 5, &zzsim.stoptime},
    {"lateat", 4, 5, &zzsim.lateat},
    {"underflowat", 4, 5, &zzsim.underflowat},
    {"looptick", 4, 5, &zzsim.looptick},
    {"derivtick", 4, 5, &zzsim.derivtick},
    {"scratch", 4, 5, &zzsim.scratch},
    {"zzlinenum", 1, 5, &zzsim.zzlinenum},
    {"zzfilename", 6, 5, zzsim.zzfilename},
    {"zzblockname", 6, 5, zzsim.zzblockname},
};
constexpr uint32_t kModelSymbols = sizeof zzsymbols / sizeof zzsymbols[0];

void zzsetblock(const char* block, int32_t line) {
  std::strncpy(zzsim.zzblockname, block, kTextCell - 1);
  zzsim.zzlinenum = line;
}

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i)
    PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  zzbindcontrolblock(index, kModelSymbols + 1, zzsim.zzctl);
  // Shared by every instance: an instance may be created while a run of another one is
  // in the block, so the index is stored as the runtime stores it.
  zzsetinstidx(zzsim.zzctl, index);
  return static_cast<int>(index);
}

void zzderivative(uint32_t /*index*/, uint32_t section) {
  if (section != 500) return;
  zzsetblock("deriv", 20);
  zzsim.yd = -zzsim.k * zzsim.y;
  zzsim.zzlinenum = 21;
  zzsim.cd = 1.0;
  if (zzsim.t >= zzsim.lateat) {
    zzsim.zzlinenum = 22;
    if (zzsim.underflowat > 0.0 && zzsim.t >= zzsim.underflowat) {
      volatile double tiny = 1e-300;
      zzsim.scratch = tiny * tiny;
    }
  }
  zzsim.yi = zzsim.y0;
  zzsim.ci = 0.0;
  if (zzsim.derivtick != 0.0) zzdebugtick();
  if (zzsim.t >= zzsim.stoptime) zztrmt(zzgetinstidx(zzsim.zzctl), "stop");
}

void zzsimulation(uint32_t index) {
  if (zzsim.zzctl.zzicon == 0) {
    std::strncpy(zzsim.zzfilename, "debugmodel.csl", kTextCell - 1);
    zzsetblock("initial", 5);
    zznits(index, "");
    zzrset(index);
  }
  while (!LoadShared(&zzsim.zzctl.zzstopflag) && !LoadShared(&zzsim.zzctl.zzstepstop)) {
    zzsetblock("dynamic", 10);
    if (zzsim.looptick != 0.0) zzdebugtick();
    PlimSimIntegrate(index);
  }
}

}  // namespace

extern "C" void PlimSimMain(void) {
  PlimSimSetSystemInfo(kModelSymbols + ModelControlBlock::Count, 2, 0, 0, kModelSymbols - 7, 1, 0,
                       zzinitialize, zzsimulation, zzderivative, 0);
  for (uint32_t i = 1; i <= kModelSymbols; ++i) {
    const zzsymbol& s = zzsymbols[i - 1];
    PlimSimSetVariableDescriptor(i, s.name, s.datatype, s.symbolType, 0, 0, 0, 0, 0, 0, -1.0, -1.0);
    PlimSimSetVariableExtendedInfo(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   s.datatype == PlimDataTypeString ? kTextCell : 0);
  }
  zzregistercontrolblock(kModelSymbols + 1);
}
