// Speed of one GFN2-xTB single point as the program runs it (vSTO-nG basis, overlap, coordination
// numbers, core Hamiltonian, the SCC to the default threshold 1e-4, band and repulsion energies,
// orbitals and densities in the record) at 1 and 8 threads, for coronene (36 atoms) and a planar C84H24 graphene flake (108 atoms), next to
// `xtb --gfn 2` on the same geometry with OMP_NUM_THREADS 1 and 8 (only when xtb is installed).
//
// Run: make bench && ./build/xtb_scc_bench  (the Pravik/xtb ratio is the ratio of the rows)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "../tests/xtb/xtb_single_point.h"
#include "core/console.h"
#include "linalg/linalg.h"
#include "readers/geometry.h"
#include "readers/xyz.h"
#include "xtb/driver.h"

namespace pravik {
namespace {

const std::string kCoronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene.xyz";
const std::string kFlakeMolden = std::string(PRAVIK_SOURCE_DIR) + "/bench/data/flake_c84h24.xtb.molden";

void set_threads(int n) {
    omp_set_num_threads(n);
    set_blas_threads(n);
}

// A private working directory for the geometry files and xtb's output.
const std::string& work_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/pravik_xtb_bench_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : ".");
    }();
    return dir;
}

// The flake's geometry as an XYZ file (Angstrom), for xtb.
std::string flake_xyz() {
    const std::string path = work_dir() + "/flake_c84h24.xyz";
    const wavefunction wf = test::molden_au_atoms(kFlakeMolden);
    std::ofstream out(path);
    out << wf.n_atoms << "\nC84H24 graphene flake\n";
    char buf[160];
    for (int a = 0; a < wf.n_atoms; ++a) {
        std::snprintf(buf, sizeof buf, "%s %.14f %.14f %.14f\n", element_symbol_from_z(wf.atomic_numbers[a]).c_str(), wf.coords(a, 0), wf.coords(a, 1),
                      wf.coords(a, 2));
        out << buf;
    }
    return path;
}

// The geometry of one of the two molecules.
wavefunction atoms_of(const std::string& which) {
    if (which == "flake") return test::molden_au_atoms(kFlakeMolden);
    wavefunction wf;
    int status = 0;
    parse_xyz_file(kCoronene, wf, status);
    return wf;
}

void pravik_single_point(benchmark::State& state, const std::string& which) {
    console_flags.quiet = true;
    const wavefunction atoms = atoms_of(which);
    set_threads(static_cast<int>(state.range(0)));
    double e = 0.0;
    for (auto _ : state) {
        wavefunction wf = atoms;
        int status = 0;
        gfn2_run_result res;
        run_gfn2_xtb(wf, status, gfn2_run_options{}, &res);
        if (status != 0) {
            state.SkipWithError("single point failed");
            return;
        }
        e = res.e_total;
    }
    state.counters["E_total"] = e;
}

bool have_xtb() { return std::system("command -v xtb >/dev/null 2>&1") == 0; }

void xtb_single_point(benchmark::State& state, const std::string& which) {
    if (!have_xtb()) {
        state.SkipWithError("xtb is not installed");
        return;
    }
    const std::string xyz = which == "flake" ? flake_xyz() : kCoronene;
    const int n = static_cast<int>(state.range(0));
    const std::string cmd = "cd " + work_dir() + " && OMP_NUM_THREADS=" + std::to_string(n) +
                            " OPENBLAS_NUM_THREADS=" + std::to_string(n) + " MKL_NUM_THREADS=" + std::to_string(n) +
                            " xtb " + xyz + " --gfn 2 > xtb.out 2>&1";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("xtb failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

BENCHMARK_CAPTURE(pravik_single_point, coronene, std::string("coronene"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(xtb_single_point, coronene, std::string("coronene"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(pravik_single_point, flake_c84h24, std::string("flake"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(xtb_single_point, flake_c84h24, std::string("flake"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace pravik
