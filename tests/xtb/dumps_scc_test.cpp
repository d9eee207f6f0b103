#include "xtb/dumps_scc.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "linalg/linalg.h"
#include "xtb/dumps.h"
#include "xtb/gfn2_params.h"
#include "xtb/hamiltonian.h"
#include "xtb_fixtures.h"

namespace pravik {
namespace {

struct Water {
    wavefunction wf = test::xtb_water();
    std::vector<double> cn;
    Matrix h0;
    // The coordination numbers come first because build_h0_gfn2 takes them as input.
    Water() {
        gfn2_coordination_number(wf, cn);
        h0.assign(wf.n_ao, wf.n_ao);
        int ierr = 0;
        build_h0_gfn2(wf, cn, h0, ierr);
    }
    // Returns a new object per call, so a test can change maxiter or use_aes without touching the
    // fixture.
    scc_settings settings() const {
        scc_settings s;
        s.cn = cn;
        return s;
    }
};

// Standard output of a run that is expected to end the program with status 0 (a stage dump). The
// forked child runs on one thread: the parent's OpenMP team does not survive the fork.
std::string dump_output(const char* stage, const std::function<void()>& run) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // The variable and the redirected stdout exist in the child alone. Status 7 is reached only if
    // run() returns, that is, if no dump ended the program, and it fails the expected 0. The
    // parent starts reading after the child has ended, so the output has to fit in the pipe's
    // buffer.
    EXPECT_EXIT(
        {
            omp_set_num_threads(1);
            blas_threads_single();
            setenv("PRAVIK_STAGE", stage, 1);
            dup2(fds[1], 1);
            run();
            std::exit(7);
        },
        ::testing::ExitedWithCode(0), "");
    // Without this close the parent would itself hold a write end, and read() would never report
    // end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) lines.push_back(l);
    return lines;
}

int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

TEST(SccStageDumpsDeathTest, StageHShowsTheFirstIteration) {
    const Water w;
    const std::vector<std::string> l = lines_of(dump_output("H", [&] {
        scc_result r;
        gfn2_scc(w.wf, w.h0, 1, 0, w.settings(), r);
    }));
    ASSERT_GT(l.size(), 3u);
    EXPECT_EQ(l[0], "");
    EXPECT_EQ(l[1], "STAGE_H_BEGIN Pravik");
    EXPECT_EQ(l[2], "STAGE_H iscf= 1");
    EXPECT_EQ(l[3], "STAGE_H nsh= 4");
    EXPECT_EQ(l[4], "STAGE_H nao= 6");
    EXPECT_EQ(count_prefix(l, "STAGE_H vsh "), 4);
    EXPECT_EQ(count_prefix(l, "STAGE_H qsh "), 4);
    EXPECT_EQ(count_prefix(l, "STAGE_H emo "), 6);
    EXPECT_EQ(count_prefix(l, "STAGE_H ao "), 6);
    // 6 AOs give 6 * 7 / 2 = 21 pairs.
    EXPECT_EQ(count_prefix(l, "STAGE_H D "), 21);
    EXPECT_EQ(l.back(), "STAGE_H_END");
    // Upper triangle in row order, reals as ES24.17.
    int first_d = 0;
    while (l[first_d].rfind("STAGE_H D ", 0) != 0) ++first_d;
    EXPECT_EQ(l[first_d].substr(0, 14), "STAGE_H D 1 1 ");
    EXPECT_EQ(l[first_d + 1].substr(0, 14), "STAGE_H D 1 2 ");
    // Row 1 takes six lines (1 1 to 1 6), so the seventh opens row 2 at its diagonal.
    EXPECT_EQ(l[first_d + 6].substr(0, 14), "STAGE_H D 2 2 ");
    EXPECT_EQ(l[first_d].size(), 14u + 24u);
    EXPECT_EQ(l[first_d - 6], "STAGE_H ao 1 sh= 1");
}

TEST(SccStageDumpsDeathTest, StageIAfterConvergenceAndAfterTheIterationLimit) {
    const Water w;
    std::vector<std::string> l = lines_of(dump_output("I", [&] {
        scc_result r;
        gfn2_scc(w.wf, w.h0, 1, 0, w.settings(), r);
    }));
    ASSERT_GT(l.size(), 7u);
    EXPECT_EQ(l[1], "STAGE_I_BEGIN Pravik");
    EXPECT_EQ(l[3], "STAGE_I conv= T");
    EXPECT_EQ(l[6].substr(0, 16), "STAGE_I E_elec= ");
    EXPECT_EQ(count_prefix(l, "STAGE_I emo "), 6);
    EXPECT_EQ(l.back(), "STAGE_I_END");

    l = lines_of(dump_output("I", [&] {
        scc_settings s = w.settings();
        // Two iterations are too few to converge here; the dump must still appear, with conv= F.
        s.maxiter = 2;
        scc_result r;
        gfn2_scc(w.wf, w.h0, 1, 0, s, r);
    }));
    ASSERT_GT(l.size(), 3u);
    EXPECT_EQ(l[2], "STAGE_I niter= 2");
    EXPECT_EQ(l[3], "STAGE_I conv= F");
}

TEST(SccStageDumpsDeathTest, StageJWithoutAnisotropicTermsPrintsZeroMomentsAndTheChargeDipole) {
    const Water w;
    const std::vector<std::string> l = lines_of(dump_output("J", [&] {
        scc_settings s = w.settings();
        s.use_aes = false;
        scc_result r;
        gfn2_scc(w.wf, w.h0, 1, 0, s, r);
    }));
    ASSERT_GT(l.size(), 4u);
    EXPECT_EQ(l[2], "STAGE_J nat= 3");
    EXPECT_EQ(count_prefix(l, "STAGE_J mu "), 9);
    EXPECT_EQ(count_prefix(l, "STAGE_J theta "), 18);
    for (const std::string& s : l) {
        if (s.rfind("STAGE_J mu ", 0) == 0 || s.rfind("STAGE_J theta ", 0) == 0) {
            EXPECT_NE(s.find("0.00000000000000000E+00"), std::string::npos) << s;
        }
    }
    // Water lies in the yz plane: no x dipole, a y dipole only by round-off, a z dipole from the charges.
    std::vector<double> q, d;
    for (const std::string& s : l) {
        if (s.rfind("STAGE_J qat ", 0) == 0) q.push_back(std::stod(s.substr(s.find('=') + 1)));
        // 18 skips the 16 characters of the prefix and the two that follow it.
        if (s.rfind("STAGE_J D_total ", 0) == 0) d.push_back(std::stod(s.substr(18)));
    }
    ASSERT_EQ(q.size(), 3u);
    ASSERT_EQ(d.size(), 3u);
    double dz = 0.0;
    // The printed 18 significant digits restore each double exactly, which allows the tight bound
    // below.
    for (int a = 0; a < 3; ++a) dz += q[a] * w.wf.coords(a, 2) * GFN2_BOHR_PER_ANGSTROM;
    EXPECT_NEAR(d[2], dz, 1e-15);
    EXPECT_EQ(d[0], 0.0);
}

TEST(SccStageDumpsDeathTest, OnlyTheExactUpperCaseLetterSelectsAStage) {
    for (const char* v : {"h", "H1", "HI", "", "K"}) {
        setenv("PRAVIK_STAGE", v, 1);
        EXPECT_FALSE(gfn2_stage_requested('H')) << v;
    }
    setenv("PRAVIK_STAGE", "H   ", 1);
    EXPECT_TRUE(gfn2_stage_requested('H'));
    setenv("PRAVIK_STAGE", "I       x", 1);  // beyond the eight characters read
    EXPECT_TRUE(gfn2_stage_requested('I'));
    unsetenv("PRAVIK_STAGE");
    EXPECT_FALSE(gfn2_stage_requested('H'));
}

}  // namespace
}  // namespace pravik
