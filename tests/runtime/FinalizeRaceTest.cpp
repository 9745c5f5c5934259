// PlimFinalize while another thread calls PlimStart, on the test model linked into the
// test, where the execution manager's workers can be counted.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestModelFixture.h"
#include "Watchdog.h"
#include "runtime/PlimSimRuntime.h"

namespace {

uint32_t Disposals() { return __atomic_load_n(&testmodel::derivativeCalls[1], __ATOMIC_RELAXED); }

class RunLifetimeFinalize : public TestModel {};

// A start that another thread makes while PlimFinalize releases the instances (the test
// model's section 1 runs for each) has either ended, its worker joined, before PlimFinalize
// returns, or is made once it has returned, on a library without instances, where it runs
// nothing: no worker is left for the unload to end. The instance that runs is the one
// created last, released last.
TEST_F(RunLifetimeFinalize, AStartWhileFinalizeReleasesLeavesNoWorker) {
  Watchdog watchdog("PlimFinalize beside PlimStart", std::chrono::seconds(120));
  PlimSimExecutionManager& em = PlimSimRuntime::GetInstance()->ExecutionManager();
  for (int round = 0; round < 500 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    for (uint32_t k = 2; k <= 99; ++k) ASSERT_EQ(PlimCreate(), k);
    const uint32_t disposals = Disposals();
    std::thread starter([disposals] {
      while (Disposals() == disposals) {
      }
      PlimStart(99);
    });
    PlimFinalize();
    EXPECT_EQ(em.WorkerThreads(), 0u);
    starter.join();
    EXPECT_EQ(em.WorkerThreads(), 0u);
    PlimInitialize();
    ASSERT_EQ(PlimCreate(), 1u);
  }
}

}  // namespace
