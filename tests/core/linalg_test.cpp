#include "core/linalg.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <limits>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

extern "C" int openblas_get_num_threads(void);
extern "C" int openblas_get_parallel(void);
extern "C" void dstedc_(const char* compz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
                        const int* lwork, int* iwork, const int* liwork, int* info, std::size_t compz_len);
extern "C" void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
                       const double* a, const int* lda, const double* beta, double* c, const int* ldc,
                       std::size_t uplo_len, std::size_t trans_len);
extern "C" void dsytrd_(const char* uplo, const int* n, double* a, const int* lda, double* d, double* e, double* tau,
                        double* work, const int* lwork, int* info, std::size_t uplo_len);

namespace pravik {
namespace {

TEST(Linalg, SymEigenDescendingWithVectors) {
    // diag(1, 3, 2): eigenvalues 3, 2, 1 with the unit vectors e2, e3, e1.
    Matrix A(3, 3);
    A(0, 0) = 1.0;
    A(1, 1) = 3.0;
    A(2, 2) = 2.0;
    std::vector<double> w;
    Matrix V;
    int status = -1;
    sym_eigen(A, w, V, &status);
    ASSERT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(w[0], 3.0);
    EXPECT_DOUBLE_EQ(w[1], 2.0);
    EXPECT_DOUBLE_EQ(w[2], 1.0);
    const int expected_row[3] = {1, 2, 0};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(std::fabs(V(i, j)), i == expected_row[j] ? 1.0 : 0.0);
    // A keeps LAPACK's ascending order: its first column belongs to the eigenvalue 1.
    EXPECT_DOUBLE_EQ(std::fabs(A(0, 0)), 1.0);
    EXPECT_DOUBLE_EQ(std::fabs(A(1, 2)), 1.0);
}

TEST(Linalg, SymEigenReconstructsGeneralMatrix) {
    const int n = 5;
    Matrix A(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) A(i, j) = 1.0 / (1.0 + i + j) + (i == j ? 0.1 * i : 0.0);
    Matrix A0 = A;
    std::vector<double> w(n);
    Matrix V(n, n);
    sym_eigen(A.ptr(), w.data(), V.ptr(), n);  // no status: success must pass silently
    for (int j = 1; j < n; ++j) EXPECT_GE(w[j - 1], w[j]);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double av = 0.0;
            for (int k = 0; k < n; ++k) av += A0(i, k) * V(k, j);
            EXPECT_NEAR(av, w[j] * V(i, j), 1e-13);
        }
    Matrix B = A0;
    std::vector<double> wv;
    sym_eigenvalues(B, wv);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(wv[j], w[j], 1e-13);
}

TEST(Linalg, SymEigenvaluesOneByOne) {
    Matrix A(1, 1, 4.25);
    std::vector<double> w;
    int status = -1;
    sym_eigenvalues(A, w, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_DOUBLE_EQ(w[0], 4.25);
}

TEST(Linalg, SymEigenFailureReturnedThroughStatus) {
    // A negative order is refused by DSYEVD's argument check (INFO = -3).
    double a = 1.0, w = 0.0, v = 0.0;
    int status = 0;
    sym_eigen(&a, &w, &v, -1, &status);
    EXPECT_EQ(status, -3);
    status = 0;
    sym_eigenvalues(&a, &w, -1, &status);
    EXPECT_EQ(status, -3);
}

// Runs a failing wrapper in a (forked) death-test child with standard output sent to a file;
// returns that output. The wrappers fail in LAPACK's argument check, before any BLAS thread works.
template <typename F>
std::string failure_output(F call) {
    const std::string path = test::make_temp_dir() + "/stdout.txt";
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
            call();
        },
        ::testing::ExitedWithCode(1), "STOP 1");
    return test::read_file(path);
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(LinalgDeathTest, FailureWithoutStatusPrintsListLineAndStops) {
    double a = 1.0, w = 0.0, v = 0.0;
    // DSYEVD rejects the order in its workspace query (INFO = -3).
    const std::string eig = failure_output([&] { sym_eigen(&a, &w, &v, -1); });
    EXPECT_TRUE(has_line(eig, " ERROR: DSYEVD workspace query failed, info =          -3")) << eig;
    const std::string val = failure_output([&] { sym_eigenvalues(&a, &w, -1); });
    EXPECT_TRUE(has_line(val, " ERROR: DSYEVD (values only) workspace query failed")) << val;
    const std::string svd = failure_output([&] { svd_with_fallback(&a, -1, 1, &v, &w, &v); });
    EXPECT_TRUE(has_line(svd, " ERROR: SVD (dgesdd + dgesvd fallback) failed, info =          -3")) << svd;
}

TEST(Linalg, SvdThin) {
    const int m = 4, n = 3;
    Matrix A(m, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) A(i, j) = std::sin(1.0 + i + 2.0 * j) + (i == j ? 2.0 : 0.0);
    Matrix A0 = A;
    Matrix U, VT;
    std::vector<double> s;
    int status = -1;
    svd_with_fallback(A, U, s, VT, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(U.rows, m);
    ASSERT_EQ(U.cols, n);
    ASSERT_EQ(VT.rows, n);
    ASSERT_EQ(VT.cols, n);
    for (int j = 1; j < n; ++j) EXPECT_GE(s[j - 1], s[j]);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            double r = 0.0;
            for (int k = 0; k < n; ++k) r += U(i, k) * s[k] * VT(k, j);
            EXPECT_NEAR(r, A0(i, j), 1e-13);
        }
}

TEST(Linalg, SvdEmptyReturnsAtOnce) {
    int status = -1;
    svd_with_fallback(nullptr, 0, 3, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0);
    status = -1;
    svd_with_fallback(nullptr, 3, 0, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0);
    // Negative dimensions are a failure, not an empty success.
    svd_with_fallback(nullptr, -1, 3, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, -3);
    svd_with_fallback(nullptr, 2, -5, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, -4);
}

TEST(Linalg, SvdOfNonFiniteMatrixFailsInsteadOfHanging) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Matrix A(3, 2, 1.0);
        A(1, 1) = bad;
        Matrix U, VT;
        std::vector<double> s;
        int status = 0;
        svd_with_fallback(A, U, s, VT, &status);
        EXPECT_NE(status, 0);
    }
}

