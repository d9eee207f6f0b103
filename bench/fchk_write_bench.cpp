// Speed of the FCHK writers on the largest test input (coronene, B3LYP/def2-SVP, 396 basis
// functions, pure shells) and on a Cartesian basis (benzene 6-31G*, Cartesian d): composing the
// wavefunction file in memory, and writing an orbital file of all MOs to disk.
//
// Run: make bench && ./build/fchk_write_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/console.h"
#include "grid/output_fchk.h"
#include "readers/fchk.h"

namespace pravik {
namespace {

const std::string kCoronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene_b3lyp_def2svp.fchk";
const std::string kBenzeneCart = std::string(PRAVIK_DEFAULT_TESTDATA) + "/psi4/fchk/benzene_b3lyp_631gd_cart.fchk";

const wavefunction& loaded(const std::string& file) {
    static std::string last;
    static wavefunction wf;
    if (last != file) {
        console_flags.quiet = true;
        fchk_read_mo_records = true;
        int status = 0;
        wf = wavefunction{};
        parse_fchk_file(file, wf, status);
        fchk_read_mo_records = false;
        last = status == 0 ? file : "";
    }
    return wf;
}

void BM_WavefunctionText(benchmark::State& state, const std::string& file) {
    const wavefunction& wf = loaded(file);
    if (wf.n_ao == 0) {
        state.SkipWithError("input not loaded");
        return;
    }
    std::string text;
    for (auto _ : state) {
        int ierr = 0;
        fchk_wavefunction_text(wf, std::nullopt, text, ierr);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_OrbitalFile(benchmark::State& state, const std::string& file) {
    const wavefunction& wf = loaded(file);
    if (wf.n_ao == 0 || wf.n_mo == 0) {
        state.SkipWithError("input not loaded");
        return;
    }
    char path[] = "/tmp/fchk_write_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    std::vector<double> occ(wf.mo_occ.begin(), wf.mo_occ.begin() + wf.n_mo);
    for (auto _ : state) {
        int ierr = 0;
        write_fchk_orbitals(path, wf, wf.D_ao, wf.mo_coeffs, occ, wf.n_mo, ierr);
    }
    std::remove(path);
}

BENCHMARK_CAPTURE(BM_WavefunctionText, coronene_396_pure, kCoronene)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WavefunctionText, benzene_102_cartesian, kBenzeneCart)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OrbitalFile, coronene_396_pure, kCoronene)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OrbitalFile, benzene_102_cartesian, kBenzeneCart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravik
