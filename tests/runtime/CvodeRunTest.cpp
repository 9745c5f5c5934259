// Runs of the model libraries on CVODE (algorithm 15), loaded as a host loads them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"

namespace {

// Callbacks tell the hosts apart by their user value.
struct Deliveries {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint32_t, std::string> status;  // every text, each followed by '|'
  std::map<uint32_t, std::vector<PlimExecutionState>> states;
  std::map<uint32_t, long> ticks;
};

Deliveries& deliveries() {
  static Deliveries d;
  return d;
}

void OnStatus(uint32_t, uint32_t user, const char* text) {
  Deliveries& d = deliveries();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.status[user] += std::string(text ? text : "") + "|";
}

void OnTick(uint32_t, uint32_t user, PlimTickType) {
  Deliveries& d = deliveries();
  std::lock_guard<std::mutex> lock(d.mutex);
  ++d.ticks[user];
}

void OnState(uint32_t, uint32_t user, PlimExecutionState, PlimExecutionState now) {
  Deliveries& d = deliveries();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.states[user].push_back(now);
  d.changed.notify_all();
}

struct Host {
  Host(const char* path, uint32_t tag) : lib(path), user(tag) {
    PLIM(lib, PlimInitialize)();
    index = PLIM(lib, PlimCreate)();
    PLIM(lib, PlimAddStatusCallback)(index, user, &OnStatus);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(index, user, &OnState);
    PLIM(lib, PlimAddTickCallbackFunction)(index, user, &OnTick);
    Clear();
  }
  ~Host() { PLIM(lib, PlimFinalize)(); }

  uint32_t Symbol(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(lib, PlimGetDouble)(index, Symbol(name)); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(index, Symbol(name), v); }
  void SetLong(const char* name, int32_t v) { PLIM(lib, PlimSetLong)(index, Symbol(name), v); }
  // Symbol 1 is the time; the states follow it.
  void SetStateTolerances(uint32_t states, double relative, double absolute) {
    for (uint32_t s = 2; s < 2 + states; ++s) {
      PLIM(lib, PlimSetRelativeError)(index, s, relative);
      PLIM(lib, PlimSetAbsoluteError)(index, s, absolute);
    }
  }
  std::vector<double> States(uint32_t states) {
    std::vector<double> values;
    for (uint32_t s = 2; s < 2 + states; ++s) values.push_back(PLIM(lib, PlimGetDouble)(index, s));
    return values;
  }
  void Clear() {
    Deliveries& d = deliveries();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.status[user].clear();
    d.states[user].clear();
    d.ticks[user] = 0;
  }
  long Ticks() {
    std::lock_guard<std::mutex> lock(deliveries().mutex);
    return deliveries().ticks[user];
  }
  std::string Status() {
    std::lock_guard<std::mutex> lock(deliveries().mutex);
    return deliveries().status[user];
  }
  std::vector<PlimExecutionState> ExecutionStates() {
    std::lock_guard<std::mutex> lock(deliveries().mutex);
    return deliveries().states[user];
  }
  void RunBlocking() {
    Clear();
    PLIM(lib, PlimStartBlocking)(index);
  }
  void Start() {
    Clear();
    PLIM(lib, PlimStart)(index);
  }
  // Waits for the end state of a threaded run. The limit only keeps a broken run from
  // hanging the suite.
  bool WaitFinished() {
    Deliveries& d = deliveries();
    std::unique_lock<std::mutex> lock(d.mutex);
    return d.changed.wait_for(lock, std::chrono::minutes(2), [&] {
      const auto& s = d.states[user];
      return !s.empty() && (s.back() == PlimExecFinished || s.back() == PlimExecError);
    });
  }

