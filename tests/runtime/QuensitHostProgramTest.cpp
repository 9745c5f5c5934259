// The host program runs quensit as it runs velmora: the same command with the other
// library prints quensit's own states and takes its own variables.
#include <gtest/gtest.h>

#include "HostProgram.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hostprogram::Result;

std::string ProgramPath() { return hostprogram::ProgramPath(PLIM_QUENSIT_PATH); }
Result RunProgram(const std::string& arguments) { return hostprogram::Run(PLIM_QUENSIT_PATH, arguments); }

class QuensitHostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(ProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "plimhost is not built";
  }
};

TEST_F(QuensitHostProgram, DefaultRunPrintsQuensitsStates) {
  const Result r = RunProgram("");
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 242u);  // header, 240 interval starts, the end of the run
  EXPECT_EQ(r.lines[0], "t,av,aucplas,cumddose,duod,al,am,aucl,ar,aucr,af,as,ab");
  EXPECT_EQ(r.lines[1], "0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_EQ(r.lines.back(), "24,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST_F(QuensitHostProgram, TakesQuensitsOwnVariables) {
  const Result r = RunProgram("ivdose=1 darkhrs=12 qclearc=2 bw=1 stoptime=1 --columns av,qclear");
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 12u);
  EXPECT_EQ(r.lines[0], "t,av,qclear");
  EXPECT_EQ(r.lines[1], "0,1,2");  // iv = ivdose·bw, qclear = bw^0.7·qclearc

  const Result lung = RunProgram("inhdose=1");
  EXPECT_EQ(lung.status, 2);
  EXPECT_NE(lung.errors.find("inhdose"), std::string::npos) << lung.errors;
}

// The default columns leave out the stomach's state, which has a generated name; its
// amount is the variable stom, as --help says.
TEST_F(QuensitHostProgram, StomachAmountIsAColumnOnRequest) {
  const Result r = RunProgram("dose=2 stoptime=1 --columns stom");
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 12u);
  EXPECT_EQ(r.lines[0], "t,stom");
  EXPECT_GT(std::atof(hostprogram::Split(r.lines[2])[1].c_str()), 0.0);  // the oral dose
}

}  // namespace
