/*
 * The bond delocalization density is diagonalised first, its eigenvectors are then selected
 * automatically, by list or not at all, and a selection projects the densities before the first
 * table is printed. run_nobd_stage drives these steps and keeps the results in the caller's
 * analysis_arrays, so a selection changes the matrices that later users of that record see. The
 * NOBD table shows the eigenvalues from before the cut, while the orbital and atomic tables read
 * the matrices as they stand after it. The NOBD and orbital tables translate positions in the
 * analysis basis to NAO positions through basis_indices. The two population tables skip atoms
 * whose diagonal element in pm is below 1.
 */
#include "driver/population_tables.h"

#include <algorithm>
#include <chrono>

#include "bop/connectivity.h"
#include "bop/density.h"
#include "core/console.h"
#include "core/fortran_format.h"
#include "driver/preflight.h"
#include "driver/report.h"

namespace pravik {

namespace {

// Inclusive lower limit for a row in the NOBD table. The text printed for an empty table spells
// the value out as 0.0001, so the two have to change together.
constexpr double kMinNobdOccupation = 1e-4;

// The spin columns are all or nothing: one null or empty matrix among the four switches the table
// to its spinless layout, so the row code can dereference all four pointers without further tests.
bool spin_set(const Matrix* a, const Matrix* b, const Matrix* c, const Matrix* d) {
    for (const Matrix* m : {a, b, c, d})
        if (m == nullptr || m->empty()) return false;
    return true;
}

// Replaces the density by its part in the span of the selected NOBDs.
void dissect(Matrix& m, const analysis_arrays& a) {
    // An empty matrix stays empty, so a density that was not built is not turned into one.
    if (m.empty()) return;
    // The projection reads m while it fills its result, so the result goes into a separate matrix
    // and is moved back afterwards.
    Matrix m_dissect;
    nobd_subset_density(m, a.nobd_vec, a.nobd_selected, m_dissect);
    m = std::move(m_dissect);
}

// Describes each analysis-basis function for select_nobds. Entry i belongs to row i of the NOBD
// vectors, while its atom and quantum numbers are looked up at NAO position k, because the
// analysis basis may be a subset of the NAOs.
std::vector<orbitalinfo> sub_orbital_info(const analysis_arrays& a, const naodata& nao) {
    std::vector<orbitalinfo> info(static_cast<std::size_t>(a.n_sub));
    for (int i = 0; i < a.n_sub; ++i) {
        const int k = a.basis_indices[i];
        // nao_atom counts atoms from 1 and the record takes them from 0, hence the subtraction.
        info[i] = orbitalinfo{i, nao.nao_atom[k] - 1, nao.nao_l[k], 1,
                              lm_to_shell_position(nao.nao_l[k], nao.nao_m[k]), 1, nao.nao_n[k]};
    }
    return info;
}

// Sums diagonal elements over a range that is 1-based and includes both ends: first 6 and last 10
// add elements (5,5) to (9,9). A last below first gives 0.
double diag_sum(const Matrix& m, int first, int last) {
    double s = 0.0;
    for (int i = first; i <= last; ++i) s += m(i - 1, i - 1);
    return s;
}

}  // namespace

std::string orbital_label(int n, int l, int c) {
    static const char kLetters[] = "spdfghik";
    std::string label = fmt_i(n, 1);
    // An s function has no running number, and the three blanks keep the label at five characters:
    // n = 2 gives "2s   ".
    if (l <= 0) return label + "s   ";
    // The letters cover l up to 7, and a higher l prints as '?' instead of reading past the
    // string. With n = 2, l = 1 and c = 3 the label is "2p3", filled up to five characters.
    label += (l <= 7 ? kLetters[l] : '?');
    label += fmt_i0(c);
    return fixed_field(label, 5);
}

void print_nobd_table(const Matrix& nobd_vec, const std::vector<double>& nobd_val,
                      const std::vector<std::int32_t>& nao_l, const std::vector<std::int32_t>& basis_indices,
                      int n_sub, const std::vector<std::int32_t>& nobd_selected) {
    // Counting the rows first lets an empty table be replaced by one sentence before a header is
    // printed. The count also serves as the loop end below, which works only while nobd_val is
    // sorted in descending order.
    int k = 0;
    for (int j = 0; j < n_sub; ++j)
        if (nobd_val[j] >= kMinNobdOccupation) ++k;
    con_line();
    if (k == 0) {
        con_line("  No NOBDs with occupation >= 0.0001 found.");
        return;
    }
    const std::string dashes =
        "   -----  ---    =======     -------  ---   -------  ---   -------  ---   -------  ---";
    con_line("  +-----------+-----------+-------------------------------------------------------------+");
    con_line("  |  NOBD (*) | Occupancy |      (s,p,d,f)-subshell contributions to spinless NOBD      |");
    con_line("  +-----------+-----------+-------------------------------------------------------------+");
    con_line("   Index  Sel     Total      s (l=0)  %s    p (l=1)  %p    d (l=2)  %d    f (l=3)  %f");
    con_line(dashes);
    // The occupations are in descending order, so NOBDs 1..k are the ones at or above 1e-4.
    for (int j = 0; j < k; ++j) {
        const double occ = nobd_val[j];
        // Squared coefficients gathered by angular momentum. For a normalised vector in an
        // orthonormal basis they add up to 1, so each is the share of the occupation carried by
        // that subshell type.
        double sq[4] = {0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < n_sub; ++i) {
            // Functions with l above 3 are counted in the f column, so the four shares still cover
            // the whole vector.
            const int l = std::clamp(nao_l[basis_indices[i]], 0, 3);
            sq[l] += nobd_vec(i, j) * nobd_vec(i, j);
        }
        std::string row = fmt_i(j + 1, 8) + "   ";
        // The star marks a kept NOBD. A selection vector shorter than the basis is allowed, and
        // rows beyond its end print without a star.
        row += (j < static_cast<int>(nobd_selected.size()) && nobd_selected[j] == 1) ? "*" : " ";
        row += fmt_f(occ, 12, 5);
        for (int l = 0; l < 4; ++l) {
            const double contrib = occ * sq[l];
            // The percentage refers to this NOBD's own occupation: with occ = 0.5 and a squared p
            // weight of 0.25, the p column shows 0.12500 and 25. Each share is rounded separately,
            // so a row need not add up to exactly 100.
            const int pct = occ > 1e-12 ? static_cast<int>(nint(100.0 * contrib / occ)) : 0;
            // The first column is two characters wider than the others to line up with the header
            // text.
            row += fmt_f(contrib, l == 0 ? 12 : 10, 5) + "  " + format_int3(pct);
        }
        con_line(row);
    }
    con_line(dashes);
    con_line();
}

void print_orbital_population_table(const Matrix& d_del, const Matrix& d_sub, const naodata& nao,
                                    const std::vector<std::int32_t>& basis_indices, int n_sub, const Matrix& pm,
                                    const std::string& basis_label, const std::vector<int>& atomic_numbers,
                                    const Matrix* d_del_alpha, const Matrix* d_del_beta,
                                    const Matrix* d_tot_alpha, const Matrix* d_tot_beta) {
    const bool spin = spin_set(d_del_alpha, d_del_beta, d_tot_alpha, d_tot_beta);
    const std::string dashes = "    -----  ---   -----  ----   =======  -------  -------    -------  -------  -------";
    con_line();
    con_line("  +------------+-------------+---------------------------+-----------------------------+");
    con_line("  |    Atom    |   Orbital   |  Electron delocalization  |     Electron population     |");
    con_line("  +------------+-------------+---------------------------+-----------------------------+");
    con_line("    Index  Sym   Index  " + trim_right(basis_label) +
             "     Total    Alpha    Beta       Total    Alpha    Beta");
    con_line(dashes);
    // Running number of the printed functions per (atom, n = 1..20, l = 0..7).
    const int n_atoms = pm.rows;
    // One flat array, indexed by atom, then n, then l. For the first atom, n = 2 and l = 1 use
    // slot (0 * 20 + 1) * 8 + 1 = 9, and for the second atom slot 169. The max keeps the size from
    // going negative.
    std::vector<int> counter(static_cast<std::size_t>(std::max(n_atoms, 0)) * 20 * 8, 0);
    for (int i = 0; i < n_sub; ++i) {
        const int k = basis_indices[i];
        const int atom = nao.nao_atom[k] - 1;
        // Skips functions of atoms outside the scope, and atom numbers that would index outside
        // pm. The printed orbital index is still i + 1, so it can jump where atoms are left out.
        if (atom < 0 || atom >= n_atoms || pm(atom, atom) < 1.0) continue;
        const int l = nao.nao_l[k], n = nao.nao_n[k];
        int c = 0;
        // The number grows in basis order, so three 2p functions of one atom become 2p1, 2p2 and
        // 2p3. Quantum numbers outside the array leave c at 0, which avoids an index out of
        // bounds.
        if (n >= 1 && n <= 20 && l >= 0 && l <= 7) c = ++counter[(static_cast<std::size_t>(atom) * 20 + (n - 1)) * 8 + l];
        // An atom without an entry in atomic_numbers is passed on as -1, so the row is still
        // printed.
        const int z = atom < static_cast<int>(atomic_numbers.size()) ? atomic_numbers[atom] : -1;
        std::string row = fmt_i(atom + 1, 9) + "  " + element_symbol2(z) + fmt_i(i + 1, 9) + "  " + orbital_label(n, l, c);
        if (spin) {
            row += fmt_f(d_del(i, i), 9, 5) + fmt_f((*d_del_alpha)(i, i), 9, 5) + fmt_f((*d_del_beta)(i, i), 9, 5) +
                   fmt_f(d_sub(i, i), 11, 5) + fmt_f((*d_tot_alpha)(i, i), 9, 5) + fmt_f((*d_tot_beta)(i, i), 9, 5);
        } else {
            // Dashes fill the alpha and beta columns, and the widths differ from the spin branch
            // because the blanks around the dashes supply part of the spacing.
            row += fmt_f(d_del(i, i), 9, 5) + "     -        -     " + fmt_f(d_sub(i, i), 9, 5) + "     -        -";
        }
        con_line(row);
    }
    con_line(dashes);
    con_line();
}

void print_atomic_population_table(const Matrix& d_del, const Matrix& d_sub, const IntMatrix& atom_ranges,
                                   const Matrix& pm, const std::vector<int>& atomic_numbers,
                                   const Matrix* d_del_alpha, const Matrix* d_del_beta,
                                   const Matrix* d_tot_alpha, const Matrix* d_tot_beta) {
    const bool spin = spin_set(d_del_alpha, d_del_beta, d_tot_alpha, d_tot_beta);
    const std::string dashes =
        "    -----  ---   =========   ---------   ---------   ---------   ---------   ---------";
    con_line();
    con_line("  +------------+-----------------------------------+-----------------------------------+");
    con_line("  |    Atom    |      Electron delocalization      |        Electron population        |");
    con_line("  +------------+-----------------------------------+-----------------------------------+");
    con_line("    Index  Sym     Total       Alpha       Beta        Total       Alpha       Beta");
    con_line(dashes);
    // Both matrices are indexed by atom below, so the smaller row count bounds the loop.
    const int n_atoms = std::min(pm.rows, atom_ranges.rows);
    // A vanishing negative delocalization (round-off) prints as zero; populations print as computed.
    auto shown = [](double x) { return (x > -1e-6 && x < 0.0) ? 0.0 : x; };
    for (int a = 0; a < n_atoms; ++a) {
        if (pm(a, a) < 1.0) continue;
        const int f = atom_ranges(a, 0), l = atom_ranges(a, 1);
        // Ranges are 1-based, so a first index of 0 or a last index before the first means that
        // the atom has no function in the analysis basis. Such an atom keeps its row, with sums of
        // 0.
        const bool has = f > 0 && l >= f;
        auto sum = [&](const Matrix& m) { return has ? diag_sum(m, f, l) : 0.0; };
        const int z = a < static_cast<int>(atomic_numbers.size()) ? atomic_numbers[a] : -1;
        std::string row = fmt_i(a + 1, 9) + "  " + element_symbol2(z);
        if (spin) {
            row += fmt_f(shown(sum(d_del)), 12, 5) + fmt_f(shown(sum(*d_del_alpha)), 12, 5) +
                   fmt_f(shown(sum(*d_del_beta)), 12, 5) + fmt_f(sum(d_sub), 12, 5) + fmt_f(sum(*d_tot_alpha), 12, 5) +
                   fmt_f(sum(*d_tot_beta), 12, 5);
        } else {
            row += fmt_f(shown(sum(d_del)), 12, 5) + "        -           -   " + fmt_f(sum(d_sub), 12, 5) +
                   "        -           -";
        }
        con_line(row);
    }
    con_line(dashes);
    con_line();
}

// The order matters: the eigensystem needs the full d_del, the selection needs the eigenvectors,
// and the cut has to come before printing. An error return happens before the cut, so the
// densities are then still whole, though the NOBD vectors and values have already been replaced.
int run_nobd_stage(analysis_arrays& a, const wavefunction& wf, const naodata& nao,
                   const nobd_stage_settings& settings) {
    const std::string stage_text = "Computing natural orbitals for bond delocalization (NOBD)...";
    if (!settings.quiet) print_stage_header(stage_text, false);
    const auto start = std::chrono::steady_clock::now();
    a.nobd_vec.clear();
    a.nobd_val.clear();
    int info = 0;
    compute_nobd_eigensystem(a.d_del, a.nobd_vec, a.nobd_val, info);
    if (info != 0) {
        // Continues the open stage line.
        con_line("  ERROR: compute_nobd_eigensystem info=" + fmt_i0(info));
        return 1;
    }
    if (!settings.quiet) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        print_stage_time(static_cast<int>(stage_text.size()), nint(seconds));
    }

