#include "nao/driver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>

#include "core/console.h"
#include "linalg/lapack.h"
#include "linalg/linalg.h"
#include "linalg/sym_tridiagonal.h"
#include "linalg/team_eigen.h"
#include "linalg/workspace.h"
#include "core/fortran_format.h"
#include "nao/debug.h"
#include "nao/element_shells.h"
#include "nao/lapack_direct.h"
#include "nao/orth.h"
#include "platform/large_pages.h"

namespace pravik {

using nao_detail::gemm;
using nao_detail::shape;
using nao_detail::zeros;

namespace {

constexpr std::size_t sz(int n) { return static_cast<std::size_t>(n < 0 ? 0 : n); }

// A line written with one stdio call, so that lines printed from worker threads outside a
// critical section cannot interleave mid-line.
void con_line_atomic(const std::string& text) { con_write(text + "\n"); }

// X = S T_k: the overlap images of the first n_nao NAOs (n_ao x n_nao). Every NAO-basis matrix
// of the build is a product of these with T (overlap) or with D X (density).
void overlap_images(const Matrix& S, const Matrix& T, int n_ao, int n_nao, Matrix& X) {
    shape(X, n_ao, n_nao);
    gemm('N', 'N', n_ao, n_nao, n_ao, 1.0, S.ptr(), S.rows, T.ptr(), T.rows, 0.0, X.ptr(), n_ao);
}

// out = X^T D X (n_nao x n_nao, exactly symmetric) from the overlap images X; Y receives D X.
void density_in_nao(const Matrix& D, const Matrix& X, int n_ao, int n_nao, Matrix& Y, Matrix& out) {
    shape(Y, n_ao, n_nao);
    gemm('N', 'N', n_ao, n_nao, n_ao, 1.0, D.ptr(), D.rows, X.ptr(), n_ao, 0.0, Y.ptr(), n_ao);
    shape(out, n_nao, n_nao);
    symmetric_gemm_tn(n_nao, n_ao, X.ptr(), n_ao, Y.ptr(), n_ao, out);
}

// out = T_k^T X (n_nao x n_nao, exactly symmetric): the NAO overlap from the overlap images X.
void overlap_in_nao(const Matrix& T, const Matrix& X, int n_ao, int n_nao, Matrix& out) {
    shape(out, n_nao, n_nao);
    symmetric_gemm_tn(n_nao, n_ao, T.ptr(), T.rows, X.ptr(), n_ao, out);
}

// The diagonal blocks of A^T B (A and B n_ao x n_nao with leading dimensions lda and ldb) for the
// NAO ranges first[b]..last[b] (1-based), written into out (n_nao x n_nao) at the same places;
// the rest of out is left as it is. The block re-solves read nothing else.
void block_diagonal_product(const double* A, int lda, const double* B, int ldb, int n_ao,
                            const std::vector<int>& first, const std::vector<int>& last, Matrix& out) {
    const int n_blocks = static_cast<int>(first.size());
    double flops = 0.0, largest = 0.0;
    for (int b = 0; b < n_blocks; ++b) {
        const double f = gemm_flops(last[b] - first[b] + 1, last[b] - first[b] + 1, n_ao);
        flops += f;
        largest = std::max(largest, f);
    }
    const blas_single_scope blas_single;
#pragma omp parallel for schedule(dynamic, 4) \
    num_threads(team_for_tasks(flops * kSmallGemmNsPerFlop, largest * kSmallGemmNsPerFlop, n_blocks, 4))
    for (int b = 0; b < n_blocks; ++b) {
        const int f = first[b] - 1, c = last[b] - first[b] + 1;
        gemm('T', 'N', c, c, n_ao, 1.0, A + sz(f) * sz(lda), lda, B + sz(f) * sz(ldb), ldb, 0.0,
             &out(f, f), out.rows);
    }
}

// Signed m of in-shell component c (1-based) in the AO convention.
int component_m(int l, int c) {
    if (l == 1) {
        static constexpr int pm[3] = {1, -1, 0};
        return pm[c - 1];
    }
    if (c == 1) return 0;
    return (c % 2 == 0) ? c / 2 : -(c - 1) / 2;
}

// Rebuilds the per-atom first/last/count arrays from nao_atom over NAOs 1..n_nao.
void rebuild_atom_ranges(naodata& nao) {
    std::fill(nao.atom_first_nao.begin(), nao.atom_first_nao.end(), 0);
    std::fill(nao.atom_last_nao.begin(), nao.atom_last_nao.end(), 0);
    std::fill(nao.atom_nao_count.begin(), nao.atom_nao_count.end(), 0);
    for (int k = 1; k <= nao.n_nao; ++k) {
        const int a = nao.nao_atom[k - 1];
        if (a < 1 || a > nao.n_atoms) continue;
        if (nao.atom_first_nao[a - 1] == 0) nao.atom_first_nao[a - 1] = k;
        nao.atom_last_nao[a - 1] = k;
    }
    for (int a = 0; a < nao.n_atoms; ++a)
        if (nao.atom_first_nao[a] > 0) nao.atom_nao_count[a] = nao.atom_last_nao[a] - nao.atom_first_nao[a] + 1;
}

// First and last 0-based AO of every atom (-1 for none). False when some AO belongs to no atom
// or an atom's AOs are not consecutive.
bool atom_ao_ranges(const wavefunction& wf, int n_atoms, std::vector<int>& first, std::vector<int>& last) {
    first.assign(sz(n_atoms), -1);
    last.assign(sz(n_atoms), -1);
    for (int i = 0; i < wf.n_ao; ++i) {
        const int a = wf.ao_atom[i];
        if (a < 1 || a > n_atoms) return false;
        if (first[a - 1] >= 0 && last[a - 1] != i - 1) return false;
        if (first[a - 1] < 0) first[a - 1] = i;
        last[a - 1] = i;
    }
    return true;
}

// S D S from SD = S D where the stage-1 averages read it: over the diagonal atom blocks of SD
// itself when the AOs of every atom are consecutive (the rest of SD is left as it is), the whole
// product into full otherwise. Returns the matrix that holds the atom blocks.
const Matrix& sds_atom_blocks(const wavefunction& wf, Matrix& SD, Matrix& full) {
    const int n_ao = wf.n_ao, n_atoms = wf.n_atoms;
    std::vector<int> first, last;
    if (!atom_ao_ranges(wf, n_atoms, first, last)) {
        full = zeros(n_ao, n_ao);
        gemm('N', 'N', n_ao, n_ao, n_ao, 1.0, SD.ptr(), n_ao, wf.S_ao.ptr(), n_ao, 0.0, full.ptr(), n_ao);
        return full;
    }
    double flops = 0.0, largest = 0.0;
    for (int a = 0; a < n_atoms; ++a)
        if (first[a] >= 0) {
            const double f = gemm_flops(last[a] - first[a] + 1, last[a] - first[a] + 1, n_ao);
            flops += f;
            largest = std::max(largest, f);
        }
    const blas_single_scope blas_single;
#pragma omp parallel \
    num_threads(team_for_tasks(flops * kSmallGemmNsPerFlop, largest * kSmallGemmNsPerFlop, n_atoms, 4))
    {
        // Atom a's block reads only atom a's rows of SD, so it may replace their diagonal block
        // once computed.
        std::vector<double> block;
#pragma omp for schedule(dynamic, 4)
        for (int a = 0; a < n_atoms; ++a) {
            if (first[a] < 0) continue;
            const int f = first[a], c = last[a] - first[a] + 1;
            block.resize(sz(c) * sz(c));
            gemm('N', 'N', c, c, n_ao, 1.0, SD.ptr() + f, n_ao, wf.S_ao.col(f), n_ao, 0.0, block.data(), c);
            for (int j = 0; j < c; ++j) std::copy_n(block.data() + sz(j) * sz(c), c, &SD(f, f + j));
        }
    }
    return SD;
}

void stage1_atom(const wavefunction& wf, int A, int lmax, int offset, naodata& nao, const Matrix* SDS,
                 int& n_failed) {
    const int Z = wf.atomic_numbers[A - 1];
    const double z_eff =
        A <= static_cast<int>(wf.nuclear_charges.size()) ? wf.nuclear_charges[A - 1] : static_cast<double>(Z);
    ShellCounts core, val;
    core_valence_shells(Z, z_eff, core, val);
    const ShellCounts occ = count_occupied_shells(Z);
    ShellCounts shift;
    for (int l = 0; l < 4; ++l) shift[l] = std::max(0, occ[l] - core[l] - val[l]);

    const int start = offset;
    int next = start;
    const bool debug = nao_debug_enabled();

    for (int l = 0; l <= lmax; ++l) {
        const int nm = 2 * l + 1;
        std::vector<int> reg, aug;
        for (int s = 0; s < wf.n_shells; ++s) {
            if (wf.shell_atom[s] != A || wf.shell_l[s] != l) continue;
            const bool augmented = s < static_cast<int>(wf.shell_radpow.size()) && wf.shell_radpow[s] != 0;
            (augmented ? aug : reg).push_back(s);
        }
        const int n_reg = static_cast<int>(reg.size());
        const int n_aug = static_cast<int>(aug.size());
        if (n_reg + n_aug == 0) continue;

        auto make_idx = [&](const std::vector<int>& group) {
            std::vector<int> idx(sz(nm) * group.size());
            for (std::size_t j = 0; j < group.size(); ++j)
                for (int m = 0; m < nm; ++m) idx[j * nm + m] = wf.shell_first_ao[group[j]] + m;
            return idx;
        };
        struct Solved {
            std::vector<int> idx;
            std::vector<double> eval, vec;
            int n = 0;
        };
        auto solve = [&](const std::vector<int>& group, const char* tag, Solved& out) {
            out.n = static_cast<int>(group.size());
            out.idx = make_idx(group);
            std::vector<double> D_avg, S_avg;
            average_block_over_m(wf, out.idx, out.n, l, D_avg, S_avg, SDS);
            int n_kept = 0, ierr = 0;
            out.eval.assign(sz(out.n), 0.0);
            out.vec.assign(sz(out.n) * sz(out.n), 0.0);
            stage_atdiag(D_avg.data(), S_avg.data(), out.n, out.eval, out.vec, n_kept, ierr);
            if (debug)
                nao_debug_atdiag(A, l, tag, D_avg.data(), S_avg.data(), out.eval.data(), out.vec.data(), out.n);
            if (ierr != 0) {
#pragma omp critical
                {
                    con_line(std::string("  stage1 (") + tag + "): atom " + fmt_i0(A) + " L=" + fmt_i0(l) +
                             " atdiag ierr=" + fmt_i0(ierr));
                    ++n_failed;
                }
                return false;
            }
            return true;
        };

        Solved r, g;
        if (n_reg > 0 && !solve(reg, "regular", r)) continue;
        if (n_aug > 0 && !solve(aug, "augmented", g)) continue;

        const int n_rad = n_reg + n_aug;
        for (int k = 1; k <= n_rad; ++k) {
            const bool is_reg = k <= n_reg;
            const Solved& src = is_reg ? r : g;
            const int kk = is_reg ? k - 1 : k - n_reg - 1;  // column in its group
            int type = 3;
            if (is_reg && l <= 3) {
                if (k <= core[l]) type = 1;
                else if (k <= core[l] + val[l]) type = 2;
            }
            for (int m = 1; m <= nm; ++m) {
                const int p = next + (m - 1) * n_rad + (k - 1);  // 1-based NAO number
                double* col = nao.T_aonao.col(p - 1);
                for (int j = 0; j < src.n; ++j)
                    col[src.idx[sz(j) * nm + (m - 1)] - 1] = src.vec[sz(kk) * src.n + j];
                nao.nao_occ[p - 1] = src.eval[kk];
                nao.nao_atom[p - 1] = A;
                nao.nao_l[p - 1] = l;
                nao.nao_m[p - 1] = component_m(l, m);
                nao.nao_n[p - 1] = l + k + shift[std::min(l, 3)];
                nao.nao_type[p - 1] = type;
            }
        }
        next += nm * n_rad;
    }
    nao.atom_first_nao[A - 1] = start;
    nao.atom_last_nao[A - 1] = next - 1;
    nao.atom_nao_count[A - 1] = next - start;
}

// The upper triangle of the NAO overlap T^T S T (all the Cholesky test reads) while every NAO
// still lives on its own atom's AOs only (after stage 1 and the Rydberg discard). Per atom a: its
// overlap images X_a = S_(:,a) T_a (a thread's small scratch), and its columns of the overlap,
// whose rows of atom b are T_b^T X_a over b's AOs only, short sums of about n x (sum of T block
// sizes) / 2 products in all. Returns false (O untouched) when an atom's AOs or NAOs are not
// consecutive.
bool overlap_of_atom_blocks(const wavefunction& wf, const naodata& nao, Matrix& O) {
    const int n_ao = nao.n_ao, n = nao.n_nao, n_atoms = nao.n_atoms;
    std::vector<int> first, last;
    if (!atom_ao_ranges(wf, n_atoms, first, last)) return false;
    int covered = 0;
    for (int a = 0; a < n_atoms; ++a) {
        if (nao.atom_nao_count[a] <= 0) continue;
        if (first[a] < 0) return false;
        covered += nao.atom_nao_count[a];
    }
    if (covered != n) return false;
    const Matrix& T = nao.T_aonao;
    shape(O, n, n);
    double block_sum = 0.0, largest_block = 0.0;  // sum and largest over atoms of (AOs x NAOs)
    for (int a = 0; a < n_atoms; ++a)
        if (nao.atom_nao_count[a] > 0) {
            const double b = static_cast<double>(last[a] - first[a] + 1) * nao.atom_nao_count[a];
            block_sum += b;
            largest_block = std::max(largest_block, b);
        }
    // Per atom an n_ao x m x c product; then n block_sum / 2 short sums of products in all, about a
    // nanosecond each (too short to vectorise).
    const double ns_per_block = 2.0 * n_ao * kSmallGemmNsPerFlop + 0.5 * n;
    const blas_single_scope blas_single;
#pragma omp parallel num_threads(team_for_tasks(ns_per_block * block_sum, ns_per_block * largest_block, n_atoms, 4))
    {
        std::vector<double> Xa;
#pragma omp for schedule(dynamic, 4)
        for (int a = 0; a < n_atoms; ++a) {
            const int m = nao.atom_nao_count[a];
            if (m <= 0) continue;
            const int p = nao.atom_first_nao[a] - 1, f = first[a], c = last[a] - first[a] + 1;
            Xa.resize(sz(n_ao) * sz(m));
            gemm('N', 'N', n_ao, m, c, 1.0, wf.S_ao.col(f), wf.S_ao.rows, &T(f, p), T.rows, 0.0, Xa.data(), n_ao);
            for (int j = 0; j < m; ++j) {
                const double* x = Xa.data() + sz(j) * sz(n_ao);
                double* o = O.col(p + j);
                for (int b = 0; b < n_atoms; ++b) {
                    const int mb = nao.atom_nao_count[b];
                    if (mb <= 0) continue;
                    const int pb = nao.atom_first_nao[b] - 1, fb = first[b], cb = last[b] - first[b] + 1;
                    const int rows = std::min(mb, p + j - pb + 1);  // rows pb + i up to the diagonal
                    for (int i = 0; i < rows; ++i) {
                        const double* t = &T(fb, pb + i);
                        double v = 0.0;
                        for (int k = 0; k < cb; ++k) v += t[k] * x[fb + k];
                        o[pb + i] = v;
                    }
                }
            }
        }
    }
    return true;
}

// Smallest eigenvalue of the NAO overlap and the drop of one Rydberg radial function; one
// iteration of stage 3, with O as work storage. Returns 0 to continue, 1 when the set is
// independent or the stage ends, 2 on an eigen-solver failure.
int discard_iteration(const wavefunction& wf, naodata& nao, int& total_dropped, Matrix& O) {
    const int n = nao.n_nao;
    const int n_ao = nao.n_ao;
    if (n < 2) return 1;
    if (!overlap_of_atom_blocks(wf, nao, O)) nao_overlap(wf.S_ao, nao.T_aonao, n_ao, n, O);
    // A Cholesky factorisation of O - 2e-6 I that succeeds proves every eigenvalue of O above
    // 2e-6: the set is independent and the eigen-decomposition is not needed. Otherwise the
    // overlap is rebuilt and decomposed.
    for (int k = 0; k < n; ++k) O(k, k) -= 2e-6;
    const bool independent = dpotrf(n, O.ptr(), n) == 0;
    if (independent) return 1;
    nao_overlap(wf.S_ao, nao.T_aonao, n_ao, n, O);
    std::vector<double> w(sz(n));
    bool failed_query = false;
    const int info = nao_detail::dsyevd('V', n, O.ptr(), n, w.data(), &failed_query);
    if (info != 0) {
        con_line("  stage_discrd: dsyevd failed, info=" + fmt_i0(info));
        return 2;
    }
    int kmin = 0;
    for (int k = 1; k < n; ++k)
        if (w[k] < w[kmin]) kmin = k;
    const double lambda = w[kmin];
    if (lambda >= 1e-6) return 1;

    // Only Rydberg functions that take part in the dependency may be dropped.
    constexpr double kMinWeight = 1e-12;
    int kstar = -1;
    double best = -1.0;
    for (int k = 0; k < n; ++k) {
        if (nao.nao_type[k] != 3) continue;
        const double v = O(k, kmin);
        const double wk = v * v;
        if (wk > kMinWeight && wk > best) {
            best = wk;
            kstar = k;
        }
    }
    if (kstar < 0) {
        con_line("  stage_discrd: LD eig=" + fmt_es(lambda, 10, 2) +
                 " but no Rydberg NAO carries weight; aborting (likely a Cor/Val LD)");
        return 1;
    }
    const int a = nao.nao_atom[kstar], l = nao.nao_l[kstar], nn = nao.nao_n[kstar];
    if (nao_debug_enabled())
        con_line("  discrd: LD eig=" + fmt_es(lambda, 10, 2) + "  -> dropping atom " + fmt_i0(a) + "  L=" + fmt_i0(l));
    nao.n_discrd_rounds += 1;

    int kept = 0;
    for (int k = 0; k < n; ++k) {
        const bool drop = nao.nao_type[k] == 3 && nao.nao_atom[k] == a && nao.nao_l[k] == l && nao.nao_n[k] == nn;
        if (drop) {
            ++total_dropped;
            continue;
        }
        if (kept != k) {
            std::memcpy(nao.T_aonao.col(kept), nao.T_aonao.col(k), sizeof(double) * sz(n_ao));
            nao.nao_occ[kept] = nao.nao_occ[k];
            nao.nao_atom[kept] = nao.nao_atom[k];
            nao.nao_l[kept] = nao.nao_l[k];
            nao.nao_m[kept] = nao.nao_m[k];
            nao.nao_n[kept] = nao.nao_n[k];
            nao.nao_type[kept] = nao.nao_type[k];
        }
        ++kept;
    }
    for (int k = kept; k < n; ++k) {
        std::fill(nao.T_aonao.col(k), nao.T_aonao.col(k) + n_ao, 0.0);
        nao.nao_occ[k] = 0.0;
        nao.nao_atom[k] = nao.nao_l[k] = nao.nao_m[k] = nao.nao_n[k] = nao.nao_type[k] = 0;
    }
    nao.n_nao = kept;
    rebuild_atom_ranges(nao);
    return 0;
}

// Stage 3: drops Rydberg radial functions while the NAO overlap is (nearly) singular.
// O is work storage (the NAO overlap).
bool stage_discard(const wavefunction& wf, naodata& nao, Matrix& O) {
    int total_dropped = 0;
    for (int iter = 0; iter < 50; ++iter) {
        const int rc = discard_iteration(wf, nao, total_dropped, O);
        if (rc == 2) return false;
        if (rc == 1) break;
    }
    if (total_dropped > 0 && nao_debug_enabled())
        con_line("  discrd: dropped " + fmt_i0(total_dropped) + " Rydberg NAOs; n_nao = " + fmt_i0(nao.n_nao));
    return true;
}

// Gathers the n_ao x n block of T columns idx[0..n-1] (1-based), multiplies it by the n x n
// matrix V and writes the columns back; occ[k] goes to nao_occ of column idx[k].
void rotate_columns(naodata& nao, const std::vector<int>& cols, const std::vector<double>& V,
                    const std::vector<double>& occ) {
    const int n = static_cast<int>(cols.size());
    const int n_ao = nao.n_ao;
    Matrix X(n_ao, n), Y(n_ao, n);
    for (int k = 0; k < n; ++k) std::memcpy(X.col(k), nao.T_aonao.col(cols[k] - 1), sizeof(double) * sz(n_ao));
    gemm('N', 'N', n_ao, n, n, 1.0, X.ptr(), n_ao, V.data(), n, 0.0, Y.ptr(), n_ao);
    for (int k = 0; k < n; ++k) {
        std::memcpy(nao.T_aonao.col(cols[k] - 1), Y.col(k), sizeof(double) * sz(n_ao));
        nao.nao_occ[cols[k] - 1] = occ[k];
    }
}

// Reverses LAPACK's ascending eigen-order (values and n x n column-major vectors).
void to_descending(std::vector<double>& w, std::vector<double>& V, int n) {
    std::reverse(w.begin(), w.end());
    for (int j = 0; j < n / 2; ++j)
        std::swap_ranges(V.begin() + sz(j) * n, V.begin() + sz(j + 1) * n, V.begin() + sz(n - 1 - j) * n);
}

// Threads for re-solving the blocks, from their serial cost: per block the rotation of its NAO
// columns (2 n_ao n_rad flops per column) and the small eigenproblem.
int block_resolve_team(int n_ao, const std::vector<int>& bs, const std::vector<int>& be, const std::vector<int>& bl,
                       int n_blocks) {
    double flops = 0.0, largest = 0.0;
    for (int b = 0; b < n_blocks; ++b) {
        const double size = be[b] - bs[b] + 1, n_rad = size / (2 * bl[b] + 1);
        const double f = 2.0 * n_ao * size * n_rad + 10.0 * n_rad * n_rad * n_rad;
        flops += f;
        largest = std::max(largest, f);
    }
    return team_for_tasks(flops * kSmallGemmNsPerFlop, largest * kSmallGemmNsPerFlop, n_blocks);
}

int parallel_blocks_newryd(naodata& nao, const Matrix& D, const Matrix& S, const std::vector<int>& bs,
                           const std::vector<int>& be, const std::vector<int>& bl, int n_blocks) {
    int failed = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : failed) \
    num_threads(block_resolve_team(nao.n_ao, bs, be, bl, n_blocks))
    for (int b = 0; b < n_blocks; ++b)
        if (!newryd(nao, D, S, bs[b], be[b], bl[b])) ++failed;
    return failed;
}

int parallel_blocks_rediag(naodata& nao, const Matrix& D, const std::vector<int>& bs, const std::vector<int>& be,
                           const std::vector<int>& bl, int n_blocks) {
    int failed = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : failed) \
    num_threads(block_resolve_team(nao.n_ao, bs, be, bl, n_blocks))
    for (int b = 0; b < n_blocks; ++b)
        if (!rediag(nao, D, bs[b], be[b], bl[b])) ++failed;
    return failed;
}

