#include "bop/density.h"

#include "bop/alloc_guard.h"
#include "core/console.h"
#include "core/fortran_format.h"

namespace pravik {

namespace {

bool covers(const Matrix& m, int n) { return !m.empty() && m.rows >= n && m.cols >= n; }

}  // namespace

Matrix subset_block(const Matrix& full, const std::vector<std::int32_t>& indices) {
    const int n = static_cast<int>(indices.size());
    Matrix block(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) block(i, j) = full(indices[i], indices[j]);
    return block;
}

void extract_basis_density(const naodata& nao, int basis_code, Matrix& d_out,
                           std::vector<std::int32_t>& indices_out, int& n_sub) {
    bop_detail::require_unallocated(d_out, "d_out");
    bop_detail::require_unallocated(indices_out, "indices_out");
    n_sub = 0;
    const int n_nao = nao.n_nao < 0 ? 0 : nao.n_nao;

    // The whole NAO density: alpha + beta for an open shell with both spin blocks, else the
    // total. Only a matrix that covers every NAO counts as present.
    const Matrix* total = nullptr;
    const bool both_spins = nao.unrestricted && covers(nao.D_nao_alpha, n_nao) && covers(nao.D_nao_beta, n_nao);
    if (!both_spins) {
        if (covers(nao.D_nao, n_nao)) {
            total = &nao.D_nao;
        } else {
            con_line(nao.unrestricted ? "  extract_basis_density: ERROR \u2014 no D_nao_\u03b1/\u03b2 available"
                                      : "  extract_basis_density: ERROR \u2014 D_nao not allocated");
            return;
        }
    }

    if (basis_code != kBasisNao && basis_code != kBasisNmb && basis_code != kBasisNvb) {
        con_line("  extract_basis_density: unknown basis type " + fmt_i0(basis_code));
        return;
    }
    std::vector<std::int32_t> indices;
    for (int k = 0; k < n_nao; ++k) {
        const int type = k < static_cast<int>(nao.nao_type.size()) ? nao.nao_type[k] : 0;
        const bool take = basis_code == kBasisNao || (basis_code == kBasisNmb && type != 3) ||
                          (basis_code == kBasisNvb && type == 2);
        if (take) indices.push_back(k);
    }

    n_sub = static_cast<int>(indices.size());
    if (total != nullptr) {
        d_out = subset_block(*total, indices);
    } else {
        d_out.assign(n_sub, n_sub);
        for (int j = 0; j < n_sub; ++j)
            for (int i = 0; i < n_sub; ++i)
                d_out(i, j) = nao.D_nao_alpha(indices[i], indices[j]) + nao.D_nao_beta(indices[i], indices[j]);
    }
    indices_out = std::move(indices);
}

void subset_atom_ranges(const std::vector<std::int32_t>& atom_map_0based,
                        const std::vector<std::int32_t>& indices_out, int n_atoms, IntMatrix& lbat) {
    bop_detail::require_unallocated(lbat, "lbat");
    const int na = n_atoms < 0 ? 0 : n_atoms;
    std::vector<int> first(na, 0), last(na, 0);
    for (std::size_t i = 0; i < indices_out.size(); ++i) {
        const std::int32_t k = indices_out[i];
        if (k < 0 || k >= static_cast<std::int32_t>(atom_map_0based.size())) continue;
        const int a = atom_map_0based[k];
        if (a < 0 || a >= na) continue;
        const int pos = static_cast<int>(i) + 1;
        if (first[a] == 0) first[a] = pos;
        last[a] = pos;
    }
    lbat.assign(na, 2, 0);
    for (int a = 0; a < na; ++a) {
        lbat(a, 0) = first[a] > 0 ? first[a] : 1;
        lbat(a, 1) = first[a] > 0 ? last[a] : 0;
    }
}

int lm_to_shell_position(int l, int m) {
    if (l == 1) {
        if (m == 1) return 1;
        if (m == -1) return 2;
        if (m == 0) return 3;
        return 0;
    }
    if (m == 0) return 1;
    return m > 0 ? 2 * m : 1 - 2 * m;
}

}  // namespace pravik
