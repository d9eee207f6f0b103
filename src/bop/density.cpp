#include "bop/density.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "bop/alloc_guard.h"
#include "bop/connectivity.h"
#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"

namespace pravik {

namespace {

bool covers(const Matrix& m, int n) { return !m.empty() && m.rows >= n && m.cols >= n; }

}  // namespace

Matrix subset_block(const Matrix& full, const std::vector<std::int32_t>& indices) {
    const int n = static_cast<int>(indices.size());
    Matrix block(n, n);
    // Column by column, on a team for a large basis (about a nanosecond per element).
    const int team = omp_in_parallel() ? 1 : team_for_work(static_cast<double>(n) * n, n);
#pragma omp parallel for schedule(static) num_threads(team) if (team > 1)
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) block(i, j) = full(indices[i], indices[j]);
    return block;
}

void extract_basis_density(const naodata& nao, int basis_code, Matrix& d_out,
                           std::vector<std::int32_t>& indices_out, int& n_sub) {
    bop_detail::require_unallocated(d_out, "d_out");
    bop_detail::require_unallocated(indices_out, "indices_out");
    n_sub = 0;
    const int n_nao = nao.n_nao < 0 ? 0 : nao.n_nao;

    // The whole NAO density: alpha + beta for an open shell with both spin blocks, else the
    // total. Only a matrix that covers every NAO counts as present.
    const Matrix* total = nullptr;
    const bool both_spins = nao.unrestricted && covers(nao.D_nao_alpha, n_nao) && covers(nao.D_nao_beta, n_nao);
    if (!both_spins) {
        if (covers(nao.D_nao, n_nao)) {
            total = &nao.D_nao;
        } else {
            con_line(nao.unrestricted ? "  extract_basis_density: ERROR \u2014 no D_nao_\u03b1/\u03b2 available"
                                      : "  extract_basis_density: ERROR \u2014 D_nao not allocated");
            return;
        }
    }

    if (basis_code != kBasisNao && basis_code != kBasisNmb && basis_code != kBasisNvb) {
        con_line("  extract_basis_density: unknown basis type " + fmt_i0(basis_code));
        return;
    }
    std::vector<std::int32_t> indices;
    for (int k = 0; k < n_nao; ++k) {
        const int type = k < static_cast<int>(nao.nao_type.size()) ? nao.nao_type[k] : 0;
        const bool take = basis_code == kBasisNao || (basis_code == kBasisNmb && type != 3) ||
                          (basis_code == kBasisNvb && type == 2);
        if (take) indices.push_back(k);
    }

    n_sub = static_cast<int>(indices.size());
    if (total != nullptr) {
        d_out = subset_block(*total, indices);
    } else {
        d_out.assign(n_sub, n_sub);
        for (int j = 0; j < n_sub; ++j)
            for (int i = 0; i < n_sub; ++i)
                d_out(i, j) = nao.D_nao_alpha(indices[i], indices[j]) + nao.D_nao_beta(indices[i], indices[j]);
    }
    indices_out = std::move(indices);
}

void subset_atom_ranges(const std::vector<std::int32_t>& atom_map_0based,
                        const std::vector<std::int32_t>& indices_out, int n_atoms, IntMatrix& lbat) {
    bop_detail::require_unallocated(lbat, "lbat");
    const int na = n_atoms < 0 ? 0 : n_atoms;
    std::vector<int> first(na, 0), last(na, 0);
    for (std::size_t i = 0; i < indices_out.size(); ++i) {
        const std::int32_t k = indices_out[i];
        if (k < 0 || k >= static_cast<std::int32_t>(atom_map_0based.size())) continue;
        const int a = atom_map_0based[k];
        if (a < 0 || a >= na) continue;
        const int pos = static_cast<int>(i) + 1;
        if (first[a] == 0) first[a] = pos;
        last[a] = pos;
    }
    lbat.assign(na, 2, 0);
    for (int a = 0; a < na; ++a) {
        lbat(a, 0) = first[a] > 0 ? first[a] : 1;
        lbat(a, 1) = first[a] > 0 ? last[a] : 0;
    }
}

int lm_to_shell_position(int l, int m) {
    if (l == 1) {
        if (m == 1) return 1;
        if (m == -1) return 2;
        if (m == 0) return 3;
        return 0;
    }
    if (m == 0) return 1;
    return m > 0 ? 2 * m : 1 - 2 * m;
}

