#include "linalg/team_eigen.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/linalg.h"
#include "linalg/spin_barrier.h"
#include "linalg/sym_tridiagonal.h"
#include "linalg/threads.h"
#include "linalg/workspace.h"

namespace pravik {

namespace {

// Reflectors per block of the team back-transformation (fixed: every column sees the same sequence
// of products whatever the team size), and the tasks its eigenvector columns are cut into: two
// per thread of a full team, so that a team of eight ends together.
constexpr int kReflectorBlock = 64;

}  // namespace

// Blocks of reflectors are applied as I - V T V^T (compact WY form, T upper triangular from V^T V
// and tau) to column chunks of Z, one chunk per task, with one-thread products.
void apply_tridiagonal_reflectors(int n, const double* A, int lda, const double* tau, double* Z, int ldz, int cols,
                                  int team, int column_tasks) {
    const int nq = n - 1;
    if (nq < 1 || cols < 1) return;
    const blas_work_threads one_thread(0.0);
    const int nb = kReflectorBlock;
    const int n_blocks = (nq + nb - 1) / nb;
    std::vector<std::size_t> v_offset(static_cast<std::size_t>(n_blocks) + 1, 0);
    for (int b = 0; b < n_blocks; ++b) {
        const int rows = nq - b * nb;
        v_offset[b + 1] = v_offset[b] + static_cast<std::size_t>(rows) * std::min(nb, rows);
    }
    const auto V_all = workspace<double>(v_offset[n_blocks]);
    const auto T_all = workspace<double>(static_cast<std::size_t>(n_blocks) * nb * nb);
    const double one = 1.0, zero = 0.0, minus_one = -1.0;
    const int inc = 1;
    // Column chunks fixed by the column count, in whole cache lines.
    column_tasks = std::max(1, column_tasks);
    const int chunk = ((cols + column_tasks - 1) / column_tasks + 7) / 8 * 8;
    const int n_chunks = (cols + chunk - 1) / chunk;
#pragma omp parallel num_threads(std::max(1, std::min(team, n_chunks)))
    {
        // Each block's V and T, the blocks shared out over the team; then the column chunks.
        const auto S = workspace<double>(static_cast<std::size_t>(nb) * nb);
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < n_blocks; ++b) {
            const int i = b * nb, ib = std::min(nb, nq - i), m = nq - i;
            double* V = V_all.get() + v_offset[b];
            for (int j = 0; j < ib; ++j) {
                double* v = V + static_cast<std::size_t>(j) * m;
                std::fill(v, v + j, 0.0);
                v[j] = 1.0;
                const double* below = A + static_cast<std::size_t>(i + j) * lda + (i + j + 2);
                std::copy(below, below + (m - j - 1), v + j + 1);
            }
            dgemm_("T", "N", &ib, &ib, &m, &one, V, &m, V, &m, &zero, S.get(), &ib, 1, 1);
            double* T = T_all.get() + static_cast<std::size_t>(b) * nb * nb;
            std::fill(T, T + static_cast<std::size_t>(ib) * ib, 0.0);
            for (int j = 0; j < ib; ++j) {
                const double t = tau[i + j];
                double* col = T + static_cast<std::size_t>(j) * ib;
                for (int r = 0; r < j; ++r) col[r] = -t * S[r + static_cast<std::size_t>(j) * ib];
                if (j > 0) dtrmv_("U", "N", "N", &j, T, &ib, col, &inc, 1, 1, 1);
                col[j] = t;
            }
        }
        const auto W = workspace<double>(static_cast<std::size_t>(nb) * chunk);
        const auto TW = workspace<double>(static_cast<std::size_t>(nb) * chunk);
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < n_chunks; ++c) {
            const int j0 = c * chunk, width = std::min(chunk, cols - j0);
            for (int b = n_blocks - 1; b >= 0; --b) {
                const int i = b * nb, ib = std::min(nb, nq - i), m = nq - i;
                const double* V = V_all.get() + v_offset[b];
                const double* T = T_all.get() + static_cast<std::size_t>(b) * nb * nb;
                double* C = Z + static_cast<std::size_t>(j0) * ldz + 1 + i;
                dgemm_("T", "N", &ib, &width, &m, &one, V, &m, C, &ldz, &zero, W.get(), &ib, 1, 1);
                dgemm_("N", "N", &ib, &width, &ib, &one, T, &ib, W.get(), &ib, &zero, TW.get(), &ib, 1, 1);
                dgemm_("N", "N", &m, &width, &ib, &minus_one, V, &m, TW.get(), &ib, &one, C, &ldz, 1, 1);
            }
        }
    }
}

