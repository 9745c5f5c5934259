// The host program as a user runs it on velmora: a CSV table of the run on standard
// output, clear messages and exit codes for wrong input and failed runs.
#include <gtest/gtest.h>

#include "HostProgram.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hostprogram::Result;
using hostprogram::Split;

std::string ProgramPath() { return hostprogram::ProgramPath(PLIM_VELMORA_PATH); }
Result RunProgram(const std::string& arguments) { return hostprogram::Run(PLIM_VELMORA_PATH, arguments); }

// A usage error: status 2, nothing run, and a message that holds `message`.
struct Refusal {
  const char* arguments;
  const char* message;
};
void ExpectRefused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = RunProgram(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.lines.empty());  // nothing ran
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
}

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
  ExpectRefused({
      {"bww=1", "the model has no variable 'bww'"},
      {"bw=heavy", "'heavy' is not a valid value for 'bw', which is a double and needs a finite number"},
      {"nstp=2.5", "'2.5' is not a valid value for 'nstp', which is a long and needs a whole number"},
      {"wesitg=2", "needs 0 or 1"},
      {"--columns av,nothing", "the model has no variable 'nothing' for --columns"},
      {"--frobnicate", "unknown argument '--frobnicate'"},
      // --list runs nothing, so run options would be ignored there.
      {"--list --columns av", "--list prints every variable and runs nothing, so --columns has no effect"},
      {"--rtol 1e-6 --list", "so --rtol has no effect"},
      {"--list --atol=1e-6", "so --atol has no effect"},
      // Tolerances: finite numbers, not below 0, the absolute one above 0, given once.
      {"--rtol nan", "'nan' is not a valid value for --rtol, which needs a number not below 0"},
      {"--rtol -1e-6", "'-1e-6' is not a valid value for --rtol"},
      {"--rtol=tight", "'tight' is not a valid value for --rtol"},
      {"--rtol 1e-6x", "'1e-6x' is not a valid value for --rtol"},
      {"--atol inf", "'inf' is not a valid value for --atol, which needs a number above 0"},
      {"--atol 0", "'0' is not a valid value for --atol, which needs a number above 0"},
      {"--atol=", "'' is not a valid value for --atol"},
      {"--rtol", "--rtol needs a value"},
      {"--rtol 1e-6 --rtol 1e-8", "--rtol is given twice"},
      // A variable set twice is refused like a tolerance given twice; names ignore case.
      {"ivdose=1 bw=0.3 ivdose=2", "'ivdose' is given twice (ivdose=1 and ivdose=2); give it once"},
      {"bw=0.3 BW=0.3", "'BW' is given twice (bw=0.3 and BW=0.3)"},
      // The runtime would run any other algorithm code as RK4, which blows up here.
      {"ialg=99", "'99' is not an integration algorithm for 'ialg', which takes one of 1 Adams-Moulton, "
                  "2 Gear stiff, 3 Euler, 4 Runge-Kutta 2, 5 Runge-Kutta 4, 8 Runge-Kutta-Fehlberg 1(2), "
                  "9 Runge-Kutta-Fehlberg 4(5), 12 Rosenbrock, 13 Adams-Bashforth 2, 14 DLSODES, 15 CVODE"},
      {"ialg=0", "'0' is not an integration algorithm"},
      {"ialg=-1", "'-1' is not an integration algorithm"},
      {"ialg=6", "'6' is not an integration algorithm"},
      {"IALG=7", "'7' is not an integration algorithm for 'IALG'"},  // a placeholder without steps
      {"ialg=16", "'16' is not an integration algorithm"},
      // DLSODES would take any other method flag as 222, with a warning.
      {"omfitg=999", "'999' is not a method flag for 'omfitg', which takes one of 210, 212, 213, 220, 222, 223"},
      {"omfitg=0 ialg=14", "'0' is not a method flag for 'omfitg'"},
      {"OMFITG=221", "'221' is not a method flag for 'OMFITG'"},
      // CVODE would run a pair of bandwidths that chooses no solver dense, with a warning.
      {"ubwitg=3", "ubwitg=3 and lbwitg=-1 choose no linear solver for CVODE, which takes both below 0 (dense), "
                   "both 0 (diagonal) or both from 1 to 12 (band, narrower than the 13 state elements)"},
      {"lbwitg=0 ialg=15", "ubwitg=-1 and lbwitg=0 choose no linear solver"},
      {"ubwitg=13 lbwitg=1", "ubwitg=13 and lbwitg=1 choose no linear solver"},
  });
}

