#pragma once
// The host-interface fuzz target, shared by libFuzzer's entry and the standalone driver.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The model libraries a sequence loads from; `unloadable` false keeps them mapped once
// loaded (libFuzzer reads the coverage counters of every library it has seen).
void HostFuzzSetUp(const std::vector<std::string>& libraries, bool unloadable);
// The input format: 1 as the corpus kept from before the second was made, 2 with the debug
// and event models, DLSODES and CVODE runs, calls from the first library's callbacks into
// the second, and starts from run-to-time's callbacks; 3 (the default) also with starts and
// evaluations from start, end-state and tick callbacks, callbacks that register themselves
// again, and whole string-array writes.
void HostFuzzSetFormat(int format);
// Only threaded runs, and always a second host thread: the subset run under ThreadSanitizer.
void HostFuzzSetThreadedOnly(bool on);
// No second host thread (calls from the worker and callbacks remain).
void HostFuzzSetOneHostThread(bool on);
// Blocking runs only, on the one host thread: every call and callback on one thread.
void HostFuzzSetBlockingOnly(bool on);
// One sequence of host calls made from `data`.
void HostFuzzRun(const uint8_t* data, size_t size);
// Counts of the ops made so far, for a look at what the inputs exercise.
std::string HostFuzzStats();
