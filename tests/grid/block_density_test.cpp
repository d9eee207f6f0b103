#include "grid/block_density.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "linalg/lapack.h"
#include "linalg/linalg.h"


namespace pravik {
namespace {

// The sums written out one term at a time in the order the header states: column panels,
// chunks of the sum over k, one FMA chain per chunk (four for the last column of a panel of odd
// width, except at the last npt mod 4 points), chunk sums added to those before them, rho as a
// running sum of rounded products.
int chunk_len(int r) {
    if (r >= 512) return 256;
    if (r > 256) return (r / 2 + 3) / 4 * 4;
    return r;
}

std::vector<double> reference_rho(const std::vector<double>& X, int npt, int n, const std::vector<double>& U) {
    const int panel = std::max(32, (n + 5) / 6);
    std::vector<double> rho(npt, 0.0);
    for (int c0 = 0; c0 < n; c0 += panel) {
        const int nc = std::min(panel, n - c0), K = c0 + nc;
        for (int m = c0; m < K; ++m) {
            const double* u = U.data() + static_cast<std::size_t>(m) * n;
            for (int p = 0; p < npt; ++p) {
                const bool tail = nc % 2 == 1 && m == K - 1 && p < npt - npt % 4;
                double y = 0.0;
                for (int ls = 0; ls < K; ls += chunk_len(K - ls)) {
                    const int len = chunk_len(K - ls), main_end = ls + len / 8 * 8;
                    double s[4] = {0.0, 0.0, 0.0, 0.0};
                    for (int k = ls; k < ls + len; ++k) {
                        const int q = tail && k < main_end ? (k - ls) % 4 : 0;
                        s[q] = std::fma(X[p + static_cast<std::size_t>(k) * npt], u[k], s[q]);
                    }
                    const double sum = (s[0] + s[1]) + (s[2] + s[3]);
                    y = ls == 0 ? sum : sum + y;
                }
                rho[p] += X[p + static_cast<std::size_t>(m) * npt] * y;
            }
        }
    }
    return rho;
}

// The product as the grid evaluation forms it with BLAS, on one thread: Y = X(:, 0:K) U(0:K,
// panel), then rho += X .* Y.
std::vector<double> blas_rho(const std::vector<double>& X, int npt, int n, const std::vector<double>& U) {
    const blas_single_scope blas_single;
    const int panel = std::max(32, (n + 5) / 6);
    std::vector<double> rho(npt, 0.0), Y(static_cast<std::size_t>(npt) * panel);
    for (int c0 = 0; c0 < n; c0 += panel) {
        const int nc = std::min(panel, n - c0);
        blas_gemm('N', 'N', npt, nc, c0 + nc, 1.0, X.data(), npt, U.data() + static_cast<std::size_t>(c0) * n, n, 0.0,
                  Y.data(), npt);
        for (int m = 0; m < nc; ++m)
            for (int p = 0; p < npt; ++p)
                rho[p] += X[p + static_cast<std::size_t>(c0 + m) * npt] * Y[p + static_cast<std::size_t>(m) * npt];
    }
    return rho;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Random values over many orders of magnitude and both signs, so that any change in the order
// of the sums shows in the last bits.
struct fixture {
    std::mt19937_64 rng{2024};
    double value() {
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        return d(rng) * std::exp(6.0 * d(rng));
    }
};

TEST(BlockDensity, SumsInTheStatedOrderForEveryShape) {
    if (!block_density_kernel_available()) GTEST_SKIP() << "no AVX-512 on this machine";
    fixture f;
    const int n_ao = 720;  // the AO maps below skip every seventh index: 601 AOs reach index 700
    Matrix P(n_ao, n_ao);
    for (double& v : P.data) v = f.value();  // not symmetric: the upper triangle is the one used
    block_density bd;
    // Sizes around the column blocks (8), the panels (32, odd widths), the chunked sums (256,
    // 512); the same work space serves them one after another, and the first set comes back.
    const int sizes[] = {1, 3, 8, 9, 40, 67, 255, 258, 300, 520, 601, 3};
    for (const int n : sizes) {
        std::vector<int> ao_map;
        for (int a = 0; static_cast<int>(ao_map.size()) < n; a += (a % 7 == 3) ? 2 : 1) ao_map.push_back(a);
        std::vector<double> U(static_cast<std::size_t>(n) * n, 0.0);
        for (int m = 0; m < n; ++m)
            for (int k = 0; k <= m; ++k) U[k + static_cast<std::size_t>(m) * n] = P(ao_map[k], ao_map[m]) * (k < m ? 2.0 : 1.0);
        gather_block_density(P, ao_map, bd);
        for (const int npt : {1, 3, 24, 50, 243, 440}) {
            std::vector<double> X(static_cast<std::size_t>(npt) * n);
            for (double& v : X) v = f.value();
            for (int p = 0; p < npt; p += 5) X[p] = 0.0;  // exact zeros where an AO is out of reach
            std::vector<double> rho(npt, -1.0);
            contract_block_density(X.data(), npt, npt, bd, rho.data());
            const std::vector<double> want = reference_rho(X, npt, n, U);
            EXPECT_TRUE(same_bits(rho, want)) << "n = " << n << ", points = " << npt;
            // The BLAS panel product evaluates blocks where the kernel does not run: the values
            // of a cube must not depend on which of the two computed them. The order is the one
            // of the library's Haswell kernels (which it also runs on AVX-512 AMD processors);
            // its kernels for other processors sum in other orders, and there the two paths
            // agree only to rounding.
            if ((npt == 50 || npt == 243) && std::strcmp(openblas_get_corename(), "Haswell") == 0) {
                EXPECT_TRUE(same_bits(blas_rho(X, npt, n, U), want))
                    << "the BLAS library sums in another order (n = " << n << "): cube values would depend on the machine";
            }
        }
    }
}

}  // namespace
}  // namespace pravik
