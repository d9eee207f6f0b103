#include "bop/bop_analysis.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bop/degenerate_shares.h"
#include "core/console.h"
#include "linalg/linalg.h"
#include "linalg/small_eigen.h"

namespace pravik {

namespace {

// 1/sqrt(2): bonding and antibonding combinations of the two halves of a bond orbital.
constexpr double kHalfRoot = 0.7071067811865475;
// A pair whose bond orbitals carry less than this (sum of squared singular values) is dropped.
constexpr double kPairNegligible = 1e-6;
// Floor of the weights of the three-centre coupling and cut of its Gram eigenvalues.
constexpr double kWeightFloor = 0.001;

// 0-based first position of atom A (1-based) in the analysis basis.
int atom_first(const IntMatrix& lbat, int A) { return lbat(A - 1, 0) - 1; }
// Number of functions of atom A (1-based); an empty range (1, 0) gives 0.
int atom_count(const IntMatrix& lbat, int A) {
    const int c = lbat(A - 1, 1) - lbat(A - 1, 0) + 1;
    return c > 0 ? c : 0;
}

bool all_finite(const Matrix& m) {
    for (double v : m.data)
        if (!std::isfinite(v)) return false;
    return true;
}

// Weight of a squared singular value or eigenvalue: max(x, 0.001) / 0.001.
double coupling_weight(double x) { return x >= kWeightFloor ? x / kWeightFloor : 1.0; }

// What one central atom adds to the bonding and antibonding projections, kept on the rows of the
// atom and its partners only (the bond orbitals vanish everywhere else).
struct CentralBlock {
    std::vector<int> rows;  // 0-based analysis-basis position of every local row
    Matrix bond, antibond;  // rows.size() x rows.size()
};

// Bond orbitals of one central atom A with all its partners, projected into block. A partner is an
// atom X with pm(A, X) > 0.5; a pair stays live for the triples while pm(X, A) > 0.5 and its
// SVD neither fails nor vanishes (a pair dropped here is dropped for this central atom only).
void treat_central_atom(int A, const Matrix& D, const Matrix& pm, const IntMatrix& lbat, int n_atoms,
                        const pair_svd_hook& hook, bool per_orbital, CentralBlock& block) {
    const int n_A = atom_count(lbat, A);
    const int first_A = atom_first(lbat, A);

    std::vector<int> partners;
    for (int X = 1; X <= n_atoms; ++X)
        if (X != A && pm(A - 1, X - 1) > 0.5) partners.push_back(X);
    std::vector<int> nb(n_atoms + 1, 0);
    for (int X : partners) nb[X] = std::min(atom_count(lbat, X), n_A);
    std::vector<int> col_offset(n_atoms + 1, 0);
    for (int X = 1; X <= n_atoms; ++X) col_offset[X] = col_offset[X - 1] + nb[X];
    const int k = col_offset[n_atoms];
    if (k == 0) return;

    // Local rows: the functions of A and of its partners in ascending atom order.
    std::vector<int> support = partners;
    support.insert(std::upper_bound(support.begin(), support.end(), A), A);
    std::vector<int> row_first(n_atoms + 1, 0);
    for (int X : support) {
        row_first[X] = static_cast<int>(block.rows.size());
        for (int i = 0; i < atom_count(lbat, X); ++i) block.rows.push_back(atom_first(lbat, X) + i);
    }
    const int m = static_cast<int>(block.rows.size());
    const int local_A = row_first[A];

    Matrix bond_cols(m, k);
    Matrix sigma_sq(k, k);
    Matrix share(k, k);
    Matrix antibond_cols(m, k);
    std::vector<char> live(n_atoms + 1, 0);
    for (int X : partners) live[X] = pm(X - 1, A - 1) > 0.5;
    central_groups groups;
    groups.group_of.assign(static_cast<std::size_t>(k), -1);

    Matrix d_ax, U, VT;
    std::vector<double> s;
    for (int X : partners) {
        const int n_X = atom_count(lbat, X);
        const int first_X = atom_first(lbat, X);
        const int local_X = row_first[X];
        d_ax.assign(n_X, n_A);
        for (int j = 0; j < n_A; ++j)
            for (int i = 0; i < n_X; ++i) d_ax(i, j) = D(first_X + i, first_A + j);

        // A block with a non-finite entry is reported as DGESDD reports it (info -4) without
        // calling the solvers: the DGESVD fallback does not return on such input.
        int status = -4;
        if (all_finite(d_ax)) svd_with_fallback(d_ax, U, s, VT, &status);
        if (status != 0) {
            // The pair stays out of this central atom's treatment; its columns remain zero.
            con_line("  bop: dgesdd failed for pair (X=" + std::to_string(A) + ", A=" +
                     std::to_string(X) + "); skipping. info=" + std::to_string(status));
            live[X] = 0;
            continue;
        }
        if (hook) hook(A, X, U, s, VT);

        double sum_sq = 0.0;
        for (int j = 0; j < nb[X]; ++j) {
            const int r = col_offset[X - 1] + j;
            const double sj2 = s[j] * s[j];
            sigma_sq(r, r) = sj2;
            sum_sq += sj2;
            for (int i = 0; i < n_X; ++i) {
                bond_cols(local_X + i, r) = kHalfRoot * U(i, j);
                antibond_cols(local_X + i, r) = kHalfRoot * U(i, j);
            }
            for (int i = 0; i < n_A; ++i) {
                bond_cols(local_A + i, r) = kHalfRoot * VT(j, i);
                antibond_cols(local_A + i, r) = -kHalfRoot * VT(j, i);
            }
        }
        if (sum_sq < kPairNegligible) live[X] = 0;

        // Bond orbitals of equal s^2 form one group, capped at the mean s^2 of its members.
        if (nb[X] == 0) continue;  // no columns (and no diagonal entry of sigma_sq to start from)
        int j0 = 0;
        const int off = col_offset[X - 1];
        for (int size : degenerate_group_sizes(&sigma_sq(off, off), nb[X], k + 1)) {
            if (size > 1 && !per_orbital) {
                degenerate_group g;
                g.first = off + j0;
                g.size = size;
                for (int j = 0; j < size; ++j) g.cap += sigma_sq(g.first + j, g.first + j);
                g.cap /= size;
                for (int j = 0; j < size; ++j) groups.group_of[g.first + j] = static_cast<int>(groups.groups.size());
                groups.groups.push_back(std::move(g));
            }
            j0 += size;
        }
    }

    // Every pair of still-live partners X < Y forms one triple X-A-Y.
    for (std::size_t x = 0; x < partners.size(); ++x)
        for (std::size_t y = x + 1; y < partners.size(); ++y) {
            const int X = partners[x], Y = partners[y];
            if (live[X] && live[Y])
                bop_three_centre_coupling(A, X, Y, D, lbat, nb, col_offset, bond_cols, row_first, sigma_sq, share,
                                          &groups, !per_orbital);
        }

    // Each degenerate group takes its share block in the basis that suits it best; the projection
    // below carries the block's off-diagonal entries, which rotate the group's bond orbitals.
    Matrix S;
    for (const degenerate_group& g : groups.groups) {
        degenerate_group_shares(g, S);
        for (int l = 0; l < g.size; ++l)
            for (int i = 0; i < g.size; ++i) share(g.first + i, g.first + l) = S(i, l);
    }

    block.bond.assign(m, m);
    block.antibond.assign(m, m);
    bop_project_block(bond_cols.ptr(), m, m, k, share.ptr(), k, block.bond.ptr(), m);
    bop_project_block(antibond_cols.ptr(), m, m, k, share.ptr(), k, block.antibond.ptr(), m);
}

// Adds the blocks, in their (atom) order, into the columns [c0, c1) of the two accumulators.
// Every element receives its terms in the same order whatever the column split, so the sums do
// not depend on the number of threads.
void add_blocks(const std::vector<CentralBlock>& blocks, int c0, int c1, Matrix& bond, Matrix& antibond) {
    for (const CentralBlock& b : blocks) {
        const int m = static_cast<int>(b.rows.size());
        for (int c = 0; c < m; ++c) {
            const int g = b.rows[c];
            if (g < c0 || g >= c1) continue;
            const double* src_b = b.bond.col(c);
            const double* src_a = b.antibond.col(c);
            double* dst_b = bond.col(g);
            double* dst_a = antibond.col(g);
            for (int r = 0; r < m; ++r) {
                dst_b[b.rows[r]] += src_b[r];
                dst_a[b.rows[r]] += src_a[r];
            }
        }
    }
}

// Number of local rows of central atom A: its functions and its partners'.
std::size_t support_size(int A, const Matrix& pm, const IntMatrix& lbat, int n_atoms) {
    std::size_t m = static_cast<std::size_t>(atom_count(lbat, A));
    for (int X = 1; X <= n_atoms; ++X)
        if (X != A && pm(A - 1, X - 1) > 0.5) m += static_cast<std::size_t>(atom_count(lbat, X));
    return m;
}

}  // namespace

void bop_project_block(const double* V, int ldv, int n, int k, const double* M, int ldm,
                       double* target, int ldt) {
    if (n <= 0 || k <= 0) return;
    std::vector<double> temp(static_cast<std::size_t>(k) * n);
    blas_gemm('N', 'T', k, n, k, 1.0, M, ldm, V, ldv, 0.0, temp.data(), k);
    blas_gemm('N', 'N', n, n, k, 1.0, V, ldv, temp.data(), k, 1.0, target, ldt);
}

void bop_three_centre_coupling(int A, int X, int Y, const Matrix& D, const IntMatrix& lbat,
                               const std::vector<int>& nb, const std::vector<int>& col_offset,
                               const Matrix& bond_cols, const Matrix& sigma_sq, Matrix& share) {
    std::vector<int> row_first(static_cast<std::size_t>(lbat.rows) + 1, 0);
    for (int Z = 1; Z <= lbat.rows; ++Z) row_first[Z] = atom_first(lbat, Z);
    bop_three_centre_coupling(A, X, Y, D, lbat, nb, col_offset, bond_cols, row_first, sigma_sq, share);
}

void bop_three_centre_coupling(int A, int X, int Y, const Matrix& D, const IntMatrix& lbat,
                               const std::vector<int>& nb, const std::vector<int>& col_offset,
                               const Matrix& bond_cols, const std::vector<int>& row_first,
                               const Matrix& sigma_sq, Matrix& share, central_groups* groups,
                               bool whole_eigenvalue_sets) {
    const int n_X = atom_count(lbat, X), n_A = atom_count(lbat, A), n_Y = atom_count(lbat, Y);
    const int f_X = atom_first(lbat, X), f_A = atom_first(lbat, A), f_Y = atom_first(lbat, Y);
    const int N3 = n_X + n_A + n_Y;
    const int nb_X = nb[X], nb_Y = nb[Y];
    const int off_X = col_offset[X - 1], off_Y = col_offset[Y - 1];
    const int K = nb_X + nb_Y;
    if (n_A == 0 || K == 0) return;

    // 1. Density restricted to the X-A and A-Y blocks, in the block order [X | A | Y].
    Matrix C3(N3, N3);
    for (int j = 0; j < n_A; ++j) {
        for (int i = 0; i < n_X; ++i) {
            const double v = D(f_X + i, f_A + j);
            C3(i, n_X + j) = v;
            C3(n_X + j, i) = v;
        }
        for (int i = 0; i < n_Y; ++i) {
            const double v = D(f_A + j, f_Y + i);
            C3(n_X + j, n_X + n_A + i) = v;
            C3(n_X + n_A + i, n_X + j) = v;
        }
    }

    // 2-3. Leading n_A eigenvectors and squared eigenvalues; where the cut would split a set of
    // equal eigenvalues (whose basis the solver chooses freely), the whole set is taken.
    std::vector<double> e;
    Matrix V;
    int status = 0;
    sym_eigen_small(C3, e, V, &status);
    if (status != 0) return;
    const int n_W = whole_eigenvalue_sets ? whole_eigenvalue_groups(e, n_A) : n_A;
    std::vector<double> e2(n_W);
    for (int j = 0; j < n_W; ++j) e2[j] = e[j] * e[j];

    // 5. Rows of the C3 blocks in bond_cols, and the bond orbitals of X and Y on them.
    std::vector<int> idx(N3);
    for (int r = 0; r < n_X; ++r) idx[r] = row_first[X] + r;
    for (int r = 0; r < n_A; ++r) idx[n_X + r] = row_first[A] + r;
    for (int r = 0; r < n_Y; ++r) idx[n_X + n_A + r] = row_first[Y] + r;
    Matrix B_X(N3, nb_X), B_Y(N3, nb_Y);
    for (int j = 0; j < nb_X; ++j)
        for (int r = 0; r < N3; ++r) B_X(r, j) = bond_cols(idx[r], off_X + j);
    for (int j = 0; j < nb_Y; ++j)
        for (int r = 0; r < N3; ++r) B_Y(r, j) = bond_cols(idx[r], off_Y + j);

    // 6-7. Weights and the weighted eigenvectors.
    std::vector<double> w_X(nb_X), w_Y(nb_Y);
    for (int j = 0; j < nb_X; ++j) w_X[j] = coupling_weight(sigma_sq(off_X + j, off_X + j));
    for (int j = 0; j < nb_Y; ++j) w_Y[j] = coupling_weight(sigma_sq(off_Y + j, off_Y + j));
    Matrix Wt(N3, n_W);
    for (int j = 0; j < n_W; ++j) {
        const double w3 = coupling_weight(e2[j]);
        for (int r = 0; r < N3; ++r) Wt(r, j) = w3 * V(r, j);
    }

    // 8. Weighted overlaps of the bond orbitals with the weighted eigenvectors.
    Matrix cc(K, n_W);
    if (nb_X > 0) small_gemm('T', 'N', nb_X, n_W, N3, B_X.ptr(), N3, Wt.ptr(), N3, cc.ptr(), K);
    if (nb_Y > 0)
        small_gemm('T', 'N', nb_Y, n_W, N3, B_Y.ptr(), N3, Wt.ptr(), N3, cc.ptr() + nb_X, K);
    for (int j = 0; j < n_W; ++j) {
        for (int p = 0; p < nb_X; ++p) cc(p, j) *= w_X[p];
        for (int q = 0; q < nb_Y; ++q) cc(nb_X + q, j) *= w_Y[q];
    }

    // 9-11. Symmetric orthonormalisation of cc through the cut inverse square root of cc^T cc.
    Matrix xccx(n_W, n_W);
    small_gemm('T', 'N', n_W, n_W, K, cc.ptr(), K, cc.ptr(), K, xccx.ptr(), n_W);
    Matrix eigenvecs_xccx = xccx;
    std::vector<double> g;
    Matrix Ug;
    sym_eigen_small(eigenvecs_xccx, g, Ug, &status);
    if (status != 0) return;
    std::vector<double> f(n_W);
    for (int j = 0; j < n_W; ++j) f[j] = g[j] >= kWeightFloor ? 1.0 / std::sqrt(g[j]) : 0.0;
    Matrix G_inv_half(n_W, n_W);
    for (int q = 0; q < n_W; ++q)
        for (int p = 0; p < n_W; ++p) {
            double sum = 0.0;
            for (int j = 0; j < n_W; ++j) sum += f[j] * Ug(p, j) * Ug(q, j);
            G_inv_half(p, q) = sum;
        }

    // 12. Orthonormalised overlaps: rows 0..nb_X-1 belong to X, the rest to Y.
    Matrix cco(K, n_W);
    small_gemm('N', 'N', K, n_W, n_W, cc.ptr(), K, G_inv_half.ptr(), n_W, cco.ptr(), K);

    // 13. Cumulative X-Y coupling over the eigenvectors.
    std::vector<double> cum(n_W, 0.0), t(n_W, 0.0);
    if (nb_X > 0 && nb_Y > 0) {
        Matrix cross_block(nb_X, nb_Y);
        for (int j = 0; j < n_W; ++j) {
            rank1_update(nb_X, nb_Y, 1.0, cco.col(j), 1, cco.col(j) + nb_X, 1, cross_block.ptr(), nb_X);
            double sum = 0.0;
            for (double v : cross_block.data) sum += v * v;
            cum[j] = 4.0 * sum;
        }
    }

    // 14. Per-eigenvector weight of the coupling increment.
    for (int j = 0; j < n_W; ++j) t[j] = e2[j] * (j == 0 ? cum[0] : cum[j] - cum[j - 1]);

    // 15. A negative weight moves to the positive one it is most strongly coupled to.
    for (int j = 0; j < n_W; ++j) {
        if (!(t[j] < 0.0)) continue;
        int receiver = -1;
        double best = 0.0;
        for (int l = 0; l < n_W; ++l) {
            if (l == j || !(t[l] > 0.0)) continue;
            double sx = 0.0, sy = 0.0;
            for (int p = 0; p < nb_X; ++p) sx += cco(p, l) * cco(p, j);
            for (int q = 0; q < nb_Y; ++q) sy += cco(nb_X + q, l) * cco(nb_X + q, j);
            const double m = std::fabs(sx * sy);
            // Strictly larger replaces, so the smallest l wins a tie; m = 0 never receives.
            if (m > best) {
                receiver = l;
                best = m;
            }
        }
        if (receiver >= 0) {
            t[receiver] += t[j];
            t[j] = 0.0;
        }
    }

    // 16. Raise the shares of X's and then Y's bond orbitals, capped at their s^2. A bond orbital
    // of a degenerate group is left to the group: the triple's coupling restricted to the group,
    // sum_j t(j) c_j c_j^T over the group's rows c_j of cco, is kept for the group's choice of basis.
    auto in_group = [&](int r) { return groups != nullptr && groups->group_of[r] >= 0; };
    auto raise = [&](int row, int r) {
        if (in_group(r)) return;
        double a = 0.0;
        for (int j = 0; j < n_W; ++j) a += t[j] * cco(row, j) * cco(row, j);
        if (share(r, r) < sigma_sq(r, r) && a > share(r, r)) share(r, r) = std::min(a, sigma_sq(r, r));
    };
    for (int p = 0; p < nb_X; ++p) raise(p, off_X + p);
    for (int q = 0; q < nb_Y; ++q) raise(nb_X + q, off_Y + q);
    auto keep_couplings = [&](int row0, int off, int count) {
        for (int p = 0; p < count;) {
            if (!in_group(off + p)) {
                ++p;
                continue;
            }
            degenerate_group& grp = groups->groups[groups->group_of[off + p]];
            Matrix M(grp.size, grp.size);
            const int r0 = row0 + (grp.first - off);
            for (int l = 0; l < grp.size; ++l)
                for (int i = 0; i <= l; ++i) {
                    double m = 0.0;
                    for (int j = 0; j < n_W; ++j) m += t[j] * cco(r0 + i, j) * cco(r0 + l, j);
                    M(i, l) = M(l, i) = m;
                }
            grp.couplings.push_back(std::move(M));
            p = grp.first - off + grp.size;
        }
    };
    keep_couplings(0, off_X, nb_X);
    keep_couplings(nb_X, off_Y, nb_Y);
}

void bop_analysis(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& P) {
    bop_analysis(D, pm, lbat, P, pair_svd_hook{});
}

void bop_analysis(const Matrix& D, const Matrix& pm, const IntMatrix& lbat, Matrix& P, const pair_svd_hook& hook,
                  bool per_orbital) {
    const int n = D.rows;
    const int n_atoms = pm.rows;
    P.assign(n, n, 0.0);  // the bonding projection first, then P = antibonding + bonding
    Matrix antibond(n, n);

    // Central atoms and the size of their blocks (two m x m matrices each).
    std::vector<int> central;
    std::vector<std::size_t> block_doubles;
    std::size_t largest = 0;
    double flops = 0.0;  // products and eigenproblems of order m per central atom
    for (int A = 1; A <= n_atoms; ++A) {
        if (!(pm(A - 1, A - 1) > 1.0)) continue;
        const std::size_t m = support_size(A, pm, lbat, n_atoms);
        central.push_back(A);
        block_doubles.push_back(2 * m * m);
        largest = std::max(largest, 2 * m * m);
        flops += 20.0 * static_cast<double>(m) * static_cast<double>(m) * static_cast<double>(m);
    }
    const int team = team_for_work(flops * kSmallGemmNsPerFlop, static_cast<long long>(central.size()));

    // Central atoms run in batches of consecutive atoms whose blocks fit in the larger of n x n
    // doubles and one block per thread; each batch is merged into the accumulators in atom order.
    const int n_threads = std::max(1, omp_get_max_threads());
    const std::size_t budget = std::max(static_cast<std::size_t>(n) * static_cast<std::size_t>(n),
                                        static_cast<std::size_t>(n_threads) * largest);
    const blas_single_scope blas_single;
    std::vector<CentralBlock> blocks;
    for (std::size_t begin = 0; begin < central.size();) {
        std::size_t end = begin, used = 0;
        while (end < central.size() && (end == begin || used + block_doubles[end] <= budget)) used += block_doubles[end++];
        const int count = static_cast<int>(end - begin);
        blocks.assign(static_cast<std::size_t>(count), CentralBlock{});
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (int i = 0; i < count; ++i) {
            treat_central_atom(central[begin + i], D, pm, lbat, n_atoms, hook, per_orbital, blocks[i]);
#pragma omp critical(pravik_progress_line)
            progress_step();
        }
#pragma omp parallel num_threads(team_for_work(static_cast<double>(used)))
        {
            const int t = omp_get_thread_num(), nt = omp_get_num_threads();
            const int c0 = static_cast<int>(static_cast<long long>(n) * t / nt);
            const int c1 = static_cast<int>(static_cast<long long>(n) * (t + 1) / nt);
            add_blocks(blocks, c0, c1, P, antibond);
        }
        begin = end;
    }

    // Element by element, on a team for a large basis (about a nanosecond per element).
    const long long total = static_cast<long long>(P.size());
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(total), n))
    for (long long i = 0; i < total; ++i) P.data[i] = antibond.data[i] + P.data[i];
}

}  // namespace pravik
