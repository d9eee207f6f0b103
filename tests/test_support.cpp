#include "test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "linalg/lapack.h"
#include "linalg/linalg.h"


namespace pravik::test {

std::string testdata_dir() {
    const char* env = std::getenv("PRAVIK_TESTDATA");
    if (env && *env) return env;
    return PRAVIK_DEFAULT_TESTDATA;
}

std::string testdata(const std::string& rel) {
    std::string p = testdata_dir() + "/" + rel;
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) ADD_FAILURE() << "test data missing: " << p;
    return p;
}

std::string project_data(const std::string& rel) {
    return std::string(PRAVIK_SOURCE_DIR) + "/tests/data/" + rel;
}

std::vector<std::string> testdata_files(const std::string& rel, std::initializer_list<const char*> exts,
                                        bool recursive) {
    std::vector<std::string> files;
    const std::string root = testdata(rel);
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return files;
    auto take = [&](const std::filesystem::directory_entry& e) {
        if (!e.is_regular_file()) return;
        const std::string ext = e.path().extension().string();
        for (const char* x : exts)
            if (ext == x) {
                files.push_back(e.path().string());
                return;
            }
    };
    if (recursive)
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) take(e);
    else
        for (const auto& e : std::filesystem::directory_iterator(root)) take(e);
    std::sort(files.begin(), files.end());
    return files;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string pravik_binary() { return PRAVIK_BINARY; }

std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

namespace {

// The directories made by make_temp_dir, removed at exit (each test runs in its own process
// under CTest, so a test's files live until its process ends). Only the process that made them
// removes them: a forked child (death tests) that exits leaves them to its parent.
std::vector<std::string>& temp_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}
pid_t temp_dirs_owner = 0;

void remove_temp_dirs() {
    if (getpid() != temp_dirs_owner) return;
    for (const std::string& d : temp_dirs()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

}  // namespace

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pravik-test-XXXXXX";
    std::string buf = tmpl;
    if (!mkdtemp(buf.data())) {
        std::fprintf(stderr, "cannot create a temporary directory from %s\n", tmpl.c_str());
        std::abort();
    }
    if (temp_dirs().empty()) {
        temp_dirs_owner = getpid();
        std::atexit(remove_temp_dirs);
    }
    temp_dirs().push_back(buf.c_str());
    return buf;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int xtb_reference_multiplicity(const std::string& mol) {
    const std::string cmd = read_file(testdata("xtb/" + mol + "/command.txt"));
    const std::size_t u = cmd.find("--uhf");
    return u == std::string::npos ? 1 : std::stoi(cmd.substr(u + 5)) + 1;
}

std::string xtb_reference_xyz(const std::string& mol) {
    std::istringstream in(read_file(testdata("xtb/" + mol + "/" + mol + ".xtb.molden")));
    std::string line, atoms;
    bool inside = false;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.rfind("[Atoms]", 0) == 0) {
            inside = true;
            continue;
        }
        if (inside && line.rfind("[", 0) == 0) break;
        std::istringstream is(line);
        std::string sym;
        int idx = 0, z = 0;
        double x[3];
        if (!inside || !(is >> sym >> idx >> z >> x[0] >> x[1] >> x[2])) continue;
        std::ostringstream a;
        a.precision(15);
        a << z;
        for (double v : x) a << ' ' << v / 1.8897261246204404;
        atoms += a.str() + "\n";
        ++n;
    }
    return std::to_string(n) + " 0 " + std::to_string(xtb_reference_multiplicity(mol)) + "\nfrom molden\n" + atoms;
}

namespace {

// True when a sanitizer build of the program reported a finding on standard error. A halting
// finding exits with status 1, the status of bad input, and a leak report may end a run that
// otherwise succeeded, so the status alone cannot tell them from the behaviour a test expects.
bool sanitizer_finding(const std::string& err) {
    for (const char* mark : {"SUMMARY: AddressSanitizer", "SUMMARY: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer",
                             ": runtime error: "})
        if (contains(err, mark)) return true;
    return false;
}

}  // namespace

RunResult run_pravik(const std::string& args, const std::string& env, const std::string& cwd) {
    RunResult r;
    std::string dir = cwd.empty() ? make_temp_dir() : cwd;
    std::string out = dir + "/.stdout", err = dir + "/.stderr";
    std::string cmd = "cd " + shq(dir) + " && env " + env + " " + shq(pravik_binary()) + " " + args +
                      " >" + shq(out) + " 2>" + shq(err) + " </dev/null";
    int rc = std::system(cmd.c_str());
    r.status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    if (sanitizer_finding(r.err)) ADD_FAILURE() << "the program, run with " << args << ", reported:\n" << r.err;
    return r;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    rlimit lim{};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
    saved_cur_ = lim.rlim_cur;
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    lim.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = saved_cur_;
    setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, saved_handler_);
}

std::string capture_stdout(const std::function<void()>& f) {
    std::fflush(stdout);
    std::string dir = make_temp_dir();
    std::string path = dir + "/stdout";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot capture standard output in " << path;
        f();
        return std::string();
    }
    int saved = dup(1);
    dup2(fd, 1);
    close(fd);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string out = read_file(path);
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return out;
}

Matrix pseudo_random_orthogonal(int n, unsigned seed) {
    Matrix Q(n, n);
    unsigned s = seed;
    for (double& q : Q.data) {
        s = s * 1103515245u + 12345u;
        q = static_cast<double>((s >> 8) & 0xffff) / 65536.0 - 0.5;
    }
    int rank = 0;
    qr_orthonormalize(Q.ptr(), n, n, rank);
    EXPECT_EQ(rank, n);
    return Q;
}

Matrix symmetric_with_eigenvalues(const Matrix& Q, const std::vector<double>& lambda) {
    const int n = Q.rows;
    Matrix A(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double a = 0.0;
            for (int k = 0; k < n; ++k) a += Q(i, k) * lambda[k] * Q(j, k);
            A(i, j) = a;
        }
    return A;
}

bool blas_products_cut_invariant() {
    const char* name = openblas_get_corename();
    std::string core = name ? name : "";
    std::transform(core.begin(), core.end(), core.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !contains(core, "skylakex") && !contains(core, "cooperlake") && !contains(core, "sapphirerapids");
}

}  // namespace pravik::test