void diag_to_occ(const Matrix& D, int n, std::vector<double>& occ) {
    for (int k = 0; k < n; ++k) occ[k] = D(k, k);
}

// Symmetric orthogonalisation of one cascade set. A set of a single vector gets what the
// weighted symmetric orthogonalisation gives for n = 1, t / sqrt(t^T S t): left alone, a lone
// vector shortened by an earlier projection would stay unnormalised and its NAO population
// would be lost from the total. A (numerically) null lone vector is singular like a
// rank-deficient set. Returns the kernel's status.
int orthonormalise_set(naodata& nao, const Matrix& S, const std::vector<int>& set) {
    const int n = static_cast<int>(set.size());
    int ierr = 0;
    if (n >= 2) {
        nao_owso(nao.T_aonao, S, set, n, nao.nao_occ, nao.n_ao, ierr);
        return ierr;
    }
    if (n == 0) return 0;
    const int n_ao = nao.n_ao;
    double* t = nao.T_aonao.col(set[0] - 1);
    std::vector<double> st(sz(n_ao));
    gemm('N', 'N', n_ao, 1, n_ao, 1.0, S.ptr(), S.rows, t, n_ao, 0.0, st.data(), n_ao);
    double norm2 = 0.0;
    for (int i = 0; i < n_ao; ++i) norm2 += t[i] * st[i];
    const double occ = nao.nao_occ[set[0] - 1];
    const double w = std::max(occ / std::max(occ, 1e-8), 1e-4);
    if (!(norm2 * w * w >= 1e-13)) {
        con_line("  nao_owso: singular weighted overlap, eig(1) = " + fmt_es(norm2 * w * w, 10, 2));
        return 1;
    }
    const double f = 1.0 / std::sqrt(norm2);
    for (int i = 0; i < n_ao; ++i) t[i] *= f;
    return 0;
}

}  // namespace

