// Black-box runs of the program: help texts, option errors and their exact messages, the
// unrecognised-extension block, the element-shell table and the one-time re-execution.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/identity.h"
#include "platform/startup.h"
#include "test_support.h"

using pravik::test::contains;
using pravik::test::run_pravik;
using pravik::test::RunResult;
using pravik::test::shq;

namespace {

// The thread variables of the calling environment must not suppress or steer the set-up.
const std::string kCleanEnv = "-u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET -u PRAVIK_NO_REEXEC";

// The -u options stay in front of extra_env because env takes its options before NAME=value
// assignments. An assignment given in extra_env is thus applied after the variables have been
// unset and stays in force.
RunResult run_cli(const std::string& args, const std::string& extra_env = "") {
    return run_pravik(args, kCleanEnv + " " + extra_env);
}

// A line end closes a line and does not open a new one: "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines. The line counts checked below therefore do not include an empty
// element for the final newline.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(s);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

constexpr int kBannerLines = 11;

// Standard output behind the banner, which every run prints first.
std::string after_banner(const std::string& out) {
    // Holds the start of the line reached so far, or npos once a newline was missing.
    std::size_t pos = 0;
    for (int k = 0; k < kBannerLines && pos != std::string::npos; ++k) {
        pos = out.find('\n', pos);
        if (pos != std::string::npos) ++pos;
    }
    // Output with fewer than eleven newlines gives an empty string, so a caller's comparison fails
    // normally and substr does not throw on npos. Output that is the banner alone gives an empty
    // string too, because pos then equals the length.
    return pos == std::string::npos ? std::string() : out.substr(pos);
}

// Used as a prefix: the usage line, an empty line and the first heading. The tests of option
// errors append it to the expected message, which fixes how many line ends separate the two.
const std::string kShortHelpStart = "> Basic usage:                Pravik  --input  FILE   [ Options ]\n\n> Selected options:\n";

// The program ends its short help differently once the build is old. Asking the same
// build_is_old() here lets the test pass on either side of that change without a fixed date.
std::string short_help_ending() {
    if (pravik::build_is_old()) return "\n\n  " + std::string(84, '!') + "\n";
    return "\n> Project website:            ";
}

}  // namespace

// The layout is 88 columns wide. "Compilation" has 11 letters and follows 77 blanks, so it ends in
// column 88; the build date below starts at the same offset and must have 11 characters as well.
TEST(CliBlackBox, BannerLayout) {
    RunResult r = run_cli("-h");
    std::vector<std::string> lines = split_lines(r.out);
    // Fatal on purpose: the checks below index up to lines[10], which would be out of bounds in a
    // shorter output.
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[0], std::string(88, '_'));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], std::string(77, ' ') + "Compilation");
    EXPECT_EQ(lines[3].size(), 88u);
    EXPECT_EQ(lines[3].substr(77), std::string(pravik::build_date()));
    EXPECT_EQ(lines[3].substr(0, 34), std::string(34, ' '));
    EXPECT_NE(lines[3][34], ' ');  // the logo begins in column 35
    EXPECT_EQ(lines[7], std::string(37, ' ') + "QORV Analysis");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], std::string(88, '_'));
    EXPECT_EQ(lines[10], "");
}

