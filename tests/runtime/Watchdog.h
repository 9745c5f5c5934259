#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the process when a call that must return does not: a hang would otherwise stall
// the whole suite instead of failing one test.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds limit) : thread_([this, what, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "Watchdog: %s did not return\n", what);
        std::_Exit(3);
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};