int team_sym_eigen(int n, double* A, int lda, double* w, int team, bool vectors) {
    // Every library call below runs on one thread (the team is started explicitly).
    const blas_work_threads one_thread(0.0);
    // The lower triangle from the upper one, which is all a caller has to fill; column by column
    // on the team (the columns read only the upper triangle).
#pragma omp parallel for schedule(static) num_threads(std::max(1, team)) if (team > 1)
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r) A[r + static_cast<std::size_t>(c) * lda] = A[c + static_cast<std::size_t>(r) * lda];
    const auto e = workspace<double>(static_cast<std::size_t>(n));
    const auto tau = workspace<double>(static_cast<std::size_t>(n));
    int info = tridiagonalise_on_team(n, A, lda, w, e.get(), tau.get(), team);
    if (info != 0) return info;
    if (!vectors) {
        // The eigenvalues of the tridiagonal matrix by the root-free QR iteration, as DSYEVD does
        // without vectors.
        dsterf_(&n, w, e.get(), &info);
        return info;
    }
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const auto Z = workspace<double>(nn);
    // The back-transformation treats every column alike: the columns are put in the order of
    // their eigenvalues when copied out.
    const auto column_of = workspace<int>(static_cast<std::size_t>(n));
    info = tridiagonal_eigen_on_team(n, w, e.get(), Z.get(), n, team, column_of.get());
    if (info == 0) {
        apply_tridiagonal_reflectors(n, A, lda, tau.get(), Z.get(), n, n, team);
        for (int c = 0; c < n; ++c) {
            const double* z = Z.get() + static_cast<std::size_t>(column_of[c]) * n;
            std::copy(z, z + n, A + static_cast<std::size_t>(c) * lda);
        }
    }
    return info;
}

namespace {
std::atomic<int> forced_lapack{-1};
}  // namespace

void force_lapack_eigensolver(int mode) { forced_lapack = mode; }

bool lapack_eigensolver_only() {
    static const bool only = [] {
        const char* v = std::getenv("PRAVIK_EIGENSOLVER");
        return v != nullptr && std::strcmp(v, "lapack") == 0;
    }();
    const int forced = forced_lapack.load(std::memory_order_relaxed);
    return forced < 0 ? only : forced > 0;
}

int dsyevd_info_team(char jobz, int n, double* A, int lda, double* w, bool* query_failed) {
    if (n >= kTeamEigenMinOrder && !lapack_eigensolver_only()) {
        if (query_failed) *query_failed = false;
        // One thread inside a parallel region or a one-thread scope; otherwise the threads the
        // work is worth, no more than the idle cores (the team meets at spinning barriers).
        const bool vectors = jobz == 'V' || jobz == 'v';
        return team_sym_eigen(n, A, lda, w, meeting_team(threads_for_work(sym_eigen_flops(n, vectors))), vectors);
    }
    return dsyevd_info(jobz, n, A, lda, w, query_failed);
}