// The last two non-empty cases show that reading stops at the help option: neither the invalid "-n
// 0" nor "--bogus" behind it is reported, and the status stays 0. The opposite order, with the bad
// value first, is the last entry of ErrorMessagesTable.
TEST(CliBlackBox, ShortHelpForNoArgumentsAndHelpOptions) {
    for (const std::string args : {"", "-h", "--help", "--help -n 0", "-i a.fchk --help --bogus"}) {
        SCOPED_TRACE(args);
        RunResult r = run_cli(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string body = after_banner(r.out);
        // rfind with start position 0 can match at the very beginning only, so this is a prefix
        // test: 0 on a match, npos otherwise. The same idiom is used in the tests below.
        EXPECT_EQ(body.rfind(kShortHelpStart, 0), 0u);
        std::vector<std::string> lines = split_lines(body);
        ASSERT_GE(lines.size(), 36u);
        // --select-nobd and --auto-pi appear twice, with two descriptions of --auto-pi.
        EXPECT_EQ(lines[11], "    --auto-pi, -a             Auto-delect pi-NOBDs to get pi-density component");
        EXPECT_EQ(lines[12], "    --select-nobd, -s ...     Select NOBDs for dissection, e.g., -s 1:3,4,5");
        EXPECT_EQ(lines[19], lines[12]);
        EXPECT_EQ(lines[20], "    --auto-pi, -a             Auto-select pi-type NOBDs to get pi-density component");
        EXPECT_EQ(lines[34], "    --help, -h                Print this help message");
        EXPECT_NE(body.find(short_help_ending()), std::string::npos);
        // Both forms share 36 lines. The old build adds 9 lines and has 45, without the website
        // line; the other adds 3 and has 39, so the wavy line at index 37 is the last but one.
        if (pravik::build_is_old()) {
            EXPECT_EQ(lines.size(), 36u + 9u);
            EXPECT_EQ(body.find("> Project website:"), std::string::npos);
        } else {
            EXPECT_EQ(lines.size(), 39u);
            EXPECT_EQ(lines[37], "                              -~-~-~-~-~-~-~-~-~-~-~-~-~-~-~-~-~-~-");
        }
    }
}

// The input named behind --full-help plays no part: the help is printed and the run ends with
// status 0. The dashes and the ellipsis in the expected lines are non-ASCII characters, so the
// comparison also covers how the program encodes them.
TEST(CliBlackBox, FullHelpIs119LinesEndingWithItsOwnLine) {
    RunResult r = run_cli("--full-help -i a.fchk");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string body = after_banner(r.out);
    std::vector<std::string> lines = split_lines(body);
    // Fixes the length before lines[118], the last line, is read.
    ASSERT_EQ(lines.size(), 119u);
    EXPECT_EQ(lines[0], "> Basic usage:                Pravik  --input  FILE   [ Options ]");
    EXPECT_EQ(lines[6], "> QORV scope (mutually exclusive \u2014 default is global):");
    EXPECT_EQ(lines[22], "                                      effective default for .49 input \u2014 see note below)");
    EXPECT_EQ(lines[113], "                               '> Calculation completed on YYYY-MM-DD \u2026'). Per-stage");
    EXPECT_EQ(lines[118], "    --full-help               Show this comprehensive help (developer view)");
    // No empty line behind the last line, and no notice or web-page line.
    EXPECT_EQ(body.substr(body.size() - 2), ")\n");
    // The short help of an old build carries a row of 84 exclamation marks; four in a row are
    // enough to detect it.
    EXPECT_EQ(body.find("!!!!"), std::string::npos);
    EXPECT_EQ(body.find("> Project website:"), std::string::npos);
}

// An error: "  ERROR: " + message, an empty line, the short help, "STOP 1", status 1.
struct error_case {
    // Command-line text as typed, not a single word. An argument that consists of a blank carries
    // its own quotes, as in the --output-dedlb case.
    std::string args;
    // The text behind "  ERROR: " without its line end. It is compared in full, so a changed word,
    // bracket or blank in the program has to be changed here too.
    std::string message;
};

// The error is expected directly behind the banner, with no "Loading and parsing" line before it,
// so these option checks come before any input is loaded. That is why the entries can use names
// such as a.fchk without providing a file.
TEST(CliBlackBox, ErrorMessagesTable) {
    // Some entries mark borders. In dir.old/file the dot belongs to the directory, so the file has
    // no extension. For -c the absolute value counts: -1 fails because |N| is 1. "4abc" shows that
    // trailing characters are refused, and 99999999999 does not fit a 32-bit integer. In
    // "--output-dbdf -q" the option is not accepted as the name of the reference cube.
    const std::vector<error_case> cases = {
        // The nine checks after the walk, in their order.
        {"-q", "Missing input file. Use --input FILE"},
        {"-i a.fchk -f 1:3 -p 1-2-3", "Options --fragment and --pathway are mutually exclusive"},
        {"-i dir.old/file --no-ecp", "--no-ecp is only valid with wavefunction input (input file has no extension)"},
        {"-i a.xyz --no-ecp",
         "--no-ecp is only valid with wavefunction input (.fchk / .fch / .json / .molden / .gms / .tmol)"},
        {"-i a.xyz --xyz-center --xyz-translate 1,2,3", "--xyz-center and --xyz-translate are mutually exclusive"},
        {"-i a.49 --xyz-center mass", "--xyz-center / --xyz-translate is not supported for legacy NBO7 .49 input"},
        {"-i a.fchk --xyz-frame 2",
         "--xyz-frame is only valid for geometry input (.xyz / .mol / .sdf / .mol2 / .pdb)"},
        {"-i a.fchk --xyz-charge -1",
         "--xyz-charge / --xyz-mult are only valid for geometry input (.xyz / .mol / .sdf / .mol2 / .pdb)"},
        {"-i a.json --xyz-mult 2",
         "--xyz-charge / --xyz-mult are only valid for geometry input (.xyz / .mol / .sdf / .mol2 / .pdb)"},
        {"-i a.49 --output-moa", "--output-moa is not supported for legacy NBO7 .49 input"},
        {"-i a.49 --output-dqorv ref.cube", "--output-d{bdf,qorv,edlb,ed} are not supported for legacy NBO7 .49 input"},
        // Missing values name the long option, also after the one-letter form.
        {"-i", "Missing argument for --input"},
        {"-i a.fchk -f", "Missing argument for --fragment"},
        {"-i a.fchk -p", "Missing argument for --pathway"},
        {"-i a.fchk -b", "Missing argument for --basis (nao | nmb | nvb)"},
        {"-i a.fchk -c", "Missing argument for --cube-size"},
        {"-i a.fchk -n", "Missing argument for --ncores"},
        {"-i a.xyz --xyz-translate", "Missing argument for --xyz-translate (expect x,y,z)"},
        {"-i a.xyz --xyz-frame", "Missing argument for --xyz-frame (expect a positive integer)"},
        {"-i a.xyz --xyz-charge", "Missing argument for --xyz-charge (expect an integer)"},
        {"-i a.xyz --xyz-mult", "Missing argument for --xyz-mult (expect a positive integer)"},
        {"-i a.xyz --xtb-conv", "Missing argument for --xtb-conv"},
        {"-i a.xyz --xtb-etemp", "Missing argument for --xtb-etemp"},
        {"-i a.xyz --xtb-maxiter", "Missing argument for --xtb-maxiter"},
        {"-i a.fchk --nao-debug-atom", "Missing argument for --nao-debug-atom"},
        {"-i a.fchk --nao-atdiag-form", "Missing argument for --nao-atdiag-form"},
        {"-i a.fchk --density-source", "Missing argument for --density-source"},
        {"-i a.fchk --output-ded", "--output-ded needs a reference cube: --output-ded REF [OUT]"},
        {"-i a.fchk --output-dbdf -q", "--output-dbdf needs a reference cube file as its first argument"},
        {"-i a.fchk --output-dedlb ' '", "--output-dedlb needs a reference cube file as its first argument"},
        // Invalid values.
        {"-i a.fchk -b xyz", "--basis must be 'nao', 'nmb', or 'nvb'"},
        {"-i a.fchk -c 1", "Invalid --cube-size (|N| must be 0 or >= 2)"},
        {"-i a.fchk -c -1", "Invalid --cube-size (|N| must be 0 or >= 2)"},
        {"-i a.fchk -c big", "Invalid --cube-size value"},
        {"-i a.fchk -n 0", "Invalid --ncores"},
        {"-i a.fchk -n -3", "Invalid --ncores"},
        {"-i a.fchk -n 4abc", "Invalid --ncores"},
        {"-i a.fchk -n 99999999999", "Invalid --ncores"},
        {"-i a.fchk --nao-atdiag-form Sds", "--nao-atdiag-form must be 'gep' or 'sds'"},
        {"-i a.xyz --xyz-center mol.xyz", "--xyz-center accepts only 'geom' or 'mass'"},
        {"-i a.xyz --xyz-translate 1,2", "--xyz-translate expects three reals 'x,y,z' (Angstrom)"},
        {"-i a.xyz --xyz-translate 1,2,nan", "--xyz-translate expects three reals 'x,y,z' (Angstrom)"},
        {"-i a.xyz --xyz-translate 1,2/,3", "--xyz-translate expects three reals 'x,y,z' (Angstrom)"},
        {"-i a.xyz --xyz-frame 0", "--xyz-frame must be a positive integer (1-based structure index)"},
        {"-i a.xyz --xyz-frame 1.5", "--xyz-frame must be a positive integer (1-based structure index)"},
        {"-i a.xyz --xyz-charge x", "--xyz-charge must be an integer"},
        {"-i a.xyz --xyz-mult 0", "--xyz-mult must be a positive integer (spin multiplicity 2S+1)"},
        {"-i a.xyz --xtb-conv 0", "Invalid --xtb-conv (expect SCC max|dq| threshold > 0, e.g. 1e-6)"},
        {"-i a.xyz --xtb-etemp -1",
         "Invalid --xtb-etemp (expect electronic temperature in Kelvin >= 0; 0 disables Fermi smearing)"},
        {"-i a.xyz --xtb-maxiter 0", "Invalid --xtb-maxiter (expect integer > 0)"},
        // Fortran list-directed forms and non-finite words are not numbers here.
        {"-i a.fchk -n 2*7", "Invalid --ncores"},
        {"-i a.fchk -n /", "Invalid --ncores"},
        {"-i a.fchk -n ,", "Invalid --ncores"},
        {"-i a.fchk -c 2*50", "Invalid --cube-size value"},
        {"-i a.xyz --xtb-conv NaN", "Invalid --xtb-conv (expect SCC max|dq| threshold > 0, e.g. 1e-6)"},
        {"-i a.xyz --xtb-etemp Inf",
         "Invalid --xtb-etemp (expect electronic temperature in Kelvin >= 0; 0 disables Fermi smearing)"},
        {"-i a.xyz --xtb-etemp infinity",
         "Invalid --xtb-etemp (expect electronic temperature in Kelvin >= 0; 0 disables Fermi smearing)"},
        {"-i a.xyz --xtb-maxiter 3*100", "Invalid --xtb-maxiter (expect integer > 0)"},
        // An invalid value stops the run before a later help option is read.
        {"-i a.fchk -n 0 --help", "Invalid --ncores"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = run_cli(c.args);
        EXPECT_EQ(r.status, 1);
        // The message itself goes to standard output; standard error holds the stop line and
        // nothing else.
        EXPECT_EQ(r.err, "STOP 1\n");
        const std::string body = after_banner(r.out);
        // One string covers the message, the empty line and the start of the help, so extra text
        // between them fails the test. On failure the first 300 characters are shown instead of
        // the whole help.
        EXPECT_EQ(body.rfind("  ERROR: " + c.message + "\n\n" + kShortHelpStart, 0), 0u) << body.substr(0, 300);
    }
}

TEST(CliBlackBox, UnknownOptionHasNoEmptyLineBeforeTheHelp) {
    // Pairs of the arguments and the word that must be named in the message. A bare file name is
    // not taken as input without -i. A name behind --cube-size is its template when the size is 0,
    // as the CUBE tests use it; behind 50 it is read as the next option and refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--bogus", "--bogus"},
        {"benzene.fchk", "benzene.fchk"},
        {"-i a.fchk --output-npa", "--output-npa"},
        {"-i a.fchk -c 50 ref.cube", "ref.cube"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        RunResult r = run_cli(c.first);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "STOP 1\n");
        EXPECT_EQ(after_banner(r.out).rfind("  ERROR: unknown option: " + c.second + "\n" + kShortHelpStart, 0), 0u);
    }
}

// The stage line stays open; the dispatcher's two lines follow it, then the driver's block.
TEST(CliBlackBox, UnrecognisedExtensionBlock) {
    // The first name is judged by its last dot, so .fchk.bak is not a .fchk file. In the second
    // the dot is in the directory part, the third has no dot, and the fourth has an extension of
    // 17 letters, which must appear uncut in the message.
    for (const std::string name : {"benzene.fchk.bak", "data.old/benzene", "benzene", "x.abcdefghijklmnopq"}) {
        SCOPED_TRACE(name);
        RunResult r = run_cli("-i " + shq(name));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "STOP 1\n");
        // Compares the complete output behind the banner, not just its start: unlike an option
        // error, this failure prints no help.
        EXPECT_EQ(after_banner(r.out),
                  "> Loading and parsing input file...  ERROR: unrecognised input file extension: " + name +
                      "\n         Supported: .fchk / .fch / .json / .molden / .49 / .tmol / .gms / .xyz / .mol / "
                      ".sdf / .mol2 / .pdb\n\n  ERROR: Failed to parse input file.\n\n");
    }
    // Under --quiet the stage line is not shown; the error lines are.
    RunResult q = run_cli("-q -i x.bak");
    // The banner is printed under -q as well, so after_banner() still cuts at the right place.
    EXPECT_EQ(after_banner(q.out).rfind("  ERROR: unrecognised input file extension: x.bak\n", 0), 0u);
}

