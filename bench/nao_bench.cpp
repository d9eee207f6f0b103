// Speed of the natural-atomic-orbital build (compute_nao, all stages) on the largest test
// inputs: coronene at B3LYP/def2-SVP (396 basis functions, psi4 FCHK) and a planar C84H24
// graphene flake (108 atoms, GFN2-xTB orbitals from xtb 6.5.1), at 1 and 8 threads.
//
// Run: make bench && ./build/nao_bench
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "linalg/linalg.h"
#include "driver/input.h"
#include "nao/driver.h"

namespace pravik {
namespace {

const std::string kCoronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene_b3lyp_def2svp.fchk";
const std::string kFlake = std::string(PRAVIK_SOURCE_DIR) + "/bench/data/flake_c84h24.xtb.molden";

// The wavefunction of each input, read once.
const wavefunction& loaded(const std::string& path) {
    static std::map<std::string, wavefunction> cache;
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    wavefunction wf;
    int status = 0;
    read_input_file(path, wf, status);
    if (status != 0) {
        std::fprintf(stderr, "nao_bench: cannot read %s (status %d)\n", path.c_str(), status);
        std::exit(1);
    }
    return cache.emplace(path, std::move(wf)).first->second;
}

void run(benchmark::State& state, const std::string& path) {
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    set_blas_threads(threads);
    const wavefunction& base = loaded(path);
    naodata nao;
    naoopts opts;
    for (auto _ : state) {
        state.PauseTiming();
        wavefunction wf = base;  // the correction may rewrite the density
        state.ResumeTiming();
        int ierr = 0;
        compute_nao(wf, nao, opts, ierr);
        if (ierr != 0) state.SkipWithError("compute_nao failed");
        benchmark::DoNotOptimize(nao.nao_occ.data());
    }
    state.counters["n_ao"] = base.n_ao;
    nao_data_free(nao);
}

void BM_NaoCoronene(benchmark::State& state) { run(state, kCoronene); }
void BM_NaoFlake(benchmark::State& state) { run(state, kFlake); }

BENCHMARK(BM_NaoCoronene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaoFlake)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pravik
