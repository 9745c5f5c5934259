/*
 * Builds the two allocator kinds. The default kind forwards to the process heap. The fast kind
 * rounds each request up to the smallest of twenty power-of-two size classes and takes a block
 * from that class's FixedBlockMemoryManager pool, writing the class index into one extra byte in
 * front of what the caller gets. Free and IsAllocated read that byte back to find the pool. Pools
 * exist only after Initialize, and each pool locks itself, so this manager takes no lock of its
 * own.
 */
#include "engine/MemoryManager.h"

#include "engine/FixedBlockMemoryManager.h"
#include "engine/Memory.h"

const uint32_t gFixedBlockSizes[kFixedBlockClassCount] = {
    2,    4,    8,     16,    32,    64,     128,    256,    512,    1024,
    2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576,
};

namespace {
// Each pool starts empty and makes ten blocks at a time when it runs out.
constexpr uint32_t kPoolGrowBy = 10;
}  // namespace

MemoryManager::~MemoryManager() = default;

MemoryManager* MemoryManager::CreateMemoryManager(MemoryManagerType kind) {
    switch (kind) {
        case DefaultMemoryManagerType:
            return new DefaultMemoryManager();
        case FastAllocMemoryManagerType:
            return new FastAllocMemoryManager();
    }
    return nullptr;
}

DefaultMemoryManager::DefaultMemoryManager() : MemoryManager(DefaultMemoryManagerType) {}
DefaultMemoryManager::~DefaultMemoryManager() = default;

void DefaultMemoryManager::Initialize(uint32_t /*unused*/) {}

void DefaultMemoryManager::Finalize() {}

void* DefaultMemoryManager::New(uint32_t size, bool zeroFill) {
    void* block = Memory::Malloc(size);
    if (block != nullptr && zeroFill) Memory::MemSet(block, 0, size);
    return block;
}

void DefaultMemoryManager::Free(void* block) { Memory::Free(block); }

FastAllocMemoryManager::FastAllocMemoryManager() : MemoryManager(FastAllocMemoryManagerType), m_pools() {}

FastAllocMemoryManager::~FastAllocMemoryManager() {
    for (FixedBlockMemoryManager*& pool : m_pools) {
        delete pool;
        pool = nullptr;
    }
}

void FastAllocMemoryManager::Initialize(uint32_t /*unused*/) {
    // Drops any earlier pools, and with them every block they made, before new ones are built.
    Finalize();
    for (int i = 0; i < kFixedBlockClassCount; ++i) {
        // One tag byte in front of each block.
        m_pools[i] = new FixedBlockMemoryManager(gFixedBlockSizes[i] + 1, 0, kPoolGrowBy);
    }
}

void FastAllocMemoryManager::Finalize() {
    for (FixedBlockMemoryManager*& pool : m_pools) {
        delete pool;
        pool = nullptr;
    }
}

void* FastAllocMemoryManager::New(uint32_t size, bool zeroFill) {
    if (size == 0) return nullptr;
    int cls = 0;
    while (cls < kFixedBlockClassCount && gFixedBlockSizes[cls] < size) ++cls;
    // Rounds up: a request of 100 bytes passes the classes 2 to 64 and stops at 128, class 6,
    // which is served from 129-byte blocks. Anything above 1048576 bytes gets null.
    if (cls == kFixedBlockClassCount) return nullptr;
    // No pools outside Initialize/Finalize.
    if (m_pools[cls] == nullptr) return nullptr;

    auto* block = static_cast<unsigned char*>(m_pools[cls]->New(zeroFill));
    if (block == nullptr) return nullptr;
    // The tag byte is written after any zero fill, so the caller's bytes are zero but the tag is
    // not.
    block[0] = static_cast<unsigned char>(cls);
    return block + 1;
}

void FastAllocMemoryManager::Free(void* block) {
    if (block == nullptr) return;
    unsigned char* tag = static_cast<unsigned char*>(block) - 1;
    if (*tag >= kFixedBlockClassCount || m_pools[*tag] == nullptr) return;
    // The pool is given the address it handed out, which is one byte before the caller's pointer.
    m_pools[*tag]->Free(tag);
}

bool FastAllocMemoryManager::IsAllocated(void* block) {
    if (block == nullptr) return false;
    unsigned char* tag = static_cast<unsigned char*>(block) - 1;
    if (*tag >= kFixedBlockClassCount || m_pools[*tag] == nullptr) return false;
    return m_pools[*tag]->IsAllocated(tag);
}
