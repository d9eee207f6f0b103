/*
 * Checks a loaded wavefunction for consistency and searches for a function order that makes its
 * orbitals orthonormal. The geometry and electron-count checks print nothing: they return message
 * lines, an empty list meaning no complaint, and leave it to the caller to print and stop. The
 * overlap test and the convention probe write their own blocks and return a verdict. Both judge
 * orbitals by how far C^T S C is from the identity, computed by ctsc and residual_of. Only the
 * probe modifies the record, replacing mo_coeffs after each l it handles.
 */
#include "driver/validation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/wavefunction.h"

namespace pravik {

namespace {

const std::string kRule(74, '=');

void print_mode_header(const std::string& title) {
    con_line();
    con_line(kRule);
    con_line(title);
    con_line(kRule);
}

// C^T S C with the two products S.C and C^T.(S.C).
void ctsc(const Matrix& C, const Matrix& S, Matrix& SC, Matrix& M) {
    // S.C is formed first, so that the second product only joins two AO-by-MO matrices and M ends
    // up with one row and column per orbital. The factor 0.0 keeps results of an earlier candidate
    // in SC and M out of the new ones.
    blas_gemm('N', 'N', 1.0, S, C, 0.0, SC);
    blas_gemm('T', 'N', 1.0, C, SC, 0.0, M);
}

double residual_of(const Matrix& M) {
    // This is the largest single element of |M - I|, not a sum, so one bad orbital pair shows at
    // full size however many orbitals there are. A matrix without elements gives 0.
    double r = 0.0;
    for (int j = 0; j < M.cols; ++j)
        for (int i = 0; i < M.rows; ++i) r = std::max(r, std::fabs(M(i, j) - (i == j ? 1.0 : 0.0)));
    return r;
}

// trial := C with, in every listed shell, row first+k-1 taken from row first+perm[k]-1 and
// negated when bit k-1 of the sign mask is set (perm 1-based).
void permuted_rows(const Matrix& C, const std::vector<int>& firsts, const std::vector<int>& perm,
                   unsigned mask, Matrix& trial) {
    // Rows outside the listed shells stay as in C. Values are read from C and written to trial, so
    // a row already replaced is never read again; the two must therefore be different matrices.
    trial = C;
    const int n = static_cast<int>(perm.size());
    for (int first : firsts) {
        for (int k = 0; k < n; ++k) {
            const int dst = first - 1 + k;
            // With first = 5, perm = {2, 1, 3} and mask = 1, k = 0 writes row 4 (0-based) from row
            // 5 and negates it, since bit 0 is set. k = 1 then writes row 5 from row 4 unchanged
            // in sign. The sign thus belongs to the destination position, not to the source.
            const int src = first - 1 + perm[k] - 1;
            const double sign = (mask >> k) & 1u ? -1.0 : 1.0;
            for (int j = 0; j < C.cols; ++j) trial(dst, j) = sign * C(src, j);
        }
    }
}

}  // namespace

double orthonormality_residual(const Matrix& C, const Matrix& S) {
    // Without orbitals there is nothing to violate orthonormality, and the matrix products are
    // skipped.
    if (C.cols == 0) return 0.0;
    Matrix SC, M;
    ctsc(C, S, SC, M);
    return residual_of(M);
}

// The verdict rests on the electron count alone. The fingerprints below are hints for finding the
// cause of a failure and do not change the returned value.
bool print_overlap_test(const wavefunction& wf, bool nbo49, double nbo49_count) {
    double count = 0.0;
    if (nbo49) {
        count = nbo49_count;
    } else {
        int ierr = 0;
        count = trace_DS(wf, ierr);
    }
    const double deviation = std::fabs(count - static_cast<double>(wf.n_electrons));

    con_line();
    con_line(kRule);
    con_line(nbo49 ? "  Overlap validation:  Tr(DMNAO)  vs  N_electrons"
                   : "  Overlap validation:  Tr(D_ao . S_ao)  vs  N_electrons");
    con_line(kRule);
    con_line(std::string(nbo49 ? "    Tr(DMNAO)    =" : "    Tr(D_ao*S_ao) =") + fmt_f(count, 14, 6));
    con_line("    N_electrons   = " + fmt_i0(wf.n_electrons));
    con_line("    |deviation|   = " + fmt_es(deviation, 12, 4));

    const int n = wf.n_ao;
    // The fingerprints need an overlap matrix covering all n_ao functions; otherwise the block
    // goes straight to the result.
    if (!nbo49 && !wf.S_ao.empty() && n >= 1 && wf.S_ao.rows >= n && wf.S_ao.cols >= n) {
        double smin = wf.S_ao(0, 0), smax = wf.S_ao(0, 0);
        int imin = 1, imax = 1, off = 0;
        for (int i = 0; i < n; ++i) {
            const double s = wf.S_ao(i, i);
            // The strict comparisons keep the first AO among equal values, and the numbers stored
            // for printing are 1-based.
            if (s < smin) smin = s, imin = i + 1;
            if (s > smax) smax = s, imax = i + 1;
            // A normalised function has a diagonal overlap of 1, so this counts the functions
            // whose scaling differs from that by more than 1e-3.
            if (std::fabs(s - 1.0) > 1e-3) ++off;
        }
        con_line();
        con_line("  Convention fingerprints:");
        con_line("    min diag(S_ao) = " + fmt_f(smin, 14, 6) + "    (AO #" + fmt_i0(imin) + ")");
        con_line("    max diag(S_ao) = " + fmt_f(smax, 14, 6) + "    (AO #" + fmt_i0(imax) + ")");
        con_line("    AOs with |diag(S)-1| > 1e-3:  " + fmt_i0(off) + "  / " + fmt_i0(n) + "  (clean basis: 0)");
        if (!wf.mo_coeffs.empty() && wf.n_mo >= 1 && wf.mo_coeffs.rows == n) {
            Matrix SC, M;
            ctsc(wf.mo_coeffs, wf.S_ao, SC, M);
            // The sum runs over both triangles, so each pair of orbitals contributes twice. Next
            // to the maximum it tells one bad pair from a small error spread over many.
            double offsum = 0.0;
            for (int j = 0; j < M.cols; ++j)
                for (int i = 0; i < M.rows; ++i)
                    if (i != j) offsum += std::fabs(M(i, j));
            con_line("    max |CtSC - I|_ij             = " + fmt_es(residual_of(M), 12, 4));
            con_line("    sum |CtSC|_off-diag           = " + fmt_es(offsum, 12, 4));
        }
    }

    // A count that is not a number fails, because its comparison with 1e-5 is false.
    const bool pass = deviation < 1e-5;
    con_line();
    con_line(std::string(pass ? "  RESULT: PASS   (deviation " : "  RESULT: FAIL   (deviation ") +
             fmt_es(deviation, 10, 2) + ")");
    return pass;
}

std::vector<std::string> electron_count_mismatch(double density_count, int n_electrons) {
    const double n = static_cast<double>(n_electrons);
    // The floor of 1e-3 holds up to 100 electrons; above that the tolerance grows in proportion,
    // for example 1e-3 * 250 / 100 = 0.0025 for 250 electrons.
    const double tolerance = std::max(1e-3, 1e-3 * std::fabs(n) / 100.0);
    // Agreement is what gets tested, so a count that is not a number fails the comparison and goes
    // on to the error lines.
    if (std::fabs(density_count - n) <= tolerance) return {};
    // Fixed notation is kept for finite counts below 1e12; huge or non-finite ones go through the
    // exponent format.
    const std::string count = std::isfinite(density_count) && std::fabs(density_count) < 1e12
                                  ? trim(fmt_f(density_count, 30, 6))
                                  : trim(fmt_es_e3(density_count, 30, 6));
    return {"  ERROR: the density holds " + count + " electrons (Tr(D*S)), but the input states " +
                fmt_i0(n_electrons) + " electrons.",
            "         The file is damaged or inconsistent; nothing is analysed."};
}

namespace {

// "atom 3 (O)", or "atom 3" when the record has no symbol for it.
std::string atom_name(const wavefunction& wf, int a) {
    // The index a is 0-based, as in the arrays, and is printed from 1. A symbol list shorter than
    // the atom list is allowed.
    const std::string sym = a < static_cast<int>(wf.atom_symbols.size()) ? trim(wf.atom_symbols[a]) : "";
    return "atom " + fmt_i0(a + 1) + (sym.empty() ? "" : " (" + sym + ")");
}

// Atoms in order along x (a non-finite coordinate, refused before, sorts as 0), so that the pair
// searches compare only neighbours within their distance in x: linear in practice.
std::vector<int> atoms_along_x(const wavefunction& wf, std::vector<double>& x) {
    // The returned order lists atom indices by increasing x, while the x array stays indexed by
    // atom, so callers read x[order[i]].
    const int n = wf.n_atoms;
    x.assign(static_cast<std::size_t>(n), 0.0);
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a) {
        order[a] = a;
        // A value that is not a number would break the ordering that the sort requires, so it is
        // replaced by 0 for sorting only; distance still reads the original coordinates.
        x[a] = std::isfinite(wf.coords(a, 0)) ? wf.coords(a, 0) : 0.0;
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return x[a] < x[b]; });
    return order;
}

