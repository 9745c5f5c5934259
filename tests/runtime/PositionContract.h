#pragma once
// What a delivered model's symbol table must look like to a host: its names in order,
// scalars of double type in the position contract's groups, the runtime's default
// tolerances, and the 47 control variables last with their datatypes and symbol types.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "HostLibrary.h"

namespace contract {

inline std::vector<std::string> Words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Datatype and symbol type of the 47 control variables (1 integer, 4 double, 5 boolean).
const uint32_t kControlDatatype[47] = {4, 1, 1, 4, 4, 5, 5, 5, 1, 1, 5, 5, 1, 1, 5, 1, 1, 5, 1, 1, 5, 4, 5, 5,
                                       5, 1, 5, 5, 4, 5, 5, 5, 5, 5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4};
const uint32_t kControlSymbolType[47] = {6,  7,  8,  9,  10, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
                                         12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
                                         13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 1};

// Checks every symbol of an initialised library whose model has `states` integration
// states and no other state group.
inline void ExpectPositionContract(const HostLibrary& lib, const std::vector<std::string>& names,
                                   uint32_t states) {
  const uint32_t n = static_cast<uint32_t>(names.size());
  ASSERT_EQ(PLIM(lib, PlimGetNumberSymbols)(), n);
  const uint32_t control = n - 46;  // index of cint
  for (uint32_t i = 1; i <= n; ++i) {
    SCOPED_TRACE(names[i - 1]);
    PlimSymbolInfo info;
    ASSERT_EQ(PLIM(lib, PlimGetSymbolInfo)(i, &info), 1);
    EXPECT_STREQ(info.name, names[i - 1].c_str());
    EXPECT_EQ(info.numberDimensions, 0u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(info.extents[k], 0u);
    EXPECT_EQ(info.derivativeIndex, i + states);
    EXPECT_EQ(info.initialConditionIndex, i + 2 * states);
    EXPECT_EQ(info.stringCellLength, 0u);
    // -1.0 registered: the runtime's default
    EXPECT_EQ(PLIM(lib, PlimGetRelativeError)(0, i), 0.0001);
    EXPECT_EQ(PLIM(lib, PlimGetAbsoluteError)(0, i), 0.0001);

    uint32_t expectedType, expectedDatatype = 4;
    if (i == 1) expectedType = 0;
    else if (i <= 1 + states) expectedType = 2;
    else if (i <= 1 + 2 * states) expectedType = 3;
    else if (i <= 1 + 3 * states) expectedType = 4;
    else if (i < control) expectedType = 5;
    else {
      expectedType = kControlSymbolType[i - control];
      expectedDatatype = kControlDatatype[i - control];
    }
    EXPECT_EQ(info.symbolType, expectedType);
    EXPECT_EQ(info.dataType, expectedDatatype);
    EXPECT_EQ(PLIM(lib, PlimGetSymbolType)(i), expectedType);
    EXPECT_EQ(PLIM(lib, PlimGetSymbolDatatype)(i), expectedDatatype);
  }
}

}  // namespace contract
