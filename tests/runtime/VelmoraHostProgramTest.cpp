// The host program as a user runs it on velmora: a CSV table of the run on standard
// output, clear messages and exit codes for wrong input and failed runs.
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
using hostprogram::Split;

std::string ProgramPath() { return hostprogram::ProgramPath(PLIM_VELMORA_PATH); }
Result RunProgram(const std::string& arguments) { return hostprogram::Run(PLIM_VELMORA_PATH, arguments); }

class VelmoraHostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(ProgramPath().c_str(), X_OK) != 0) GTEST_SKIP() << "plimhost is not built";
  }
};

TEST_F(VelmoraHostProgram, DefaultRunPrintsTimeAndStatesAtEveryOutputPoint) {
  const Result r = RunProgram("");
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 242u);  // header, 240 interval starts, the end of the run
  EXPECT_EQ(r.lines[0], "t,alung,av,aucplas,cumddose,duod,al,am,ar,aucr,af,as,ab");
  EXPECT_EQ(r.lines[1], "0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_EQ(Split(r.lines[2])[0], "0.1");
  EXPECT_EQ(r.lines.back(), "24,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST_F(VelmoraHostProgram, SettingsAndChosenColumnsShapeTheTable) {
  const Result r = RunProgram("ivdose=1 BW=0.3 stoptime=2 cint=0.5 --columns av,ca,am");
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_EQ(r.lines[0], "t,av,ca,am");
  const std::vector<std::string> first = Split(r.lines[1]);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], "0");
  EXPECT_EQ(first[1], "0.3");
  EXPECT_NEAR(std::atof(first[2].c_str()), 0.3 / (0.06 * 0.3), 1e-8);
  EXPECT_EQ(Split(r.lines.back())[0], "2");
  EXPECT_GT(std::atof(Split(r.lines.back())[3].c_str()), 0.0);
}

TEST_F(VelmoraHostProgram, WrongInputIsRefusedWithAClearMessage) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"bww=1", "the model has no variable 'bww'"},
      {"bw=heavy", "'heavy' is not a valid value for 'bw', which is a double and needs a number"},
      {"nstp=2.5", "'2.5' is not a valid value for 'nstp', which is a long and needs a whole number"},
      {"zzstopflag=2", "needs 0 or 1"},
      {"--columns av,nothing", "the model has no variable 'nothing' for --columns"},
      {"--frobnicate", "unknown argument '--frobnicate'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = RunProgram(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.lines.empty());  // nothing ran
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
}

TEST_F(VelmoraHostProgram, FailedRunEndsWithStatusOneAndSaysWhere) {
  const Result r = RunProgram("ivdose=1 ialg=5");  // RK4 with 10 steps is unstable here
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("the run failed at t = "), std::string::npos) << r.errors;
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_LT(std::atof(Split(r.lines.back())[0].c_str()), 24.0);
}

// A quiet NaN raises no status flag; the run must still end, as a failure, under the
// default Gear as under RK4.
TEST_F(VelmoraHostProgram, NotANumberParameterEndsTheRunAsAFailure) {
  for (const char* arguments : {"bw=nan", "bw=nan ialg=5 nstp=100"}) {
    SCOPED_TRACE(arguments);
    const Result r = RunProgram(arguments);
    EXPECT_EQ(r.status, 1);
    const size_t at = r.errors.find("the run failed at t = ");
    ASSERT_NE(at, std::string::npos) << r.errors;
    EXPECT_LT(std::atof(r.errors.c_str() + at + 22), 0.1) << r.errors;  // within the first step
  }
}

// Runs that the solver or the integrator cannot take on (an interval or a maximum step of
// zero, no steps per interval, an error test that no step meets) used to end with status
// 0, like a finished run. They fail: status 1, the solver's reason and where it stopped.
TEST_F(VelmoraHostProgram, RunThatTheSolverCannotTakeOnEndsWithStatusOne) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"ivdose=1 cint=0", "Communication interval negative or zero."},
      {"ivdose=1 maxt=0", "Step size 0.000000e+00 is not positive"},
      {"ivdose=1 bw=1e300", "No step accepted at the minimum step size in 10 tries: run stopped."},
      {"ivdose=1 ialg=5 nstp=0", "Steps per communication interval negative or zero: 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = RunProgram(c.arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("the run failed at t = "), std::string::npos) << r.errors;
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_LT(std::atof(Split(r.lines.back())[0].c_str()), 24.0);
  }
}

}  // namespace
