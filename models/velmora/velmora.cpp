// Model velmora: uptake, distribution and elimination of a substance in a body of
// weight bw, time in hours. Generated-code layout: one static data block `zzsim`, a
// registration entry, an initialize entry binding every instance to the block.
#include <cstdint>

#include "runtime/ModelInterface.h"

namespace {
// zzsim: the model's one data block, every variable in registration order.
struct zzsimblock {
  // Fields are declared in registration order: field n of this struct is variable n for the
  // runtime and entry n-1 of zzsymbols, so t is variable 1. Adding, removing or moving a field
  // means making the same change at the same position in the zzsim initializer and in zzsymbols,
  // and updating kSymbols to the new count.
  double t;
  // The thirteen doubles from alung through ab are the only entries registered with symbolType 2.
  // The next thirteen, z99988 to z99963, carry symbolType 3, and the thirteen after those, z99987
  // to z99962, carry symbolType 4. Thirteen is also the second value passed to
  // PlimSimSetSystemInfo.
  double alung;
  double av;
  double aucplas;
  double cumddose;
  double z99980;
  double duod;
  double al;
  double am;
  double ar;
  double aucr;
  double af;
  double as;
  double ab;
  double z99988;
  double z99986;
  double z99984;
  double z99982;
  double z99979;
  double z99977;
  double z99975;
  double z99973;
  double z99971;
  double z99969;
  double z99967;
  double z99965;
  double z99963;
  double z99987;
  double z99985;
  double z99983;
  double z99981;
  double z99978;
  double z99976;
  double z99974;
  double z99972;
  double z99970;
  double z99968;
  double z99966;
  double z99964;
  double z99962;
  // Every double from stoptime through cb is registered with symbolType 5. Among them, flag index
  // 1 is set for exactly those that start from an explicit model value rather than 5.5555e+33,
  // such as stoptime, bw, dose, bav and klung.
  double stoptime;
  double bw;
  double dose;
  double ivdose;
  double ddose;
  double inhdose;
  double dosingdays;
  double dwdose;
  double per1;
  double dur1;
  double per2;
  double dur2;
  double fnight;
  double days1;
  double dayon;
  double bav;
  double dwrnight;
  double dwrday;
  double kvl;
  double kvf;
  double kvr;
  double kvb;
  double kvv;
  double kqc;
  double kql;
  double kqf;
  double kqs;
  double kqb;
  double kas;
  double kt;
  double kad;
  double pl;
  double pf;
  double pr;
  double ps;
  double pb;
  double kfc;
  double kf;
  double iv;
  double vf;
  double vl;
  double vr;
  double vb;
  double vv;
  double vs;
  double qc;
  double ql;
  double qf;
  double qs;
  double qb;
  double qr;
  double days;
  // months is the only symbolType 5 entry whose eleven flag bytes are all zero.
  double months;
  double z99999;
  double rinh;
  double ralung;
  double rabslung;
  // klung is the only entry in zzsymbols with both flag index 1 and flag index 3 set.
  double klung;
  double rav;
  double cvf;
  double cvl;
  double cvr;
  double cvs;
  double cvb;
  double ca;
  double z99998;
  double z99997;
  double ddoserate;
  double z99996;
  double z99995;
  double cumgdose;
  double cumodose;
  double z99994;
  double z99993;
  double z99992;
  double z99991;
  double z99990;
  double z99989;
  double dwing;
  double rabs;
  double stom;
  double rtsd;
  double rstom;
  double rabd;
  double rduod;
  double ral;
  double ram;
  double rab;
  double cl;
  double amvl;
  double ambw;
  double rar;
  double cr;
  double raf;
  double cf;
  double ras;
  double cs;
  double rabr;
  double cb;
  // cint, ialg, nstp, maxt and mint each carry a symbolType of their own, 6 through 10 in that
  // order.
  double cint;
  // From here the block mixes widths. Each zzsymbols entry pairs its field with datatype 1 for
  // int32_t, 5 for uint8_t and 4 for double, and that code must keep matching the C type of the
  // field it points at. ialg is also the only entry with flag index 0 set.
  int32_t ialg;
  int32_t nstp;
  double maxt;
  double mint;
  // zzierr alone has symbolType 11. zzstopflag through zzstepstop share symbolType 12, and nciout
  // through save share symbolType 13.
  uint8_t zzierr;
  uint8_t zzstopflag;
  uint8_t zzrnfl;
  int32_t zznist;
  int32_t zznblk;
  uint8_t zzfrfl;
  uint8_t zzjefl;
  int32_t zzndst;
  int32_t zzicon;
  uint8_t zzicfl;
  int32_t zznavr;
  // zzinitialize writes the instance index it was last called with into this field. Every instance
  // is bound to this one block, so a later call replaces the earlier value.
  int32_t zzinstidx;
  uint8_t zzstepstop;
  int32_t nciout;
  int32_t cioitg;
  uint8_t cjvitg;
  // cssitg and tjnitg are the only doubles in the symbolType 13 run and are registered with
  // datatype 4. The rest of that run uses 1 or 5.
  double cssitg;
  uint8_t dpsitg;
  uint8_t ecsitg;
  uint8_t fdeitg;
  int32_t mxoitg;
  uint8_t nrwitg;
  uint8_t nxeitg;
  double tjnitg;
  uint8_t tsmitg;
  uint8_t weditg;
  uint8_t wesitg;
  uint8_t wnditg;
  uint8_t wxditg;
  uint8_t cieitg;
  int32_t ubwitg;
  int32_t lbwitg;
  int32_t omfitg;
  int32_t cmd;
  int32_t dis;
  int32_t ndbug;
  int32_t plt;
  int32_t prn;
  int32_t malprn;
  int32_t rrr;
  int32_t save;
  // This last field is registered as variable 186 and is the only entry with symbolType 1. t is
  // the only entry with symbolType 0.
  double zzticg;
};

// Aggregate initialization is positional. Each value lands in the field at the same position in
// zzsimblock, and the trailing names are labels the compiler never checks. A value inserted or
// dropped in the middle shifts every later field: with one extra value before stoptime, bw would
// receive 24.0. All values are constants, so the block holds them before PlimSimMain runs.
zzsimblock zzsim = {
    0.0,  // t
    5.5555e+33,  // alung
    5.5555e+33,  // av
    5.5555e+33,  // aucplas
    5.5555e+33,  // cumddose
    5.5555e+33,  // z99980
    5.5555e+33,  // duod
    5.5555e+33,  // al
    5.5555e+33,  // am
    5.5555e+33,  // ar
    5.5555e+33,  // aucr
    5.5555e+33,  // af
    5.5555e+33,  // as
    5.5555e+33,  // ab
    5.5555e+33,  // z99988
    5.5555e+33,  // z99986
    5.5555e+33,  // z99984
    5.5555e+33,  // z99982
    5.5555e+33,  // z99979
    5.5555e+33,  // z99977
    5.5555e+33,  // z99975
    5.5555e+33,  // z99973
    5.5555e+33,  // z99971
    5.5555e+33,  // z99969
    5.5555e+33,  // z99967
    5.5555e+33,  // z99965
    5.5555e+33,  // z99963
    5.5555e+33,  // z99987
    5.5555e+33,  // z99985
    5.5555e+33,  // z99983
    5.5555e+33,  // z99981
    5.5555e+33,  // z99978
    5.5555e+33,  // z99976
    5.5555e+33,  // z99974
    5.5555e+33,  // z99972
    5.5555e+33,  // z99970
    5.5555e+33,  // z99968
    5.5555e+33,  // z99966
    5.5555e+33,  // z99964
    5.5555e+33,  // z99962
    24.0,  // stoptime
    0.22,  // bw
    0.0,  // dose
    0.0,  // ivdose
    0.0,  // ddose
    0.0,  // inhdose
    1.0,  // dosingdays
    0.0,  // dwdose
    1.5,  // per1
    0.75,  // dur1
    3.0,  // per2
    0.5,  // dur2
    0.8,  // fnight
    7.0,  // days1
    5.5555e+33,  // dayon
    1.0,  // bav
    5.5555e+33,  // dwrnight
    5.5555e+33,  // dwrday
    0.04,  // kvl
    0.07,  // kvf
    0.04,  // kvr
    0.012,  // kvb
    0.06,  // kvv
    15.0,  // kqc
    0.25,  // kql
    0.09,  // kqf
    0.2,  // kqs
    0.03,  // kqb
    0.83,  // kas
    0.0,  // kt
    0.0258,  // kad
    1.2,  // pl
    5.57,  // pf
    1.4,  // pr
    0.15,  // ps
    1.4,  // pb
    2.6,  // kfc
    5.5555e+33,  // kf
    5.5555e+33,  // iv
    5.5555e+33,  // vf
    5.5555e+33,  // vl
    5.5555e+33,  // vr
    5.5555e+33,  // vb
    5.5555e+33,  // vv
    5.5555e+33,  // vs
    5.5555e+33,  // qc
    5.5555e+33,  // ql
    5.5555e+33,  // qf
    5.5555e+33,  // qs
    5.5555e+33,  // qb
    5.5555e+33,  // qr
    5.5555e+33,  // days
    5.5555e+33,  // months
    5.5555e+33,  // z99999
    5.5555e+33,  // rinh
    5.5555e+33,  // ralung
    5.5555e+33,  // rabslung
    0.028,  // klung
    5.5555e+33,  // rav
    5.5555e+33,  // cvf
    5.5555e+33,  // cvl
    5.5555e+33,  // cvr
    5.5555e+33,  // cvs
    5.5555e+33,  // cvb
    5.5555e+33,  // ca
    5.5555e+33,  // z99998
    5.5555e+33,  // z99997
    5.5555e+33,  // ddoserate
    5.5555e+33,  // z99996
    5.5555e+33,  // z99995
    5.5555e+33,  // cumgdose
    5.5555e+33,  // cumodose
    5.5555e+33,  // z99994
    5.5555e+33,  // z99993
    5.5555e+33,  // z99992
    5.5555e+33,  // z99991
    5.5555e+33,  // z99990
    5.5555e+33,  // z99989
    5.5555e+33,  // dwing
    5.5555e+33,  // rabs
    5.5555e+33,  // stom
    5.5555e+33,  // rtsd
    5.5555e+33,  // rstom
    5.5555e+33,  // rabd
    5.5555e+33,  // rduod
    5.5555e+33,  // ral
    5.5555e+33,  // ram
    5.5555e+33,  // rab
    5.5555e+33,  // cl
    5.5555e+33,  // amvl
    5.5555e+33,  // ambw
    5.5555e+33,  // rar
    5.5555e+33,  // cr
    5.5555e+33,  // raf
    5.5555e+33,  // cf
    5.5555e+33,  // ras
    5.5555e+33,  // cs
    5.5555e+33,  // rabr
    5.5555e+33,  // cb
    0.1,  // cint
    2,  // ialg
    10,  // nstp
    1e9,  // maxt
    1e-9,  // mint
    0,  // zzierr
    0,  // zzstopflag
    0,  // zzrnfl
    2,  // zznist
    1,  // zznblk
    0,  // zzfrfl
    0,  // zzjefl
    0,  // zzndst
    0,  // zzicon
    0,  // zzicfl
    0,  // zznavr
    0,  // zzinstidx
    0,  // zzstepstop
    1,  // nciout
    55555555,  // cioitg
    1,  // cjvitg
    5.5555e+33,  // cssitg
    1,  // dpsitg
    0,  // ecsitg
    0,  // fdeitg
    6,  // mxoitg
    0,  // nrwitg
    0,  // nxeitg
    0.2,  // tjnitg
    0,  // tsmitg
    1,  // weditg
    1,  // wesitg
    0,  // wnditg
    0,  // wxditg
    1,  // cieitg
    -1,  // ubwitg
    -1,  // lbwitg
    222,  // omfitg
    4,  // cmd
    6,  // dis
    0,  // ndbug
    6,  // plt
    9,  // prn
    10,  // malprn
    8,  // rrr
    3,  // save
    0.0,  // zzticg
};


// One registration record. The name and the two type codes go to PlimSimSetVariableDescriptor, the
// flag bytes to PlimSimSetVariableExtendedInfo, and the address to PlimSimSetVariablePointer.
struct zzsymbol {
  const char* name;
  uint32_t datatype;
  uint32_t symbolType;
  // The array is exactly eleven bytes because PlimSimMain forwards flags[0] through flags[10]
  // positionally as eleven separate arguments. Changing the size means changing that call as well.
  uint8_t flags[11];
  // This points into the static zzsim block, so it stays valid for the whole program. zzinitialize
  // hands out the same pointer whatever instance index it is given.
  void* address;
};

// Entry i-1 describes variable i, in the same order as the fields of zzsimblock. For example, bw
// is the 42nd field, so it sits at zzsymbols[41] and is registered as variable 42. The array
// bound, the number of initializers and kSymbols must all agree at 186. Fewer initializers would
// leave trailing entries zero-filled, with a null name and a null address.
const zzsymbol zzsymbols[186] = {
    {"t", 4, 0, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.t},
    {"alung", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.alung},
    {"av", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.av},
    {"aucplas", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.aucplas},
    {"cumddose", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cumddose},
    {"z99980", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99980},
    {"duod", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.duod},
    {"al", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.al},
    {"am", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.am},
    {"ar", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ar},
    {"aucr", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.aucr},
    {"af", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.af},
    {"as", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.as},
    {"ab", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ab},
    {"z99988", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99988},
    {"z99986", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99986},
    {"z99984", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99984},
    {"z99982", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99982},
    {"z99979", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99979},
    {"z99977", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99977},
    {"z99975", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99975},
    {"z99973", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99973},
    {"z99971", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99971},
    {"z99969", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99969},
    {"z99967", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99967},
    {"z99965", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99965},
    {"z99963", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99963},
    {"z99987", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99987},
    {"z99985", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99985},
    {"z99983", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99983},
    {"z99981", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99981},
    {"z99978", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99978},
    {"z99976", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99976},
    {"z99974", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99974},
    {"z99972", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99972},
    {"z99970", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99970},
    {"z99968", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99968},
    {"z99966", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99966},
    {"z99964", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99964},
    {"z99962", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99962},
    {"stoptime", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.stoptime},
    {"bw", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.bw},
    {"dose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dose},
    {"ivdose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ivdose},
    {"ddose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ddose},
    {"inhdose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.inhdose},
    {"dosingdays", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dosingdays},
    {"dwdose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dwdose},
    {"per1", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.per1},
    {"dur1", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dur1},
    {"per2", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.per2},
    {"dur2", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dur2},
    {"fnight", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.fnight},
    {"days1", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.days1},
    {"dayon", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dayon},
    {"bav", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.bav},
    {"dwrnight", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dwrnight},
    {"dwrday", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dwrday},
    {"kvl", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kvl},
    {"kvf", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kvf},
    {"kvr", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kvr},
    {"kvb", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kvb},
    {"kvv", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kvv},
    {"kqc", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kqc},
    {"kql", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kql},
    {"kqf", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kqf},
    {"kqs", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kqs},
    {"kqb", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kqb},
    {"kas", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kas},
    {"kt", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kt},
    {"kad", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kad},
    {"pl", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.pl},
    {"pf", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.pf},
    {"pr", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.pr},
    {"ps", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ps},
    {"pb", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.pb},
    {"kfc", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kfc},
    {"kf", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.kf},
    {"iv", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.iv},
    {"vf", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.vf},
    {"vl", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.vl},
    {"vr", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.vr},
    {"vb", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.vb},
    {"vv", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.vv},
    {"vs", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.vs},
    {"qc", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qc},
    {"ql", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ql},
    {"qf", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qf},
    {"qs", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qs},
    {"qb", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qb},
    {"qr", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qr},
    {"days", 4, 5, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.days},
    {"months", 4, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.months},
    {"z99999", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99999},
    {"rinh", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rinh},
    {"ralung", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ralung},
    {"rabslung", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabslung},
    {"klung", 4, 5, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.klung},
    {"rav", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rav},
    {"cvf", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvf},
    {"cvl", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvl},
    {"cvr", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvr},
    {"cvs", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvs},
    {"cvb", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvb},
    {"ca", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ca},
    {"z99998", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99998},
    {"z99997", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99997},
    {"ddoserate", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ddoserate},
    {"z99996", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99996},
    {"z99995", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99995},
    {"cumgdose", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cumgdose},
    {"cumodose", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cumodose},
    {"z99994", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99994},
    {"z99993", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99993},
    {"z99992", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99992},
    {"z99991", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99991},
    {"z99990", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99990},
    {"z99989", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99989},
    {"dwing", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.dwing},
    {"rabs", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabs},
    {"stom", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.stom},
    {"rtsd", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rtsd},
    {"rstom", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rstom},
    {"rabd", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabd},
    {"rduod", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rduod},
    {"ral", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ral},
    {"ram", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ram},
    {"rab", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rab},
    {"cl", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cl},
    {"amvl", 4, 5, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.amvl},
    {"ambw", 4, 5, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ambw},
    {"rar", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rar},
    {"cr", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cr},
    {"raf", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.raf},
    {"cf", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cf},
    {"ras", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ras},
    {"cs", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cs},
    {"rabr", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabr},
    {"cb", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cb},
    {"cint", 4, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.cint},
    {"ialg", 1, 7, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ialg},
    {"nstp", 1, 8, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.nstp},
    {"maxt", 4, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.maxt},
    {"mint", 4, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.mint},
    {"zzierr", 5, 11, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzierr},
    {"zzstopflag", 5, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzstopflag},
    {"zzrnfl", 5, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzrnfl},
    {"zznist", 1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zznist},
    {"zznblk", 1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zznblk},
    {"zzfrfl", 5, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzfrfl},
    {"zzjefl", 5, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzjefl},
    {"zzndst", 1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzndst},
    {"zzicon", 1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzicon},
    {"zzicfl", 5, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzicfl},
    {"zznavr", 1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zznavr},
    {"zzinstidx", 1, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzinstidx},
    {"zzstepstop", 5, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzstepstop},
    {"nciout", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.nciout},
    {"cioitg", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.cioitg},
    {"cjvitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.cjvitg},
    {"cssitg", 4, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.cssitg},
    {"dpsitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dpsitg},
    {"ecsitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ecsitg},
    {"fdeitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.fdeitg},
    {"mxoitg", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.mxoitg},
    {"nrwitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.nrwitg},
    {"nxeitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.nxeitg},
    {"tjnitg", 4, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.tjnitg},
    {"tsmitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.tsmitg},
    {"weditg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.weditg},
    {"wesitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.wesitg},
    {"wnditg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.wnditg},
    {"wxditg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.wxditg},
    {"cieitg", 5, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.cieitg},
    {"ubwitg", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ubwitg},
    {"lbwitg", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.lbwitg},
    {"omfitg", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.omfitg},
    {"cmd", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.cmd},
    {"dis", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dis},
    {"ndbug", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ndbug},
    {"plt", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.plt},
    {"prn", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.prn},
    {"malprn", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.malprn},
    {"rrr", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.rrr},
    {"save", 1, 13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.save},
    {"zzticg", 4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.zzticg},
};


// This single count is the loop bound in both zzinitialize and PlimSimMain and the first argument
// of PlimSimSetSystemInfo. Because all three share it, the number announced to the runtime matches
// the number of variables described and bound.
constexpr uint32_t kSymbols = 186;

// Handed to the runtime through PlimSimSetSystemInfo, this function takes an instance index and
// binds variables 1 to 186 of that instance to the addresses in zzsymbols. Those addresses are
// fields of the one static zzsim, so any two instances share the same storage. It then records the
// index in zzsim.zzinstidx and returns it as int.
int zzinitialize(uint32_t index) {
  // Variable numbers run from 1 to kSymbols while the array is indexed from 0, hence i - 1.
  // Starting i at 0 would bind a variable 0 and, on the first pass, read the entry before the
  // start of the array.
  for (uint32_t i = 1; i <= kSymbols; ++i) PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  // The index is stored only after all pointers are set, so it goes into the shared block this
  // instance has just been bound to.
  zzsim.zzinstidx = static_cast<int32_t>(index);
  return static_cast<int>(index);
}

}  // namespace

// extern "C" keeps this name unmangled, so it can be found under exactly this symbol. The calls
// run in a fixed order: system information, including the symbol count and zzinitialize, comes
// before any variable descriptor, and each variable's descriptor comes before its extended
// information.
extern "C" void PlimSimMain(void) {
  // kSymbols and zzinitialize are the only arguments drawn from this file; the rest are fixed
  // constants. zzinitialize is the one function passed, with nullptr in the two following pointer
  // positions.
  PlimSimSetSystemInfo(kSymbols, 13, 0, 0, 99, 1, 0, zzinitialize, nullptr, nullptr, 0);
  for (uint32_t i = 1; i <= kSymbols; ++i) {
    const zzsymbol& s = zzsymbols[i - 1];
    // Only name, datatype and symbolType differ from one symbol to the next. Every descriptor gets
    // the same six zeros and the same two -1.0 values in its remaining slots.
    PlimSimSetVariableDescriptor(i, s.name, s.datatype, s.symbolType, 0, 0, 0, 0, 0, 0, -1.0, -1.0);
    // The eleven flag bytes are forwarded in array order, followed by the same two zeros for every
    // symbol. Indexes 0 to 10 stay in range only while flags remains eleven bytes long.
    PlimSimSetVariableExtendedInfo(i, s.flags[0], s.flags[1], s.flags[2], s.flags[3], s.flags[4],
                                   s.flags[5], s.flags[6], s.flags[7], s.flags[8], s.flags[9],
                                   s.flags[10], 0, 0);
  }
}