    // A scope without any atom pair (a single atom, or no two bonded atoms in it) has no bond
    // delocalization and leaves the orbital and atomic tables without a row: say so instead.
    bool any_pair = false;
    // This is the same threshold on the pm diagonal that both population tables apply to their
    // rows, so without a pair neither table would have anything to show.
    for (int atom = 0; atom < a.pm.rows && atom < a.pm.cols; ++atom) any_pair = any_pair || a.pm(atom, atom) >= 1.0;

    const int n_sub = a.n_sub;
    // Every NOBD counts as selected by default, so the table stars them all. The separate flag
    // below decides whether the densities are cut, since projecting onto the full set would be
    // needless work.
    a.nobd_selected.assign(static_cast<std::size_t>(n_sub), 1);
    bool selection = false;
    if (settings.auto_pi) {
        const std::vector<orbitalinfo> info_list = sub_orbital_info(a, nao);
        a.nobd_selected.clear();
        int n_selected = 0;
        select_nobds(a.nobd_vec, a.nobd_val, info_list, wf.coords, wf.n_atoms, n_sub, a.wiberg_bo_matrix,
                     a.nobd_selected, n_selected);
        if (n_selected == 0) {
            // The automatic choice found nothing, so the full set is restored and the flag stays
            // false, leaving the densities uncut.
            a.nobd_selected.assign(static_cast<std::size_t>(n_sub), 1);
            // Without a list the user would otherwise take the whole delocalized density for a pi
            // density (ethylene's one pi bond has no third centre to delocalize over).
            if (!settings.quiet && any_pair && trim(settings.select_list).empty()) {
                con_line("  NOTE: --auto-pi found no pi-type NOBD (no pi system delocalized over three or more");
                con_line("        atoms): every NOBD is kept, and the numbers below are those of all NOBDs.");
            }
        } else {
            selection = true;
        }
    }
    if (!trim(settings.select_list).empty()) {
        // An explicit list replaces the automatic choice and does not add to it: the vector
        // restarts from zeros, and with both options only the listed NOBDs stay.
        a.nobd_selected.assign(static_cast<std::size_t>(n_sub), 0);
        std::vector<std::int32_t> listed;
        int n_listed = 0, ierr = 0;
        // The limit here is n_sub, the real number of NOBDs, so a number that passed the earlier
        // check against the larger AO basis can still be refused.
        parse_atom_list(settings.select_list, n_sub, listed, n_listed, ierr, "NOBD");
        const std::vector<std::string> errors =
            select_nobd_list_errors(settings.select_list, ierr, n_listed, n_sub, true);
        if (!errors.empty()) {
            for (const std::string& line : errors) con_line(line);
            return 1;
        }
        // The entries are used as zero-based positions, and a repeated entry just sets the same
        // flag again.
        for (std::int32_t v : listed)
            if (v >= 0 && v < n_sub) a.nobd_selected[v] = 1;
        selection = true;
    }
    // Both sources of a selection meet here, so each density is projected once. The spin blocks
    // are cut with the same vectors, which keeps the alpha and beta columns consistent with the
    // totals.
    if (selection) {
        dissect(a.d_del, a);
        dissect(a.d_sub, a);
        if (a.spin) {
            dissect(a.d_del_alpha, a);
            dissect(a.d_del_beta, a);
            dissect(a.d_tot_alpha, a);
            dissect(a.d_tot_beta, a);
        }
        // Records in the shared arrays that the densities now cover only the selected NOBDs.
        a.dissected = 1;
    }

