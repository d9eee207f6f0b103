// Runs of the program on concatenated Turbomole files: the overlap test and the whole analysis on
// the real files of the corpus and on the psi4 ammonia pair, the refusal of C2h files, and
// damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "readers/reader_test_util.h"
#include "test_support.h"

namespace pravik {
namespace {

using test::contains;
using test::run_pravik;
using test::shq;
using test::testdata;

// Paths relative to the root that testdata() prepends. The ammonia file is not listed here because
// it comes from project_data(), so the test below appends it to the list itself.
const char* const kReadable[] = {
    "external/cclib/turbomole_water_mp2.tmol",
    "external/cclib/turbomole_water_hf_solvent_cosmo.tmol",
    "external/cclib/turbomole_dvb_un_sp.tmol",
};

// Each file goes through the program twice, first with the overlap test alone and then as a full
// analysis, so a failure shows which of the two broke. The ammonia file then gets a numeric check
// on top of the PASS line.
TEST(TurbomoleRun, OverlapTestPassesAndTheAnalysisCompletes) {
    std::vector<std::string> files;
    for (const char* rel : kReadable) files.push_back(testdata(rel));
    files.push_back(test::project_data("turbomole/nh3_rhf_dfg.tmol"));
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const auto t = run_pravik("--test-overlap -i " + shq(f));
        EXPECT_EQ(t.status, 0) << t.out;
        EXPECT_TRUE(contains(t.out, "  RESULT: PASS   (deviation ")) << t.out;
        // The overlap test ends with a STOP line on standard error even when it passes, while a
        // completed analysis must leave standard error empty.
        EXPECT_EQ(t.err, "STOP 0\n");
        const auto r = run_pravik("-i " + shq(f));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "> Calculation completed on ")) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // The ammonia pair's orbitals are orthonormal in the basis as read: d, f and g components in
    // the right order and with the right signs.
    const auto p = run_pravik("--test-overlap -i " + shq(test::project_data("turbomole/nh3_rhf_dfg.tmol")));
    const std::size_t k = p.out.find("max |CtSC - I|_ij             =");
    ASSERT_NE(k, std::string::npos) << p.out;
    // The offset 33 is counted from the start of the label found above and skips past its equals
    // sign. If the label or its padding changes, this number must change with the search string.
    EXPECT_LT(std::stod(p.out.substr(k + 33, 12)), 1e-6) << p.out;
}

// The option must neither fail the run nor draw a message from the tmol reader, and the run must
// still print a passing result.
TEST(TurbomoleRun, ConventionProbeIsAcceptedWithoutEffectOnTheReader) {
    const auto r = run_pravik("--probe-conventions -i " + shq(testdata("external/cclib/turbomole_water_mp2.tmol")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "  RESULT: PASS")) << r.out;
    EXPECT_FALSE(contains(r.out, "tmol: --probe-conventions")) << r.out;
}

TEST(TurbomoleRun, NonC1FilesAreRefused) {
    for (const char* rel : {"external/cclib/turbomole_dvb_sp.tmol", "external/cclib/turbomole_dvb_sp_symm.tmol"}) {
        SCOPED_TRACE(rel);
        const auto r = run_pravik("-i " + shq(testdata(rel)));
        EXPECT_EQ(r.status, 1);
        // The two literals join into one string, so both lines must appear together and in this
        // order.
        EXPECT_TRUE(contains(r.out, "  tmol: non-C1 symmetry detected in $symmetry: $symmetry c2h\n"
                                    "        Under non-C1 Turbomole writes irrep-relative MO blocks\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "\n  ERROR: Failed to parse input file.\n")) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
}

TEST(TurbomoleRun, DamagedFilesEndWithStatusOne) {
    const std::string dir = test::make_temp_dir();
    const std::string water = test::read_file(testdata("external/cclib/turbomole_water_mp2.tmol"));
    std::string crlf;
    // Only line feeds gain a carriage return; all other bytes are copied as they are.
    for (char ch : water) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::string nprim = water;
    // Old and new text are both 7 characters, so the rest of the file keeps its position. The
    // search string runs on to 130.7 to pin one particular shell; if it were not found, replace
    // would throw.
    nprim.replace(nprim.find("   3  s\n  130.7"), 7, " -99  s");
    std::string huge = water;
    huge.replace(huge.find("   3  s\n  130.7"), 7, "  500 s");
    std::filesystem::create_directory(dir + "/dir.tmol");
    // Each line is matched as a substring, so the empty file's entry proves only that loading
    // began. The binary text needs its explicit length of 15, since its NUL bytes would otherwise
    // end the string after 7, and its literal is split so that the E is not read as part of the
    // hex escape.
    const struct {
        std::string name, text, line;
    } cases[] = {
        {"empty.tmol", "", "> Loading and parsing input file..."},
        {"cut_control.tmol", water.substr(0, 300), "  tmol: missing required section ($coord and/or $basis)"},
        {"cut_mos.tmol", water.substr(0, water.size() - 200), "  tmol/MO: unexpected EOF inside coefficient block"},
        {"cut_crlf.tmol", crlf.substr(0, crlf.size() - 200), "  tmol/MO: unexpected EOF inside coefficient block"},
        {"binary.tmol", std::string("\x7f" "ELF\x02\x01\x01\0\0\0$\xff\xfe\x00\x01", 15), "  tmol: missing required section"},
        {"negative.tmol", nprim, "  tmol/$basis: negative primitive count on shell line: -99  s"},
        {"huge.tmol", huge, "  tmol/$basis: unexpected EOF inside shell block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_pravik("-i " + shq(test::write_temp(c.name, c.text)));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, c.line)) << r.out;
        EXPECT_TRUE(contains(r.out, "\n  ERROR: Failed to parse input file.\n")) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
    // A path that exists but is a directory must be reported as a file that cannot be opened.
    const auto d = run_pravik("-i " + shq(dir + "/dir.tmol"));
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(contains(d.out, "  tmol: cannot open file: " + dir + "/dir.tmol\n")) << d.out;
    // The whole file with CR LF line ends reads as with LF.
    const auto ok = run_pravik("--test-overlap -i " + shq(test::write_temp("crlf.tmol", crlf)));
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_TRUE(contains(ok.out, "  RESULT: PASS")) << ok.out;
}

}  // namespace
}  // namespace pravik
