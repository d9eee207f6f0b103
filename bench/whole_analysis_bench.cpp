// The whole analysis of a large molecule from the command line, next to the GFN2-xTB single
// point that wrote its orbitals. For a 402-atom polyglycine (Gly57, 1089 basis functions) and a
// 1601-atom all-trans alkane C533H1068 (3200 basis functions) the benchmark runs
// `xtb X.xyz --gfn 2 --molden` on one thread in a private temporary directory (timed), then the
// built program on the Molden file it wrote (`-q --no-ecp -n 1` and `-q --no-ecp -n 8`), with the wall time and
// the peak resident memory of every child process (wait4). At the end it prints the ratios:
// program (1 thread) / xtb (1 thread), the 8-thread speed-up, and the 8-thread / 1-thread peak
// memory. Without xtb every case is skipped.
//
// Run: make bench && ./build/whole_analysis_bench
//      ./build/whole_analysis_bench --benchmark_filter=polyglycine   (without the slow alkane)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_runs.h"

namespace {

using bench::ChildRun;
using bench::alkane_xyz;
using bench::maximum;
using bench::median;
using bench::run_child;
using bench::self_dir;
using bench::xtb_installed;

// Samples of one measured command: wall seconds, user CPU seconds, peak RSS in MB.
struct Samples {
    std::vector<double> wall, user, rss_mb;
};
std::map<std::string, Samples> g_samples;

// Private scratch directory of this run, removed at the end (the alkane's Molden file is 400 MB).
const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string tmpl = "/tmp/pravik_whole_analysis_XXXXXX";
        const char* d = mkdtemp(tmpl.data());
        return std::string(d ? d : "");
    }();
    return dir;
}

struct Molecule {
    std::string name;
    std::string xyz_file;  // committed geometry, or empty for the generated alkane
    int alkane_carbons = 0;
};

const Molecule kPolyglycine{"polyglycine57", std::string(PRAVIK_SOURCE_DIR) + "/bench/data/polyglycine57.xyz", 0};
const Molecule kAlkane{"alkane533", "", 533};

std::string molecule_dir(const Molecule& m) { return scratch_dir() + "/" + m.name; }

// Writes the geometry into the molecule's directory once; returns the xyz path or "".
std::string geometry(const Molecule& m) {
    const std::string dir = molecule_dir(m);
    const std::string xyz = dir + "/" + m.name + ".xyz";
    if (access(xyz.c_str(), R_OK) == 0) return xyz;
    if (scratch_dir().empty() || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) return "";
    const std::string cmd = m.xyz_file.empty() ? "" : "cp '" + m.xyz_file + "' '" + xyz + "'";
    if (!cmd.empty()) return std::system(cmd.c_str()) == 0 ? xyz : "";
    std::FILE* f = std::fopen(xyz.c_str(), "w");
    if (!f) return "";
    const std::string text = alkane_xyz(m.alkane_carbons);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok ? xyz : "";
}

std::string molden_file(const Molecule& m) { return molecule_dir(m) + "/" + m.name + ".molden"; }

// One timed single point of xtb on one thread; its molden.input becomes the molecule's .molden
// file (the program picks the reader by the extension).
ChildRun run_xtb(const Molecule& m) {
    const std::string xyz = geometry(m);
    if (xyz.empty()) return {};
    ChildRun r = run_child({"xtb", xyz, "--gfn", "2", "--molden"}, molecule_dir(m), "xtb.out",
                           {{"OMP_NUM_THREADS", "1"}, {"OPENBLAS_NUM_THREADS", "1"}, {"MKL_NUM_THREADS", "1"},
                            {"OMP_STACKSIZE", "1G"}});
    const std::string written = molecule_dir(m) + "/molden.input";
    r.ok = r.ok && std::rename(written.c_str(), molden_file(m).c_str()) == 0;
    if (r.ok) {
        Samples& s = g_samples[m.name + "/xtb"];
        s.wall.push_back(r.wall);
        s.user.push_back(r.user);
        s.rss_mb.push_back(r.rss_mb);
    }
    return r;
}

// The Molden file of the molecule, made by one (timed) xtb run when none exists yet.
bool ensure_molden(const Molecule& m) {
    if (access(molden_file(m).c_str(), R_OK) == 0) return true;
    return run_xtb(m).ok && access(molden_file(m).c_str(), R_OK) == 0;
}

