// The GFN2-xTB model at protein size, from the command line, next to xtb's single point.
//
// For a 402-atom polyglycine (Gly57, 1089 basis functions), an 800-atom all-trans alkane C266H534
// (1598 functions) and a 2399-atom alkane C799H1600 (4796 functions) the benchmark times the built
// program up to its converged SCC (`PRAVIK_STAGE=J`: vSTO-nG basis, overlap, H0, multipoles and
// the SCC iterations, then the small stage-J dump of charges and moments) with `-n 1` and `-n 8`,
// and `xtb X.xyz --gfn 2 --norestart` on one thread, each xtb run in a fresh directory. The three
// commands run in turn, round after round, so that a change of the machine's load falls on all
// of them alike; the medians of the rounds give the ratio lines
//   RATIO <molecule> model(1 thread)/xtb(1 thread) time
//   RATIO <molecule> model speed-up 8 threads over 1
// with wall time, user CPU time and peak memory of every command.
//
// Run: make bench && ./build/model_bench [rounds] [molecule ...]
//      molecules: polyglycine57 alkane266 alkane799 (default: the first two with 3 rounds, the
//      2399-atom alkane with one round; it takes several minutes per command).
//      PRAVIK_BENCH_NO_XTB=1 times the program alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_runs.h"

namespace {

using bench::ChildRun;

struct Molecule {
    std::string name;
    std::string xyz_file;  // committed geometry, or empty for a generated alkane
    int alkane_carbons = 0;
    int default_rounds = 3;
};

const std::vector<Molecule> kMolecules = {
    {"polyglycine57", std::string(PRAVIK_SOURCE_DIR) + "/bench/data/polyglycine57.xyz", 0, 3},
    {"alkane266", "", 266, 3},
    {"alkane799", "", 799, 1},
};

struct Samples {
    std::vector<double> wall, user, rss_mb;
    void add(const ChildRun& r) {
        wall.push_back(r.wall);
        user.push_back(r.user);
        rss_mb.push_back(r.rss_mb);
    }
};

const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string tmpl = "/tmp/pravik_model_bench_XXXXXX";
        const char* d = mkdtemp(tmpl.data());
        return std::string(d ? d : "");
    }();
    return dir;
}

// Writes the molecule's geometry into the scratch directory; returns its path or "".
std::string geometry(const Molecule& m) {
    const std::string xyz = scratch_dir() + "/" + m.name + ".xyz";
    if (m.xyz_file.empty()) {
        std::ofstream out(xyz);
        out << bench::alkane_xyz(m.alkane_carbons);
        return out.good() ? xyz : "";
    }
    std::error_code ec;
    std::filesystem::copy_file(m.xyz_file, xyz, std::filesystem::copy_options::overwrite_existing, ec);
    return ec ? "" : xyz;
}

bool file_contains(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find(text) != std::string::npos;
}

// The program up to its converged SCC; ok only when the dump says the SCC converged.
ChildRun run_model(const std::string& xyz, int threads, const std::string& dir) {
    const std::string out = "model.n" + std::to_string(threads) + ".out";
    ChildRun r = bench::run_child({bench::self_dir() + "pravik", "-q", "-n", std::to_string(threads), "-i", xyz}, dir,
                                  out, {{"PRAVIK_STAGE", "J"}});
    r.ok = r.ok && file_contains(dir + "/" + out, "STAGE_J conv= T");
    return r;
}

// One xtb single point on one thread in a fresh directory.
ChildRun run_xtb(const std::string& xyz, int round) {
    const std::string dir = scratch_dir() + "/xtb." + std::to_string(round) + "." + std::to_string(getpid());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    ChildRun r = bench::run_child({"xtb", xyz, "--gfn", "2", "--norestart"}, dir, "xtb.out",
                                  {{"OMP_NUM_THREADS", "1"},
                                   {"OPENBLAS_NUM_THREADS", "1"},
                                   {"MKL_NUM_THREADS", "1"},
                                   {"OMP_STACKSIZE", "1G"}});
    r.ok = r.ok && file_contains(dir + "/xtb.out", "TOTAL ENERGY");
    std::filesystem::remove_all(dir, ec);
    return r;
}

void print_line(const char* label, const Samples& s) {
    if (s.wall.empty()) return;
    std::printf("  %-34s %9.2f s wall  %9.2f s user  %7.0f MB   (", label, bench::median(s.wall), bench::median(s.user),
                bench::maximum(s.rss_mb));
    for (std::size_t i = 0; i < s.wall.size(); ++i) std::printf("%s%.2f", i ? " " : "", s.wall[i]);
    std::printf(")\n");
}

void run_molecule(const Molecule& m, int rounds, bool with_xtb) {
    const std::string xyz = geometry(m);
    if (xyz.empty()) {
        std::printf("%s: cannot write the geometry\n", m.name.c_str());
        return;
    }
    const std::string dir = scratch_dir();
    Samples xtb, p1, p8;
    for (int r = 0; r < rounds; ++r) {
        if (with_xtb) {
            const ChildRun x = run_xtb(xyz, r);
            if (!x.ok) std::printf("%s: xtb failed\n", m.name.c_str());
            else xtb.add(x);
        }
        for (int threads : {1, 8}) {
            const ChildRun p = run_model(xyz, threads, dir);
            if (!p.ok) {
                std::printf("%s: the model failed on %d threads, see %s/model.n%d.out\n", m.name.c_str(), threads,
                            dir.c_str(), threads);
                continue;
            }
            (threads == 1 ? p1 : p8).add(p);
        }
        std::fflush(stdout);
    }
    std::printf("\n%s (%d rounds; medians, each run's wall time in brackets):\n", m.name.c_str(), rounds);
    print_line("xtb --gfn 2 --norestart, 1 thread", xtb);
    print_line("model to converged SCC, -n 1", p1);
    print_line("model to converged SCC, -n 8", p8);
    if (!xtb.wall.empty() && !p1.wall.empty())
        std::printf("RATIO %s model(1 thread)/xtb(1 thread) time: %.3f\n", m.name.c_str(),
                    bench::median(p1.wall) / bench::median(xtb.wall));
    if (!p1.wall.empty() && !p8.wall.empty())
        std::printf("RATIO %s model speed-up 8 threads over 1: %.2f\n", m.name.c_str(),
                    bench::median(p1.wall) / bench::median(p8.wall));
    bench::print_load_average();
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 0;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long v = std::strtol(argv[i], &end, 10);
        if (end && *end == '\0' && v > 0)
            rounds = static_cast<int>(v);
        else
            names.emplace_back(argv[i]);
    }
    if (names.empty()) names = {"polyglycine57", "alkane266", "alkane799"};
    const char* no_xtb = std::getenv("PRAVIK_BENCH_NO_XTB");
    const bool with_xtb = !(no_xtb && std::string(no_xtb) == "1");
    if (with_xtb && !bench::xtb_installed()) {
        std::printf("xtb is not installed (apt-get install xtb), or set PRAVIK_BENCH_NO_XTB=1\n");
        return 1;
    }
    if (scratch_dir().empty()) return 1;
    bench::print_load_average();
    for (const std::string& name : names) {
        bool found = false;
        for (const Molecule& m : kMolecules) {
            if (m.name != name) continue;
            found = true;
            run_molecule(m, rounds > 0 ? rounds : m.default_rounds, with_xtb);
        }
        if (!found) std::printf("unknown molecule %s\n", name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
    return 0;
}
