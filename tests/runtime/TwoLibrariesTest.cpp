// Both model libraries in one host process at once, each loaded with RTLD_LOCAL: each
// has its own runtime, symbol table, data block and worker, so runs of one never touch
// the other, blocking or threaded, and unloading one leaves the other working.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"

namespace {

// Callbacks tell the libraries apart by their user value.
enum : uint32_t { kVelmora = 1, kQuensit = 2 };

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint32_t, std::vector<PlimExecutionState>> states;
  std::map<uint32_t, std::vector<std::thread::id>> threads;  // where the end state arrived
  std::map<uint32_t, int> finished;

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    states.clear();
    threads.clear();
    finished.clear();
  }
  // Waits until `count` runs of the library have finished. The limit only keeps a broken
  // run from hanging the suite; it is far beyond what a run takes.
  bool WaitFinished(uint32_t library, int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(2), [&] { return finished[library] >= count; });
  }
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

void RecordState(uint32_t, uint32_t user, PlimExecutionState, PlimExecutionState now) {
  Recorder& r = recorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.states[user].push_back(now);
  if (now == PlimExecFinished) {
    r.threads[user].push_back(std::this_thread::get_id());
    ++r.finished[user];
    r.changed.notify_all();
  }
}

// One model library as the host drives it.
struct Model {
  Model(const char* path, uint32_t tag) : lib(std::make_unique<HostLibrary>(path)), user(tag) {
    PLIM(*lib, PlimInitialize)();
    index = PLIM(*lib, PlimCreate)();
    PLIM(*lib, PlimAddExecutionStateChangeCallbackFunction)(index, user, &RecordState);
  }
  uint32_t Symbol(const char* name) { return PLIM(*lib, PlimGetSymbolIndex)(name); }
  double Get(const char* name) { return PLIM(*lib, PlimGetDouble)(index, Symbol(name)); }
  void Set(const char* name, double value) { PLIM(*lib, PlimSetDouble)(index, Symbol(name), value); }
  void RunBlocking() { PLIM(*lib, PlimStartBlocking)(index); }
  void Start() { PLIM(*lib, PlimStart)(index); }
  void Unload() {
    PLIM(*lib, PlimFinalize)();
    lib.reset();
  }
  // What a run leaves: the time and every state.
  std::vector<double> Results() {
    std::vector<double> values;
    for (uint32_t s = 1; s <= 14; ++s) values.push_back(PLIM(*lib, PlimGetDouble)(index, s));
    return values;
  }

  std::unique_ptr<HostLibrary> lib;
  uint32_t user;
  uint32_t index = 0;
};

class TwoLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder().Clear();
    ASSERT_EQ(velmora.index, 1u);
    ASSERT_EQ(quensit.index, 1u);
    // Different doses, so that a crossed result would show.
    velmora.Set("ivdose", 1.0);
    quensit.Set("dose", 2.0);
    quensit.Set("kt", 0.1);
  }
  Model velmora{PLIM_VELMORA_PATH, kVelmora};
  Model quensit{PLIM_QUENSIT_PATH, kQuensit};
};

TEST_F(TwoLibraries, EachHasItsOwnSymbolTableAndDataBlock) {
  EXPECT_EQ(PLIM(*velmora.lib, PlimGetNumberSymbols)(), 186u);
  EXPECT_EQ(PLIM(*quensit.lib, PlimGetNumberSymbols)(), 184u);
  EXPECT_STREQ(PLIM(*velmora.lib, PlimGetSymbolName)(2), "alung");
  EXPECT_STREQ(PLIM(*quensit.lib, PlimGetSymbolName)(2), "av");
  EXPECT_EQ(velmora.Symbol("darkhrs"), 0u);
  EXPECT_EQ(quensit.Symbol("darkhrs"), 57u);
  EXPECT_EQ(quensit.Symbol("klung"), 0u);
  EXPECT_EQ(velmora.Symbol("cint"), 140u);
  EXPECT_EQ(quensit.Symbol("cint"), 138u);

  // A second velmora instance takes over velmora's zzinstidx only.
  EXPECT_EQ(PLIM(*velmora.lib, PlimCreate)(), 2u);
  EXPECT_EQ(PLIM(*velmora.lib, PlimGetLong)(1, velmora.Symbol("zzinstidx")), 2);
  EXPECT_EQ(PLIM(*quensit.lib, PlimGetLong)(1, quensit.Symbol("zzinstidx")), 1);

  velmora.Set("bw", 0.5);
  quensit.Set("pf", 9.0);
  EXPECT_EQ(quensit.Get("bw"), 0.22);
  EXPECT_EQ(velmora.Get("pf"), 5.57);
  EXPECT_EQ(velmora.Get("bw"), 0.5);
}

TEST_F(TwoLibraries, BlockingRunOfOneLeavesTheOtherUntouched) {
  velmora.RunBlocking();
  EXPECT_NEAR(velmora.Get("t"), 24.0, 1e-9);
  EXPECT_GT(velmora.Get("am"), 0.0);
  EXPECT_EQ(quensit.Get("t"), 0.0);
  EXPECT_EQ(quensit.Get("av"), 5.5555e+33);  // never computed
  EXPECT_TRUE(recorder().states[kQuensit].empty());
  ASSERT_FALSE(recorder().states[kVelmora].empty());
  EXPECT_EQ(recorder().states[kVelmora].back(), PlimExecFinished);

  const std::vector<double> velmoraResults = velmora.Results();
  quensit.RunBlocking();
  EXPECT_NEAR(quensit.Get("t"), 24.0, 1e-9);
  EXPECT_GT(quensit.Get("duod"), 0.0);  // quensit's oral dose, not velmora's intravenous one
  EXPECT_EQ(velmora.Results(), velmoraResults);
  EXPECT_EQ(recorder().finished[kVelmora], 1);
  EXPECT_EQ(recorder().finished[kQuensit], 1);
}