TEST(Linalg, GemmAndRank1) {
    Matrix A(2, 3), B(3, 2);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) A(i, j) = 1.0 + i + 2 * j;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) B(i, j) = 1.0 - i + j;
    Matrix C;
    blas_gemm('N', 'N', 1.0, A, B, 0.0, C);
    ASSERT_EQ(C.rows, 2);
    ASSERT_EQ(C.cols, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double r = 0.0;
            for (int k = 0; k < 3; ++k) r += A(i, k) * B(k, j);
            EXPECT_DOUBLE_EQ(C(i, j), r);
        }
    // A^T A via the transposed form, then a rank-1 update x y^T.
    Matrix G;
    blas_gemm('T', 'N', 1.0, A, A, 0.0, G);
    ASSERT_EQ(G.rows, 3);
    const double x[3] = {1, 2, 3}, y[3] = {-1, 0, 1};
    Matrix G0 = G;
    rank1_update(3, 3, 2.0, x, 1, y, 1, G.ptr(), 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(G(i, j), G0(i, j) + 2.0 * x[i] * y[j]);
}

// A product large enough for a team is computed in tiles of C fixed by its shape: teams of three
// and of eight give the same bits, and those of the one-thread call wherever the library's kernels
// round alike however a product is cut (else the same up to round-off), whatever the transposes,
// leading dimensions and shape (thin products are cut into narrower tiles), with beta applied once
// and the rows of C beyond m untouched.
TEST(Linalg, ThreadedProductIsTheOneThreadProduct) {
    struct Case {
        char ta, tb;
        int m, n, k;
    };
    const Case cases[] = {
        {'N', 'N', 1089, 229, 1089}, {'T', 'N', 229, 860, 1089}, {'N', 'T', 517, 700, 229},
        {'T', 'T', 300, 1001, 613},  {'N', 'N', 40, 3000, 900},   {'t', 'n', 2500, 40, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.ta) + c.tb + " " + std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                     std::to_string(c.k));
        const bool ta = c.ta != 'N' && c.ta != 'n', tb = c.tb != 'N' && c.tb != 'n';
        const int lda = (ta ? c.k : c.m) + 3, ldb = (tb ? c.n : c.k) + 5, ldc = c.m + 2;
        std::vector<double> A(static_cast<std::size_t>(lda) * (ta ? c.m : c.k));
        std::vector<double> B(static_cast<std::size_t>(ldb) * (tb ? c.k : c.n));
        std::vector<double> C0(static_cast<std::size_t>(ldc) * c.n);
        unsigned seed = 99u;
        for (std::vector<double>* v : {&A, &B, &C0})
            for (double& x : *v) {
                seed = seed * 1103515245u + 12345u;
                x = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
            }
        std::vector<double> C1 = C0, C3 = C0, C8 = C0;
        set_blas_threads(1);
        blas_gemm(c.ta, c.tb, c.m, c.n, c.k, 0.7, A.data(), lda, B.data(), ldb, -1.3, C1.data(), ldc);
        set_blas_threads(3);
        blas_gemm(c.ta, c.tb, c.m, c.n, c.k, 0.7, A.data(), lda, B.data(), ldb, -1.3, C3.data(), ldc);
        set_blas_threads(8);
        ASSERT_GT(threads_for_work(gemm_flops(c.m, c.n, c.k)), 1);
        blas_gemm(c.ta, c.tb, c.m, c.n, c.k, 0.7, A.data(), lda, B.data(), ldb, -1.3, C8.data(), ldc);
        set_blas_threads(1);
        EXPECT_EQ(std::memcmp(C3.data(), C8.data(), C3.size() * sizeof(double)), 0);
        if (test::blas_products_cut_invariant())
            EXPECT_EQ(std::memcmp(C1.data(), C8.data(), C1.size() * sizeof(double)), 0);
        for (std::size_t i = 0; i < C1.size(); ++i) ASSERT_NEAR(C8[i], C1[i], 1e-12 * (1.0 + std::fabs(C1[i])));
        // Spot checks against plain sums, and the padding rows of C left alone.
        for (int j = 0; j < c.n; j += 97)
            for (int i = 0; i < c.m; i += 89) {
                double s = 0.0;
                for (int l = 0; l < c.k; ++l)
                    s += (ta ? A[i * static_cast<std::size_t>(lda) + l] : A[l * static_cast<std::size_t>(lda) + i]) *
                         (tb ? B[l * static_cast<std::size_t>(ldb) + j] : B[j * static_cast<std::size_t>(ldb) + l]);
                const std::size_t at = j * static_cast<std::size_t>(ldc) + i;
                EXPECT_NEAR(C8[at], 0.7 * s - 1.3 * C0[at], 1e-10);
            }
        for (int j = 0; j < c.n; ++j)
            for (int i = c.m; i < ldc; ++i) {
                const std::size_t at = j * static_cast<std::size_t>(ldc) + i;
                EXPECT_EQ(C8[at], C0[at]);
            }
    }
}

