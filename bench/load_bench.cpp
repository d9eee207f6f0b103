// The loading stage alone (file image, records, orbitals, the normalisation check, overlap and
// density) at 1 and 8 threads: the xtb Molden file of the 108-atom graphene flake (bench/data),
// the coronene FCHK file of the test data, and any Molden file named by PRAVIK_BENCH_MOLDEN
// (e.g. the 402-atom polyglycine that whole_analysis_bench makes with xtb).
// Arguments: thread count (OpenMP and BLAS).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <string>

#include "linalg/linalg.h"
#include "core/types.h"
#include "driver/input.h"

namespace {

void load(benchmark::State& state, const std::string& path) {
    const int threads = static_cast<int>(state.range(0));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    pravik::set_blas_threads(threads);
    for (auto _ : state) {
        pravik::wavefunction wf;
        int status = -1;
        pravik::read_input_file(path, wf, status);
        if (status != 0) state.SkipWithError(("cannot load " + path).c_str());
        benchmark::DoNotOptimize(wf.D_ao.data.data());
        state.counters["n_ao"] = wf.n_ao;
    }
    omp_set_num_threads(saved);
    pravik::set_blas_threads(1);
}

void BM_LoadFlakeMolden(benchmark::State& state) {
    load(state, std::string(PRAVIK_SOURCE_DIR) + "/bench/data/flake_c84h24.xtb.molden");
}
BENCHMARK(BM_LoadFlakeMolden)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCoroneneFchk(benchmark::State& state) {
    load(state, std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene_b3lyp_def2svp.fchk");
}
BENCHMARK(BM_LoadCoroneneFchk)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMoldenFromEnv(benchmark::State& state) {
    const char* path = std::getenv("PRAVIK_BENCH_MOLDEN");
    if (path == nullptr || *path == '\0') {
        state.SkipWithError("PRAVIK_BENCH_MOLDEN not set");
        for (auto _ : state) {
        }
        return;
    }
    load(state, path);
}
BENCHMARK(BM_LoadMoldenFromEnv)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
