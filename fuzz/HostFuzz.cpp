// A fuzz target of the host interface: the input bytes become a sequence of host calls
// against model libraries loaded with dlopen, as a careless or hostile host would make
// them: bad instance and symbol indices and subscripts, null pointers, long strings, odd
// values in every variable (the control block's included), every run-control call,
// threaded runs with calls from the host thread, from a second host thread and from
// callbacks that call back in, two libraries in the process, and unloading during a run.
// Inputs of the second format (HostFuzzSetFormat) also load the debug and the event test
// models, set most runs on DLSODES (14) or CVODE (15) and the models' debug ticks inside
// their derivative sections, let the first library's callbacks end the second library's
// runs, and start runs from the callbacks of run-to-time's intervals. Inputs of the third
// format also evaluate at breakpoints and start runs from the start and end states' callbacks,
// start runs from ticks, register callbacks that register themselves again at every call,
// and write whole string arrays from cells that may lack their terminators.
//
// Every legitimate run ends: writes to the variables that set a run's length (the
// independent variable, cint, nstp, maxt, stoptime, zzticg) are kept within small bounds,
// so a run that does not end in time is a finding.
//
// Built as libFuzzer's target (PLIM_LIBFUZZER) or as a standalone driver (FuzzMain.cpp).
#include "fuzz/HostFuzz.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "plim.h"