// A large DSYRK is formed in tiles of its triangle at every thread count: the same bits on one
// thread and on eight, DSYRK's result up to round-off, beta applied once, and the other triangle
// and the padding rows of C untouched, for both triangles and both transposes.
TEST(Linalg, TiledSymmetricRankKUpdate) {
    const double half = 0.5, two = 2.0;
    const int n = 700, k = 300;
    for (const char* ut : {"LN", "lt", "UN", "UT"}) {
        SCOPED_TRACE(ut);
        const char uplo = ut[0], trans = ut[1];
        const bool plain = trans == 'N' || trans == 'n', lower = uplo == 'L' || uplo == 'l';
        const int lda = (plain ? n : k) + 3, ldc = n + 2;
        std::vector<double> A(static_cast<std::size_t>(lda) * (plain ? k : n)), C0(static_cast<std::size_t>(ldc) * n);
        unsigned seed = 7u;
        for (std::vector<double>* v : {&A, &C0})
            for (double& x : *v) {
                seed = seed * 1103515245u + 12345u;
                x = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
            }
        std::vector<double> C1 = C0, C8 = C0, Cref = C0;
        set_blas_threads(1);
        blas_syrk(uplo, trans, n, k, 0.5, A.data(), lda, 2.0, C1.data(), ldc);
        set_blas_threads(8);
        blas_syrk(uplo, trans, n, k, 0.5, A.data(), lda, 2.0, C8.data(), ldc);
        set_blas_threads(1);
        dsyrk_(&uplo, &trans, &n, &k, &half, A.data(), &lda, &two, Cref.data(), &ldc, 1, 1);
        EXPECT_EQ(std::memcmp(C1.data(), C8.data(), C1.size() * sizeof(double)), 0);
        double dev = 0.0;
        int touched = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < ldc; ++i) {
                const std::size_t at = j * static_cast<std::size_t>(ldc) + i;
                const bool stored = i < n && (lower ? i >= j : i <= j);
                if (stored) dev = std::max(dev, std::fabs(C8[at] - Cref[at]));
                else touched += C8[at] != C0[at];
            }
        EXPECT_LT(dev, 1e-11);
        EXPECT_EQ(touched, 0);
        // Members of a team calling it at once each get the same bits, and the program-wide
        // thread setting is the same afterwards.
        set_blas_threads(4);
        int differ = 0;
#pragma omp parallel num_threads(4) reduction(+ : differ)
        {
            std::vector<double> Ct = C0;
            blas_syrk(uplo, trans, n, k, 0.5, A.data(), lda, 2.0, Ct.data(), ldc);
            differ += std::memcmp(Ct.data(), C1.data(), Ct.size() * sizeof(double)) != 0;
        }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 4);
        set_blas_threads(1);
    }
}

