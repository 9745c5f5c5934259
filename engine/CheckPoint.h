#pragma once
// A checkpoint: memory regions saved to and restored from a storage together.
#include <cstdint>
#include <list>

class StateStorage;

enum StateStorageType : int32_t {
    PrimaryStateStorage = 0,
    SecondaryStateStorage = 1,
};

// One region and the storage it is saved to; owns neither.
class CheckedBlock {
public:
    CheckedBlock();
    CheckedBlock(void* data, uint32_t size);
    CheckedBlock(void* data, uint32_t size, StateStorage* storage);
    CheckedBlock(const CheckedBlock& other);
    CheckedBlock& operator=(const CheckedBlock& other) = default;
    virtual ~CheckedBlock();

    void Initialize(void* data, uint32_t size, StateStorage* storage);
    void Finalize();
    // True when the storage took the whole region.
    bool Save();
    // True when the storage gave back the whole region.
    bool Restore();

private:
    void* m_data;
    uint32_t m_size;
    StateStorage* m_storage;
};

// Owns its blocks; saves and restores them in the order they were added. The caller
// positions the storage first.
class CheckPoint {
public:
    CheckPoint();
    explicit CheckPoint(uint32_t identifier);
    CheckPoint(uint32_t identifier, StateStorage* primary, StateStorage* secondary, std::list<CheckedBlock*>* blocks);
    // Owns copies of the other's blocks: same regions, same storages.
    CheckPoint(const CheckPoint& other);
    CheckPoint& operator=(const CheckPoint&) = delete;
    virtual ~CheckPoint();

    // Starts afresh; appends a copy of every block in `blocks` when given.
    virtual void Initialize(uint32_t identifier, StateStorage* primary, StateStorage* secondary,
                            std::list<CheckedBlock*>* blocks);
    virtual void Finalize();
    // A new block on the storage of `type`; false for an unknown type or a missing storage.
    virtual bool AddCheckedBlock(void* data, uint32_t size, StateStorageType type);
    // Takes ownership of `block`; a null block is refused.
    virtual bool AddCheckedBlock(CheckedBlock* block);
    // Stop at the first block that fails.
    virtual bool Save();
    virtual bool Restore();

private:
    uint32_t m_identifier;
    std::list<CheckedBlock*> m_blocks;
    StateStorage* m_primary;
    StateStorage* m_secondary;
};