void transform_density_to_nao(const Matrix& D, const Matrix& T, const Matrix& S, int n_ao, int n_nao,
                              Matrix& out) {
    // T^T S D S T = X^T D X with X = S T.
    Matrix X, Y;
    overlap_images(S, T, n_ao, n_nao, X);
    density_in_nao(D, X, n_ao, n_nao, Y, out);
}

void nao_overlap(const Matrix& S, const Matrix& T, int n_ao, int n_nao, Matrix& out) {
    Matrix X;
    overlap_images(S, T, n_ao, n_nao, X);
    overlap_in_nao(T, X, n_ao, n_nao, out);
}

void average_block_over_m(const wavefunction& wf, const std::vector<int>& idx, int n, int l,
                          std::vector<double>& D_avg, std::vector<double>& S_avg, const Matrix* SDS) {
    const int nm = 2 * l + 1;
    const Matrix& M = SDS ? *SDS : wf.D_ao;
    D_avg.assign(sz(n) * sz(n), 0.0);
    S_avg.assign(sz(n) * sz(n), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double d = 0.0, s = 0.0;
            for (int m = 0; m < nm; ++m) {
                const int a = idx[sz(i) * nm + m] - 1, b = idx[sz(j) * nm + m] - 1;
                d += M(a, b);
                s += wf.S_ao(a, b);
            }
            D_avg[sz(j) * n + i] = d / nm;
            S_avg[sz(j) * n + i] = s / nm;
        }
}