// Every code the refusal names runs.
TEST_F(VelmoraHostProgram, EveryAlgorithmCodeRuns) {
  for (const char* code : {"1", "2", "3", "4", "5", "8", "9", "12", "13", "14", "15"}) {
    SCOPED_TRACE(code);
    const Result r = RunProgram(std::string("ivdose=1 stoptime=0.2 nstp=100 ialg=") + code);
    EXPECT_EQ(r.status, 0) << r.errors;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(Split(r.lines.back())[0], "0.2");
  }
}

// --help says what the default columns leave out, and how to see the stomach.
TEST_F(VelmoraHostProgram, HelpSaysWhatTheDefaultColumnsLeaveOut) {
  const Result help = RunProgram("--help");
  ASSERT_EQ(help.status, 0);
  std::string text;
  for (const std::string& line : help.lines) text += line + "\n";
  EXPECT_NE(text.find("States named z and five digits are left"), std::string::npos) << text;
  EXPECT_NE(text.find("--columns stom"), std::string::npos) << text;
  const Result r = RunProgram("dose=2 stoptime=1 --columns stom");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.lines[0], "t,stom");
  EXPECT_GT(std::atof(Split(r.lines[2])[1].c_str()), 0.0);  // the oral dose is in the stomach
}

// Given more than once, --columns adds the lists in order; nothing is dropped.
TEST_F(VelmoraHostProgram, RepeatedColumnsAddUp) {
  const Result r = RunProgram("ivdose=1 stoptime=0.2 --columns av --columns=al,ca --columns am");
  ASSERT_EQ(r.status, 0) << r.errors;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0], "t,av,al,ca,am");
  EXPECT_EQ(Split(r.lines.back()).size(), 5u);
}

// A library name without a slash names a file in the current folder, not one that the
// dynamic loader would search for along the library path.
TEST_F(VelmoraHostProgram, LibraryNameWithoutSlashIsAFileInTheCurrentFolder) {
  const std::string library = PLIM_VELMORA_PATH;
  const size_t slash = library.rfind('/');
  const std::string folder = library.substr(0, slash), name = library.substr(slash + 1);
  const Result r = hostprogram::Run(library, "ivdose=1 stoptime=0.2", folder, name);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.lines.size(), 4u);

  const Result missing = hostprogram::Run(library, "", folder, "libnothing.so");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.errors.find("cannot load ./libnothing.so"), std::string::npos) << missing.errors;
}

