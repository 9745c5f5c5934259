// A small model in generated-code style for the runtime tests: array and scalar
// integration states, one algebraic and one delay state, and variables of every
// datatype, including a string and a string array.
#include <cstdint>

#include "runtime/ModelControlBlock.h"
#include "runtime/ModelInterface.h"
#include "tests/testmodel/testmodel.h"

namespace {

struct zzsimblock {
  double t;
  double x[3], y;          // integration states
  double z;                // algebraic state
  double w;                // delay state
  double xd[3], yd;        // derivatives
  double zr;               // residual
  double wp;               // pending delay value
  double xi[3], yi;        // initial conditions
  double zi;
  double wi;
  double k;
  int32_t n;
  int16_t s;
  float f;
  uint8_t b;
  char name[16];
  char labels[3][8];
  double m[3][2];          // extents (2, 3): first subscript fastest
  // control block
  double cint;
  int32_t ialg, nstp;
  double maxt, mint;
  uint8_t zzierr, zzstopflag, zzrnfl;
  int32_t zznist, zznblk;
  uint8_t zzfrfl, zzjefl;
  int32_t zzndst, zzicon;
  uint8_t zzicfl;
  int32_t zznavr, zzinstidx;
  uint8_t zzstepstop;
  int32_t nciout, cioitg;
  uint8_t cjvitg;
  double cssitg;
  uint8_t dpsitg, ecsitg, fdeitg;
  int32_t mxoitg;
  uint8_t nrwitg, nxeitg;
  double tjnitg;
  uint8_t tsmitg, weditg, wesitg, wnditg, wxditg, cieitg;
  int32_t ubwitg, lbwitg, omfitg, cmd, dis, ndbug, plt, prn, malprn, rrr, save;
  double zzticg;
};

const zzsimblock zzload = {
    0.0, {1.0, 2.0, 3.0}, 4.0, 0.0, 0.0, {0, 0, 0}, 0, 0, 0, {1.0, 2.0, 3.0}, 4.0, 0.0, 0.0,
    0.5, 7, -3, 1.5f, 1, "hello", {"a", "bb", "ccc"}, {{1, 2}, {3, 4}, {5, 6}},
    // cint .. zzticg
    0.1, 5, 10, 1e9, 1e-9, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 55555555, 1, 5.5555e+33,
    1, 0, 0, 6, 0, 0, 0.2, 0, 1, 1, 0, 0, 0, -1, -1, 222, 4, 6, 0, 6, 9, 10, 8, 3, 0.0};

zzsimblock zzsim = zzload;

struct zzsymbol {
  const char* name;
  PlimDataType datatype;
  PlimSymbolType symbolType;
  uint32_t e1, e2;
  uint32_t firstExtraWord, secondExtraWord;
  void* address;
};

const zzsymbol zzsymbols[] = {
    {"t", 4, 0, 0, 0, 0, 0, &zzsim.t},
    {"x", 4, 2, 3, 0, 0, 0, zzsim.x},
    {"y", 4, 2, 0, 0, 0, 0, &zzsim.y},
    {"z", 4, 2, 0, 0, 0, 0, &zzsim.z},
    {"w", 4, 2, 0, 0, testmodel::kDelayEventKey, 0, &zzsim.w},
    {"xd", 4, 3, 3, 0, 0, 0, zzsim.xd},
    {"yd", 4, 3, 0, 0, 0, 0, &zzsim.yd},
    {"zr", 4, 3, 0, 0, 0, 0, &zzsim.zr},
    {"wp", 4, 3, 0, 0, 0, 0, &zzsim.wp},
    {"xi", 4, 4, 3, 0, 0, 0, zzsim.xi},
    {"yi", 4, 4, 0, 0, 0, 0, &zzsim.yi},
    {"zi", 4, 4, 0, 0, 0, 0, &zzsim.zi},
    {"wi", 4, 4, 0, 0, 0, 0, &zzsim.wi},
    {"k", 4, 5, 0, 0, 0, 0, &zzsim.k},
    {"n", 1, 5, 0, 0, 0, 0, &zzsim.n},
    {"s", 0, 5, 0, 0, 0, 0, &zzsim.s},
    {"f", 3, 5, 0, 0, 0, 0, &zzsim.f},
    {"b", 5, 5, 0, 0, 0, 0, &zzsim.b},
    {"name", 6, 5, 0, 0, 0, sizeof zzsim.name, zzsim.name},
    {"labels", 6, 5, 3, 0, 0, sizeof zzsim.labels[0], zzsim.labels},
    {"m", 4, 5, 2, 3, 0, 0, zzsim.m},
};
constexpr uint32_t kModelSymbols = sizeof zzsymbols / sizeof zzsymbols[0];
constexpr uint32_t kSymbols = kModelSymbols + ModelControlBlock::Count;

void* ControlAddress(uint32_t k) {
  void* const addresses[ModelControlBlock::Count] = {
      &zzsim.cint, &zzsim.ialg, &zzsim.nstp, &zzsim.maxt, &zzsim.mint, &zzsim.zzierr,
      &zzsim.zzstopflag, &zzsim.zzrnfl, &zzsim.zznist, &zzsim.zznblk, &zzsim.zzfrfl, &zzsim.zzjefl,
      &zzsim.zzndst, &zzsim.zzicon, &zzsim.zzicfl, &zzsim.zznavr, &zzsim.zzinstidx,
      &zzsim.zzstepstop, &zzsim.nciout, &zzsim.cioitg, &zzsim.cjvitg, &zzsim.cssitg, &zzsim.dpsitg,
      &zzsim.ecsitg, &zzsim.fdeitg, &zzsim.mxoitg, &zzsim.nrwitg, &zzsim.nxeitg, &zzsim.tjnitg,
      &zzsim.tsmitg, &zzsim.weditg, &zzsim.wesitg, &zzsim.wnditg, &zzsim.wxditg, &zzsim.cieitg,
      &zzsim.ubwitg, &zzsim.lbwitg, &zzsim.omfitg, &zzsim.cmd, &zzsim.dis, &zzsim.ndbug,
      &zzsim.plt, &zzsim.prn, &zzsim.malprn, &zzsim.rrr, &zzsim.save, &zzsim.zzticg};
  return addresses[k];
}

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i)
    PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  for (uint32_t k = 0; k < ModelControlBlock::Count; ++k)
    PlimSimSetVariablePointer(index, kModelSymbols + 1 + k, ControlAddress(k));
  // Shared by every instance; two creations, or a creation and a run, may meet here.
  __atomic_store_n(&zzsim.zzinstidx, static_cast<int32_t>(index), __ATOMIC_RELAXED);
  return static_cast<int>(index);
}