void stage_atdiag(const double* A, const double* B, int n, std::vector<double>& eval, std::vector<double>& vec,
                  int& n_kept, int& ierr) {
    ierr = 0;
    std::vector<double> a(A, A + sz(n) * sz(n)), b(B, B + sz(n) * sz(n)), w(sz(n));
    bool failed_query = false;
    const int info = nao_detail::dsygvd(n, a.data(), n, b.data(), n, w.data(), &failed_query);
    if (info != 0) {
        if (failed_query) {
            ierr = 1;
            con_line_atomic("  stage_atdiag: dsygvd workspace query failed, info=" + fmt_i0(info));
        } else if (info > n) {
            ierr = 2;
            con_line_atomic("  stage_atdiag: S_avg not SPD (intra-atomic LD); info=" + fmt_i0(info));
        } else {
            ierr = 3;
            con_line_atomic("  stage_atdiag: dsygvd convergence failure, info=" + fmt_i0(info));
        }
        return;
    }
    to_descending(w, a, n);
    eval = std::move(w);
    vec = std::move(a);
    n_kept = n;
}

int stage1_all_atoms(const wavefunction& wf, naodata& nao, const Matrix* SDS) {
    const int n_atoms = wf.n_atoms;
    std::vector<int> lmax_atom(sz(n_atoms), 0);
    std::vector<int> offset(sz(n_atoms) + 1, 0);
    for (int i = 0; i < wf.n_ao; ++i) {
        const int a = wf.ao_atom[i];
        if (a >= 1 && a <= n_atoms) {
            lmax_atom[a - 1] = std::max(lmax_atom[a - 1], wf.ao_l[i]);
            offset[a] += 1;
        }
    }
    offset[0] = 1;
    for (int a = 1; a <= n_atoms; ++a) offset[a] += offset[a - 1];
    nao.T_aonao.fill(0.0);

    // Per atom: averages over its block and small eigenproblems of its shells.
    double flops = 0.0, largest = 0.0;
    for (int a = 1; a <= n_atoms; ++a) {
        const double c = offset[a] - offset[a - 1];
        flops += 20.0 * c * c * c;
        largest = std::max(largest, 20.0 * c * c * c);
    }
    int n_failed = 0;
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(team_for_tasks(flops * kSmallGemmNsPerFlop, largest * kSmallGemmNsPerFlop, n_atoms))
    for (int a = 1; a <= n_atoms; ++a) stage1_atom(wf, a, lmax_atom[a - 1], offset[a - 1], nao, SDS, n_failed);

    nao.n_nao = offset[n_atoms] - 1;
    return n_failed;
}