double distance(const wavefunction& wf, int a, int b) {
    double r2 = 0.0;
    for (int c = 0; c < 3; ++c) r2 += (wf.coords(b, c) - wf.coords(a, c)) * (wf.coords(b, c) - wf.coords(a, c));
    return std::sqrt(r2);
}

}  // namespace

std::vector<std::string> far_atoms(const wavefunction& wf) {
    // Largest |coordinate|, Angstrom. The basis-set analysis depends only on differences of
    // positions and gives the same numbers for a molecule moved 1e9 Angstrom away, but the
    // GFN2-xTB model of a bare geometry does not: its printed populations move in the fifth
    // decimal once the molecule lies 5e3 Angstrom from the origin, in the fourth at 1e4, by a
    // fifth of the delocalization at 1e5, and its energy is off by thousands of hartree at 1e6.
    // 1e4 Angstrom is where the model still computes sensibly; it is also the end of the PDB
    // coordinate fields (8.3, up to 9999.999), far beyond any molecule of a density analysis. A
    // coordinate beyond it is a damaged number (a lost exponent sign, a unit error), not a
    // position.
    constexpr double kMaxCoordinate = 1.0e4;
    static const char* const kAxis[3] = {"x", "y", "z"};
    // Without a full set of three coordinates per atom there is nothing to judge, and the check
    // reports no error.
    if (wf.coords.rows < wf.n_atoms || wf.coords.cols < 3) return {};
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int c = 0; c < 3; ++c) {
            const double v = wf.coords(a, c);
            // Written as "within the limit, go on", so that NaN and infinity fall through to the
            // error as well. Exactly 1e4 is still accepted. The first offender in atom order, then
            // x, y, z, ends the search.
            if (std::fabs(v) <= kMaxCoordinate) continue;
            return {"  ERROR: " + atom_name(wf, a) + " lies at " + kAxis[c] + " = " + trim(fmt_es_e3(v, 14, 6)) +
                        " Angstrom, beyond the 1E+04 Angstrom from the origin within which the model computes sensibly.",
                    "         Check the geometry (a whole molecule far from the origin can be moved with --xyz-center "
                    "geom)."};
        }
    return {};
}