void zzderivative(uint32_t /*index*/, uint32_t section) {
  // Calls may meet: instances released on two threads are destroyed (section 1) at once,
  // and a run or a host evaluation may be evaluating meanwhile.
  __atomic_add_fetch(&testmodel::derivativeCalls[section < testmodel::kSections ? section : 0], 1u,
                     __ATOMIC_RELAXED);
  if (section != 500) return;
  for (int i = 0; i < 3; ++i) zzsim.xd[i] = -zzsim.k * zzsim.x[i];
  zzsim.yd = 1.0;
  // z^3 + z = (2y)^3 + 2y: the algebraic state is z = 2y.
  zzsim.zr = zzsim.z * zzsim.z * zzsim.z + zzsim.z - 8.0 * zzsim.y * zzsim.y * zzsim.y - 2.0 * zzsim.y;
}

}  // namespace

namespace testmodel {
uint32_t derivativeCalls[kSections];
void RestoreLoadValues() { zzsim = zzload; }
}

extern "C" void PlimSimMain(void) {
  // 4 state symbols: 2 integration, 1 algebraic, 1 delay; 12 other variables besides them.
  PlimSimSetSystemInfo(kSymbols, 2, 1, 1, kModelSymbols - 13, 1, 0, zzinitialize, nullptr,
                       zzderivative, 0);
  for (uint32_t i = 1; i <= kModelSymbols; ++i) {
    const zzsymbol& s = zzsymbols[i - 1];
    PlimSimSetVariableDescriptor(i, s.name, s.datatype, s.symbolType, s.e1, s.e2, 0, 0, 0, 0,
                                 i == 2 ? 1e-6 : -1.0, i == 2 ? 0.0 : -1.0);
    PlimSimSetVariableExtendedInfo(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s.firstExtraWord,
                                   s.secondExtraWord);
  }
  for (uint32_t k = 0; k < ModelControlBlock::Count; ++k) {
    const ModelControlBlock::Row& row = ModelControlBlock::rows[k];
    const uint32_t i = kModelSymbols + 1 + k;
    PlimSimSetVariableDescriptor(i, row.name, row.datatype, row.symbolType, 0, 0, 0, 0, 0, 0, -1.0,
                                 -1.0);
    PlimSimSetVariableExtendedInfo(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
}
