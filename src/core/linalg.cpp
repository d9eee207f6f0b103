#include "core/linalg.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"

// Fortran LAPACK/BLAS entry points (32-bit integers). Character arguments are followed by their
// hidden lengths, which gfortran-built libraries expect as size_t after the visible arguments.
extern "C" {
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
void dgesdd_(const char* jobz, const int* m, const int* n, double* a, const int* lda, double* s, double* u,
             const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* iwork, int* info,
             std::size_t jobz_len);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t jobu_len, std::size_t jobvt_len);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transa_len, std::size_t transb_len);
void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e, double* tau,
             double* work, const int* lwork, int* info, std::size_t uplo_len);
void dstedc_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t compz_len);
void dtrmv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx, std::size_t uplo_len, std::size_t trans_len, std::size_t diag_len);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau, double* work,
             const int* lwork, int* info);
void openblas_set_num_threads(int num_threads);
int openblas_get_parallel(void);  // 0 sequential, 1 pthread build, 2 OpenMP build
}

namespace pravik {

namespace {

int saved_threads = 1;
// Depth of blas_threads_single calls not yet restored.
int single_depth = 0;

// Work one extra BLAS thread must get before it pays for waking it and for the spinning of the
// library's workers after the call: about two milliseconds of double-precision product work on
// one core of this kind.
constexpr double kFlopsPerThread = 6.0e7;

// One list-directed failure line (leading blank, text, optionally " " + INFO in 11 columns),
// then the numeric stop with status 1.
[[noreturn]] void lapack_failure(const std::string& text, bool with_info, int info) {
    std::string line = " " + text;
    if (with_info) line += fmt_list_int(info);
    con_line(line);
    stop_program(1);
}

// Size of a LAPACK workspace returned by a query in work(1).
int work_size(double w) { return std::max(1, static_cast<int>(w)); }

// A LAPACK workspace. LAPACK writes it before reading it, so it is left uninitialised: zeroing
// the 1 + 6n + 2n^2 doubles of DSYEVD costs as much as the memory traffic of a small eigenproblem.
template <class T>
std::unique_ptr<T[]> workspace(std::size_t size) {
    return std::make_unique_for_overwrite<T[]>(std::max<std::size_t>(size, 1));
}

}  // namespace

namespace {

// Below this order an eigenproblem with vectors takes DSYEVD whole on one thread.
constexpr int kTeamEigenMinOrder = 400;
// Reflectors per block and eigenvector columns per task of the team back-transformation. Fixed
// sizes: every column sees the same sequence of products whatever the team size.
constexpr int kReflectorBlock = 64;
constexpr int kColumnChunk = 128;

// Z(1:n-1, :) <- Q Z(1:n-1, :), Q = H(0) H(1) ... H(n-2) the reflectors of DSYTRD "L" stored below
// the subdiagonal of A (v_j has a unit entry in row j + 1). Blocks of reflectors are applied as
// I - V T V^T (compact WY form, T upper triangular from V^T V and tau) to column chunks of Z,
// one chunk per task, with one-thread products.
void apply_reflectors_by_columns(int n, const double* A, int lda, const double* tau, double* Z, int ldz, int team) {
    const int nq = n - 1;
    if (nq < 1) return;
    const int nb = kReflectorBlock;
    const int n_blocks = (nq + nb - 1) / nb;
    std::vector<std::size_t> v_offset(static_cast<std::size_t>(n_blocks) + 1, 0);
    for (int b = 0; b < n_blocks; ++b) {
        const int rows = nq - b * nb;
        v_offset[b + 1] = v_offset[b] + static_cast<std::size_t>(rows) * std::min(nb, rows);
    }
    const auto V_all = workspace<double>(v_offset[n_blocks]);
    const auto T_all = workspace<double>(static_cast<std::size_t>(n_blocks) * nb * nb);
    const auto S = workspace<double>(static_cast<std::size_t>(nb) * nb);
    const double one = 1.0, zero = 0.0, minus_one = -1.0;
    const int inc = 1;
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
    const int n_chunks = (n + kColumnChunk - 1) / kColumnChunk;
#pragma omp parallel num_threads(std::max(1, std::min(team, n_chunks)))
    {
        const auto W = workspace<double>(static_cast<std::size_t>(nb) * kColumnChunk);
        const auto TW = workspace<double>(static_cast<std::size_t>(nb) * kColumnChunk);
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < n_chunks; ++c) {
            const int j0 = c * kColumnChunk, width = std::min(kColumnChunk, n - j0);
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

// DSYEVD's result (ascending eigenvalues in w, eigenvectors over A) for a large matrix on a team:
// the reduction to tridiagonal form and the divide-and-conquer solve on one thread, the
// back-transformation of the eigenvectors (its largest step) by column chunks over the team.
int team_sym_eigen(int n, double* A, int lda, double* w, int team, bool* query_failed) {
    // Every library call below runs on one thread (the team is started explicitly).
    const blas_work_threads one_thread(0.0);
    // The lower triangle from the upper one, which is all a caller has to fill.
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r) A[r + static_cast<std::size_t>(c) * lda] = A[c + static_cast<std::size_t>(r) * lda];
    const int query = -1;
    int info = 0;
    double wq = 0.0;
    const auto e = workspace<double>(static_cast<std::size_t>(n));
    const auto tau = workspace<double>(static_cast<std::size_t>(n));
    if (query_failed) *query_failed = true;
    dsytrd_("L", &n, A, &lda, w, e.get(), tau.get(), &wq, &query, &info, 1);
    if (info == 0) {
        if (query_failed) *query_failed = false;
        const int lwork = work_size(wq);
        const auto work = workspace<double>(static_cast<std::size_t>(lwork));
        dsytrd_("L", &n, A, &lda, w, e.get(), tau.get(), work.get(), &lwork, &info, 1);
    }
    if (info != 0) return info;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const auto Z = workspace<double>(nn);
    {
        const int lwork = 1 + 4 * n + n * n, liwork = 3 + 5 * n;
        const auto work = workspace<double>(static_cast<std::size_t>(lwork));
        const auto iwork = workspace<int>(static_cast<std::size_t>(liwork));
        dstedc_("I", &n, w, e.get(), Z.get(), &n, work.get(), &lwork, iwork.get(), &liwork, &info, 1);
    }
    if (info == 0) {
        apply_reflectors_by_columns(n, A, lda, tau.get(), Z.get(), n, team);
        for (int c = 0; c < n; ++c)
            std::copy(Z.get() + static_cast<std::size_t>(c) * n, Z.get() + static_cast<std::size_t>(c + 1) * n,
                      A + static_cast<std::size_t>(c) * lda);
    }
    return info;
}

}  // namespace

int dsyevd_info(char jobz, int n, double* A, int lda, double* w, bool* query_failed) {
    if ((jobz == 'V' || jobz == 'v') && n >= kTeamEigenMinOrder && saved_threads > 1 && single_depth == 0 &&
        !omp_in_parallel())
        return team_sym_eigen(n, A, lda, w, saved_threads, query_failed);
    const blas_work_threads threads(sym_eigen_flops(n, jobz == 'V' || jobz == 'v'), blas_kind::reduction);
    const int query = -1;
    int info = 0;
    double wq = 0.0;
    int iwq = 0;
    if (query_failed) *query_failed = true;
    dsyevd_(&jobz, "U", &n, A, &lda, w, &wq, &query, &iwq, &query, &info, 1, 1);
    if (info != 0) return info;
    if (query_failed) *query_failed = false;
    const int lwork = work_size(wq);
    const int liwork = std::max(1, iwq);
    const auto work = workspace<double>(static_cast<std::size_t>(lwork));
    const auto iwork = workspace<int>(static_cast<std::size_t>(liwork));
    dsyevd_(&jobz, "U", &n, A, &lda, w, work.get(), &lwork, iwork.get(), &liwork, &info, 1, 1);
    return info;
}

void sym_eigen(double* A, double* w, double* V, int n, int* status) {
    if (status) *status = 0;
    if (n == 0) return;
    bool query_failed = false;
    const int info = dsyevd_info('V', n, A, std::max(1, n), w, &query_failed);
    if (info != 0) {
        if (status) { *status = info; return; }
        lapack_failure(query_failed ? "ERROR: DSYEVD workspace query failed, info =" : "ERROR: DSYEVD failed, info =",
                       true, info);
    }
    const std::size_t nn = static_cast<std::size_t>(n);
    std::copy(A, A + nn * nn, V);
    std::reverse(w, w + n);
    for (int j = 0; j < n / 2; ++j) std::swap_ranges(V + j * nn, V + (j + 1) * nn, V + (n - 1 - j) * nn);
}

void sym_eigenvalues(double* A, double* w, int n, int* status) {
    if (status) *status = 0;
    if (n == 0) return;
    bool query_failed = false;
    const int info = dsyevd_info('N', n, A, std::max(1, n), w, &query_failed);
    if (info != 0) {
        if (status) { *status = info; return; }
        lapack_failure(query_failed ? "ERROR: DSYEVD (values only) workspace query failed"
                                    : "ERROR: DSYEVD (values only) failed",
                       false, info);
    }
    std::reverse(w, w + n);
}

void svd_with_fallback(double* A, int m, int n, double* U, double* s, double* VT, int* status) {
    if (status) *status = 0;
    if (m < 0 || n < 0) {
        // What DGESVD's argument check would report (M is its 3rd, N its 4th argument); caught
        // here because the workspaces below are sized from m and n.
        const int info = m < 0 ? -3 : -4;
        if (status) { *status = info; return; }
        lapack_failure("ERROR: SVD (dgesdd + dgesvd fallback) failed, info =", true, info);
    }
    const int k = std::min(m, n);
    if (k == 0) return;
    const std::size_t size_a = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    // A matrix holding NaN or Inf has no SVD; the divide-and-conquer driver refuses it (INFO = -4)
    // and the QR-iteration fallback would never return on it, so it fails here.
    if (!std::all_of(A, A + size_a, [](double v) { return std::isfinite(v); })) {
        if (status) { *status = -4; return; }
        lapack_failure("ERROR: SVD (dgesdd + dgesvd fallback) failed, info =", true, -4);
    }
    const blas_work_threads threads(svd_flops(m, n), blas_kind::reduction);
    std::vector<double> copy(A, A + size_a);
    const auto iwork = workspace<int>(8 * static_cast<std::size_t>(k));
    const int query = -1;
    int info = 0;
    double wq = 0.0;

    // Divide and conquer first.
    dgesdd_("S", &m, &n, A, &m, s, U, &m, VT, &k, &wq, &query, iwork.get(), &info, 1);
    if (info == 0) {
        const int lwork = work_size(wq);
        const auto work = workspace<double>(static_cast<std::size_t>(lwork));
        dgesdd_("S", &m, &n, A, &m, s, U, &m, VT, &k, work.get(), &lwork, iwork.get(), &info, 1);
        if (info == 0) return;
    }

    // QR-iteration driver on the restored matrix.
    std::copy(copy.begin(), copy.end(), A);
    info = 0;
    wq = 0.0;
    dgesvd_("S", "S", &m, &n, A, &m, s, U, &m, VT, &k, &wq, &query, &info, 1, 1);
    if (info == 0) {
        const int lwork = work_size(wq);
        const auto work = workspace<double>(static_cast<std::size_t>(lwork));
        dgesvd_("S", "S", &m, &n, A, &m, s, U, &m, VT, &k, work.get(), &lwork, &info, 1, 1);
        if (info == 0) return;
    }
    if (status) { *status = info; return; }
    lapack_failure("ERROR: SVD (dgesdd + dgesvd fallback) failed, info =", true, info);
}

void sym_eigen(Matrix& A, std::vector<double>& w, Matrix& V, int* status) {
    const int n = A.rows;
    w.assign(static_cast<std::size_t>(n), 0.0);
    V.assign(n, n);
    sym_eigen(A.ptr(), w.data(), V.ptr(), n, status);
}

void sym_eigenvalues(Matrix& A, std::vector<double>& w, int* status) {
    const int n = A.rows;
    w.assign(static_cast<std::size_t>(n), 0.0);
    sym_eigenvalues(A.ptr(), w.data(), n, status);
}

void svd_with_fallback(Matrix& A, Matrix& U, std::vector<double>& s, Matrix& VT, int* status) {
    const int m = A.rows;
    const int n = A.cols;
    const int k = std::min(m, n);
    U.assign(m, k);
    s.assign(static_cast<std::size_t>(k), 0.0);
    VT.assign(k, n);
    svd_with_fallback(A.ptr(), m, n, U.ptr(), s.data(), VT.ptr(), status);
}

void blas_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
               const double* B, int ldb, double beta, double* C, int ldc) {
    const blas_work_threads threads(gemm_flops(m, n, k));
    dgemm_(&transa, &transb, &m, &n, &k, &alpha, A, &lda, B, &ldb, &beta, C, &ldc, 1, 1);
}

void blas_gemm(char transa, char transb, double alpha, const Matrix& A, const Matrix& B, double beta, Matrix& C) {
    const bool ta = transa == 'T' || transa == 't';
    const bool tb = transb == 'T' || transb == 't';
    const int m = ta ? A.cols : A.rows;
    const int k = ta ? A.rows : A.cols;
    const int n = tb ? B.rows : B.cols;
    if (beta == 0.0 && (C.rows != m || C.cols != n)) C.assign(m, n);
    if (m == 0 || n == 0) return;
    if (k == 0) {
        // An empty inner dimension: C = beta * C (DGEMM would do the same).
        for (double& c : C.data) c = beta == 0.0 ? 0.0 : beta * c;
        return;
    }
    blas_gemm(transa, transb, m, n, k, alpha, A.ptr(), std::max(1, A.rows), B.ptr(), std::max(1, B.rows), beta,
              C.ptr(), std::max(1, C.rows));
}

void rank1_update(int m, int n, double alpha, const double* x, int incx, const double* y, int incy, double* A,
                  int lda) {
    const blas_work_threads threads(2.0 * m * static_cast<double>(n));
    dger_(&m, &n, &alpha, x, &incx, y, &incy, A, &lda);
}

void qr_orthonormalize(double* A, int m, int n, int& rank, double tol) {
    rank = 0;
    if (m <= 0 || n <= 0) return;
    const blas_work_threads threads(4.0 * static_cast<double>(m) * n * n, blas_kind::reduction);
    const int lda = m;
    const int query = -1;
    std::vector<double> tau(static_cast<std::size_t>(std::min(m, n)));
    int info = 0;
    double wq = 0.0;
    dgeqrf_(&m, &n, A, &lda, tau.data(), &wq, &query, &info);
    if (info != 0) return;
    int lwork = work_size(wq);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgeqrf_(&m, &n, A, &lda, tau.data(), work.data(), &lwork, &info);
    if (info != 0) return;

    const int kdiag = std::min(m, n);
    const std::size_t ms = static_cast<std::size_t>(m);
    double rmax = 0.0;
    for (int i = 0; i < kdiag; ++i) rmax = std::max(rmax, std::fabs(A[i * ms + i]));
    for (int i = 0; i < kdiag; ++i)
        if (std::fabs(A[i * ms + i]) > tol * rmax) ++rank;

    // Q factor in place (its INFO is not checked: the arguments are those DGEQRF accepted).
    dorgqr_(&m, &n, &n, A, &lda, tau.data(), &wq, &query, &info);
    lwork = work_size(wq);
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    dorgqr_(&m, &n, &n, A, &lda, tau.data(), work.data(), &lwork, &info);
}

namespace {

// The library's thread count, leaving this thread's OpenMP thread count as it was (an OpenMP
// build of the library sets both together).
void library_threads(int n) {
    const int omp = omp_get_max_threads();
    openblas_set_num_threads(n);
    omp_set_num_threads(omp);
}

}  // namespace

void set_blas_threads(int n) {
    saved_threads = std::max(n, 1);
    library_threads(1);
}

void blas_threads_single() {
    ++single_depth;
    library_threads(1);
}

void blas_threads_restore() {
    single_depth = std::max(single_depth - 1, 0);
    library_threads(1);
}

int saved_blas_threads() { return saved_threads; }

int threads_for_work(double flops, blas_kind kind) {
    if (saved_threads <= 1 || single_depth > 0 || omp_in_parallel()) return 1;
    // The OpenMP build of the library puts its threads to sleep after every call (the program
    // runs with a passive wait policy); a reduction calls the library once per column, and the
    // wake-ups make it slower on several threads than on one.
    if (kind == blas_kind::reduction && openblas_get_parallel() == 2) return 1;
    if (!(flops >= 2.0 * kFlopsPerThread)) return 1;
    const int cap = kind == blas_kind::reduction ? std::max(2, saved_threads / 2) : saved_threads;
    const double t = std::floor(flops / kFlopsPerThread);
    return t >= cap ? cap : static_cast<int>(t);
}

int team_for_work(double work_ns) {
    const int available = std::max(1, omp_get_max_threads());
    if (!(work_ns >= kTeamMinWork)) return 1;
    const double wanted = work_ns / kTeamWorkPerThread;
    return wanted >= available ? available : std::max(1, static_cast<int>(wanted));
}

double gemm_flops(int m, int n, int k) { return 2.0 * m * static_cast<double>(n) * k; }

double sym_eigen_flops(int n, bool vectors) {
    // Reduction to tridiagonal form (4/3 n^3, half of it matrix-vector work that gains little from
    // threads, hence counted once) and, with vectors, the divide-and-conquer merges and the
    // back-transformation (about 4 n^3).
    const double n3 = static_cast<double>(n) * n * n;
    return vectors ? 4.0 * n3 : 0.7 * n3;
}

double svd_flops(int m, int n) {
    const double k = std::min(m, n);
    const double l = std::max(m, n);
    return 4.0 * k * k * l + 8.0 * k * k * k;
}

// Inside a parallel region the library runs on one thread by itself. Outside, the call gets
// exactly threads_ threads: an OpenMP build of the library takes its count from this thread's
// OpenMP thread count, the pthread build from its own setting, so both are set for the call.
blas_work_threads::blas_work_threads(double flops, blas_kind kind)
    : threads_(threads_for_work(flops, kind)), omp_saved_(0) {
    if (omp_in_parallel()) return;
    omp_saved_ = omp_get_max_threads();
    if (threads_ > 1) openblas_set_num_threads(threads_);
    omp_set_num_threads(threads_);
}

blas_work_threads::~blas_work_threads() {
    if (omp_saved_ == 0) return;
    if (threads_ > 1) openblas_set_num_threads(1);
    omp_set_num_threads(omp_saved_);
}

void pair_swap_permutation(int mask, int n, int* perm, int& n_perm) {
    const int p = (n - 1) / 2;  // truncating division, as the integer count of +m/-m pairs
    n_perm = (n < 0 || p >= 31) ? 0 : (1 << p);
    if (n < 1) return;
    for (int i = 0; i < n; ++i) perm[i] = i + 1;
    const unsigned bits = static_cast<unsigned>(mask);
    for (int i = 0; i < p && i < 32; ++i) {
        if ((bits >> i) & 1u) std::swap(perm[2 * i + 1], perm[2 * i + 2]);
    }
}

void pair_swap_permutation(int mask, int n, std::vector<int>& perm, int& n_perm) {
    perm.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
    pair_swap_permutation(mask, n, perm.data(), n_perm);
}

}  // namespace pravik

