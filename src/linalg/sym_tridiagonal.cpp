#include "linalg/sym_tridiagonal.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "linalg/linalg.h"
#include "core/simd_target.h"
#include "linalg/spin_barrier.h"
#include "linalg/lapack.h"

namespace pravik {

namespace {

// Trailing order from which the reduction finishes with DSYTRD on one thread: below it a column
// holds less work than the three meetings of the team it needs.
constexpr int kSerialTail = 128;
// Columns per product of the rank-2k update of the trailing matrix.
constexpr int kUpdateChunk = 64;
// Time the team's threads may take to start (about 0.2 ms for seven threads whose cores are
// awake, 1-2 ms when idle virtual cores have to be woken), and time the team runs before it
// judges its own speed.
constexpr double kMaxTeamStart = 2.0e-3;
constexpr int kTeamClosed = 1 << 20;
constexpr double kMinJudgedTime = 2.0e-3;
// Longest time a column may take (tens of microseconds when the team has its cores, the first
// one a few hundred while the matrix comes into the caches): longer means a member lost its core.
// A column's matrix-vector products read the trailing matrix's lower triangle once; beyond the
// caches that alone takes milliseconds (46 MB at order 3400), so the limit grows by the time of
// that read at a rate well below what the memory delivers to a team that has its cores.
constexpr double kMaxColumnTime = 2.0e-3;
constexpr double kSlowMemoryBytesPerSecond = 2.0e9;
double column_time_limit(int trailing_order) {
    const double m = trailing_order;
    return kMaxColumnTime + 4.0 * m * (m + 1.0) / kSlowMemoryBytesPerSecond;
}
// Thread 0's work times the team size overestimates one thread's time by about half (the
// team's threads read the other threads' results from their caches).
constexpr double kSlowTeam = 1.5;
template <class T>
struct aligned_free {
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t(64)); }
};
// Uninitialised storage on cache-line boundaries.
std::unique_ptr<double[], aligned_free<double>> aligned_doubles(std::size_t count) {
    return std::unique_ptr<double[], aligned_free<double>>(
        static_cast<double*>(::operator new[](std::max<std::size_t>(count, 8) * sizeof(double), std::align_val_t(64))));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Vector kernels, compiled for AVX-512 and called only where the machine has it. Every sum runs
// in an order fixed by its arguments alone.

PRAVIK_AVX512_BEGIN

namespace {

inline __mmask8 tail_mask(int count) { return static_cast<__mmask8>((1u << count) - 1u); }

// The sum of the eight lanes, in a fixed order.
inline double lane_sum(__m512d x) {
    alignas(64) double b[8];
    _mm512_store_pd(b, x);
    return ((b[0] + b[4]) + (b[2] + b[6])) + ((b[1] + b[5]) + (b[3] + b[7]));
}

// y(j0..n-1) += S(j0.., j0..j1-1) v restricted to those columns, S symmetric with its lower
// triangle in A: each stored element is read once and serves both the column's dot product and
// its contribution to the rows below the diagonal.
void symv_lower_columns(int n, const double* A, std::size_t lda, int j0, int j1, const double* v, double* y) {
    int j = j0;
    for (; j + 4 <= j1; j += 4) {
        const double* a0 = A + static_cast<std::size_t>(j) * lda;
        const double* a1 = a0 + lda;
        const double* a2 = a1 + lda;
        const double* a3 = a2 + lda;
        const double v0 = v[j], v1 = v[j + 1], v2 = v[j + 2], v3 = v[j + 3];
        // The 4 x 4 diagonal block.
        double s0 = a0[j] * v0 + a0[j + 1] * v1 + a0[j + 2] * v2 + a0[j + 3] * v3;
        double s1 = a0[j + 1] * v0 + a1[j + 1] * v1 + a1[j + 2] * v2 + a1[j + 3] * v3;
        double s2 = a0[j + 2] * v0 + a1[j + 2] * v1 + a2[j + 2] * v2 + a2[j + 3] * v3;
        double s3 = a0[j + 3] * v0 + a1[j + 3] * v1 + a2[j + 3] * v2 + a3[j + 3] * v3;
        const __m512d b0 = _mm512_set1_pd(v0), b1 = _mm512_set1_pd(v1), b2 = _mm512_set1_pd(v2),
                      b3 = _mm512_set1_pd(v3);
        __m512d c0 = _mm512_setzero_pd(), c1 = _mm512_setzero_pd(), c2 = _mm512_setzero_pd(),
                c3 = _mm512_setzero_pd();
        for (int r = j + 4; r < n; r += 8) {
            const __mmask8 k = tail_mask(std::min(8, n - r));
            const __m512d vv = _mm512_maskz_loadu_pd(k, v + r);
            __m512d yv = _mm512_maskz_loadu_pd(k, y + r);
            const __m512d x0 = _mm512_maskz_loadu_pd(k, a0 + r), x1 = _mm512_maskz_loadu_pd(k, a1 + r),
                          x2 = _mm512_maskz_loadu_pd(k, a2 + r), x3 = _mm512_maskz_loadu_pd(k, a3 + r);
            c0 = _mm512_fmadd_pd(x0, vv, c0);
            c1 = _mm512_fmadd_pd(x1, vv, c1);
            c2 = _mm512_fmadd_pd(x2, vv, c2);
            c3 = _mm512_fmadd_pd(x3, vv, c3);
            yv = _mm512_fmadd_pd(x0, b0, yv);
            yv = _mm512_fmadd_pd(x1, b1, yv);
            yv = _mm512_fmadd_pd(x2, b2, yv);
            yv = _mm512_fmadd_pd(x3, b3, yv);
            _mm512_mask_storeu_pd(y + r, k, yv);
        }
        y[j] += s0 + lane_sum(c0);
        y[j + 1] += s1 + lane_sum(c1);
        y[j + 2] += s2 + lane_sum(c2);
        y[j + 3] += s3 + lane_sum(c3);
    }
    for (; j < j1; ++j) {
        const double* a0 = A + static_cast<std::size_t>(j) * lda;
        const __m512d b0 = _mm512_set1_pd(v[j]);
        __m512d c0 = _mm512_setzero_pd();
        for (int r = j + 1; r < n; r += 8) {
            const __mmask8 k = tail_mask(std::min(8, n - r));
            const __m512d x0 = _mm512_maskz_loadu_pd(k, a0 + r);
            c0 = _mm512_fmadd_pd(x0, _mm512_maskz_loadu_pd(k, v + r), c0);
            _mm512_mask_storeu_pd(y + r, k, _mm512_fmadd_pd(x0, b0, _mm512_maskz_loadu_pd(k, y + r)));
        }
        y[j] += a0[j] * v[j] + lane_sum(c0);
    }
}

// out(r) = base(r) - sum_k [P(r, k) x1(k) + P(r, off + k) x2(k)] for rows r0..r1-1 and k < count:
// a column brought up to date with the panel's reflectors and their products.
void subtract_panel_products(int r0, int r1, int count, const double* P, std::size_t ldp, std::size_t off,
                             const double* x1, const double* x2, const double* base, double* out) {
    for (int r = r0; r < r1; r += 8) {
        const __mmask8 k = tail_mask(std::min(8, r1 - r));
        __m512d acc = _mm512_maskz_loadu_pd(k, base + r);
        for (int q = 0; q < count; ++q) {
            const double* p1 = P + static_cast<std::size_t>(q) * ldp + r;
            acc = _mm512_fnmadd_pd(_mm512_maskz_loadu_pd(k, p1), _mm512_set1_pd(x1[q]), acc);
            acc = _mm512_fnmadd_pd(_mm512_maskz_loadu_pd(k, p1 + off * ldp), _mm512_set1_pd(x2[q]), acc);
        }
        _mm512_mask_storeu_pd(out + r, k, acc);
    }
}

// t1(k) = sum_r P(r, off + k) v(r), t2(k) = sum_r P(r, k) v(r) over rows r0..r1-1, k < count.
void panel_dots(int r0, int r1, int count, const double* P, std::size_t ldp, std::size_t off, const double* v,
                double* t1, double* t2) {
    for (int q = 0; q < count; ++q) {
        const double* p2 = P + static_cast<std::size_t>(q) * ldp;
        const double* p1 = p2 + off * ldp;
        __m512d c1 = _mm512_setzero_pd(), c2 = _mm512_setzero_pd();
        for (int r = r0; r < r1; r += 8) {
            const __mmask8 k = tail_mask(std::min(8, r1 - r));
            const __m512d vv = _mm512_maskz_loadu_pd(k, v + r);
            c1 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(k, p1 + r), vv, c1);
            c2 = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(k, p2 + r), vv, c2);
        }
        t1[q] = lane_sum(c1);
        t2[q] = lane_sum(c2);
    }
}

