#include "driver/analysis.h"

#include "bop/connectivity.h"
#include "bop/density.h"
#include "core/console.h"
#include "core/fortran_format.h"

namespace pravik {

void analysis_arrays_free(analysis_arrays& a) { a = analysis_arrays{}; }

std::string scope_label(const std::string& pathway, const std::string& fragment) {
    if (!trim(pathway).empty()) return "_P";
    if (!trim(fragment).empty()) return "_F";
    return "_G";
}

std::vector<std::int32_t> scope_atom_mask(const std::string& pathway, const std::string& fragment,
                                          int cube_size, int n_atoms) {
    const std::size_t na = n_atoms < 0 ? 0 : static_cast<std::size_t>(n_atoms);
    std::vector<std::int32_t> all(na, 1);
    if (cube_size < 0) return all;
    std::vector<std::int32_t> mask(na, 0);
    if (!trim(pathway).empty()) {
        IntMatrix bonds;
        int n_bonds = 0, ierr = 0;
        parse_pathway(pathway, n_atoms, bonds, n_bonds, ierr);
        if (ierr != 0) return all;
        for (int k = 0; k < n_bonds; ++k)
            for (int c = 0; c < 2; ++c)
                if (bonds(k, c) >= 0 && bonds(k, c) < n_atoms) mask[bonds(k, c)] = 1;
        return mask;
    }
    if (!trim(fragment).empty()) {
        std::vector<std::int32_t> atoms;
        int n_list = 0, ierr = 0;
        parse_atom_list(fragment, n_atoms, atoms, n_list, ierr);
        if (ierr != 0) return all;
        for (std::int32_t k : atoms)
            if (k >= 0 && k < n_atoms) mask[k] = 1;
        return mask;
    }
    return all;
}

int build_analysis_inputs(analysis_arrays& a, const wavefunction& wf, const naodata& nao, int basis_code,
                          const std::string& pathway, const std::string& fragment) {
    // 1. Analysis basis and the total density on it.
    a.d_sub.clear();
    a.basis_indices.clear();
    extract_basis_density(nao, basis_code, a.d_sub, a.basis_indices, a.n_sub);
    if (a.n_sub == 0) {
        con_line("  ERROR: NMB basis is empty");
        return 1;
    }

    // 2. Spin blocks: only when the NAO record carries both spin densities; otherwise the run is
    // spinless from here on, also for an unrestricted wavefunction.
    const int n_nao = nao.n_nao;
    auto covers = [&](const Matrix& m) { return !m.empty() && m.rows >= n_nao && m.cols >= n_nao; };
    a.spin = nao.unrestricted && covers(nao.D_nao_alpha) && covers(nao.D_nao_beta);
    if (a.spin) {
        a.d_tot_alpha = subset_block(nao.D_nao_alpha, a.basis_indices);
        a.d_tot_beta = subset_block(nao.D_nao_beta, a.basis_indices);
    } else {
        a.d_tot_alpha.clear();
        a.d_tot_beta.clear();
    }

    // 3. Atom of every NAO (0-based) and the atom ranges inside the subset.
    a.nao_atom_map_0based.assign(static_cast<std::size_t>(n_nao > 0 ? n_nao : 0), -1);
    for (int k = 0; k < n_nao && k < static_cast<int>(nao.nao_atom.size()); ++k)
        a.nao_atom_map_0based[k] = nao.nao_atom[k] - 1;
    const int n_atoms = nao.n_atoms;
    a.atom_ranges.clear();
    subset_atom_ranges(a.nao_atom_map_0based, a.basis_indices, n_atoms, a.atom_ranges);

    // 4. Bond orders (layer by layer for natural-orbital densities) and the pair matrix.
    a.post_hf = wf.post_hf_density;
    a.pair_mask.clear();
    a.wiberg_bo_matrix.clear();
    a.pm.clear();
    const Matrix* alpha = a.spin ? &a.d_tot_alpha : nullptr;
    const Matrix* beta = a.spin ? &a.d_tot_beta : nullptr;
    if (a.post_hf)
        compute_wiberg_bond_orders(a.d_sub, a.atom_ranges, kBondOrderThreshold, a.pair_mask, a.spin, alpha, beta,
                                   &a.wiberg_bo_matrix);
    else
        compute_bond_orders_direct(a.d_sub, a.atom_ranges, kBondOrderThreshold, a.pair_mask, a.spin, alpha, beta,
                                   &a.wiberg_bo_matrix);
    pair_mask_to_matrix(a.pair_mask, a.pm);

    // 5. Scope restriction: a pathway replaces the pairs (and the bond orders the NOBD selection
    // reads) by exactly its own pairs; otherwise a fragment removes the pairs that leave it.
    if (!trim(pathway).empty()) {
        IntMatrix bonds;
        int n_bonds = 0, ierr = 0;
        parse_pathway(pathway, n_atoms, bonds, n_bonds, ierr);
        if (ierr != 0) {
            con_line("  ERROR: Invalid --pathway specification");
            return 1;
        }
        // A step between atoms that are not bonded is analysed all the same, but its pair carries
        // almost no shared density: say so before the bond orders give way to the pathway's mask.
        if (!console_flags.quiet) {
            for (int k = 0; k < n_bonds; ++k) {
                const int i = bonds(k, 0), j = bonds(k, 1);
                if (i == j || i < 0 || j >= n_atoms || a.wiberg_bo_matrix(i, j) > kNeighbourBondOrder) continue;
                con_line("  NOTE: pathway atoms " + fmt_i0(i + 1) + " and " + fmt_i0(j + 1) +
                         " are not bonded (bond order " + trim(fmt_f(a.wiberg_bo_matrix(i, j), 6, 3)) + ", not above " +
                         trim(fmt_f(kNeighbourBondOrder, 4, 1)) + ").");
            }
        }
        a.pm.clear();
        a.pair_mask.clear();
        pathway_pair_mask(bonds, n_bonds, n_atoms, a.pm, a.pair_mask);
        a.wiberg_bo_matrix.assign(n_atoms, n_atoms, 0.0);
        for (std::size_t k = 0; k < a.pair_mask.size(); ++k) a.wiberg_bo_matrix.data[k] = a.pair_mask.data[k];
    } else if (!trim(fragment).empty()) {
        std::vector<std::int32_t> atoms;
        int n_list = 0, ierr = 0;
        parse_atom_list(fragment, n_atoms, atoms, n_list, ierr);
        if (ierr != 0) {
            con_line("  ERROR: Invalid --fragment specification");
            return 1;
        }
        fragment_pair_mask(a.pm, a.pair_mask, atoms, n_atoms);
    }
    return 0;
}

}  // namespace pravik
