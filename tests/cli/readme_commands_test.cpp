// The README's commands, run as written: every line of a ```sh block that starts the program
// (`build/pravik ...`, possibly behind VAR=value assignments) or `make run [ARGS="..."]` (the
// program with those arguments, or with the Makefile's bundled example) runs in order in one
// scratch directory that holds a copy of examples/ and build/pravik, and must end with status 0
// and no error line. A README command that no longer works fails here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using pravik::test::contains;
using pravik::test::make_temp_dir;
using pravik::test::read_file;
using pravik::test::shq;

namespace {

struct Command {
    int line = 0;             // line number in README.md
    std::string as_written;   // the README line
    std::string shell;        // what the shell runs
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The argument line of `make run` without ARGS: "-i " and the Makefile's EXAMPLE.
std::string default_run_args(const std::string& makefile) {
    static const std::regex example(R"(^EXAMPLE\s*\?=\s*(\S+))");
    std::smatch m;
    for (const std::string& line : lines_of(makefile))
        if (std::regex_search(line, m, example)) return "-i " + m[1].str();
    return "";
}

std::vector<Command> readme_commands(const std::string& readme, const std::string& makefile) {
    static const std::regex program(R"(^([A-Za-z_][A-Za-z0-9_]*=\S*\s+)*build/pravik(\s|$))");
    static const std::regex make_run(R"re(^make run(\s+ARGS="([^"]*)")?(\s|$))re");
    std::vector<Command> commands;
    bool in_sh = false;
    int number = 0;
    for (const std::string& line : lines_of(readme)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            in_sh = !in_sh && line == "```sh";
            continue;
        }
        if (!in_sh) continue;
        std::smatch m;
        if (std::regex_search(line, program)) {
            commands.push_back({number, line, line});
        } else if (std::regex_search(line, m, make_run)) {
            const std::string args = m[1].matched ? m[2].str() : default_run_args(makefile);
            commands.push_back({number, line, "build/pravik " + args});
        }
    }
    return commands;
}

}  // namespace

TEST(ReadmeCommands, RunAsWritten) {
    const std::string source = PRAVIK_SOURCE_DIR;
    const std::string readme = read_file(source + "/README.md");
    const std::string makefile = read_file(source + "/Makefile");
    ASSERT_FALSE(readme.empty()) << "cannot read " << source << "/README.md";
    const std::vector<Command> commands = readme_commands(readme, makefile);
    // The README shows the set-up, the common tasks and a difference map: far more than this.
    ASSERT_GE(commands.size(), 10u) << "the ```sh blocks of README.md no longer hold the program's commands";

    namespace fs = std::filesystem;
    const std::string dir = make_temp_dir();
    fs::copy(source + "/examples", dir + "/examples", fs::copy_options::recursive);
    fs::create_directory(dir + "/build");
    fs::create_symlink(pravik::test::pravik_binary(), dir + "/build/pravik");

    for (const Command& c : commands) {
        const std::string out = dir + "/.stdout";
        const std::string cmd = "cd " + shq(dir) +
                                " && env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET"
                                " -u PRAVIK_NO_REEXEC -u PRAVIK_STAGE sh -c " +
                                shq(c.shell) + " >" + shq(out) + " 2>&1 </dev/null";
        const int rc = std::system(cmd.c_str());
        const int status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
        const std::string text = read_file(out);
        EXPECT_TRUE(status == 0 && !contains(text, "ERROR"))
            << "README.md line " << c.line << ": " << c.as_written << "\nstatus " << status << ", output:\n"
            << text;
    }
}