// sum_r x(r) y(r) over rows r0..r1-1.
double dot_rows(int r0, int r1, const double* x, const double* y) {
    __m512d c = _mm512_setzero_pd();
    for (int r = r0; r < r1; r += 8) {
        const __mmask8 k = tail_mask(std::min(8, r1 - r));
        c = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(k, x + r), _mm512_maskz_loadu_pd(k, y + r), c);
    }
    return lane_sum(c);
}

}  // namespace

PRAVIK_AVX512_END

// ---------------------------------------------------------------------------------------------

namespace {

// DSYTRD "L" on the trailing matrix A(first.., first..), which completes d, e, tau and the
// reflectors from column first on.
int reduce_on_one_thread(int n, double* A, int lda, double* d, double* e, double* tau, int first) {
    const int m = n - first, query = -1;
    double* const tail = A + first + static_cast<std::size_t>(first) * lda;
    int info = 0;
    double wq = 0.0;
    dsytrd_("L", &m, tail, &lda, d + first, e + first, tau + first, &wq, &query, &info, 1);
    if (info != 0) return info;
    const int lwork = std::max(1, static_cast<int>(wq));
    const auto work = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(lwork));
    dsytrd_("L", &m, tail, &lda, d + first, e + first, tau + first, work.get(), &lwork, &info, 1);
    return info;
}

