#include "engine/FixedBlockMemoryManager.h"

#include <new>
#include <stdexcept>

#include "engine/Memory.h"

FixedBlockMemoryManager::FixedBlockMemoryManager(uint32_t blockSize, uint32_t initialCount, uint32_t growBy)
    : m_blockSize(blockSize), m_capacity(0), m_growBy(growBy), m_taken(0) {
    m_capacity = MakeBlocks(initialCount);
}

FixedBlockMemoryManager::~FixedBlockMemoryManager() {
    for (void* block : m_allBlocks) Memory::Free(block);
}

uint32_t FixedBlockMemoryManager::MakeBlocks(uint32_t count) {
    // Room in both arrays first, so a block once made is always recorded.
    try {
        Reserve(m_freeStack, m_freeStack.size() + count);
        Reserve(m_allBlocks, m_allBlocks.size() + count);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
    uint32_t made = 0;
    for (; made < count; ++made) {
        void* block = Memory::Malloc(m_blockSize);
        // A failed allocation ends the growth: no null block, capacity counts only real ones.
        if (block == nullptr) break;
        m_freeStack.push_back(block);
        m_allBlocks.push_back(block);
    }
    return made;
}

void FixedBlockMemoryManager::Reserve(std::vector<void*>& array, size_t needed) {
    if (needed <= array.capacity()) return;
    // Exactly the new size on every growth would copy both arrays each time (quadratic).
    const size_t doubled = array.capacity() * 2;
    const size_t room = doubled > needed ? doubled : needed;
    m_entriesCopied += array.size();
    try {
        array.reserve(room);
    } catch (const std::bad_alloc&) {
        array.reserve(needed);  // no room to spare: what is needed, or the caller's failure
    }
}

void* FixedBlockMemoryManager::New(bool zeroFill) {
    AutoLock guard(this);
    if (m_taken == m_capacity && m_growBy != 0) m_capacity += MakeBlocks(m_growBy);
    if (m_taken == m_capacity) return nullptr;

    void* block = m_freeStack[m_taken];
    m_freeStack[m_taken] = nullptr;
    if (zeroFill) Memory::MemSet(block, 0, m_blockSize);
    ++m_taken;
    return block;
}

void FixedBlockMemoryManager::Free(void* block) {
    AutoLock guard(this);
    // Nothing handed out: there is no slot to return a block to.
    if (m_taken == 0) return;
    --m_taken;
    m_freeStack[m_taken] = block;
}

bool FixedBlockMemoryManager::IsAllocated(void* block) {
    AutoLock guard(this);
    for (uint32_t i = 0; i < m_capacity; ++i) {
        if (m_freeStack[i] == block) return false;
    }
    for (void* made : m_allBlocks) {
        if (made == block) return true;
    }
    return false;
}

void FixedBlockMemoryManager::IncreaseCapacity(uint32_t count) {
    if (count == 0) return;
    m_capacity += MakeBlocks(count);
}