// Each run is given a name with an unusable extension. It then ends early, and the name in the
// message shows how the words before it were read, without needing a real input file.
TEST(CliBlackBox, ValuesStartingWithDash) {
    // A required value is taken whatever it is.
    RunResult r = run_cli("-i -weird");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  ERROR: unrecognised input file extension: -weird\n"), std::string::npos);
    // An optional file name is not: -q is read as the next option (no stage line then).
    r = run_cli("--output-ed -q -i x.bak");
    EXPECT_EQ(r.status, 1);
    // The prefix test decides the case: had -q been taken as the cube's file name, the run would
    // not be quiet and the stage line would stand before the error.
    EXPECT_EQ(after_banner(r.out).rfind("  ERROR: unrecognised input file extension: x.bak\n", 0), 0u);
    // --xyz-center followed by an option leaves the mode and reads the option.
    r = run_cli("--xyz-center -i a.bak");
    // Had -i been taken as the centring mode, the run would have ended with the error about 'geom'
    // or 'mass' and never reached the extension check.
    EXPECT_NE(r.out.find("extension: a.bak\n"), std::string::npos);
    // --select-nobd takes a lone "-" as its list.
    r = run_cli("-i a.bak -s -");
    EXPECT_NE(r.out.find("extension: a.bak\n"), std::string::npos);
}

