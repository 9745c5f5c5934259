// Hand-out cost of a block pool that grows 10 blocks at a time: the time per block stays
// flat as the pool grows from 20k to 80k blocks.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/FixedBlockMemoryManager.h"

namespace {

void BM_FixedBlockPoolGrowth(benchmark::State& state)
{
    const uint32_t blocks = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        FixedBlockMemoryManager pool(16, 0, 10);
        for (uint32_t i = 0; i < blocks; ++i)
            benchmark::DoNotOptimize(pool.New(false));
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_FixedBlockPoolGrowth)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
