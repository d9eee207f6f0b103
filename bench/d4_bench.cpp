// D4 dispersion on stacked layers of benzene rings (12 atoms each, 4 x 4 rings per layer, layers
// 3.4 Angstrom apart, a few sulfur and iodine atoms mixed in): one SCC-step update (two-body energies and charge
// potential) and the three-body sum, per atom count and OpenMP thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "xtb/d4.h"

namespace {

struct Slab {
    std::vector<int> numbers;
    pravik::Matrix xyz;
    std::vector<double> charges;
};

Slab build_slab(int n_rings) {
    Slab s;
    const int n = 12 * n_rings;
    s.xyz.assign(n, 3);
    int a = 0;
    for (int ring = 0; ring < n_rings; ++ring) {
        const double ox = 12.0 * (ring % 4), oy = 12.0 * ((ring / 4) % 4), oz = 6.4 * (ring / 16);
        for (int k = 0; k < 12; ++k, ++a) {
            const double t = (k % 6) * M_PI / 3.0;
            const double r = k < 6 ? 2.64 : 4.69;
            int Z = k < 6 ? 6 : 1;
            if (k == 7 && ring % 5 == 0) Z = 16;
            if (k == 9 && ring % 7 == 0) Z = 53;
            s.numbers.push_back(Z);
            s.xyz(a, 0) = ox + r * std::cos(t);
            s.xyz(a, 1) = oy + r * std::sin(t);
            s.xyz(a, 2) = oz;
            s.charges.push_back(k < 6 ? -0.03 : 0.03);
        }
    }
    return s;
}

// One SCC step: the charges change every call, the geometry does not.
void BM_D4Update(benchmark::State& state) {
    Slab s = build_slab(static_cast<int>(state.range(0)));
    pravik::gd4_model model;
    pravik::gd4_new_model(model, s.numbers);
    std::vector<double> cn, e, v;
    pravik::gd4_coordination_number(s.numbers, s.xyz, cn);
    int it = 0;
    for (auto _ : state) {
        s.charges[0] = 1e-6 * (++it % 100);
        pravik::gd4_dispersion_update(model, s.numbers, s.xyz, cn, s.charges, pravik::gd4_gfn2_params, e, v, 0);
        benchmark::DoNotOptimize(e.data());
    }
    state.counters["atoms"] = static_cast<double>(s.numbers.size());
}
BENCHMARK(BM_D4Update)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The three-body sum from scratch (a new model each time), per thread count.
void BM_D4ThreeBody(benchmark::State& state) {
    const Slab s = build_slab(static_cast<int>(state.range(0)));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(1)));
    std::vector<double> cn, e3;
    pravik::gd4_coordination_number(s.numbers, s.xyz, cn);
    for (auto _ : state) {
        pravik::gd4_model model;
        pravik::gd4_new_model(model, s.numbers);
        pravik::gd4_three_body_energy(model, s.numbers, s.xyz, cn, pravik::gd4_gfn2_params, e3);
        benchmark::DoNotOptimize(e3.data());
    }
    omp_set_num_threads(saved);
    state.counters["atoms"] = static_cast<double>(s.numbers.size());
}
BENCHMARK(BM_D4ThreeBody)->Args({10, 1})->Args({50, 1})->Args({50, 4})->Args({50, 8})->Unit(benchmark::kMillisecond);

}  // namespace
