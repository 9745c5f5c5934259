// Entries of the host-interface fuzz target: libFuzzer's, or a standalone driver that
// replays the corpus kept in the tree and then runs a fixed number of sequences made from
// a fixed seed, with a watchdog that reports a sequence whose runs do not end.
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/HostFuzz.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLIM_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLIM_FUZZ_SANITIZED 1
#endif
#endif
#ifdef PLIM_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

std::vector<std::string> Libraries() {
  std::vector<std::string> paths;
  std::string all = PLIM_FUZZ_LIBRARIES;
  size_t start = 0;
  for (size_t end; (end = all.find(';', start)) != std::string::npos; start = end + 1)
    paths.push_back(all.substr(start, end - start));
  paths.push_back(all.substr(start));
  return paths;
}

}  // namespace

#ifdef PLIM_LIBFUZZER

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HostFuzzSetUp(Libraries(), false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostFuzzRun(data, size);
  return 0;
}

#else

namespace {

// What is running now, for the reports of the watchdog and of a sanitizer.
std::vector<uint8_t> g_current;
std::string g_currentName;
std::atomic<int64_t> g_startedMs{-1};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Keeps the input that found a fault, so it can join the corpus.
void SaveCurrent() {
  const char* dir = std::getenv("PLIM_FUZZ_ARTIFACTS");
  const std::string path = std::string(dir != nullptr ? dir : ".") + "/plim-fuzz-failure.bin";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "plim_fuzz: input of %s saved as %s\n", g_currentName.c_str(), path.c_str());
  }
}

#ifdef PLIM_FUZZ_SANITIZED
void OnDeath() {
  std::fprintf(stderr, "plim_fuzz: fault in %s\n", g_currentName.c_str());
  SaveCurrent();
}
#endif

// A crash names its input also where no sanitizer's callback does (an UndefinedBehavior
// report ends in abort).
void OnSignal(int signal) {
  std::fprintf(stderr, "plim_fuzz: signal %d in %s\n", signal, g_currentName.c_str());
  SaveCurrent();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The stack of every thread, for a sequence that did not end: each thread prints its own
// from a signal handler.
void PrintOwnStack(int) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "plim_fuzz: thread %ld:\n", static_cast<long>(syscall(SYS_gettid)));
  if (n > 0) (void)!write(2, line, static_cast<size_t>(n));
  // Module and offset per frame (addr2line names them); nothing here allocates or locks.
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
}

void PrintAllStacks() {
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder before any handler needs it
  std::signal(SIGUSR2, PrintOwnStack);
  const long self = syscall(SYS_gettid);
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      const long tid = std::atol(e->d_name);
      if (tid <= 0 || tid == self) continue;
      syscall(SYS_tgkill, getpid(), tid, SIGUSR2);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    closedir(d);
  }
}

uint64_t Next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

std::vector<uint8_t> Generate(uint64_t seed, uint64_t index) {
  uint64_t x = (seed * 0x9E3779B97F4A7C15ull) ^ (index + 1) * 0xD1B54A32D192ED03ull;
  if (x == 0) x = 1;
  for (int i = 0; i < 4; ++i) Next(x);
  std::vector<uint8_t> bytes(16 + Next(x) % 600);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(Next(x) >> 24);
  return bytes;
}

void RunOne(const std::string& name, std::vector<uint8_t> bytes) {
  g_current = std::move(bytes);
  g_currentName = name;
  g_startedMs.store(NowMs());
  HostFuzzRun(g_current.data(), g_current.size());
  g_startedMs.store(-1);
}

std::vector<std::string> CorpusFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int Usage() {
  std::fprintf(stderr,
               "usage: plim_fuzz [--seed S] [--sequences N] [--first K]\n"
               "                 [--threaded | --one-host-thread | --blocking-only]\n"
               "                 [--timeout SECONDS] [--format 1|2|3]\n"
               "                 [--corpus DIR | --no-corpus] [FILE...]\n"
               "Replays the corpus (or the files given), then runs N sequences (default: the\n"
               "environment's PLIM_FUZZ_SEQUENCES, else 500) made from seed S, numbered from K,\n"
               "in input format 3 unless --format says otherwise (files of the corpus folder: 1,\n"
               "or 2 or 3 when named v2-* or v3-*; files given: the --format, or 2 or 3 when so\n"
               "named).\n");
  return 2;
}

