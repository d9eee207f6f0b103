// Bond orders on the natural atomic orbitals of real closed-shell molecules (psi4 FCHK files).
#include <gtest/gtest.h>

#include <cmath>

#include "bop/connectivity.h"
#include "bop/density.h"
#include "linalg/linalg.h"
#include "core/types.h"
#include "nao/driver.h"
#include "readers/fchk.h"
#include "test_support.h"

namespace pravik {
namespace {

struct NaoBasis {
    Matrix d_sub;
    std::vector<std::int32_t> indices;
    IntMatrix lbat;
    int n_electrons = 0;
};

NaoBasis load_nao_basis(const std::string& rel, int basis_code) {
    NaoBasis out;
    wavefunction wf;
    int status = -1;
    parse_fchk_file(test::testdata(rel), wf, status);
    EXPECT_EQ(status, 0) << rel;
    naodata nao;
    naoopts opts;
    compute_nao(wf, nao, opts, status);
    EXPECT_EQ(status, 0) << rel;
    int n_sub = 0;
    extract_basis_density(nao, basis_code, out.d_sub, out.indices, n_sub);
    std::vector<std::int32_t> map;
    for (std::int32_t a : nao.nao_atom) map.push_back(a - 1);
    subset_atom_ranges(map, out.indices, nao.n_atoms, out.lbat);
    out.n_electrons = wf.n_electrons;
    return out;
}

// The closed-shell determinant nearest to D: its n_electrons/2 leading natural orbitals doubly
// occupied, every other one empty.
Matrix idempotent_closed_shell(const Matrix& d, int n_occ) {
    const int n = d.rows;
    Matrix work = d, vec(n, n);
    std::vector<double> w(n);
    sym_eigen(work.ptr(), w.data(), vec.ptr(), n);
    Matrix c(n, n_occ);
    for (int j = 0; j < n_occ; ++j)
        for (int i = 0; i < n; ++i) c(i, j) = vec(i, j);
    Matrix p;
    blas_gemm('N', 'T', 2.0, c, c, 0.0, p);
    return p;
}

TEST(BondOrdersFchk, LayeredEqualsDirectForIdempotentDensity) {
    for (const char* rel : {"psi4/fchk/c2h4_hf_ccpvdz.fchk", "psi4/fchk/h2o_hf_ccpvdz.fchk"}) {
        const NaoBasis b = load_nao_basis(rel, kBasisNao);
        ASSERT_GT(b.d_sub.rows, 0);
        const Matrix p = idempotent_closed_shell(b.d_sub, b.n_electrons / 2);
        Matrix direct, layered;
        IntMatrix m1, m2;
        compute_bond_orders_direct(p, b.lbat, kBondOrderThreshold, m1, false, nullptr, nullptr, &direct);
        compute_wiberg_bond_orders(p, b.lbat, kBondOrderThreshold, m2, false, nullptr, nullptr, &layered);
        double worst = 0.0;
        for (std::size_t k = 0; k < direct.size(); ++k) worst = std::max(worst, std::fabs(layered.data[k] - direct.data[k]));
        EXPECT_LT(worst, 1e-12) << rel;
        EXPECT_EQ(m1.data, m2.data) << rel;
    }
}

TEST(BondOrdersFchk, NonpolarBondsNearPsi4WibergLowdinIndices) {
    // Twice the bond order over all NAOs is a Wiberg index; for non-polar bonds it lies within a
    // few per cent of psi4's Wiberg index in the Lowdin basis (psi4/ref/<job>.ref.json,
    // "wiberg_lowdin_indices"). Polar bonds differ more between the two bases and are left out.
    struct Case {
        const char* job;
        int a, b;
        double psi4;
    };
    const Case cases[] = {
        {"c2h4_hf_ccpvdz", 0, 1, 2.123385}, {"c2h4_hf_ccpvdz", 0, 2, 0.965734},
        {"c2h2_hf_ccpvdz", 0, 1, 3.106006}, {"c2h2_hf_ccpvdz", 0, 2, 0.990853},
        {"benzene_hf_ccpvdz", 0, 1, 1.501822},
    };
    for (const Case& c : cases) {
        const NaoBasis b = load_nao_basis(std::string("psi4/fchk/") + c.job + ".fchk", kBasisNao);
        Matrix bo;
        IntMatrix mask;
        compute_bond_orders_direct(b.d_sub, b.lbat, kBondOrderThreshold, mask, false, nullptr, nullptr, &bo);
        EXPECT_NEAR(2.0 * bo(c.a, c.b), c.psi4, 0.07 * c.psi4) << c.job << " " << c.a << "-" << c.b;
        EXPECT_EQ(mask(c.a, c.b), 1);
    }
}

}  // namespace
}  // namespace pravik