// --rtol and --atol reach every state's integrator elements: against RK4 with 1000 steps
// per interval (a step of 1e-4 h, whose error is far below 1e-10), default Gear (1e-4)
// is off by more than 1e-5 of a state's largest value, and at 1e-8 within 1e-6 (a
// hundred times the limit, for the error carried over the whole run).
TEST_F(VelmoraHostProgram, TolerancesTightenEveryState) {
  const std::string dose = "ivdose=1 ialg=2 ";
  const Result reference = RunProgram("ivdose=1 ialg=5 nstp=1000");
  ASSERT_EQ(reference.status, 0) << reference.errors;
  // The largest difference to the reference over the run, relative to each column's
  // largest value, for the worst column.
  auto error = [&](const Result& r) {
    EXPECT_EQ(r.lines.size(), reference.lines.size());
    if (r.lines.size() != reference.lines.size()) return 1.0;
    const size_t columns = Split(reference.lines[0]).size();
    double worst = 0.0;
    for (size_t c = 1; c < columns; ++c) {
      double scale = 0.0, largest = 0.0;
      for (size_t i = 1; i < r.lines.size(); ++i) {
        const double expected = std::atof(Split(reference.lines[i])[c].c_str());
        scale = std::max(scale, std::fabs(expected));
        largest = std::max(largest, std::fabs(std::atof(Split(r.lines[i])[c].c_str()) - expected));
      }
      if (scale > 0.0) worst = std::max(worst, largest / scale);
    }
    return worst;
  };
  const Result loose = RunProgram(dose);
  ASSERT_EQ(loose.status, 0) << loose.errors;
  EXPECT_GT(error(loose), 1e-5);
  const Result tight = RunProgram(dose + "--rtol 1e-8 --atol=1e-8");
  ASSERT_EQ(tight.status, 0) << tight.errors;
  EXPECT_LT(error(tight), 1e-6);

  // Each of the two reaches the run on its own.
  const Result relative = RunProgram(dose + "--rtol 1e-8");
  const Result absolute = RunProgram(dose + "--atol 1e-8");
  ASSERT_EQ(relative.status, 0) << relative.errors;
  ASSERT_EQ(absolute.status, 0) << absolute.errors;
  EXPECT_NE(relative.lines, loose.lines);
  EXPECT_NE(absolute.lines, loose.lines);
  EXPECT_NE(relative.lines, absolute.lines);
}

// A run that an evaluation of the derivatives ends says where and why.
TEST_F(VelmoraHostProgram, FailedRunEndsWithStatusOneAndSaysWhereAndWhy) {
  for (const char* arguments : {"ivdose=1 ialg=5",  // RK4 with 10 steps overflows here
                                "ivdose=1 bw=0"}) {  // divides by zero
    SCOPED_TRACE(arguments);
    const Result r = RunProgram(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("the run failed at t = "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(": floating point error (an evaluation of the derivatives overflowed, divided by "
                            "zero or gave a value that is not a finite number); the table ends at the last "
                            "output point before it"),
              std::string::npos)
        << r.errors;
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_LT(std::atof(Split(r.lines.back())[0].c_str()), 24.0);
  }
}

// A value that is not a finite number is refused like any other wrong value: a NaN or an
// infinity would fail the run or change it without a word, and one for the time or the
// stop would never end it. (The runtime's own answer to a NaN parameter: VelmoraRun.)
TEST_F(VelmoraHostProgram, ValuesThatAreNotFiniteNumbersAreRefused) {
  ExpectRefused({
      {"bw=nan", "'nan' is not a valid value for 'bw', which is a double and needs a finite number"},
      {"ivdose=-NaN", "'-NaN' is not a valid value for 'ivdose'"},
      {"zzticg=inf", "'inf' is not a valid value for 'zzticg'"},
      {"maxt=nan", "'nan' is not a valid value for 'maxt'"},
      {"mint=Infinity", "'Infinity' is not a valid value for 'mint'"},
      {"stoptime=inf", "'inf' is not a valid value for 'stoptime'"},
      {"cint=-inf", "'-inf' is not a valid value for 'cint'"},
      {"bw=1e999", "'1e999' is not a valid value for 'bw'"},
  });
}

// One rule for every number on the command line, reals, integers and tolerances alike:
// decimal digits with an optional sign, point and exponent, and nothing else. A real that
// would read as infinite, or as 0 for digits that are not 0, is refused; a subnormal one is
// taken as it reads.
TEST_F(VelmoraHostProgram, EveryNumberIsDecimalDigitsAndNothingElse) {
  const char* real = "which is a double and needs a finite number in decimal digits, such as 0.25 or -2.5e-3";
  const char* whole = "which is a long and needs a whole number from -2147483648 to 2147483647 in decimal digits";
  ExpectRefused({
      {"'bw= 0.3'", real},
      {"'bw=0.3 '", real},
      {"bw=0x1p-3", real},
      {"bw=0x1p-1074", real},
      {"bw=.", real},
      {"bw=1e", real},
      {"'nstp= 5'", whole},
      {"'nstp=5 '", whole},
      {"nstp=0x10", whole},
      {"nstp=1e1", whole},
      {"nstp=5.0", whole},
      {"bw=1e-400", "'1e-400' is not a valid value for 'bw': a double holds no number this close to 0 but 0 "
                    "itself (the smallest above 0 is 4.9e-324)"},
      {"bw=-2e-324", "'-2e-324' is not a valid value for 'bw': a double holds no number this close to 0"},
      {"bw=1e999", "'1e999' is not a valid value for 'bw': a double holds finite numbers up to 1.8e+308"},
      {"--rtol ' 1e-8'", "' 1e-8' is not a valid value for --rtol, which needs a number not below 0 in decimal digits"},
      {"--atol 0x1p-20", "'0x1p-20' is not a valid value for --atol, which needs a number above 0 in decimal digits"},
      {"--atol 1e-400", "'1e-400' is not a valid value for --atol: a double holds no number this close to 0"},
  });
  const struct {
    const char* setting;
    const char* listed;  // the variable's row of --list
  } taken[] = {
      {"bw=4e-320", "bw,double,5,3.99995546873073e-320"},
      {"bw=5e-324", "bw,double,5,4.94065645841247e-324"},
      {"bw=0e-999", "bw,double,5,0"},
      {"bw=+.5", "bw,double,5,0.5"},
      {"bw=5.", "bw,double,5,5"},
      {"bw=-1E+2", "bw,double,5,-100"},
      {"nstp=+05", "nstp,long,8,5"},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.setting);
    const Result r = RunProgram(std::string("--list ") + c.setting);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(std::find_if(r.lines.begin(), r.lines.end(),
                           [&](const std::string& line) { return line.find(c.listed) != std::string::npos; }),
              r.lines.end());
  }
}