TEST_F(TwoLibraries, ThreadedRunsAtTheSameTimeGiveTheBlockingResults) {
  velmora.Set("stoptime", 240.0);
  quensit.Set("stoptime", 240.0);
  velmora.RunBlocking();
  quensit.RunBlocking();
  const std::vector<double> velmoraResults = velmora.Results(), quensitResults = quensit.Results();
  ASSERT_NEAR(velmoraResults[0], 240.0, 1e-9);
  ASSERT_NEAR(quensitResults[0], 240.0, 1e-9);

  recorder().Clear();
  velmora.Start();
  quensit.Start();
  ASSERT_TRUE(recorder().WaitFinished(kVelmora, 1));
  ASSERT_TRUE(recorder().WaitFinished(kQuensit, 1));
  EXPECT_EQ(velmora.Results(), velmoraResults);
  EXPECT_EQ(quensit.Results(), quensitResults);
  for (uint32_t library : {kVelmora, kQuensit}) {
    SCOPED_TRACE(library);
    const std::vector<PlimExecutionState>& states = recorder().states[library];
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], PlimExecRunStarted);
    EXPECT_EQ(states[1], PlimExecInitialSection);
    EXPECT_EQ(states.back(), PlimExecFinished);
    EXPECT_NE(recorder().threads[library][0], std::this_thread::get_id());  // each on its own worker
  }
  EXPECT_NE(recorder().threads[kVelmora][0], recorder().threads[kQuensit][0]);
}

// Both on DLSODES, whose library the process loads once for both: run at the same time on
// their workers, again and again, each ends exactly where it ends alone.
TEST_F(TwoLibraries, ThreadedDlsodesRunsAtTheSameTimeGiveTheirResultsAlone) {
  for (Model* m : {&velmora, &quensit}) {
    PLIM(*m->lib, PlimSetLong)(m->index, m->Symbol("ialg"), 14);
    m->Set("stoptime", 120.0);
  }
  velmora.RunBlocking();
  const std::vector<double> velmoraResults = velmora.Results();
  quensit.RunBlocking();
  const std::vector<double> quensitResults = quensit.Results();
  ASSERT_NEAR(velmoraResults[0], 120.0, 1e-9);
  ASSERT_NEAR(quensitResults[0], 120.0, 1e-9);
  ASSERT_GT(velmora.Get("am"), 0.0);
  ASSERT_GT(quensit.Get("am"), 0.0);

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    velmora.Start();
    quensit.Start();
    ASSERT_TRUE(recorder().WaitFinished(kVelmora, round + 1));
    ASSERT_TRUE(recorder().WaitFinished(kQuensit, round + 1));
    EXPECT_EQ(velmora.Results(), velmoraResults);
    EXPECT_EQ(quensit.Results(), quensitResults);
  }
}

TEST_F(TwoLibraries, UnloadingOneLeavesTheOtherWorking) {
  velmora.Start();
  quensit.Start();
  ASSERT_TRUE(recorder().WaitFinished(kVelmora, 1));
  ASSERT_TRUE(recorder().WaitFinished(kQuensit, 1));
  const std::vector<double> quensitResults = quensit.Results();
  ASSERT_NEAR(quensitResults[0], 24.0, 1e-9);

  velmora.Unload();  // its finished worker goes with it

  EXPECT_EQ(PLIM(*quensit.lib, PlimGetNumberSymbols)(), 184u);
  quensit.RunBlocking();
  EXPECT_EQ(quensit.Results(), quensitResults);
  quensit.Start();
  ASSERT_TRUE(recorder().WaitFinished(kQuensit, 3));
  EXPECT_EQ(quensit.Results(), quensitResults);
  EXPECT_EQ(recorder().finished[kVelmora], 1);
}

// With a twelve-hour night quensit's infusion and drinking water follow velmora's fixed
// schedule, hour by hour.
TEST_F(TwoLibraries, TwelveHourNightGivesVelmorasDosingSchedule) {
  quensit.Set("darkhrs", 12.0);
  for (Model* m : {&velmora, &quensit}) {
    m->Set("dwdose", 1.5);
    m->Set("ddose", 1.0);
    m->Set("dosingdays", 2.0);
    m->Set("stoptime", 1000.0);
    PLIM(*m->lib, PlimPreStep)(m->index);
  }
  EXPECT_DOUBLE_EQ(quensit.Get("dwrnight"), velmora.Get("dwrnight"));
  EXPECT_DOUBLE_EQ(quensit.Get("dwrday"), velmora.Get("dwrday"));
  for (int k = 0; k <= 480; ++k) {
    const double t = k * 0.125;  // bout edges included
    SCOPED_TRACE(t);
    for (Model* m : {&velmora, &quensit}) {
      m->Set("t", t);
      PLIM(*m->lib, PlimCalcDeriv)(m->index, 500);
    }
    EXPECT_DOUBLE_EQ(quensit.Get("dwing"), velmora.Get("dwing"));
    EXPECT_DOUBLE_EQ(quensit.Get("ddoserate"), velmora.Get("ddoserate"));
  }
}

}  // namespace
