#pragma once
// A host of the velmora library for run tests: a private copy of the library with one
// instance, and a recorder of everything a run delivers (execution states with their
// threads, status texts, and at every tick the values of all double variables).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostLibrary.h"

class VelmoraHost {
 public:
  // Symbols 1..139 are the doubles of the model; the control block follows.
  static constexpr uint32_t kDoubles = 139;

  struct Tick {
    PlimTickType type;
    std::vector<double> values;  // symbol i at values[i - 1]
  };

  VelmoraHost() {
    current_ = this;
    PLIM(lib_, PlimInitialize)();
    instance_ = PLIM(lib_, PlimCreate)();
    PLIM(lib_, PlimAddStatusCallback)(instance_, 7, &OnStatus);
    PLIM(lib_, PlimAddTickCallbackFunction)(instance_, 7, &OnTick);
    PLIM(lib_, PlimAddExecutionStateChangeCallbackFunction)(instance_, 7, &OnState);
  }
  ~VelmoraHost() {
    if (current_ == this) current_ = nullptr;
  }
  VelmoraHost(const VelmoraHost&) = delete;
  VelmoraHost& operator=(const VelmoraHost&) = delete;

  const HostLibrary& lib() const { return lib_; }
  uint32_t instance() const { return instance_; }

  uint32_t Symbol(const char* name) const {
    const uint32_t s = PLIM(lib_, PlimGetSymbolIndex)(name);
    EXPECT_NE(s, 0u) << "no variable " << name;
    return s;
  }
  double Get(const char* name) const { return PLIM(lib_, PlimGetDouble)(instance_, Symbol(name)); }
  void Set(const char* name, double v) { PLIM(lib_, PlimSetDouble)(instance_, Symbol(name), v); }
  int32_t GetLong(const char* name) const { return PLIM(lib_, PlimGetLong)(instance_, Symbol(name)); }
  void SetLong(const char* name, int32_t v) { PLIM(lib_, PlimSetLong)(instance_, Symbol(name), v); }
  void SetAlgorithm(int32_t ialg, int32_t nstp) {
    SetLong("ialg", ialg);
    SetLong("nstp", nstp);
  }

  // Forgets what earlier runs delivered.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ticks_.clear();
    states_.clear();
    stateThreads_.clear();
    tickThreads_.clear();
    status_.clear();
    ended_ = false;
  }

  void RunBlocking() {
    Clear();
    PLIM(lib_, PlimStartBlocking)(instance_);
  }
  void ContinueBlocking() {
    Clear();
    PLIM(lib_, PlimContinueBlocking)(instance_);
  }
  // Starts a threaded run and waits for its end state; false when none came.
  bool RunThreaded() {
    Clear();
    PLIM(lib_, PlimStart)(instance_);
    std::unique_lock<std::mutex> lock(mutex_);
    // A safety limit only: a default run takes milliseconds.
    return ended_cv_.wait_for(lock, std::chrono::minutes(2), [this] { return ended_; });
  }

  // Copies of what the last run delivered (safe after its end state).
  std::vector<Tick> OutputTicks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Tick> out;
    for (const Tick& t : ticks_)
      if (t.type == PlimTickOutput) out.push_back(t);
    return out;
  }
  size_t TickCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_.size();
  }
  std::vector<uint32_t> States() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::thread::id> StateThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stateThreads_;
  }
  std::vector<std::thread::id> TickThreads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tickThreads_;
  }
  std::vector<std::string> Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

  // The value of a variable at a recorded tick.
  double At(const Tick& tick, const char* name) const { return tick.values.at(Symbol(name) - 1); }

 private:
  static void OnStatus(uint32_t, uint32_t, const char* text) {
    VelmoraHost* h = current_;
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->status_.push_back(text ? text : "");
  }
  static void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
    VelmoraHost* h = current_;
    Tick tick{type, std::vector<double>(kDoubles)};
    auto get = PLIM(h->lib_, PlimGetDouble);
    for (uint32_t i = 1; i <= kDoubles; ++i) tick.values[i - 1] = get(instance, i);
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->ticks_.push_back(std::move(tick));
    h->tickThreads_.push_back(std::this_thread::get_id());
  }
  static void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState state) {
    VelmoraHost* h = current_;
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->states_.push_back(state);
    h->stateThreads_.push_back(std::this_thread::get_id());
    if (state == PlimExecFinished || state == PlimExecDebugRunFinished) {
      h->ended_ = true;
      h->ended_cv_.notify_all();
    }
  }

  static inline VelmoraHost* current_ = nullptr;

  HostLibrary lib_{PLIM_VELMORA_PATH};
  uint32_t instance_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::vector<Tick> ticks_;
  std::vector<uint32_t> states_;
  std::vector<std::thread::id> stateThreads_;
  std::vector<std::thread::id> tickThreads_;
  std::vector<std::string> status_;
};

// Amount of substance in the body and the gut, and what has left it by elimination:
// everything that has been dosed, once the lung and inhalation are counted.
inline double AmountInSystem(const VelmoraHost& h, const VelmoraHost::Tick& k) {
  double sum = 0.0;
  for (const char* name : {"alung", "av", "al", "ar", "af", "as", "ab", "am", "duod", "stom"})
    sum += h.At(k, name);
  return sum;
}
