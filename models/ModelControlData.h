#pragma once
// The model control block as both delivered models carry it: the 47 control variables
// with their load values, registered last and bound like every other variable.
#include <cstdint>

#include "runtime/ModelControlBlock.h"
#include "runtime/ModelInterface.h"

struct zzcontrolblock {
  double cint = 0.1;
  int32_t ialg = 2;
  int32_t nstp = 10;
  double maxt = 1e9;
  double mint = 1e-9;
  uint8_t zzierr = 0;
  uint8_t zzstopflag = 0;
  uint8_t zzrnfl = 0;
  int32_t zznist = 2;
  int32_t zznblk = 1;
  uint8_t zzfrfl = 0;
  uint8_t zzjefl = 0;
  int32_t zzndst = 0;
  int32_t zzicon = 0;
  uint8_t zzicfl = 0;
  int32_t zznavr = 0;
  int32_t zzinstidx = 0;
  uint8_t zzstepstop = 0;
  int32_t nciout = 1;
  int32_t cioitg = 55555555;
  uint8_t cjvitg = 1;
  double cssitg = 5.5555e+33;
  uint8_t dpsitg = 1;
  uint8_t ecsitg = 0;
  uint8_t fdeitg = 0;
  int32_t mxoitg = 6;
  uint8_t nrwitg = 0;
  uint8_t nxeitg = 0;
  double tjnitg = 0.2;
  uint8_t tsmitg = 0;
  uint8_t weditg = 1;
  uint8_t wesitg = 1;
  uint8_t wnditg = 0;
  uint8_t wxditg = 0;
  uint8_t cieitg = 1;
  int32_t ubwitg = -1;
  int32_t lbwitg = -1;
  int32_t omfitg = 222;
  int32_t cmd = 4;
  int32_t dis = 6;
  int32_t ndbug = 0;
  int32_t plt = 6;
  int32_t prn = 9;
  int32_t malprn = 10;
  int32_t rrr = 8;
  int32_t save = 3;
  double zzticg = 0.0;
};

// Registers the control variables as symbols first .. first + 46; only `ialg` carries a
// flag byte (byte 1).
inline void zzregistercontrolblock(uint32_t first) {
  for (uint32_t k = 0; k < ModelControlBlock::Count; ++k) {
    const ModelControlBlock::Row& row = ModelControlBlock::rows[k];
    PlimSimSetVariableDescriptor(first + k, row.name, row.datatype, row.symbolType, 0, 0, 0, 0, 0,
                                 0, -1.0, -1.0);
    PlimSimSetVariableExtendedInfo(first + k, k == ModelControlBlock::ialg ? 1 : 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0);
  }
}

// Binds the control variables of `block` to symbols first .. first + 46 of an instance.
inline void zzbindcontrolblock(uint32_t index, uint32_t first, zzcontrolblock& b) {
  void* const addresses[ModelControlBlock::Count] = {
      &b.cint,   &b.ialg,   &b.nstp,   &b.maxt,   &b.mint,       &b.zzierr,    &b.zzstopflag,
      &b.zzrnfl, &b.zznist, &b.zznblk, &b.zzfrfl, &b.zzjefl,     &b.zzndst,    &b.zzicon,
      &b.zzicfl, &b.zznavr, &b.zzinstidx, &b.zzstepstop, &b.nciout, &b.cioitg, &b.cjvitg,
      &b.cssitg, &b.dpsitg, &b.ecsitg, &b.fdeitg, &b.mxoitg,     &b.nrwitg,    &b.nxeitg,
      &b.tjnitg, &b.tsmitg, &b.weditg, &b.wesitg, &b.wnditg,     &b.wxditg,    &b.cieitg,
      &b.ubwitg, &b.lbwitg, &b.omfitg, &b.cmd,    &b.dis,        &b.ndbug,     &b.plt,
      &b.prn,    &b.malprn, &b.rrr,    &b.save,   &b.zzticg};
  for (uint32_t k = 0; k < ModelControlBlock::Count; ++k)
    PlimSimSetVariablePointer(index, first + k, addresses[k]);
}

// The data block is shared by every instance, and an instance may be created while a run
// of another one is in the block: the index is stored as the runtime stores it, atomically.
inline void zzsetinstidx(zzcontrolblock& b, uint32_t index) {
  __atomic_store_n(&b.zzinstidx, static_cast<int32_t>(index), __ATOMIC_RELAXED);
}
inline uint32_t zzgetinstidx(const zzcontrolblock& b) {
  return static_cast<uint32_t>(__atomic_load_n(&b.zzinstidx, __ATOMIC_RELAXED));
}
