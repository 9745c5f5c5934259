// The quensit library as a host sees it right after PlimInitialize: its symbol table,
// the position contract and the load values of its data block.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PositionContract.h"

namespace {

// Names in registration order, as the model publishes them.
const std::vector<std::string> kNames = contract::Words(
    "t "
    "av aucplas cumddose z99983 duod al am aucl ar aucr af as ab "
    "z99989 z99987 z99985 z99982 z99980 z99978 z99976 z99974 z99972 z99970 z99968 z99966 z99964 "
    "z99988 z99986 z99984 z99981 z99979 z99977 z99975 z99973 z99971 z99969 z99967 z99965 z99963 "
    "stoptime bw dose ivdose ddose dosingdays dwdose per1 dur1 per2 dur2 fnight days1 dayon bav "
    "dwrnight darkhrs dwrday kvl kvf kvr kvb kvv kqc kql kqf kqs kqb kas kt kad pl pf pr ps pb "
    "kfc kf qclearc qclear iv vf vl vr vb vv vs qc ql qf qs qb qr days months rav cvf cvl cvr "
    "cvs cvb ca z99999 z99998 ddoserate z99997 z99996 cumgdose cumodose rabs stom rtsd rstom "
    "dwing rabd rduod z99995 z99994 z99993 z99992 z99991 z99990 ral ram rab cl amvl ambw ambw34 "
    "rar cr raf cf ras cs rabr cb "
    "cint ialg nstp maxt mint zzierr zzstopflag zzrnfl zznist zznblk zzfrfl zzjefl zzndst zzicon "
    "zzicfl zznavr zzinstidx zzstepstop nciout cioitg cjvitg cssitg dpsitg ecsitg fdeitg mxoitg "
    "nrwitg nxeitg tjnitg tsmitg weditg wesitg wnditg wxditg cieitg ubwitg lbwitg omfitg cmd dis "
    "ndbug plt prn malprn rrr save zzticg");

// Each test gets its own HostLibrary for PLIM_QUENSIT_PATH, initialised in SetUp before anything
// reads the symbol table. Index returns 0 for a name the model does not publish, which the check
// for velmora's names relies on.
class QuensitRegistration : public ::testing::Test {
 protected:
  void SetUp() override { PLIM(lib, PlimInitialize)(); }
  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  HostLibrary lib{PLIM_QUENSIT_PATH};
};

TEST_F(QuensitRegistration, SymbolTableFollowsThePositionContract) {
  // 184 = 1 (t) + 3·13 (states, derivatives, initial conditions) + 97 model variables + 47 control
  // variables. ExpectPositionContract puts the control block at 184 - 46 = 138, which is cint.
  ASSERT_EQ(kNames.size(), 184u);
  contract::ExpectPositionContract(lib, kNames, 13);
  // Each state's derivative and initial condition sit 13 and 26 places after it.
  EXPECT_EQ(Index("z99989"), Index("av") + 13);
  EXPECT_EQ(Index("z99988"), Index("av") + 26);
  EXPECT_EQ(Index("z99974"), Index("aucl") + 13);
  EXPECT_EQ(Index("z99963"), Index("ab") + 26);
  // t and the three groups of 13 take indices 1 to 40, so stoptime, the first name after them,
  // lands at 41.
  EXPECT_EQ(Index("stoptime"), 41u);
  EXPECT_EQ(Index("cb"), 137u);
  EXPECT_EQ(Index("cint"), 138u);
  EXPECT_EQ(Index("zzticg"), 184u);
  // velmora's lung compartment and inhalation input are not part of this model
  for (const char* name : {"alung", "inhdose", "klung", "rinh", "ralung", "rabslung"}) EXPECT_EQ(Index(name), 0u) << name;
  EXPECT_EQ(PLIM(lib, PlimGetNumberDerivativeSections)(), 1u);
  EXPECT_EQ(PLIM(lib, PlimGetNumberDiscreteSections)(), 0u);
  // Index 185 is one past the last symbol, and it reports type 14, which is none of the types the
  // contract gives a symbol.
  EXPECT_EQ(PLIM(lib, PlimGetSymbolType)(185), 14u);
}

// Names are picked from each group of the position contract, and each name's first 11 flag bytes
// are compared with the digits of its string, one byte per character.
TEST_F(QuensitRegistration, FlagBytesMarkTheSymbolGroups) {
  struct Case {
    const char* name;
    const char* flags;  // bytes 1..11
  };
  const Case cases[] = {
      {"t", "00010000000"},       {"av", "00011000000"},       {"aucplas", "00001000000"},
      {"z99983", "00011000000"},  {"duod", "00001000000"},     {"aucl", "00001000000"},
      {"aucr", "00001000000"},    {"ab", "00011000000"},       {"z99989", "00011000000"},
      {"z99964", "00011000000"},  {"z99988", "00001000000"},   {"z99963", "00001000000"},
      {"stoptime", "01000000000"}, {"darkhrs", "01010000000"}, {"qclearc", "01000000000"},
      {"kfc", "01000000000"},     {"dayon", "00010000000"},    {"kf", "00010000000"},
      {"qr", "00010000000"},      {"days", "00010000000"},     {"qclear", "00000000000"},
      {"months", "00000000000"},  {"rav", "00011000000"},      {"z99990", "00011000000"},
      {"amvl", "00001000000"},    {"ambw", "00001000000"},     {"ambw34", "00001000000"},
      {"cb", "00011000000"},      {"ialg", "10000000000"},     {"cint", "00000000000"},
      {"zzticg", "00000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlimSymbolInfo info;
    ASSERT_EQ(PLIM(lib, PlimGetSymbolInfo)(Index(c.name), &info), 1);
    // c.flags[k] - '0' turns the character '0' or '1' into the byte value 0 or 1.
    for (int k = 0; k < 11; ++k) EXPECT_EQ(info.flags[k], c.flags[k] - '0') << "byte " << k + 1;
  }
}

TEST_F(QuensitRegistration, InstancesReadTheLoadValuesOfTheSharedDataBlock) {
  // Instance indices count from 1, so the first PlimCreate after PlimInitialize returns 1.
  const uint32_t first = PLIM(lib, PlimCreate)();
  ASSERT_EQ(first, 1u);
  auto getDouble = PLIM(lib, PlimGetDouble);
  auto getLong = PLIM(lib, PlimGetLong);
  auto getBool = PLIM(lib, PlimGetBool);

  // Parameters and control variables read their load values. States, derivatives, initial
  // conditions, computed variables and cssitg read 5.5555e+33 instead.
  const struct {
    const char* name;
    double value;
  } doubles[] = {
      {"t", 0.0},          {"stoptime", 24},    {"bw", 0.22},      {"dose", 0},        {"ivdose", 0},
      {"ddose", 0},        {"dosingdays", 1},   {"dwdose", 0},     {"per1", 1.5},      {"dur1", 0.75},
      {"per2", 3},         {"dur2", 0.5},       {"fnight", 0.8},   {"days1", 7},       {"bav", 1},
      {"darkhrs", 8},      {"kvl", 0.04},       {"kvf", 0.07},     {"kvr", 0.04},      {"kvb", 0.012},
      {"kvv", 0.06},       {"kqc", 15},         {"kql", 0.25},     {"kqf", 0.09},      {"kqs", 0.2},
      {"kqb", 0.03},       {"kas", 0.0075},     {"kt", 0},         {"kad", 0.1},       {"pl", 1.2},
      {"pf", 7.55},        {"pr", 1.4},         {"ps", 1},         {"pb", 1.4},        {"kfc", 2.2},
      {"qclearc", 0},      {"cint", 0.1},       {"maxt", 1e9},     {"mint", 1e-9},     {"tjnitg", 0.2},
      {"zzticg", 0.0},     {"av", 5.5555e+33},  {"aucl", 5.5555e+33}, {"z99989", 5.5555e+33},
      {"z99963", 5.5555e+33}, {"dayon", 5.5555e+33}, {"qclear", 5.5555e+33}, {"ambw34", 5.5555e+33},
      {"cb", 5.5555e+33},  {"cssitg", 5.5555e+33}};
  // EXPECT_EQ on doubles needs each stored value to equal its literal exactly, with no tolerance.
  for (const auto& d : doubles) EXPECT_EQ(getDouble(first, Index(d.name)), d.value) << d.name;

  const struct {
    const char* name;
    int32_t value;
  } longs[] = {{"ialg", 2},   {"nstp", 10},    {"zznist", 2},   {"zznblk", 1}, {"nciout", 1},
               {"cioitg", 55555555}, {"mxoitg", 6}, {"ubwitg", -1}, {"lbwitg", -1}, {"omfitg", 222},
               {"cmd", 4},    {"dis", 6},      {"plt", 6},      {"prn", 9},    {"malprn", 10},
               {"rrr", 8},    {"save", 3},     {"zzicon", 0},   {"zzinstidx", 1}};
  for (const auto& l : longs) EXPECT_EQ(getLong(first, Index(l.name)), l.value) << l.name;

  // The boolean control variables split into ones that load as true and ones that load as false.
  for (const char* name : {"cjvitg", "dpsitg", "weditg", "wesitg", "cieitg"}) EXPECT_TRUE(getBool(first, Index(name))) << name;
  for (const char* name : {"zzierr", "zzstopflag", "zzstepstop", "nrwitg", "tsmitg"}) EXPECT_FALSE(getBool(first, Index(name))) << name;

  // A second instance is bound to the same block and takes over zzinstidx.
  const uint32_t second = PLIM(lib, PlimCreate)();
  ASSERT_EQ(second, 2u);
  // The first instance now reads 2, the newest instance's index, because both instances read the
  // same storage.
  EXPECT_EQ(getLong(first, Index("zzinstidx")), 2);
  // A parameter written through one instance is seen through the other, so two instances cannot
  // hold different parameter values.
  PLIM(lib, PlimSetDouble)(first, Index("darkhrs"), 10.0);
  EXPECT_EQ(getDouble(second, Index("darkhrs")), 10.0);
}

}  // namespace
