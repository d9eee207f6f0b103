#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::string pravik_binary() { return PRAVIK_BINARY; }

std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pravik-test-XXXXXX";
    std::string buf = tmpl;
    if (!mkdtemp(buf.data())) return "/tmp";
    return buf;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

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
    return r;
}

}  // namespace pravik::test
