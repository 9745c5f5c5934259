// Host interface: the debugger. Every command acts on the library's debug run; only the
// debug start uses its instance index, to reset that instance.
#include "runtime/ExportGuard.h"
#include "runtime/PlimSimRuntime.h"

namespace {
PlimSimExecutionManager& Manager() { return PlimSimRuntime::GetInstance()->ExecutionManager(); }
}  // namespace

PLIM_API void PlimDebugStart(uint32_t instance) {
  const PlimSimExecutionManager::StartReturn returning(Manager());
  GuardedExport([=] {
    PlimSimExecutionManager& em = Manager();
    // As a threaded start from inside a run on its own thread: that run ends first.
    if (em.InRunOnThisThread()) {
      em.EndOwnRun([instance] { PlimDebugStart(instance); });
      return;
    }
    // The reset once the start is accepted, when no other run uses the instance.
    em.DebugStart([instance] {
      PlimSimRuntime::GetInstance()->PlimSimReset(instance);
      return true;
    });
  });
}

PLIM_API void PlimDebugStep(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugStep(); });
}

PLIM_API void PlimDebugStop(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugStop(); });
}

PLIM_API void PlimDebugBreak(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugBreak(); });
}

PLIM_API void PlimDebugContinue(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugContinue(); });
}

PLIM_API void PlimDebugSuspend(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugSuspend(); });
}

PLIM_API void PlimDebugResume(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugResume(); });
}

PLIM_API void PlimDebugAddBreakpoint(uint32_t /*instance*/, uint32_t line, const char* file,
                                     const char* block) {
  GuardedExport([=] { Manager().DebugAddBreakpoint(line, file, block); });
}

PLIM_API void PlimDebugRemoveBreakpoint(uint32_t /*instance*/, uint32_t line, const char* file,
                                        const char* block) {
  GuardedExport([=] { Manager().DebugRemoveBreakpoint(line, file, block); });
}

PLIM_API void PlimDebugClearAllBreakpoints(uint32_t /*instance*/) {
  GuardedExport([] { Manager().DebugClearAllBreakpoints(); });
}
