// Message lines of the solver and the integrator belong to the run that wrote them: a run
// that ends inside an interval (a failure, or a start made from its own callback) leaves
// lines it never handed on, and the next run must not deliver them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"

namespace {

// Status texts and states in order; each text tagged with the number of state-1
// callbacks seen before it, that is with the run it arrived in.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, std::string>> texts;
  int starts = 0;
  int ends = 0;
};
Seen* seen = nullptr;
const HostLibrary* library = nullptr;

void OnStatus(uint32_t, uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->texts.emplace_back(seen->starts, text);
}
void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  std::lock_guard<std::mutex> lock(seen->mutex);
  if (to == PlimExecRunStarted) ++seen->starts;
  if (to == PlimExecFinished) ++seen->ends;
  seen->changed.notify_all();
}

// Texts that arrived in run `run` (counted from 1) or later and contain `part`.
std::vector<std::string> TextsFrom(int run, const std::string& part) {
  std::lock_guard<std::mutex> lock(seen->mutex);
  std::vector<std::string> found;
  for (const auto& t : seen->texts)
    if (t.first >= run && t.second.find(part) != std::string::npos) found.push_back(t.second);
  return found;
}

class RunMessages : public ::testing::Test {
 protected:
  explicit RunMessages(const char* path) : lib(path) {}
  void SetUp() override {
    seen = &rec;
    library = &lib;
    PLIM(lib, PlimInitialize)();
    instance = PLIM(lib, PlimCreate)();
    ASSERT_NE(instance, 0u);
    PLIM(lib, PlimAddStatusCallback)(instance, 0, OnStatus);
    PLIM(lib, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
  }
  void TearDown() override {
    PLIM(lib, PlimFinalize)();
    seen = nullptr;
  }
  uint32_t Index(const char* name) { return PLIM(lib, PlimGetSymbolIndex)(name); }
  void Set(const char* name, double v) { PLIM(lib, PlimSetDouble)(instance, Index(name), v); }
  void SetLong(const char* name, int32_t v) { PLIM(lib, PlimSetLong)(instance, Index(name), v); }
  void SetBool(const char* name, bool v) { PLIM(lib, PlimSetBool)(instance, Index(name), v); }
  bool WaitForEnds(int count) {
    std::unique_lock<std::mutex> lock(rec.mutex);
    return rec.changed.wait_for(lock, std::chrono::seconds(60), [&] { return rec.ends >= count; });
  }

  Seen rec;
  HostLibrary lib;
  uint32_t instance = 0;
};

// The delay model reports its state event on y1 (at 1.857) as discrete event 12, from
// inside the service; the solver describes each service (weditg) in the same interval,
// here the sawtooth's reset at 1.83 before it, in the same interval. A start or continue made from that callback
// ends the run before the interval hands its lines on.
class EventServiceMessages : public RunMessages {
 protected:
  EventServiceMessages() : RunMessages(PLIM_DELAYMODEL_PATH) {}
};

std::atomic<int> startFromService{-1};  // 0: PlimStart, 1: PlimContinue; -1: nothing
void StartFromService(uint32_t instance, uint32_t, uint32_t) {
  const int how = startFromService.exchange(-1);
  if (how < 0) return;
  PLIM(*library, PlimSetBool)(instance, PLIM(*library, PlimGetSymbolIndex)("weditg"), false);
  if (how == 0) PLIM(*library, PlimStart)(instance);
  if (how == 1) PLIM(*library, PlimContinue)(instance);
}

TEST_F(EventServiceMessages, ARunEndedInsideAnIntervalLeavesNoLinesToTheNextRun) {
  PLIM(lib, PlimAddDiscreteEventCallbackFunction)(instance, 0, 12, StartFromService);
  for (int how : {0, 1}) {
    SCOPED_TRACE(how == 0 ? "start" : "continue");
    for (int32_t ialg : {5, 2, 9}) {
      SCOPED_TRACE(ialg);
      {
        std::lock_guard<std::mutex> lock(rec.mutex);
        rec.texts.clear();
        rec.starts = rec.ends = 0;
      }
      SetLong("ialg", ialg);
      SetBool("weditg", true);
      Set("saw0", 0.17);
      SetBool("cieitg", false);  // both services in one call of the solver
      startFromService = how;
      PLIM(lib, PlimStartBlocking)(instance);
      ASSERT_TRUE(WaitForEnds(1));  // only the run started from the callback ends
      EXPECT_EQ(startFromService.load(), -1);  // the service was reached
      {
        std::lock_guard<std::mutex> lock(rec.mutex);
        EXPECT_EQ(rec.starts, 2);
      }
      // The service's own lines are written after its callback, in the ended run.
      EXPECT_TRUE(TextsFrom(2, "serviced").empty());
      EXPECT_TRUE(TextsFrom(2, "State event").empty());
    }
  }
}

// A run that fails with an exception leaves the integrator's lines of the failing
// interval; a continue keeps that integrator.
class FailedRunMessages : public RunMessages {
 protected:
  FailedRunMessages() : RunMessages(PLIM_RUNMODEL_PATH) {}
};

TEST_F(FailedRunMessages, AContinueAfterAFailureDeliversNoneOfTheFailedRunsLines) {
  Set("stoptime", 1.0);
  SetLong("ialg", 9);  // writes every step's data with wnditg
  SetBool("wnditg", true);
  Set("fail", 0.35);
  PLIM(lib, PlimStartBlocking)(instance);
  ASSERT_FALSE(TextsFrom(1, "Start of step.").empty());  // lines of the intervals before
  SetBool("wnditg", false);
  Set("fail", 0.0);
  PLIM(lib, PlimContinueBlocking)(instance);
  {
    std::lock_guard<std::mutex> lock(rec.mutex);
    ASSERT_EQ(rec.starts, 2);
  }
  EXPECT_TRUE(TextsFrom(2, "Start of step.").empty());
}

}  // namespace
