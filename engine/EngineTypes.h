#pragma once
// Types the engine shares with the runtime and the generated models.
#include <cstdint>

// The model's derivative entry: (instance index, section or event number).
typedef void (*DerivativeFunction)(uint32_t arg1, uint32_t arg2);
