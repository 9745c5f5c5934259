#pragma once
// A locked pool of equal-sized blocks. It grows a fixed number of blocks at a time, never
// shrinks, and hands freed blocks out again last in, first out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/LockObject.h"

class FixedBlockMemoryManager : public LockObject {
public:
    FixedBlockMemoryManager(uint32_t blockSize, uint32_t initialCount, uint32_t growBy);
    // Frees every block made, also those still handed out.
    ~FixedBlockMemoryManager() override;

    // A block of the pool's size, zeroed when asked; null when none can be made.
    void* New(bool zeroFill);
    // Returns a block handed out by this pool and not yet freed.
    void Free(void* block);
    // Whether `block` is one of this pool's blocks and currently handed out.
    bool IsAllocated(void* block);
    // Makes `count` more free blocks. Not locked.
    void IncreaseCapacity(uint32_t count);

    uint32_t GetBlockSize() const { return m_blockSize; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetTaken() const { return m_taken; }
    // Entries the two arrays have copied when they grew: at most a small multiple of the
    // capacity, so growth costs amortised constant time per block.
    uint64_t GetEntriesCopied() const { return m_entriesCopied; }

private:
    // Makes up to `count` blocks and returns how many were made.
    uint32_t MakeBlocks(uint32_t count);
    // Room for `needed` entries, doubling the array's room when it has to grow.
    void Reserve(std::vector<void*>& array, size_t needed);

    uint32_t m_blockSize;
    uint32_t m_capacity;
    uint32_t m_growBy;
    uint32_t m_taken;
    // Entries below m_taken are null; from m_taken to m_capacity they are the free blocks.
    std::vector<void*> m_freeStack;
    std::vector<void*> m_allBlocks;
    uint64_t m_entriesCopied = 0;
};
