// The RK4 result of one dosed velmora run, pinned to the last bit. Work on the speed of
// the run path must leave every value of every output point exactly as it was; a change
// of the method or the model shows here first and must then be justified on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VelmoraHarness.h"

namespace {

// FNV-1a over the bit patterns of every double of every output tick.
uint64_t Digest(const std::vector<VelmoraHost::Tick>& ticks) {
  uint64_t hash = 14695981039346656037ull;
  for (const VelmoraHost::Tick& tick : ticks)
    for (double v : tick.values) {
      uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      for (int b = 0; b < 8; ++b) {
        hash ^= (bits >> (8 * b)) & 0xff;
        hash *= 1099511628211ull;
      }
    }
  return hash;
}

// An intravenous and an inhaled dose in a 0.25 body, RK4 with 100 steps per interval.
TEST(VelmoraRk4Pin, DosedRunGivesTheSameBitsAsBefore) {
  VelmoraHost h;
  h.Set("ivdose", 1.0);
  h.Set("inhdose", 2.0);
  h.Set("bw", 0.25);
  h.SetAlgorithm(PlimAlgRungeKutta4, 100);
  h.RunBlocking();
  ASSERT_EQ(h.States(), (std::vector<uint32_t>{1, 3, 5}));
  const std::vector<VelmoraHost::Tick> ticks = h.OutputTicks();
  ASSERT_EQ(ticks.size(), 241u);

  struct Pinned {
    const char* name;
    double value;
  } const atEnd[] = {
      {"t", 24.0},
      {"alung", 0x1.251223cb1ec57p-2},
      {"av", 0x1.c26d60092c9c2p-9},
      {"aucplas", 0x1.555716537c9d3p+3},
      {"cumddose", 0.0},
      {"z99980", 0.0},
      {"duod", 0.0},
      {"al", 0x1.5dbe89989bb21p-9},
      {"am", 0x1.b3591cda212a9p-2},
      {"ar", 0x1.a478f9dc1f3eep-9},
      {"aucr", 0x1.ddd0691e91af3p+3},
      {"af", 0x1.7007b3a1a9281p-6},
      {"as", 0x1.83a314a1eb334p-8},
      {"ab", 0x1.f8dc0e440555fp-11},
  };
  for (const Pinned& p : atEnd) {
    const double v = h.At(ticks.back(), p.name);
    EXPECT_EQ(v, p.value) << p.name << " is " << std::hexfloat << v;
  }
  EXPECT_EQ(Digest(ticks), 8230798657701215422ull) << Digest(ticks);
}

}  // namespace
