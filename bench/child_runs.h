#pragma once
// Helpers of the benchmarks that time whole commands: a child process with a clean thread
// environment timed by wall clock and wait4, medians, and the all-trans alkane geometry.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One measured command: wall seconds, user CPU seconds, peak RSS in MB.
struct ChildRun {
    bool ok = false;
    double wall = 0.0, user = 0.0, rss_mb = 0.0;
};

inline double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

inline double maximum(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

// Directory of the running benchmark (the program is built beside it).
inline std::string self_dir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/') + 1);
}

inline bool xtb_installed() {
    static const bool found = std::system("command -v xtb >/dev/null 2>&1") == 0;
    return found;
}

// Runs argv in dir with stdout and stderr to out_file, the listed variables set and the thread
// variables of this process removed, and an unlimited stack (xtb needs it for large molecules).
inline ChildRun run_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& out_file,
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
                              "OMP_WAIT_POLICY", "PRAVIK_THREADS_SET", "PRAVIK_NO_REEXEC", "PRAVIK_STAGE"})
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
inline std::string alkane_xyz(int n) {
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

inline void print_load_average() {
    double load[3];
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    else
        std::printf("load average: unknown\n");
}

}  // namespace bench