    const bool quiet = settings.quiet, verbose = settings.verbose;
    // Verbose prints this table even in a quiet run, where just the section header is dropped.
    // Otherwise it appears when an option concerning NOBDs was given.
    const bool nobd_table =
        verbose || (!quiet && (settings.auto_pi || settings.select_without_list ||
                               !trim(settings.select_list).empty() || settings.output_nobd));
    const bool orbital_table = any_pair && (verbose || (settings.output_ao && !quiet));
    const bool atomic_table = any_pair && !quiet;
    // Null pointers for a spinless run make spin_set return false, which selects the layout with
    // dashes.
    const Matrix* sa = a.spin ? &a.d_del_alpha : nullptr;
    const Matrix* sb = a.spin ? &a.d_del_beta : nullptr;
    const Matrix* ta = a.spin ? &a.d_tot_alpha : nullptr;
    const Matrix* tb = a.spin ? &a.d_tot_beta : nullptr;
    if (nobd_table) {
        if (!quiet) print_section_header("Printing results of electron population analysis in NOBD resolution...");
        print_nobd_table(a.nobd_vec, a.nobd_val, nao.nao_l, a.basis_indices, n_sub, a.nobd_selected);
    }
    if (orbital_table) {
        if (!quiet)
            print_section_header("Printing results of electron population analysis in orbital resolution...");
        const char* labels[] = {"NAO", "NMB", "NVB"};
        // Codes 1 to 3 map to array positions 0 to 2, and another code leaves the column title
        // blank instead of reading outside the array.
        const std::string label =
            settings.basis_code >= 1 && settings.basis_code <= 3 ? labels[settings.basis_code - 1] : "";
        print_orbital_population_table(a.d_del, a.d_sub, nao, a.basis_indices, n_sub, a.pm, label, wf.atomic_numbers,
                                       sa, sb, ta, tb);
    }
    if (atomic_table) {
        print_section_header("Printing results of electron population analysis in atomic resolution...");
        print_atomic_population_table(a.d_del, a.d_sub, a.atom_ranges, a.pm, wf.atomic_numbers, sa, sb, ta, tb);
    }
    if (!any_pair && !quiet) {
        con_line();
        con_line(wf.n_atoms == 1 ? "  NOTE: a single atom has no atom pair to analyse: there is no bond delocalization,"
                                 : "  NOTE: no two atoms of the scope are bonded: with no atom pair to analyse there is no");
        con_line(wf.n_atoms == 1 ? "        and no population table is printed."
                                 : "        bond delocalization, and no population table is printed.");
        con_line();
    }
    return 0;
}

}  // namespace pravik
