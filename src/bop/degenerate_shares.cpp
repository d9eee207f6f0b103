#include "bop/degenerate_shares.h"

#include <algorithm>
#include <cmath>

#include "linalg/linalg.h"

namespace pravik {

namespace {

// Projectors of tied bases closer than this (largest entry difference) are one solution met twice.
constexpr double kSameProjector = 1.0e-9;
// Plane-rotation sweeps per start for groups of more than two bond orbitals.
constexpr int kMaxSweeps = 50;

// Share of the unit vector b: the largest coupling any triple gives it, never below 0 (a negative
// coupling never lowers a share) and never above the group's squared singular value.
double share_of(const degenerate_group& g, const double* b) {
    const int k = g.size;
    double best = 0.0;
    for (const Matrix& M : g.couplings) {
        double a = 0.0;
        for (int l = 0; l < k; ++l) {
            double row = 0.0;
            for (int i = 0; i < k; ++i) row += M(i, l) * b[i];
            a += b[l] * row;
        }
        best = std::max(best, a);
    }
    return std::min(best, g.cap);
}

// One orthonormal basis of the group with its total share f, sum of squared shares and projector.
struct basis_value {
    double f = 0.0;
    double sum_sq = 0.0;
    Matrix S;
};

basis_value evaluate(const degenerate_group& g, const Matrix& B) {
    const int k = g.size;
    basis_value v;
    v.S.assign(k, k);
    for (int r = 0; r < k; ++r) {
        const double s = share_of(g, B.col(r));
        v.f += s;
        v.sum_sq += s * s;
        for (int l = 0; l < k; ++l)
            for (int i = 0; i < k; ++i) v.S(i, l) += s * B(i, r) * B(l, r);
    }
    return v;
}

// Lexicographic order of (f, sum of squares) with the tie tolerance.
bool better(const basis_value& a, const basis_value& b) {
    if (a.f > b.f + kShareTieTol) return true;
    if (a.f < b.f - kShareTieTol) return false;
    return a.sum_sq > b.sum_sq + kShareTieTol;
}

double max_abs_diff(const Matrix& a, const Matrix& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a.data[i] - b.data[i]));
    return d;
}

// The choice among bases: largest f, then largest sum of squared shares; the mean of the
// distinct projectors that still tie.
void choose(const std::vector<basis_value>& all, Matrix& S) {
    const basis_value* best = &all.front();
    for (const basis_value& v : all)
        if (better(v, *best)) best = &v;
    std::vector<const Matrix*> tied;
    for (const basis_value& v : all) {
        if (better(*best, v)) continue;
        bool seen = false;
        for (const Matrix* t : tied) seen = seen || max_abs_diff(*t, v.S) <= kSameProjector;
        if (!seen) tied.push_back(&v.S);
    }
    S.assign(best->S.rows, best->S.cols);
    for (const Matrix* t : tied)
        for (std::size_t i = 0; i < S.size(); ++i) S.data[i] += t->data[i];
    for (double& x : S.data) x /= static_cast<double>(tied.size());
}

// A two-orbital group seen through its rotation angle. With b1 = (cos t, sin t),
// b2 = (-sin t, cos t) and phi = 2t, triple T gives b1 the coupling h + p cos(phi) + q sin(phi)
// (h = (m11 + m22)/2, p = (m11 - m22)/2, q = m12) and b2 the same at phi + pi. These sinusoids
// are the branches of the group's share; the cap and 0 are constant branches.
struct branch {
    double h, p, q;
};

std::vector<branch> branches_of(const std::vector<Matrix>& couplings, double cap) {
    std::vector<branch> branches;
    branches.reserve(couplings.size() + 2);
    for (const Matrix& M : couplings)
        branches.push_back({0.5 * (M(0, 0) + M(1, 1)), 0.5 * (M(0, 0) - M(1, 1)), 0.5 * (M(0, 1) + M(1, 0))});
    branches.push_back({cap, 0.0, 0.0});
    branches.push_back({0.0, 0.0, 0.0});
    return branches;
}

