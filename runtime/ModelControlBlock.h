#pragma once
// The 47 control variables every generated model registers last, in this fixed order.
// The runtime reaches them by position only: control variable k is symbol
// 2 + 3d + m + k, d the state symbols and m the other model variables.
#include <cstdint>

#include "plim.h"

struct ModelControlBlock {
  enum Index : uint32_t {
    cint, ialg, nstp, maxt, mint, zzierr, zzstopflag, zzrnfl, zznist, zznblk,
    zzfrfl, zzjefl, zzndst, zzicon, zzicfl, zznavr, zzinstidx, zzstepstop, nciout, cioitg,
    cjvitg, cssitg, dpsitg, ecsitg, fdeitg, mxoitg, nrwitg, nxeitg, tjnitg, tsmitg,
    weditg, wesitg, wnditg, wxditg, cieitg, ubwitg, lbwitg, omfitg, cmd, dis,
    ndbug, plt, prn, malprn, rrr, save, zzticg,
    Count
  };

  struct Row {
    const char* name;
    PlimDataType datatype;
    PlimSymbolType symbolType;
  };

  // Name, datatype and symbol type of each control variable, by Index.
  static const Row rows[Count];
};
