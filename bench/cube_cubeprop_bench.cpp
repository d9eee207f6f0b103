// The total-density (ED) cube next to psi4 1.3.2's cubeprop density cube, side by side in one
// run, for benzene B3LYP/cc-pVDZ (114 basis functions) and coronene B3LYP/def2-SVP (396).
//
// Pravik: the whole ED export of `--output-ed` on the default grid (--cube-size 100, the box
// around all atoms with a 6 bohr margin): evaluation of the density at every point and the CUBE
// file, on 1 thread and on 8 threads.
//
// psi4: bench/cube_cubeprop.py, run with one OpenMP/BLAS thread, builds the molecule in the FCHK
// file's frame (bohr, no centring or reorientation, no symmetry), gets a wavefunction from a
// SAD guess and one SCF iteration (a cube's cost depends on the basis and the grid, not on the
// convergence of the density) and times psi4.cubeprop(wfn) with CUBEPROP_TASKS ['density']
// only. The grids match: CUBIC_GRID_OVERAGE is our margin (6 bohr on every axis), so both boxes
// span the atoms' extent plus 6 bohr per side, and CUBIC_GRID_SPACING on axis a is our step
// L_a / (n_a - 1) enlarged by 1e-9 relative, so that psi4's ceil(L_a / spacing) gives n_a - 1
// intervals: the same n_a points per axis on the same box (the benchmark prints both counts).
// For a density cubeprop writes four cubes per call (alpha, beta, total and spin densities:
// Da, Db, Dt, Ds), each evaluated on the grid separately; the ratio lines state the ratio to
// the whole call and to a quarter of it (one cube).
//
// Run: make bench && ./build/cube_cubeprop_bench [repeats]   (default 3; the psi4 half is skipped
// when psi4 is not installed). Each line gives the median wall time and the median CPU time of
// the repeats; the Pravik one-thread runs are made before and after the psi4 runs.
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "linalg/linalg.h"
#include "driver/input.h"
#include "grid/cube_grid.h"
#include "grid/output_cube.h"
#include "readers/geometry.h"

namespace pravik {
namespace {

struct molecule_case {
    const char* name;
    std::string fchk;
    const char* basis;  // psi4's name of the basis
};

struct timing {
    double wall = 0.0;
    double cpu = 0.0;
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

timing median_of(const std::vector<timing>& runs) {
    std::vector<double> w, c;
    for (const timing& t : runs) {
        w.push_back(t.wall);
        c.push_back(t.cpu);
    }
    return {median(w), median(c)};
}

// One ED export at the given thread count: wall and CPU seconds; false when it failed.
bool pravik_export(const wavefunction& wf, const std::string& file, int threads, timing& t) {
    omp_set_num_threads(threads);
    set_blas_threads(threads);
    int ierr = 0;
    double integral = 0.0;
    density_cube_extras ex;
    ex.integral = &integral;
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    write_density_cube(file, wf, wf.D_ao, 100, true, "ED", ierr, ex);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = cpu_seconds() - c0;
    return ierr == 0;
}

bool have_psi4() { return std::system("command -v psi4 >/dev/null 2>&1") == 0; }

// The psi4 half: writes the geometry, runs the script and reads its timings and grid counts.
bool run_cubeprop(const wavefunction& wf, const cubegrid& grid, const char* basis, const std::string& dir,
                  int repeats, std::vector<timing>& runs, std::string& counts) {
    const std::string geo = dir + "/geometry.txt";
    {
        std::ofstream out(geo);
        char line[200];
        for (int a = 0; a < wf.n_atoms; ++a) {
            std::snprintf(line, sizeof line, "%s %.12f %.12f %.12f\n",
                          element_symbol_from_z(wf.atomic_numbers[a]).c_str(), wf.coords(a, 0) * kCubeBohrPerAngstrom,
                          wf.coords(a, 1) * kCubeBohrPerAngstrom, wf.coords(a, 2) * kCubeBohrPerAngstrom);
            out << line;
        }
    }
    // Spacing per axis: our step, a hair larger (see the top of this file).
    char spacing[200];
    std::snprintf(spacing, sizeof spacing, "%.15g,%.15g,%.15g", grid.step[0][0] * (1.0 + 1e-9),
                  grid.step[1][1] * (1.0 + 1e-9), grid.step[2][2] * (1.0 + 1e-9));
    const std::string script = std::string(PRAVIK_SOURCE_DIR) + "/bench/cube_cubeprop.py";
    const std::string log = dir + "/cubeprop.log";
    const std::string cmd = "cd " + dir + " && eval \"$(psi4 --psiapi-path)\" && OMP_NUM_THREADS=1 " +
                            "OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 python3 " + script + " " + geo + " " + basis +
                            " " + spacing + " 6.0 " + std::to_string(repeats) + " " + dir + " > " + log + " 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::printf("psi4 run failed; its output is in %s\n", log.c_str());
        return false;
    }
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "cubeprop_seconds") {
            timing t;
            ls >> t.wall >> t.cpu;
            runs.push_back(t);
        } else if (key == "cubeprop_points") {
            std::string a, b, c;
            ls >> a >> b >> c;
            counts = a + " x " + b + " x " + c;
        }
    }
    return !runs.empty();
}