// Share of the bond orbital at angle phi (given as cos phi, sin phi): the largest coupling of
// any triple, never below 0 and never above the cap (the last two branches).
double branch_share(const std::vector<branch>& branches, double c, double s) {
    const std::size_t n_T = branches.size() - 2;
    double best = 0.0;
    for (std::size_t T = 0; T < n_T; ++T) best = std::max(best, branches[T].h + branches[T].p * c + branches[T].q * s);
    return std::min(best, branches[n_T].h);
}

// Total share and sum of squared shares of b1 and b2 at angle phi (no projector).
basis_value angle_value(const std::vector<branch>& branches, double phi) {
    const double c = std::cos(phi), s = std::sin(phi);
    const double s1 = branch_share(branches, c, s), s2 = branch_share(branches, -c, -s);
    basis_value v;
    v.f = s1 + s2;
    v.sum_sq = s1 * s1 + s2 * s2;
    return v;
}

// Rotation angles at which the total share of a two-orbital group can be largest. Between the
// angles where the active branches change, f is the sum of one branch at phi and one at
// phi + pi, a sinusoid in phi; so the maximum lies where two branches meet or at a stationary
// point of a difference of two branches (for a branch against a constant, the branch's own
// stationary point). All of these come in closed form and rotate with the basis, so the set does
// not depend on the basis the solver returned.
std::vector<double> candidate_angles(const std::vector<branch>& branches) {
    double scale = 0.0;
    for (const branch& b : branches) scale = std::max({scale, std::fabs(b.h), std::hypot(b.p, b.q)});
    const double tiny = 1e-15 * scale;
    std::vector<double> phis;
    for (std::size_t i = 0; i < branches.size(); ++i)
        for (std::size_t j = i + 1; j < branches.size(); ++j) {
            const double dh = branches[i].h - branches[j].h, dp = branches[i].p - branches[j].p, dq = branches[i].q - branches[j].q;
            const double R = std::hypot(dp, dq);
            if (!(R > tiny)) continue;
            const double beta = std::atan2(dq, dp);
            phis.push_back(beta);  // stationary point of the sum of branch i at phi and branch j at phi + pi
            const double c = -dh / R;
            if (std::fabs(c) <= 1.0) {  // branches i and j meet
                const double d = std::acos(c);
                phis.push_back(beta + d);
                phis.push_back(beta - d);
            }
        }
    if (phis.empty()) phis.push_back(0.0);  // every branch constant: all bases give equal shares
    return phis;
}

Matrix plane_basis(double phi) {
    Matrix B(2, 2);
    const double c = std::cos(0.5 * phi), s = std::sin(0.5 * phi);
    B(0, 0) = c;
    B(1, 0) = s;
    B(0, 1) = -s;
    B(1, 1) = c;
    return B;
}

// Total share and sum of squared shares of every candidate angle (each costs one pass over the
// triples); the projectors only of the candidates that are not worse than the best, which are
// all the choice can use.
std::vector<basis_value> two_orbital_values(const degenerate_group& g) {
    const std::vector<branch> branches = branches_of(g.couplings, g.cap);
    const std::vector<double> phis = candidate_angles(branches);
    std::vector<basis_value> all(phis.size());
    std::size_t best = 0;
    for (std::size_t c = 0; c < phis.size(); ++c) {
        all[c] = angle_value(branches, phis[c]);
        if (better(all[c], all[best])) best = c;
    }
    std::vector<basis_value> top;
    for (std::size_t c = 0; c < phis.size(); ++c) {
        if (better(all[best], all[c])) continue;
        top.push_back(evaluate(g, plane_basis(phis[c])));
    }
    return top;
}