int nmb_cascade(const wavefunction& wf, naodata& nao) {
    std::vector<int> core, val, nmb, ryd;
    for (int k = 1; k <= nao.n_nao; ++k) {
        const int t = nao.nao_type[k - 1];
        if (t == 1) core.push_back(k);
        if (t == 2) val.push_back(k);
        if (t == 1 || t == 2) nmb.push_back(k);
        if (t == 3) ryd.push_back(k);
    }
    const int n_core = static_cast<int>(core.size()), n_val = static_cast<int>(val.size());
    const int n_nmb = static_cast<int>(nmb.size()), n_ryd = static_cast<int>(ryd.size());
    int failed = 0, ierr = 0;

    if (n_core >= 1) {
        ierr = orthonormalise_set(nao, wf.S_ao, core);
        if (ierr != 0) {
            con_line("  cascade: OWSO(core) reported singularity");
            ++failed;
        }
    }
    nao_debug_stage("Cascade step 6.1 \u2014 worth(core) DONE");
    nao_debug_taonao("post-worth(core)", nao, wf);
    nao_debug_orth_check("core \u27c2", nao, wf, core, n_core);

    if (n_core >= 1 && n_val >= 1) cgs2(nao.T_aonao, wf.S_ao, core, n_core, val, n_val, nao.n_ao);
    nao_debug_stage("Cascade step 6.2 \u2014 cgs2(val \u27c2 core) DONE");
    nao_debug_taonao("post-cgs2(val\u27c2core)", nao, wf);

    if (n_val >= 1) {
        ierr = orthonormalise_set(nao, wf.S_ao, val);
        if (ierr != 0) {
            con_line("  cascade: OWSO(val) reported singularity");
            ++failed;
        }
    }
    nao_debug_stage("Cascade step 6.3 \u2014 worth(val) DONE");
    nao_debug_taonao("post-worth(val)", nao, wf);
    nao_debug_orth_check("val \u27c2", nao, wf, val, n_val);

    if (n_nmb >= 1 && n_ryd >= 1) cgs2(nao.T_aonao, wf.S_ao, nmb, n_nmb, ryd, n_ryd, nao.n_ao);
    nao_debug_stage("Cascade step 6.4 \u2014 cgs2(ryd \u27c2 NMB) DONE");
    nao_debug_taonao("post-cgs2(ryd\u27c2NMB)", nao, wf);
    if (n_nmb >= 1) nao_orth_report(wf, nao, nmb, n_nmb, "NMB after cascade steps 1-4");
    return failed;
}

int ryd_orth(const wavefunction& wf, naodata& nao) {
    if (nao.n_nao < 1) return 0;
    std::vector<int> ryd, high, low;
    for (int k = 1; k <= nao.n_nao; ++k)
        if (nao.nao_type[k - 1] == 3) ryd.push_back(k);
    if (ryd.empty()) return 0;
    for (int k : ryd) {
        if (nao.nao_occ[k - 1] >= 1e-6) {
            high.push_back(k);
        } else {
            low.push_back(k);
            nao.nao_occ[k - 1] = 1.0;
        }
    }
    const int n_high = static_cast<int>(high.size()), n_low = static_cast<int>(low.size());
    int failed = 0, ierr = 0;

    if (n_high >= 1) {
        ierr = orthonormalise_set(nao, wf.S_ao, high);
        if (ierr != 0) {
            con_line("  ryd_orth: OWSO(high) reported singularity");
            ++failed;
        }
    }
    nao_debug_stage("Cascade step 6.7 \u2014 worth(high-ryd) DONE");
    nao_debug_taonao("post-worth(high-ryd)", nao, wf);

    if (n_low >= 1 && n_high >= 1) cgs2(nao.T_aonao, wf.S_ao, high, n_high, low, n_low, nao.n_ao);
    nao_debug_stage("Cascade step 6.8 \u2014 cgs2(low \u27c2 high) DONE");
    nao_debug_taonao("post-cgs2(low\u27c2high)", nao, wf);

    if (n_low >= 1) {
        ierr = orthonormalise_set(nao, wf.S_ao, low);
        if (ierr != 0) {
            con_line("  ryd_orth: OWSO(low) reported singularity");
            ++failed;
        }
    }
    nao_debug_stage("Cascade step 6.9 \u2014 worth(low-ryd) DONE");
    nao_debug_taonao("post-worth(low-ryd)", nao, wf);
    nao_orth_report(wf, nao, ryd, static_cast<int>(ryd.size()), "Ryd subset after steps 6.5-6.9");
    return failed;
}

void build_nao_blocks(const naodata& nao, int& n_blocks, std::vector<int>& block_start, std::vector<int>& block_end,
                      std::vector<int>& block_atom, std::vector<int>& block_l) {
    block_start.clear();
    block_end.clear();
    block_atom.clear();
    block_l.clear();
    int prev_atom = -1, prev_l = -1;
    for (int i = 1; i <= nao.n_nao; ++i) {
        const int a = nao.nao_atom[i - 1], l = nao.nao_l[i - 1];
        if (a == prev_atom && l == prev_l) {
            block_end.back() = i;
        } else {
            block_start.push_back(i);
            block_end.push_back(i);
            block_atom.push_back(a);
            block_l.push_back(l);
            prev_atom = a;
            prev_l = l;
        }
    }
    n_blocks = static_cast<int>(block_start.size());
}

bool newryd(naodata& nao, const Matrix& D, const Matrix& S, int first, int last, int L) {
    const int nm = 2 * L + 1;
    const int n_rad = (last - first + 1) / nm;
    if (n_rad <= 0) return true;
    int n_ryd = 0;
    for (int k = 0; k < n_rad; ++k)
        if (nao.nao_type[first - 1 + k] == 3) ++n_ryd;
    if (n_ryd == 0) return true;

    auto idx = [&](int k, int m) { return first + m * n_rad + (n_rad - n_ryd) + k; };  // 0-based k, m
    std::vector<double> Db(sz(n_ryd) * n_ryd, 0.0), Sb(sz(n_ryd) * n_ryd, 0.0);
    for (int c = 0; c < n_ryd; ++c)
        for (int r = 0; r <= c; ++r) {
            double d = 0.0, s = 0.0;
            for (int m = 0; m < nm; ++m) {
                d += D(idx(r, m) - 1, idx(c, m) - 1);
                s += S(idx(r, m) - 1, idx(c, m) - 1);
            }
            Db[sz(c) * n_ryd + r] = Db[sz(r) * n_ryd + c] = d / nm;
            Sb[sz(c) * n_ryd + r] = Sb[sz(r) * n_ryd + c] = s / nm;
        }

    const int atom = nao.nao_atom[first - 1];
    std::vector<double> lam(sz(n_ryd)), V;
    if (n_ryd == 1) {
        if (!(Sb[0] > 0.0)) {
            // A vanished Rydberg function (zero norm) cannot be normalised.
#pragma omp critical
            con_line("  newryd: dsygvd solve failed atom=" + fmt_i0(atom) + " L=" + fmt_i0(L) + " info=" + fmt_i0(2));
            return false;
        }
        lam[0] = Db[0] / Sb[0];
        V.assign(1, 1.0 / std::sqrt(Sb[0]));
    } else {
        bool failed_query = false;
        const int info = nao_detail::dsygvd(n_ryd, Db.data(), n_ryd, Sb.data(), n_ryd, lam.data(), &failed_query);
        if (info != 0) {
#pragma omp critical
            con_line(std::string(failed_query ? "  newryd: dsygvd ws-query failed atom=" : "  newryd: dsygvd solve failed atom=") +
                     fmt_i0(atom) + " L=" + fmt_i0(L) + " info=" + fmt_i0(info));
            return false;
        }
        V = std::move(Db);
        to_descending(lam, V, n_ryd);
    }
    std::vector<int> cols(sz(n_ryd));
    for (int m = 0; m < nm; ++m) {
        for (int k = 0; k < n_ryd; ++k) cols[k] = idx(k, m);
        rotate_columns(nao, cols, V, lam);
    }
    return true;
}