TEST(Linalg, QrOrthonormalizeAndRank) {
    const int m = 4, n = 3;
    Matrix A(m, n);
    for (int i = 0; i < m; ++i) {
        A(i, 0) = 1.0 + i;
        A(i, 1) = 2.0 * (1.0 + i);  // dependent on the first column
        A(i, 2) = (i % 2) ? 1.0 : -1.0;
    }
    int rank = -1;
    qr_orthonormalize(A.ptr(), m, n, rank);
    EXPECT_EQ(rank, 2);
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            double d = 0.0;
            for (int i = 0; i < m; ++i) d += A(i, a) * A(i, b);
            EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-13);
        }
}

TEST(Linalg, BlasThreadCount) {
    blas_threads_restore();  // before any set: applies the initial 1
    EXPECT_EQ(saved_blas_threads(), 1);
    set_blas_threads(0);
    EXPECT_EQ(saved_blas_threads(), 1);
    set_blas_threads(-4);
    EXPECT_EQ(saved_blas_threads(), 1);
    set_blas_threads(3);
    EXPECT_EQ(saved_blas_threads(), 3);
    blas_threads_single();
    EXPECT_EQ(saved_blas_threads(), 3);
    blas_threads_restore();
    set_blas_threads(1);
}

// The library runs on one thread between calls; a call gets more only for large work, outside
// parallel regions and outside blas_threads_single, and never more than the saved count.
TEST(Linalg, BlasThreadsFollowTheWork) {
    set_blas_threads(4);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    EXPECT_EQ(threads_for_work(gemm_flops(40, 40, 40)), 1);
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 4);
    EXPECT_EQ(threads_for_work(std::numeric_limits<double>::quiet_NaN()), 1);
    const int mid = threads_for_work(sym_eigen_flops(500, true), blas_kind::reduction);
    EXPECT_GE(mid, 1);
    EXPECT_LE(mid, 2);
    // The OpenMP build of the library runs reductions on one thread; the pthread build on half.
    EXPECT_EQ(threads_for_work(sym_eigen_flops(3000, true), blas_kind::reduction),
              openblas_get_parallel() == 2 ? 1 : 2);
    // A call's threads are the library's and this thread's OpenMP count (an OpenMP build takes
    // them from there), both restored after the call.
    const int omp_before = omp_get_max_threads();
    {
        const blas_work_threads scope(gemm_flops(3000, 3000, 3000));
        EXPECT_EQ(openblas_get_num_threads(), 4);
        EXPECT_EQ(omp_get_max_threads(), 4);
    }
    EXPECT_EQ(openblas_get_num_threads(), 1);
    EXPECT_EQ(omp_get_max_threads(), omp_before);
    {
        const blas_work_threads scope(gemm_flops(40, 40, 40));
        EXPECT_EQ(omp_get_max_threads(), 1);
    }
    EXPECT_EQ(omp_get_max_threads(), omp_before);
    int in_region = 1;  // an active region gives every call one thread
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        if (omp_in_parallel()) in_region = threads_for_work(gemm_flops(3000, 3000, 3000));
    }
    EXPECT_EQ(in_region, 1);
    blas_threads_single();
    blas_threads_single();
    blas_threads_restore();
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 1);
    blas_threads_restore();
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 4);
    set_blas_threads(1);
    EXPECT_EQ(threads_for_work(gemm_flops(3000, 3000, 3000)), 1);
}

