/*
 * Turns a loaded wavefunction or .49 archive into either an empty list or the error lines that say
 * which number breaks a physical rule. Small helpers build the messages. The numerical core is an
 * eigenvalue decomposition of a density in its overlap metric, plus a search for the largest
 * deviation of C^T S C from the unit matrix. The public checks choose matrices, limits and labels,
 * hand them to that core and return at the first failure. loaded_physics_errors runs them in a
 * fixed order, so later checks can rely on counts and charges that have already passed. The
 * rebuild of the density from its orbitals is a separate entry that this chain does not call.
 */
#include "driver/density_checks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fortran_format.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "linalg/lapack.h"
#include "linalg/linalg.h"
#include "nbo49/lane_basis.h"
#include "nbo49/output_fchk.h"
#include "readers/fchk.h"

namespace pravik {

namespace {

// Closing line of most refusals. The nine leading spaces align it with the text after "  ERROR: ",
// so continuation lines written elsewhere here use the same indent.
constexpr const char* kDamaged = "         The file is damaged or inconsistent; nothing is analysed.";

// A value for a message: fixed point with six decimals while it reads well, exponent form beyond.
std::string number_text(double x) {
    // The width of 40 leaves ample room for values below 1e9, and trim removes the padding. Fixed
    // point keeps six decimals, so a tolerance of 1e-4 prints as 0.000100, but anything below 5e-7
    // would read as zero.
    if (std::isfinite(x) && std::fabs(x) < 1e9) return trim(fmt_f(x, 40, 6));
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "+Infinity" : "-Infinity";
    return trim(fmt_es_e3(x, 40, 6));
}

// A count or a charge: an integer when it is one to the digits files print (Turbomole writes
// "-0.000"), otherwise as number_text.
std::string count_text(double x) {
    // The limit of 5e-4 is half a unit in the third decimal: 9.9997 prints as 10, while 9.999
    // stays 9.999000. Going through an integer also drops the sign of a negative zero. The 1e15
    // limit keeps the cast inside the range of long long.
    if (std::isfinite(x) && std::fabs(x) < 1e15 && std::fabs(x - std::nearbyint(x)) < 5e-4)
        return fmt_i0(static_cast<long long>(std::nearbyint(x)));
    return number_text(x);
}

// Prints the limits with the slack already added, so the message shows the range that was really
// applied: an upper limit of 2 gives -0.05 to 2.05.
std::string range_text(double upper) {
    std::string s = "[";
    s += number_text(-kOccupationSlack);
    s += ", ";
    s += number_text(upper + kOccupationSlack);
    return s + "]";
}

// "atom 3 (O)" or "atom 3".
std::string atom_name(const wavefunction& wf, int a) {
    // Atom indices are 0-based in the code and 1-based in messages. The symbol list may be shorter
    // than the atom list, in which case the number stands alone.
    const std::string sym = a < static_cast<int>(wf.atom_symbols.size()) ? trim(wf.atom_symbols[a]) : "";
    return "atom " + fmt_i0(a + 1) + (sym.empty() ? "" : " (" + sym + ")");
}

// The test n >= 1 makes an empty matrix fail even when n is 0, so callers can use this both as a
// presence test and as a shape test before any matrix product.
bool square_of(const Matrix& m, int n) { return n >= 1 && m.rows == n && m.cols == n; }

// M := S^1/2 D S^1/2 with S^1/2 from the eigenvalues of S clipped at zero (an overlap that is
// only numerically semi-definite).
bool reduce_by_square_root(const Matrix& D, const Matrix& S, Matrix& M) {
    const int n = S.rows;
    Matrix work = S, V;
    std::vector<double> w;
    int st = 0;
    sym_eigen(work, w, V, &st);
    if (st != 0) return false;
    Matrix scaled(n, n);
    for (int k = 0; k < n; ++k) {
        // The fourth root is intended: each column of V is scaled by w^1/4, so that scaled *
        // scaled^T carries w^1/2 and equals S^1/2. An eigenvalue of 0.0016 gives r = 0.2, and r *
        // r = 0.04 = sqrt(0.0016). Without the clip, a rounding value such as -1e-17 would turn
        // the whole root into NaN.
        const double r = std::sqrt(std::sqrt(std::max(w[k], 0.0)));
        for (int i = 0; i < n; ++i) scaled(i, k) = V(i, k) * r;
    }
    Matrix root(n, n), half_d(n, n);
    blas_gemm('N', 'T', 1.0, scaled, scaled, 0.0, root);
    blas_gemm('N', 'N', 1.0, root, D, 0.0, half_d);
    M.assign(n, n);
    blas_gemm('N', 'N', 1.0, half_d, root, 0.0, M);
    return true;
}

bool all_finite(const Matrix& m) {
    return std::all_of(m.data.begin(), m.data.end(), [](double x) { return std::isfinite(x); });
}

// The error lines of one density whose natural occupations leave their range.
std::vector<std::string> occupation_range_error(const std::string& what, const std::vector<double>& occ,
                                                double upper) {
    // The vector is reduced to its worst value, so one damaged density yields one message however
    // many occupations are out of range.
    const occupation_extreme e = occupation_outside(occ, upper, kOccupationSlack);
    if (!e.outside) return {};
    return {"  ERROR: " + what + " has the natural occupation " + number_text(e.value) + ", outside " +
                range_text(upper) + ".",
            kDamaged};
}

// Natural occupations of one density; a density that cannot be decomposed is refused as well.
std::vector<std::string> density_errors(const std::string& what, const Matrix& D, const Matrix& S, double upper) {
    // Non-finite entries are caught before the decomposition, because one NaN or infinity would
    // spread through the matrix products and hide the actual cause behind a failed or meaningless
    // eigenvalue result.
    if (!all_finite(D))
        return {"  ERROR: " + what + " holds a number that is not finite.", kDamaged};
    std::vector<double> occ;
    if (!natural_occupations(D, S, occ))
        return {"  ERROR: the natural occupations of " + what + " cannot be computed.", kDamaged};
    return occupation_range_error(what, occ, upper);
}

// Restricted open-shell orbitals are shared by both spins and may hold two electrons, so they
// count as spatial orbitals here even if the record is also marked unrestricted. The occupation
// limit and the grouping by spin both depend on this.
bool spin_orbitals(const wavefunction& wf) { return wf.unrestricted && !wf.rohf; }

// "orbital 4 (beta, energy -0.551757 Eh)": its place among the orbitals read, with what tells it.
std::string orbital_name(const wavefunction& wf, int j) {
    std::string about;
    // Spin code 2 is beta and every other code reads as alpha, the same rule that
    // orbital_overlap_errors uses to sort its columns.
    if (j < static_cast<int>(wf.mo_spin.size()) && spin_orbitals(wf)) about = wf.mo_spin[j] == 2 ? "beta" : "alpha";
    if (j < static_cast<int>(wf.mo_energy.size()))
        about += (about.empty() ? "" : ", ") + std::string("energy ") + number_text(wf.mo_energy[j]) + " Eh";
    return "orbital " + fmt_i0(j + 1) + (about.empty() ? "" : " (" + about + ")");
}

// The NAO density checks of one block of the archive.
std::vector<std::string> nao_density_errors(const std::string& what, const Matrix& dm, double upper) {
    // An absent block passes. NAOs are orthonormal, so the eigenvalues of the matrix itself are
    // the natural occupations and no overlap is needed.
    if (dm.empty()) return {};
    const int n = std::min(dm.rows, dm.cols);
    if (!all_finite(dm)) return {"  ERROR: " + what + " holds a number that is not finite.", kDamaged};
    int low = -1;
    // A diagonal element of a symmetric matrix cannot lie below its lowest eigenvalue, so a
    // population under the limit would also fail the eigenvalue test further down. Looking at the
    // diagonal first allows the message to name the NAO. The test low < 0 must come first, since
    // it keeps dm(low, low) from being read at index -1.
    for (int i = 0; i < n; ++i)
        if (dm(i, i) < -kOccupationSlack && (low < 0 || dm(i, i) < dm(low, low))) low = i;
    if (low >= 0)
        return {"  ERROR: " + what + " gives NAO " + fmt_i0(low + 1) + " the population " + number_text(dm(low, low)) +
                    " (below " + number_text(-kOccupationSlack) + ").",
                kDamaged};
    Matrix work = dm;
    std::vector<double> occ;
    int st = 0;
    sym_eigenvalues(work, occ, &st);
    if (st != 0) return {"  ERROR: the natural occupations of " + what + " cannot be computed.", kDamaged};
    return occupation_range_error(what, occ, upper);
}

// The overlap of the archive's AOs in the archive's own order, or an empty matrix when the
// archive has no usable basis.
Matrix archive_overlap(const nbo49data& a) {
    // The result is indexed by the lane's AOs, so coefficients must be brought into that order by
    // lane_ordered_naos before they are combined with it. Each failure on the way returns an empty
    // matrix, which callers treat as having no overlap to check against.
    if (!a.has_basis) return {};
    wavefunction w;
    Matrix T;
    int st = 0;
    nbo49_internal_basis(a, w, T, st);
    if (st != 0) return {};
    compute_overlap_ao(w, st);
    if (st != 0 || !square_of(w.S_ao, a.n_ao) || T.rows != a.n_ao || T.cols != a.n_ao) return {};
    // The lane's AOs are phi_lane_i = sum_k T(k, i) phi_k: S_lane = T^T S T.
    Matrix ST(a.n_ao, a.n_ao), S(a.n_ao, a.n_ao);
    blas_gemm('N', 'N', 1.0, w.S_ao, T, 0.0, ST);
    blas_gemm('T', 'N', 1.0, T, ST, 0.0, S);
    return S;
}

// Largest |C^T S C - I| with the pair where it occurs (0-based columns of C).
struct overlap_deviation {
    double value = 0.0;    // |(C^T S C)(i, j) - delta_ij|
    double element = 0.0;  // (C^T S C)(i, j)
    int i = 0;
    int j = 0;
};

// M is symmetric, so only pairs with i <= j are scanned. If a column has the norm 0.81, value is
// 0.19 and element is 0.81; the first serves the comparison, the second the message. Of equal
// deviations the first found is kept. C needs as many rows as S, which the callers check.
overlap_deviation largest_overlap_deviation(const Matrix& C, const Matrix& S) {
    overlap_deviation d;
    if (C.cols == 0) return d;
    Matrix SC(S.rows, C.cols), M(C.cols, C.cols);
    blas_gemm('N', 'N', 1.0, S, C, 0.0, SC);
    blas_gemm('T', 'N', 1.0, C, SC, 0.0, M);
    for (int j = 0; j < M.cols; ++j)
        for (int i = 0; i <= j; ++i) {
            const double v = std::fabs(M(i, j) - (i == j ? 1.0 : 0.0));
            // Written as a negated comparison because each ordinary comparison with NaN is false:
            // v > d.value would skip a NaN and let a damaged matrix pass.
            if (!(v <= d.value)) d = {v, M(i, j), i, j};  // NaN is kept as the worst
            if (std::isnan(v)) return d;
        }
    return d;
}

// The archive's NAOs with their rows in the lane's AO order, the order of archive_overlap (the
// archive numbers the functions of a shell by its own AO codes).
Matrix lane_ordered_naos(const nbo49data& a) {
    Matrix T = a.aonao;
    std::vector<int> map;
    int needs = 0;
    build_reorder_map(a, map, needs);
    // Rows are permuted only when a reordering is needed and the map covers every row. The work is
    // done on a copy, so the archive keeps its own order and the AO numbers in messages still
    // refer to it.
    if (needs && static_cast<int>(map.size()) == T.rows) permute_rows(T, map, T.rows, T.cols);
    return T;
}

// The NAOs orthonormal in the archive's own AO overlap S within kNaoOverlapTolerance; nothing to
// check without a basis.
std::vector<std::string> nao_orthonormality_errors(const nbo49data& a, const Matrix& S) {
    if (S.empty() || a.aonao.rows != S.rows || a.aonao.cols < 1) return {};
    const overlap_deviation d = largest_overlap_deviation(lane_ordered_naos(a), S);
    // A NaN deviation fails this comparison as well and goes on to the error.
    if (d.value <= kNaoOverlapTolerance) return {};
    const std::string what = d.i == d.j ? "the norm of NAO " + fmt_i0(d.i + 1)
                                        : "the overlap of NAO " + fmt_i0(d.i + 1) + " and NAO " + fmt_i0(d.j + 1);
    return {"  ERROR: the NAOs in the AO basis must be orthonormal in the archive's AO overlap, but " + what + " is " +
                number_text(d.element) + " (tolerance " + number_text(kNaoOverlapTolerance) + ").",
            kDamaged};
}

}  // namespace

bool natural_occupations(const Matrix& D, const Matrix& S, std::vector<double>& occ) {
    const int n = S.rows;
    occ.clear();
    if (!square_of(S, n) || !square_of(D, n)) return false;
    // The generalized problem through the Cholesky factor of S; an overlap that is only
    // numerically semi-definite through its clipped square root.
    int info = 0;
    // The first route works with S as it stands and reports a nonzero info when it fails, which
    // sends the same densities through the square root below. Both routes give the same
    // eigenvalues when both succeed, since S^1/2 D S^1/2 and the Cholesky form are similar
    // matrices.
    natural_occupations_gen(D, S, n, occ, &info, true);
    if (info == 0) return true;
    // Drops whatever the failed attempt may have left, so that a caller cannot mistake it for a
    // result.
    occ.clear();
    Matrix M;
    if (!reduce_by_square_root(D, S, M)) return false;
    int st = 0;
    sym_eigenvalues(M, occ, &st);
    return st == 0;
}

occupation_extreme occupation_outside(const std::vector<double>& occ, double upper, double slack) {
    occupation_extreme e;
    double worst = 0.0;
    for (double x : occ) {
        if (std::isnan(x)) return {x, true};
        // The excess is the distance beyond the nearer widened limit and is negative inside the
        // range. With upper 2 and slack 0.05, 2.3 gives 0.25 and -0.4 gives 0.35, so -0.4 is
        // reported. A value exactly on the limit has no excess and passes. Callers read the value
        // only after testing the outside flag.
        const double excess = std::max(-slack - x, x - upper - slack);
        if (excess > worst) {
            worst = excess;
            e = {x, true};
        }
    }
    return e;
}

std::vector<std::string> natural_occupation_errors(const wavefunction& wf) {
    const int n = wf.n_ao;
    // Without both a density and an overlap of matching size there is nothing to decompose, and
    // the empty list means not applicable, not verified.
    if (!wf.has_D || !wf.has_S || !square_of(wf.S_ao, n) || !square_of(wf.D_ao, n)) return {};
    const std::string source = trim(wf.density_source);
    std::vector<std::string> e =
        density_errors("the total density" + (source.empty() ? "" : " (" + source + ")"), wf.D_ao, wf.S_ao, 2.0);
    if (!e.empty()) return e;
    // The spin densities are tested separately with the limit 1, because an error can cancel in
    // their sum: spin occupations of 1.5 and 0.5 in one orbital add up to a valid 2. Each is
    // optional.
    if (square_of(wf.D_alpha, n)) {
        e = density_errors("the alpha density", wf.D_alpha, wf.S_ao, 1.0);
        if (!e.empty()) return e;
    }
    if (square_of(wf.D_beta, n)) e = density_errors("the beta density", wf.D_beta, wf.S_ao, 1.0);
    return e;
}

std::vector<std::string> spin_density_errors(const wavefunction& wf) {
    const int n = wf.n_ao;
    if (!wf.has_S || !square_of(wf.S_ao, n)) return {};
    if (!square_of(wf.D_alpha, n) || !square_of(wf.D_beta, n)) {
        // An open shell that the file states (its multiplicity, or alpha and beta counts it gives)
        // over a density without spin: analysed as a closed shell it would be another molecule.
        const bool stated_open = (wf.multiplicity_stated && wf.multiplicity != 1) ||
                                 (wf.spin_counts_stated && wf.n_alpha != wf.n_beta);
        if (!wf.has_D || !stated_open) return {};
        return {"  ERROR: the input states multiplicity " + fmt_i0(wf.multiplicity) + " (" + fmt_i0(wf.n_alpha) +
                    " alpha and " + fmt_i0(wf.n_beta) + " beta electrons), but holds no spin density;",
                "         analysed from its total density alone, the open shell would pass as a closed one.", kDamaged};
    }
    double spin = 0.0;
    // S is symmetric, so the sum of elementwise products equals the trace of the matrix product
    // and needs no multiplication of matrices.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) spin += (wf.D_alpha(i, j) - wf.D_beta(i, j)) * wf.S_ao(i, j);
    // The sign is kept. For a stated triplet with two more alpha electrons, exchanged alpha and
    // beta densities give -2 against 2 and are refused.
    const int stated = wf.n_alpha - wf.n_beta;
    if (std::fabs(spin - stated) <= kChargeTolerance) return {};
    return {"  ERROR: the spin density holds " + number_text(spin) + " unpaired electrons (Tr((Da-Db)*S)), but the " +
                "input states " + fmt_i0(wf.n_alpha) + " alpha and " + fmt_i0(wf.n_beta) + " beta electrons.",
            kDamaged};
}

std::vector<std::string> atom_and_charge_errors(const wavefunction& wf) {
    const int n = std::min<int>(wf.n_atoms, static_cast<int>(wf.atomic_numbers.size()));
    // A core potential lowers the effective charge below the atomic number. When the list of
    // charges is too short, the full atomic number is used for all atoms.
    const bool have_charges = static_cast<int>(wf.nuclear_charges.size()) >= n;
    double z_sum = 0.0;
    for (int a = 0; a < n; ++a) {
        const int z = wf.atomic_numbers[a];
        const double q = have_charges ? wf.nuclear_charges[a] : z;
        const bool ghost = z == 0 && q == 0.0;
        if (!ghost && (z < 1 || z > 118))
            return {"  ERROR: " + atom_name(wf, a) + " has the atomic number " + fmt_i0(z) +
                        " (elements are 1..118; 0 only for a ghost centre without nuclear charge).",
                    kDamaged};
        // The range test is negated as a whole so that a NaN charge fails it too. Had it passed,
        // it would have made z_sum NaN, and the electron count test below would then accept
        // anything.
        if (!(q >= 0.0 && q <= z + kChargeTolerance))
            return {"  ERROR: " + atom_name(wf, a) + " has the effective nuclear charge " + number_text(q) +
                        ", outside 0.." + fmt_i0(z) + " for atomic number " + fmt_i0(z) + ".",
                    kDamaged};
        z_sum += q;
    }
    if (wf.charge_stated) {
        // For a cation of water the charges sum to 8 + 1 + 1 = 10 and the stated charge is 1,
        // which leaves 9 electrons to compare with the stated count.
        const double left = z_sum - wf.stated_charge;
        if (std::fabs(left - wf.n_electrons) > kChargeTolerance)
            return {"  ERROR: the effective nuclear charges sum to " + count_text(z_sum) + " and the input states charge " +
                        count_text(wf.stated_charge) + ", which leaves " + count_text(left) + " electrons, but it states " +
                        fmt_i0(wf.n_electrons) + " electrons.",
                    kDamaged};
    }
    // One operand is widened before the addition so that damaged counts near the limit of int
    // cannot overflow.
    if (wf.n_alpha < 0 || wf.n_beta < 0 || static_cast<long long>(wf.n_alpha) + wf.n_beta != wf.n_electrons)
        return {"  ERROR: the input states " + fmt_i0(wf.n_alpha) + " alpha and " + fmt_i0(wf.n_beta) +
                    " beta electrons, but " + fmt_i0(wf.n_electrons) + " electrons in all.",
                kDamaged};
    if (wf.multiplicity_stated) {
        // The absolute difference accepts either spin as the majority: 6 alpha and 4 beta
        // electrons give 3, and so do 4 and 6.
        const long long fits = std::llabs(static_cast<long long>(wf.n_alpha) - wf.n_beta) + 1;
        if (wf.multiplicity != fits)
            return {"  ERROR: the input states the multiplicity " + fmt_i0(wf.multiplicity) + ", but " +
                        fmt_i0(wf.n_alpha) + " alpha and " + fmt_i0(wf.n_beta) + " beta electrons give " +
                        fmt_i0(fits) + ".",
                    kDamaged};
    }
    return {};
}

std::vector<std::string> orbital_occupation_errors(const wavefunction& wf) {
    const int m = std::min<int>(wf.n_mo, static_cast<int>(wf.mo_occ.size()));
    const double upper = spin_orbitals(wf) ? 1.0 : 2.0;
    for (int j = 0; j < m; ++j) {
        // Passing one occupation at a time keeps the index, so the message can name the orbital.
        // The first one out of range is reported, not the worst.
        const occupation_extreme e = occupation_outside({wf.mo_occ[j]}, upper, kOccupationSlack);
        if (e.outside)
            return {"  ERROR: " + orbital_name(wf, j) + " has the occupation " + number_text(e.value) + ", outside " +
                        range_text(upper) + ".",
                    kDamaged};
    }
    return {};
}

std::vector<std::string> orbital_overlap_errors(const wavefunction& wf) {
    const int n = wf.n_ao, m = wf.n_mo;
    if (!wf.has_S || !square_of(wf.S_ao, n) || m < 1 || wf.mo_coeffs.rows != n || wf.mo_coeffs.cols < m ||
        static_cast<int>(wf.mo_occ.size()) < m)
        return {};
    const bool by_spin = spin_orbitals(wf) && static_cast<int>(wf.mo_spin.size()) >= m;
    // Alpha and beta orbitals need not be orthogonal to each other in space, so each spin is
    // checked as its own set. Without usable spin labels the loop runs once over all occupied
    // orbitals.
    for (int spin = 1; spin <= (by_spin ? 2 : 1); ++spin) {
        std::vector<int> cols;
        for (int j = 0; j < m; ++j)
            if (std::fabs(wf.mo_occ[j]) > 1e-8 && (!by_spin || (wf.mo_spin[j] == 2 ? 2 : 1) == spin)) cols.push_back(j);
        Matrix C(n, static_cast<int>(cols.size()));
        for (std::size_t k = 0; k < cols.size(); ++k)
            std::copy(wf.mo_coeffs.col(cols[k]), wf.mo_coeffs.col(cols[k]) + n, C.col(static_cast<int>(k)));
        const overlap_deviation d = largest_overlap_deviation(C, wf.S_ao);
        if (d.value <= kOrbitalOverlapTolerance) continue;
        // The deviation counts columns of the packed matrix C; cols maps them back to the orbital
        // numbers of the input, which the message must show.
        const int a = cols[d.i], b = cols[d.j];
        const std::string what = a == b ? "the norm of " + orbital_name(wf, a)
                                        : "the overlap of " + orbital_name(wf, a) + " and " + orbital_name(wf, b);
        return {"  ERROR: occupied orbitals must be orthonormal, but " + what + " is " + number_text(d.element) +
                    " (tolerance " + number_text(kOrbitalOverlapTolerance) + ").",
                kDamaged};
    }
    return {};
}

std::vector<std::string> nbo49_archive_errors(const nbo49data& a) {
    std::vector<std::string> e = nao_density_errors("the total NAO density (DMNAO)", a.dmnao_total, 2.0);
    if (!e.empty()) return e;
    if (a.open_shell) {
        e = nao_density_errors("the alpha NAO density", a.dmnao_alpha, 1.0);
        if (!e.empty()) return e;
        e = nao_density_errors("the beta NAO density", a.dmnao_beta, 1.0);
        if (!e.empty()) return e;
    }
    const Matrix& T = a.aonao;
    if (T.empty()) return {};
    // Must come before the length test: a column with a NaN has a NaN norm, and norm > bound would
    // be false for it.
    for (int j = 0; j < T.cols; ++j)
        for (int i = 0; i < T.rows; ++i)
            if (!std::isfinite(T(i, j)))
                return {"  ERROR: the NAOs in the AO basis hold the coefficient " + number_text(T(i, j)) + " (AO " +
                            fmt_i0(i + 1) + ", NAO " + fmt_i0(j + 1) + ").",
                        kDamaged};
    // A normalised orbital c (c^T S c = 1) has |c|^2 <= 1 / s_min, s_min the smallest eigenvalue of
    // the AO overlap; a column far beyond that bound is no orbital. The bound needs no convention
    // of the AO normalisation or order, only the archive's basis; without one a fixed bound stands.
    double bound = kNaoCoefficientBound, s_min = 0.0;
    const Matrix S = archive_overlap(a);
    Matrix work = S;
    std::vector<double> w;
    // Starts as a failure, so that a missing overlap leaves the fixed bound in place just as a
    // failed decomposition does.
    int st = 1;
    if (!S.empty()) sym_eigenvalues(work, w, &st);
    // The last eigenvalue is taken as the smallest, which relies on sym_eigenvalues returning them
    // in descending order. A value that is not positive gives no bound.
    if (st == 0 && !w.empty() && w.back() > 0.0) {
        s_min = w.back();
        // For s_min = 0.0001 a normalised orbital reaches at most the length 100, and the margin
        // raises the accepted length to 1000.
        bound = kNaoNormMargin / std::sqrt(s_min);
    }
    int worst = -1;
    double worst_norm = 0.0;
    for (int j = 0; j < T.cols; ++j) {
        const int one = 1;
        const double norm = dnrm2_(&T.rows, T.col(j), &one);  // scaled: no overflow of the squares
        if (norm > bound && norm > worst_norm) worst = j, worst_norm = norm;
    }
    // The finer orthonormality test runs only once all lengths are plausible. A grossly wrong
    // column is thus reported by its coefficient and not by an overlap.
    if (worst < 0) return nao_orthonormality_errors(a, S);
    int row = 0;
    // The largest coefficient dominates the length of the column, so its row is the best pointer
    // to the damaged number.
    for (int i = 1; i < T.rows; ++i)
        if (std::fabs(T(i, worst)) > std::fabs(T(row, worst))) row = i;
    // Dividing by the margin recovers the physical limit 1 / sqrt(s_min) for the text, while the
    // comparison above used the wider one.
    const std::string why = s_min > 0.0 ? "a normalised orbital of this basis (smallest overlap eigenvalue " +
                                              number_text(s_min) + ") stays below " + number_text(bound / kNaoNormMargin)
                                        : "no usable basis orbital comes near " + number_text(bound);
    return {"  ERROR: NAO " + fmt_i0(worst + 1) + " in the AO basis has the coefficient " + number_text(T(row, worst)) +
                " (AO " + fmt_i0(row + 1) + ") and the length " + number_text(worst_norm) + ";",
            "         " + why + ".", kDamaged};
}

double nbo49_nao_orthonormality_deviation(const nbo49data& archive) {
    const Matrix S = archive_overlap(archive);
    // The value -1 cannot be a real deviation, which is an absolute value, so callers can tell an
    // archive that could not be checked from a perfect 0.
    if (S.empty() || archive.aonao.rows != S.rows || archive.aonao.cols < 1) return -1.0;
    return largest_overlap_deviation(lane_ordered_naos(archive), S).value;
}

namespace {

// |S^1/2 (D_orbitals - D) S^1/2|_F: Tr((delta S)^2) for symmetric delta and S.
double overlap_metric_distance(const Matrix& built, const Matrix& D, const Matrix& S) {
    const int n = D.rows;
    Matrix delta = built;
    for (std::size_t k = 0; k < delta.size(); ++k) delta.data[k] -= D.data[k];
    Matrix E(n, n);
    blas_gemm('N', 'N', 1.0, delta, S, 0.0, E);
    double sum = 0.0;
    // With E = delta * S, the sum of E(i, j) * E(j, i) is Tr(E E), so the distance needs no square
    // root of S. A normalised orbital rebuilt with the occupation 1.9 in place of 2 contributes
    // 0.01, hence a distance of 0.1. Rounding can make a vanishing sum slightly negative, which
    // the clip below absorbs.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) sum += E(i, j) * E(j, i);
    return std::sqrt(std::max(sum, 0.0));
}

}  // namespace

std::vector<std::string> orbital_density_errors(const wavefunction& wf) {
    const int n = wf.n_ao, m = wf.n_mo;
    if (!wf.has_S || !square_of(wf.S_ao, n) || !square_of(wf.D_ao, n) || m < 1 || wf.mo_coeffs.rows != n ||
        wf.mo_coeffs.cols < m || static_cast<int>(wf.mo_occ.size()) < m)
        return {};
    // The comparison per spin needs spin labels and both spin densities; if one is lacking, only
    // the totals are compared.
    const bool by_spin = spin_orbitals(wf) && static_cast<int>(wf.mo_spin.size()) >= m && square_of(wf.D_alpha, n) &&
                         square_of(wf.D_beta, n);
    // The density the orbitals give, built as the readers build it from their occupations.
    wavefunction orbitals;
    // Only the fields that describe the orbitals are copied into a fresh record, so the rebuilt
    // density cannot overwrite or borrow the one under test.
    orbitals.n_ao = n;
    orbitals.n_mo = m;
    orbitals.mo_coeffs = wf.mo_coeffs;
    orbitals.mo_occ = wf.mo_occ;
    orbitals.mo_spin = wf.mo_spin;
    orbitals.unrestricted = wf.unrestricted;
    orbitals.rohf = wf.rohf;
    int ierr = 0;
    build_D_from_MOs(orbitals, ierr);
    if (ierr != 0) return {};
    if (by_spin && (!square_of(orbitals.D_alpha, n) || !square_of(orbitals.D_beta, n))) return {};
    // Index 0 stands for the total density, 1 for alpha and 2 for beta. The loop therefore runs
    // either once over 0 or over 1 and 2.
    for (int spin = by_spin ? 1 : 0; spin <= (by_spin ? 2 : 0); ++spin) {
        const Matrix& D = spin == 1 ? wf.D_alpha : spin == 2 ? wf.D_beta : wf.D_ao;
        const Matrix& built = spin == 1 ? orbitals.D_alpha : spin == 2 ? orbitals.D_beta : orbitals.D_ao;
        const double d = overlap_metric_distance(built, D, wf.S_ao);
        if (d <= kOrbitalDensityTolerance) continue;
        const std::string which = spin == 1 ? "alpha " : spin == 2 ? "beta " : "";
        return {"  ERROR: --output-moa: the occupied " + which + "orbitals do not give the analysed " + which +
                    "density:",
                "         |sum occ C C^T - D| = " + number_text(d) + " electrons in the AO overlap metric (tolerance " +
                    number_text(kOrbitalDensityTolerance) + ");",
                "         their rows would not split this density, so no table is written."};
    }
    return {};
}

std::vector<std::string> loaded_physics_errors(const wavefunction& wf, const nbo49data& archive) {
    if (wf.geometry_only) return {};
    std::vector<std::string> e = atom_and_charge_errors(wf);
    if (!e.empty()) return e;
    // Returns here because an archive is judged by its NAO matrices; the orbital and AO density
    // checks below are for the other formats.
    if (wf.input_format == 4) return nbo49_archive_errors(archive);
    // Orbitals are tested before the densities, so that a bad occupation or coefficient is
    // reported with its orbital number and not only as an impossible natural occupation.
    e = orbital_occupation_errors(wf);
    if (!e.empty()) return e;
    e = orbital_overlap_errors(wf);
    if (!e.empty()) return e;
    e = natural_occupation_errors(wf);
    if (!e.empty()) return e;
    return spin_density_errors(wf);
}

}  // namespace pravik