// A variable that the run sets before it reads it would take a value and lose it at the
// start, and the run would finish as if it had counted: refused, saying what it is and
// what to set instead. Its initial value moves the time.
TEST_F(VelmoraHostProgram, VariablesTheRunSetsItselfAreRefused) {
  ExpectRefused({
      {"t=-5", "'t' is the independent variable, which the run sets to its initial value at the start; a "
               "value given for it would be lost; set its initial value 'zzticg' instead"},
      {"av=0.5", "'av' is a state, which the run starts from its initial condition 'z99985', computed by the "
                 "model at the start from its parameters; a value given for it would be lost; set those "
                 "parameters instead"},
      {"AV=0.5", "'AV' is a state"},
      {"z99986=1", "'z99986' is the derivative of the state 'av', which the model computes at every evaluation"},
      {"z99985=1", "'z99985' is the initial condition of the state 'av'"},
      {"zzierr=1", "'zzierr' is the error flag, which the run clears at its start and sets itself"},
      {"zzstopflag=1", "'zzstopflag' is the runtime's own run control, which the run sets itself"},
      {"zzicon=1", "'zzicon' is the runtime's own run control"},
      {"cioitg=3", "'cioitg' is the method's order at the last step, which the solver writes"},
      {"cssitg=0.5", "'cssitg' is the size of the last step, which the solver writes"},
  });
  const Result start = RunProgram("zzticg=1 stoptime=1.2 --columns av");
  ASSERT_EQ(start.status, 0) << start.errors;
  ASSERT_EQ(start.lines.size(), 4u);
  EXPECT_EQ(start.lines[1], "1,0");
  EXPECT_EQ(start.lines[3], "1.2,0");
}

// Every method flag that the refusal names runs DLSODES without a warning, and the
// bandwidths it lets through run CVODE without one, up to the widest band.
TEST_F(VelmoraHostProgram, EverySolverSettingLetThroughRunsWithoutAWarning) {
  for (const std::string settings :
       {"ialg=14 omfitg=210", "ialg=14 omfitg=212", "ialg=14 omfitg=213", "ialg=14 omfitg=220",
        "ialg=14 omfitg=222", "ialg=14 omfitg=223", "ialg=15 ubwitg=-3 lbwitg=-1", "ialg=15 ubwitg=0 lbwitg=0",
        "ialg=15 ubwitg=1 lbwitg=12", "ialg=15 ubwitg=12 lbwitg=12"}) {
    SCOPED_TRACE(settings);
    const Result r = RunProgram("ivdose=1 stoptime=0.2 " + settings);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors.find("Error"), std::string::npos) << r.errors;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(Split(r.lines.back())[0], "0.2");
  }
}