void report(benchmark::State& state, const ChildRun& r) {
    state.SetIterationTime(r.wall);
    state.counters["peak_rss_MB"] = r.rss_mb;
    state.counters["user_s"] = r.user;
}

void xtb_single_point(benchmark::State& state, const Molecule& m) {
    if (!xtb_installed()) {
        state.SkipWithError("xtb is not installed");
        return;
    }
    for (auto _ : state) {
        const ChildRun r = run_xtb(m);
        if (!r.ok) {
            state.SkipWithError(("xtb failed, see " + molecule_dir(m) + "/xtb.out").c_str());
            return;
        }
        report(state, r);
    }
}

void pravik_analysis(benchmark::State& state, const Molecule& m) {
    if (!xtb_installed()) {
        state.SkipWithError("xtb is not installed (it writes the Molden file)");
        return;
    }
    if (!ensure_molden(m)) {
        state.SkipWithError(("xtb failed, see " + molecule_dir(m) + "/xtb.out").c_str());
        return;
    }
    const std::string n = std::to_string(state.range(0));
    const std::string out = "pravik.n" + n + ".out";
    for (auto _ : state) {
        // xtb's Molden file holds a valence-only basis without a [Pseudo] block, which the program
        // refuses; --no-ecp lets it through, as only the time of the analysis is measured here.
        const ChildRun r = run_child({self_dir() + "pravik", "-q", "--no-ecp", "-n", n, "-i", molden_file(m)},
                                     molecule_dir(m), out, {});
        if (!r.ok) {
            state.SkipWithError(("the analysis failed, see " + molecule_dir(m) + "/" + out).c_str());
            return;
        }
        Samples& s = g_samples[m.name + "/pravik/" + n];
        s.wall.push_back(r.wall);
        s.user.push_back(r.user);
        s.rss_mb.push_back(r.rss_mb);
        report(state, r);
    }
}

// The ratio lines of one molecule from the medians of everything measured in this run.
void print_ratios(const Molecule& m) {
    auto find = [&](const std::string& key) -> const Samples* {
        auto it = g_samples.find(m.name + key);
        return it == g_samples.end() || it->second.wall.empty() ? nullptr : &it->second;
    };
    const Samples* xtb = find("/xtb");
    const Samples* p1 = find("/pravik/1");
    const Samples* p8 = find("/pravik/8");
    if (!xtb && !p1 && !p8) return;
    std::printf("\n%s (medians; wall s / peak RSS MB):\n", m.name.c_str());
    if (xtb) std::printf("  xtb --gfn 2 --molden, 1 thread: %8.2f s  %8.0f MB\n", median(xtb->wall), maximum(xtb->rss_mb));
    if (p1) std::printf("  pravik -n 1:                    %8.2f s  %8.0f MB\n", median(p1->wall), maximum(p1->rss_mb));
    if (p8) std::printf("  pravik -n 8:                    %8.2f s  %8.0f MB\n", median(p8->wall), maximum(p8->rss_mb));
    if (xtb && p1)
        std::printf("RATIO %s pravik(1 thread)/xtb(1 thread) time:   %.3f\n", m.name.c_str(),
                    median(p1->wall) / median(xtb->wall));
    if (p1 && p8) {
        std::printf("RATIO %s pravik speed-up 8 threads over 1:      %.2f\n", m.name.c_str(),
                    median(p1->wall) / median(p8->wall));
        std::printf("RATIO %s pravik peak memory 8 threads / 1:      %.3f\n", m.name.c_str(),
                    maximum(p8->rss_mb) / maximum(p1->rss_mb));
    }
}

BENCHMARK_CAPTURE(xtb_single_point, polyglycine57, kPolyglycine)
    ->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(pravik_analysis, polyglycine57, kPolyglycine)
    ->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(xtb_single_point, alkane533, kAlkane)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(pravik_analysis, alkane533, kAlkane)
    ->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!xtb_installed()) std::printf("\nxtb is not installed: no ratios measured.\n");
    print_ratios(kPolyglycine);
    print_ratios(kAlkane);
    std::printf("\nat the end, ");
    bench::print_load_average();
    if (!scratch_dir().empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch_dir(), ec);
    }
    return 0;
}
