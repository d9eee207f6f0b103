#include "grid/block_density.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/simd_target.h"

namespace pravik {

namespace {

// Points of a group: three vectors of eight.
constexpr int kGroup = 24;
// Columns of a packed block.
constexpr int kCols = 8;

// Length of the next chunk of the sum over k, r terms remaining.
inline int chunk_length(int r) {
    if (r >= 512) return 256;
    if (r > 256) return (r / 2 + 3) / 4 * 4;
    return r;
}

}  // namespace

bool block_density_kernel_available() { return avx512_available(); }

void gather_block_density(const Matrix& P, const std::vector<int>& ao_map, block_density& bd) {
    const int n = static_cast<int>(ao_map.size());
    if (bd.n == n && ao_map == bd.gathered_map) return;
    bd.n = n;
    bd.gathered_map = ao_map;
    bd.blocks.clear();
    bd.tails.clear();

    // Column blocks of up to 8 columns. A block does not cross the end of a panel whose sums
    // (or the next panel's) are cut into chunks, so that the columns of a block share them.
    const int panel = density_panel_width(n);
    const auto panel_end = [&](int m) { return std::min(n, m / panel * panel + panel); };
    std::size_t offset = 0;
    for (int m = 0; m < n;) {
        const int pe = panel_end(m);
        int w = std::min(kCols, n - m);
        if (m + w > pe && (pe > 256 || panel_end(pe) > 256)) w = pe - m;
        density_column_block cb;
        cb.m0 = m;
        cb.width = w;
        cb.chunk_length = pe > 256 ? pe : 0;
        cb.offset = offset;
        for (int j = 0; j < w; ++j) {
            const int e = panel_end(m + j);
            const int width = e - (m + j) / panel * panel;
            if (width % 2 == 1 && m + j == e - 1) cb.tail_mask |= 1 << j;
        }
        bd.blocks.push_back(cb);
        offset += static_cast<std::size_t>(m + w) * kCols;
        m += w;
    }

    // U(k, m) = P(ao_k, ao_m), doubled for k < m; zero below the diagonal and beyond the block.
    bd.packed.resize(offset);
    for (const density_column_block& cb : bd.blocks) {
        double* dst = bd.packed.data() + cb.offset;
        const int kend = cb.m0 + cb.width;
        if (cb.width < kCols) {
            std::fill(dst, dst + static_cast<std::size_t>(kend) * kCols, 0.0);
        } else {
            std::fill(dst + static_cast<std::size_t>(cb.m0) * kCols, dst + static_cast<std::size_t>(kend) * kCols, 0.0);
        }
        for (int j = 0; j < cb.width; ++j) {
            const int m = cb.m0 + j;
            const double* src = P.col(ao_map[m]);
            for (int k = 0; k < m; ++k) dst[static_cast<std::size_t>(k) * kCols + j] = src[ao_map[k]] * 2.0;
            dst[static_cast<std::size_t>(m) * kCols + j] = src[ao_map[m]];
            if ((cb.tail_mask >> j) & 1) bd.tails.push_back({m, panel_end(m), dst + j});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The vector kernel, compiled for AVX-512 and called only where the machine has it.

PRAVIK_AVX512_BEGIN

namespace {

// The product x * y rounded on its own: the empty asm hides it from the compiler, which would
// otherwise fuse it with the addition that follows into one FMA.
inline __m512d rounded_product(__m512d x, __m512d y) {
    __m512d p = _mm512_mul_pd(x, y);
    asm("" : "+v"(p));
    return p;
}

// acc[r][j] += x(k, 8r..8r+7) U(k, m0 + j) for k = k0..k1-1, one FMA chain per element.
inline __attribute__((always_inline)) void accumulate(const double* xg, std::size_t xs, const double* u, int k0,
                                                      int k1, __m512d (&acc)[3][kCols]) {
    for (int k = k0; k < k1; ++k) {
        const double* x = xg + static_cast<std::size_t>(k) * xs;
        const __m512d x0 = _mm512_loadu_pd(x), x1 = _mm512_loadu_pd(x + 8), x2 = _mm512_loadu_pd(x + 16);
        const double* uk = u + static_cast<std::size_t>(k) * kCols;
#pragma GCC unroll 8
        for (int j = 0; j < kCols; ++j) {
            const __m512d b = _mm512_set1_pd(uk[j]);
            acc[0][j] = _mm512_fmadd_pd(x0, b, acc[0][j]);
            acc[1][j] = _mm512_fmadd_pd(x1, b, acc[1][j]);
            acc[2][j] = _mm512_fmadd_pd(x2, b, acc[2][j]);
        }
    }
}

// y of a tail column at the 24 points of a group: four partial chains per chunk.
void tail_column(const double* xg, std::size_t xs, const density_tail_column& t, double* y) {
    for (int r = 0; r < 3; ++r) {
        const double* x = xg + 8 * r;
        __m512d yv = _mm512_setzero_pd();
        for (int ls = 0; ls < t.K;) {
            const int len = chunk_length(t.K - ls);
            const int main_end = ls + len / 8 * 8;
            __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
            int k = ls;
            for (; k < main_end; k += 4) {
                s0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + static_cast<std::size_t>(k) * xs), _mm512_set1_pd(t.u[8 * k]), s0);
                s1 = _mm512_fmadd_pd(_mm512_loadu_pd(x + static_cast<std::size_t>(k + 1) * xs),
                                     _mm512_set1_pd(t.u[8 * (k + 1)]), s1);
                s2 = _mm512_fmadd_pd(_mm512_loadu_pd(x + static_cast<std::size_t>(k + 2) * xs),
                                     _mm512_set1_pd(t.u[8 * (k + 2)]), s2);
                s3 = _mm512_fmadd_pd(_mm512_loadu_pd(x + static_cast<std::size_t>(k + 3) * xs),
                                     _mm512_set1_pd(t.u[8 * (k + 3)]), s3);
            }
            for (; k < ls + len; ++k)
                s0 = _mm512_fmadd_pd(_mm512_loadu_pd(x + static_cast<std::size_t>(k) * xs), _mm512_set1_pd(t.u[8 * k]), s0);
            const __m512d s = _mm512_add_pd(_mm512_add_pd(s0, s1), _mm512_add_pd(s2, s3));
            yv = ls == 0 ? s : _mm512_add_pd(s, yv);
            ls += len;
        }
        _mm512_storeu_pd(y + 8 * r, yv);
    }
}

// y of a tail column at one point as a single chain per chunk.
double tail_column_chain(const double* x, std::size_t xs, const density_tail_column& t) {
    double y = 0.0;
    for (int ls = 0; ls < t.K;) {
        const int len = chunk_length(t.K - ls);
        double s = 0.0;
        for (int k = ls; k < ls + len; ++k) s = std::fma(x[static_cast<std::size_t>(k) * xs], t.u[8 * k], s);
        y = ls == 0 ? s : s + y;
        ls += len;
    }
    return y;
}

// rho at the 24 points of a group; from point chain_from on, the tail columns are single chains.
void contract_group(block_density& bd, const double* xg, std::size_t xs, int chain_from, double* rho) {
    const double* ty = bd.tail_y.data();
    for (std::size_t t = 0; t < bd.tails.size(); ++t) {
        double* y = bd.tail_y.data() + t * kGroup;
        tail_column(xg, xs, bd.tails[t], y);
        for (int q = chain_from; q < kGroup; ++q) y[q] = tail_column_chain(xg + q, xs, bd.tails[t]);
    }
    __m512d r0 = _mm512_setzero_pd(), r1 = r0, r2 = r0;
    for (const density_column_block& cb : bd.blocks) {
        const double* u = bd.packed.data() + cb.offset;
        const int kend = cb.m0 + cb.width;
        __m512d acc[3][kCols];
#pragma GCC unroll 8
        for (int j = 0; j < kCols; ++j) acc[0][j] = acc[1][j] = acc[2][j] = _mm512_setzero_pd();
        if (cb.chunk_length == 0) {
            accumulate(xg, xs, u, 0, kend, acc);
        } else {
            // Chunks: each chunk's sum is added to those before it.
            __m512d sum[3][kCols];
#pragma GCC unroll 8
            for (int j = 0; j < kCols; ++j) sum[0][j] = sum[1][j] = sum[2][j] = _mm512_setzero_pd();
            for (int ls = 0; ls < kend;) {
                const int len = chunk_length(cb.chunk_length - ls);
                __m512d part[3][kCols];
#pragma GCC unroll 8
                for (int j = 0; j < kCols; ++j) part[0][j] = part[1][j] = part[2][j] = _mm512_setzero_pd();
                accumulate(xg, xs, u, ls, std::min(ls + len, kend), part);
#pragma GCC unroll 8
                for (int j = 0; j < kCols; ++j)
                    for (int r = 0; r < 3; ++r) sum[r][j] = ls == 0 ? part[r][j] : _mm512_add_pd(part[r][j], sum[r][j]);
                ls += len;
            }
#pragma GCC unroll 8
            for (int j = 0; j < kCols; ++j)
                for (int r = 0; r < 3; ++r) acc[r][j] = sum[r][j];
        }
#pragma GCC unroll 8
        for (int j = 0; j < kCols; ++j) {
            if (j >= cb.width) break;
            const double* x = xg + static_cast<std::size_t>(cb.m0 + j) * xs;
            __m512d y0 = acc[0][j], y1 = acc[1][j], y2 = acc[2][j];
            if ((cb.tail_mask >> j) & 1) {
                y0 = _mm512_loadu_pd(ty);
                y1 = _mm512_loadu_pd(ty + 8);
                y2 = _mm512_loadu_pd(ty + 16);
                ty += kGroup;
            }
            r0 = _mm512_add_pd(r0, rounded_product(_mm512_loadu_pd(x), y0));
            r1 = _mm512_add_pd(r1, rounded_product(_mm512_loadu_pd(x + 8), y1));
            r2 = _mm512_add_pd(r2, rounded_product(_mm512_loadu_pd(x + 16), y2));
        }
    }
    _mm512_storeu_pd(rho, r0);
    _mm512_storeu_pd(rho + 8, r1);
    _mm512_storeu_pd(rho + 16, r2);
}

}  // namespace

PRAVIK_AVX512_END

void contract_block_density(const double* X, std::size_t ld, int npt, block_density& bd, double* rho) {
    const int n = bd.n;
    const int full = npt / kGroup, rest = npt % kGroup;
    bd.tail_y.resize(bd.tails.size() * kGroup);
    // Whole groups straight from X; the last, partial group from a copy filled up with zeros.
    // The last npt mod 4 points take the tail columns as single chains.
    const int chain_from = npt - npt % 4;
    const auto chain_lane = [&](int g) { return std::clamp(chain_from - g * kGroup, 0, kGroup); };
    for (int g = 0; g < full; ++g)
        contract_group(bd, X + static_cast<std::size_t>(g) * kGroup, ld, chain_lane(g), rho + g * kGroup);
    if (rest > 0) {
        bd.Xp.resize(static_cast<std::size_t>(n) * kGroup);
        for (int k = 0; k < n; ++k) {
            const double* src = X + static_cast<std::size_t>(k) * ld + static_cast<std::size_t>(full) * kGroup;
            double* dst = bd.Xp.data() + static_cast<std::size_t>(k) * kGroup;
            std::copy(src, src + rest, dst);
            std::fill(dst + rest, dst + kGroup, 0.0);
        }
        double last[kGroup];
        contract_group(bd, bd.Xp.data(), kGroup, chain_lane(full), last);
        std::copy(last, last + rest, rho + full * kGroup);
    }
}

}  // namespace pravik