// A path longer than 512 characters is used whole (and survives the re-execution).
TEST(CliBlackBox, LongArgumentsAreNotCut) {
    // 600 + 1 + 70000 + 4 gives 70605 characters. Linux limits a single argument to 128 KiB, so
    // the name cannot be made much longer without the start itself failing. Letters, a slash and
    // dots need no quoting.
    const std::string name = std::string(600, 'd') + "/" + std::string(70000, 'x') + ".bak";
    RunResult r = run_cli("-i " + name);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  ERROR: unrecognised input file extension: " + name + "\n"), std::string::npos);
}

// Each table line gives the number of core and valence shells by s, p, d and f. Fe has 3 s and 2 p
// core shells, which hold 6 + 12 = 18 electrons, and the remaining 8 belong to one s and one d
// valence shell.
TEST(CliBlackBox, DumpElementTableNeverOpensTheInput) {
    const std::string dir = pravik::test::make_temp_dir();
    // The named input does not exist: loading it would fail.
    RunResult r = run_pravik("--dump-element-table -i x.fchk", kCleanEnv, dir);
    EXPECT_EQ(r.status, 0);
    // A regular end through this option also writes a stop line, so standard error is not empty
    // although the status is 0.
    EXPECT_EQ(r.err, "STOP 0\n");
    std::vector<std::string> lines = split_lines(after_banner(r.out));
    // 137 lines: 6 of heading, 118 elements, an empty line, 5 lines of heading for the second part
    // and 7 ECP cases. Element Z therefore stands at index 5 + Z, for example Fe (26) at 31, and
    // the ECP cases begin at index 130.
    ASSERT_EQ(lines.size(), 6u + 118u + 1u + 5u + 7u);
    EXPECT_EQ(lines[0], std::string(61, '='));
    EXPECT_EQ(lines[2], "  (s, p, d, f) \u2014 Rydberg = anything beyond core+val");
    EXPECT_EQ(lines[6], "    1   H      0  0  0  0     1  0  0  0");
    EXPECT_EQ(lines[6 + 25], "   26   Fe     3  2  0  0     1  0  1  0");
    EXPECT_EQ(lines[6 + 117], "  118   Og     6  5  4  2     1  1  0  0");
    EXPECT_EQ(lines[124], "");
    EXPECT_EQ(lines[126], "  Selected ECP cases (Z_eff < Z_atomic):");
    EXPECT_EQ(lines[128], "   Z  Z_eff  Sym   Core (s p d f)    Valence (s p d f)");
    // With an ECP the core shells are counted from the electrons that are left. Rb keeps 9: one s
    // and one p core shell take 2 + 6 = 8, and one electron remains for the s valence shell.
    EXPECT_EQ(lines[130], "   37     9.0  Rb     1  1  0  0     1  0  0  0");
    EXPECT_EQ(lines[133], "   74    14.0  W      1  1  0  0     1  0  1  0");
    EXPECT_EQ(lines[136], "   78    18.0  Pt     1  1  0  0     1  0  1  0");
    EXPECT_EQ(r.out.find("Loading"), std::string::npos);
    // Also without an input file.
    r = run_cli("--dump-element-table");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "STOP 0\n");
}