// A whole decimal number in [min, max]; anything else (no digits, a sign, trailing text,
// out of range) is refused with a message.
bool ParseCount(const char* what, const char* text, uint64_t min, uint64_t max, uint64_t* out) {
  errno = 0;
  char* end = nullptr;
  const bool digits = text != nullptr && text[0] >= '0' && text[0] <= '9';
  const unsigned long long value = digits ? std::strtoull(text, &end, 10) : 0;
  if (!digits || *end != '\0' || errno == ERANGE || value < min || value > max) {
    std::fprintf(stderr, "plim_fuzz: %s: '%s' is not a whole number from %llu to %llu\n", what,
                 text != nullptr ? text : "", static_cast<unsigned long long>(min),
                 static_cast<unsigned long long>(max));
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  uint64_t sequences = 500;
  if (const char* envCount = std::getenv("PLIM_FUZZ_SEQUENCES")) {
    if (!ParseCount("PLIM_FUZZ_SEQUENCES", envCount, 0, UINT64_MAX, &sequences)) return Usage();
  }
  uint64_t first = 0;
  bool threaded = false;
  uint64_t format = 3;
  uint64_t timeoutSeconds = 60;
  std::string corpus = PLIM_FUZZ_CORPUS;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool valid = true;
    if (a == "--seed" && hasValue) valid = ParseCount("--seed", argv[++i], 0, UINT64_MAX, &seed);
    else if (a == "--sequences" && hasValue) valid = ParseCount("--sequences", argv[++i], 0, UINT64_MAX, &sequences);
    else if (a == "--first" && hasValue) valid = ParseCount("--first", argv[++i], 0, UINT64_MAX, &first);
    else if (a == "--timeout" && hasValue) valid = ParseCount("--timeout", argv[++i], 1, 86400, &timeoutSeconds);
    else if (a == "--corpus" && hasValue) corpus = argv[++i];
    else if (a == "--no-corpus") corpus.clear();
    else if (a == "--threaded") threaded = true;
    else if (a == "--format" && hasValue) valid = ParseCount("--format", argv[++i], 1, 3, &format);
    else if (a == "--one-host-thread") HostFuzzSetOneHostThread(true);
    else if (a == "--blocking-only") HostFuzzSetBlockingOnly(true);
    else if (!a.empty() && a[0] == '-') return Usage();
    else files.push_back(a);
    if (!valid) return Usage();
  }

  HostFuzzSetUp(Libraries(), true);
  HostFuzzSetThreadedOnly(threaded);
  HostFuzzSetFormat(static_cast<int>(format));
#ifdef PLIM_FUZZ_SANITIZED
  __sanitizer_set_death_callback(OnDeath);
  std::signal(SIGABRT, OnSignal);
#else
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(signal, OnSignal);
#endif

  // An input that cannot be read would otherwise count as one that ran.
  for (const std::string& file : files) {
    if (!std::ifstream(file, std::ios::binary)) {
      std::fprintf(stderr, "plim_fuzz: cannot open input file %s\n", file.c_str());
      return 2;
    }
  }

  // A sequence whose runs do not end is a finding: report it and stop.
  std::thread([timeoutSeconds] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int64_t started = g_startedMs.load();
      if (started >= 0 && NowMs() - started > int64_t(timeoutSeconds) * 1000) {
        std::fprintf(stderr, "plim_fuzz: %s did not end within %llu s\n", g_currentName.c_str(),
                     static_cast<unsigned long long>(timeoutSeconds));
        SaveCurrent();
        PrintAllStacks();
        std::_Exit(3);
      }
    }
  }).detach();

  // Files named on the command line replay in the format asked for (a failure's saved
  // input in the default one); the kept corpus's by their names.
  const bool fromCorpus = files.empty() && !corpus.empty();
  if (fromCorpus) files = CorpusFiles(corpus);
  for (const std::string& file : files) {
    // A corpus input of a later format begins its name with "v2-" or "v3-"; one found in
    // a narrower mode says so next.
    std::string base = file.substr(file.find_last_of('/') + 1);
    int named = 0;
    if (base.rfind("v2-", 0) == 0 || base.rfind("v3-", 0) == 0) {
      named = base[1] - '0';
      base = base.substr(3);
    }
    const bool blocking = base.rfind("blocking-", 0) == 0, oneHost = base.rfind("onehost-", 0) == 0;
    HostFuzzSetFormat(named != 0 ? named : fromCorpus ? 1 : static_cast<int>(format));
    if (blocking) HostFuzzSetBlockingOnly(true);
    if (oneHost) HostFuzzSetOneHostThread(true);
    std::ifstream in(file, std::ios::binary);
    RunOne(file, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    if (blocking) HostFuzzSetBlockingOnly(false);
    if (blocking || oneHost) HostFuzzSetOneHostThread(false);
  }
  HostFuzzSetFormat(static_cast<int>(format));
  for (uint64_t k = first; k < first + sequences; ++k) {
    RunOne("sequence " + std::to_string(k) + " of seed " + std::to_string(seed), Generate(seed, k));
  }
  std::fprintf(stderr, "plim_fuzz: %zu corpus inputs and %llu sequences of seed %llu ran%s\n", files.size(),
               static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(seed),
               threaded ? " (threaded)" : "");
  if (std::getenv("PLIM_FUZZ_STATS") != nullptr) std::fprintf(stderr, "plim_fuzz: %s\n", HostFuzzStats().c_str());
  return 0;
}

#endif