extern "C" {
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* A,
            const int* lda, const double* beta, double* C, const int* ldc, std::size_t uplo_len, std::size_t trans_len);
}

namespace pravik {

void blas_syrk(char uplo, char trans, int n, int k, double alpha, const double* A, int lda, double beta, double* C,
               int ldc) {
    const blas_work_threads threads(static_cast<double>(n) * n * k);
    dsyrk_(&uplo, &trans, &n, &k, &alpha, A, &lda, &beta, C, &ldc, 1, 1);
}

void mirror_lower_triangle(Matrix& A) {
    const int n = std::min(A.rows, A.cols);
    constexpr int tile = 64;
    const int nt = (n + tile - 1) / tile;
    // Tile pairs (bi >= bj) numbered row by row; each copies lower-tile columns into the upper tile.
    const long long pairs = static_cast<long long>(nt) * (nt + 1) / 2;
#pragma omp parallel for schedule(dynamic, 4) num_threads(analysis_team(static_cast<double>(n) * n))
    for (long long p = 0; p < pairs; ++p) {
        int bi = static_cast<int>((std::sqrt(8.0 * static_cast<double>(p) + 1.0) - 1.0) / 2.0);
        while (static_cast<long long>(bi) * (bi + 1) / 2 > p) --bi;
        while (static_cast<long long>(bi + 1) * (bi + 2) / 2 <= p) ++bi;
        const int bj = static_cast<int>(p - static_cast<long long>(bi) * (bi + 1) / 2);
        const int i0 = bi * tile, i1 = std::min(n, i0 + tile);
        const int j0 = bj * tile, j1 = std::min(n, j0 + tile);
        for (int i = i0; i < i1; ++i)
            for (int j = j0; j < std::min(j1, i); ++j) A(j, i) = A(i, j);
    }
}

}  // namespace pravik
