// Black-box runs with damaged template and reference cubes: every one ends with the reader's
// error, the driver's line, status 1 and "STOP 1" (never an abort or a silent success). The
// files of tests/data/fuzz/cube are inputs that crashed or misread before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace pravik::test {
namespace {

struct DamagedCube {
    std::string file;      // below tests/data/fuzz/cube
    int template_ierr;     // status of the template reader
    int reference_ierr;    // status of the reference reader
    std::string template_line;  // the reader's own line for the template, if any
};

const std::vector<DamagedCube> kDamaged = {
    {"nan_origin.cube", 3, 3, "  ERROR: malformed cube header (line 3) in "},
    {"huge_step.cube", 4, 4, ""},
    {"inf_step.cube", 6, 6, ""},
    {"int64_min_atoms.cube", 3, 3, "  ERROR: malformed cube header (line 3) in "},
    {"int64_min_count.cube", 4, 4, ""},
};

void expect_stop(const RunResult& r, const std::string& what, const std::vector<std::string>& lines) {
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "STOP 1\n") << what;
    for (const std::string& l : lines) EXPECT_TRUE(contains(r.out, l)) << what << ": no line " << l << "\n" << r.out;
}

TEST(DamagedCubeRun, TemplateAndReferenceTable) {
    const std::string fchk = shq(testdata("psi4/fchk/h2_hf_ccpvdz.fchk"));
    for (const DamagedCube& c : kDamaged) {
        const std::string path = project_data("fuzz/cube/" + c.file);
        std::vector<std::string> lines = {"  ERROR: failed to load cube template, ierr = " +
                                          std::to_string(c.template_ierr) + "\n"};
        if (!c.template_line.empty()) lines.push_back(c.template_line + path + "\n");
        expect_stop(run_pravik("-i " + fchk + " --cube-size 0 " + shq(path) + " --output-ed"), c.file + " as template",
                    lines);
        expect_stop(run_pravik("-i " + fchk + " --output-ded " + shq(path) + " d.cube"), c.file + " as reference",
                    {"  ERROR: differential ED cube write failed, ierr=" + std::to_string(c.reference_ierr) + "\n"});
    }
}

TEST(DamagedCubeRun, NamedPipeIsRefused) {
    // Neither a template nor a reference: refused before the input is loaded.
    const std::string dir = make_temp_dir();
    const std::string fifo = dir + "/pipe.cube";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fchk = shq(testdata("psi4/fchk/h2_hf_ccpvdz.fchk"));
    expect_stop(run_pravik("-i " + fchk + " --cube-size 0 " + shq(fifo) + " --output-ed"), "pipe as template",
                {"  ERROR: --cube-size 0 template cube is not a readable regular file: " + fifo + "\n"});
    expect_stop(run_pravik("-i " + fchk + " --output-ded " + shq(fifo) + " d.cube"), "pipe as reference",
                {"  ERROR: --output-ded reference cube is not a readable regular file: " + fifo + "\n"});
}

}  // namespace
}  // namespace pravik::test
