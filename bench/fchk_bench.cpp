// Loading a formatted checkpoint file: record search, number parsing, shell conversion, the
// density transformation, the overlap matrix and the natural-occupation decision, on the
// coronene B3LYP/def2-SVP file (396 basis functions, 3.8 MB).
#include <benchmark/benchmark.h>

#include <string>

#include "linalg/linalg.h"
#include "readers/fchk.h"

namespace {

const std::string coronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene_b3lyp_def2svp.fchk";

void BM_ParseFchkCoronene(benchmark::State& state) {
    pravik::set_blas_threads(1);
    for (auto _ : state) {
        pravik::wavefunction wf;
        int status = -1;
        pravik::parse_fchk_file(coronene, wf, status);
        if (status != 0) state.SkipWithError("coronene FCHK did not load");
        benchmark::DoNotOptimize(wf.D_ao.data.data());
    }
}
BENCHMARK(BM_ParseFchkCoronene)->Unit(benchmark::kMillisecond);

void BM_FchkImageAndRecords(benchmark::State& state) {
    for (auto _ : state) {
        pravik::FchkImage img;
        pravik::fchk_load_image(coronene, img);
        std::vector<double> density;
        int status = -1;
        pravik::fchk_read_real_array(img, "Total SCF Density", 0, density, status);
        benchmark::DoNotOptimize(density.data());
    }
}
BENCHMARK(BM_FchkImageAndRecords)->Unit(benchmark::kMillisecond);

}  // namespace
