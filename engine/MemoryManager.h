#pragma once
// Allocator interface of the engine's own storage, with a factory that picks the kind.
#include <cstdint>

#include "engine/LockObject.h"

class FixedBlockMemoryManager;

enum MemoryManagerType : int32_t {
    DefaultMemoryManagerType = 0,
    FastAllocMemoryManagerType = 1,
};

class MemoryManager : public LockObject {
public:
    ~MemoryManager() override;
    // A new manager of `kind`, owned by the caller; null for an unknown kind.
    static MemoryManager* CreateMemoryManager(MemoryManagerType kind);

    virtual void Initialize(uint32_t unused) = 0;
    virtual void Finalize() = 0;
    // At least `size` bytes, zeroed when asked; null when none can be given.
    virtual void* New(uint32_t size, bool zeroFill) = 0;
    // Returns a block got from New of the same manager.
    virtual void Free(void* block) = 0;

protected:
    explicit MemoryManager(MemoryManagerType kind) : m_kind(kind) {}

    MemoryManagerType m_kind;
};

// The process heap; its blocks stay valid after the manager is gone.
class DefaultMemoryManager : public MemoryManager {
public:
    DefaultMemoryManager();
    ~DefaultMemoryManager() override;
    void Initialize(uint32_t unused) override;
    void Finalize() override;
    void* New(uint32_t size, bool zeroFill) override;
    void Free(void* block) override;
};

constexpr int kFixedBlockClassCount = 20;
// Size class i holds blocks of 2^(i+1) bytes.
extern const uint32_t gFixedBlockSizes[kFixedBlockClassCount];

// Power-of-two size classes, each served by a pool; every block carries its class index
// in the byte in front of it. Usable between Initialize and Finalize.
class FastAllocMemoryManager : public MemoryManager {
public:
    FastAllocMemoryManager();
    ~FastAllocMemoryManager() override;
    void Initialize(uint32_t unused) override;
    void Finalize() override;
    void* New(uint32_t size, bool zeroFill) override;
    void Free(void* block) override;
    virtual bool IsAllocated(void* block);

private:
    FixedBlockMemoryManager* m_pools[kFixedBlockClassCount];
};