namespace {

// Halves of at most this order are the leaves of the divide-and-conquer tree, solved whole by
// DSTEDC on one thread each, concurrently.
constexpr int kDcLeafOrder = 64;
// Merges of at least this order are shared over the team (secular roots, eigenvector components
// and products by chunks); smaller ones run whole (DLAED1) on one thread each, concurrently.
constexpr int kDcSharedMergeOrder = 150;
// Rows per task of the recomputed updating vector of a shared merge.
constexpr int kDcRowChunk = 32;
// Columns per task of a shared merge's eigenvector products, at most.
constexpr int kDcMaxColumnChunk = 64;

// One node of the divide-and-conquer tree: rows/columns start .. start + size - 1 of the
// tridiagonal. A merge joins its halves (the first of order n1 = size / 2) through the rank-one
// modification rho * u u^T, u = e(n1) + sign(rho) e(n1 + 1), torn off at the cut.
struct DcNode {
    int start = 0, size = 0, n1 = 0;
    int left = -1, right = -1;   // children of a merge
    int height = 0;              // 0 for a leaf, else one more than the higher child
    double rho = 0.0;            // the off-diagonal torn at the cut; DLAED2 turns it into the secular weight
    int k = 0;                   // order of the secular equation after deflation
    int ctot[4] = {0, 0, 0, 0};  // columns by kind: upper half only, dense, lower half only, deflated
    std::size_t q2 = 0;          // offsets in the shared workspace: packed sub-eigenvectors,
    std::size_t delta = 0;       // and the differences dlamda_i - lambda_j (k x k)
    bool shared = false;         // merge shared over the team
    bool order_pending = false;  // the permutation sorting its eigenvalues is still to be merged
};

// A range of roots, rows or columns of one shared merge (half: 0 upper rows, 1 lower rows).
struct DcTask {
    int node, begin, end, half;
};

int add_dc_nodes(int start, int size, std::vector<DcNode>& nodes) {
    DcNode node;
    node.start = start;
    node.size = size;
    if (size > kDcLeafOrder) {
        node.n1 = size / 2;
        const int h1 = add_dc_nodes(start, node.n1, nodes);
        node.left = static_cast<int>(nodes.size()) - 1;
        const int h2 = add_dc_nodes(start + node.n1, size - node.n1, nodes);
        node.right = static_cast<int>(nodes.size()) - 1;
        node.height = 1 + std::max(h1, h2);
    }
    nodes.push_back(node);
    return node.height;
}

// The arrays of one divide-and-conquer solve. Vectors of order n are indexed by the global row,
// each merge using its own range start .. start + size - 1.
struct DcState {
    int ldz = 0;
    double* d = nullptr;
    double* Z = nullptr;
    double* arena = nullptr;  // per shared merge of one height: packed sub-eigenvectors, differences
    std::vector<DcNode> nodes;
    // indxq: per finished node, the (1-based) permutation sorting its eigenvalues; per shared
    // merge: pack / packed_root the columns of the packed sub-eigenvectors and the root each
    // belongs to, target the column receiving root j's eigenvector, kind the column kinds.
    std::vector<int> indxq, sorted, pack, packed_root, target, kind;
    std::vector<double> z, dlamda, w, wsign, root;
    double* q(const DcNode& node) const { return Z + node.start + static_cast<std::size_t>(node.start) * ldz; }
    double* delta(const DcNode& node) const { return arena + node.delta; }
};

// The permutation sorting the eigenvalues of a merge finished by parts (INDXQ).
void finish_dc_order(DcState& st, DcNode& node) {
    if (!node.order_pending) return;
    int* order = st.indxq.data() + node.start;
    const double* d = st.d + node.start;
    for (int i = 0; i < node.size; ++i) order[i] = i + 1;
    std::stable_sort(order, order + node.size, [d](int a, int b) { return d[a - 1] < d[b - 1]; });
    node.order_pending = false;
}

// Deflation of a shared merge (the steps of DLAED2, but leaving the deflated eigenvectors where
// they are): the updating vector z, the merged order of the halves' eigenvalues, the components
// of z too small to matter and the pairs of eigenvalues close enough to be split by a plane
// rotation; the remaining k poles dlamda (ascending) with their weights w, and the columns packed
// by kind (upper half only, dense, lower half only) for the eigenvector products.
void deflate_dc_merge(DcState& st, DcNode& node) {
    const int s = node.start, m = node.size, n1 = node.n1, ldq = st.ldz;
    double* Q = st.q(node);
    double* D = st.d + s;
    double* z = st.z.data() + s;
    int* perm = st.sorted.data() + s;
    int* kind = st.kind.data() + s;
    for (int j = 0; j < n1; ++j) z[j] = Q[(n1 - 1) + static_cast<std::size_t>(j) * ldq];
    for (int j = n1; j < m; ++j) z[j] = Q[n1 + static_cast<std::size_t>(j) * ldq];
    // rho u u^T with u = e(n1) + sign(rho) e(n1 + 1): z = Q^T u / sqrt(2), weight 2 |rho|.
    if (node.rho < 0.0)
        for (int j = n1; j < m; ++j) z[j] = -z[j];
    const double r2 = 1.0 / std::sqrt(2.0);
    for (int j = 0; j < m; ++j) z[j] *= r2;
    node.rho = std::fabs(2.0 * node.rho);
    // Both halves in ascending order of their eigenvalues, merged.
    {
        const int* q1 = st.indxq.data() + s;
        const int* q2 = st.indxq.data() + s + n1;
        int a = 0, b = 0, out = 0;
        while (a < n1 && b < m - n1) {
            const int ca = q1[a] - 1, cb = n1 + q2[b] - 1;
            if (D[ca] <= D[cb]) {
                perm[out++] = ca;
                ++a;
            } else {
                perm[out++] = cb;
                ++b;
            }
        }
        while (a < n1) perm[out++] = q1[a++] - 1;
        while (b < m - n1) perm[out++] = n1 + q2[b++] - 1;
    }
    double zmax = 0.0, dmax = 0.0;
    for (int j = 0; j < m; ++j) {
        zmax = std::max(zmax, std::fabs(z[j]));
        dmax = std::max(dmax, std::fabs(D[j]));
    }
    const double tol = 8.0 * dlamch_("Epsilon", 1) * std::max(dmax, zmax);
    node.k = 0;
    node.order_pending = true;
    std::fill(node.ctot, node.ctot + 4, 0);
    if (node.rho * zmax <= tol) return;  // the halves are already the eigensystem
    for (int j = 0; j < m; ++j) kind[j] = j < n1 ? 0 : 2;
    double* dlamda = st.dlamda.data() + s;
    double* w = st.w.data() + s;
    int* target = st.target.data() + s;
    int k = 0, pj = -1, j = 0;
    for (; j < m && pj < 0; ++j) {
        if (node.rho * std::fabs(z[perm[j]]) <= tol)
            kind[perm[j]] = 3;
        else
            pj = perm[j];
    }
    const int inc = 1;
    for (; j < m; ++j) {
        const int nj = perm[j];
        if (node.rho * std::fabs(z[nj]) <= tol) {
            kind[nj] = 3;
            continue;
        }
        const double tau = std::hypot(z[nj], z[pj]);
        const double c = z[nj] / tau, sn = -z[pj] / tau;
        if (std::fabs((D[nj] - D[pj]) * c * sn) <= tol) {
            // Close eigenvalues: a rotation of their eigenvectors moves the weight onto nj.
            z[nj] = tau;
            z[pj] = 0.0;
            if (kind[nj] != kind[pj]) kind[nj] = 1;
            kind[pj] = 3;
            drot_(&m, Q + static_cast<std::size_t>(pj) * ldq, &inc, Q + static_cast<std::size_t>(nj) * ldq, &inc, &c, &sn);
            const double t = D[pj] * c * c + D[nj] * sn * sn;
            D[nj] = D[pj] * sn * sn + D[nj] * c * c;
            D[pj] = t;
        } else {
            dlamda[k] = D[pj];
            w[k] = z[pj];
            target[k] = pj;
            ++k;
        }
        pj = nj;
    }
    dlamda[k] = D[pj];
    w[k] = z[pj];
    target[k] = pj;
    ++k;
    node.k = k;
    // The columns of the roots packed by kind; root i's eigenvector goes to the column of pole i.
    for (int i = 0; i < k; ++i) ++node.ctot[kind[target[i]]];
    node.ctot[3] = m - k;
    int next[3] = {0, node.ctot[0], node.ctot[0] + node.ctot[1]};
    int* pack = st.pack.data() + s;
    int* packed_root = st.packed_root.data() + s;
    for (int i = 0; i < k; ++i) {
        const int p = next[kind[target[i]]]++;
        pack[p] = target[i];
        packed_root[p] = i;
    }
    std::copy(w, w + k, st.wsign.data() + s);
}

// Packed columns begin .. end - 1 of a shared merge: the upper halves of the columns of the first
// two kinds (n1 x (ctot0 + ctot1)), then the lower halves of the last two (n2 x (ctot1 + ctot2)).
void dc_pack(DcState& st, const DcTask& t) {
    const DcNode& node = st.nodes[t.node];
    const int s = node.start, n1 = node.n1, n2 = node.size - node.n1, ldq = st.ldz;
    const int n12 = node.ctot[0] + node.ctot[1];
    const double* Q = st.q(node);
    double* Q2 = st.arena + node.q2;
    for (int p = t.begin; p < t.end; ++p) {
        const double* col = Q + static_cast<std::size_t>(st.pack[s + p]) * ldq;
        if (p < n12) std::copy(col, col + n1, Q2 + static_cast<std::size_t>(p) * n1);
        if (p >= node.ctot[0])
            std::copy(col + n1, col + n1 + n2, Q2 + static_cast<std::size_t>(n1) * n12 + static_cast<std::size_t>(p - node.ctot[0]) * n2);
    }
}

// First step of a merge: a small one whole (DLAED1), a shared one deflated.
int start_dc_merge(DcState& st, DcNode& node, double* work, int* iwork) {
    finish_dc_order(st, st.nodes[node.left]);
    finish_dc_order(st, st.nodes[node.right]);
    if (node.shared) {
        deflate_dc_merge(st, node);
        return 0;
    }
    const int s = node.start, m = node.size, n1 = node.n1, ldq = st.ldz;
    int info = 0;
    dlaed1_(&m, st.d + s, st.q(node), &ldq, st.indxq.data() + s, &node.rho, &n1, work, iwork, &info);
    return info;
}

bool dc_in_parts(const DcNode& node) { return node.shared && node.k > 0; }

// Roots begin .. end - 1 of a shared merge's secular equation: the eigenvalues, and the
// differences dlamda_i - lambda_j in column j of the merge's difference matrix (for k = 2 the
// eigenvector itself, for k = 1 the number one).
int dc_roots(DcState& st, const DcTask& t) {
    const DcNode& node = st.nodes[t.node];
    const int s = node.start;
    for (int j = t.begin; j < t.end; ++j) {
        const int root = j + 1;
        int info = 0;
        dlaed4_(&node.k, &root, st.dlamda.data() + s, st.w.data() + s,
                st.delta(node) + static_cast<std::size_t>(j) * node.k, &node.rho, &st.root[s + j], &info);
        if (info != 0) return info;
    }
    return 0;
}

// Updating-vector components begin .. end - 1 recomputed from the roots (Loewner's formula), so
// that the eigenvectors of the deflated problem come out orthogonal:
// w_i^2 = -(dlamda_i - lambda_i) prod_{j != i} (dlamda_i - lambda_j) / (dlamda_i - dlamda_j).
void dc_components(DcState& st, const DcTask& t, double* wv) {
    const DcNode& node = st.nodes[t.node];
    const int s = node.start, k = node.k;
    const double* D = st.delta(node);
    const double* dl = st.dlamda.data() + s;
    for (int i = t.begin; i < t.end; ++i) wv[i - t.begin] = D[i + static_cast<std::size_t>(i) * k];
    for (int j = 0; j < k; ++j) {
        const double* dj = D + static_cast<std::size_t>(j) * k;
        for (int i = t.begin; i < t.end; ++i)
            if (i != j) wv[i - t.begin] *= dj[i] / (dl[i] - dl[j]);
    }
    for (int i = t.begin; i < t.end; ++i) st.w[s + i] = std::copysign(std::sqrt(-wv[i - t.begin]), st.wsign[s + i]);
}

// Eigenvectors begin .. end - 1 of a shared merge, rows of one half: the eigenvectors of the
// deflated rank-one problem (w_i / (dlamda_i - lambda_j), normalised, rows in the packed order)
// multiplied by that half's packed sub-eigenvectors, into the columns of the poles.
void dc_vectors(DcState& st, const DcTask& t, double* scratch) {
    const DcNode& node = st.nodes[t.node];
    const int s = node.start, ldq = st.ldz, k = node.k, width = t.end - t.begin, inc = 1;
    const bool upper = t.half == 0;
    const int rows = upper ? node.n1 : node.size - node.n1;
    const int first = upper ? 0 : node.ctot[0];
    const int inner = upper ? node.ctot[0] + node.ctot[1] : node.ctot[1] + node.ctot[2];
    double* Q = st.q(node) + (upper ? 0 : node.n1);
    const int* target = st.target.data() + s;
    if (upper)
        for (int j = t.begin; j < t.end; ++j) st.d[s + target[j]] = st.root[s + j];
    if (inner == 0) {
        for (int j = t.begin; j < t.end; ++j) std::fill_n(Q + static_cast<std::size_t>(target[j]) * ldq, rows, 0.0);
        return;
    }
    double* tmp = scratch;
    double* S = tmp + k;
    double* C = S + static_cast<std::size_t>(inner) * width;
    const int* packed_root = st.packed_root.data() + s + first;
    for (int j = t.begin; j < t.end; ++j) {
        const double* dj = st.delta(node) + static_cast<std::size_t>(j) * k;
        double* sj = S + static_cast<std::size_t>(j - t.begin) * inner;
        if (k <= 2) {
            for (int i = 0; i < inner; ++i) sj[i] = dj[packed_root[i]];
            continue;
        }
        for (int i = 0; i < k; ++i) tmp[i] = st.w[s + i] / dj[i];
        const double norm = dnrm2_(&k, tmp, &inc);
        for (int i = 0; i < inner; ++i) sj[i] = tmp[packed_root[i]] / norm;
    }
    const double one = 1.0, zero = 0.0;
    const double* Q2 = st.arena + node.q2 + (upper ? 0 : static_cast<std::size_t>(node.n1) * (node.ctot[0] + node.ctot[1]));
    dgemm_("N", "N", &rows, &width, &inner, &one, Q2, &rows, S, &inner, &zero, C, &rows, 1, 1);
    for (int j = t.begin; j < t.end; ++j)
        std::copy_n(C + static_cast<std::size_t>(j - t.begin) * rows, rows, Q + static_cast<std::size_t>(target[j]) * ldq);
}

// Task sizes of a shared merge: fixed functions of the order of its secular equation, so that the
// result does not depend on the team.
int dc_root_chunk(int k) { return std::max(4, (k + 63) / 64); }
int dc_column_chunk(int k) { return std::clamp((k + 7) / 8, 16, kDcMaxColumnChunk); }

}  // namespace

