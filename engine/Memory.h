#pragma once
// Thin wrappers of the C library's allocation and memory functions, so the engine's
// allocators go through one place.
#include <cstdint>

class Memory {
public:
    Memory() = delete;
    static void* Malloc(uint32_t size);
    static void* Calloc(uint32_t count, uint32_t size);
    static void* Realloc(void* block, uint32_t size);
    static void Free(void* block);
    static void SetOptions(char* options);
    static bool IsValidHeapPointer(const void* block);
    static void* MemCopy(void* target, const void* source, uint32_t size);
    static void* MemSet(void* target, char value, uint32_t size);
};