// A run that fails at its start writes the row at its start once, not again as its last.
TEST_F(VelmoraHostProgram, ARunThatFailsAtItsStartWritesItsRowOnce) {
  for (const char* arguments : {"ivdose=1 cint=0", "ivdose=1 ialg=5 nstp=-1"}) {
    SCOPED_TRACE(arguments);
    const Result r = RunProgram(arguments + std::string(" --columns av"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"t,av", "0,0.22"})) << r.errors;
  }
}

// Runs that the solver or the integrator cannot take on (an interval or a maximum step of
// zero, a negative count of steps per interval, an error test that no step meets) used to
// end with status 0, like a finished run. They fail: status 1, the solver's reason and
// where it stopped.
TEST_F(VelmoraHostProgram, RunThatTheSolverCannotTakeOnEndsWithStatusOne) {
  const Refusal cases[] = {
      {"ivdose=1 cint=0", "Communication interval negative or zero."},
      {"ivdose=1 maxt=0", "Step size 0.000000e+00 is not positive"},
      {"ivdose=1 bw=1e300", "No step accepted at the minimum step size in 10 tries: run stopped."},
      {"ivdose=1 ialg=5 nstp=-1", "Steps per communication interval negative: -1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = RunProgram(c.arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("the run failed at t = "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("the solver could not go on (its message is above)"), std::string::npos) << r.errors;
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_LT(std::atof(Split(r.lines.back())[0].c_str()), 24.0);
  }
}

// No steps per interval is one fixed step per interval, bounded by maxt: nstp=0 with a
// maximum step of a hundredth of the interval runs the steps nstp=100 runs, under RK4
// and under Adams-Bashforth 2, whose one step size comes from cint / nstp.
TEST_F(VelmoraHostProgram, ZeroStepsPerIntervalStepsByTheMaximumStep) {
  for (const char* ialg : {"5", "13"}) {
    SCOPED_TRACE(std::string("ialg ") + ialg);
    const Result reference = RunProgram(std::string("ivdose=1 nstp=100 ialg=") + ialg);
    const Result bounded = RunProgram(std::string("ivdose=1 nstp=0 maxt=0.001 ialg=") + ialg);
    ASSERT_EQ(reference.status, 0) << reference.errors;
    ASSERT_EQ(bounded.status, 0) << bounded.errors;
    ASSERT_EQ(bounded.lines.size(), reference.lines.size());
    for (size_t i = 1; i < reference.lines.size(); ++i) {
      const std::vector<std::string> expected = Split(reference.lines[i]);
      const std::vector<std::string> got = Split(bounded.lines[i]);
      ASSERT_EQ(got.size(), expected.size());
      for (size_t c = 0; c < expected.size(); ++c) {
        const double e = std::atof(expected[c].c_str());
        EXPECT_NEAR(std::atof(got[c].c_str()), e, 1e-8 * std::max(1.0, std::fabs(e))) << "row " << i << ", column " << c;
      }
    }
  }
}

// Output that cannot be written is a failure, whether a write during the run fails or
// only the last flush does.
TEST_F(VelmoraHostProgram, AFailedWriteOfTheOutputIsAFailure) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* arguments : {"ivdose=1 >/dev/full", "ivdose=1 stoptime=0.2 >/dev/full", "--list >/dev/full",
                                "--help >/dev/full"}) {
    SCOPED_TRACE(arguments);
    const Result r = RunProgram(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("plimhost: cannot write to standard output: "), std::string::npos) << r.errors;
  }
}

