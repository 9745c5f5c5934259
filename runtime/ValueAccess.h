#pragma once
// Reading and writing model variables by symbol index: the rules shared by the generic
// and the typed value routines of the host interface.
#include <cstddef>
#include <cstdint>

#include "plim.h"

// True when every position with a non-zero extent has a subscript 1..extent and every
// position with a zero extent has subscript 0.
bool IsValidIndexSet(const uint32_t subscripts[6], const uint32_t extents[6]);
// Count of leading non-zero extents, 0 to 6.
uint32_t GetNumberDimensions(const uint32_t extents[6]);
// Element offset of a valid subscript set, the first subscript varying fastest.
size_t GetFlatArrayOffset(const uint32_t subscripts[6], const uint32_t extents[6]);

// The generic routines without the export guard, for the runtime's own use.
bool ReadSymbolValue(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                     PlimSymbolValue* value, uint32_t extents[6]);
void ReadSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                            PlimSymbolValue* value, const uint32_t subscripts[6]);
void WriteSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType datatype,
                             const PlimSymbolValue* value, const uint32_t subscripts[6]);
