/*
 * Tests three allocators: a factory that builds a DefaultMemoryManager or a FastAllocMemoryManager
 * from a type value, a fast allocator that serves each request from a power-of-two size class and
 * stores that class in the byte just before the block, and FixedBlockMemoryManager pools of
 * equal-sized blocks. Each manager must get Initialize before New, and a block goes back through
 * Free to the manager that gave it out. The pool tests cover LIFO reuse, growth by a fixed step,
 * the cost of copying while growing, sharing across threads, and growth that runs out of memory in
 * a process with a capped address space.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "MemoryFailure.h"
#include "engine/FixedBlockMemoryManager.h"
#include "engine/MemoryManager.h"

namespace {

// Stops at the first byte that differs; a size of 0 reads nothing and returns true.
bool AllBytesAre(const void* block, size_t size, unsigned char value) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

}  // namespace

// Any value other than the two known kinds, here 2 and -1 cast to the enum, must give null, so
// nothing is wrapped for them.
TEST(MemoryManagerTest, FactoryMakesTheManagerOfEachKnownKindOnly) {
    std::unique_ptr<MemoryManager> def(MemoryManager::CreateMemoryManager(DefaultMemoryManagerType));
    std::unique_ptr<MemoryManager> fast(MemoryManager::CreateMemoryManager(FastAllocMemoryManagerType));
    EXPECT_NE(nullptr, dynamic_cast<DefaultMemoryManager*>(def.get()));
    EXPECT_NE(nullptr, dynamic_cast<FastAllocMemoryManager*>(fast.get()));
    EXPECT_EQ(nullptr, MemoryManager::CreateMemoryManager(static_cast<MemoryManagerType>(2)));
    EXPECT_EQ(nullptr, MemoryManager::CreateMemoryManager(static_cast<MemoryManagerType>(-1)));
}

TEST(MemoryManagerTest, DefaultManagerZeroFillsWhenAsked) {
    DefaultMemoryManager manager;
    manager.Initialize(0);
    // The memset below writes all 257 bytes, so the block must hold the full requested size and
    // not just what the zero check reads.
    void* block = manager.New(257, true);
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(AllBytesAre(block, 257, 0));
    std::memset(block, 0x5a, 257);  // the whole size is usable
    manager.Free(block);
    manager.Finalize();
}

TEST(MemoryManagerTest, FastAllocPicksTheSmallestFittingClassAndTagsTheBlock) {
    FastAllocMemoryManager manager;
    manager.Initialize(0);
    struct Case {
        uint32_t size;
        int cls;
    };
    // Class c holds up to 2^(c+1) bytes: 4 still fits class 1 (4 bytes) and 5 moves to class 2
    // (8); 1024 is class 9, 1025 is class 10, and 1048576 is the top class 19.
    const Case cases[] = {{1, 0},       {2, 0},        {3, 1},        {4, 1},       {5, 2},
                          {1024, 9},    {1025, 10},    {524289, 19},  {1048576, 19}};
    for (const Case& c : cases) {
        void* block = manager.New(c.size, false);
        ASSERT_NE(nullptr, block) << c.size;
        // Reads the class tag in the byte just before the returned pointer.
        EXPECT_EQ(c.cls, static_cast<unsigned char*>(block)[-1]) << c.size;
        EXPECT_TRUE(manager.IsAllocated(block)) << c.size;
        std::memset(block, 0x77, c.size);
        manager.Free(block);
        EXPECT_FALSE(manager.IsAllocated(block)) << c.size;
    }
    // Zero bytes and anything above the top class (1 MiB) are refused; Free(nullptr) must be
    // harmless and nullptr is never reported as allocated.
    EXPECT_EQ(nullptr, manager.New(0, false));
    EXPECT_EQ(nullptr, manager.New(1048577, false));
    manager.Free(nullptr);
    EXPECT_FALSE(manager.IsAllocated(nullptr));
    manager.Finalize();
}

TEST(MemoryManagerTest, FastAllocZeroFillsAReusedBlockAndHandsOutNothingOutsideItsLife) {
    FastAllocMemoryManager manager;
    // New gives null until Initialize has built the pools.
    EXPECT_EQ(nullptr, manager.New(8, false));  // no pools before Initialize
    manager.Initialize(0);
    void* dirty = manager.New(100, false);
    ASSERT_NE(nullptr, dirty);
    std::memset(dirty, 0xab, 100);
    manager.Free(dirty);
    void* clean = manager.New(100, true);
    EXPECT_EQ(dirty, clean);  // last freed, first handed out
    EXPECT_TRUE(AllBytesAre(clean, 100, 0));
    // 100 bytes is above 64 and at most 128, so its class is 6.
    EXPECT_EQ(6, static_cast<unsigned char*>(clean)[-1]);  // the tag survives the fill

    // Calling Initialize on a manager already in use starts new pools, and a block taken from them
    // counts as allocated.
    manager.Initialize(0);  // fresh pools
    void* fresh = manager.New(1, false);
    EXPECT_TRUE(manager.IsAllocated(fresh));
    manager.Finalize();
    EXPECT_EQ(nullptr, manager.New(8, false));
}

TEST(FixedBlockMemoryManagerTest, HandsOutFreedBlocksLastInFirstOut) {
    // As the tests below show, the arguments are block size, starting block count and growth step.
    FixedBlockMemoryManager pool(32, 0, 10);
    void* a = pool.New(false);
    void* b = pool.New(false);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(a, b);
    pool.Free(a);
    pool.Free(b);
    EXPECT_EQ(b, pool.New(false));
    EXPECT_EQ(a, pool.New(false));
}

TEST(FixedBlockMemoryManagerTest, GrowsByItsStepWhenEmptyAndNotWithoutOne) {
    // With a step of 10 the pool starts empty, grows by 10 on the first New, and grows again to 20
    // on the eleventh.
    FixedBlockMemoryManager growing(16, 0, 10);
    EXPECT_EQ(0u, growing.GetCapacity());
    std::set<void*> blocks;
    for (int i = 1; i <= 10; ++i) blocks.insert(growing.New(false));
    EXPECT_EQ(10u, growing.GetCapacity());
    blocks.insert(growing.New(false));
    EXPECT_EQ(20u, growing.GetCapacity());
    EXPECT_EQ(11u, blocks.size());
    EXPECT_EQ(0u, blocks.count(nullptr));

    // A step of 0 never grows on its own: the fourth New gives null, and only IncreaseCapacity
    // adds blocks.
    FixedBlockMemoryManager fixed(16, 3, 0);
    EXPECT_EQ(3u, fixed.GetCapacity());
    void* first = fixed.New(false);
    ASSERT_NE(nullptr, fixed.New(false));
    ASSERT_NE(nullptr, fixed.New(false));
    EXPECT_EQ(nullptr, fixed.New(false));
    fixed.Free(first);
    EXPECT_EQ(first, fixed.New(false));

    fixed.IncreaseCapacity(2);
    EXPECT_EQ(5u, fixed.GetCapacity());
    EXPECT_NE(nullptr, fixed.New(false));
}

TEST(FixedBlockMemoryManagerTest, GrowthCopiesAFixedMultipleOfTheBlocksNotTheirSquare) {
    // 20000 blocks made 10 at a time: copying both arrays on every growth would copy
    // about 2 x 20000^2 / 20 = 4e7 entries; doubling copies fewer than 2 x 2 x 20000.
    const uint32_t blocks = 20000;
    FixedBlockMemoryManager pool(8, 0, 10);
    for (uint32_t i = 0; i < blocks; ++i) ASSERT_NE(nullptr, pool.New(false));
    EXPECT_EQ(blocks, pool.GetCapacity());
    // Both pools must stay under 4 x 20000 = 80000 copied entries; growth through IncreaseCapacity
    // must keep this bound as well as growth done inside New.
    EXPECT_LT(pool.GetEntriesCopied(), 4u * blocks);

    FixedBlockMemoryManager grown(8, 0, 0);
    for (uint32_t i = 0; i < blocks / 10; ++i) grown.IncreaseCapacity(10);
    EXPECT_EQ(blocks, grown.GetCapacity());
    EXPECT_LT(grown.GetEntriesCopied(), 4u * blocks);
}

TEST(FixedBlockMemoryManagerTest, ZeroFillCoversTheWholeBlock) {
    // With one block and no growth, the block handed out again has to be the one just dirtied.
    FixedBlockMemoryManager pool(64, 1, 0);
    void* block = pool.New(false);
    std::memset(block, 0xcd, 64);
    pool.Free(block);
    ASSERT_EQ(block, pool.New(true));
    EXPECT_TRUE(AllBytesAre(block, 64, 0));
}

TEST(FixedBlockMemoryManagerTest, IsAllocatedOnlyForBlocksHandedOut) {
    FixedBlockMemoryManager pool(8, 2, 10);
    void* block = pool.New(false);
    EXPECT_TRUE(pool.IsAllocated(block));
    pool.Free(block);
    EXPECT_FALSE(pool.IsAllocated(block));
    int foreign = 0;
    EXPECT_FALSE(pool.IsAllocated(&foreign));
}

TEST(FixedBlockMemoryManagerTest, FreeWithNothingTakenChangesNothing) {
    FixedBlockMemoryManager pool(16, 2, 0);
    int foreign = 0;
    // A foreign pointer freed into a pool with nothing taken must not join the free list, so later
    // calls to New hand out only the pool's own two blocks.
    pool.Free(&foreign);
    EXPECT_EQ(0u, pool.GetTaken());
    void* a = pool.New(false);
    void* b = pool.New(false);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_NE(static_cast<void*>(&foreign), a);
    EXPECT_NE(static_cast<void*>(&foreign), b);
    EXPECT_EQ(nullptr, pool.New(false));
    EXPECT_EQ(2u, pool.GetTaken());
}

// Each thread holds three blocks, writes its own index into all four ints of each, and checks them
// before Free; a block given to two threads at once would show another thread's index. Each thread
// counts failures in its own slot.
TEST(FixedBlockMemoryManagerTest, OnePoolServesSeveralThreads) {
    FixedBlockMemoryManager pool(sizeof(int) * 4, 0, 10);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &failures, t] {
            for (int r = 0; r < kRounds; ++r) {
                int* held[3];
                for (int*& h : held) {
                    h = static_cast<int*>(pool.New(false));
                    for (int k = 0; k < 4; ++k) h[k] = t;
                }
                for (int* h : held) {
                    for (int k = 0; k < 4; ++k) failures[t] += h[k] != t;  // nobody else got it
                    pool.Free(h);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << t;
    // Every block taken has been freed.
    EXPECT_EQ(0u, pool.GetTaken());
}

TEST(FixedBlockMemoryManagerTest, GrowthThatRunsOutOfMemoryKeepsOnlyRealBlocks) {
#ifdef PLIM_TEST_SANITIZED_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation as an error";
#else
    // The pool is built before the cap, so its own setup is not limited. With 256 MiB blocks, one
    // growth of 10 would need 2560 MiB, but only 700 MiB of headroom is left, so at most two
    // blocks fit. The returned number identifies the check that failed.
    PLIM_EXPECT_IN_CAPPED_CHILD([]() -> int {
        constexpr uint32_t kBlock = 256u << 20;
        FixedBlockMemoryManager pool(kBlock, 0, 10);
        if (!memfail::CapAddressSpace(700ull << 20)) return 1;
        std::vector<void*> got;
        for (int i = 0; i < 10; ++i) {
            void* b = pool.New(false);
            if (b == nullptr) break;
            got.push_back(b);
        }
        // Some blocks fit under the cap, not all ten.
        if (got.empty() || got.size() >= 10) return 2;
        // Capacity and taken must both equal the blocks actually obtained, with no entries for
        // failed allocations.
        if (pool.GetCapacity() != got.size()) return 3;
        if (pool.GetTaken() != got.size()) return 4;
        if (std::set<void*>(got.begin(), got.end()).size() != got.size()) return 5;
        for (void* b : got) {
            if (!pool.IsAllocated(b)) return 6;
        }
        // Once memory is exhausted, New gives null and capacity does not change.
        if (pool.New(false) != nullptr) return 7;
        if (pool.GetCapacity() != got.size()) return 8;
        // After running out, freeing a block and taking one again returns that same block.
        pool.Free(got.back());
        if (pool.New(false) != got.back()) return 9;
        return 0;
    });
#endif
}
