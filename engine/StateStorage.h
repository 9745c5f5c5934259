#pragma once
// Storage of saved solver state: a sequence of byte records addressed by a position.
#include <cstdint>
#include <vector>

#include "engine/MemoryManager.h"

class StateStorage {
public:
    virtual bool Initialize() = 0;
    virtual void Finalize() = 0;
    virtual uint32_t GetPosition() = 0;
    virtual void SetPosition(uint32_t position) = 0;
    // Writes the record at the position and advances; returns the bytes written.
    virtual uint32_t Write(const void* source, uint32_t size) = 0;
    // Reads the record at the position and advances; returns the bytes read.
    virtual uint32_t Read(void* target, uint32_t size) = 0;
    // Drops the records from `first` on.
    virtual bool Trim(uint32_t first) = 0;
};

struct tMemBlockInfo {
    uint32_t size;
    void* data;
};

// Records in memory, allocated through a manager of its own.
class StateStorageMemory : public StateStorage {
public:
    StateStorageMemory();
    virtual ~StateStorageMemory();
    StateStorageMemory(const StateStorageMemory&) = delete;
    StateStorageMemory& operator=(const StateStorageMemory&) = delete;

    // Gets a manager when it has none; records already stored are kept.
    bool Initialize() override;
    // Releases every record, then the manager.
    void Finalize() override;
    uint32_t GetPosition() override;
    void SetPosition(uint32_t position) override;
    uint32_t Write(const void* source, uint32_t size) override;
    uint32_t Read(void* target, uint32_t size) override;
    bool Trim(uint32_t first) override;

private:
    MemoryManagerType m_managerKind;
    uint32_t m_position;
    std::vector<tMemBlockInfo> m_records;
    MemoryManager* m_manager;
};
