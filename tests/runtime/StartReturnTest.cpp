// A threaded start hands its run to the worker only once the export that made it has
// returned: the starting thread is held inside its start here for as long as the test
// likes (as a busy machine may hold it), and the worker must run nothing meanwhile, so
// that a stop the host makes right after the start returns still finds the run before
// its first interval.
#include <atomic>
#include <chrono>
#include <thread>

#include "TestModelFixture.h"
#include "runtime/PlimSimRuntime.h"

namespace {

std::atomic<int> workerTicks{0};
std::atomic<int> finished{0};
void CountTick(uint32_t, uint32_t, PlimTickType) { ++workerTicks; }
void CountEnd(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (to == PlimExecFinished) ++finished;
}

class RunControlStartReturn : public TestModel {
 protected:
  void SetUp() override {
    TestModel::SetUp();
    workerTicks = 0;
    finished = 0;
    PlimAddTickCallbackFunction(instance, 0, CountTick);
    PlimAddExecutionStateChangeCallbackFunction(instance, 0, CountEnd);
  }
  static bool WaitForEnds(int n) {
    for (int i = 0; i < 3000 && finished.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return finished.load() >= n;
  }
  PlimSimExecutionManager& em = PlimSimRuntime::GetInstance()->ExecutionManager();
};

TEST_F(RunControlStartReturn, TheWorkerRunsNothingUntilItsStartHasReturned) {
  {
    const PlimSimExecutionManager::StartReturn returning(em);
    ASSERT_EQ(em.Start(), PlimSimExecutionManager::Outcome::Started);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(workerTicks.load(), 0);
    EXPECT_EQ(finished.load(), 0);
  }
  ASSERT_TRUE(WaitForEnds(1));
  EXPECT_EQ(workerTicks.load(), 1);  // the run's final tick, once
}

// A held worker still leaves when another thread's call ends its run meanwhile.
TEST_F(RunControlStartReturn, AHeldWorkerLeavesWhenAnotherCallEndsItsRun) {
  const PlimSimExecutionManager::StartReturn returning(em);
  ASSERT_EQ(em.Start(), PlimSimExecutionManager::Outcome::Started);
  std::thread other([this] { PlimStartBlocking(instance); });
  other.join();
  // Only the blocking run ran and ended; the ended one delivered nothing.
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(workerTicks.load(), 1);
}

}  // namespace
