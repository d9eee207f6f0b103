// AO overlap matrix of a basis of about 500 pure AOs: nine water molecules on a 3 x 3 grid with
// the cc-pVTZ basis taken from the psi4 reference file (58 AOs each, 522 AOs, l up to 3).
// Arguments: OpenMP thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>

#include "../tests/core/basis_builder.h"
#include "core/overlap.h"

namespace {

// Reference coordinates are multiplied by this, so the grid offsets added to them below are in
// angstrom too.
constexpr double kAngstromPerBohr = 0.529177210903;

pravik::wavefunction build_water_grid() {
    const std::string path = std::string(PRAVIK_SOURCE_DIR) + "/tests/data/overlap/water_ccpvtz.psi4ovl";
    const pravik::test::Psi4Overlap ref = pravik::test::read_psi4_overlap(path);
    if (!ref.ok) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    pravik::test::BasisBuilder bb;
    const int n_atoms = static_cast<int>(ref.xyz.size() / 3);
    for (int gx = 0; gx < 3; ++gx)
        for (int gy = 0; gy < 3; ++gy) {
            // Taken before this copy's atoms are added, so it is the index of its first atom. With
            // three atoms per water, the fourth copy (gx = 1, gy = 0) gets 9, and its shells on
            // centre 0 attach to atom 9.
            const int first = static_cast<int>(bb.xyz.size() / 3);
            for (int a = 0; a < n_atoms; ++a)
                bb.atom(ref.xyz[3 * a] * kAngstromPerBohr + 3.1 * gx, ref.xyz[3 * a + 1] * kAngstromPerBohr + 2.9 * gy,
                        ref.xyz[3 * a + 2] * kAngstromPerBohr + 0.4 * gx);
            for (const pravik::test::Psi4Shell& sh : ref.shells)
                bb.shell(first + sh.center, sh.l, sh.exps, pravik::test::normalised_contraction(sh));
        }
    return bb.finish();
}

void BM_ComputeOverlapAO(benchmark::State& state) {
    pravik::wavefunction wf = build_water_grid();
    // Called ahead of the loop so that table set-up stays out of the measured time.
    pravik::ensure_overlap_tables();
    // The OpenMP thread count outlives this function, so it is put back after the loop for
    // whatever runs next.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int ierr = 0;
        pravik::compute_overlap_ao(wf, ierr);
        if (ierr != 0) state.SkipWithError("compute_overlap_ao failed");
        benchmark::DoNotOptimize(wf.S_ao.data.data());
    }
    omp_set_num_threads(saved);
    state.counters["n_ao"] = wf.n_ao;
    state.counters["n_shells"] = wf.n_shells;
}
// Wall time is reported because the main thread's CPU time would not show the work of the other
// threads.
BENCHMARK(BM_ComputeOverlapAO)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