// Complements the test above: here the file exists, so even a successful open or stat, which would
// leave no sign in the output, is found in the system call log.
TEST(CliBlackBox, DumpElementTableDoesNotTouchTheFile) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace not installed";
    const std::string dir = pravik::test::make_temp_dir();
    const std::string log = dir + "/trace";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the program starts.
    std::ofstream(dir + "/x.fchk") << "not read\n";
    // execve is left out of the traced calls on purpose. Its argument list contains "x.fchk" from
    // the command line and would make the search below fail without any file access.
    const std::string cmd = "cd " + shq(dir) + " && env " + kCleanEnv + " strace -f -e trace=open,openat,stat,newfstatat -o " +
                            shq(log) + " " + shq(pravik::test::pravik_binary()) +
                            " --dump-element-table -i x.fchk >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    std::string trace = pravik::test::read_file(log);
    // strace may be installed but not permitted to trace, as in some containers. A log without a
    // single open call proves nothing, and the check below would pass on it, so the test is
    // skipped.
    if (trace.find("openat") == std::string::npos && trace.find("open(") == std::string::npos)
        GTEST_SKIP() << "strace cannot trace here (rc " << rc << ")";
    // strace prints paths in double quotes. Including the closing quote matches the name at the
    // end of a path, relative or absolute.
    EXPECT_EQ(trace.find("x.fchk\""), std::string::npos) << trace.substr(0, 2000);
}

