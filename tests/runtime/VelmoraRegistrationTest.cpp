// The velmora library as a host sees it right after PlimInitialize: its symbol table,
// the position contract and the load values of its data block.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "PositionContract.h"

namespace {

// Names in registration order, as the model publishes them.
const std::vector<std::string> kNames = contract::Words(
    "t "
    "alung av aucplas cumddose z99980 duod al am ar aucr af as ab "
    "z99988 z99986 z99984 z99982 z99979 z99977 z99975 z99973 z99971 z99969 z99967 z99965 z99963 "
    "z99987 z99985 z99983 z99981 z99978 z99976 z99974 z99972 z99970 z99968 z99966 z99964 z99962 "
    "stoptime bw dose ivdose ddose inhdose dosingdays dwdose per1 dur1 per2 dur2 fnight days1 dayon "
    "bav dwrnight dwrday kvl kvf kvr kvb kvv kqc kql kqf kqs kqb kas kt kad pl pf pr ps pb kfc kf "
    "iv vf vl vr vb vv vs qc ql qf qs qb qr days months z99999 rinh ralung rabslung klung rav cvf "
    "cvl cvr cvs cvb ca z99998 z99997 ddoserate z99996 z99995 cumgdose cumodose z99994 z99993 "
    "z99992 z99991 z99990 z99989 dwing rabs stom rtsd rstom rabd rduod ral ram rab cl amvl ambw "
    "rar cr raf cf ras cs rabr cb "
    "cint ialg nstp maxt mint zzierr zzstopflag zzrnfl zznist zznblk zzfrfl zzjefl zzndst zzicon "
    "zzicfl zznavr zzinstidx zzstepstop nciout cioitg cjvitg cssitg dpsitg ecsitg fdeitg mxoitg "
    "nrwitg nxeitg tjnitg tsmitg weditg wesitg wnditg wxditg cieitg ubwitg lbwitg omfitg cmd dis "
    "ndbug plt prn malprn rrr save zzticg");

// Each test gets its own HostLibrary, built before SetUp runs, and SetUp calls PlimInitialize so
// the symbol table is filled before the test body; Index answers 0 for a name it cannot find.
class VelmoraRegistration : public ::testing::Test {
 protected:
  void SetUp() override { PLIM(lib, PlimInitialize)(); }
  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  HostLibrary lib{PLIM_VELMORA_PATH};
};

// No PlimInitialize here: the table is still empty, so the count is 0, PlimCreate refuses with 0
// and index 1 has no name.
TEST(VelmoraLibrary, ReportsInterfaceVersionAndRefusesInstancesBeforeInitialisation) {
  HostLibrary lib(PLIM_VELMORA_PATH);
  EXPECT_EQ(PLIM(lib, PlimGetVersion)(), 65536u);
  EXPECT_EQ(PLIM(lib, PlimGetNumberSymbols)(), 0u);
  EXPECT_EQ(PLIM(lib, PlimCreate)(), 0u);
  EXPECT_EQ(PLIM(lib, PlimGetSymbolName)(1), nullptr);
}

TEST_F(VelmoraRegistration, SymbolTableFollowsThePositionContract) {
  // 186 names give indices 1..186, so 187 is the first index past the end.
  ASSERT_EQ(kNames.size(), 186u);
  // The 13 states run from alung to ab; the 13 derivatives and 13 initial conditions follow as two
  // blocks in the same order.
  contract::ExpectPositionContract(lib, kNames, 13);
  // Each state's derivative and initial condition sit 13 and 26 places after it.
  EXPECT_EQ(Index("z99988"), PLIM(lib, PlimGetSymbolIndex)("alung") + 13);
  EXPECT_EQ(Index("z99962"), Index("ab") + 26);
  // Counted from kNames: t, 39 state entries, then 99 more names up to cint, which gives 1 + 39 +
  // 99 + 1 = 140.
  EXPECT_EQ(Index("cint"), 140u);
  EXPECT_EQ(Index("zzticg"), 186u);
  EXPECT_EQ(PLIM(lib, PlimGetNumberDerivativeSections)(), 1u);
  EXPECT_EQ(PLIM(lib, PlimGetNumberDiscreteSections)(), 0u);
}

TEST_F(VelmoraRegistration, InvalidSymbolsGetTheFailureAnswers) {
  // Zero, one past the last index and the largest uint32 must all get the same failure answers.
  for (uint32_t i : {0u, 187u, 0xffffffffu}) {
    PlimSymbolInfo info;
    // The 0x5a fill shows whether a failing PlimGetSymbolInfo wrote into info; the check on
    // symbolType expects it untouched.
    std::memset(&info, 0x5a, sizeof info);
    EXPECT_EQ(PLIM(lib, PlimGetSymbolInfo)(i, &info), 0);
    EXPECT_EQ(info.symbolType, 0x5a5a5a5au);
    EXPECT_EQ(PLIM(lib, PlimGetSymbolName)(i), nullptr);
    EXPECT_EQ(PLIM(lib, PlimGetSymbolDatatype)(i), 7u);
    EXPECT_EQ(PLIM(lib, PlimGetSymbolType)(i), 14u);
    // Instance 1 is never created in this test, so only the bad symbol index is tested against the
    // -1 answer.
    EXPECT_EQ(PLIM(lib, PlimGetRelativeError)(1, i), -1.0);
    EXPECT_EQ(PLIM(lib, PlimGetAbsoluteError)(1, i), -1.0);
  }
  // Null arguments get the same failure answers as bad indices: 0 from both calls.
  EXPECT_EQ(PLIM(lib, PlimGetSymbolInfo)(1, nullptr), 0);
  EXPECT_EQ(PLIM(lib, PlimGetSymbolIndex)(nullptr), 0u);
}

// Only letter case is folded: a trailing space or a shortened name finds nothing, and zzlinenum is
// not registered.
TEST_F(VelmoraRegistration, NameLookupIgnoresCaseButNothingElse) {
  EXPECT_EQ(Index("t"), 1u);
  EXPECT_EQ(Index("T"), 1u);
  EXPECT_EQ(Index("CINT"), 140u);
  EXPECT_EQ(Index("cint "), 0u);
  EXPECT_EQ(Index("cin"), 0u);
  EXPECT_EQ(Index("zzlinenum"), 0u);
}

TEST_F(VelmoraRegistration, FlagBytesMarkTheSymbolGroups) {
  struct Case {
    const char* name;
    // Each character is one digit for one byte, and the loop subtracts '0'. For example, av's
    // "00011000000" expects bytes 4 and 5 to be 1 and all others 0.
    const char* flags;  // bytes 1..11
  };
  const Case cases[] = {
      {"t", "00010000000"},     {"alung", "00001000000"}, {"av", "00011000000"},
      {"z99988", "00011000000"}, {"z99987", "00001000000"}, {"stoptime", "01000000000"},
      {"klung", "01010000000"}, {"dayon", "00010000000"}, {"days", "00010000000"},
      {"months", "00000000000"}, {"rinh", "00011000000"}, {"amvl", "00001000000"},
      {"ialg", "10000000000"},  {"cint", "00000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlimSymbolInfo info;
    ASSERT_EQ(PLIM(lib, PlimGetSymbolInfo)(Index(c.name), &info), 1);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(info.flags[k], c.flags[k] - '0') << "byte " << k + 1;
  }
}

TEST_F(VelmoraRegistration, InstancesReadTheLoadValuesOfTheSharedDataBlock) {
  // Instance handles start at 1; 0 is the refusal answer seen before initialisation.
  const uint32_t first = PLIM(lib, PlimCreate)();
  ASSERT_EQ(first, 1u);
  auto getDouble = PLIM(lib, PlimGetDouble);
  auto getLong = PLIM(lib, PlimGetLong);
  auto getBool = PLIM(lib, PlimGetBool);

  const struct {
    const char* name;
    double value;
  } doubles[] = {{"t", 0.0},         {"stoptime", 24},  {"bw", 0.22},      {"per1", 1.5},
                 {"kqc", 15},        {"klung", 0.028},  {"kad", 0.0258},   {"pf", 5.57},
                 {"cint", 0.1},      {"maxt", 1e9},     {"mint", 1e-9},    {"tjnitg", 0.2},
                 {"zzticg", 0.0},    {"alung", 5.5555e+33}, {"z99988", 5.5555e+33},
                 {"cb", 5.5555e+33}, {"cssitg", 5.5555e+33}};
  // These are the load values read through the first instance, compared exactly; the states,
  // z99988, cb and cssitg all read 5.5555e+33.
  for (const auto& d : doubles) EXPECT_EQ(getDouble(first, Index(d.name)), d.value) << d.name;

  const struct {
    const char* name;
    int32_t value;
  } longs[] = {{"ialg", 2},  {"nstp", 10},     {"zznist", 2},   {"nciout", 1}, {"cioitg", 55555555},
               {"mxoitg", 6}, {"ubwitg", -1},  {"omfitg", 222}, {"save", 3},   {"zzinstidx", 1}};
  for (const auto& l : longs) EXPECT_EQ(getLong(first, Index(l.name)), l.value) << l.name;

  // Booleans are read through PlimGetBool; zzstopflag must start false, or a run would see a stop
  // already raised.
  EXPECT_TRUE(getBool(first, Index("weditg")));
  EXPECT_TRUE(getBool(first, Index("cieitg")));
  EXPECT_FALSE(getBool(first, Index("zzstopflag")));

  // A second instance is bound to the same block and takes over zzinstidx.
  const uint32_t second = PLIM(lib, PlimCreate)();
  // The second handle is 2. Its zzinstidx reads 2, and the first instance's write to bw is visible
  // through it, so both read the same storage.
  ASSERT_EQ(second, 2u);
  EXPECT_EQ(getLong(second, Index("zzinstidx")), 2);
  PLIM(lib, PlimSetDouble)(first, Index("bw"), 0.3);
  EXPECT_EQ(getDouble(second, Index("bw")), 0.3);
}

TEST_F(VelmoraRegistration, InitialiseFinaliseInitialiseKeepsOneSymbolTable) {
  ASSERT_EQ(PLIM(lib, PlimCreate)(), 1u);
  // PlimFinalize drops the instances but keeps the symbol table.
  PLIM(lib, PlimFinalize)();
  EXPECT_EQ(PLIM(lib, PlimGetNumberSymbols)(), 186u);  // the table outlives the instances
  PLIM(lib, PlimInitialize)();
  // A second PlimInitialize must not register the names again: the count stays 186 and index 186
  // is still zzticg.
  EXPECT_EQ(PLIM(lib, PlimGetNumberSymbols)(), 186u);
  EXPECT_STREQ(PLIM(lib, PlimGetSymbolName)(186), "zzticg");
  // After finalising, handle numbering restarts at 1.
  EXPECT_EQ(PLIM(lib, PlimCreate)(), 1u);
}

}  // namespace
