#include "nbo49/nao_data.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "nao/element_shells.h"
#include "nbo49/archive.h"
#include "nbo49/basis_section.h"

namespace pravik {

namespace {

// Real-solid-harmonic m of component k of an NBO label code of angular momentum l: p as x, y, z;
// pure d as xy, xz, yz, x2-y2, z2; from f on the order m = 0, +1, -1, +2, -2, ...
int label_m(int l, int k) {
    if (l == 0) return 0;
    if (l == 1) {
        static constexpr int kP[4] = {0, 1, -1, 0};
        return k >= 1 && k <= 3 ? kP[k] : 0;
    }
    if (l == 2) {
        static constexpr int kD[6] = {0, -2, 1, -1, 2, 0};
        return k >= 1 && k <= 5 ? kD[k] : 0;
    }
    if (k <= 1) return 0;
    return k % 2 == 0 ? k / 2 : -(k - 1) / 2;
}

std::vector<double> diagonal(const Matrix& m) {
    std::vector<double> d(static_cast<std::size_t>(m.rows));
    for (int i = 0; i < m.rows; ++i) d[i] = m(i, i);
    return d;
}

}  // namespace

void populate_naodata_from_nbo49(naodata& nao, int& status) {
    nao_data_free(nao);
    status = 0;
    if (!nbo49_cache_valid) {
        con_line("  nbo49: no cached NAO data; was parse_nbo49_file called?");
        status = 7;
        return;
    }
    const int n = nbo49_n_nao;
    const int n_at = static_cast<int>(nbo49_atomic_numbers.size());
    if (nbo49_atomic_numbers.empty() || n == 0 || n_at == 0) {
        con_line("  nbo49: cached NAO data is empty");
        status = 7;
        return;
    }
    // The per-NAO tables index the per-atom arrays.
    if (static_cast<int>(nbo49_nao_atom_map.size()) != n || static_cast<int>(nbo49_nao_type_codes.size()) != n ||
        static_cast<int>(nbo49_nmb_mask.size()) != n || nbo49_dmnao_total.rows != n) {
        con_line("  nbo49: cached NAO tables do not match the NAO count");
        status = 7;
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (nbo49_nao_atom_map[i] < 1 || nbo49_nao_atom_map[i] > n_at) {
            con_line("  nbo49: NAO " + fmt_i0(i + 1) + " sits on atom " + fmt_i0(nbo49_nao_atom_map[i]) +
                     ", outside 1.." + fmt_i0(n_at));
            status = 7;
            return;
        }
    }

    nao.n_nao = n;
    nao.n_atoms = n_at;
    if (!nbo49_aonao.empty()) {
        nao.n_ao = nbo49_aonao.rows;
        nao.T_aonao = nbo49_aonao;
    }
    nao.D_nao = nbo49_dmnao_total;
    if (!nbo49_dmnao_alpha.empty() && !nbo49_dmnao_beta.empty()) {
        nao.unrestricted = true;
        nao.D_nao_alpha = nbo49_dmnao_alpha;
        nao.D_nao_beta = nbo49_dmnao_beta;
    }
    nao.nao_occ = diagonal(nao.D_nao);
    if (nao.unrestricted) {
        nao.nao_occ_alpha = diagonal(nao.D_nao_alpha);
        nao.nao_occ_beta = diagonal(nao.D_nao_beta);
    }

    // Labels: atom, l and m from the label code, valence for minimal-basis NAOs.
    std::vector<int> component(static_cast<std::size_t>(n));
    nao.nao_atom.resize(n);
    nao.nao_l.resize(n);
    nao.nao_m.resize(n);
    nao.nao_n.resize(n);
    nao.nao_type.resize(n);
    for (int i = 0; i < n; ++i) {
        const nbo49_code c = nbo49_decode_code(nbo49_nao_type_codes[i]);
        nao.nao_atom[i] = nbo49_nao_atom_map[i];
        nao.nao_l[i] = c.l;
        component[i] = c.component;
        nao.nao_m[i] = label_m(c.l, c.component);
        nao.nao_type[i] = nbo49_nmb_mask[i] ? 2 : 3;
    }

    // Shift of the n label: sub-shells of l that the atom's ground-state configuration occupies
    // but its minimal-basis NAOs do not cover (an inner core replaced by an ECP).
    std::vector<std::array<int, 4>> nmb_count(static_cast<std::size_t>(n_at), {0, 0, 0, 0});
    for (int i = 0; i < n; ++i) {
        const int l = nao.nao_l[i];
        if (nbo49_nmb_mask[i] && l >= 0 && l <= 3) ++nmb_count[nao.nao_atom[i] - 1][l];
    }
    std::vector<std::array<int, 4>> shift(static_cast<std::size_t>(n_at));
    for (int a = 0; a < n_at; ++a) {
        const ShellCounts occ = count_occupied_shells(nbo49_atomic_numbers[a]);
        shift[a][0] = std::max(0, occ[0] - nmb_count[a][0]);
        shift[a][1] = std::max(0, occ[1] - nmb_count[a][1] / 3);
        shift[a][2] = std::max(0, occ[2] - nmb_count[a][2] / 5);
        shift[a][3] = std::max(0, occ[3] - nmb_count[a][3] / 7);
    }
    // n = l + run position within consecutive NAOs of one (atom, l, component), plus the shift.
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const bool same = i > 0 && nao.nao_atom[i] == nao.nao_atom[i - 1] && nao.nao_l[i] == nao.nao_l[i - 1] &&
                          component[i] == component[i - 1];
        k = same ? k + 1 : 1;
        const int l = nao.nao_l[i];
        nao.nao_n[i] = l + k + (l >= 0 && l <= 3 ? shift[nao.nao_atom[i] - 1][l] : 0);
    }

    // Atom ranges (a gap inside an atom's NAOs is counted in its span).
    nao.atom_first_nao.assign(n_at, 0);
    nao.atom_last_nao.assign(n_at, -1);
    nao.atom_nao_count.assign(n_at, 0);
    for (int i = 0; i < n; ++i) {
        const int a = nao.nao_atom[i] - 1;
        if (nao.atom_first_nao[a] == 0) nao.atom_first_nao[a] = i + 1;
        nao.atom_last_nao[a] = i + 1;
    }
    for (int a = 0; a < n_at; ++a)
        nao.atom_nao_count[a] = std::max(0, nao.atom_last_nao[a] - nao.atom_first_nao[a] + 1);

    nao.post_hf = false;
    nao.fixdm_applied = false;
    nao.n_discrd_rounds = std::max(0, nao.n_ao - n);
}

}  // namespace pravik