// A loop of tasks gets a team only for the work beside its largest chunk, and no more threads than
// it has chunks: a few atoms of which one heavy one holds most of the work start no thread.
TEST(Linalg, TaskTeamsLeaveOutTheLargestChunk) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(8);
    struct Case {
        double work_ns, largest_ns;
        long long items;
        int chunk, team;
    };
    const Case cases[] = {
        {3.3e6, 2.3e6, 4, 1, 1},       // one heavy atom of four: 1 ms beside it
        {6.0e6, 1.5e6, 4, 1, 4},       // four alike: a team of four
        {4.0e7, 1.0e5, 400, 1, 8},     // many small atoms: the whole team
        {4.0e7, 1.0e5, 400, 4, 8},
        {4.0e7, 1.0e6, 12, 4, 3},      // shared out four at a time: three chunks
        {4.0e6, 1.0e6, 4, 4, 1},       // one chunk holds everything
        {2.0e6, 1.0e4, 100, 1, 1},     // below the least work for a team
        {5.0e6, 9.0e6, 3, 1, 1},       // a largest above the estimated whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(analysis_team_for_tasks(c.work_ns, c.largest_ns, c.items, c.chunk), c.team)
            << c.work_ns << " " << c.largest_ns << " " << c.items << " " << c.chunk;
    omp_set_num_threads(saved);
}

using test::pseudo_random_orthogonal;

// A large eigenproblem on a team (back-transformation by column chunks) gives what one thread
// gives: the same eigenvalues, and eigenvectors that reproduce the matrix and stay orthonormal,
// for a spread spectrum and for a density-like one clustered at 0 and 2 with exact degeneracies.
TEST(Linalg, TeamEigenMatchesOneThread) {
    const int n = 457;  // above the team threshold, not a multiple of the block sizes
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "spread" : "clustered");
        // A = Q diag(lambda) Q^T with Q from the QR of a fixed pseudo-random matrix.
        const Matrix Q = pseudo_random_orthogonal(n, 12345u);
        std::vector<double> lambda(n);
        for (int k = 0; k < n; ++k)
            lambda[k] = kind == 0 ? std::sin(0.37 * k) * 3.0 + 0.01 * k : (k < n / 3 ? 2.0 : (k < n - 5 ? 0.0 : 0.1 * k / n));
        const Matrix A = test::symmetric_with_eigenvalues(Q, lambda);
        std::vector<double> w1(n), w4(n);
        Matrix V1 = A, V4 = A;
        set_blas_threads(1);
        ASSERT_EQ(dsyevd_info_team('V', n, V1.ptr(), n, w1.data()), 0);
        set_blas_threads(4);
        ASSERT_EQ(dsyevd_info_team('V', n, V4.ptr(), n, w4.data()), 0);
        set_blas_threads(1);
        double dw = 0.0, res = 0.0, orth = 0.0;
        for (int k = 0; k < n; ++k) dw = std::max(dw, std::fabs(w4[k] - w1[k]));
        for (int j = 0; j < n; j += 7) {
            for (int i = 0; i < n; ++i) {
                double av = 0.0;
                for (int k = 0; k < n; ++k) av += A(i, k) * V4(k, j);
                res = std::max(res, std::fabs(av - w4[j] * V4(i, j)));
            }
            for (int l = 0; l < n; l += 11) {
                double d = 0.0;
                for (int i = 0; i < n; ++i) d += V4(i, j) * V4(i, l);
                orth = std::max(orth, std::fabs(d - (j == l ? 1.0 : 0.0)));
            }
        }
        EXPECT_LT(dw, 1e-12);
        EXPECT_LT(res, 1e-12);
        EXPECT_LT(orth, 1e-12);
    }
}