// A count above the machine's cores is capped there with a note, also in the default output;
// --verbose names the threads; --quiet prints neither. (Whether the busy-cores note shows depends
// on the machine's load, so only its absence under --quiet is checked here.)
TEST(CliBlackBox, ThreadCountIsReportedAndCappedAtTheCores) {
    const std::string water = "-i " + shq(pravik::test::testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"));
    // The expected texts are built from the core count of the machine running the test, including
    // the singular wording for a single core.
    const std::string cores = std::to_string(pravik::usable_cores());
    const RunResult many = run_cli(water + " -n 9999");
    EXPECT_EQ(many.status, 0) << many.out;
    EXPECT_TRUE(contains(many.out, "\n  NOTE: --ncores 9999 is more than the " + cores +
                                       (cores == "1" ? " core of this machine: at most 1 thread is used.\n"
                                                     : " cores of this machine: at most " + cores + " threads are used.\n")))
        << many.out;
    const RunResult verbose = run_cli(water + " -v -n 9999");
    EXPECT_TRUE(contains(verbose.out, "\n    Threads:                           ")) << verbose.out;
    // The number of threads really used stands before this text and is not compared.
    EXPECT_TRUE(contains(verbose.out, " of 9999 asked (" + cores + (cores == "1" ? " core, " : " cores, ")))
        << verbose.out;
    // Without -n one thread is asked for, which cannot exceed the cores, so no note of any kind is
    // expected.
    const RunResult one = run_cli(water + " -v");
    EXPECT_TRUE(contains(one.out, "\n    Threads:                           1 of 1 asked (")) << one.out;
    EXPECT_FALSE(contains(one.out, "NOTE")) << one.out;
    const RunResult quiet = run_cli(water + " -q -n 9999");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(contains(quiet.out, "NOTE")) << quiet.out;
    EXPECT_FALSE(contains(quiet.out, "Threads")) << quiet.out;
}

// The set-up re-executes once with the five variables; any of the four variables stops it.
TEST(CliBlackBox, ReexecutionUnderStrace) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace not installed";
    const std::string dir = pravik::test::make_temp_dir();
    // Runs the program under strace and returns one entry per successful execve: size 1 means a
    // plain start, size 2 a start plus one re-execution. Entry 1 holds the text of the
    // re-execution call; the other entries are empty strings, since their number alone matters. An
    // empty result means that tracing did not work.
    auto trace = [&](const std::string& env, const std::string& args) {
        const std::string log = dir + "/trace";
        // Without this, a strace that fails to start would leave the log of the previous call to
        // be read as the new result.
        std::remove(log.c_str());
        // -v and -s 4096 make strace print the environment and its strings unabridged; the checks
        // below search that text for variables. The assignments in env follow the -u options, so
        // they survive the cleaning.
        const std::string cmd = "cd " + shq(dir) + " && env " + kCleanEnv + " " + env +
                                " strace -f -v -s 4096 -e trace=execve -o " + shq(log) + " " +
                                shq(pravik::test::pravik_binary()) + " " + args + " >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        // One entry per successful execution: the call line of the first one, and the line of
        // the re-execution. A call from a process with running threads is split by strace
        // ("<unfinished ...>" ... "<... execve resumed>) = 0"), and may be echoed for the threads
        // that the execution ends, so successes are counted on the result lines.
        std::vector<std::string> execs;
        std::string reexec_call;
        int successes = 0;
        for (const std::string& l : split_lines(pravik::test::read_file(log))) {
            const bool call = l.find("execve(\"") != std::string::npos;
            if (call && l.find("/proc/self/exe") != std::string::npos && reexec_call.empty()) reexec_call = l;
            const bool resumed = l.find("<... execve resumed>") != std::string::npos;
            // A successful call ends in "= 0", while a failed one ends in an error text and is not
            // counted. Either line form can carry the result, depending on whether strace split
            // the call.
            if ((call || resumed) && l.size() >= 3 && l.compare(l.size() - 3, 3, "= 0") == 0) ++successes;
        }
        for (int k = 0; k < successes; ++k) execs.push_back(k == 1 ? reexec_call : std::string());
        return execs;
    };
    std::vector<std::string> e = trace("", "-n 4 -i x.bak");
    if (e.empty()) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(e.size(), 2u);
    // The arguments are handed on unchanged, and argv[0] remains the path the program was started
    // with although /proc/self/exe is what gets executed.
    EXPECT_NE(e[1].find("execve(\"/proc/self/exe\", [\"" + pravik::test::pravik_binary() + "\", \"-n\", \"4\", \"-i\", \"x.bak\"]"),
              std::string::npos)
        << e[1];
    // The count, at most the machine's cores.
    const std::string four = std::to_string(std::min(4, pravik::usable_cores()));
    // The surrounding quotes make each match exact: "=4" cannot be satisfied by "=40", nor a
    // variable by a longer one that ends in the same name. On a machine with 2 cores the expected
    // count is 2.
    for (const std::string& v : {"\"OPENBLAS_NUM_THREADS=" + four + "\"", "\"GOTO_NUM_THREADS=" + four + "\"",
                                "\"OMP_NUM_THREADS=" + four + "\"", std::string("\"OMP_WAIT_POLICY=passive\""),
                                std::string("\"PRAVIK_THREADS_SET=1\""), std::string("\"OPENBLAS_THREAD_TIMEOUT=20\"")})
        EXPECT_NE(e[1].find(v), std::string::npos) << v;
    e = trace("", "-n 9999 -i x.bak");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(e[1].find("\"OMP_NUM_THREADS=" + std::to_string(pravik::usable_cores()) + "\""), std::string::npos);

    // The last argument is never examined; a non-positive count gives 1.
    e = trace("", "-i x.bak -n");
    ASSERT_EQ(e.size(), 2u);
    // The missing value is an error for the option walk, but the set-up comes earlier and must
    // still settle on a usable count.
    EXPECT_NE(e[1].find("\"OMP_NUM_THREADS=1\""), std::string::npos);
    e = trace("", "-n -3 -i x.bak");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(e[1].find("\"OMP_NUM_THREADS=1\""), std::string::npos);
    // The first match counts for the set-up.
    e = trace("", "-n 2 --ncores 6 -i x.bak");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NE(e[1].find("\"OMP_NUM_THREADS=" + std::to_string(std::min(2, pravik::usable_cores())) + "\""),
              std::string::npos);
    // --help alone still re-executes once.
    EXPECT_EQ(trace("", "--help").size(), 2u);

    // Two of the entries have an empty value: a variable stops the re-execution by being present,
    // whatever it contains.
    for (const std::string env : {"PRAVIK_NO_REEXEC=", "PRAVIK_THREADS_SET=1", "OMP_NUM_THREADS=2",
                                  "OPENBLAS_NUM_THREADS=", "PRAVIK_NO_REEXEC=1"}) {
        SCOPED_TRACE(env);
        // Exactly 1, not "at most 1": a trace that recorded nothing would give 0 and fail.
        EXPECT_EQ(trace(env, "-n 8 -i x.bak").size(), 1u);
    }
}
