#include "driver/fchk_exports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../core/basis_builder.h"
#include "core/overlap.h"
#include "core/wavefunction.h"

namespace pravik {
namespace {

TEST(NoonDiagnostics, SpectraOfTheEdgeCases) {
    // Closed-shell determinant: nothing fractional, HONO 2 and LUNO 0 give y_0 = 0.
    auto d = compute_noon_diagnostics({2.0, 2.0, 2.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(d.n_u_mayer, 0.0);
    EXPECT_DOUBLE_EQ(d.n_u_hg, 0.0);
    EXPECT_EQ(d.n_frac, 0);
    EXPECT_DOUBLE_EQ(d.y0, 0.0);
    EXPECT_DOUBLE_EQ(d.delta_idem, 0.0);

    // Perfect biradical: HONO = LUNO = 1 gives T = 0 and y_0 = 1.
    d = compute_noon_diagnostics({2.0, 1.0, 1.0, 0.0});
    EXPECT_DOUBLE_EQ(d.y0, 1.0);
    EXPECT_DOUBLE_EQ(d.n_u_mayer, 2.0);
    EXPECT_DOUBLE_EQ(d.n_u_hg, 2.0);
    EXPECT_EQ(d.n_frac, 2);
    EXPECT_DOUBLE_EQ(d.delta_idem, 0.5);

    // Odd count N = 2m+1 = 5: h = 3, the singly occupied NO is the HONO (1 - 0)/2 = 0.5.
    d = compute_noon_diagnostics({2.0, 2.0, 1.0, 0.0});
    EXPECT_DOUBLE_EQ(d.y0, 1.0 - 2.0 * 0.5 / 1.25);

    // NOs below the table's 1e-4 cut still enter every sum.
    d = compute_noon_diagnostics({2.0, 5e-5});
    EXPECT_NEAR(d.n_u_mayer, 5e-5 * (2.0 - 5e-5), 1e-18);
    EXPECT_NEAR(d.n_sum, 2.00005, 1e-15);

    // Empty spectrum: no HONO or LUNO, T = 0.
    d = compute_noon_diagnostics({});
    EXPECT_DOUBLE_EQ(d.y0, 1.0);
    EXPECT_DOUBLE_EQ(d.delta_idem, 0.0);
}

TEST(NobdFileTitle, NamesTheSelection) {
    EXPECT_EQ(nobd_file_title(false, ""),
              "Pravik (lorvi): NOBD orbitals (eigvecs of D_del); energies = NOBD occupations / 27.2114 (Avogadro2 eV "
              "display reads back as occupation)");
    EXPECT_EQ(nobd_file_title(true, "  "),
              "Pravik (lorvi): NOBD orbitals (eigvecs of full D_del); density block = pi-only (--auto-pi); energies = "
              "NOBD occupations / 27.2114 (Avogadro2 eV display reads back as occupation)");
    EXPECT_EQ(nobd_file_title(true, "1,3-4 "),
              "Pravik (lorvi): NOBD orbitals (eigvecs of full D_del); density block = selected NOBDs only "
              "(--select-nobd 1,3-4); energies = NOBD occupations / 27.2114 (Avogadro2 eV display reads back as "
              "occupation)");
    // A list given without effect on the dissection flag (nothing dissected) keeps the plain title.
    EXPECT_EQ(nobd_file_title(false, "1"), nobd_file_title(false, ""));
}

// Two atoms: atom 1 with s, p, d shells, atom 2 with an s shell; overlap computed.
wavefunction two_atom_record() {
    test::BasisBuilder b;
    b.atom(0, 0, 0);
    b.atom(0, 0, 1.2);
    b.shell(1, 0, {1.0}, {1.0});
    b.shell(1, 1, {0.8}, {1.0});
    b.shell(1, 2, {0.6}, {1.0});
    b.shell(2, 0, {0.9}, {1.0});
    wavefunction& wf = b.finish();
    build_ao_index(wf);
    int st = 0;
    compute_overlap_ao(wf, st);
    EXPECT_EQ(st, 0);
    return wf;
}

TEST(ProjectVectorValenceL, ProjectionTruncationAndNoTarget) {
    wavefunction wf = two_atom_record();
    ASSERT_EQ(wf.n_ao, 10);
    // A vector already inside atom 1's s and p AOs is kept as it is.
    std::vector<double> c(10, 0.0);
    c[0] = 0.3;
    c[2] = -0.7;
    std::vector<double> p = c;
    project_vector_valence_l(wf, p.data(), 1, 1);
    for (int m = 0; m < 10; ++m) EXPECT_NEAR(p[m], c[m], 1e-12);

    // The hydrogen-like s on atom 2 is replaced by its overlap-metric image on atom 1's s, p:
    // the residual is S-orthogonal to every target AO.
    std::vector<double> h(10, 0.0);
    h[9] = 1.0;
    std::vector<double> q = h;
    project_vector_valence_l(wf, q.data(), 1, 1);
    for (int m = 4; m < 10; ++m) EXPECT_EQ(q[m], 0.0);
    for (int i = 0; i < 4; ++i) {
        double r = 0.0;
        for (int m = 0; m < 10; ++m) r += wf.S_ao(i, m) * (h[m] - q[m]);
        EXPECT_NEAR(r, 0.0, 1e-12);
    }

    // An atom without any AO (no such atom here) leaves the vector unchanged.
    std::vector<double> u(10, 0.5);
    project_vector_valence_l(wf, u.data(), 3, 2);
    for (double v : u) EXPECT_EQ(v, 0.5);

    // Without S_ao: plain truncation.
    wf.S_ao.clear();
    std::vector<double> t(10, 0.5);
    project_vector_valence_l(wf, t.data(), 1, 0);
    EXPECT_EQ(t[0], 0.5);
    for (int m = 1; m < 10; ++m) EXPECT_EQ(t[m], 0.0);
}

}  // namespace
}  // namespace pravik