namespace {

// ---------------------------------------------------------------- the library's exports
#define PLIM_TYPED(X, T)                                                                          \
  X(PlimGet##T) X(PlimGet##T##Indexed) X(PlimGet##T##1) X(PlimGet##T##2) X(PlimGet##T##3)          \
  X(PlimGet##T##4) X(PlimGet##T##5) X(PlimGet##T##6) X(PlimSet##T) X(PlimSet##T##Indexed)           \
  X(PlimSet##T##1) X(PlimSet##T##2) X(PlimSet##T##3) X(PlimSet##T##4) X(PlimSet##T##5) X(PlimSet##T##6)

#define PLIM_EXPORTS(X)                                                                            \
  X(PlimGetVersion) X(PlimInitialize) X(PlimFinalize) X(PlimCreate) X(PlimDestroy)                 \
  X(PlimCalcDeriv) X(PlimStart) X(PlimStartBlocking) X(PlimContinue) X(PlimContinueBlocking)       \
  X(PlimStop) X(PlimReinitialize) X(PlimPreStep) X(PlimStep) X(PlimRunToTime) X(PlimStepIncr)      \
  X(PlimAddStatusCallback) X(PlimRemoveStatusCallback) X(PlimAddErrorCallback)                     \
  X(PlimRemoveErrorCallback) X(PlimAddSymbolWatchCallback) X(PlimRemoveSymbolWatchCallback)        \
  X(PlimAddTickCallbackFunction) X(PlimRemoveTickCallbackFunction)                                 \
  X(PlimAddDiscreteEventCallbackFunction) X(PlimRemoveDiscreteEventCallbackFunction)               \
  X(PlimAddExecutionStateChangeCallbackFunction) X(PlimRemoveExecutionStateChangeCallbackFunction) \
  X(PlimDebugStart) X(PlimDebugStep) X(PlimDebugStop) X(PlimDebugBreak) X(PlimDebugContinue)       \
  X(PlimDebugSuspend) X(PlimDebugResume) X(PlimDebugAddBreakpoint) X(PlimDebugRemoveBreakpoint)    \
  X(PlimDebugClearAllBreakpoints) X(PlimGetNumberSymbols) X(PlimGetSymbolIndex)                    \
  X(PlimGetSymbolInfo) X(PlimGetSymbolName) X(PlimGetSymbolDatatype) X(PlimGetSymbolType)          \
  X(PlimGetSymbolDimensions) X(PlimGetSymbolInitialValue) X(PlimSetRelativeError)                  \
  X(PlimSetAbsoluteError) X(PlimGetRelativeError) X(PlimGetAbsoluteError)                          \
  X(PlimGetNumberDerivativeSections) X(PlimGetDerivativeSectionName)                               \
  X(PlimGetDerivativeSectionIndex) X(PlimGetNumberDiscreteSections) X(PlimGetDiscreteSectionName)  \
  X(PlimGetDiscreteSectionIndex) X(PlimSetDataBlock) X(PlimGetSymbolValue) X(PlimSetSymbolValue)   \
  X(PlimGetSymbolValueIndexed) X(PlimSetSymbolValueIndexed)                                        \
  PLIM_TYPED(X, Short) PLIM_TYPED(X, Long) PLIM_TYPED(X, Float) PLIM_TYPED(X, Double)              \
  PLIM_TYPED(X, Bool) PLIM_TYPED(X, String)

struct Api {
#define PLIM_FIELD(f) decltype(&::f) f = nullptr;
  PLIM_EXPORTS(PLIM_FIELD)
#undef PLIM_FIELD
};

// ---------------------------------------------------------------- inputs
const double kDoubles[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 0.1, 24.0, 1e-300, 5e-324, 1e300,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(), 1e-9, 3.0, 1e-3, 70.0};
const int32_t kLongs[] = {0, 1, -1, 2, 3, 5, 13, 14, 15, 16, 100, 12345, std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::min()};
const uint32_t kIndices[] = {0, 1, 2, 3, 98, 99, 100, 0x7fffffffu, 0x80000000u, 0xffffffffu};

// Reads the input; past its end every value reads as 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool AtEnd() const { return p_ >= end_; }
  uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  double RawDouble() {
    uint64_t bits = static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  double Double() {
    const uint8_t k = U8();
    if (k < 200) return kDoubles[k % (sizeof kDoubles / sizeof kDoubles[0])];
    if (k < 230) return static_cast<double>(static_cast<int8_t>(U8())) / 8.0;
    return RawDouble();
  }
  int32_t Long() {
    const uint8_t k = U8();
    if (k < 200) return kLongs[k % (sizeof kLongs / sizeof kLongs[0])];
    return static_cast<int32_t>(U32());
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// ---------------------------------------------------------------- one loaded library
struct Slot {
  std::string path;
  void* handle = nullptr;
  Api api;
  uint32_t symbols = 0;
  // Symbols whose values set how long a run lasts; their writes are kept within bounds.
  uint32_t tSym = 1, cintSym = 0, nstpSym = 0, maxtSym = 0, stopSym = 0, ticgSym = 0;
  // Held shared by a host thread for each call, exclusively to unload.
  std::shared_mutex lock;
};

// The library files a sequence chooses from; inputs of the first format choose from the
// first four only (velmora, quensit and the run and test models), so that the corpus
// kept from then replays as it was found.
std::vector<std::string> g_paths;
constexpr size_t kFirstFormatLibraries = 4;
std::atomic<int> g_format{2};
bool g_unloadable = true;  // libFuzzer keeps its coverage counters: libraries stay mapped
Slot g_slots[2];
std::atomic<int> g_callbackBudget{0};
thread_local int t_depth = 0;        // callbacks nested on this thread
thread_local int t_heldSlot = -1;    // the slot whose lock this thread holds
thread_local unsigned t_heldMask = 0;  // every slot whose lock this thread holds
// Second format: a start the next state 5 of the slot's instance makes from its callback
// (0 continue, 1 start, 2 debug start; -1 none), armed around a run to a time.
std::atomic<int> g_startFromEnd[2] = {{-1}, {-1}};
// Third format: what the next start (1, 6) or end state (5, 7) of the slot's instance does
// from its callback (StateAction; -1 none), and the start the next tick makes (0 debug
// start, 1 start; -1 none).
std::atomic<int> g_stateAction[2] = {{-1}, {-1}};
std::atomic<int> g_tickStart[2] = {{-1}, {-1}};
std::atomic<bool> g_threadedOnly{false};
std::atomic<bool> g_oneHostThread{false};
std::atomic<bool> g_blockingOnly{false};

// The ops a callback runs, shared read-only by every thread of the sequence.
std::vector<uint8_t> g_callbackScript;
std::atomic<uint32_t> g_callbackPos{0};

thread_local volatile size_t g_sink = 0;
std::atomic<uint64_t> g_opCounts[32];  // keeps what the target reads from being optimised away

void Consume(const char* text) {
  if (text != nullptr) g_sink = g_sink + std::strlen(text);
}

double BoundDouble(const Slot& s, uint32_t symbol, double v) {
  if (symbol == s.tSym || symbol == s.ticgSym) {
    return std::isfinite(v) && (v < -1.0 || v > 5.0) ? 0.0 : v;
  }
  if (symbol == s.cintSym) return v > 0.0 && v < 0.01 ? 0.01 : v;
  if (symbol == s.maxtSym) return v > 0.0 && v < 1e-3 ? 1e-3 : v;
  if (symbol == s.stopSym) return v >= -1.0 && v <= 5.0 ? v : 1.0;
  return v;
}
int32_t BoundLong(const Slot& s, uint32_t symbol, int32_t v) {
  if (symbol == s.nstpSym && (v < 0 || v > 50)) return 10;
  return v;
}
// The run-length variables are doubles except nstp; a float or short write cannot reach
// them, as typed accessors never convert.
PlimSymbolValue BoundValue(const Slot& s, uint32_t symbol, PlimDataType type, PlimSymbolValue v) {
  if (type == PlimDataTypeDouble || type == PlimDataTypeReal8) v.doubleValue = BoundDouble(s, symbol, v.doubleValue);
  if (type == PlimDataTypeLong) v.longValue = BoundLong(s, symbol, v.longValue);
  return v;
}

// ---------------------------------------------------------------- callbacks
void RunCallbackOp(int slot, uint32_t instance);

int SlotOf(uint32_t user) { return static_cast<int>(user & 1u); }

void OnStatus(uint32_t instance, uint32_t user, const char* text) {
  Consume(text);
  RunCallbackOp(SlotOf(user), instance);
}
void OnError(uint32_t, uint32_t, uint32_t, const char* text) { Consume(text); }
void OnWatch(uint32_t instance, uint32_t user, uint32_t symbol) {
  const Api& a = g_slots[SlotOf(user)].api;
  if (a.PlimGetDouble != nullptr) g_sink = g_sink + static_cast<size_t>(a.PlimGetDouble(instance, symbol) != 0.0);
  RunCallbackOp(SlotOf(user), instance);
}
void OnTick(uint32_t instance, uint32_t user, PlimTickType) {
  const int slot = SlotOf(user);
  const int start = g_tickStart[slot].exchange(-1);
  const Api& a = g_slots[slot].api;
  if (start == 0 && a.PlimDebugStart != nullptr) a.PlimDebugStart(instance);
  if (start == 1) a.PlimStart(instance);
  RunCallbackOp(slot, instance);
}
// Removes and adds itself again at every call.
void OnTickAgain(uint32_t instance, uint32_t user, PlimTickType) {
  const Api& a = g_slots[SlotOf(user)].api;
  a.PlimRemoveTickCallbackFunction(instance, user, OnTickAgain);
  a.PlimAddTickCallbackFunction(instance, user, OnTickAgain);
}
// Third format, from a start or end state's callback: 0 evaluates at a breakpoint (the
// debug model's derivative lines, its tick inside the section on), 1 starts a debug run
// (whose start state then does 0), 2 starts a run, 3 evaluates.
void StateAction(int slot, uint32_t instance, int what) {
  const Api& a = g_slots[slot].api;
  // A debug start from an end state: its own start state then evaluates at a breakpoint.
  if (what == 1) g_stateAction[slot].store(4);
  if (what == 1 && a.PlimDebugStart != nullptr) a.PlimDebugStart(instance);
  if (what == 2) a.PlimStart(instance);
  if (what == 3) a.PlimCalcDeriv(instance, 500);
  if (what != 0 || a.PlimDebugAddBreakpoint == nullptr) return;
  const uint32_t tick = a.PlimGetSymbolIndex("derivtick");
  const double before = tick != 0 ? a.PlimGetDouble(instance, tick) : 0.0;
  if (tick != 0) a.PlimSetDouble(instance, tick, 1.0);
  for (uint32_t line : {20u, 21u, 22u}) a.PlimDebugAddBreakpoint(instance, line, "", "deriv");
  a.PlimCalcDeriv(instance, 500);
  for (uint32_t line : {20u, 21u, 22u}) a.PlimDebugRemoveBreakpoint(instance, line, "", "deriv");
  if (tick != 0) a.PlimSetDouble(instance, tick, before);
}
void OnEvent(uint32_t instance, uint32_t user, uint32_t) { RunCallbackOp(SlotOf(user), instance); }
void OnState(uint32_t instance, uint32_t user, PlimExecutionState, PlimExecutionState now) {
  const int slot = SlotOf(user);
  if (now == PlimExecFinished) {
    const int how = g_startFromEnd[slot].exchange(-1);
    const Api& a = g_slots[slot].api;
    if (how == 0) a.PlimContinue(instance);
    if (how == 1) a.PlimStart(instance);
    if (how == 2 && a.PlimDebugStart != nullptr) a.PlimDebugStart(instance);
  }
  const bool start = now == PlimExecRunStarted || now == PlimExecDebugRunStarted;
  const bool end = now == PlimExecFinished || now == PlimExecDebugRunFinished;
  int action = g_stateAction[slot].load();
  if (action >= 0 && ((action & 4) ? start : end) && g_stateAction[slot].compare_exchange_strong(action, -1))
    StateAction(slot, instance, action & 3);
  RunCallbackOp(slot, instance);
}

// ---------------------------------------------------------------- the ops
// InCallbackOfFirst: a callback of the first slot's library calling into the second's.
// Only in that direction: two runs whose callbacks each end the other's run would wait
// for each other for ever, which no library can see across the libraries.
enum Where { OnHostThread, OnHelperThread, InCallback, InCallbackOfFirst };

class Sequence {
 public:
  Sequence(Reader& in, Where where) : in_(in), where_(where) {}

  // One op; false when the input is used up.
  bool Next(int forcedSlot = -1, uint32_t callbackInstance = 0);

 private:
  uint32_t Instance(uint32_t hint) {
    const uint8_t k = in_.U8();
    if (k < 64 && hint != 0) return hint;
    if (k < 192) return 1u + k % 4u;
    return kIndices[k % (sizeof kIndices / sizeof kIndices[0])];
  }
  uint32_t Symbol(const Slot& s) {
    const uint8_t k = in_.U8();
    if (k < 224 && s.symbols > 0) return 1u + in_.U16() % (s.symbols + 1u);  // one past the end too
    return kIndices[k % (sizeof kIndices / sizeof kIndices[0])];
  }
  static void Extents(const Slot& s, uint32_t symbol, uint32_t extents[6]) {
    for (int i = 0; i < 6; ++i) extents[i] = 0;
    if (s.api.PlimGetSymbolDimensions != nullptr) s.api.PlimGetSymbolDimensions(symbol, 0, extents);
  }
  static bool IsArray(const Slot& s, uint32_t symbol) {
    uint32_t extents[6];
    Extents(s, symbol, extents);
    return extents[0] != 0;
  }
  void Subscripts(const Slot& s, uint32_t symbol, uint32_t out[6]) {
    uint32_t extents[6];
    Extents(s, symbol, extents);
    const uint8_t mode = in_.U8();
    for (int i = 0; i < 6; ++i) {
      if (mode < 160)  // a valid position, or 0 where the extent is 0
        out[i] = extents[i] == 0 ? 0 : 1u + in_.U8() % extents[i];
      else if (mode < 220)  // one past the end, or a subscript where none belongs
        out[i] = extents[i] + (in_.U8() & 1u);
      else
        out[i] = kIndices[in_.U8() % (sizeof kIndices / sizeof kIndices[0])];
    }
  }
  std::string Text(const Slot& s) {
    const uint8_t k = in_.U8();
    switch (k % 6) {
      case 0: return "";
      case 1: return std::string(1 + in_.U8() % 16, static_cast<char>('a' + in_.U8() % 26));
      case 2: return std::string(300 + in_.U16() % 5000, 'x');
      case 3: {
        const char* name = s.api.PlimGetSymbolName != nullptr ? s.api.PlimGetSymbolName(Symbol(s)) : nullptr;
        std::string n = name != nullptr ? name : "T";
        for (char& c : n) c = static_cast<char>((in_.U8() & 1) ? std::toupper(c) : c);
        return n;
      }
      case 4: return std::string(in_.U8() % 64, static_cast<char>(0x80 | in_.U8()));
      default: return "stoptime";
    }
  }
  // A host-given pointer: null one time in eight.
  bool NullPointer() { return (in_.U8() & 7u) == 0; }

  void RunControl(Slot& s, uint8_t op, uint32_t instance);
  // From a callback of the first library: ends, starts or runs the second library.
  void OtherLibrary(Slot& s);
  void Values(Slot& s, uint32_t instance);
  void Queries(Slot& s);
  void Callbacks(Slot& s, uint32_t instance, bool add);
  // Third format: the paths of callbacks that start, evaluate and register again, and
  // whole string-array writes.
  void Careless(Slot& s, uint32_t instance);
  void StringArray(Slot& s, uint32_t instance);

  Reader& in_;
  Where where_;
};

// The run settings of the second format, by a byte of the input: mostly DLSODES or CVODE,
// the debug model's tick inside its derivative section, a bounce's restitution.
void Preset(Slot& s, uint32_t instance, uint8_t p) {
  const Api& a = s.api;
  static const int32_t kAlgorithms[8] = {14, 15, 14, 15, 8, 9, 12, 14};
  if (const uint32_t ialg = a.PlimGetSymbolIndex("ialg")) a.PlimSetLong(instance, ialg, kAlgorithms[p % 8]);
  if (const uint32_t tick = a.PlimGetSymbolIndex("derivtick")) {
    static const double kLate[4] = {0.0, 0.55, 1.05, 0.35};
    a.PlimSetDouble(instance, tick, (p & 8) ? 1.0 : 0.0);
    a.PlimSetDouble(instance, a.PlimGetSymbolIndex("lateat"), kLate[(p >> 4) & 3]);
    a.PlimSetDouble(instance, a.PlimGetSymbolIndex("underflowat"), (p & 64) ? 0.75 : 0.0);
    if (p & 128) a.PlimDebugAddBreakpoint(instance, 22, "", "deriv");
  }
  if (const uint32_t e = a.PlimGetSymbolIndex("e")) {
    static const double kRestitution[4] = {0.8, 0.5, 1.0, 0.9};
    a.PlimSetDouble(instance, e, kRestitution[(p >> 4) & 3]);
  }
}

// Loads (or reloads) a slot's library and initialises it, as a host does.
void Load(int index, uint8_t choice, uint8_t preset) {
  Slot& s = g_slots[index];
  if (s.handle != nullptr) return;
  const Slot& other = g_slots[1 - index];
  const size_t n = g_format.load() == 1 ? std::min(kFirstFormatLibraries, g_paths.size()) : g_paths.size();
  // Second format, all six there: the debug model a third of the time, then the delivered
  // models and the event model, the run and test models least.
  static const uint8_t kWeighted[12] = {4, 0, 1, 4, 5, 0, 1, 4, 2, 5, 3, 4};
  const auto pick = [n](uint8_t c) -> const std::string& {
    return n == 6 ? g_paths[kWeighted[c % 12]] : g_paths[c % n];
  };
  std::string path = pick(choice);
  for (uint8_t k = 1; other.handle != nullptr && other.path == path && k < 12; ++k) path = pick(choice + k);
  std::unique_lock<std::shared_mutex> exclusive(s.lock);
  const int flags = RTLD_NOW | RTLD_LOCAL | (g_unloadable ? 0 : RTLD_NODELETE);
  void* h = dlopen(path.c_str(), flags);
  if (h == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::abort();
  }
  Api api;
#define PLIM_RESOLVE(f) api.f = reinterpret_cast<decltype(&::f)>(dlsym(h, #f));
  PLIM_EXPORTS(PLIM_RESOLVE)
#undef PLIM_RESOLVE
  s.api = api;
  s.path = path;
  s.handle = h;
  s.api.PlimInitialize();
  s.symbols = s.api.PlimGetNumberSymbols();
  s.cintSym = s.api.PlimGetSymbolIndex("cint");
  s.nstpSym = s.api.PlimGetSymbolIndex("nstp");
  s.maxtSym = s.api.PlimGetSymbolIndex("maxt");
  s.stopSym = s.api.PlimGetSymbolIndex("stoptime");
  s.ticgSym = s.api.PlimGetSymbolIndex("zzticg");
  // A run of the delivered models is kept short from the start.
  const uint32_t instance = s.api.PlimCreate();
  if (s.stopSym != 0) s.api.PlimSetDouble(instance, s.stopSym, 2.0);
  if (s.cintSym != 0) s.api.PlimSetDouble(instance, s.cintSym, 0.1);
  if (g_format.load() != 1) Preset(s, instance, preset);
}

// Unloads a slot's library, also in the middle of a run: unloading ends the run.
void Unload(int index) {
  Slot& s = g_slots[index];
  if (s.handle == nullptr) return;
  std::unique_lock<std::shared_mutex> exclusive(s.lock);
  void* h = s.handle;
  dlclose(h);
  s.handle = nullptr;
  s.api = Api();
  s.symbols = 0;
}

void RunCallbackOp(int slot, uint32_t instance) {
  // Bounded: a callback calls back in at most so often per sequence and so deep.
  if (t_depth >= 2 || g_callbackBudget.fetch_sub(1) <= 0) return;
  const uint32_t size = static_cast<uint32_t>(g_callbackScript.size());
  if (size == 0) return;
  const uint32_t start = g_callbackPos.fetch_add(16) % size;
  Reader in(g_callbackScript.data() + start, size - start);
  ++t_depth;
  // Second format: a callback of the first library calls into the second one time in four.
  if (g_format.load() != 1 && slot == 0 && (in.U8() & 3) == 0)
    Sequence(in, InCallbackOfFirst).Next(1, 0);
  else
    Sequence(in, InCallback).Next(slot, instance);
  --t_depth;
}

bool Sequence::Next(int forcedSlot, uint32_t callbackInstance) {
  if (in_.AtEnd()) return false;
  const uint8_t op = in_.U8();
  const int slotIndex = forcedSlot >= 0 ? forcedSlot : (op >> 7);
  Slot& s = g_slots[slotIndex];
  const uint8_t kind = op & 0x7f;

  if (where_ == OnHostThread) {
    if (kind == 0) {
      const uint8_t choice = in_.U8();
      Load(slotIndex, choice, g_format.load() == 1 ? 0 : in_.U8());
      return true;
    }
    if (kind == 1) {
      // Unloading is a host's act between calls, never from inside the library.
      if (g_unloadable) Unload(slotIndex);
      return true;
    }
    if (s.handle == nullptr) {
      const uint8_t choice = in_.U8();
      Load(slotIndex, choice, g_format.load() == 1 ? 0 : in_.U8());
    }
  }
  if (where_ == InCallback && s.handle == nullptr) return true;

  // Every call into the library holds the slot shared, so it is not unloaded meanwhile;
  // a callback runs inside a call of its own thread or on the library's worker, which
  // unloading ends first. A callback that calls into the other library takes that one's
  // lock if it is free at once: the host thread may be unloading it, waiting for the
  // worker this callback runs on.
  std::shared_lock<std::shared_mutex> shared;
  const unsigned bit = 1u << slotIndex;
  if (where_ == InCallbackOfFirst) {
    if (!(t_heldMask & bit)) {
      shared = std::shared_lock<std::shared_mutex>(s.lock, std::try_to_lock);
      if (!shared.owns_lock()) return true;
    }
    if (s.handle == nullptr) return true;
  } else if (where_ != InCallback && t_heldSlot != slotIndex) {
    shared = std::shared_lock<std::shared_mutex>(s.lock);
    if (s.handle == nullptr) return true;
  }
  const int previousHeld = t_heldSlot;
  const unsigned previousMask = t_heldMask;
  t_heldSlot = slotIndex;
  if (shared.owns_lock()) t_heldMask |= bit;
  struct Restore {
    int previous;
    unsigned previousMask;
    ~Restore() {
      t_heldSlot = previous;
      t_heldMask = previousMask;
    }
  } restore{previousHeld, previousMask};
  if (where_ == InCallbackOfFirst) {
    OtherLibrary(s);
    return true;
  }

  const Api& a = s.api;
  const uint32_t instance = Instance(callbackInstance);
  g_opCounts[kind % 24].fetch_add(1, std::memory_order_relaxed);
  if (where_ == InCallback) g_opCounts[24].fetch_add(1, std::memory_order_relaxed);
  switch (kind % 24) {
    case 2: a.PlimInitialize(); break;
    case 3: a.PlimFinalize(); break;
    case 4: a.PlimCreate(); break;
    case 5: a.PlimDestroy(instance); break;
    case 6: case 7: case 8: case 9: case 10: case 11: RunControl(s, in_.U8(), instance); break;
    case 12: case 13: case 14: Values(s, instance); break;
    case 15: Queries(s); break;
    case 16: Callbacks(s, instance, true); break;
    case 17: Callbacks(s, instance, in_.U8() & 1); break;
    case 18: {
      const double value = in_.Double();
      const uint32_t symbol = Symbol(s);
      (in_.U8() & 1 ? a.PlimSetRelativeError : a.PlimSetAbsoluteError)(instance, symbol, value);
      g_sink = g_sink + static_cast<size_t>(a.PlimGetRelativeError(instance, symbol) > 0.0) +
               static_cast<size_t>(a.PlimGetAbsoluteError(instance, symbol) > 0.0);
      break;
    }
    case 19: {
      // Synchronisation times: none, null arrays, counts that do not fit, odd values.
      // Second format: bounded as the time is, so that every run still reaches its end.
      double times[8];
      for (double& t : times) t = g_format.load() == 1 ? in_.Double() : BoundDouble(s, s.tSym, in_.Double());
      double* array = NullPointer() ? nullptr : times;
      const int32_t count = static_cast<int32_t>(in_.U8() % 10) - 1;  // -1 .. 8
      a.PlimSetDataBlock(instance, in_.U8() % 3, in_.U32(), in_.U32(), count, NullPointer() ? nullptr : &array);
      break;
    }
    case 20: {
      // The debugger, where the library has it.
      const uint8_t d = in_.U8() % 10;
      std::string file = Text(s), block = Text(s);
      uint32_t line = in_.U32();
      // Second format: mostly the debug model's own lines and blocks.
      if (g_format.load() != 1 && (line & 3) != 0) {
        static const uint32_t kLines[4] = {10, 20, 21, 22};
        static const char* const kBlocks[4] = {"deriv", "deriv", "dynamic", "initial"};
        block = kBlocks[(line >> 2) & 3];
        line = kLines[(line >> 4) & 3];
      }
      if (d == 0 && a.PlimDebugStart) a.PlimDebugStart(instance);
      if (d == 1 && a.PlimDebugStep) a.PlimDebugStep(instance);
      if (d == 2 && a.PlimDebugStop) a.PlimDebugStop(instance);
      if (d == 3 && a.PlimDebugBreak) a.PlimDebugBreak(instance);
      if (d == 4 && a.PlimDebugContinue) a.PlimDebugContinue(instance);
      if (d == 5 && a.PlimDebugSuspend) a.PlimDebugSuspend(instance);
      if (d == 6 && a.PlimDebugResume) a.PlimDebugResume(instance);
      if (d == 7 && a.PlimDebugAddBreakpoint)
        a.PlimDebugAddBreakpoint(instance, line, NullPointer() ? nullptr : file.c_str(), block.c_str());
      if (d == 8 && a.PlimDebugRemoveBreakpoint)
        a.PlimDebugRemoveBreakpoint(instance, line, file.c_str(), NullPointer() ? nullptr : block.c_str());
      if (d == 9 && a.PlimDebugClearAllBreakpoints) a.PlimDebugClearAllBreakpoints(instance);
      break;
    }
    case 21:
      if (where_ != InCallback) std::this_thread::sleep_for(std::chrono::microseconds(50 * (in_.U8() % 40)));
      break;
    case 22: a.PlimCalcDeriv(instance, in_.U8() < 200 ? 500 : in_.U32()); break;
    case 23:
      if (g_format.load() >= 3) {
        Careless(s, instance);
        break;
      }
      RunControl(s, in_.U8(), instance);
      break;
    default: RunControl(s, in_.U8(), instance); break;
  }
  return true;
}

void Sequence::RunControl(Slot& s, uint8_t which, uint32_t instance) {
  const Api& a = s.api;
  // A second host thread must not block the host thread forever: its blocking calls
  // are the bounded runs like every other.
  if (g_threadedOnly.load() && (which % 12 == 1)) which = 0;
  if (g_blockingOnly.load() && (which % 12 == 0 || which % 12 == 2)) ++which;
  switch (which % 12) {
    case 0:
      // Second format: half of the threaded starts are debug starts.
      if (g_format.load() != 1 && (in_.U8() & 1))
        a.PlimDebugStart(instance);
      else
        a.PlimStart(instance);
      break;
    case 1: a.PlimStartBlocking(instance); break;
    case 2: a.PlimContinue(instance); break;
    case 3: a.PlimContinueBlocking(instance); break;
    case 4: case 5: a.PlimStop(instance); break;
    case 6: a.PlimReinitialize(instance); break;
    case 7: a.PlimPreStep(instance); break;
    case 8: a.PlimStep(instance); break;
    case 9: {
      const double end = in_.Double();
      a.PlimRunToTime(instance, std::isfinite(end) && end > 6.0 ? 6.0 : end);
      break;
    }
    case 10: {
      const double dt = in_.Double();
      a.PlimStepIncr(instance, std::isfinite(dt) && dt > 6.0 ? 6.0 : dt);
      break;
    }
    default:
      if (g_format.load() == 1 || g_blockingOnly.load()) {
        a.PlimCalcDeriv(instance, 500);
        break;
      }
      // Second format: a run to a time whose interval's end state starts a run.
      {
        const int slot = &s == &g_slots[1] ? 1 : 0;
        const int how = in_.U8() % 3;
        const double end = in_.Double();
        a.PlimAddExecutionStateChangeCallbackFunction(instance, (in_.U32() & ~1u) | static_cast<uint32_t>(slot),
                                                      OnState);
        g_startFromEnd[slot].store(how);
        a.PlimRunToTime(instance, std::isfinite(end) && end > 6.0 ? 6.0 : end);
        g_startFromEnd[slot].store(-1);
      }
      break;
  }
}

void Sequence::Careless(Slot& s, uint32_t instance) {
  const Api& a = s.api;
  const uint32_t slotBit = &s == &g_slots[1] ? 1u : 0u;
  const uint32_t user = (in_.U32() & ~1u) | slotBit;
  const uint8_t what = in_.U8();
  // Mostly the instance a load creates, which runs.
  if (in_.U8() & 3) instance = 1;
  const auto start = [&] {
    // Threaded unless only blocking runs are allowed here.
    if (g_blockingOnly.load()) a.PlimStartBlocking(instance);
    else if (what & 0x80) a.PlimStart(instance);
    else if (a.PlimDebugStart != nullptr) a.PlimDebugStart(instance);
  };
  switch (what % 4) {
    case 0: {
      a.PlimAddExecutionStateChangeCallbackFunction(instance, user, OnState);
      g_stateAction[slotBit].store((what >> 2) & 7);
      start();
      // From a host thread, a moment for the run to reach the state before the next op
      // ends it.
      for (int i = 0; i < 20 && where_ != InCallback && g_stateAction[slotBit].load() >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      break;
    }
    case 1:
      a.PlimAddTickCallbackFunction(instance, user, OnTick);
      g_tickStart[slotBit].store(g_blockingOnly.load() ? -1 : (what >> 2) & 1);
      start();
      break;
    case 2:
      // Two of them: each one's new registration lands behind the other.
      a.PlimAddTickCallbackFunction(instance, user, OnTickAgain);
      a.PlimAddTickCallbackFunction(instance, user + 2, OnTickAgain);
      break;
    default: StringArray(s, instance); break;
  }
}

// A whole string array from cells filled with one letter, some of them ended by a zero
// somewhere: a cell that reads back longer than its storage is a finding.
void Sequence::StringArray(Slot& s, uint32_t instance) {
  const Api& a = s.api;
  uint32_t symbol = a.PlimGetSymbolIndex("labels");
  if (symbol == 0 || (in_.U8() & 3) == 0) symbol = Symbol(s);
  uint32_t extents[6];
  Extents(s, symbol, extents);
  if (a.PlimGetSymbolDatatype(symbol) != PlimDataTypeString || extents[0] < 2 || extents[1] != 0) return;
  const char* first = a.PlimGetString1(instance, symbol, 1);
  const char* second = a.PlimGetString1(instance, symbol, 2);
  if (first == nullptr || second <= first) return;
  const size_t cell = static_cast<size_t>(second - first);
  static thread_local char cells[4096];
  if (cell * extents[0] > sizeof cells) return;
  std::memset(cells, 'a' + in_.U8() % 26, sizeof cells);
  const uint8_t ended = in_.U8();
  for (uint32_t i = 0; i < extents[0]; ++i)
    if (ended & (1u << (i % 8))) cells[i * cell + in_.U8() % cell] = '\0';
  PlimSymbolValue value;
  std::memset(&value, 0, sizeof value);
  value.pointerValue = cells;
  a.PlimSetSymbolValue(instance, symbol, PlimDataTypeString, value, nullptr);
  for (uint32_t i = 1; i <= extents[0]; ++i) {
    const char* text = a.PlimGetString1(instance, symbol, i);
    if (text != nullptr && strnlen(text, cell) >= cell) {
      std::fprintf(stderr, "plim_fuzz: cell %u of a string array holds a text longer than its %zu bytes\n", i,
                   cell);
      std::abort();
    }
  }
}

void Sequence::OtherLibrary(Slot& s) {
  const Api& a = s.api;
  const uint32_t instance = 1u + in_.U8() % 2u;
  switch (in_.U8() % 8) {
    case 0: case 1: a.PlimDestroy(instance); break;
    case 2: case 3: a.PlimStart(instance); break;
    case 4: a.PlimFinalize(); break;
    case 5: a.PlimStartBlocking(instance); break;
    case 6: a.PlimContinue(instance); break;
    default: a.PlimCreate(); break;
  }
}

void Sequence::Values(Slot& s, uint32_t instance) {
  const Api& a = s.api;
  const uint32_t symbol = Symbol(s);
  const uint8_t type = in_.U8() % 7;  // short, long, float, double, bool, string, generic
  const uint8_t form = in_.U8() % 10;  // plain, indexed, 1..6 subscripts, generic forms
  const bool set = in_.U8() & 1;
  uint32_t sub[6];
  Subscripts(s, symbol, sub);
  const uint32_t* subs = NullPointer() ? nullptr : sub;
  const std::string text = Text(s);
  const char* str = NullPointer() ? nullptr : text.c_str();

#define PLIM_ACCESS(T, VALUE)                                                                       \
  if (set) {                                                                                        \
    const auto v = VALUE;                                                                           \
    switch (form % 8) {                                                                             \
      case 0: a.PlimSet##T(instance, symbol, v); break;                                             \
      case 1: a.PlimSet##T##Indexed(instance, symbol, v, subs); break;                              \
      case 2: a.PlimSet##T##1(instance, symbol, v, sub[0]); break;                                  \
      case 3: a.PlimSet##T##2(instance, symbol, v, sub[0], sub[1]); break;                          \
      case 4: a.PlimSet##T##3(instance, symbol, v, sub[0], sub[1], sub[2]); break;                  \
      case 5: a.PlimSet##T##4(instance, symbol, v, sub[0], sub[1], sub[2], sub[3]); break;          \
      case 6: a.PlimSet##T##5(instance, symbol, v, sub[0], sub[1], sub[2], sub[3], sub[4]); break;  \
      default: a.PlimSet##T##6(instance, symbol, v, sub[0], sub[1], sub[2], sub[3], sub[4], sub[5]); \
    }                                                                                               \
  } else {                                                                                          \
    switch (form % 8) {                                                                             \
      case 0: Touch(a.PlimGet##T(instance, symbol)); break;                                         \
      case 1: Touch(a.PlimGet##T##Indexed(instance, symbol, subs)); break;                          \
      case 2: Touch(a.PlimGet##T##1(instance, symbol, sub[0])); break;                              \
      case 3: Touch(a.PlimGet##T##2(instance, symbol, sub[0], sub[1])); break;                      \
      case 4: Touch(a.PlimGet##T##3(instance, symbol, sub[0], sub[1], sub[2])); break;              \
      case 5: Touch(a.PlimGet##T##4(instance, symbol, sub[0], sub[1], sub[2], sub[3])); break;      \
      case 6: Touch(a.PlimGet##T##5(instance, symbol, sub[0], sub[1], sub[2], sub[3], sub[4])); break; \
      default: Touch(a.PlimGet##T##6(instance, symbol, sub[0], sub[1], sub[2], sub[3], sub[4], sub[5])); \
    }                                                                                               \
  }

  struct {
    void operator()(double v) const { g_sink = g_sink + static_cast<size_t>(v == 0.0); }
    void operator()(const char* v) const { Consume(v); }
  } Touch;

  switch (type) {
    case 0: PLIM_ACCESS(Short, static_cast<int16_t>(in_.Long())) break;
    case 1: PLIM_ACCESS(Long, BoundLong(s, symbol, in_.Long())) break;
    case 2: PLIM_ACCESS(Float, static_cast<float>(in_.Double())) break;
    case 3: PLIM_ACCESS(Double, BoundDouble(s, symbol, in_.Double())) break;
    case 4: PLIM_ACCESS(Bool, (in_.U8() & 1) != 0) break;
    case 5: PLIM_ACCESS(String, str) break;
    default: {
      // The generic accessors, with any datatype code and null pointers; whole arrays
      // go through a buffer larger than any symbol of the models. Trivially destructible:
      // a thread_local with a destructor registers it through the loader on first use on
      // a worker thread, which deadlocks against a dlclose that joins that worker.
      alignas(16) static thread_local unsigned char buffer[1 << 16];
      PlimDataType datatype = in_.U8() % 9;
      // Every byte zero: `PlimSymbolValue{}` need only clear the union's first member,
      // and clang keeps the other bytes.
      PlimSymbolValue value;
      std::memset(&value, 0, sizeof value);
      const uint8_t how = in_.U8() % 4;
      // A string value is a text pointer (or null), as a host passes it, and so is the
      // value that sets a whole array: the library cannot tell other bits from an address.
      const bool wholeArray = set && (form & 1) && IsArray(s, symbol);
      if (how == 0 || datatype == PlimDataTypeString || wholeArray)
        value.pointerValue = NullPointer() ? nullptr : buffer;
      else if (how == 1) value.doubleValue = in_.Double();
      else if (how == 2) value.longValue = in_.Long();
      else value.boolValue = in_.U8();
      value = BoundValue(s, symbol, datatype, value);
      uint32_t extents[6] = {0, 0, 0, 0, 0, 0};
      if (set) {
        if (form & 1) a.PlimSetSymbolValue(instance, symbol, datatype, value, NullPointer() ? nullptr : extents);
        else a.PlimSetSymbolValueIndexed(instance, symbol, datatype, NullPointer() ? nullptr : &value, subs);
      } else {
        PlimDataType got = PlimDataTypeInvalid;
        std::memset(&value, 0, sizeof value);
        const bool withValue = !NullPointer();
        if (form & 1)
          a.PlimGetSymbolValue(instance, symbol, NullPointer() ? nullptr : &got, withValue ? &value : nullptr,
                               NullPointer() ? nullptr : extents);
        else
          a.PlimGetSymbolValueIndexed(instance, symbol, &got, withValue ? &value : nullptr, subs);
        // A string cell comes back as a pointer to its text.
        if (got == PlimDataTypeString && (form & 1) == 0 && withValue)
          Consume(static_cast<const char*>(value.pointerValue));
      }
      break;
    }
  }
#undef PLIM_ACCESS
}

void Sequence::Queries(Slot& s) {
  const Api& a = s.api;
  const uint32_t symbol = Symbol(s);
  const std::string text = Text(s);
  switch (in_.U8() % 8) {
    case 0: g_sink = g_sink + a.PlimGetSymbolIndex(NullPointer() ? nullptr : text.c_str()); break;
    case 1: {
      PlimSymbolInfo info;
      if (a.PlimGetSymbolInfo(symbol, NullPointer() ? nullptr : &info) == 1) {
        Consume(info.name);
        for (uint32_t i = 0; i < info.numberDimensions && i < 6; ++i) g_sink = g_sink + info.extents[i];
      }
      break;
    }
    case 2: Consume(a.PlimGetSymbolName(symbol)); break;
    case 3: g_sink = g_sink + a.PlimGetSymbolDatatype(symbol) + a.PlimGetSymbolType(symbol); break;
    case 4: {
      uint32_t extents[6];
      a.PlimGetSymbolDimensions(symbol, in_.U32(), NullPointer() ? nullptr : extents);
      break;
    }
    case 5: g_sink = g_sink + static_cast<size_t>(a.PlimGetSymbolInitialValue(in_.U32(), symbol)); break;
    case 6:
      g_sink = g_sink + a.PlimGetNumberDerivativeSections() + a.PlimGetNumberDiscreteSections() +
               a.PlimGetDerivativeSectionIndex(NullPointer() ? nullptr : text.c_str()) +
               a.PlimGetDiscreteSectionIndex(text.c_str());
      Consume(a.PlimGetDerivativeSectionName(symbol));
      Consume(a.PlimGetDiscreteSectionName(symbol));
      break;
    default: g_sink = g_sink + a.PlimGetVersion(); break;
  }
}

void Sequence::Callbacks(Slot& s, uint32_t instance, bool add) {
  const Api& a = s.api;
  // The slot rides in the user value's lowest bit; the rest is the input's.
  const uint32_t user = (in_.U32() & ~1u) | static_cast<uint32_t>(&s == &g_slots[1]);
  const uint32_t key = in_.U8() < 128 ? Symbol(s) : in_.U32();
  switch (in_.U8() % 6) {
    case 0: (add ? a.PlimAddStatusCallback : a.PlimRemoveStatusCallback)(instance, user, NullPointer() ? nullptr : OnStatus); break;
    case 1: (add ? a.PlimAddErrorCallback : a.PlimRemoveErrorCallback)(instance, user, OnError); break;
    case 2:
      (add ? a.PlimAddSymbolWatchCallback : a.PlimRemoveSymbolWatchCallback)(instance, user, key,
                                                                             NullPointer() ? nullptr : OnWatch);
      break;
    case 3: (add ? a.PlimAddTickCallbackFunction : a.PlimRemoveTickCallbackFunction)(instance, user, OnTick); break;
    case 4:
      (add ? a.PlimAddDiscreteEventCallbackFunction : a.PlimRemoveDiscreteEventCallbackFunction)(instance, user, key,
                                                                                                 OnEvent);
      break;
    default:
      (add ? a.PlimAddExecutionStateChangeCallbackFunction : a.PlimRemoveExecutionStateChangeCallbackFunction)(
          instance, user, NullPointer() ? nullptr : OnState);
  }
}

}  // namespace

// ---------------------------------------------------------------- the sequence
void HostFuzzSetUp(const std::vector<std::string>& libraries, bool unloadable) {
  g_paths = libraries;
  g_unloadable = unloadable;
}

void HostFuzzSetFormat(int format) { g_format.store(format == 1 || format == 2 ? format : 3); }

void HostFuzzSetThreadedOnly(bool on) { g_threadedOnly.store(on); }
void HostFuzzSetOneHostThread(bool on) { g_oneHostThread.store(on); }
void HostFuzzSetBlockingOnly(bool on) {
  g_blockingOnly.store(on);
  if (on) g_oneHostThread.store(true);
}

std::string HostFuzzStats() {
  std::string text = "ops by kind:";
  for (int k = 0; k < 25; ++k) text += " " + std::to_string(g_opCounts[k].load());
  return text + " (the last: from callbacks)";
}

// Input layout: three parts split by the first two bytes (the host thread's ops, the
// script callbacks run, the ops of a second host thread).
void HostFuzzRun(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t callbackShare = data[0] % 4;  // quarters of the rest
  const size_t helperShare = g_oneHostThread.load() ? 0 : data[1] % 4;
  const uint8_t* rest = data + 2;
  const size_t n = size - 2;
  const size_t cb = n * callbackShare / 8;
  const size_t helper = g_threadedOnly.load() ? std::max<size_t>(n / 4, n * helperShare / 8) : n * helperShare / 8;
  const size_t main = n - cb - helper;

  g_callbackScript.assign(rest + main, rest + main + cb);
  g_callbackPos.store(0);
  g_callbackBudget.store(64);
  for (int i = 0; i < 2; ++i) {
    g_stateAction[i].store(-1);
    g_tickStart[i].store(-1);
  }

  std::thread helperThread;
  if (helper > 0) {
    // The second host thread only calls into libraries already loaded.
    Load(0, rest[0], n > 1 ? rest[1] : 0);
    helperThread = std::thread([p = rest + main + cb, helper] {
      Reader in(p, helper);
      Sequence seq(in, OnHelperThread);
      for (int ops = 0; ops < 48 && seq.Next(); ++ops) {
      }
    });
  }
  {
    Reader in(rest, main);
    Sequence seq(in, OnHostThread);
    for (int ops = 0; ops < 96 && seq.Next(); ++ops) {
    }
  }
  if (helperThread.joinable()) helperThread.join();

  // Ends the sequence as a host leaving would: stop every instance, then unload (or, when
  // the libraries must stay, finalise and initialise afresh).
  for (int i = 0; i < 2; ++i) {
    Slot& s = g_slots[i];
    if (s.handle == nullptr) continue;
    for (uint32_t instance = 1; instance <= 4; ++instance) s.api.PlimStop(instance);
    if (g_unloadable) {
      Unload(i);
    } else {
      s.api.PlimFinalize();
      s.api.PlimInitialize();
    }
  }
}