std::vector<std::string> close_atoms(const wavefunction& wf, int max_lines) {
    constexpr double kWarnDistance = 0.5;   // Angstrom: shorter than any bond (H2: 0.74)
    constexpr double kMinDistance = 0.01;   // Angstrom: refused by coincident_atoms
    const int n = wf.n_atoms;
    if (n < 2 || wf.coords.rows < n || wf.coords.cols < 3) return {};
    std::vector<double> x;
    const std::vector<int> order = atoms_along_x(wf, x);
    // Pairs are found in the order along x, so they are collected first and sorted by atom number
    // before any line is written.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n; ++i) {
        const int a = order[i];
        for (int k = i + 1; k < n; ++k) {
            const int b = order[k];
            // Atoms are sorted by x and a distance is never shorter than its x part, so once the x
            // gap reaches the limit no later atom can be close. With x = 0.0, 0.3 and 0.9, the
            // first atom is compared with the second and the loop stops at the third.
            if (!(x[b] - x[a] < kWarnDistance)) break;
            const double r = distance(wf, a, b);
            // Pairs below 0.01 Angstrom are left out, since coincident_atoms reports those as
            // errors. The smaller index goes first, which makes the sort below follow the atom
            // numbering.
            if (r < kWarnDistance && r >= kMinDistance) pairs.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::string> lines;
    for (const auto& [a, b] : pairs) {
        // With 14 pairs and max_lines = 10, ten pairs are named and an eleventh line counts the
        // other 4. Exactly max_lines pairs produce no counting line.
        if (static_cast<int>(lines.size()) == max_lines) {
            lines.push_back("  WARNING: ... and " + fmt_i0(static_cast<long long>(pairs.size()) - max_lines) +
                            " more pairs of atoms closer than 0.5 Angstrom.");
            break;
        }
        lines.push_back("  WARNING: " + atom_name(wf, a) + " and " + atom_name(wf, b) + " are " +
                        trim(fmt_f(distance(wf, a, b), 20, 6)) +
                        " Angstrom apart, closer than any bond (0.5 Angstrom); check the geometry.");
    }
    return lines;
}

// The search ends at the first pair met in the order along x, which need not be the pair with the
// lowest atom numbers; within the message the lower number is named first.
std::vector<std::string> coincident_atoms(const wavefunction& wf) {
    constexpr double kMinDistance = 0.01;  // Angstrom
    const int n = wf.n_atoms;
    if (n < 2 || wf.coords.rows < n || wf.coords.cols < 3) return {};
    std::vector<double> x;
    const std::vector<int> order = atoms_along_x(wf, x);
    for (int i = 0; i < n; ++i) {
        const int a = order[i];
        for (int k = i + 1; k < n; ++k) {
            const int b = order[k];
            // The same early stop as in close_atoms, with the smaller limit, so few pairs need a
            // full distance.
            if (!(x[b] - x[a] < kMinDistance)) break;
            const double r = distance(wf, a, b);
            if (!(r < kMinDistance)) continue;
            return {"  ERROR: " + atom_name(wf, std::min(a, b)) + " and " + atom_name(wf, std::max(a, b)) + " are " +
                        trim(fmt_f(r, 20, 6)) + " Angstrom apart (less than 0.01 Angstrom).",
                    "         Atoms at the same position give no meaningful density; check the geometry."};
        }
    }
    return {};
}

// For each l the candidates are applied to all shells of that l at once, and the best one is
// written back before the next l is searched. Each later search therefore starts from the
// corrected orbitals, and mo_coeffs stays changed even when the returned status is 1.
int run_convention_probe(wavefunction& wf) {
    print_mode_header("  --probe-conventions :  per-L PERMUTATION search on mo_coeffs");
    con_line("  For each L target, enumerate (2L+1)! permutations of the m-ordering;");
    con_line("  pick the permutation that minimises \u2016C\u1d40SC - I\u2016_\u221e. Cap at 12! to keep");
    con_line("  the search tractable; a single (2L+1)! search is the natural unit.");

    const int n_ao = wf.n_ao;
    if (wf.S_ao.empty() || wf.mo_coeffs.empty() || wf.mo_coeffs.rows != n_ao || wf.S_ao.rows != n_ao) {
        con_line("  ERROR: probe needs S_ao + mo_coeffs (native input only)");
        return 1;
    }

    Matrix trial, SC, M;
    for (int L = 4; L <= 7; ++L) {
        std::vector<int> firsts;
        std::vector<int> shells;
        for (int s = 0; s < wf.n_shells; ++s) {
            if (wf.shell_l[s] != L) continue;
            firsts.push_back(wf.shell_first_ao[s]);
            shells.push_back(s);
        }
        if (firsts.empty()) continue;
        const int s0 = shells[0];
        // The shell size comes from where the next shell starts, not from l: a first AO of 10
        // followed by a shell at 19 gives 9 functions. The last shell ends at n_ao, hence n_ao + 1
        // as its 1-based successor.
        const int next_first = s0 + 1 < wf.n_shells ? wf.shell_first_ao[s0 + 1] : n_ao + 1;
        const int n = next_first - firsts[0];
        // The limit bounds the sign patterns to 2^15 = 32768 per order and keeps the shift that
        // computes n_sign in range.
        if (n > 15) {
            con_line("  L=" + fmt_i0(L) + ": n_per_shell=" + fmt_i0(n) + " too big to brute-force; skipping");
            continue;
        }
        if (n < 1) continue;
        // A shell list whose rows would leave the matrix cannot be permuted.
        bool fits = true;
        // n was taken from the first shell of this l only, so every other shell is checked to hold
        // n rows. With f = 10 and n = 9 the last row is 18, which must not exceed n_ao.
        for (int f : firsts) fits = fits && f >= 1 && f - 1 + n <= n_ao;
        if (!fits) continue;

        // Up to 7 functions every order is tried, at most 7! = 5040. Beyond that 9 functions would
        // already mean 362880 orders, each with 512 sign patterns, so only the list of
        // pair_swap_permutation is searched.
        const bool full = n <= 7;
        long long n_perm = 1;
        if (full) {
            for (int k = 2; k <= n; ++k) n_perm *= k;
        } else {
            std::vector<int> tmp;
            int np = 0;
            // This call serves only to obtain the number of orders in the list; the permutation it
            // fills in is discarded.
            pair_swap_permutation(0, n, tmp, np);
            n_perm = np;
        }
        const unsigned n_sign = 1u << n;
        con_line();
        con_line("  L=" + fmt_i0(L) + " : " + fmt_i0(static_cast<long long>(firsts.size())) + " shells, " + fmt_i0(n) +
                 " AOs/shell, " + fmt_i0(n_perm) + (full ? " perms \u00d7 " : " pair-swap perms \u00d7 ") +
                 fmt_i0(n_sign) + " signs");

        double best = std::numeric_limits<double>::max();
        std::vector<int> perm(n), best_perm(n);
        unsigned best_mask = 0;
        for (int k = 0; k < n; ++k) perm[k] = best_perm[k] = k + 1;
        long long started = 0;
        bool stop = false;
        for (long long p = 0; p < n_perm && !stop; ++p) {
            if (full) {
                // The walk starts from the ascending order, which p = 0 uses as it stands; from
                // there next_permutation visits every order once.
                if (p > 0) std::next_permutation(perm.begin(), perm.end());
            } else {
                int np = 0;
                pair_swap_permutation(static_cast<int>(p), n, perm, np);
            }
            ++started;
            for (unsigned s = 0; s < n_sign; ++s) {
                permuted_rows(wf.mo_coeffs, firsts, perm, s, trial);
                ctsc(trial, wf.S_ao, SC, M);
                // The residual covers all orbitals and all shells, not just the rows being
                // permuted. With n_mo = 0 it counts as 0, which ends the search at the first
                // candidate.
                const double r = wf.n_mo == 0 ? 0.0 : residual_of(M);
                // The strict comparison keeps the earliest of equally good candidates.
                if (r < best) {
                    best = r;
                    best_perm = perm;
                    best_mask = s;
                }
                // A residual this small is taken as a match and ends both loops. The order in
                // progress still counts as scanned, although its remaining signs were not tried.
                if (r < 1e-7) {
                    stop = true;
                    break;
                }
            }
        }
        con_line("    scanned " + fmt_i0(started) + " of " + fmt_i0(n_perm) +
                 " perms \u00d7 all signs; best residual = " + fmt_es(best, 10, 2));
        std::string pl = "    perm = [ ";
        for (int v : best_perm) pl += fmt_i0(v) + " ";
        con_line(pl + "]");
        std::string sl = "    \u03c3    = [ ";
        // Entry k is the sign of position k after the reordering, matching how permuted_rows
        // applies the mask.
        for (int k = 0; k < n; ++k) sl += (best_mask >> k) & 1u ? "-1 " : "+1 ";
        con_line(sl + "]");

        // At this point trial holds the last candidate tried, which need not be the best, so the
        // best one is built again before it is stored.
        permuted_rows(wf.mo_coeffs, firsts, best_perm, best_mask, trial);
        wf.mo_coeffs = trial;
    }

    // Measured afresh on the stored orbitals, so it also reflects shells the search skipped. Its
    // limit of 1e-5 is looser than the 1e-7 that ends a search early.
    const double final_residual = orthonormality_residual(wf.mo_coeffs, wf.S_ao);
    con_line();
    con_line("  Final \u2016C\u1d40SC \u2212 I\u2016_\u221e after all corrections: " + fmt_es(final_residual, 10, 2));
    return final_residual < 1e-5 ? 0 : 1;
}

}  // namespace pravik