// Tridiagonal of order n: diagonal d, off-diagonal e (n - 1 entries used).
struct Tridiagonal {
    std::vector<double> d, e;
};

Tridiagonal random_tridiagonal(int n, unsigned seed) {
    Tridiagonal t{std::vector<double>(n), std::vector<double>(n, 0.0)};
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        t.d[i] = static_cast<double>((seed >> 8) & 0xffff) / 32768.0 - 1.0;
        seed = seed * 1103515245u + 12345u;
        if (i + 1 < n) t.e[i] = static_cast<double>((seed >> 8) & 0xffff) / 65536.0 + 0.05;
    }
    return t;
}

// The tridiagonal form (DSYTRD) of Q diag(lambda) Q^T for a fixed pseudo-random orthogonal Q:
// repeated eigenvalues leave tiny off-diagonals and make the merges deflate heavily.
Tridiagonal reduced_tridiagonal(const std::vector<double>& lambda) {
    const int n = static_cast<int>(lambda.size());
    const Matrix Q = pseudo_random_orthogonal(n, 777u);
    Matrix QL = Q, A(n, n);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) QL(i, k) *= lambda[k];
    blas_gemm('N', 'T', 1.0, QL, Q, 0.0, A);
    Tridiagonal t{std::vector<double>(n), std::vector<double>(n, 0.0)};
    std::vector<double> tau(n), work(64 * static_cast<std::size_t>(n));
    const int lwork = static_cast<int>(work.size());
    int info = 0;
    dsytrd_("L", &n, A.ptr(), &n, t.d.data(), t.e.data(), tau.data(), work.data(), &lwork, &info, 1);
    EXPECT_EQ(info, 0);
    return t;
}

