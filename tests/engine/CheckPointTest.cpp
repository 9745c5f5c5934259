/*
 * Tests a CheckPoint, which copies each registered memory region into its storage as one record
 * per block on Save and copies the records back on Restore, and tests the in-memory record storage
 * underneath it. Blocks are added with a storage type, and Save and Restore walk them in order,
 * each block using the storage's current record position and moving it on by one. Because that
 * position is shared, callers rewind it to zero before each Save or Restore, as the helper below
 * does. The storage tests fix record-level Read, Write, Trim, Initialize and Finalize behaviour,
 * including a failed allocation run in a child process with capped address space.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <vector>

#include "MemoryFailure.h"
#include "engine/CheckPoint.h"
#include "engine/StateStorage.h"

namespace {

// Builds a double from an exact 64-bit pattern through memcpy, so NaN payloads and other special
// encodings can be written out bit for bit.
double DoubleFromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A storage and checkpoint set up the way the solver sets them up.
struct SolverLikeCheckPoint {
    StateStorageMemory storage;
    CheckPoint checkPoint;
    // EXPECT_TRUE is used because gtest's ASSERT macros need a function returning void, which a
    // constructor is not.
    SolverLikeCheckPoint() {
        EXPECT_TRUE(storage.Initialize());
        checkPoint.Initialize(1, &storage, nullptr, nullptr);
    }
    // Rewinding to record 0 first makes each block hit the same record index on every call;
    // without it a second Save would write after the earlier records.
    bool Save() {
        storage.SetPosition(0);
        return checkPoint.Save();
    }
    bool Restore() {
        storage.SetPosition(0);
        return checkPoint.Restore();
    }
};

}  // namespace

TEST(CheckPointTest, SaveAndRestoreRoundTripDoublesBitForBit) {
    double t = 0.125;
    std::vector<double> states = {
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        DoubleFromBits(0x7ff8dead'beef0001ull),  // a quiet NaN with a payload
        DoubleFromBits(0xfff0000'00000001ull),   // a signalling NaN pattern
        1.0 / 3.0,
    };
    std::vector<double> algebraic = {std::nextafter(1.0, 2.0), -1e308};
    SolverLikeCheckPoint cp;
    ASSERT_TRUE(cp.checkPoint.AddCheckedBlock(&t, sizeof t, PrimaryStateStorage));
    // Sizes are in bytes: six doubles give 8 * 6 = 48.
    ASSERT_TRUE(cp.checkPoint.AddCheckedBlock(states.data(), 8 * states.size(), PrimaryStateStorage));
    ASSERT_TRUE(cp.checkPoint.AddCheckedBlock(algebraic.data(), 8 * algebraic.size(), PrimaryStateStorage));

    // Each round changes t and states[5] so every save holds new values: t goes 0.125, then 1.125,
    // then 3.125.
    for (int round = 0; round < 3; ++round) {  // later saves overwrite the same records
        t += round;
        states[5] += round;
        const double savedT = t;
        const std::vector<double> savedStates = states, savedAlgebraic = algebraic;
        ASSERT_TRUE(cp.Save());
        // Three blocks write three records, so the position ends at 3.
        EXPECT_EQ(3u, cp.storage.GetPosition());

        t = 99.0;
        for (double& x : states) x = 7.0;
        for (double& x : algebraic) x = -7.0;
        ASSERT_TRUE(cp.Restore());
        EXPECT_EQ(3u, cp.storage.GetPosition());
        EXPECT_EQ(0, std::memcmp(&savedT, &t, 8));
        EXPECT_EQ(0, std::memcmp(savedStates.data(), states.data(), 8 * states.size()));
        EXPECT_EQ(0, std::memcmp(savedAlgebraic.data(), algebraic.data(), 8 * algebraic.size()));
    }
}

TEST(CheckPointTest, EmptyCheckPointAndZeroSizedBlocksAlwaysSucceed) {
    SolverLikeCheckPoint cp;
    // With no blocks, both calls succeed and the position never moves.
    EXPECT_TRUE(cp.Save());
    EXPECT_TRUE(cp.Restore());
    EXPECT_EQ(0u, cp.storage.GetPosition());

    // Nothing saved yet: zero-sized blocks restore, a block with bytes does not.
    SolverLikeCheckPoint zero;
    double x = 1.0;
    zero.checkPoint.AddCheckedBlock(&x, 0, PrimaryStateStorage);
    zero.checkPoint.AddCheckedBlock(&x, 0, PrimaryStateStorage);
    EXPECT_TRUE(zero.Restore());
    // An 8-byte block needs a record at index 2, but this storage holds none, so Restore fails and
    // x keeps 1.0.
    zero.checkPoint.AddCheckedBlock(&x, 8, PrimaryStateStorage);
    EXPECT_FALSE(zero.Restore());
    EXPECT_EQ(1.0, x);
}

TEST(CheckPointTest, RestoreStopsAtTheFirstFailingBlock) {
    double a[2] = {1, 2}, b[3] = {3, 4, 5}, c = 6;
    SolverLikeCheckPoint cp;
    cp.checkPoint.AddCheckedBlock(a, sizeof a, PrimaryStateStorage);
    cp.checkPoint.AddCheckedBlock(b, 8, PrimaryStateStorage);  // saves a short record
    ASSERT_TRUE(cp.Save());

    // The same regions with the second block now longer than its record.
    CheckPoint longer(1, &cp.storage, nullptr, nullptr);
    longer.AddCheckedBlock(a, sizeof a, PrimaryStateStorage);
    longer.AddCheckedBlock(b, sizeof b, PrimaryStateStorage);
    longer.AddCheckedBlock(&c, sizeof c, PrimaryStateStorage);
    a[0] = b[0] = b[1] = c = -1;
    cp.storage.SetPosition(0);
    EXPECT_FALSE(longer.Restore());
    EXPECT_EQ(1.0, a[0]);
    EXPECT_EQ(3.0, b[0]);   // the short record is copied into the start of the region
    EXPECT_EQ(-1.0, b[1]);
    EXPECT_EQ(-1.0, c);     // untouched
    EXPECT_EQ(2u, cp.storage.GetPosition());
}

TEST(CheckPointTest, AChangedBlockSizeReplacesOnlyThatRecord) {
    double a = 1.0, b[2] = {2.0, 3.0};
    SolverLikeCheckPoint cp;
    cp.checkPoint.AddCheckedBlock(&a, 8, PrimaryStateStorage);
    cp.checkPoint.AddCheckedBlock(b, 16, PrimaryStateStorage);
    ASSERT_TRUE(cp.Save());

    // Re-initialised with the second region shorter: its record is replaced.
    cp.checkPoint.Initialize(1, &cp.storage, nullptr, nullptr);
    cp.checkPoint.AddCheckedBlock(&a, 8, PrimaryStateStorage);
    cp.checkPoint.AddCheckedBlock(b, 8, PrimaryStateStorage);
    b[0] = 20.0;
    ASSERT_TRUE(cp.Save());
    a = b[0] = b[1] = 0.0;
    ASSERT_TRUE(cp.Restore());
    EXPECT_EQ(1.0, a);
    EXPECT_EQ(20.0, b[0]);
    // Only 8 bytes were saved for b, so b[1] keeps the 0.0 set just before the Restore.
    EXPECT_EQ(0.0, b[1]);

    double readBack[2] = {0, 0};
    cp.storage.SetPosition(1);
    // Asking for 16 bytes returns 8, which shows the old 16-byte record was replaced and not just
    // partly overwritten.
    EXPECT_EQ(8u, cp.storage.Read(readBack, 16));
}

TEST(CheckPointTest, AddCheckedBlockNeedsAKnownTypeWithAStorage) {
    StateStorageMemory primary, secondary;
    ASSERT_TRUE(primary.Initialize());
    ASSERT_TRUE(secondary.Initialize());
    double x = 5.0, y = 6.0;

    CheckPoint onlyPrimary(1, &primary, nullptr, nullptr);
    // The secondary type fails because no secondary storage was given, type 2 is neither known
    // type, and a null block is refused.
    EXPECT_FALSE(onlyPrimary.AddCheckedBlock(&x, 8, SecondaryStateStorage));
    EXPECT_FALSE(onlyPrimary.AddCheckedBlock(&x, 8, static_cast<StateStorageType>(2)));
    EXPECT_FALSE(onlyPrimary.AddCheckedBlock(nullptr));
    EXPECT_TRUE(onlyPrimary.Save());  // nothing was added
    EXPECT_EQ(0u, primary.GetPosition());

    // With both storages, each block writes one record to its own storage, so each position moves
    // to 1 on its own.
    CheckPoint both(2, &primary, &secondary, nullptr);
    EXPECT_TRUE(both.AddCheckedBlock(&x, 8, PrimaryStateStorage));
    EXPECT_TRUE(both.AddCheckedBlock(&y, 8, SecondaryStateStorage));
    EXPECT_TRUE(both.Save());
    EXPECT_EQ(1u, primary.GetPosition());
    EXPECT_EQ(1u, secondary.GetPosition());
    double out = 0;
    secondary.SetPosition(0);
    EXPECT_EQ(8u, secondary.Read(&out, 8));
    EXPECT_EQ(6.0, out);

    // A block without a storage saves and restores nothing.
    CheckPoint bare;
    EXPECT_TRUE(bare.AddCheckedBlock(new CheckedBlock(&x, 8)));
    EXPECT_FALSE(bare.Save());
    EXPECT_FALSE(bare.Restore());
}

TEST(CheckPointTest, CopiesAndBlockListsShareRegionsAndStoragesButNotBlocks) {
    double x = 1.0, y = 2.0;
    SolverLikeCheckPoint cp;
    cp.checkPoint.AddCheckedBlock(&x, 8, PrimaryStateStorage);
    cp.checkPoint.AddCheckedBlock(&y, 8, PrimaryStateStorage);

    std::list<CheckedBlock*> blocks;
    CheckedBlock bx(&x, 8, &cp.storage), by(&y, 8, &cp.storage);
    blocks.push_back(&bx);
    blocks.push_back(&by);
    // The listed blocks are copied, so bx and by stay owned by this test; fromList restores from
    // the records cp saves below.
    CheckPoint fromList(7, &cp.storage, nullptr, &blocks);  // owns copies, not bx and by
    {
        // The copy gets its own blocks over the same regions and storage, so it can restore what
        // the original saved.
        CheckPoint copy(cp.checkPoint);
        ASSERT_TRUE(cp.Save());
        x = y = 0.0;
        cp.storage.SetPosition(0);
        ASSERT_TRUE(copy.Restore());
        EXPECT_EQ(1.0, x);
        EXPECT_EQ(2.0, y);
    }  // deleting the copy leaves the original's blocks alone
    x = y = 0.0;
    cp.storage.SetPosition(0);
    ASSERT_TRUE(fromList.Restore());
    EXPECT_EQ(1.0, x);
    EXPECT_EQ(2.0, y);
    // The original still restores after the copy is destroyed, so destroying the copy did not
    // delete the original's blocks.
    ASSERT_TRUE(cp.Restore());

    // Re-initialising deletes the old blocks: nothing is saved any more.
    cp.checkPoint.Initialize(1, &cp.storage, nullptr, nullptr);
    ASSERT_TRUE(cp.Save());
    EXPECT_EQ(0u, cp.storage.GetPosition());
}

// Read copies the smaller of the asked size and the record size: asking for 4, 6 or 10 bytes of a
// 6-byte record gives 4, 6 and 6.
TEST(StateStorageMemoryTest, ReadCopiesTheSmallerSizeAndNothingPastTheLastRecord) {
    StateStorageMemory storage;
    ASSERT_TRUE(storage.Initialize());
    const char record[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    ASSERT_EQ(6u, storage.Write(record, 6));

    struct Case {
        uint32_t asked;
        uint32_t expected;
    };
    for (const Case& c : {Case{4, 4}, Case{6, 6}, Case{10, 6}}) {
        char target[10];
        std::memset(target, '-', sizeof target);
        storage.SetPosition(0);
        EXPECT_EQ(c.expected, storage.Read(target, c.asked)) << c.asked;
        EXPECT_EQ(0, std::memcmp(target, record, c.expected)) << c.asked;
        // The byte just past the copied ones must still hold '-', showing Read wrote nothing
        // beyond its result.
        EXPECT_EQ('-', target[c.expected == 10 ? 9 : c.expected]) << c.asked;
        // Every read moves on by exactly one record, whatever number of bytes it copied.
        EXPECT_EQ(1u, storage.GetPosition()) << c.asked;
    }
    char target[6];
    // At position 1, past the only record, Read returns 0 and the position stays put; position 40
    // behaves the same.
    EXPECT_EQ(0u, storage.Read(target, 6));
    EXPECT_EQ(1u, storage.GetPosition());
    storage.SetPosition(40);
    EXPECT_EQ(0u, storage.Read(target, 6));
    EXPECT_EQ(40u, storage.GetPosition());
}

TEST(StateStorageMemoryTest, WriteBeyondTheLastRecordAppendsOneRecord) {
    StateStorageMemory storage;
    ASSERT_TRUE(storage.Initialize());
    const int first = 1, second = 2;
    storage.Write(&first, sizeof first);
    // The write at position 5 lands as record 1, right after the last one, while the position
    // becomes 5 + 1 = 6.
    storage.SetPosition(5);
    EXPECT_EQ(sizeof second, storage.Write(&second, sizeof second));
    EXPECT_EQ(6u, storage.GetPosition());
    int out = 0;
    storage.SetPosition(1);
    EXPECT_EQ(sizeof out, storage.Read(&out, sizeof out));
    EXPECT_EQ(2, out);
    EXPECT_EQ(0u, storage.Read(&out, sizeof out));  // only two records
}

TEST(StateStorageMemoryTest, TrimDropsRecordsFromTheGivenOneAndKeepsThePosition) {
    StateStorageMemory storage;
    ASSERT_TRUE(storage.Initialize());
    // Trim(n) drops records from index n on and fails unless n is below the record count: 0 fails
    // when empty, 3 fails with three records.
    EXPECT_FALSE(storage.Trim(0));
    const double v[3] = {1, 2, 3};
    for (double x : v) storage.Write(&x, 8);
    EXPECT_FALSE(storage.Trim(3));
    EXPECT_TRUE(storage.Trim(1));
    // Trimming leaves the position at 3 even though only one record is left.
    EXPECT_EQ(3u, storage.GetPosition());
    double out = 0;
    storage.SetPosition(0);
    EXPECT_EQ(8u, storage.Read(&out, 8));
    EXPECT_EQ(0u, storage.Read(&out, 8));
    EXPECT_TRUE(storage.Trim(0));
    storage.SetPosition(0);
    EXPECT_EQ(0u, storage.Read(&out, 8));
}

TEST(StateStorageMemoryTest, InitializeKeepsRecordsAndFinalizeDropsThem) {
    StateStorageMemory storage;
    const double x = 4.0;
    // Before Initialize the storage has nothing to write into, so Write reports 0 bytes.
    EXPECT_EQ(0u, storage.Write(&x, 8));  // no manager yet
    ASSERT_TRUE(storage.Initialize());
    ASSERT_EQ(8u, storage.Write(&x, 8));
    // A second Initialize keeps the stored record; only Finalize drops it.
    ASSERT_TRUE(storage.Initialize());
    double out = 0;
    storage.SetPosition(0);
    EXPECT_EQ(8u, storage.Read(&out, 8));
    EXPECT_EQ(4.0, out);
    storage.Finalize();
    ASSERT_TRUE(storage.Initialize());
    storage.SetPosition(0);
    EXPECT_EQ(0u, storage.Read(&out, 8));
}

TEST(StateStorageMemoryTest, FailedAllocationKeepsTheOldRecordAndReportsNothingWritten) {
#ifdef PLIM_TEST_SANITIZED_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator reports a failed allocation as an error";
#else
    // Runs in a child process with capped address space; each nonzero return code names the step
    // that failed.
    PLIM_EXPECT_IN_CAPPED_CHILD([]() -> int {
        StateStorageMemory storage;
        if (!storage.Initialize()) return 1;
        double kept[2] = {1.5, -2.5};
        CheckPoint cp(1, &storage, nullptr, nullptr);
        cp.AddCheckedBlock(kept, sizeof kept, PrimaryStateStorage);
        storage.SetPosition(0);
        if (!cp.Save()) return 2;

        constexpr uint32_t kHuge = 1u << 30;
        void* huge = std::malloc(kHuge);  // never touched, so it costs no memory
        if (huge == nullptr) return 3;
        // A 64 MiB cap makes the storage's own 1 GiB copy fail, while the earlier malloc stays
        // valid.
        if (!memfail::CapAddressSpace(64ull << 20)) return 4;
        storage.SetPosition(0);
        // A failed write reports 0 bytes and leaves the position at 0 instead of moving on.
        if (storage.Write(huge, kHuge) != 0) return 5;
        if (storage.GetPosition() != 0) return 6;
        // The checkpoint's save fails the same way and the saved record is intact.
        CheckPoint bigger(1, &storage, nullptr, nullptr);
        bigger.AddCheckedBlock(huge, kHuge, PrimaryStateStorage);
        storage.SetPosition(0);
        if (bigger.Save()) return 7;
        kept[0] = kept[1] = 0.0;
        storage.SetPosition(0);
        // Since the failed Save left record 0 unchanged, the first checkpoint still restores the
        // original two values.
        if (!cp.Restore()) return 8;
        if (kept[0] != 1.5 || kept[1] != -2.5) return 9;
        std::free(huge);
        return 0;
    });
#endif
}