bool rediag(naodata& nao, const Matrix& D, int first, int last, int L) {
    const int nm = 2 * L + 1;
    const int n_rad = (last - first + 1) / nm;
    if (n_rad < 2) return true;
    auto idx = [&](int k, int m) { return first + m * n_rad + k; };  // 0-based k, m
    std::vector<double> A(sz(n_rad) * n_rad, 0.0);
    for (int j = 0; j < n_rad; ++j)
        for (int k = 0; k <= j; ++k) {
            // Core functions are kept decoupled from everything else.
            if (k != j && (nao.nao_type[idx(k, 0) - 1] == 1 || nao.nao_type[idx(j, 0) - 1] == 1)) continue;
            double d = 0.0;
            for (int m = 0; m < nm; ++m) d += D(idx(k, m) - 1, idx(j, m) - 1);
            A[sz(j) * n_rad + k] = A[sz(k) * n_rad + j] = d / nm;
        }
    std::vector<double> lam(sz(n_rad));
    bool failed_query = false;
    const int info = nao_detail::dsyevd('V', n_rad, A.data(), n_rad, lam.data(), &failed_query);
    if (info != 0) {
#pragma omp critical
        con_line(std::string(failed_query ? "  rediag: dsyevd ws-query failed atom=" : "  rediag: dsyevd solve failed atom=") +
                 fmt_i0(nao.nao_atom[first - 1]) + " L=" + fmt_i0(L) + " info=" + fmt_i0(info));
        return false;
    }
    to_descending(lam, A, n_rad);
    std::vector<int> cols(sz(n_rad));
    for (int m = 0; m < nm; ++m) {
        for (int k = 0; k < n_rad; ++k) cols[k] = idx(k, m);
        rotate_columns(nao, cols, A, lam);
    }
    return true;
}

// The eigenproblem of the N-representability check in two steps: the natural occupations first,
// the natural orbitals only when the check asks for them. Large orders share one reduction to
// tridiagonal form between the two steps, and each step makes exactly the calls of the team
// eigensolver for that job (DSTERF for the values; divide and conquer and the reflectors for the
// vectors), so the results are bit for bit those of a fresh solve. With a team, the divide and
// conquer runs beside DSTERF, which is a single thread's work: the vectors are then ready when
// the occupations ask for a fix, and are dropped when they do not.
class staged_sym_eigen {
public:
    // The eigenvalues of the n x n symmetric src (ascending in w). Returns LAPACK's INFO.
    int values(const Matrix& src, int n, double* w) {
        n_ = n;
        src_ = &src;
        team_path_ = n >= kTeamEigenMinOrder && !lapack_eigensolver_only();
        if (!team_path_) {
            copy_source();
            return nao_detail::dsyevd('N', n, A_.ptr(), n, w, nullptr);
        }
        const std::size_t nn = static_cast<std::size_t>(n);
        const blas_work_threads one_thread(0.0);
        // The upper triangle of src and, below it, its mirror image, as the team eigensolver
        // reads the matrix; column by column on a team (about a nanosecond per element).
        nao_detail::shape(A_, n, n);
        const Matrix& src_ref = src;
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(nn) * nn, n))
        for (int c = 0; c < n; ++c) {
            double* a = A_.col(c);
            const double* upper = src_ref.col(c);
            std::copy(upper, upper + c + 1, a);
            for (int r = c + 1; r < n; ++r) a[r] = src_ref(c, r);
        }
        d_.assign(nn, 0.0);
        e_.assign(nn, 0.0);
        tau_.assign(nn, 0.0);
        int info = tridiagonalise_on_team(n, A_.ptr(), n, d_.data(), e_.data(), tau_.data(),
                                          meeting_team(threads_for_work(sym_eigen_flops(n, false))));
        if (info != 0) return info;
        std::copy(d_.begin(), d_.end(), w);
        std::vector<double> e(e_);
        const int team = meeting_team(threads_for_work(sym_eigen_flops(n, true)));
        if (team < 2) {
            dsterf_(&n, w, e.data(), &info);
            return info;
        }
        // DSTERF on its own thread beside the team's divide and conquer on the others; without a
        // thread to spare, one after the other.
        std::thread occupations;
        try {
            occupations = std::thread([&] { dsterf_(&n, w, e.data(), &info); });
        } catch (...) {
            dsterf_(&n, w, e.data(), &info);
        }
        solve_tridiagonal(occupations.joinable() ? team - 1 : team);
        if (occupations.joinable()) occupations.join();
        return info;
    }

    // The eigenvectors (columns of V, n x n) and eigenvalues (ascending in w) of the matrix given
    // to values(). Returns LAPACK's INFO.
    int vectors(Matrix& V, double* w) {
        const int n = n_;
        if (!team_path_) {
            copy_source();
            const int info = nao_detail::dsyevd('V', n, A_.ptr(), n, w, nullptr);
            V = std::move(A_);
            return info;
        }
        const blas_work_threads one_thread(0.0);
        const int team = meeting_team(threads_for_work(sym_eigen_flops(n, true)));
        if (!solved_) solve_tridiagonal(team);
        if (dc_info_ != 0) return dc_info_;
        apply_tridiagonal_reflectors(n, A_.ptr(), n, tau_.data(), Z_.get(), n, n, team);
        nao_detail::shape(V, n, n);
        const double* Z = Z_.get();
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(n) * n, n))
        for (int c = 0; c < n; ++c) {
            const double* z = Z + static_cast<std::size_t>(column_of_[c]) * n;
            std::copy(z, z + n, V.col(c));
        }
        std::copy(dc_values_.begin(), dc_values_.end(), w);
        return 0;
    }

private:
    void copy_source() {
        nao_detail::shape(A_, n_, n_);
        for (int j = 0; j < n_; ++j) std::copy(src_->col(j), src_->col(j) + n_, A_.col(j));
    }
    // Divide and conquer on copies of the tridiagonal matrix; the reflectors stay in A_.
    void solve_tridiagonal(int team) {
        const std::size_t nn = static_cast<std::size_t>(n_);
        dc_values_ = d_;
        std::vector<double> e(e_);
        Z_ = workspace<double>(nn * nn);
        column_of_.assign(nn, 0);
        dc_info_ = tridiagonal_eigen_on_team(n_, dc_values_.data(), e.data(), Z_.get(), n_, team, column_of_.data());
        solved_ = true;
    }

    int n_ = 0;
    const Matrix* src_ = nullptr;
    bool team_path_ = false;
    bool solved_ = false;
    int dc_info_ = 0;
    Matrix A_;
    std::vector<double> d_, e_, tau_, dc_values_;
    std::vector<int> column_of_;
    std::unique_ptr<double[]> Z_;
};