TEST(Linalg, TridiagonalEigenOnTeamMatchesDstedc) {
    const blas_work_threads one_thread(0.0);  // the reference and the set-up on one thread
    struct Case {
        std::string name;
        Tridiagonal t;
    };
    std::vector<Case> cases;
    cases.push_back({"one leaf", random_tridiagonal(64, 1u)});
    cases.push_back({"just above one leaf", random_tridiagonal(65, 2u)});
    cases.push_back({"odd order, shared merge", random_tridiagonal(257, 3u)});
    cases.push_back({"several heights", random_tridiagonal(1031, 4u)});
    {
        // Zero couplings split off blocks of orders 1, 2, 5, 150 and larger ones.
        Tridiagonal t = random_tridiagonal(700, 5u);
        for (int cut : {99, 100, 102, 107, 257, 407}) t.e[cut] = 0.0;
        cases.push_back({"split at zero off-diagonals", t});
    }
    {
        // A coupling too small to matter at the top cut, yet above the splitting threshold:
        // the top merge deflates completely.
        Tridiagonal t = random_tridiagonal(512, 6u);
        t.d[255] = t.d[256] = 1e-3;
        t.e[255] = 1e-18;
        cases.push_back({"negligible coupling at the cut", t});
    }
    {
        // Wilkinson's matrix: pairs of eigenvalues equal to many digits deflate.
        const int n = 515;
        Tridiagonal t{std::vector<double>(n), std::vector<double>(n, 1.0)};
        for (int i = 0; i < n; ++i) t.d[i] = std::fabs(i - (n - 1) / 2.0);
        cases.push_back({"close pairs", t});
    }
    {
        // A density-like spectrum: most eigenvalues exactly 0 or 2.
        const int n = 613;
        std::vector<double> lambda(n);
        for (int k = 0; k < n; ++k) lambda[k] = k < 250 ? 2.0 : (k < n - 9 ? 0.0 : 0.05 * (k - n + 10));
        cases.push_back({"exact degeneracies", reduced_tridiagonal(lambda)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.t.d.size());
        // Reference: DSTEDC on one thread.
        std::vector<double> d_ref = c.t.d, e_ref = c.t.e;
        Matrix Z_ref(n, n);
        const int lwork = 1 + 4 * n + n * n, liwork = 3 + 5 * n;
        std::vector<double> work(lwork);
        std::vector<int> iwork(liwork);
        int info = -1;
        dstedc_("I", &n, d_ref.data(), e_ref.data(), Z_ref.ptr(), &n, work.data(), &lwork, iwork.data(), &liwork,
                &info, 1);
        ASSERT_EQ(info, 0);
        // The team solve, with a leading dimension above the order, on one and on three threads.
        const int ldz = n + 3;
        std::vector<double> d1 = c.t.d, e1 = c.t.e, d3 = c.t.d, e3 = c.t.e;
        std::vector<double> Z1(static_cast<std::size_t>(ldz) * n, -7.0), Z3 = Z1;
        std::vector<int> col1(n), col3(n);
        ASSERT_EQ(tridiagonal_eigen_on_team(n, d1.data(), e1.data(), Z1.data(), ldz, 1, col1.data()), 0);
        ASSERT_EQ(tridiagonal_eigen_on_team(n, d3.data(), e3.data(), Z3.data(), ldz, 3, col3.data()), 0);
        EXPECT_EQ(d1, d3);
        EXPECT_EQ(Z1, Z3);
        EXPECT_EQ(col1, col3);
        // Eigenvalue j's vector is column col3[j]; every column is used once.
        std::vector<int> used(n, 0);
        for (int j = 0; j < n; ++j) ++used[col3[j]];
        EXPECT_EQ(used, std::vector<int>(n, 1));
        double norm = 0.0;
        for (int i = 0; i < n; ++i)
            norm = std::max(norm, std::fabs(c.t.d[i]) + (i > 0 ? std::fabs(c.t.e[i - 1]) : 0.0) +
                                      (i + 1 < n ? std::fabs(c.t.e[i]) : 0.0));
        double dw = 0.0, res = 0.0, orth = 0.0;
        for (int j = 0; j < n; ++j) {
            dw = std::max(dw, std::fabs(d3[j] - d_ref[j]));
            const double* z = Z3.data() + static_cast<std::size_t>(col3[j]) * ldz;
            for (int i = 0; i < n; ++i) {
                const double tz = c.t.d[i] * z[i] + (i > 0 ? c.t.e[i - 1] * z[i - 1] : 0.0) +
                                  (i + 1 < n ? c.t.e[i] * z[i + 1] : 0.0);
                res = std::max(res, std::fabs(tz - d3[j] * z[i]));
            }
        }
        Matrix G(n, n);  // the columns are orthonormal in whatever order they stand
        blas_gemm('T', 'N', n, n, n, 1.0, Z3.data(), ldz, Z3.data(), ldz, 0.0, G.ptr(), n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) orth = std::max(orth, std::fabs(G(i, j) - (i == j ? 1.0 : 0.0)));
        EXPECT_LT(dw, 1e-13 * norm);
        EXPECT_LT(res, 1e-13 * norm);
        EXPECT_LT(orth, 1e-13);
    }
}

TEST(Linalg, PairSwapPermutation) {
    struct Case {
        int mask, n, n_perm;
        std::vector<int> perm;
    };
    const std::vector<Case> cases = {
        {0, 5, 4, {1, 2, 3, 4, 5}}, {1, 5, 4, {1, 3, 2, 4, 5}}, {2, 5, 4, {1, 2, 3, 5, 4}},
        {3, 5, 4, {1, 3, 2, 5, 4}}, {0, 1, 1, {1}},             {1, 2, 1, {1, 2}},
        {5, 7, 8, {1, 3, 2, 4, 5, 7, 6}},
    };
    for (const Case& c : cases) {
        std::vector<int> perm;
        int n_perm = -1;
        pair_swap_permutation(c.mask, c.n, perm, n_perm);
        EXPECT_EQ(n_perm, c.n_perm) << "n=" << c.n << " mask=" << c.mask;
        EXPECT_EQ(perm, c.perm) << "n=" << c.n << " mask=" << c.mask;
    }
    std::vector<int> perm;
    int n_perm = -1;
    pair_swap_permutation(0, -3, perm, n_perm);
    EXPECT_EQ(n_perm, 0);
    EXPECT_TRUE(perm.empty());
}

}  // namespace
}  // namespace pravik
