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
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>

#include "linalg/lapack.h"
#include "linalg/linalg.h"


namespace pravik::test {

namespace {

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The running test as CTest names it: "Suite.Name" or "Prefix/Suite.Name/Param".
std::string current_test_name() {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    return t ? std::string(t->test_suite_name()) + "." + t->name() : std::string();
}

// tests/external_tests.txt: the tests that read external/ files, one name a line.
const std::set<std::string>& external_tests() {
    static const std::set<std::string> names = [] {
        std::set<std::string> n;
        std::ifstream in(std::string(PRAVIK_SOURCE_DIR) + "/tests/external_tests.txt");
        std::string line;
        while (std::getline(in, line)) {
            line = line.substr(0, line.find('#'));
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            if (!line.empty()) n.insert(line);
        }
        return n;
    }();
    return names;
}

// Set by scripts/testdata_used.py: the log of every test data path asked for, one line a call
// ("test<TAB>rel"). Files not yet copied into tests/data are then read from the outside folder.
const char* trace_log() {
    const char* v = std::getenv("PRAVIK_TESTDATA_TRACE");
    return v && *v ? v : nullptr;
}

void trace(const std::string& rel) {
    const char* log = trace_log();
    if (!log) return;
    const std::string line = current_test_name() + "\t" + rel + "\n";
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    close(fd);
}

// A test that reads external/ must be listed, so that it carries the label and is skipped when
// the folder is missing.
void check_listed(const std::string& rel) {
    if (trace_log()) return;
    const std::string name = current_test_name();
    if (!name.empty() && !external_tests().count(name))
        ADD_FAILURE() << name << " reads " << rel
                      << " from outside the project but is not in tests/external_tests.txt (scripts/testdata_used.py "
                         "lists it)";
}

// Ends the running test: gtest reports the message as the exception that stopped the test body,
// so that no test goes on with a file it could not read.
[[noreturn]] void missing(const std::string& path) { throw std::runtime_error("test data missing: " + path); }

std::string external_folder_note() {
    return external_testdata_dir() + "/external (public sample files of other projects; tests/data/EXTERNAL.md says " +
           "where they come from)";
}

// Before each test listed in tests/external_tests.txt: skipped when the outside folder lacks
// external/, or failed when PRAVIK_REQUIRE_EXTERNAL is set.
class ExternalDataGate : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        if (!external_tests().count(std::string(info.test_suite_name()) + "." + info.name())) return;
        std::error_code ec;
        if (std::filesystem::is_directory(external_testdata_dir() + "/external", ec)) return;
        if (env_set("PRAVIK_REQUIRE_EXTERNAL"))
            GTEST_MESSAGE_AT_(__FILE__, __LINE__, ("external test data missing: " + external_folder_note()).c_str(),
                              testing::TestPartResult::kFatalFailure);
        else
            GTEST_MESSAGE_AT_(__FILE__, __LINE__, ("no external test data: " + external_folder_note()).c_str(),
                              testing::TestPartResult::kSkip);
    }
};

const bool external_gate_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ExternalDataGate);
    return true;
}();

}  // namespace

bool is_external(const std::string& rel) { return rel == "external" || rel.rfind("external/", 0) == 0; }

std::string testdata_dir() { return std::string(PRAVIK_SOURCE_DIR) + "/tests/data"; }

std::string external_testdata_dir() {
    const char* env = std::getenv("PRAVIK_TESTDATA");
    if (env && *env) return env;
    return PRAVIK_DEFAULT_TESTDATA;
}

std::string testdata(const std::string& rel) {
    trace(rel);
    if (is_external(rel)) {
        check_listed(rel);
        const std::string p = external_testdata_dir() + "/" + rel;
        if (!exists(p)) missing(p);
        return p;
    }
    std::string p = testdata_dir() + "/" + rel;
    if (!exists(p) && trace_log() && exists(external_testdata_dir() + "/" + rel)) p = external_testdata_dir() + "/" + rel;
    if (!exists(p)) missing(p);
    return p;
}

std::string project_data(const std::string& rel) {
    return std::string(PRAVIK_SOURCE_DIR) + "/tests/data/" + rel;
}

std::vector<std::string> testdata_files(const std::string& rel, std::initializer_list<const char*> exts,
                                        bool recursive) {
    // While tracing, a project folder is listed together with its namesake in the outside folder
    // (a file in both counts once, the project's), so that files not yet copied are seen.
    std::vector<std::string> roots{testdata(rel)};
    if (trace_log() && !is_external(rel) && roots[0].rfind(testdata_dir(), 0) == 0 &&
        exists(external_testdata_dir() + "/" + rel))
        roots.push_back(external_testdata_dir() + "/" + rel);
    std::map<std::string, std::string> files;  // path below the root -> path
    for (const std::string& root : roots) {
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec)) continue;
        auto take = [&](const std::filesystem::directory_entry& e) {
            if (!e.is_regular_file()) return;
            const std::string ext = e.path().extension().string();
            for (const char* x : exts)
                if (ext == x) {
                    files.emplace(std::filesystem::relative(e.path(), root).string(), e.path().string());
                    return;
                }
        };
        if (recursive)
            for (const auto& e : std::filesystem::recursive_directory_iterator(root)) take(e);
        else
            for (const auto& e : std::filesystem::directory_iterator(root)) take(e);
    }
    std::vector<std::string> out;
    for (const auto& [r, path] : files) out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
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
    // Standard output comes back even when f ends the test by throwing (missing test data).
    struct Restore {
        int saved = dup(1);
        ~Restore() {
            std::fflush(stdout);
            dup2(saved, 1);
            close(saved);
        }
    };
    {
        Restore restore;
        dup2(fd, 1);
        close(fd);
        f();
    }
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