int tridiagonal_eigen_on_team(int n, double* d, double* e, double* Z, int ldz, int team, int* column_of) {
    if (n <= 0) return 0;
    if (n == 1) {
        Z[0] = 1.0;
        column_of[0] = 0;
        return 0;
    }
    // Every library call runs on one thread (the team is started here).
    const blas_work_threads one_thread(0.0);
    const std::vector<double> d_in(d, d + n), e_in(e, e + n - 1);

    // Independent blocks split at negligible off-diagonals; a block above the leaf order is
    // scaled to unit max-norm and torn into halves down to the leaves.
    DcState st;
    st.ldz = ldz;
    st.d = d;
    st.Z = Z;
    const double eps = dlamch_("Epsilon", 1);
    struct Block {
        int start, size, root;
        double scale;
    };
    std::vector<Block> blocks;
    for (int start = 0; start < n;) {
        int finish = start;
        while (finish < n - 1 &&
               std::fabs(e[finish]) > eps * std::sqrt(std::fabs(d[finish])) * std::sqrt(std::fabs(d[finish + 1])))
            ++finish;
        const int m = finish - start + 1;
        double scale = 0.0;
        if (m > kDcLeafOrder) {
            scale = dlanst_("M", &m, d + start, e + start, 1);
            const int no_band = 0, one_col = 1, m1 = m - 1;
            const double one = 1.0;
            int info = 0;
            dlascl_("G", &no_band, &no_band, &scale, &one, &m, &one_col, d + start, &m, &info, 1);
            dlascl_("G", &no_band, &no_band, &scale, &one, &m1, &one_col, e + start, &m1, &info, 1);
        }
        add_dc_nodes(start, m, st.nodes);
        blocks.push_back({start, m, static_cast<int>(st.nodes.size()) - 1, scale});
        start = finish + 1;
    }

    // Tearing, leaves, merges by height, and the sizes of the workspaces.
    int max_height = 0;
    std::size_t max_leaf = 1, max_small_merge = 0, max_shared = 0;
    std::vector<int> leaves;
    for (int i = 0; i < static_cast<int>(st.nodes.size()); ++i) {
        DcNode& node = st.nodes[i];
        max_height = std::max(max_height, node.height);
        if (node.height == 0) {
            leaves.push_back(i);
            max_leaf = std::max<std::size_t>(max_leaf, node.size);
            continue;
        }
        const int cut = node.start + node.n1 - 1;
        node.rho = e[cut];
        d[cut] -= std::fabs(node.rho);
        d[cut + 1] -= std::fabs(node.rho);
        node.shared = node.size >= kDcSharedMergeOrder;
        (node.shared ? max_shared : max_small_merge) = std::max<std::size_t>(node.shared ? max_shared : max_small_merge, node.size);
    }
    std::vector<std::vector<int>> merges(static_cast<std::size_t>(max_height) + 1);
    std::vector<std::size_t> arena_used(static_cast<std::size_t>(max_height) + 1, 0);
    for (int i = 0; i < static_cast<int>(st.nodes.size()); ++i) {
        DcNode& node = st.nodes[i];
        if (node.height == 0) continue;
        merges[node.height].push_back(i);
        if (node.shared) {
            // DLAED2 packs the sub-eigenvectors in at most size^2 entries (all of them when all deflate).
            const std::size_t m2 = static_cast<std::size_t>(node.size) * node.size;
            node.q2 = arena_used[node.height];
            node.delta = node.q2 + m2;
            arena_used[node.height] += 2 * m2;
        }
    }
    const auto larger_first = [&](int a, int b) { return st.nodes[a].size > st.nodes[b].size; };
    std::stable_sort(leaves.begin(), leaves.end(), larger_first);
    for (auto& level : merges) std::stable_sort(level.begin(), level.end(), larger_first);
    const auto arena = workspace<double>(*std::max_element(arena_used.begin(), arena_used.end()));
    st.arena = arena.get();
    for (auto* v : {&st.indxq, &st.sorted, &st.pack, &st.packed_root, &st.target, &st.kind}) v->assign(n, 0);
    for (auto* v : {&st.z, &st.dlamda, &st.w, &st.wsign, &st.root}) v->assign(n, 0.0);
    const std::size_t L = max_leaf, M = max_small_merge, K = max_shared;
    const std::size_t widest = dc_column_chunk(static_cast<int>(K));
    const std::size_t thread_work = std::max({1 + 4 * L + L * L, 4 * M + M * M, K + 2 * K * widest, std::size_t{kDcRowChunk}});
    const std::size_t thread_iwork = std::max(3 + 5 * L, 4 * M);

    // Phases: leaves; per height the starts of the merges, roots, components, products; the
    // final order. Each phase hands out its tasks through its own counter.
    const int n_phases = 1 + 4 * max_height + 1;
    const auto next = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(n_phases));
    spin_barrier barrier;
    std::atomic<int> failed{0};
    // Scratch of every thread in one block taken here: memory touched afresh in each thread on
    // every call would cost page faults worth as much as a leaf.
    const int team_size = std::max(1, team);
    const auto scratch = workspace<double>(thread_work * team_size);
    const auto iscratch = workspace<int>(thread_iwork * team_size);
