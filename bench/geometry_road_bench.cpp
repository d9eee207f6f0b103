// Speed of the whole geometry road from the command line: the program run on a bare XYZ file
// (reading, GFN2-xTB model, NAOs, bond-orbital projections, NOBDs, tables, summary) at 1 and 8
// threads, for coronene (36 atoms) and a C84H24 graphene flake (108 atoms), next to `xtb --gfn 2`
// single points of the same geometries (only when xtb is installed).
//
// Run: make bench && ./build/geometry_road_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

const std::string kCoronene = std::string(PRAVIK_DEFAULT_TESTDATA) + "/bench/coronene.xyz";
const std::string kFlake = std::string(PRAVIK_SOURCE_DIR) + "/bench/data/flake_c84h24.xyz";

// The program built beside this benchmark.
std::string pravik_binary() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1) + "pravik";
}

const std::string& work_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/pravik_road_bench_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : ".");
    }();
    return dir;
}

void timed_command(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("failed: " + cmd).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void pravik_road(benchmark::State& state, const std::string& xyz) {
    const std::string n = std::to_string(state.range(0));
    timed_command(state, "cd " + work_dir() + " && " + pravik_binary() + " -q -n " + n + " -i " + xyz +
                             " > pravik.out 2>&1");
}

void xtb_single_point(benchmark::State& state, const std::string& xyz) {
    if (std::system("command -v xtb >/dev/null 2>&1") != 0) {
        state.SkipWithError("xtb is not installed");
        return;
    }
    const std::string n = std::to_string(state.range(0));
    timed_command(state, "cd " + work_dir() + " && OMP_NUM_THREADS=" + n + " OPENBLAS_NUM_THREADS=" + n + " xtb " +
                             xyz + " --gfn 2 > xtb.out 2>&1");
}

BENCHMARK_CAPTURE(pravik_road, coronene, kCoronene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(xtb_single_point, coronene, kCoronene)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(pravik_road, flake_c84h24, kFlake)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(xtb_single_point, flake_c84h24, kFlake)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