// Improves the basis B of a larger group by rotations in the plane of every pair of its vectors,
// each plane solved exactly, until a sweep changes nothing.
void sweep_plane_rotations(const degenerate_group& g, Matrix& B) {
    const int k = g.size;
    std::vector<Matrix> plane(g.couplings.size(), Matrix(2, 2));  // the couplings seen in one plane
    Matrix pair(k, 2);
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool changed = false;
        for (int r = 0; r < k; ++r)
            for (int s = r + 1; s < k; ++s) {
                for (int i = 0; i < k; ++i) {
                    pair(i, 0) = B(i, r);
                    pair(i, 1) = B(i, s);
                }
                for (std::size_t t = 0; t < g.couplings.size(); ++t) {
                    Matrix MB;
                    blas_gemm('N', 'N', 1.0, g.couplings[t], pair, 0.0, MB);
                    blas_gemm('T', 'N', 1.0, pair, MB, 0.0, plane[t]);
                }
                const std::vector<branch> branches = branches_of(plane, g.cap);
                basis_value best = angle_value(branches, 0.0);  // the plane as it stands
                double best_phi = 0.0;
                for (double phi : candidate_angles(branches)) {
                    basis_value v = angle_value(branches, phi);
                    if (better(v, best)) {
                        best = v;
                        best_phi = phi;
                    }
                }
                if (best_phi == 0.0) continue;
                const Matrix R = plane_basis(best_phi);
                for (int i = 0; i < k; ++i) {
                    B(i, r) = pair(i, 0) * R(0, 0) + pair(i, 1) * R(1, 0);
                    B(i, s) = pair(i, 0) * R(0, 1) + pair(i, 1) * R(1, 1);
                }
                changed = true;
            }
        if (!changed) break;
    }
}

std::vector<basis_value> larger_group_values(const degenerate_group& g) {
    const int k = g.size;
    std::vector<Matrix> starts;
    Matrix I(k, k);
    for (int i = 0; i < k; ++i) I(i, i) = 1.0;
    starts.push_back(I);
    Matrix sum(k, k);
    auto eigenbasis = [&](const Matrix& M) {
        Matrix A = M, V;
        std::vector<double> w;
        int status = 0;
        sym_eigen(A, w, V, &status);
        if (status == 0) starts.push_back(V);
    };
    for (const Matrix& M : g.couplings) {
        eigenbasis(M);
        for (std::size_t i = 0; i < sum.size(); ++i) sum.data[i] += M.data[i];
    }
    eigenbasis(sum);
    std::vector<basis_value> all;
    for (Matrix& B : starts) {
        sweep_plane_rotations(g, B);
        all.push_back(evaluate(g, B));
    }
    return all;
}

}  // namespace

bool degenerate_pair(double a, double b, double largest) {
    const double gap = std::fabs(a - b);
    return gap < kDegenerateOfLargest * largest && gap < kDegenerateOfOwn * std::min(a, b);
}

std::vector<int> degenerate_group_sizes(const double* v, int n, int stride) {
    std::vector<int> sizes;
    if (n <= 0) return sizes;
    const double largest = v[0];
    int size = 1;
    for (int i = 1; i < n; ++i) {
        if (degenerate_pair(v[static_cast<std::size_t>(i - 1) * stride], v[static_cast<std::size_t>(i) * stride], largest)) {
            ++size;
        } else {
            sizes.push_back(size);
            size = 1;
        }
    }
    sizes.push_back(size);
    return sizes;
}

int whole_eigenvalue_groups(const std::vector<double>& e, int n_A) {
    const int n = static_cast<int>(e.size());
    if (n_A <= 0 || n_A >= n) return std::min(std::max(n_A, 0), n);
    const double largest = std::max(std::fabs(e.front()), std::fabs(e.back()));
    auto equal = [&](double a, double b) {
        const double zero = kDegenerateOfLargest * largest;
        if (std::fabs(a) < zero && std::fabs(b) < zero) return true;
        return degenerate_pair(std::fabs(a), std::fabs(b), largest) && (a >= 0.0) == (b >= 0.0);
    };
    int m = n_A;
    while (m < n && equal(e[m - 1], e[m])) ++m;
    return m;
}

void degenerate_group_shares(const degenerate_group& group, Matrix& S) {
    S.assign(group.size, group.size);
    if (group.size <= 0 || group.couplings.empty()) return;
    if (group.size == 1) {
        const double b = 1.0;
        S(0, 0) = share_of(group, &b);
        return;
    }
    choose(group.size == 2 ? two_orbital_values(group) : larger_group_values(group), S);
}

}  // namespace pravik
