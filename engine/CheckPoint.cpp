/*
 * Groups memory regions so that they are written to or read from their storage as one unit. A
 * CheckPoint holds CheckedBlock objects on the heap and deletes them in Finalize, which both
 * Initialize and the destructor call. Each block keeps only pointers to its region and its
 * storage, and never frees either. Save and Restore walk the list from front to back and hand each
 * block's region to its storage's Write or Read.
 */
#include "engine/CheckPoint.h"

#include "engine/StateStorage.h"

CheckedBlock::CheckedBlock() : m_data(nullptr), m_size(0), m_storage(nullptr) {}

// A block made this way has no storage, so Save and Restore on it return false until Initialize
// gives it one.
CheckedBlock::CheckedBlock(void* data, uint32_t size) : m_data(data), m_size(size), m_storage(nullptr) {}

CheckedBlock::CheckedBlock(void* data, uint32_t size, StateStorage* storage)
    : m_data(data), m_size(size), m_storage(storage) {}

CheckedBlock::CheckedBlock(const CheckedBlock& other)
    : m_data(other.m_data), m_size(other.m_size), m_storage(other.m_storage) {}

CheckedBlock::~CheckedBlock() = default;

void CheckedBlock::Initialize(void* data, uint32_t size, StateStorage* storage) {
    m_data = data;
    m_size = size;
    m_storage = storage;
}

void CheckedBlock::Finalize() {}

bool CheckedBlock::Save() {
    if (m_storage == nullptr) return false;
    // Succeeds only when Write reports at least the region's size: for a 16-byte region, a result
    // of 12 gives false.
    return m_storage->Write(m_data, m_size) >= m_size;
}

bool CheckedBlock::Restore() {
    if (m_storage == nullptr) return false;
    return m_storage->Read(m_data, m_size) >= m_size;
}

CheckPoint::CheckPoint() : m_identifier(0), m_primary(nullptr), m_secondary(nullptr) {}

CheckPoint::CheckPoint(uint32_t identifier) : m_identifier(identifier), m_primary(nullptr), m_secondary(nullptr) {}

CheckPoint::CheckPoint(uint32_t identifier, StateStorage* primary, StateStorage* secondary,
                       std::list<CheckedBlock*>* blocks)
    : CheckPoint() {
    Initialize(identifier, primary, secondary, blocks);
}

CheckPoint::CheckPoint(const CheckPoint& other) : CheckPoint() {
    std::list<CheckedBlock*> blocks = other.m_blocks;  // Initialize takes a non-const list
    // Initialize copies each pointed-to block, so the new checkpoint neither shares nor deletes
    // the other's block objects.
    Initialize(other.m_identifier, other.m_primary, other.m_secondary, &blocks);
}

CheckPoint::~CheckPoint() { CheckPoint::Finalize(); }

void CheckPoint::Initialize(uint32_t identifier, StateStorage* primary, StateStorage* secondary,
                            std::list<CheckedBlock*>* blocks) {
    // Blocks from an earlier Initialize or AddCheckedBlock are deleted before the new set is
    // copied in, so calling Initialize twice does not pile blocks up.
    Finalize();
    m_primary = primary;
    m_identifier = identifier;
    m_secondary = secondary;
    if (blocks == nullptr) return;
    for (const CheckedBlock* block : *blocks) {
        // The caller keeps its own block objects, and null entries are skipped.
        if (block != nullptr) m_blocks.push_back(new CheckedBlock(*block));
    }
}

void CheckPoint::Finalize() {
    for (CheckedBlock* block : m_blocks) delete block;
    m_blocks.clear();
}

bool CheckPoint::AddCheckedBlock(void* data, uint32_t size, StateStorageType type) {
    StateStorage* storage = nullptr;
    if (type == PrimaryStateStorage) {
        storage = m_primary;
    } else if (type == SecondaryStateStorage) {
        storage = m_secondary;
    }
    // A type other than the two known ones, or a role whose storage was passed as null, adds
    // nothing.
    if (storage == nullptr) return false;
    m_blocks.push_back(new CheckedBlock(data, size, storage));
    return true;
}

bool CheckPoint::AddCheckedBlock(CheckedBlock* block) {
    // Save and Restore go through every listed block.
    if (block == nullptr) return false;
    m_blocks.push_back(block);
    return true;
}

bool CheckPoint::Save() {
    for (CheckedBlock* block : m_blocks) {
        // Blocks before the failing one have already been written, so the storage holds only part
        // of the checkpoint when false comes back.
        if (!block->Save()) return false;
    }
    return true;
}

bool CheckPoint::Restore() {
    for (CheckedBlock* block : m_blocks) {
        if (!block->Restore()) return false;
    }
    return true;
}
