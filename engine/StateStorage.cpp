/*
 * Keeps saved solver state as a list of byte records, each a block from a memory manager that
 * Initialize creates and Finalize deletes. Write and Read both act on the record at the current
 * position and then advance it, so a SetPosition back to an earlier index replays or overwrites
 * from there.
 */
#include "engine/StateStorage.h"

#include <algorithm>
#include <new>

#include "engine/Memory.h"

StateStorageMemory::StateStorageMemory()
    : m_managerKind(DefaultMemoryManagerType), m_position(0), m_manager(nullptr) {}

StateStorageMemory::~StateStorageMemory() {
    if (m_manager != nullptr) Finalize();
}

bool StateStorageMemory::Initialize() {
    if (m_manager == nullptr) m_manager = MemoryManager::CreateMemoryManager(m_managerKind);
    return m_manager != nullptr;
}

void StateStorageMemory::Finalize() {
    if (m_manager != nullptr) {
        for (tMemBlockInfo& record : m_records) m_manager->Free(record.data);
    }
    m_records.clear();
    delete m_manager;
    m_manager = nullptr;
}

uint32_t StateStorageMemory::GetPosition() { return m_position; }

void StateStorageMemory::SetPosition(uint32_t position) { m_position = position; }

uint32_t StateStorageMemory::Write(const void* source, uint32_t size) {
    if (m_position < m_records.size()) {
        tMemBlockInfo& record = m_records[m_position];
        // An equal size overwrites in place with no allocation, so rewriting records of the same
        // sizes after a rewind costs only copies.
        if (record.size == size) {
            Memory::MemCopy(record.data, source, size);
        } else {
            if (m_manager == nullptr) return 0;
            // The new memory first: when there is none, the old record stays as it was.
            void* data = m_manager->New(size, false);
            if (data == nullptr) return 0;
            Memory::MemCopy(data, source, size);
            m_manager->Free(record.data);
            record.size = size;
            record.data = data;
        }
    } else {
        if (m_manager == nullptr) return 0;
        void* data = m_manager->New(size, false);
        if (data == nullptr) return 0;
        Memory::MemCopy(data, source, size);
        try {
            m_records.push_back(tMemBlockInfo{size, data});
        } catch (const std::bad_alloc&) {
            m_manager->Free(data);
            return 0;
        }
    }
    ++m_position;
    return size;
}

uint32_t StateStorageMemory::Read(void* target, uint32_t size) {
    if (m_position >= m_records.size()) return 0;
    const tMemBlockInfo& record = m_records[m_position];
    // A target smaller than the record gets only its first `size` bytes; the returned count tells
    // how many were copied.
    const uint32_t count = std::min(size, record.size);
    Memory::MemCopy(target, record.data, count);
    ++m_position;
    return count;
}

bool StateStorageMemory::Trim(uint32_t first) {
    // The position is left unchanged, even when it now points past the last record.
    if (first >= m_records.size()) return false;
    for (size_t i = first; i < m_records.size(); ++i) m_manager->Free(m_records[i].data);
    m_records.erase(m_records.begin() + first, m_records.end());
    return true;
}
