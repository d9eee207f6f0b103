/*
 * Builds the density matrix from orbitals and occupations and reduces a density to populations and
 * charges per AO, shell and atom. gfn2_density_matrix adds the two spin parts into one lower
 * triangle and mirrors it at the end. gfn2_mulliken_populations contracts the density with the
 * overlap, sums the result over shells and atoms, and subtracts the reference occupations that
 * gfn2_reference_populations also uses to spread a molecular charge for the first iteration.
 */
#include "xtb/populations.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "linalg/linalg.h"
#include "xtb/eigensolver.h"
#include "xtb/gfn2_params.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

// D (+)= C diag(f) C^T (lower triangle) as one product over the orbitals up to the last one with a positive
// normal occupation (the empty orbitals above it add exact zeros); false when there is none.
bool add_spin_part(const Matrix& C, const std::vector<double>& f, Matrix& D, double beta, Matrix& W) {
    // Only tiles of the lower triangle are written, so D is not usable as a full matrix until the
    // caller mirrors it. With beta = 0 the tiles are overwritten, with beta = 1 they are added to.
    const int n = C.rows;
    const double tiny = std::numeric_limits<double>::min();
    // C may hold fewer columns than f has entries, because the SCC computes only the occupied
    // orbitals; the smaller of the two bounds the product.
    int m = std::min(C.cols, static_cast<int>(f.size()));
    while (m > 0 && !(f[m - 1] > tiny)) --m;
    if (m == 0) return false;
    // A scratch matrix with more columns than needed is reused as it is, since the product reads
    // just the first m.
    if (W.rows != n || W.cols < m) W.assign(n, m);
    for (int k = 0; k < m; ++k) {
        const double* ck = C.col(k);
        double* wk = W.col(k);
        for (int i = 0; i < n; ++i) wk[i] = f[k] * ck[i];
    }
    // D is symmetric: only its lower triangle is formed, in square tiles fixed by n; the caller
    // mirrors it.
    const double flops = static_cast<double>(n) * n * m;
    for_triangle_tiles(n, 128, true, xtb_team_size(flops * kGemmNsPerFlop), [&](int i0, int j0, int rows, int cols) {
        blas_gemm('N', 'T', rows, cols, m, 1.0, C.ptr() + i0, n, W.ptr() + j0, n, beta, D.col(j0) + i0, n);
    });
    return true;
}

}  // namespace

void gfn2_density_matrix(const Matrix& C, const std::vector<double>& f_a, const std::vector<double>& f_b, Matrix& D,
                         Matrix* work) {
    const int n = C.rows;
    if (D.rows != n || D.cols != n) D.assign(n, n);
    Matrix local;
    Matrix& W = work ? *work : local;
    const bool a = add_spin_part(C, f_a, D, 0.0, W);
    // Without an alpha part nothing has cleared D, and the beta part is added with factor 1, so
    // old contents would leak into the sum.
    if (!a) D.fill(0.0);
    const bool b = add_spin_part(C, f_b, D, 1.0, W);
    if (a || b) mirror_lower_triangle(D);
}

std::vector<double> gfn2_shell_reference_occupations(const wavefunction& wf) {
    std::vector<double> ref(static_cast<std::size_t>(wf.n_shells), 0.0);
    for (int s = 0; s < wf.n_shells; ++s) {
        // Atom and first-AO indices in the record are 1-based, hence the - 1 here and in the loops
        // below.
        const int z = wf.atomic_numbers[wf.shell_atom[s] - 1];
        const int l = wf.shell_l[s];
        ref[s] = (gfn2_element_ok(z) && l >= 0 && l <= 2) ? gfn2_ref_occ[z][l] : 0.0;
    }
    return ref;
}

void gfn2_mulliken_populations(const wavefunction& wf, const Matrix& P, std::vector<double>& p_ao,
                               std::vector<double>& p_shell, std::vector<double>& p_atom,
                               std::vector<double>& dq_shell, std::vector<double>& q_atom) {
    const int n = wf.n_ao;
    p_ao.assign(static_cast<std::size_t>(n), 0.0);
    p_shell.assign(static_cast<std::size_t>(wf.n_shells), 0.0);
    p_atom.assign(static_cast<std::size_t>(wf.n_atoms), 0.0);
    const Matrix& S = wf.S_ao;
    // Diagonal of P S as column dot products (about 0.6 ns per element); each column is one sum
    // in a fixed order, whichever thread takes it.
    const int team = xtb_team_size(0.6 * n * static_cast<double>(n));
#pragma omp parallel for schedule(dynamic, 16) default(none) shared(P, S, p_ao, n) num_threads(team)
    for (int i = 0; i < n; ++i) {
        const double* pc = P.col(i);
        const double* sc = S.col(i);
        double sum = 0.0;
        // With P symmetric, the sum of P(j,i) S(j,i) over j is the diagonal element (P S)(i,i),
        // and both columns are read contiguously.
        for (int j = 0; j < n; ++j) sum += pc[j] * sc[j];
        p_ao[i] = sum;
    }
    for (int s = 0; s < wf.n_shells; ++s) {
        const int first = wf.shell_first_ao[s] - 1;
        const int a = wf.shell_atom[s] - 1;
        // A shell of angular momentum l owns 2l + 1 consecutive AOs, five for l = 2.
        for (int k = 0; k < 2 * wf.shell_l[s] + 1; ++k) {
            p_shell[s] += p_ao[first + k];
            p_atom[a] += p_ao[first + k];
        }
    }
    const std::vector<double> ref = gfn2_shell_reference_occupations(wf);
    dq_shell.assign(static_cast<std::size_t>(wf.n_shells), 0.0);
    for (int s = 0; s < wf.n_shells; ++s) dq_shell[s] = p_shell[s] - ref[s];
    q_atom.assign(static_cast<std::size_t>(wf.n_atoms), 0.0);
    for (int a = 0; a < wf.n_atoms; ++a) q_atom[a] = wf.nuclear_charges[a] - p_atom[a];
}

void gfn2_reference_populations(const wavefunction& wf, int charge, std::vector<double>& dq_shell) {
    std::fill(dq_shell.begin(), dq_shell.end(), 0.0);
    if (charge == 0 || wf.n_atoms < 1) return;
    const std::vector<double> ref = gfn2_shell_reference_occupations(wf);
    std::vector<double> r_atom(static_cast<std::size_t>(wf.n_atoms), 0.0);
    const int ns = std::min<int>(wf.n_shells, static_cast<int>(dq_shell.size()));
    for (int s = 0; s < ns; ++s) r_atom[wf.shell_atom[s] - 1] += ref[s];
    // The minus sign turns a positive charge into missing electrons. For charge +1 on two atoms
    // the share is -0.5; an atom with reference occupations 2 and 4 then gets -0.167 and -0.333.
    const double share = -static_cast<double>(charge) / static_cast<double>(wf.n_atoms);
    for (int s = 0; s < ns; ++s) {
        const double r = r_atom[wf.shell_atom[s] - 1];
        // An atom whose reference occupations sum to zero keeps zero shell charges, which avoids
        // the division by zero.
        dq_shell[s] = r > 0.0 ? share * ref[s] / r : 0.0;
    }
}

}  // namespace pravik
