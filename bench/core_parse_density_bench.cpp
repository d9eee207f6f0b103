// Throughput of the number-list parsers on FCHK-style records and of the density build from
// molecular orbitals.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/wavefunction.h"
#include "platform/number_parse.h"

namespace {

// Five ES16.8 fields, as the FCHK real arrays are written.
const std::string fchk_real_line =
    "  1.23456789E-01 -4.56789012E+00  7.89012345E-03 -1.01234568E+02  2.34567890E-05";

void BM_FastParseReals(benchmark::State& state) {
    double vals[5];
    for (auto _ : state) {
        int n = pravik::fast_parse_reals(fchk_real_line, vals, 5);
        benchmark::DoNotOptimize(n);
        // Marking the last element as used, besides the count, keeps the compiler from discarding
        // the converted values.
        benchmark::DoNotOptimize(vals[4]);
    }
    // Bytes are the line length times the iterations: five fields of 16 characters give 80 bytes
    // per pass.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                            static_cast<long long>(fchk_real_line.size()));
}
BENCHMARK(BM_FastParseReals);

void BM_FastParseRealsInplaceBlock(benchmark::State& state) {
    std::string block;
    // 2000 lines of 80 characters plus a newline make a 162000-byte block holding 10000 numbers,
    // which is the size of vals and the limit passed to the parser; change them together.
    for (int k = 0; k < 2000; ++k) {
        block += fchk_real_line;
        block += '\n';
    }
    std::vector<double> vals(10000);
    for (auto _ : state) {
        int n = pravik::fast_parse_reals_inplace(block, 1, static_cast<long>(block.size()), vals.data(), 10000);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(block.size()));
}
BENCHMARK(BM_FastParseRealsInplaceBlock);

void BM_FastParseInts(benchmark::State& state) {
    // Six right-aligned fields, each 12 characters wide, matching the capacity of vals.
    const std::string line = "           1           2           3           4           5           6";
    std::int32_t vals[6];
    for (auto _ : state) {
        int n = pravik::fast_parse_ints(line, vals, 6);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FastParseInts);

void BM_BuildDFromMOs(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    pravik::wavefunction wf;
    wf.n_ao = n;
    wf.n_mo = n;
    wf.mo_coeffs.assign(n, n);
    // A fixed formula fills the coefficients, so runs are repeatable without an input file; the
    // columns are not orthonormalised, so the density serves for timing only.
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) wf.mo_coeffs(i, k) = std::sin(0.37 * i + 1.1 * k);
    // The lowest quarter of the orbitals is doubly occupied: n = 200 gives 50 occupied and 150
    // empty.
    for (int k = 0; k < n; ++k) wf.mo_occ.push_back(k < n / 4 ? 2.0 : 0.0);
    omp_set_num_threads(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        int ierr = 0;
        pravik::build_D_from_MOs(wf, ierr);
        benchmark::DoNotOptimize(wf.D_ao.data.data());
    }
}
// Each pair is basis size, then thread count; the two 800 rows differ only in threads.
BENCHMARK(BM_BuildDFromMOs)->Args({200, 1})->Args({800, 1})->Args({800, 4})->Unit(benchmark::kMillisecond);

}  // namespace
