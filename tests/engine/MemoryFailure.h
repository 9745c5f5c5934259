#pragma once
// Runs a check in a child process whose address space is capped a little above what it
// uses, so that large allocations fail there. Sanitizer runtimes treat a failed
// allocation as an error of their own, so such builds skip these checks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLIM_TEST_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLIM_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace memfail {

// Caps the address space at the current size plus `headroomBytes`.
inline bool CapAddressSpace(unsigned long long headroomBytes) {
    unsigned long long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return false;
    const int n = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    if (n != 1) return false;
    const unsigned long long limit = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroomBytes;
    struct rlimit rl;
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

}  // namespace memfail

// The lambda given returns 0 when every check held, otherwise the number of the failed check.
#define PLIM_EXPECT_IN_CAPPED_CHILD(...)                                   \
    do {                                                                   \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                    \
        EXPECT_EXIT(std::exit((__VA_ARGS__)()), ::testing::ExitedWithCode(0), ""); \
    } while (0)
