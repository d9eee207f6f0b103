/*
 * Solves dense symmetric eigenproblems, thin SVDs, rank-one updates and QR orthonormalisations by
 * handing column-major arrays to LAPACK and BLAS. The LAPACK drivers are called twice, first with
 * length -1 to learn the workspace size and then for the real work. The eigenvector entry points
 * share one helper that turns LAPACK's ascending order into descending, and the Matrix overloads
 * size their outputs before forwarding to the pointer versions. Input matrices serve as scratch or
 * output, so a caller that still needs one must copy it first. A separate routine, which needs no
 * library, turns bit masks into component permutations.
 */
#include "linalg/linalg.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/lapack.h"
#include "linalg/team_eigen.h"
#include "linalg/threads.h"
#include "linalg/workspace.h"

namespace pravik {

namespace {

// One list-directed failure line (leading blank, text, optionally " " + INFO in 11 columns),
// then the numeric stop with status 1.
[[noreturn]] void lapack_failure(const std::string& text, bool with_info, int info) {
    std::string line = " " + text;
    if (with_info) line += fmt_list_int(info);
    con_line(line);
    stop_program(1);
}

}  // namespace

// The flag is raised before the query and lowered only once the query has succeeded, so an early
// return leaves it true and a failure of the real call leaves it false. Callers use it to pick the
// error text.
int dsyevd_info(char jobz, int n, double* A, int lda, double* w, bool* query_failed) {
    const blas_work_threads threads(sym_eigen_flops(n, jobz == 'V' || jobz == 'v'), blas_kind::reduction);
    const int query = -1;
    int info = 0;
    double wq = 0.0;
    int iwq = 0;
    if (query_failed) *query_failed = true;
    dsyevd_(&jobz, "U", &n, A, &lda, w, &wq, &query, &iwq, &query, &info, 1, 1);
    if (info != 0) return info;
    if (query_failed) *query_failed = false;
    // LAPACK returns the optimal real length as a double and the integer length as an int; the
    // lower bound of 1 keeps the second length valid for tiny orders.
    const int lwork = work_size(wq);
    const int liwork = std::max(1, iwq);
    const auto work = workspace<double>(static_cast<std::size_t>(lwork));
    const auto iwork = workspace<int>(static_cast<std::size_t>(liwork));
    dsyevd_(&jobz, "U", &n, A, &lda, w, work.get(), &lwork, iwork.get(), &liwork, &info, 1, 1);
    return info;
}

namespace {

// Runs the chosen driver, which leaves ascending eigenpairs in w and A, then reverses both. V may
// be the same array as A, but must not partly overlap it, because the copying path reads A while
// it writes V.
void sym_eigen_descending(double* A, double* w, double* V, int n, int* status, bool team) {
    if (status) *status = 0;
    if (n == 0) return;
    bool query_failed = false;
    const int lda = std::max(1, n);
    const int info =
        team ? dsyevd_info_team('V', n, A, lda, w, &query_failed) : dsyevd_info('V', n, A, lda, w, &query_failed);
    if (info != 0) {
        if (status) { *status = info; return; }
        lapack_failure(query_failed ? "ERROR: DSYEVD workspace query failed, info =" : "ERROR: DSYEVD failed, info =",
                       true, info);
    }
    const std::size_t nn = static_cast<std::size_t>(n);
    std::reverse(w, w + n);
    if (V == A) {
        // In place, column j trades with column n - 1 - j. For n = 5 that swaps 0 with 4 and 1
        // with 3 and leaves 2; running past n / 2 would undo the swaps.
        for (int j = 0; j < n / 2; ++j) std::swap_ranges(V + j * nn, V + (j + 1) * nn, V + (n - 1 - j) * nn);
        return;
    }
    // The eigenvectors in descending order, column by column; on a team for a large order (about
    // a nanosecond per element). The small eigenproblems inside the teams' loops copy in turn.
    const auto copy_column = [&](int j) { std::copy(A + (n - 1 - j) * nn, A + (n - j) * nn, V + j * nn); };
    // A call from inside a parallel region copies on its own thread instead of opening a nested
    // team. Each j writes a different column of V, so the threaded loop needs no locking.
    const int copiers = omp_in_parallel() ? 1 : team_for_work(static_cast<double>(nn) * nn, n);
    if (copiers > 1) {
#pragma omp parallel for schedule(static) num_threads(copiers)
        for (int j = 0; j < n; ++j) copy_column(j);
    } else {
        for (int j = 0; j < n; ++j) copy_column(j);
    }
}

}  // namespace

void sym_eigen(double* A, double* w, double* V, int n, int* status) { sym_eigen_descending(A, w, V, n, status, false); }

void sym_eigen_team(double* A, double* w, double* V, int n, int* status) {
    sym_eigen_descending(A, w, V, n, status, true);
}

void sym_eigenvalues(double* A, double* w, int n, int* status) {
    if (status) *status = 0;
    if (n == 0) return;
    bool query_failed = false;
    const int info = dsyevd_info('N', n, A, std::max(1, n), w, &query_failed);
    if (info != 0) {
        // The message below is printed without the INFO value, so a caller that needs the code has
        // to pass status.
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
    // An empty matrix returns with status 0 and the output arrays untouched.
    if (k == 0) return;
    const std::size_t size_a = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    // A matrix holding NaN or Inf has no SVD; the divide-and-conquer driver refuses it (INFO = -4)
    // and the QR-iteration fallback would never return on it, so it fails here.
    if (!std::all_of(A, A + size_a, [](double v) { return std::isfinite(v); })) {
        if (status) { *status = -4; return; }
        lapack_failure("ERROR: SVD (dgesdd + dgesvd fallback) failed, info =", true, -4);
    }
    const blas_work_threads threads(svd_flops(m, n), blas_kind::reduction);
    // DGESDD destroys A even when it fails to converge, so the fallback needs this copy to start
    // from the original values.
    std::vector<double> copy(A, A + size_a);
    // DGESDD requires 8 * min(m, n) integers, and the size must be right already for the query
    // since that call receives the array too.
    const auto iwork = workspace<int>(8 * static_cast<std::size_t>(k));
    const int query = -1;
    int info = 0;
    double wq = 0.0;

    // Divide and conquer first.
    dgesdd_("S", &m, &n, A, &m, s, U, &m, VT, &k, &wq, &query, iwork.get(), &info, 1);
    // A failed query and a failed computation both fall through to the second driver; neither is
    // reported by itself.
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
    // By now info holds DGESVD's result; the code from DGESDD has been overwritten.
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

void rank1_update(int m, int n, double alpha, const double* x, int incx, const double* y, int incy, double* A,
                  int lda) {
    // Starting the product with 2.0 makes it a double throughout, so large m and n cannot overflow
    // an int.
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

    // R's diagonal has to be read here, between the two factor steps, because DORGQR overwrites it
    // with Q.
    const int kdiag = std::min(m, n);
    const std::size_t ms = static_cast<std::size_t>(m);
    double rmax = 0.0;
    for (int i = 0; i < kdiag; ++i) rmax = std::max(rmax, std::fabs(A[i * ms + i]));
    // DGEQRF does not pivot, so the diagonal is unsorted and each entry is compared with the
    // largest. With diagonal 4, 1e-12, 2 and tol 1e-10 the threshold is 4e-10 and rank becomes 2.
    // A zero matrix gives 0, as the comparison is strict. The rank is only reported: n columns are
    // formed whatever it is.
    for (int i = 0; i < kdiag; ++i)
        if (std::fabs(A[i * ms + i]) > tol * rmax) ++rank;

    // Q factor in place (its INFO is not checked: the arguments are those DGEQRF accepted).
    dorgqr_(&m, &n, &n, A, &lda, tau.data(), &wq, &query, &info);
    lwork = work_size(wq);
    // The optimal length for DORGQR can differ from DGEQRF's, so the buffer is resized to the new
    // query's answer.
    work.assign(static_cast<std::size_t>(lwork), 0.0);
    dorgqr_(&m, &n, &n, A, &lda, tau.data(), work.data(), &lwork, &info);
}


// With n = 5 and mask = 2 there are p = 2 pairs and n_perm = 4; bit 1 swaps perm[3] and perm[4],
// giving 1, 2, 3, 5, 4. The first entry never moves, and mask bits from p upwards are ignored.
void pair_swap_permutation(int mask, int n, int* perm, int& n_perm) {
    const int p = (n - 1) / 2;  // truncating division, as the integer count of +m/-m pairs
    n_perm = (n < 0 || p >= 31) ? 0 : (1 << p);
    if (n < 1) return;
    for (int i = 0; i < n; ++i) perm[i] = i + 1;
    const unsigned bits = static_cast<unsigned>(mask);
    // Shifting a 32-bit value by 32 or more is undefined, hence the second bound; pairs beyond it
    // keep their order.
    for (int i = 0; i < p && i < 32; ++i) {
        if ((bits >> i) & 1u) std::swap(perm[2 * i + 1], perm[2 * i + 2]);
    }
}

void pair_swap_permutation(int mask, int n, std::vector<int>& perm, int& n_perm) {
    // Clamping at 0 stops a negative n from turning into a huge unsigned size.
    perm.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
    pair_swap_permutation(mask, n, perm.data(), n_perm);
}

}  // namespace pravik
