// Model quensit: uptake, distribution and elimination of a substance in a body of weight
// bw, time in hours. The variant of velmora without the lung compartment, with the area
// under the liver concentration as a state and a night window of `darkhrs` hours.
// Generated-code layout: one static data block `zzsim`, a registration entry, an
// initialize entry binding every instance to the block, the simulation driver and the
// derivative section.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/SharedValue.h"
#include "models/ModelControlData.h"
#include "runtime/ModelInterface.h"
#include "runtime/operators/ModelOperators.h"

namespace {

constexpr uint32_t kSymbols = 184;
constexpr uint32_t kModelSymbols = 137;  // the control block follows

struct zzsymbol {
  const char* name;
  uint32_t datatype;
  uint32_t symbolType;
  uint8_t flags[11];
  void* address;
};

// zzsim: the model's one data block, every variable in registration order.
struct zzsimblock {
  double t;
  double av;
  double aucplas;
  double cumddose;
  double z99983;
  double duod;
  double al;
  double am;
  double aucl;
  double ar;
  double aucr;
  double af;
  double as;
  double ab;
  double z99989;
  double z99987;
  double z99985;
  double z99982;
  double z99980;
  double z99978;
  double z99976;
  double z99974;
  double z99972;
  double z99970;
  double z99968;
  double z99966;
  double z99964;
  double z99988;
  double z99986;
  double z99984;
  double z99981;
  double z99979;
  double z99977;
  double z99975;
  double z99973;
  double z99971;
  double z99969;
  double z99967;
  double z99965;
  double z99963;
  double stoptime;
  double bw;
  double dose;
  double ivdose;
  double ddose;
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
  double darkhrs;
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
  double qclearc;
  double qclear;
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
  double months;
  double rav;
  double cvf;
  double cvl;
  double cvr;
  double cvs;
  double cvb;
  double ca;
  double z99999;
  double z99998;
  double ddoserate;
  double z99997;
  double z99996;
  double cumgdose;
  double cumodose;
  double rabs;
  double stom;
  double rtsd;
  double rstom;
  double dwing;
  double rabd;
  double rduod;
  double z99995;
  double z99994;
  double z99993;
  double z99992;
  double z99991;
  double z99990;
  double ral;
  double ram;
  double rab;
  double cl;
  double amvl;
  double ambw;
  double ambw34;
  double rar;
  double cr;
  double raf;
  double cf;
  double ras;
  double cs;
  double rabr;
  double cb;
  zzcontrolblock zzctl;  // symbols 138-184
};
static_assert(offsetof(zzsimblock, zzctl) == kModelSymbols * sizeof(double),
              "symbols 1-137 are one unbroken run of doubles");

zzsimblock zzsim = {
    0.0,  // t
    5.5555e+33,  // av
    5.5555e+33,  // aucplas
    5.5555e+33,  // cumddose
    5.5555e+33,  // z99983
    5.5555e+33,  // duod
    5.5555e+33,  // al
    5.5555e+33,  // am
    5.5555e+33,  // aucl
    5.5555e+33,  // ar
    5.5555e+33,  // aucr
    5.5555e+33,  // af
    5.5555e+33,  // as
    5.5555e+33,  // ab
    5.5555e+33,  // z99989
    5.5555e+33,  // z99987
    5.5555e+33,  // z99985
    5.5555e+33,  // z99982
    5.5555e+33,  // z99980
    5.5555e+33,  // z99978
    5.5555e+33,  // z99976
    5.5555e+33,  // z99974
    5.5555e+33,  // z99972
    5.5555e+33,  // z99970
    5.5555e+33,  // z99968
    5.5555e+33,  // z99966
    5.5555e+33,  // z99964
    5.5555e+33,  // z99988
    5.5555e+33,  // z99986
    5.5555e+33,  // z99984
    5.5555e+33,  // z99981
    5.5555e+33,  // z99979
    5.5555e+33,  // z99977
    5.5555e+33,  // z99975
    5.5555e+33,  // z99973
    5.5555e+33,  // z99971
    5.5555e+33,  // z99969
    5.5555e+33,  // z99967
    5.5555e+33,  // z99965
    5.5555e+33,  // z99963
    24.0,  // stoptime
    0.22,  // bw
    0.0,  // dose
    0.0,  // ivdose
    0.0,  // ddose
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
    8.0,  // darkhrs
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
    0.0075,  // kas
    0.0,  // kt
    0.1,  // kad
    1.2,  // pl
    7.55,  // pf
    1.4,  // pr
    1.0,  // ps
    1.4,  // pb
    2.2,  // kfc
    5.5555e+33,  // kf
    0.0,  // qclearc
    5.5555e+33,  // qclear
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
    5.5555e+33,  // rav
    5.5555e+33,  // cvf
    5.5555e+33,  // cvl
    5.5555e+33,  // cvr
    5.5555e+33,  // cvs
    5.5555e+33,  // cvb
    5.5555e+33,  // ca
    5.5555e+33,  // z99999
    5.5555e+33,  // z99998
    5.5555e+33,  // ddoserate
    5.5555e+33,  // z99997
    5.5555e+33,  // z99996
    5.5555e+33,  // cumgdose
    5.5555e+33,  // cumodose
    5.5555e+33,  // rabs
    5.5555e+33,  // stom
    5.5555e+33,  // rtsd
    5.5555e+33,  // rstom
    5.5555e+33,  // dwing
    5.5555e+33,  // rabd
    5.5555e+33,  // rduod
    5.5555e+33,  // z99995
    5.5555e+33,  // z99994
    5.5555e+33,  // z99993
    5.5555e+33,  // z99992
    5.5555e+33,  // z99991
    5.5555e+33,  // z99990
    5.5555e+33,  // ral
    5.5555e+33,  // ram
    5.5555e+33,  // rab
    5.5555e+33,  // cl
    5.5555e+33,  // amvl
    5.5555e+33,  // ambw
    5.5555e+33,  // ambw34
    5.5555e+33,  // rar
    5.5555e+33,  // cr
    5.5555e+33,  // raf
    5.5555e+33,  // cf
    5.5555e+33,  // ras
    5.5555e+33,  // cs
    5.5555e+33,  // rabr
    5.5555e+33,  // cb
    {},  // the control block, with its load values
};

const zzsymbol zzsymbols[kModelSymbols] = {
    {"t", 4, 0, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.t},
    {"av", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.av},
    {"aucplas", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.aucplas},
    {"cumddose", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cumddose},
    {"z99983", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99983},
    {"duod", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.duod},
    {"al", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.al},
    {"am", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.am},
    {"aucl", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.aucl},
    {"ar", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ar},
    {"aucr", 4, 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.aucr},
    {"af", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.af},
    {"as", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.as},
    {"ab", 4, 2, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ab},
    {"z99989", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99989},
    {"z99987", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99987},
    {"z99985", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99985},
    {"z99982", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99982},
    {"z99980", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99980},
    {"z99978", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99978},
    {"z99976", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99976},
    {"z99974", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99974},
    {"z99972", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99972},
    {"z99970", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99970},
    {"z99968", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99968},
    {"z99966", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99966},
    {"z99964", 4, 3, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99964},
    {"z99988", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99988},
    {"z99986", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99986},
    {"z99984", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99984},
    {"z99981", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99981},
    {"z99979", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99979},
    {"z99977", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99977},
    {"z99975", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99975},
    {"z99973", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99973},
    {"z99971", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99971},
    {"z99969", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99969},
    {"z99967", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99967},
    {"z99965", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99965},
    {"z99963", 4, 4, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99963},
    {"stoptime", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.stoptime},
    {"bw", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.bw},
    {"dose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.dose},
    {"ivdose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ivdose},
    {"ddose", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.ddose},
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
    {"darkhrs", 4, 5, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, &zzsim.darkhrs},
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
    {"qclearc", 4, 5, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qclearc},
    {"qclear", 4, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &zzsim.qclear},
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
    {"rav", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rav},
    {"cvf", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvf},
    {"cvl", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvl},
    {"cvr", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvr},
    {"cvs", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvs},
    {"cvb", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cvb},
    {"ca", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ca},
    {"z99999", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99999},
    {"z99998", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99998},
    {"ddoserate", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ddoserate},
    {"z99997", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99997},
    {"z99996", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99996},
    {"cumgdose", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cumgdose},
    {"cumodose", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cumodose},
    {"rabs", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabs},
    {"stom", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.stom},
    {"rtsd", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rtsd},
    {"rstom", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rstom},
    {"dwing", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.dwing},
    {"rabd", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabd},
    {"rduod", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rduod},
    {"z99995", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99995},
    {"z99994", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99994},
    {"z99993", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99993},
    {"z99992", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99992},
    {"z99991", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99991},
    {"z99990", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.z99990},
    {"ral", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ral},
    {"ram", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ram},
    {"rab", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rab},
    {"cl", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cl},
    {"amvl", 4, 5, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.amvl},
    {"ambw", 4, 5, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ambw},
    {"ambw34", 4, 5, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ambw34},
    {"rar", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rar},
    {"cr", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cr},
    {"raf", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.raf},
    {"cf", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cf},
    {"ras", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.ras},
    {"cs", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cs},
    {"rabr", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.rabr},
    {"cb", 4, 5, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}, &zzsim.cb},
};

int zzinitialize(uint32_t index) {
  for (uint32_t i = 1; i <= kModelSymbols; ++i) PlimSimSetVariablePointer(index, i, zzsymbols[i - 1].address);
  zzbindcontrolblock(index, kModelSymbols + 1, zzsim.zzctl);
  zzsetinstidx(zzsim.zzctl, index);
  return static_cast<int>(index);
}

// The derivative section: every equation of the model, evaluated whenever the
// integrator needs the rates. Only section 500 computes; the one data block serves
// every instance.
void zzderivative(uint32_t /*index*/, uint32_t section) {
  if (section != 500) return;
  zzsimblock& z = zzsim;

  z.cf = z.af / z.vf;
  z.cvf = z.cf / z.pf;
  z.cl = z.al / z.vl;
  z.cvl = z.cl / z.pl;
  z.cr = z.ar / z.vr;
  z.cvr = z.cr / z.pr;
  z.cs = z.as / z.vs;
  z.cvs = z.cs / z.ps;
  z.cb = z.ab / z.vb;
  z.cvb = z.cb / z.pb;
  z.ca = z.av / z.vv;
  z.rav = z.qf * z.cvf + z.ql * z.cvl + z.qr * z.cvr + z.qs * z.cvs + z.qb * z.cvb - z.qc * z.ca;
  z.z99989 = z.rav;
  z.z99987 = z.ca;

  // Continuous oral dosing: the night window of every dosing day. Operator calls repeated
  // with the same arguments in this section are made once: the dosing end and the night
  // window are each used three times.
  z.z99999 = step(z.t, z.dosingdays * 24.0);
  z.z99998 = pulse(z.t, 0.0, 24.0, z.darkhrs);
  z.ddoserate = z.ddose / z.darkhrs * z.bw * z.z99998 * (1.0 - z.z99999);
  z.z99985 = z.ddoserate;

  // Daily boluses: one at the start of each dosing day, in the stomach in full at once.
  z.z99997 = zzint(z.t / 24.0);
  z.z99996 = zzmin(z.dosingdays, z.z99997 + 1.0);
  z.cumgdose = z.z99996 * z.dose * z.bw;
  z.cumodose = z.cumddose + z.cumgdose;
  z.stom = z.cumodose + z.z99983;
  z.rabs = z.kas * z.stom;
  z.rtsd = z.kt * z.stom;

  // Drinking water in bouts: night bouts in the first darkhrs hours of a day, day bouts in
  // the rest, on the drinking days of the week, until the dosing days are over.
  z.z99995 = z.z99999;
  z.z99994 = pulse(z.t, 0.0, 168.0, z.dayon);
  z.z99993 = z.z99998;
  z.z99992 = pulse(z.t, 0.0, z.per2, z.dur2);
  z.z99991 = z.z99998;
  z.z99990 = pulse(z.t, 0.0, z.per1, z.dur1);
  z.dwing = (z.dwrnight * z.z99990 * z.z99991 + z.dwrday * z.z99992 * (1.0 - z.z99993)) * z.z99994 *
            (1.0 - z.z99995);
  z.rstom = z.dwing - z.rabs - z.rtsd;
  z.z99982 = z.rstom;
  z.rabd = z.kad * z.duod;
  z.rduod = z.rtsd - z.rabd;
  z.z99980 = z.rduod;

  z.ram = z.kf * z.vl * z.cvl;
  z.rab = z.rabs + z.rabd;
  z.ral = (z.ca - z.cvl) * z.ql - z.ram + z.rab;
  z.z99978 = z.ral;
  z.z99976 = z.ram;
  z.z99974 = z.cl;
  z.rar = (z.ca - z.cvr) * z.qr;
  z.z99972 = z.rar;
  z.z99970 = z.cr;
  z.raf = (z.ca - z.cvf) * z.qf;
  z.z99968 = z.raf;
  z.ras = (z.ca - z.cvs) * z.qs;
  z.z99966 = z.ras;
  z.rabr = (z.ca - z.cvb) * z.qb;
  z.z99964 = z.rabr;

  // Initial conditions: only the intravenous dose starts anywhere but 0.
  z.z99988 = z.iv;
  z.z99986 = 0.0;
  z.z99984 = 0.0;
  z.z99981 = 0.0;
  z.z99979 = 0.0;
  z.z99977 = 0.0;
  z.z99975 = 0.0;
  z.z99973 = 0.0;
  z.z99971 = 0.0;
  z.z99969 = 0.0;
  z.z99967 = 0.0;
  z.z99965 = 0.0;
  z.z99963 = 0.0;

  z.amvl = z.am / z.vl;
  z.ambw = z.am / z.bw;
  z.ambw34 = z.am / std::pow(z.bw, 0.75);

  // A NaN on either side compares false and does not terminate.
  if (z.t >= z.stoptime) zztrmt(zzgetinstidx(z.zzctl), " ");
}

// The simulation entry: the initial section (skipped when the run continues an earlier
// one), then one communication interval after another until a stop flag is set.
void zzsimulation(uint32_t index) {
  zzsimblock& z = zzsim;
  if (z.zzctl.zzicon == 0) {
    zznits(index, "");
    z.dayon = z.days1 * 24.0;
    z.dwrnight = z.bav * z.dwdose * z.bw * z.fnight * z.per1 / (z.darkhrs * z.dur1);
    z.dwrday = z.bav * z.dwdose * z.bw * (1.0 - z.fnight) * z.per2 / ((24.0 - z.darkhrs) * z.dur2);
    z.kf = std::pow(z.bw, -0.33) * z.kfc;
    z.qclear = std::pow(z.bw, 0.7) * z.qclearc;
    z.iv = z.ivdose * z.bw;
    z.vf = z.kvf * z.bw;
    z.vl = z.kvl * z.bw;
    z.vr = z.kvr * z.bw;
    z.vb = z.kvb * z.bw;
    z.vv = z.kvv * z.bw;
    z.vs = z.bw * 0.91 - z.vf - z.vl - z.vr - z.vb - z.vv;
    z.qc = std::pow(z.bw, 0.74) * z.kqc;
    z.ql = z.kql * z.qc;
    z.qf = z.kqf * z.qc;
    z.qs = z.kqs * z.qc;
    z.qb = z.kqb * z.qc;
    z.qr = (1.0 - (z.kqf + z.kql + z.kqb + z.kqs)) * z.qc;
    zzrset(index);
  }
  // The host stops a threaded run by storing into these flags without a lock.
  while (!LoadShared(&z.zzctl.zzstopflag) && !LoadShared(&z.zzctl.zzstepstop)) {
    z.days = z.t / 24.0;
    z.months = z.days / 30.0;
    PlimSimIntegrate(index);
  }
}

}  // namespace

extern "C" void PlimSimMain(void) {
  PlimSimSetSystemInfo(kSymbols, 13, 0, 0, 97, 1, 0, zzinitialize, zzsimulation, zzderivative, 0);
  for (uint32_t i = 1; i <= kModelSymbols; ++i) {
    const zzsymbol& s = zzsymbols[i - 1];
    PlimSimSetVariableDescriptor(i, s.name, s.datatype, s.symbolType, 0, 0, 0, 0, 0, 0, -1.0, -1.0);
    PlimSimSetVariableExtendedInfo(i, s.flags[0], s.flags[1], s.flags[2], s.flags[3], s.flags[4],
                                   s.flags[5], s.flags[6], s.flags[7], s.flags[8], s.flags[9],
                                   s.flags[10], 0, 0);
  }
  zzregistercontrolblock(kModelSymbols + 1);
}