int nrep_fixdm(wavefunction& wf, naodata& nao, const std::string& label, double occ_limit, bool apply,
               bool report_only, bool* rebuilt, const Matrix* images) {
    if (rebuilt) *rebuilt = false;
    const int n = nao.n_nao;
    if (n < 1) return 0;
    const bool is_alpha = label == "alpha", is_beta = label == "beta";
    if (is_alpha && nao.D_nao_alpha.empty()) return 0;
    if (is_beta && nao.D_nao_beta.empty()) return 0;
    const Matrix& src = is_alpha ? nao.D_nao_alpha : (is_beta ? nao.D_nao_beta : nao.D_nao);
    const std::string lab = trim_right(label);

    // The natural occupations first; the natural orbitals only when a fix is applied (rarely).
    Matrix V;
    std::vector<double> x(sz(n));
    staged_sym_eigen solver;
    const auto failed = [&](int info) {
        if (info != 0) con_line("  nrep (" + lab + "): dsyevd failed, info=" + fmt_i0(info));
        return info != 0;
    };
    if (failed(solver.values(src, n, x.data()))) return 1;
    const double occ_min = x.front(), occ_max = x.back();
    const double L = occ_limit;
    int n_neg = 0, n_pauli = 0;
    double s = 0.0, sL = 0.0;
    // Clamps the occupations into [0, L]; counts those clearly outside, sums all (s) and those
    // at the limit (sL).
    const auto clamp_occupations = [&] {
        n_neg = n_pauli = 0;
        s = sL = 0.0;
        for (double& v : x) {
            if (v < 0.0) {
                if (v <= -1e-6) ++n_neg;
                v = 0.0;
            } else if (v > L) {
                if (v > L + 1e-6) ++n_pauli;
                v = L;
                sL += L;
            } else if (v == L) {
                sL += v;
            }
            s += v;
        }
    };
    clamp_occupations();
    const double N = static_cast<double>(nint(s));
    const double dtrace = s - N;
    const int slot = is_beta ? 1 : 0;
    nao.fixdm_n_neg[slot] = n_neg;
    nao.fixdm_n_pauli[slot] = n_pauli;
    (is_beta ? nao.fixdm_dtrace_beta : nao.fixdm_dtrace) = dtrace;

    const bool debug = nao_debug_enabled();
    const bool fix_needed = n_neg > 0 || n_pauli > 0 || std::fabs(dtrace) > 5e-6;
    if (!fix_needed) {
        if (debug)
            con_line("  nrep (" + lab + "): n_neg=" + fmt_i0(n_neg) + " n_pauli=" + fmt_i0(n_pauli) + " |dtrace|=" +
                     fmt_es(std::fabs(dtrace), 10, 2) + " occ\u2208[" + fmt_es(occ_min, 10, 2) + "," +
                     fmt_es(occ_max, 10, 2) + "]   no fix needed");
        return 0;
    }
    if (report_only) {
        if (debug) {
            con_line("  nrep (post-HF, " + lab + "): occ range [" + fmt_es(occ_min, 10, 2) + ", " +
                     fmt_es(occ_max, 10, 2) + "]  |dtrace|=" + fmt_es(std::fabs(dtrace), 10, 2));
            con_line("  nrep (post-HF, " + lab + "): NOT modifying D_ao  (pass --force-nrep to override)");
        }
        return 0;
    }
    if (!apply) return 0;

    // The fix rebuilds the density from the natural orbitals: the eigenproblem again with
    // vectors, whose occupations are clamped and rescaled.
    if (failed(solver.vectors(V, x.data()))) return 1;
    clamp_occupations();
    const double N_fix = static_cast<double>(nint(s));
    if (std::fabs(s - N_fix) > 5e-6) {
        double U = (s - sL > 1e-6) ? (N_fix - sL) / (s - sL) : 0.0;
        double done = 0.0;  // x_1 + ... + x_k
        for (int k = 0; k < n; ++k) {
            if (!(x[k] > 0.0 && x[k] < L)) {
                done += x[k];
                continue;
            }
            const double ux = U * x[k];
            x[k] = std::min(L, ux);
            done += x[k];
            const double M = N_fix - done;
            if (k == n - 1) break;
            double R = 0.0;
            for (int j = k + 1; j < n; ++j) R += x[j];
            if (M <= 0.0) U = 0.0;
            else if (R > 1e-6 && ux > L) U = M / R;
        }
    }

    // D' = T_k V diag(x) V^T T_k^T = C C^T with C = T_k V diag(x)^(1/2); its NAO form is
    // X^T D' X = W W^T with W = X^T C, X = S T_k.
    const int n_ao = nao.n_ao;
    Matrix C;
    shape(C, n_ao, n);
    gemm('N', 'N', n_ao, n, n, 1.0, nao.T_aonao.ptr(), nao.T_aonao.rows, V.ptr(), n, 0.0, C.ptr(), n_ao);
    V.clear();
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(n_ao) * n, n))
    for (int k = 0; k < n; ++k) {
        const double f = x[k] > 0.0 ? std::sqrt(x[k]) : 0.0;
        double* c = C.col(k);
        for (int i = 0; i < n_ao; ++i) c[i] *= f;
    }
    Matrix Dp;
    shape(Dp, n_ao, n_ao);
    blas_syrk('L', 'N', n_ao, n, 1.0, C.ptr(), n_ao, 0.0, Dp.ptr(), n_ao);
    mirror_lower_triangle(Dp);
    Matrix own_images;
    if (images == nullptr || images->rows != n_ao || images->cols != n) {
        overlap_images(wf.S_ao, nao.T_aonao, n_ao, n, own_images);
        images = &own_images;
    }
    Matrix W;
    shape(W, n, n);
    gemm('T', 'N', n, n, n_ao, 1.0, images->ptr(), n_ao, C.ptr(), n_ao, 0.0, W.ptr(), n);
    C.clear();
    Matrix& d_nao = is_alpha ? nao.D_nao_alpha : (is_beta ? nao.D_nao_beta : nao.D_nao);
    std::vector<double>& occ_nao = is_alpha ? nao.nao_occ_alpha : (is_beta ? nao.nao_occ_beta : nao.nao_occ);
    shape(d_nao, n, n);
    blas_syrk('L', 'N', n, n, 1.0, W.ptr(), n, 0.0, d_nao.ptr(), n);
    mirror_lower_triangle(d_nao);
    diag_to_occ(d_nao, n, occ_nao);

    auto sum_spins = [&]() {
        assign_matrix_on_large_pages(wf.D_ao, n_ao, n_ao);
        for (std::size_t i = 0; i < wf.D_ao.size(); ++i) wf.D_ao.data[i] = wf.D_alpha.data[i] + wf.D_beta.data[i];
    };
    if (is_alpha) {
        wf.D_alpha = std::move(Dp);
        if (!wf.D_beta.empty() && wf.D_beta.rows == n_ao && wf.D_beta.cols == n_ao) sum_spins();
    } else if (is_beta) {
        wf.D_beta = std::move(Dp);
        if (!wf.D_alpha.empty() && wf.D_alpha.rows == n_ao && wf.D_alpha.cols == n_ao) sum_spins();
    } else {
        wf.D_ao = std::move(Dp);
    }
    if (rebuilt) *rebuilt = true;
    if (debug)
        con_line("  nrep (" + lab + "): n_neg=" + fmt_i0(n_neg) + " n_pauli=" + fmt_i0(n_pauli) + " |dtrace|=" +
                 fmt_es(std::fabs(dtrace), 10, 2) + "   D_ao re-built");
    return 0;
}

