// Runs the sweep model (tests/sweepmodel) for the tests: one library and its instance, each
// run recorded at its output points with its messages and how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/runtime/HostLibrary.h"

namespace sweep {

// Every algorithm a user can choose.
inline constexpr int kAlgorithms[] = {1, 2, 3, 4, 5, 8, 9, 12, 13, 14, 15};

// The order of a method that takes the steps it is given; 0 for a variable-step one.
inline int FixedStepOrder(int algorithm) {
  switch (algorithm) {
    case 3: return 1;
    case 4: return 2;
    case 5: return 4;
    case 13: return 2;
    default: return 0;
  }
}

struct Output {
  double t;
  std::vector<double> values;  // the recorded variables, in the order asked for
};

struct Result {
  bool ended = false;   // the run reached its end state
  bool failed = false;  // through the error state
  std::string messages;
  std::vector<Output> rows;
  double evals = 0.0;  // the model's count of derivative evaluations
};

struct RunSettings {
  int prob = 0;  // the shape
  double stoptime = 0.0;
  int algorithm = 0;
  int nstp = 10;
  double tol = 1e-4;  // relative and absolute, for every state
  double t0 = 0.0;
  double cint = 0.1;
  double maxEvals = 2e6;  // beyond this the model's evaluation throws
  bool intervalsEndOnEvents = true;
  bool algebraic = false;  // the library with algebraic unknowns z1, z2
  std::vector<const char*> vars;
};

// The run in progress, for the callbacks.
struct Recording {
  Result* result = nullptr;
  const HostLibrary* lib = nullptr;
  std::vector<uint32_t> vars;
  uint32_t t = 0;
};
inline Recording recording;

inline void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
  if (type != PlimTickOutput || recording.result == nullptr) return;
  Output row{PLIM(*recording.lib, PlimGetDouble)(instance, recording.t), {}};
  for (uint32_t v : recording.vars) row.values.push_back(PLIM(*recording.lib, PlimGetDouble)(instance, v));
  recording.result->rows.push_back(row);
}
inline void OnStatus(uint32_t, uint32_t, const char* text) {
  if (recording.result != nullptr) recording.result->messages += text;
}
inline void OnError(uint32_t, uint32_t, uint32_t, const char* text) {
  if (recording.result != nullptr) recording.result->messages += text;
}
inline void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState to) {
  if (recording.result == nullptr) return;
  if (to == PlimExecError) recording.result->failed = true;
  if (to == PlimExecFinished) recording.result->ended = true;
}

// One model library and its instance.
class Model {
 public:
  explicit Model(const char* path) : lib_(path) {
    PLIM(lib_, PlimInitialize)();
    instance_ = PLIM(lib_, PlimCreate)();
    PLIM(lib_, PlimAddTickCallbackFunction)(instance_, 0, OnTick);
    PLIM(lib_, PlimAddStatusCallback)(instance_, 0, OnStatus);
    PLIM(lib_, PlimAddErrorCallback)(instance_, 0, OnError);
    PLIM(lib_, PlimAddExecutionStateChangeCallbackFunction)(instance_, 0, OnState);
  }
  bool Ready() const { return instance_ != 0; }
  void Set(const char* name, double v) { PLIM(lib_, PlimSetDouble)(instance_, Index(name), v); }

  // Runs the shape to its stop time with the settings, blocking.
  Result Run(const RunSettings& s) {
    Result result;
    Set("prob", s.prob);
    Set("stoptime", s.stoptime);
    Set("maxevals", s.maxEvals);
    Set("zzticg", s.t0);
    Set("cint", s.cint);
    PLIM(lib_, PlimSetLong)(instance_, Index("ialg"), s.algorithm);
    PLIM(lib_, PlimSetLong)(instance_, Index("nstp"), s.nstp);
    PLIM(lib_, PlimSetBool)(instance_, Index("cieitg"), s.intervalsEndOnEvents);
    PLIM(lib_, PlimSetBool)(instance_, Index("weditg"), false);  // no line per event
    for (const char* state : {"y1", "y2", "y3", "z1", "z2"}) {
      if (!s.algebraic && state[0] == 'z') continue;
      PLIM(lib_, PlimSetRelativeError)(instance_, Index(state), s.tol);
      PLIM(lib_, PlimSetAbsoluteError)(instance_, Index(state), s.tol);
    }
    recording.result = &result;
    recording.lib = &lib_;
    recording.t = Index("t");
    recording.vars.clear();
    for (const char* v : s.vars) recording.vars.push_back(Index(v));
    PLIM(lib_, PlimStartBlocking)(instance_);
    recording.result = nullptr;
    result.evals = PLIM(lib_, PlimGetDouble)(instance_, Index("evals"));
    return result;
  }

 private:
  uint32_t Index(const char* name) const { return PLIM(lib_, PlimGetSymbolIndex)(name); }

  HostLibrary lib_;
  uint32_t instance_ = 0;
};

}  // namespace sweep
