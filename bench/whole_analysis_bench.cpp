// The whole analysis of a large molecule from the command line, next to the GFN2-xTB single
// point that wrote its orbitals. For a 402-atom polyglycine (Gly57, 1089 basis functions) and a
// 1601-atom all-trans alkane C533H1068 (3200 basis functions) the benchmark runs
// `xtb X.xyz --gfn 2 --molden` on one thread in a private temporary directory (timed), then the
// built program on the Molden file it wrote (`-q -n 1` and `-q -n 8`), with the wall time and
// the peak resident memory of every child process (wait4). At the end it prints the ratios:
// program (1 thread) / xtb (1 thread), the 8-thread speed-up, and the 8-thread / 1-thread peak
// memory. Without xtb every case is skipped.
//
// Run: make bench && ./build/whole_analysis_bench
//      ./build/whole_analysis_bench --benchmark_filter=polyglycine   (without the slow alkane)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Samples of one measured command: wall seconds, user CPU seconds, peak RSS in MB.
struct Samples {
    std::vector<double> wall, user, rss_mb;
};
std::map<std::string, Samples> g_samples;

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}
double maximum(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

std::string self_dir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1);
}

// Private scratch directory of this run, removed at the end (the alkane's Molden file is 400 MB).
const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string tmpl = "/tmp/pravik_whole_analysis_XXXXXX";
        const char* d = mkdtemp(tmpl.data());
        return std::string(d ? d : "");
    }();
    return dir;
}

bool xtb_installed() {
    static const bool found = std::system("command -v xtb >/dev/null 2>&1") == 0;
    return found;
}

struct ChildRun {
    bool ok = false;
    double wall = 0.0, user = 0.0, rss_mb = 0.0;
};

// Runs argv in dir with stdout and stderr to out_file, the listed variables set and the thread
// variables of this process removed, and an unlimited stack (xtb needs it for large molecules).
ChildRun run_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& out_file,
                   const std::vector<std::pair<std::string, std::string>>& env) {
    ChildRun r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(127);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        for (const char* v : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "MKL_NUM_THREADS",
                              "OMP_WAIT_POLICY", "PRAVIK_THREADS_SET", "PRAVIK_NO_REEXEC"})
            unsetenv(v);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        rlimit stack{};
        if (getrlimit(RLIMIT_STACK, &stack) == 0) {
            stack.rlim_cur = stack.rlim_max;
            setrlimit(RLIMIT_STACK, &stack);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.user = static_cast<double>(ru.ru_utime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_utime.tv_usec);
    r.rss_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The all-trans n-alkane CnH(2n+2) from ideal bond lengths (C-C 1.53 A, C-H 1.09 A) and the
// tetrahedral angle, as XYZ text: a zig-zag carbon chain in the xy plane, two hydrogens per
// carbon above and below it, one more at each chain end.
std::string alkane_xyz(int n) {
    const double pi = std::acos(-1.0);
    const double cc = 1.53, ch = 1.09;
    const double half = 109.47 * pi / 180.0 / 2.0;
    const double dx = cc * std::sin(half), dy = cc * std::cos(half);
    struct Atom {
        const char* el;
        double x, y, z;
    };
    std::vector<Atom> atoms;
    for (int i = 0; i < n; ++i) atoms.push_back({"C", i * dx, (i % 2) * dy, 0.0});
    const double t = 109.47 / 2.0 * pi / 180.0;
    for (int i = 0; i < n; ++i) {
        const double x = i * dx, y = (i % 2) * dy;
        const double s = i % 2 ? -1.0 : 1.0;  // hydrogens point away from the chain
        const double hy = -s * ch * std::cos(t), hz = ch * std::sin(t);
        atoms.push_back({"H", x, y + hy, hz});
        atoms.push_back({"H", x, y + hy, -hz});
        if (i == 0 || i == n - 1) atoms.push_back({"H", x + (i == 0 ? -ch : ch), y, 0.0});
    }
    std::string text = std::to_string(atoms.size()) + "\nC" + std::to_string(n) + "H" + std::to_string(2 * n + 2) +
                       " all-trans alkane\n";
    char line[128];
    for (const Atom& a : atoms) {
        std::snprintf(line, sizeof line, "%s %14.8f %14.8f %14.8f\n", a.el, a.x, a.y, a.z);
        text += line;
    }
    return text;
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
        const ChildRun r = run_child({self_dir() + "pravik", "-q", "-n", n, "-i", molden_file(m)}, molecule_dir(m),
                                     out, {});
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
    std::printf("\nload average at the end: ");
    double load[3];
    if (getloadavg(load, 3) == 3) std::printf("%.1f %.1f %.1f\n", load[0], load[1], load[2]);
    else std::printf("unknown\n");
    if (!scratch_dir().empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch_dir(), ec);
    }
    return 0;
}