#pragma omp parallel num_threads(team_size)
    {
        const int threads = omp_get_num_threads();
        int phase = 0;
        const auto run = [&](int count, auto&& task) {
            std::atomic<int>& counter = next[phase++];
            for (int t; (t = counter.fetch_add(1, std::memory_order_relaxed)) < count;) task(t);
            barrier.wait(threads);
        };
        const auto note = [&failed](int info) {
            int none = 0;
            if (info != 0) failed.compare_exchange_strong(none, info);
        };
        double* const work = scratch.get() + thread_work * omp_get_thread_num();
        int* const iwork = iscratch.get() + thread_iwork * omp_get_thread_num();
        run(static_cast<int>(leaves.size()), [&](int t) {
            const DcNode& leaf = st.nodes[leaves[t]];
            const int s = leaf.start, m = leaf.size;
            for (int c = s; c < s + m; ++c)
                std::fill(Z + static_cast<std::size_t>(c) * ldz, Z + static_cast<std::size_t>(c) * ldz + n, 0.0);
            for (int i = 0; i < m; ++i) st.indxq[s + i] = i + 1;
            if (m == 1) {
                Z[s + static_cast<std::size_t>(s) * ldz] = 1.0;
                return;
            }
            const int lwork = 1 + 4 * m + m * m, liwork = 3 + 5 * m;
            int info = 0;
            dstedc_("I", &m, d + s, e + s, st.q(leaf), &ldz, work, &lwork, iwork, &liwork, &info, 1);
            note(info);
        });
        std::vector<DcTask> roots, rows, packs, columns;
        for (int h = 1; h <= max_height; ++h) {
            const std::vector<int>& level = merges[h];
            run(static_cast<int>(level.size()), [&](int t) {
                if (failed == 0) note(start_dc_merge(st, st.nodes[level[t]], work, iwork));
            });
            roots.clear();
            rows.clear();
            packs.clear();
            columns.clear();
            for (int i : level) {
                const DcNode& node = st.nodes[i];
                if (!dc_in_parts(node)) continue;
                const int k = node.k, rc = dc_root_chunk(k), cc = dc_column_chunk(k);
                for (int b = 0; b < k; b += rc) roots.push_back({i, b, std::min(k, b + rc), 0});
                if (k > 2)
                    for (int b = 0; b < k; b += kDcRowChunk) rows.push_back({i, b, std::min(k, b + kDcRowChunk), 0});
                for (int b = 0; b < k; b += kDcRowChunk) packs.push_back({i, b, std::min(k, b + kDcRowChunk), 0});
                for (int b = 0; b < k; b += cc)
                    for (int half = 0; half < 2; ++half) columns.push_back({i, b, std::min(k, b + cc), half});
            }
            run(static_cast<int>(roots.size()), [&](int t) {
                if (failed == 0) note(dc_roots(st, roots[t]));
            });
            const int n_rows = static_cast<int>(rows.size());
            run(n_rows + static_cast<int>(packs.size()), [&](int t) {
                if (failed != 0) return;
                if (t < n_rows)
                    dc_components(st, rows[t], work);
                else
                    dc_pack(st, packs[t - n_rows]);
            });
            run(static_cast<int>(columns.size()), [&](int t) {
                if (failed == 0) dc_vectors(st, columns[t], work);
            });
        }
        // Each block's eigenvalues back to their scale, then all in ascending order.
        run(1, [&](int) {
            if (failed != 0) return;
            int next_column = 0;
            for (const Block& b : blocks) {
                finish_dc_order(st, st.nodes[b.root]);
                if (b.scale != 0.0) {
                    const int no_band = 0, one_col = 1;
                    const double one = 1.0;
                    int info = 0;
                    dlascl_("G", &no_band, &no_band, &one, &b.scale, &b.size, &one_col, d + b.start, &b.size, &info, 1);
                }
                for (int i = 0; i < b.size; ++i) column_of[next_column++] = b.start + st.indxq[b.start + i] - 1;
            }
            std::stable_sort(column_of, column_of + n, [d](int a, int b) { return d[a] < d[b]; });
        });
    }
    if (failed == 0) {
        for (int c = 0; c < n; ++c) st.dlamda[c] = d[column_of[c]];
        std::copy(st.dlamda.begin(), st.dlamda.end(), d);
        return 0;
    }
    // A root or a leaf that did not converge: the whole problem once more by DSTEDC on one thread.
    std::copy(d_in.begin(), d_in.end(), d);
    std::copy(e_in.begin(), e_in.end(), e);
    const int lwork = 1 + 4 * n + n * n, liwork = 3 + 5 * n;
    const auto work = workspace<double>(static_cast<std::size_t>(lwork));
    const auto iwork = workspace<int>(static_cast<std::size_t>(liwork));
    int info = 0;
    dstedc_("I", &n, d, e, Z, &ldz, work.get(), &lwork, iwork.get(), &liwork, &info, 1);
    for (int c = 0; c < n; ++c) column_of[c] = c;
    return info;
}

}  // namespace pravik
