// Speed of the bond-orbital projection: the projection loop alone at 1, 2, 4 and 8 threads, and
// the whole analysis (NAOs, bond orders, projection) at 1 and 8 threads, on the largest test
// input (coronene, B3LYP/def2-SVP, 396 basis functions) and on a planar C84H24 graphene flake
// (108 atoms, GFN2-xTB orbitals written by xtb 6.5.1 with --molden; virtual orbitals removed).
//
// Run: make bench && ./build/bop_bench  (the speed-up is the ratio of the 1- and 8-thread rows)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bop/bop_analysis.h"
#include "core/console.h"
#include "linalg/linalg.h"
#include "driver/analysis.h"
#include "driver/bop_stage.h"
#include "driver/input.h"
#include "nao/driver.h"

namespace pravik {
namespace {

const std::string kCoronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene_b3lyp_def2svp.fchk";
const std::string kFlake = std::string(PRAVIK_SOURCE_DIR) + "/bench/data/flake_c84h24.xtb.molden";

struct Prepared {
    wavefunction wf;
    naodata nao;
    analysis_arrays a;
    Matrix half;  // 0.5 * d_sub, the density the spinless projection works on
};

void set_threads(int n) {
    omp_set_num_threads(n);
    set_blas_threads(n);
}

// Load, NAOs and the projection inputs of one file (natural valence basis, global scope).
bool prepare(const std::string& file, Prepared& p) {
    console_flags.quiet = true;
    int status = 0;
    read_input_file(file, p.wf, status);
    if (status != 0) return false;
    naoopts opts;
    compute_nao(p.wf, p.nao, opts, status);
    if (status != 0) return false;
    analysis_arrays_free(p.a);
    if (build_analysis_inputs(p.a, p.wf, p.nao, 3, "", "") != 0) return false;
    p.half = p.a.d_sub;
    for (double& v : p.half.data) v *= 0.5;
    return true;
}

Prepared* cached(const std::string& file) {
    static std::map<std::string, Prepared> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return &it->second;
    Prepared& p = cache[file];
    set_threads(8);
    if (!prepare(file, p)) {
        cache.erase(file);
        return nullptr;
    }
    return &p;
}

void projection(benchmark::State& state, const std::string& file) {
    Prepared* p = cached(file);
    if (p == nullptr) {
        state.SkipWithError(("cannot prepare " + file).c_str());
        return;
    }
    set_threads(static_cast<int>(state.range(0)));
    Matrix P;
    for (auto _ : state) {
        bop_analysis(p->half, p->a.pm, p->a.atom_ranges, P);
        benchmark::DoNotOptimize(P.data.data());
    }
    state.counters["n_sub"] = p->a.n_sub;
    state.counters["atoms"] = p->a.pm.rows;
}

void whole_analysis(benchmark::State& state, const std::string& file) {
    set_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Prepared p;
        if (!prepare(file, p)) {
            state.SkipWithError(("cannot prepare " + file).c_str());
            return;
        }
        console_flags.quiet = true;
        run_bop_stage(p.a, "", "");
        benchmark::DoNotOptimize(p.a.d_del.data.data());
    }
}

BENCHMARK_CAPTURE(projection, coronene, kCoronene)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(projection, flake_c84h24, kFlake)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(whole_analysis, coronene, kCoronene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(whole_analysis, flake_c84h24, kFlake)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace pravik