void compute_d_del(const Matrix& D, const Matrix& P, Matrix& d_del, bool spin) {
    bop_detail::require_unallocated(d_del, "d_del");
    const int n = D.rows;
    const double f = spin ? 2.0 : 1.0;
    d_del.assign(n, n);
    if (n == 0) return;
    Matrix temp(n, n);
    blas_gemm('N', 'N', n, n, n, 1.0, P.ptr(), n, D.ptr(), n, 0.0, temp.ptr(), n);
    blas_gemm('N', 'N', n, n, n, f, D.ptr(), n, temp.ptr(), n, 0.0, d_del.ptr(), n);
}

}  // namespace pravik

namespace pravik {

void compute_nobd_eigensystem(const Matrix& d_del, Matrix& nobd_vec, std::vector<double>& nobd_val, int& info) {
    info = 0;
    const int n = d_del.rows;
    if (n == 0) {
        info = -1;
        return;
    }
    bop_detail::require_unallocated(nobd_vec, "nobd_vec");
    bop_detail::require_unallocated(nobd_val, "nobd_val");
    nobd_vec.assign(n, n);
    nobd_val.assign(static_cast<std::size_t>(n), 0.0);
    Matrix d_work = d_del;
    sym_eigen_team(d_work.ptr(), nobd_val.data(), nobd_vec.ptr(), n, &info);
}

namespace {

constexpr int kMaxRadialSlot = 20;           // radial labels are clamped to 0..20

// Local direction of one atom: a bond axis or the normal of the plane of its neighbours.
struct AtomDirection {
    double u[3] = {0.0, 0.0, 0.0};
    bool axis = true;
    bool planar = false;  // a plane normal of a centre that lies flat with its neighbours
    int partner = -1;     // the one neighbour of a terminal atom
};

// A centre counts as planar when the smallest spread of its points is below this share of the
// middle one. For a centre with three equal bonds tilted by an angle t out of a plane the share is
// tan^2(t)/2: 0 for a trigonal-planar carbonyl carbon or nitro nitrogen, 0.004 for a 5 degree
// distortion, 0.02 (the limit) for 11 degrees, 0.06 for a pyramid with tetrahedral angles (an
// amine or sulfoxide centre) and about 1 for a tetrahedral centre with four neighbours, whose
// best plane is arbitrary (its two smallest spreads are equal).
constexpr double kPlanarSpreadShare = 0.02;

AtomDirection atom_direction(const Matrix& coords, int n_atoms, const Matrix& bond_orders, int a) {
    AtomDirection dir;
    std::vector<int> points{a};
    for (int b = 0; b < n_atoms; ++b)
        if (b != a && bond_orders(b, a) > kNeighbourBondOrder) points.push_back(b);
    const int k = static_cast<int>(points.size()) - 1;
    if (k == 0) return dir;
    if (k == 1) {
        dir.partner = points[1];
        double d[3], norm2 = 0.0;
        for (int x = 0; x < 3; ++x) {
            d[x] = coords(points[1], x) - coords(a, x);
            norm2 += d[x] * d[x];
        }
        const double norm = std::sqrt(norm2);
        if (norm > 1e-10)
            for (int x = 0; x < 3; ++x) dir.u[x] = d[x] / norm;
        return dir;
    }
    // Scatter matrix of the atom and its neighbours about their centroid (not divided by the
    // count): its spectrum tells a line from a plane.
    double c[3] = {0.0, 0.0, 0.0};
    for (int p : points)
        for (int x = 0; x < 3; ++x) c[x] += coords(p, x);
    for (int x = 0; x < 3; ++x) c[x] /= (k + 1);
    double scatter[9] = {0.0};
    for (int p : points)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) scatter[i + 3 * j] += (coords(p, i) - c[i]) * (coords(p, j) - c[j]);
    double w[3], v[9];
    int status = 0;
    sym_eigen(scatter, w, v, 3, &status);
    if (status != 0) return dir;
    const double* chosen;
    if (w[0] > 1e-10 && w[1] / w[0] < 0.01) {
        chosen = v;  // collinear: the line is the axis
        dir.axis = true;
    } else {
        chosen = v + 6;  // normal of the best plane
        dir.axis = false;
        dir.planar = w[2] < kPlanarSpreadShare * w[1];
    }
    for (int x = 0; x < 3; ++x) dir.u[x] = chosen[x];
    return dir;
}

}  // namespace

