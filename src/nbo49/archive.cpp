/*
 * Turns the parser state of a .49 archive into what later stages use. One path derives a
 * wavefunction record: electron counts come from density traces, effective nuclear charges from
 * the shells the minimal basis lacks, and the post-HF flag from the density eigenvalues. The other
 * path copies the same state into the process-wide NAO cache and the archive record, which share
 * no storage with the parser. Atom numbers stay 1-based in the cache but become 0-based in the
 * archive record, so indices must not be carried from one to the other.
 */
#include "nbo49/archive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/wavefunction.h"
#include "nao/element_shells.h"
#include "nbo49/basis_section.h"

namespace pravik {

Matrix nbo49_aonao;
Matrix nbo49_dmnao_total;
Matrix nbo49_dmnao_alpha;
Matrix nbo49_dmnao_beta;
std::vector<int> nbo49_nao_atom_map;
std::vector<int> nbo49_nao_type_codes;
std::vector<bool> nbo49_nmb_mask;
std::vector<int> nbo49_atomic_numbers;
int nbo49_n_nao = 0;
bool nbo49_cache_valid = false;

nbo49data nbo49_full_data;

namespace {

// Two characters per element, one-letter symbols padded with a blank, so element z starts at
// offset 2(z - 1): z = 6 reads offset 10, which is "C " before trimming.
constexpr const char* kSymbols = "H HeLiBeB C N O F NeNaMgAlSiP S ClAr";

// True when some eigenvalue of the symmetric matrix m lies farther than 0.001 from every one of
// the given integer occupations; a failed eigen-decomposition counts as false.
bool has_fractional_occupation(const Matrix& m, const std::vector<double>& allowed) {
    // Eigenvalues are tested rather than diagonal entries, because a diagonal NAO occupancy can be
    // fractional even when the density has integer natural occupations. The solver works on a
    // copy, so the caller's density is not altered.
    if (m.empty()) return false;
    Matrix work = m;
    std::vector<double> w(static_cast<std::size_t>(m.rows));
    int info = 0;
    sym_eigenvalues(work, w, &info);
    if (info != 0) return false;
    for (double lambda : w) {
        // With 0, 1 and 2 allowed, 1.9995 counts as an integer (distance 0.0005), while 1.98 is
        // 0.02 away and makes the density fractional.
        double dist = std::fabs(lambda - allowed[0]);
        for (double a : allowed) dist = std::min(dist, std::fabs(lambda - a));
        if (dist > 0.001) return true;
    }
    return false;
}

}  // namespace

double nbo49_matrix_trace(const Matrix& m) {
    double t = 0.0;
    for (int i = 0; i < std::min(m.rows, m.cols); ++i) t += m(i, i);
    return t;
}

std::string nbo49_z_label(int z) {
    std::string s = "Z";
    s += fmt_i0(z);
    if (s.size() > 8) s.resize(8);
    return s;
}

std::string nbo49_atom_symbol(int z) {
    if (z >= 1 && z <= 18) return trim_right(std::string(kSymbols + 2 * (z - 1), 2));
    return nbo49_z_label(z);
}

void nbo49_build_wavefunction(const std::string& file_name, const parser_state& ps, wavefunction& wf, int& status) {
    status = 0;
    wf_clear(wf);

    // Electron counts from the traces of the NAO densities.
    const long long n_el = nint(nbo49_matrix_trace(ps.dmnao_total));
    // Without both spin densities the electrons are split as evenly as possible, the odd one going
    // to alpha: 9 electrons give 5 and 4.
    long long n_a = (n_el + 1) / 2, n_b = n_el / 2;
    const bool spin_blocks = ps.open_shell && !ps.dmnao_alpha.empty() && !ps.dmnao_beta.empty();
    if (spin_blocks) {
        n_a = nint(nbo49_matrix_trace(ps.dmnao_alpha));
        n_b = nint(nbo49_matrix_trace(ps.dmnao_beta));
    }

    // Atoms. Sub-shells that the neutral atom occupies but that no natural-minimal-basis NAO
    // covers count as the core of an effective core potential.
    wf.n_atoms = ps.n_atoms;
    wf.atomic_numbers = ps.atom_z;
    wf.coords = ps.atom_xyz;
    wf.atom_symbols.resize(static_cast<std::size_t>(ps.n_atoms));
    wf.nuclear_charges.resize(static_cast<std::size_t>(ps.n_atoms));
    // The core estimate needs the atom, the minimal-basis mask and the label of each NAO; if one
    // of the tables is empty, the charges stay at the full Z.
    const bool tables = !ps.nao_atom.empty() && !ps.nmb_mask.empty() && !ps.nao_label.empty();
    for (int k = 0; k < ps.n_atoms; ++k) {
        const int Z = ps.atom_z[k];
        wf.atom_symbols[k] = nbo49_atom_symbol(Z);
        wf.nuclear_charges[k] = Z;
        if (!tables) continue;
        int c[4] = {0, 0, 0, 0};
        for (int j = 0; j < ps.n_nao; ++j) {
            if (!ps.nmb_mask[j] || ps.nao_atom[j] != k + 1) continue;
            const int l = ps.nao_label[j] / 100;
            if (l >= 0 && l <= 3) ++c[l];
        }
        // Dividing the NAO count by 2l + 1 gives whole sub-shells. For Z = 26 the filling occupies
        // 4 s, 2 p and 1 d sub-shells; if the minimal basis has 2 s, 3 p and 5 d NAOs, m is 2, 1,
        // 1, the core is 2*2 + 6*1 = 10 electrons and the charge becomes 16. The clamp at zero
        // keeps surplus sub-shells of one l from cancelling missing ones of another.
        const int m[4] = {c[0], c[1] / 3, c[2] / 5, c[3] / 7};
        const ShellCounts occ = count_occupied_shells(Z);
        const int o[4] = {occ[0], occ[1], occ[2], occ[3]};
        const int core = 2 * std::max(0, o[0] - m[0]) + 6 * std::max(0, o[1] - m[1]) +
                         10 * std::max(0, o[2] - m[2]) + 14 * std::max(0, o[3] - m[3]);
        wf.nuclear_charges[k] = Z - core;
    }

    wf.n_ao = ps.n_ao;
    wf.n_shells = ps.n_shells;
    wf.n_prims = ps.n_prims;
    wf.n_electrons = static_cast<int>(n_el);
    wf.n_alpha = static_cast<int>(n_a);
    wf.n_beta = static_cast<int>(n_b);
    double z_sum = 0.0;
    for (double q : wf.nuclear_charges) z_sum += q;
    // The charge must use the effective nuclear charges, because electrons replaced by a core
    // potential are absent from the density trace too: 16 against 14 electrons gives +2, where the
    // full Z of 26 would give +12.
    wf.charge = static_cast<int>(nint(z_sum) - n_el);
    wf.multiplicity = multiplicity_from_counts(n_a, n_b);
    wf.unrestricted = spin_blocks;

    // Fractional NAO occupations mark a correlated (post-HF) density.
    if (ps.n_nao > 0) {
        // A single determinant has spin-density eigenvalues of 0 and 1, while its total density
        // also allows 2, so each kind of density is compared with its own set.
        if (spin_blocks)
            wf.post_hf_density = has_fractional_occupation(ps.dmnao_alpha, {0.0, 1.0}) ||
                                 has_fractional_occupation(ps.dmnao_beta, {0.0, 1.0});
        else
            wf.post_hf_density = has_fractional_occupation(ps.dmnao_total, {0.0, 1.0, 2.0});
    }

    wf.has_S = false;
    wf.has_D = false;
    wf.density_source = "SCF";
    wf.n_mo_total = 0;
    wf.source_file = file_name.size() > 512 ? file_name.substr(0, 512) : file_name;
    wf.input_format = 4;
}

void nbo49_cache_archive(const parser_state& ps) {
    // NAO cache.
    nbo49_cache_valid = false;
    // The valid flag was lowered first and is raised only after the last copy, so a copy that
    // throws leaves the cache marked unusable rather than half old and half new.
    nbo49_n_nao = ps.n_nao;
    nbo49_aonao = ps.aonao;
    nbo49_dmnao_total = ps.dmnao_total;
    nbo49_dmnao_alpha = ps.dmnao_alpha;
    nbo49_dmnao_beta = ps.dmnao_beta;
    nbo49_nao_atom_map = ps.nao_atom;
    nbo49_nao_type_codes = ps.nao_label;
    nbo49_nmb_mask = ps.nmb_mask;
    nbo49_atomic_numbers = ps.atom_z;
    nbo49_cache_valid = true;

    // Archive record.
    nbo49data& d = nbo49_full_data;
    // The record has to be emptied first, since the atom symbols and the NAO atom map are appended
    // to below and would otherwise grow with each read.
    nbo49_data_free(d);
    d.source_file = ps.file_name;
    d.n_ao = ps.n_ao;
    d.n_nao = ps.n_nao;
    d.n_atoms = ps.n_atoms;
    d.n_shells = ps.n_shells;
    d.n_prims = ps.n_prims;
    d.open_shell = ps.open_shell && !ps.dmnao_alpha.empty() && !ps.dmnao_beta.empty();
    d.has_basis = ps.n_prims > 0 && ps.n_shells > 0 && !ps.shell_atom.empty();
    d.loaded = 1;
    d.atomic_numbers = ps.atom_z;
    d.coords = ps.atom_xyz;
    for (int z : ps.atom_z) d.atom_symbols.push_back(nbo49_atom_symbol(z));
    d.shell_atom = ps.shell_atom;
    d.shell_type = ps.shell_type;
    d.shell_nprim = ps.shell_nprim;
    d.shell_first_prim = ps.shell_first_prim;
    d.shell_ncomp = ps.shell_ncodes;
    d.shell_ao_codes = ps.shell_codes;
    d.prim_exp = ps.prim_exp;
    if (ps.n_prims > 0) {
        // Row 0 holds the coefficient of the shell's own l, or the s part of a combined sp shell;
        // row 1 holds the p part of sp shells and is zero for other types.
        d.prim_coef.assign(2, ps.n_prims, 0.0);
        for (int i = 0; i < ps.n_prims; ++i) {
            if (!ps.prim_coef.empty()) d.prim_coef(0, i) = ps.prim_coef[i];
            if (!ps.prim_coef_p.empty()) d.prim_coef(1, i) = ps.prim_coef_p[i];
        }
    }
    d.aonao = ps.aonao;
    d.dmnao_total = ps.dmnao_total;
    d.dmnao_alpha = ps.dmnao_alpha;
    d.dmnao_beta = ps.dmnao_beta;
    for (int a : ps.nao_atom) d.nao_atom_map.push_back(a - 1);
    d.nmb_mask = ps.nmb_mask;
    d.n_nmb = static_cast<int>(std::count(ps.nmb_mask.begin(), ps.nmb_mask.end(), true));
    d.nao_info.assign(ps.nao_label.size(), orbitalinfo{});
    // The label table sets the number of entries. Where a shorter atom table or mask runs out, the
    // entry gets atom 0 and flag 0 instead of reading past the end.
    for (std::size_t k = 0; k < ps.nao_label.size(); ++k) {
        const nbo49_code c = nbo49_decode_code(ps.nao_label[k]);
        orbitalinfo& o = d.nao_info[k];
        o.index = static_cast<int>(k);
        o.atom = k < ps.nao_atom.size() ? ps.nao_atom[k] - 1 : 0;
        o.l = c.l;
        o.pure = c.pure;
        o.component = c.component;
        o.flag = k < ps.nmb_mask.size() && ps.nmb_mask[k] ? 1 : 0;
        o.n = 0;
    }
}

bool nbo49_dmnao_trace(double& t) {
    // The sum is cleared before the test, so the caller gets 0 rather than an old value along with
    // false.
    t = 0.0;
    if (!nbo49_cache_valid || nbo49_dmnao_total.empty()) return false;
    for (int i = 0; i < nbo49_dmnao_total.rows; ++i) t += nbo49_dmnao_total(i, i);
    return true;
}

}  // namespace pravik
