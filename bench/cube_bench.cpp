// Speed of the total-density (ED) cube: the evaluation on the grid alone and the whole export
// (evaluation and CUBE file), on the default grid (--cube-size 100, box around all atoms), at 1,
// 2, 4 and 8 threads, for benzene B3LYP/cc-pVDZ (114 basis functions) and for the largest test
// input (coronene B3LYP/def2-SVP, 396 basis functions).
//
// Run: make bench && ./build/cube_bench  (the speed-up is the ratio of the 1- and 8-thread rows)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/console.h"
#include "linalg/linalg.h"
#include "driver/input.h"
#include "grid/cube_grid.h"
#include "grid/output_cube.h"

namespace pravik {
namespace {

const std::string kBenzene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/psi4/fchk/benzene_b3lyp_ccpvdz.fchk";
const std::string kCoronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene_b3lyp_def2svp.fchk";

void set_threads(int n) {
    omp_set_num_threads(n);
    set_blas_threads(n);
}

const wavefunction* loaded(const std::string& file) {
    static std::map<std::string, wavefunction> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return &it->second;
    console_flags.quiet = true;
    int status = 0;
    read_input_file(file, cache[file], status);
    if (status != 0) {
        cache.erase(file);
        return nullptr;
    }
    return &cache[file];
}

void evaluation(benchmark::State& state, const std::string& file) {
    const wavefunction* wf = loaded(file);
    if (wf == nullptr) {
        state.SkipWithError(("cannot read " + file).c_str());
        return;
    }
    cubegrid grid;
    int ierr = 0;
    build_cube_grid(*wf, 100, grid, ierr);
    set_threads(static_cast<int>(state.range(0)));
    std::vector<double> values;
    for (auto _ : state) {
        evaluate_density_on_grid(grid, *wf, wf->D_ao, values, ierr);
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["points"] = static_cast<double>(grid_point_count(grid));
    state.counters["n_ao"] = wf->n_ao;
}

void export_file(benchmark::State& state, const std::string& file) {
    const wavefunction* wf = loaded(file);
    if (wf == nullptr) {
        state.SkipWithError(("cannot read " + file).c_str());
        return;
    }
    set_threads(static_cast<int>(state.range(0)));
    char dir[] = "/tmp/cube_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string out = std::string(dir) + "/ed.cube";
    for (auto _ : state) {
        int ierr = 0;
        write_density_cube(out, *wf, wf->D_ao, 100, true, "ED", ierr);
        if (ierr != 0) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
    rmdir(dir);
}

BENCHMARK_CAPTURE(evaluation, benzene_ccpvdz, kBenzene)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(evaluation, coronene_def2svp, kCoronene)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(export_file, benzene_ccpvdz, kBenzene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(export_file, coronene_def2svp, kCoronene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pravik
