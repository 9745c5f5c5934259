#pragma once
// Typed access to an instance's model control variables. The runtime finds them by
// position only; host and run share them without a lock, so every access is a relaxed
// atomic one. A variable the model left unbound reads as zero and ignores writes.
#include <cstdint>

#include "engine/SharedValue.h"
#include "runtime/ModelControlBlock.h"
#include "runtime/PlimSystemInstance.h"

namespace control {

inline bool Flag(const PlimSystemInstance& inst, ModelControlBlock::Index k) {
  const auto* p = static_cast<const uint8_t*>(inst.Control(k));
  return p != nullptr && LoadShared(p) != 0;
}
inline void SetFlag(const PlimSystemInstance& inst, ModelControlBlock::Index k, bool value) {
  if (auto* p = static_cast<uint8_t*>(inst.Control(k))) StoreShared<uint8_t>(p, value ? 1 : 0);
}
inline int32_t Long(const PlimSystemInstance& inst, ModelControlBlock::Index k) {
  const auto* p = static_cast<const int32_t*>(inst.Control(k));
  return p != nullptr ? LoadShared(p) : 0;
}
inline void SetLong(const PlimSystemInstance& inst, ModelControlBlock::Index k, int32_t value) {
  if (auto* p = static_cast<int32_t*>(inst.Control(k))) StoreShared(p, value);
}
inline double Double(const PlimSystemInstance& inst, ModelControlBlock::Index k) {
  const auto* p = static_cast<const double*>(inst.Control(k));
  return p != nullptr ? LoadShared(p) : 0.0;
}
inline void SetDouble(const PlimSystemInstance& inst, ModelControlBlock::Index k, double value) {
  if (auto* p = static_cast<double*>(inst.Control(k))) StoreShared(p, value);
}
// The continue marker `zzicon`: only its first (lowest-order) byte is the runtime's.
inline bool ContinueMarker(const PlimSystemInstance& inst) {
  return Flag(inst, ModelControlBlock::zzicon);
}
inline void SetContinueMarker(const PlimSystemInstance& inst, bool value) {
  SetFlag(inst, ModelControlBlock::zzicon, value);
}

}  // namespace control
