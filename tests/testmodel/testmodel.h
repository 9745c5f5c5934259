#pragma once
// What the runtime tests know of the test model.
#include <cstdint>

namespace testmodel {
constexpr uint32_t kDelayEventKey = 42;
constexpr uint32_t kSections = 1000;
constexpr uint32_t kSymbolCount = 68;
// Calls of the derivative entry by section (sections of 1000 and above counted at 0);
// meaningful only where the test model is linked into the test itself.
extern uint32_t derivativeCalls[kSections];
// Puts every variable back to its load value.
void RestoreLoadValues();

// Symbol indices.
enum : uint32_t {
  t = 1, x, y, z, w, xd, yd, zr, wp, xi, yi, zi, wi, k, n, s, f, b, name, labels, m,
  cint, ialg, nstp
};
}  // namespace testmodel