// Columns 0..i_end-1 (a multiple of the panel width) of DSYTRD "L" on a team. Panel by panel, as
// LAPACK's DLATRD: column c of the panel is brought up to date with the panel's earlier
// reflectors, its reflector v is generated, and w = tau (A22 v - V W^T v - W V^T v), corrected by
// -tau/2 (w^T v) v, joins W; A22 (the trailing matrix as the panel found it) is read through its
// lower triangle only. After the panel, A22 -= V W^T + W V^T.
//
// Work is split into `slots` fixed parts: rows of the trailing matrix in equal counts (the
// column updates, the panel products, w), and its columns in equal areas of the lower triangle
// (the matrix-vector product, each part into its own partial vector, and the rank-2k update, so
// that each thread reads the same columns in both). Partial results are summed in slot order.
int reduce_panels(int n, double* A, int lda, double* d, double* e, double* tau, int i_end, int team, int slots) {
    constexpr int nb = kTridiagonalPanel;
    const std::size_t la = static_cast<std::size_t>(lda);
    const std::size_t ldx = static_cast<std::size_t>(n + 7) / 8 * 8;
    // X = [V W V] for the rows of the trailing matrix: the panel's reflectors, their products w,
    // and the reflectors again, so that [V W] [W V]^T is the update as one product.
    const auto X = aligned_doubles(ldx * 3 * nb);
    const auto Y = aligned_doubles(ldx * slots);  // partial matrix-vector products
    const auto T = aligned_doubles(static_cast<std::size_t>(slots) * 2 * nb);  // partial panel products
    const auto P = aligned_doubles(static_cast<std::size_t>(slots) * 8);       // partial w^T v
    double w_next = 0.0;  // w(c+1) of the latest column before its correction
    // Threads still at work: the team formed at the start, or thread 0 alone once the team has
    // given way.
    std::atomic<int> active{0};
    spin_barrier bar;
    std::atomic<int> joined{0};
    const double one = 1.0, minus_one = -1.0;
    const int inc = 1, nb2 = 2 * nb, ldx_int = static_cast<int>(ldx);
    using clock = std::chrono::steady_clock;
    const auto seconds_since = [](clock::time_point start) {
        return std::chrono::duration<double>(clock::now() - start).count();
    };
    const auto call_start = clock::now();
    const bool forced = forced_team_size() > 0;

#pragma omp parallel num_threads(team)
    {
        // The team is the threads that have started within kMaxTeamStart of the call: waking a
        // sleeping thread can take milliseconds (an idle virtual core first has to be scheduled
        // again), and a team that meets three times per column cannot wait for it. Threads
        // arriving later leave at once. The work is cut into the same parts for every team size,
        // one thread included, so the result does not depend on who came. t is a thread's place
        // in the order of arrival.
        const int t = joined.fetch_add(1, std::memory_order_acq_rel);
        if (omp_get_thread_num() == 0) {
            const int everyone = omp_get_num_threads();
            // A team size forced by a test waits for every thread and never gives way.
            for (int spins = 0; joined.load(std::memory_order_acquire) < everyone &&
                                (forced || seconds_since(call_start) < kMaxTeamStart);
                 ++spins) {
                if (spins < 4096) _mm_pause();
                else std::this_thread::yield();
            }
            const int formed = joined.exchange(kTeamClosed, std::memory_order_acq_rel);
            active.store(std::min(formed, slots), std::memory_order_release);
        }
        int nt = 0;
        for (int spins = 0; (nt = active.load(std::memory_order_acquire)) == 0; ++spins) {
            if (spins < 4096) _mm_pause();
            else std::this_thread::yield();
        }
        if (t < nt) {
            const auto v = aligned_doubles(ldx);
            std::vector<int> rb(slots + 1), cb(slots + 1), ub(slots + 1);
            double x1[nb], x2[nb], t1[nb], t2[nb];
            double alpha_prev = 0.0;
            // The team works together only while it is faster than one thread: thread 0 times its
            // waits at the barriers, and when its own work times the team size falls below
            // kSlowTeam times the time taken (the others' cores taken by other processes), or a
            // column stalls, the team gives way at the next meeting: thread 0 goes on alone
            // through the same parts, so the arithmetic is the same.
            const auto team_start = clock::now();
            auto last_judged = team_start;
            double waited = 0.0;
            double column_limit = kMaxColumnTime;
            // after_update: the meeting that ends a panel's update of the trailing matrix, whose
            // time grows with the order and is no column's. Returns true for a thread that leaves.
            const auto meet = [&](bool after_update = false) {
                if (t == 0 && nt > 1 && !forced) {
                    const double elapsed = seconds_since(team_start);
                    const bool stalled = !after_update && seconds_since(last_judged) > column_limit;
                    last_judged = clock::now();
                    if (stalled || (elapsed > kMinJudgedTime && (elapsed - waited) * nt < kSlowTeam * elapsed))
                        active.store(1, std::memory_order_relaxed);
                    const auto start = clock::now();
                    bar.wait(nt);
                    waited += seconds_since(start);
                } else {
                    bar.wait(nt);
                }
                nt = active.load(std::memory_order_relaxed);
                return t >= nt;
            };
            const auto wait = [&] { bar.wait(nt); };
            double* const W = X.get() + ldx * nb;
            bool left = false;
            for (int i0 = 0; i0 < i_end && !left; i0 += nb) {
                const int m = n - i0;
                column_limit = column_time_limit(m);
                // Rows in equal counts; columns in equal areas of the lower triangle to their right,
                // for the products as the trailing matrix stands in mid-panel (the panel's own
                // columns leave them one by one) and for the update after the panel.
                const auto split_area = [&](int first, int order, std::vector<int>& b) {
                    for (int s = 0; s < slots; ++s) {
                        const double right = std::sqrt(static_cast<double>(slots - s) / slots * order * (order + 1.0));
                        b[s] = std::clamp(n - static_cast<int>(std::lround(right)), first, n);
                        if (s > 0) b[s] = std::max(b[s], b[s - 1]);
                    }
                    b[0] = first;
                    b[slots] = n;
                };
                for (int s = 0; s <= slots; ++s) rb[s] = i0 + static_cast<int>(static_cast<long long>(m) * s / slots);
                split_area(i0 + 1, m - nb / 2, cb);
                split_area(i0 + nb, m - nb, ub);
                for (int i = 0; i < nb; ++i) {
                    const int c = i0 + i;
                    double* const ac = A + static_cast<std::size_t>(c) * la;
                    if (i > 0) {
                        // Column c minus the panel's earlier reflectors and products (own rows).
                        // w(c) of the previous column is being corrected by its owner: its value
                        // is rebuilt here from the shared one (v(c) = 1).
                        for (int k = 0; k + 1 < i; ++k) x1[k] = W[c + k * ldx];
                        x1[i - 1] = w_next + alpha_prev;
                        for (int k = 0; k < i; ++k) x2[k] = X[c + k * ldx];
                        for (int s = t; s < slots; s += nt) {
                            const int r0 = std::max(rb[s], c), r1 = rb[s + 1];
                            if (r0 < r1) subtract_panel_products(r0, r1, i, X.get(), ldx, nb, x1, x2, ac, ac);
                        }
                        if ((left = meet())) break;
                    }
                    // The reflector, generated by every thread from the same column.
                    const int len = n - c - 1;
                    std::copy(ac + c + 1, ac + n, v.get() + c + 1);
                    double tau_c = 0.0;
                    dlarfg_(&len, v.get() + c + 1, v.get() + c + 2, &inc, &tau_c);
                    const double beta = v[c + 1];
                    v[c + 1] = 1.0;
                    if (t == 0) {
                        d[c] = ac[c];
                        e[c] = beta;
                        tau[c] = tau_c;
                    }
                    // Partial products: columns of the trailing matrix with v, the panel with v.
                    for (int s = t; s < slots; s += nt) {
                        const int j0 = std::max(cb[s], c + 1), j1 = cb[s + 1];
                        double* ys = Y.get() + ldx * s;
                        if (j0 < j1) {
                            std::fill(ys + j0, ys + n, 0.0);
                            symv_lower_columns(n, A, la, j0, j1, v.get(), ys);
                        }
                        double* ts = T.get() + static_cast<std::size_t>(s) * 2 * nb;
                        const int r0 = std::max(rb[s], c + 1), r1 = std::max(r0, rb[s + 1]);
                        panel_dots(r0, r1, i, X.get(), ldx, nb, v.get(), ts, ts + nb);
                    }
                    wait();
                    // The other threads' partial products are fetched from their caches while this
                    // thread sums the panel products.
                    for (int s = t; s < slots; s += nt) {
                        const int r0 = std::max(rb[s], c + 1), r1 = rb[s + 1];
                        for (int q = 0; q < slots; ++q) {
                            const int j0 = std::max(cb[q], c + 1);
                            if (j0 >= cb[q + 1]) continue;
                            const double* yq = Y.get() + ldx * q;
                            for (int r = std::max(r0, j0); r < r1; r += 8)
                                _mm_prefetch(reinterpret_cast<const char*>(yq + r), _MM_HINT_T0);
                        }
                    }
                    for (int k = 0; k < i; ++k) {
                        double s1 = 0.0, s2 = 0.0;
                        for (int s = 0; s < slots; ++s) {
                            s1 += T[static_cast<std::size_t>(s) * 2 * nb + k];
                            s2 += T[static_cast<std::size_t>(s) * 2 * nb + nb + k];
                        }
                        t1[k] = s1;
                        t2[k] = s2;
                    }
                    double* const wc = W + ldx * i;
                    for (int s = t; s < slots; s += nt) {
                        const int r0 = std::max(rb[s], c + 1), r1 = rb[s + 1];
                        if (r0 >= r1) {
                            P[s * 8] = 0.0;
                            continue;
                        }
                        // The reflector into A and X.
                        for (int r = r0; r < r1; ++r) {
                            ac[r] = v[r];
                            X[r + ldx * i] = v[r];
                            X[r + ldx * (2 * nb + i)] = v[r];
                        }
                        if (r0 == c + 1) ac[c + 1] = beta;
                        // w = tau (sum of the partial products - V t1 - W t2).
                        std::fill(wc + r0, wc + r1, 0.0);
                        for (int q = 0; q < slots; ++q) {
                            const int j0 = std::max(cb[q], c + 1);
                            if (j0 >= cb[q + 1]) continue;
                            const double* yq = Y.get() + ldx * q;
                            for (int r = std::max(r0, j0); r < r1; ++r) wc[r] += yq[r];
                        }
                        subtract_panel_products(r0, r1, i, X.get(), ldx, nb, t1, t2, wc, wc);
                        for (int r = r0; r < r1; ++r) wc[r] *= tau_c;
                        P[s * 8] = dot_rows(r0, r1, wc, v.get());
                        if (r0 == c + 1) w_next = wc[c + 1];
                    }
                    wait();
                    double wv = 0.0;
                    for (int s = 0; s < slots; ++s) wv += P[s * 8];
                    const double alpha = -0.5 * tau_c * wv;
                    for (int s = t; s < slots; s += nt) {
                        const int r0 = std::max(rb[s], c + 1), r1 = rb[s + 1];
                        for (int r = r0; r < r1; ++r) wc[r] += alpha * v[r];
                    }
                    alpha_prev = alpha;
                }
                if (left) break;
                wait();
                // A22 -= [V W] [W V]^T over the own columns, in chunks: the diagonal block by DSYR2K
                // (lower triangle only), the rows below it by one product.
                for (int s = t; s < slots; s += nt) {
                    for (int j = ub[s]; j < ub[s + 1]; j += kUpdateChunk) {
                        const int w = std::min(kUpdateChunk, ub[s + 1] - j), below = n - j - w;
                        double* const ajj = A + j + static_cast<std::size_t>(j) * la;
                        dsyr2k_("L", "N", &w, &nb, &minus_one, X.get() + j, &ldx_int, W + j, &ldx_int, &one, ajj, &lda,
                                1, 1);
                        if (below > 0)
                            dgemm_("N", "T", &below, &w, &nb2, &minus_one, X.get() + j + w, &ldx_int, W + j, &ldx_int, &one,
                                   ajj + w, &lda, 1, 1);
                    }
                }
                if ((left = meet(true))) break;
            }
        }
    }
    // The library runs slower inside a parallel region: the last columns are reduced after it.
    return reduce_on_one_thread(n, A, lda, d, e, tau, i_end);
}

}  // namespace

int tridiagonalise_on_team(int n, double* A, int lda, double* d, double* e, double* tau, int team) {
    // Every library call on one thread, also in a region of one thread, which the library does
    // not see as a parallel region.
    const blas_work_threads one_thread(0.0);
    if (avx512_available() && n >= kSerialTail + kTridiagonalPanel) {
        const int i_end = (n - kSerialTail) / kTridiagonalPanel * kTridiagonalPanel;
        return reduce_panels(n, A, lda, d, e, tau, i_end, std::clamp(team, 1, kTridiagonalSlots), kTridiagonalSlots);
    }
    return reduce_on_one_thread(n, A, lda, d, e, tau, 0);
}

}  // namespace pravik