void compute_nao(wavefunction& wf, naodata& nao, const naoopts& opts, int& ierr) {
    ierr = NAO_OK;
    nao_data_free(nao);

    const int n_ao = wf.n_ao;
    if (n_ao <= 0) {
        con_line("  nao: Wavefunction has no AOs (n_ao = 0)");
        ierr = NAO_ERR_INPUT;
        return;
    }
    if (!wf.has_S || wf.S_ao.rows != n_ao || wf.S_ao.cols != n_ao) {
        con_line("  nao: Wavefunction has no S_ao (call compute_overlap_ao first)");
        ierr = NAO_ERR_INPUT;
        return;
    }
    if (!wf.has_D || wf.D_ao.rows != n_ao || wf.D_ao.cols != n_ao) {
        con_line("  nao: Wavefunction has no D_ao");
        ierr = NAO_ERR_INPUT;
        return;
    }

    // Record set-up.
    nao.n_nao = n_ao;
    nao.n_atoms = wf.n_atoms;
    nao.n_ao = n_ao;
    nao.unrestricted = wf.unrestricted;
    nao.post_hf = wf.post_hf_density;
    // The NAO density and overlap get their storage when stage 8 writes them, from what the
    // stages before have freed.
    assign_matrix_on_large_pages(nao.T_aonao, n_ao, n_ao);
    nao.nao_occ.assign(sz(n_ao), 0.0);
    if (nao.unrestricted) {
        nao.nao_occ_alpha.assign(sz(n_ao), 0.0);
        nao.nao_occ_beta.assign(sz(n_ao), 0.0);
    }
    for (auto* v : {&nao.nao_atom, &nao.nao_l, &nao.nao_m, &nao.nao_n, &nao.nao_type}) v->assign(sz(n_ao), 0);
    for (auto* v : {&nao.atom_first_nao, &nao.atom_last_nao, &nao.atom_nao_count}) v->assign(sz(wf.n_atoms), 0);

    // Stage 1. The storage of S D goes on to hold the NAO overlap of the discard.
    Matrix SD;
    int failed = 0;
    if (opts.atdiag_form == 1) {
        Matrix SDS;
        shape(SD, n_ao, n_ao);
        gemm('N', 'N', n_ao, n_ao, n_ao, 1.0, wf.S_ao.ptr(), n_ao, wf.D_ao.ptr(), n_ao, 0.0, SD.ptr(), n_ao);
        const Matrix& blocks = sds_atom_blocks(wf, SD, SDS);
        if (nao_debug_enabled()) con_line("  nao: atdiag form = (S D S) v = n S v   [renormalized]");
        failed = stage1_all_atoms(wf, nao, &blocks);
    } else {
        failed = stage1_all_atoms(wf, nao, nullptr);
    }
    nao_debug_stage("After Stage 1 (atdiag, raw PNAOs)");
    nao_debug_taonao("post-Stage 1", nao, wf);
    // A block without NAOs would leave a hole of zero vectors: stop here.
    if (failed > 0) {
        ierr = NAO_ERR_STAGE1;
        return;
    }

    // Stage 3.
    // Overlap images S T and density images D S T of the current NAOs, shared by the stages below.
    Matrix X, Y;
    if (!stage_discard(wf, nao, SD)) {
        ierr = NAO_ERR_DISCARD;
        return;
    }
    SD.clear();
    nao_debug_stage("After Stage 3 (discrd)");
    nao_debug_taonao("post-discrd", nao, wf);

    // Stages 6.1-6.4.
    if (nmb_cascade(wf, nao) > 0) {
        ierr = NAO_ERR_CASCADE;
        return;
    }
    nao_debug_stage("After Stage 6.1-6.4 (NMB cascade)");
    nao_debug_taonao("post-Stage 6.4", nao, wf);

    int n_blocks = 0;
    std::vector<int> bs, be, ba, bl;
    // Stage 6.5: only blocks holding Rydberg NAOs change, and they read only the diagonal blocks of
    // the NAO density and overlap.
    build_nao_blocks(nao, n_blocks, bs, be, ba, bl);
    if (std::count(nao.nao_type.begin(), nao.nao_type.begin() + nao.n_nao, 3) > 0) {
        const int n = nao.n_nao;
        Matrix d_blocks = zeros(n, n), s_blocks = zeros(n, n);
        overlap_images(wf.S_ao, nao.T_aonao, n_ao, n, X);
        shape(Y, n_ao, n);
        gemm('N', 'N', n_ao, n, n_ao, 1.0, wf.D_ao.ptr(), n_ao, X.ptr(), n_ao, 0.0, Y.ptr(), n_ao);
        block_diagonal_product(X.ptr(), n_ao, Y.ptr(), n_ao, n_ao, bs, be, d_blocks);
        block_diagonal_product(nao.T_aonao.ptr(), nao.T_aonao.rows, X.ptr(), n_ao, n_ao, bs, be, s_blocks);
        if (parallel_blocks_newryd(nao, d_blocks, s_blocks, bs, be, bl, n_blocks) > 0) {
            ierr = NAO_ERR_BLOCK;
            return;
        }
    }
    nao_debug_stage("After Stage 6.5 (newryd)");
    nao_debug_taonao("post-newryd", nao, wf);

    // Stages 6.6-6.9.
    if (ryd_orth(wf, nao) > 0) {
        ierr = NAO_ERR_CASCADE;
        return;
    }
    nao_debug_stage("After Stage 6.6-6.9 (Ryd cascade)");
    nao_debug_taonao("post-Stage 6.9", nao, wf);

    // Stage 7: only blocks of two or more radial functions are re-diagonalised, from the diagonal
    // blocks of the NAO density.
    build_nao_blocks(nao, n_blocks, bs, be, ba, bl);
    bool rediag_needed = false;
    for (int b = 0; b < n_blocks; ++b)
        if ((be[b] - bs[b] + 1) / (2 * bl[b] + 1) >= 2) rediag_needed = true;
    if (rediag_needed) {
        const int n = nao.n_nao;
        Matrix d_blocks = zeros(n, n);
        overlap_images(wf.S_ao, nao.T_aonao, n_ao, n, X);
        shape(Y, n_ao, n);
        gemm('N', 'N', n_ao, n, n_ao, 1.0, wf.D_ao.ptr(), n_ao, X.ptr(), n_ao, 0.0, Y.ptr(), n_ao);
        block_diagonal_product(X.ptr(), n_ao, Y.ptr(), n_ao, n_ao, bs, be, d_blocks);
        if (parallel_blocks_rediag(nao, d_blocks, bs, be, bl, n_blocks) > 0) {
            ierr = NAO_ERR_BLOCK;
            return;
        }
    }
    nao_debug_stage("After Stage 7 (rediag)");
    nao_debug_taonao("post-rediag", nao, wf);

    // Stage 8.
    const int n = nao.n_nao;
    overlap_images(wf.S_ao, nao.T_aonao, n_ao, n, X);
    density_in_nao(wf.D_ao, X, n_ao, n, Y, nao.D_nao);
    diag_to_occ(nao.D_nao, n, nao.nao_occ);
    overlap_in_nao(nao.T_aonao, X, n_ao, n, nao.S_nao);
    const bool spin_ok = nao.unrestricted && wf.D_alpha.rows == n_ao && wf.D_alpha.cols == n_ao &&
                         wf.D_beta.rows == n_ao && wf.D_beta.cols == n_ao;
    if (spin_ok) {
        density_in_nao(wf.D_alpha, X, n_ao, n, Y, nao.D_nao_alpha);
        density_in_nao(wf.D_beta, X, n_ao, n, Y, nao.D_nao_beta);
        diag_to_occ(nao.D_nao_alpha, n, nao.nao_occ_alpha);
        diag_to_occ(nao.D_nao_beta, n, nao.nao_occ_beta);
    } else if (nao.unrestricted) {
        // Open shell without spin densities: the spin NAO densities stay zero.
        assign_matrix_on_large_pages(nao.D_nao_alpha, n_ao, n_ao);
        assign_matrix_on_large_pages(nao.D_nao_beta, n_ao, n_ao);
    }
    Y.clear();
    nao_debug_stage("After Stage 8 (finalize: D_nao = T^T S D S T)");
    nao_debug_dnao_atom("post-finalize", nao);
    nao_debug_populations("post-finalize", nao, wf);

    // Stage 9.
    if (opts.nrep_mode != 1) {
        const bool apply = opts.nrep_mode == 2 ? true : !nao.post_hf;
        const bool report_only = opts.nrep_mode == 2 ? false : nao.post_hf;
        int rc = 0;
        if (nao.unrestricted) {
            bool ra = false, rb = false;
            rc |= nrep_fixdm(wf, nao, "alpha", 1.0, apply, report_only, &ra, &X);
            rc |= nrep_fixdm(wf, nao, "beta", 1.0, apply, report_only, &rb, &X);
            // Keep the total NAO density consistent with the corrected D_ao = D_alpha + D_beta.
            if (ra || rb) {
                density_in_nao(wf.D_ao, X, n_ao, n, Y, nao.D_nao);
                diag_to_occ(nao.D_nao, n, nao.nao_occ);
            }
        } else {
            rc |= nrep_fixdm(wf, nao, "total", 2.0, apply, report_only, nullptr, &X);
        }
        nao.fixdm_applied = apply;
        if (rc != 0) {
            ierr = NAO_ERR_NREP;
            return;
        }
    }
    nao_debug_stage("After Stage 9 (fixdm)");
    nao_debug_dnao_atom("post-fixdm", nao);
    nao_debug_populations("post-fixdm", nao, wf);
}

}  // namespace pravik