void print_row(const char* what, const timing& t) {
    std::printf("  %-44s %9.3f s wall %9.3f s CPU\n", what, t.wall, t.cpu);
}

void print_ratio(const char* what, double a, double b) {
    std::printf("  RATIO %-52s %6.2fx (wall)\n", what, b > 0.0 && a > 0.0 ? b / a : 0.0);
}

}  // namespace
}  // namespace pravik

int main(int argc, char** argv) {
    using namespace pravik;
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    console_flags.quiet = true;
    const std::string data = PRAVIK_DEFAULT_TESTDATA;
    const std::vector<molecule_case> cases = {
        {"benzene B3LYP/cc-pVDZ", data + "/psi4/fchk/benzene_b3lyp_ccpvdz.fchk", "cc-pvdz"},
        {"coronene B3LYP/def2-SVP", data + "/bench/coronene_b3lyp_def2svp.fchk", "def2-svp"},
    };
    char tmpl[] = "/tmp/pravik_cube_bench_XXXXXX";
    const char* dir_c = mkdtemp(tmpl);
    if (dir_c == nullptr) {
        std::printf("no temporary directory\n");
        return 1;
    }
    const std::string dir = dir_c;
    const bool psi4 = have_psi4();
    double load[3] = {0.0, 0.0, 0.0};
    if (getloadavg(load, 3) < 0) load[0] = -1.0;
    std::printf("ED cube (--cube-size 100) against psi4 cubeprop density; %d repeats, medians; load average %.1f\n",
                repeats, load[0]);
    if (!psi4) std::printf("psi4 is not installed: the cubeprop half is skipped.\n");

    for (const molecule_case& mc : cases) {
        wavefunction wf;
        int status = 0;
        read_input_file(mc.fchk, wf, status);
        if (status != 0) {
            std::printf("%s: cannot read %s\n", mc.name, mc.fchk.c_str());
            continue;
        }
        cubegrid grid;
        build_cube_grid(wf, 100, grid, status);
        std::printf("\n%s: %d basis functions, grid %lld x %lld x %lld\n", mc.name, wf.n_ao,
                    static_cast<long long>(grid.n_points[0]), static_cast<long long>(grid.n_points[1]),
                    static_cast<long long>(grid.n_points[2]));
        const std::string cube = dir + "/ed.cube";
        std::vector<timing> one, eight, psi;
        timing t;
        bool ok = true;
        for (int r = 0; ok && r < (repeats + 1) / 2; ++r)
            if ((ok = pravik_export(wf, cube, 1, t))) one.push_back(t);
        std::string counts;
        if (psi4 && ok && run_cubeprop(wf, grid, mc.basis, dir, repeats, psi, counts))
            std::printf("  psi4 cubeprop grid %s\n", counts.c_str());
        for (int r = 0; ok && r < repeats / 2; ++r)
            if ((ok = pravik_export(wf, cube, 1, t))) one.push_back(t);
        for (int r = 0; ok && r < repeats; ++r)
            if ((ok = pravik_export(wf, cube, 8, t))) eight.push_back(t);
        if (!ok) {
            std::printf("  the ED export failed\n");
            continue;
        }
        const timing p1 = median_of(one), p8 = median_of(eight);
        print_row("Pravik ED cube, 1 thread", p1);
        print_row("Pravik ED cube, 8 threads", p8);
        if (!psi.empty()) {
            const timing c = median_of(psi);
            print_row("psi4 cubeprop (Da, Db, Dt, Ds), 1 thread", c);
            print_row("psi4 cubeprop, per cube (a quarter)", {c.wall / 4.0, c.cpu / 4.0});
            print_ratio((std::string(mc.name) + ": cubeprop call / Pravik, 1 thread").c_str(), p1.wall, c.wall);
            print_ratio((std::string(mc.name) + ": cubeprop per cube / Pravik, 1 thread").c_str(), p1.wall,
                        c.wall / 4.0);
        }
        print_ratio((std::string(mc.name) + ": Pravik 1 thread / 8 threads").c_str(), p8.wall, p1.wall);
    }
    std::remove((dir + "/ed.cube").c_str());
    std::printf("\nScratch files (psi4 output, cubes) are in %s\n", dir.c_str());
    return 0;
}