// A reader that closes the table early (`| head`) ends the program by SIGPIPE, exit 141 in
// the shell, as it ends every program of a pipeline; the usage text says so.
TEST_F(VelmoraHostProgram, AClosedPipeEndsTheProgramWithSigpipe) {
  const std::string command = "bash -c \"'" + ProgramPath() + "' '" + PLIM_VELMORA_PATH +
                              "' ivdose=1 stoptime=1e5 2>/dev/null | head -n 1 >/dev/null; echo \\${PIPESTATUS[0]}\"";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char status[16] = "";
  const bool read = std::fgets(status, sizeof status, out) != nullptr;
  pclose(out);
  ASSERT_TRUE(read);
  EXPECT_STREQ(status, "141\n");
  std::string help;
  for (const std::string& line : RunProgram("--help").lines) help += line + " ";
  EXPECT_NE(help.find("141 (SIGPIPE) when the reader of standard output has closed it"), std::string::npos) << help;
}

// Runs plimhost on a long run, sends it `signal` once rows are coming, and reads all it
// writes until it ends. The signals act as they do by default, or SIGHUP is ignored from
// the start, as nohup leaves it.
Result RunAndSignal(const std::string& arguments, int signal, bool ignoreHangup = false) {
  Result r;
  int out[2];
  char errName[] = "/tmp/plimhosterrXXXXXX";
  const int err = mkstemp(errName);
  if (err < 0 || pipe(out) != 0) return r;
  const std::string command = "exec '" + ProgramPath() + "' '" + PLIM_VELMORA_PATH + "' " + arguments;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err, 2);
    close(out[0]);
    close(out[1]);
    close(err);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    if (ignoreHangup) std::signal(SIGHUP, SIG_IGN);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err);
  std::string text;
  bool sent = false;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
    // A few thousand rows in, well into the run.
    if (!sent && std::count(text.begin(), text.end(), '\n') > 3000) {
      kill(child, signal);
      sent = true;
    }
  }
  close(out[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
  if (!text.empty() && text.back() != '\n') r.lines.push_back("(no line end)");
  std::ifstream errors(errName);
  r.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
  std::remove(errName);
  return r;
}

// Ctrl-C, SIGTERM or a closed terminal (SIGHUP) stops a long run: the table ends with a
// whole row, the program says where it stopped in one line and exits with 128 + the
// signal's number.
TEST_F(VelmoraHostProgram, ASignalStopsTheRunAfterAWholeRow) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "an interrupt (SIGINT)"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "a hangup (SIGHUP)"}};
  for (const auto& c : cases) {
    const int signal = c.signal;
    SCOPED_TRACE(signal);
    const Result r = RunAndSignal("ivdose=1 stoptime=1e6", signal);
    EXPECT_EQ(r.status, 128 + signal) << r.errors;
    ASSERT_GT(r.lines.size(), 3000u);
    const size_t columns = Split(r.lines[0]).size();
    const std::vector<std::string> last = Split(r.lines.back());
    ASSERT_EQ(last.size(), columns) << r.lines.back();
    for (const std::string& field : last) {
      char* end = nullptr;
      std::strtod(field.c_str(), &end);
      EXPECT_TRUE(!field.empty() && *end == '\0') << r.lines.back();
    }
    const double t = std::atof(last[0].c_str());
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 1e6);
    EXPECT_NE(r.lines.back(), r.lines[r.lines.size() - 2]);  // the stop's row is not repeated
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_EQ(r.errors.find(std::string("plimhost: stopped by ") + c.name + " at t = "), 0u) << r.errors;
    EXPECT_NE(r.errors.find(" at t = " + last[0] + ";"), std::string::npos) << r.errors;
  }
}

// Under nohup, SIGHUP is ignored when the program starts: the run goes on to its end.
TEST_F(VelmoraHostProgram, AnIgnoredHangupLeavesTheRunGoing) {
  const Result r = RunAndSignal("ivdose=1 stoptime=3000 wesitg=0 --columns av", SIGHUP, true);
  EXPECT_EQ(r.status, 0) << r.errors;
  ASSERT_EQ(r.lines.size(), 30002u);  // header, 30000 interval starts, the end
  EXPECT_EQ(Split(r.lines.back())[0], "3000");
  EXPECT_TRUE(r.errors.empty()) << r.errors;
}

}  // namespace
