/*
 * Forwards each call to the matching C library function, widening the engine's 32-bit sizes.
 */
#include "engine/Memory.h"

#include <cstdlib>
#include <cstring>

void* Memory::Malloc(uint32_t size) { return std::malloc(size); }

void* Memory::Calloc(uint32_t count, uint32_t size) { return std::calloc(count, size); }

void* Memory::Realloc(void* block, uint32_t size) { return std::realloc(block, size); }

void Memory::Free(void* block) { std::free(block); }

void Memory::SetOptions(char* /*options*/) {}

bool Memory::IsValidHeapPointer(const void* /*block*/) { return true; }

void* Memory::MemCopy(void* target, const void* source, uint32_t size) {
    // With zero bytes the C function is not called at all, so a null pointer may then be passed.
    return size == 0 ? target : std::memcpy(target, source, size);
}

void* Memory::MemSet(void* target, char value, uint32_t size) {
    return size == 0 ? target : std::memset(target, value, size);
}