void select_nobds(const Matrix& nobd_vec, const std::vector<double>& nobd_val,
                  const std::vector<orbitalinfo>& sub_orb_info, const Matrix& coords, int n_atoms, int n,
                  const Matrix& bond_orders, std::vector<std::int32_t>& nobd_selected, int& n_selected) {
    bop_detail::require_unallocated(nobd_selected, "nobd_selected");
    nobd_selected.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
    n_selected = 0;
    const int na = std::max(n_atoms, 0);
    std::vector<AtomDirection> dirs(na);
    for (int a = 0; a < na; ++a) dirs[a] = atom_direction(coords, na, bond_orders, a);
    // A terminal atom bonded to a planar centre takes the centre's plane normal: its p functions
    // in the molecular plane (the in-plane lone pair of a carbonyl oxygen) are of sigma type, and
    // only the one along the normal is pi. Next to a linear or non-planar centre, and in a
    // diatomic, it keeps its bond axis.
    for (AtomDirection& d : dirs) {
        if (d.partner < 0 || !dirs[d.partner].planar) continue;
        std::copy(dirs[d.partner].u, dirs[d.partner].u + 3, d.u);
        d.axis = false;
    }

    // p accumulators: per (radial slot, atom) the summed x, y, z coefficients and a present flag.
    const int n_slots = kMaxRadialSlot + 1;
    std::vector<double> pvec(static_cast<std::size_t>(n_slots) * na * 3);
    std::vector<char> present(static_cast<std::size_t>(n_slots) * na);
    const int n_funcs = std::min(n, static_cast<int>(sub_orb_info.size()));
    for (int k = 0; k < n; ++k) {
        if (nobd_val[k] < 1e-4) continue;
        const double* c = nobd_vec.col(k);
        std::fill(pvec.begin(), pvec.end(), 0.0);
        std::fill(present.begin(), present.end(), 0);
        double s_weight = 0.0;
        for (int i = 0; i < n_funcs; ++i) {
            const orbitalinfo& f = sub_orb_info[i];
            if (f.l == 0) {
                s_weight += c[i] * c[i];
            } else if (f.l == 1) {
                if (f.atom < 0 || f.atom >= na) continue;
                const std::size_t slot = static_cast<std::size_t>(std::clamp(f.n, 0, kMaxRadialSlot)) * na + f.atom;
                present[slot] = 1;
                if (f.component >= 1 && f.component <= 3) pvec[slot * 3 + (f.component - 1)] += c[i];
            }
        }
        double p_weight = 0.0, pi_weight = 0.0;
        for (int a = 0; a < na; ++a) {
            const AtomDirection& d = dirs[a];
            const double unorm = std::sqrt(d.u[0] * d.u[0] + d.u[1] * d.u[1] + d.u[2] * d.u[2]);
            if (unorm < 1e-10) continue;
            for (int r = 0; r < n_slots; ++r) {
                const std::size_t slot = static_cast<std::size_t>(r) * na + a;
                if (!present[slot]) continue;
                const double* v = &pvec[slot * 3];
                const double w = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                const double t = v[0] * d.u[0] + v[1] * d.u[1] + v[2] * d.u[2];
                p_weight += w;
                pi_weight += d.axis ? w - t * t : t * t;
            }
        }
        const double total = s_weight + p_weight;
        if (total >= 1e-12 && pi_weight / total > 0.5 && s_weight / total < 0.1) {
            nobd_selected[k] = 1;
            ++n_selected;
        }
    }
}

void nobd_subset_density(const Matrix& M, const Matrix& nobd_vec, const std::vector<std::int32_t>& mask,
                         Matrix& result) {
    const int n = M.rows;
    Matrix temp, m_nobd;
    blas_gemm('N', 'N', 1.0, M, nobd_vec, 0.0, temp);       // M V
    blas_gemm('T', 'N', 1.0, nobd_vec, temp, 0.0, m_nobd);  // V^T M V
    for (int k = 0; k < n; ++k) {
        const bool selected = k < static_cast<int>(mask.size()) && mask[k] != 0;
        if (selected) continue;
        for (int j = 0; j < n; ++j) m_nobd(k, j) = m_nobd(j, k) = 0.0;
    }
    blas_gemm('N', 'T', 1.0, m_nobd, nobd_vec, 0.0, temp);  // (V^T M V) V^T
    result.assign(n, n);
    blas_gemm('N', 'N', 1.0, nobd_vec, temp, 0.0, result);
}

void density_to_ao(const Matrix& T_aonao, const Matrix& d_sub, const std::vector<std::int32_t>& indices,
                   int n_sub, int n_ao, Matrix& d_ao) {
    bop_detail::require_unallocated(d_ao, "d_ao");
    Matrix t_sub(n_ao, n_sub);
    for (int j = 0; j < n_sub; ++j)
        std::copy(T_aonao.col(indices[j]), T_aonao.col(indices[j]) + n_ao, t_sub.col(j));
    Matrix inter;
    blas_gemm('N', 'N', 1.0, t_sub, d_sub, 0.0, inter);
    d_ao.assign(n_ao, n_ao);
    blas_gemm('N', 'T', 1.0, inter, t_sub, 0.0, d_ao);
}

}  // namespace pravik