  HostLibrary lib;
  uint32_t user;
  uint32_t index = 0;
};

constexpr uint32_t kVelmoraStates = 13;
constexpr uint32_t kQuensitStates = 13;

void DoseEverything(Host& h, bool inhalation) {
  for (const char* dose : {"ivdose", "dose", "ddose", "dwdose"}) h.Set(dose, 1.0);
  if (inhalation) h.Set("inhdose", 1.0);
}

// Both methods solve to a tolerance of 1e-10; their difference stays within a thousand
// times it, the allowance for the dosing switches that neither method sees in advance.
TEST(CvodeRun, VelmoraAgreesWithGear) {
  Host h(PLIM_VELMORA_PATH, 1);
  DoseEverything(h, true);
  h.SetStateTolerances(kVelmoraStates, 1e-10, 1e-12);
  std::map<int32_t, std::vector<double>> results;
  for (int32_t ialg : {2, 15}) {
    h.SetLong("ialg", ialg);
    h.RunBlocking();
    EXPECT_NEAR(h.Get("t"), 24.0, 1e-9) << ialg;
    EXPECT_EQ(h.ExecutionStates().back(), PlimExecFinished) << ialg;
    // Neither the replacement warnings nor a diagnostic.
    EXPECT_EQ(h.Status().find("WARNING"), std::string::npos) << ialg;
    EXPECT_EQ(h.Status().find("CVODE"), std::string::npos) << ialg;
    EXPECT_EQ(h.lib.Get<decltype(PlimGetLong)>("PlimGetLong")(h.index, h.Symbol("ialg")), ialg);
    results[ialg] = h.States(kVelmoraStates);
  }
  for (uint32_t i = 0; i < kVelmoraStates; ++i) {
    const double gear = results[2][i];
    EXPECT_NEAR(results[15][i], gear, 1e-7 * std::fabs(gear) + 1e-10) << "state " << i + 2;
  }
}

// The amount given is held in the body and the gut or eliminated. CVODE keeps this
// balance only as well as its Newton iteration converges, a fraction of the tolerance.
TEST(CvodeRun, QuensitKeepsTheAmountBalanceToItsTolerance) {
  Host h(PLIM_QUENSIT_PATH, 2);
  for (const char* dose : {"ivdose", "dose", "ddose"}) h.Set(dose, 1.0);
  h.Set("kt", 0.2);
  h.Set("kas", 0.3);
  h.SetLong("ialg", 15);
  const double tolerance = 1e-10;
  h.SetStateTolerances(kQuensitStates, tolerance, tolerance);
  h.RunBlocking();
  EXPECT_NEAR(h.Get("t"), 24.0, 1e-9);
  PLIM(h.lib, PlimCalcDeriv)(h.index, 500);
  const double given = h.Get("iv") + h.Get("cumgdose") + h.Get("cumddose");
  double held = h.Get("stom") + h.Get("duod");
  for (const char* s : {"av", "al", "ar", "af", "as", "ab", "am"}) held += h.Get(s);
  EXPECT_GT(given, 0.5);
  EXPECT_NEAR(held, given, 1000.0 * tolerance * given);
}

// Failures inside the library reach the host as status texts, never as output of its
// own; a failing model ends the run in the error state without the library's report.
TEST(CvodeRun, DiagnosticsGoToTheStatusCallbacksAndNothingIsPrinted) {
  Host h(PLIM_VELMORA_PATH, 3);
  h.SetLong("ialg", 15);
  h.Set("ivdose", 1.0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  // A state at 0 with no tolerance at all: no error weight can be formed.
  PLIM(h.lib, PlimSetRelativeError)(h.index, h.Symbol("am"), 0.0);
  PLIM(h.lib, PlimSetAbsoluteError)(h.index, h.Symbol("am"), 0.0);
  h.RunBlocking();
  const std::string weights = h.Status();
  const double tWeights = h.Get("t");

  // A negative tolerance: refused before the library is asked.
  PLIM(h.lib, PlimSetAbsoluteError)(h.index, h.Symbol("am"), -1.0);
  h.RunBlocking();
  const std::string negative = h.Status();

  // A model that divides by zero: the run ends in the error state.
  PLIM(h.lib, PlimSetAbsoluteError)(h.index, h.Symbol("am"), 1e-6);
  PLIM(h.lib, PlimSetRelativeError)(h.index, h.Symbol("am"), 1e-6);
  h.Set("bw", 0.0);
  h.RunBlocking();
  const std::string failing = h.Status();
  const std::vector<PlimExecutionState> failingStates = h.ExecutionStates();

  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");

  EXPECT_EQ(weights.rfind("[CVODE ERROR]  ", 0), 0u) << weights;
  EXPECT_NE(weights.find("EwtSet function failed"), std::string::npos) << weights;
  EXPECT_EQ(tWeights, 0.0);
  EXPECT_NE(negative.find("ERROR: An error tolerance given to CVODE is negative or not a number.\n"
                          "ERROR: CVodeMalloc failed in CVODE.\n\n"),
            std::string::npos)
      << negative;
  EXPECT_EQ(failing.find("CVODE"), std::string::npos) << failing;
  ASSERT_FALSE(failingStates.empty());
  EXPECT_NE(std::find(failingStates.begin(), failingStates.end(), PlimExecError), failingStates.end());
}

// Each adapter reaches its own integrator: both libraries integrate with CVODE on their
// workers at once and end exactly where each ends alone.
TEST(CvodeRun, BothLibrariesIntegrateAtOnce) {
  Host velmora(PLIM_VELMORA_PATH, 4);
  Host quensit(PLIM_QUENSIT_PATH, 5);
  for (Host* h : {&velmora, &quensit}) {
    h->SetLong("ialg", 15);
    DoseEverything(*h, h == &velmora);
    h->Set("stoptime", 240.0);
  }
  velmora.RunBlocking();
  quensit.RunBlocking();
  const std::vector<double> velmoraAlone = velmora.States(kVelmoraStates);
  const std::vector<double> quensitAlone = quensit.States(kQuensitStates);

  for (int round = 0; round < 3; ++round) {
    velmora.Start();
    quensit.Start();
    ASSERT_TRUE(velmora.WaitFinished());
    ASSERT_TRUE(quensit.WaitFinished());
    EXPECT_EQ(velmora.ExecutionStates().back(), PlimExecFinished);
    EXPECT_EQ(quensit.ExecutionStates().back(), PlimExecFinished);
    EXPECT_EQ(velmora.States(kVelmoraStates), velmoraAlone);
    EXPECT_EQ(quensit.States(kQuensitStates), quensitAlone);
  }
}

// A host stop ends a long threaded run early, whether it lands between the library's
// calls or inside one.
TEST(CvodeRun, HostStopEndsALongRun) {
  Host h(PLIM_VELMORA_PATH, 6);
  h.SetLong("ialg", 15);
  DoseEverything(h, true);
  const double stoptime = 1e6;  // far longer than the test waits
  h.Set("stoptime", stoptime);
  for (int round = 0; round < 5; ++round) {
    h.Start();
    // Past the initial section, which clears the flag, and integrating: output ticks come.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (h.Ticks() < 10 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + 3 * round));
    PLIM(h.lib, PlimStop)(h.index);
    ASSERT_TRUE(h.WaitFinished());
    EXPECT_EQ(h.ExecutionStates().back(), PlimExecFinished);
    EXPECT_LT(h.Get("t"), stoptime);
  }
}

}  // namespace
