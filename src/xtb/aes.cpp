#include "xtb/aes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "xtb/eigensolver.h"
#include "xtb/gfn2_params.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

// Atom positions in bohr, 3 per atom.
std::vector<double> positions_bohr(const wavefunction& wf) {
    std::vector<double> r(static_cast<std::size_t>(3) * wf.n_atoms);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int k = 0; k < 3; ++k) r[3 * a + k] = wf.coords(a, k) * GFN2_BOHR_PER_ANGSTROM;
    return r;
}

// Quadrupole component order xx, yy, zz, xy, xz, yz as index pairs.
constexpr int kQa[6] = {0, 1, 2, 0, 0, 1};
constexpr int kQb[6] = {0, 1, 2, 1, 2, 2};

// Serial cost per AO pair of the atomic moments and of the AES Fock contribution (nanoseconds).
constexpr double kMomentNsPerElement = 7.0;
constexpr double kAesFockNsPerElement = 12.0;

}  // namespace

void gfn2_atomic_multipoles(const wavefunction& wf, const Matrix& P, const Matrix& S,
                            const Matrix& dipole_ao, const Matrix& quadrupole_ao,
                            std::vector<double>& mu_atom, std::vector<double>& theta_atom) {
    const int n = wf.n_ao;
    const int nat = wf.n_atoms;
    mu_atom.assign(static_cast<std::size_t>(3) * nat, 0.0);
    theta_atom.assign(static_cast<std::size_t>(6) * nat, 0.0);
    const std::vector<double> pos = positions_bohr(wf);
    const double tiny = std::numeric_limits<double>::min();
    // P and the integrals are symmetric, so the row mu of atom A is read as column mu (contiguous).
    // Each AO's nine sums are kept apart and added to its atom in AO order afterwards, so the
    // atomic moments carry the same bits whatever the team size.
    std::vector<double> per_ao(static_cast<std::size_t>(9) * n);
    const int team = xtb_team_size(kMomentNsPerElement * n * static_cast<double>(n));
#pragma omp parallel for schedule(dynamic, 8) num_threads(team)
    for (int m = 0; m < n; ++m) {
        const int a = wf.ao_atom[m] - 1;
        const double* R = &pos[3 * a];
        const double* pc = P.col(m);
        const double* sc = S.col(m);
        double dmu[3] = {0, 0, 0};
        double dth[6] = {0, 0, 0, 0, 0, 0};
        for (int v = 0; v < n; ++v) {
            const double p = pc[v];
            if (!(std::abs(p) >= tiny)) continue;
            const double s = sc[v];
            const double* D = dipole_ao.ptr() + (3 * (static_cast<std::size_t>(m) * n + v));
            const double* Q = quadrupole_ao.ptr() + (6 * (static_cast<std::size_t>(m) * n + v));
            for (int c = 0; c < 3; ++c) dmu[c] -= p * (D[c] - R[c] * s);
            for (int k = 0; k < 3; ++k) dth[k] -= p * (Q[k] - 2.0 * R[k] * D[k] + R[k] * R[k] * s);
            for (int k = 3; k < 6; ++k) {
                const int x = kQa[k], y = kQb[k];
                dth[k] -= p * (Q[k] - R[x] * D[y] - R[y] * D[x] + R[x] * R[y] * s);
            }
        }
        double* out = &per_ao[9 * static_cast<std::size_t>(m)];
        for (int c = 0; c < 3; ++c) out[c] = dmu[c];
        for (int k = 0; k < 6; ++k) out[3 + k] = dth[k];
    }
    for (int m = 0; m < n; ++m) {
        const int a = wf.ao_atom[m] - 1;
        const double* d = &per_ao[9 * static_cast<std::size_t>(m)];
        for (int c = 0; c < 3; ++c) mu_atom[3 * a + c] += d[c];
        for (int k = 0; k < 6; ++k) theta_atom[6 * a + k] += d[3 + k];
    }
    for (int a = 0; a < nat; ++a) {
        double* t = &theta_atom[6 * a];
        const double tr = 0.5 * (t[0] + t[1] + t[2]);
        for (int k = 0; k < 3; ++k) t[k] = 1.5 * t[k] - tr;
        for (int k = 3; k < 6; ++k) t[k] = 1.5 * t[k];
    }
}

void gfn2_aes_energy_potential(const wavefunction& wf, const std::vector<double>& cn,
                               const std::vector<double>& q_atom, const std::vector<double>& mu_atom,
                               const std::vector<double>& theta_atom, std::vector<double>& v_q,
                               std::vector<double>& v_dip, std::vector<double>& v_quad, double& e_aes) {
    const int nat = wf.n_atoms;
    e_aes = 0.0;
    v_q.assign(static_cast<std::size_t>(nat), 0.0);
    v_dip.assign(static_cast<std::size_t>(3) * nat, 0.0);
    v_quad.assign(static_cast<std::size_t>(6) * nat, 0.0);
    const std::vector<double> pos = positions_bohr(wf);
    // Damping radius: from the element's radius at low coordination towards 5 bohr at high.
    std::vector<double> r0(static_cast<std::size_t>(nat));
    for (int a = 0; a < nat; ++a) {
        const int z = wf.atomic_numbers[a];
        const double rad = gfn2_aes_rad[z];
        r0[a] = rad + (5.0 - rad) / (1.0 + std::exp(-4.0 * (cn[a] - gfn2_aes_vcn[z] - 1.2)));
    }
    for (int i = 1; i < nat; ++i) {
        for (int j = 0; j < i; ++j) {
            double r[3];
            double r2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                r[k] = pos[3 * j + k] - pos[3 * i + k];
                r2 += r[k] * r[k];
            }
            if (r2 < 1.0e-12) continue;
            const double R = std::sqrt(r2);
            const double rho = 0.5 * (r0[i] + r0[j]) / R;
            const double f3 = 1.0 / (1.0 + 6.0 * rho * rho * rho);
            const double f5 = 1.0 / (1.0 + 6.0 * rho * rho * rho * rho);
            const double r3 = r2 * R, r5 = r3 * r2;
            double e[3], T[3][3], K[6];
            for (int a = 0; a < 3; ++a) {
                e[a] = r[a] * f3 / r3;
                for (int b = 0; b < 3; ++b) T[a][b] = f5 * ((a == b ? 1.0 / r3 : 0.0) - 3.0 * r[a] * r[b] / r5);
            }
            for (int k = 0; k < 6; ++k) K[k] = (k < 3 ? 1.0 : 2.0) * r[kQa[k]] * r[kQb[k]] * f5 / r5;
            const double* mi = &mu_atom[3 * i];
            const double* mj = &mu_atom[3 * j];
            const double* ti = &theta_atom[6 * i];
            const double* tj = &theta_atom[6 * j];
            const double qi = q_atom[i], qj = q_atom[j];
            double mie = 0.0, mje = 0.0, tik = 0.0, tjk = 0.0, mtm = 0.0;
            for (int a = 0; a < 3; ++a) {
                mie += mi[a] * e[a];
                mje += mj[a] * e[a];
                for (int b = 0; b < 3; ++b) mtm += mi[a] * T[a][b] * mj[b];
            }
            for (int k = 0; k < 6; ++k) {
                tik += ti[k] * K[k];
                tjk += tj[k] * K[k];
            }
            e_aes += qj * mie - qi * mje + qj * tik + qi * tjk + mtm;
            v_q[j] += mie + tik;
            v_q[i] += -mje + tjk;
            for (int a = 0; a < 3; ++a) {
                double tmi = 0.0, tmj = 0.0;
                for (int b = 0; b < 3; ++b) {
                    tmi += T[a][b] * mi[b];
                    tmj += T[a][b] * mj[b];
                }
                v_dip[3 * j + a] += tmi - qi * e[a];
                v_dip[3 * i + a] += tmj + qj * e[a];
            }
            for (int k = 0; k < 6; ++k) {
                v_quad[6 * j + k] += qi * K[k];
                v_quad[6 * i + k] += qj * K[k];
            }
        }
    }
    // On-site exchange-correlation kernels of the moments.
    for (int a = 0; a < nat; ++a) {
        const int z = wf.atomic_numbers[a];
        const double d = gfn2_aes_dkernel[z];
        const double g = gfn2_aes_qkernel[z];
        const double* m = &mu_atom[3 * a];
        const double* t = &theta_atom[6 * a];
        e_aes += d * (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) + g * (t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) +
                 2.0 * g * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]);
        for (int c = 0; c < 3; ++c) v_dip[3 * a + c] += 2.0 * d * m[c];
        for (int k = 0; k < 3; ++k) v_quad[6 * a + k] += 2.0 * g * t[k];
        for (int k = 3; k < 6; ++k) v_quad[6 * a + k] += 4.0 * g * t[k];
    }
}

void gfn2_aes_fock(const wavefunction& wf, const Matrix& S, const Matrix& dipole_ao,
                   const Matrix& quadrupole_ao, const std::vector<double>& v_q,
                   const std::vector<double>& v_dip, const std::vector<double>& v_quad, Matrix& F) {
    const int n = wf.n_ao;
    const int nat = wf.n_atoms;
    const std::vector<double> pos = positions_bohr(wf);
    // Quadrupole potential with respect to the raw second moments.
    std::vector<double> vt(static_cast<std::size_t>(6) * nat);
    for (int a = 0; a < nat; ++a) {
        const double* q = &v_quad[6 * a];
        double* t = &vt[6 * a];
        t[0] = q[0] - 0.5 * (q[1] + q[2]);
        t[1] = q[1] - 0.5 * (q[0] + q[2]);
        t[2] = q[2] - 0.5 * (q[0] + q[1]);
        for (int k = 3; k < 6; ++k) t[k] = 1.5 * q[k];
    }
    // The element (mu, nu) of atoms A and B adds the same value as (nu, mu) when the integrals of
    // the two are the same numbers, as between two shells, whose blocks are stored as exact
    // transposes: each such pair mu > nu is formed once, read from the column nu (contiguous in
    // mu), and subtracted from both elements. Within a shell the block is symmetric only to
    // round-off, so there (mu, nu) and (nu, mu) are each formed from their own integrals. The
    // element (r, c) is written by column min(r, c) alone; consecutive columns write their rows
    // into the same cache lines, so a thread takes eight at a time.
    const auto term = [&](int m, int v, int a, int b) {
        const double* RA = &pos[3 * a];
        const double* RB = &pos[3 * b];
        const double s = S(m, v);
        const std::size_t idx = static_cast<std::size_t>(v) * n + m;
        const double* D = dipole_ao.ptr() + (3 * idx);
        const double* Q = quadrupole_ao.ptr() + (6 * idx);
        double acc = (v_q[a] + v_q[b]) * s;
        for (int c = 0; c < 3; ++c) acc += v_dip[3 * a + c] * (D[c] - RA[c] * s) + v_dip[3 * b + c] * (D[c] - RB[c] * s);
        for (int k = 0; k < 6; ++k) {
            const int x = kQa[k], y = kQb[k];
            const double qa = Q[k] - RA[x] * D[y] - RA[y] * D[x] + RA[x] * RA[y] * s;
            const double qb = Q[k] - RB[x] * D[y] - RB[y] * D[x] + RB[x] * RB[y] * s;
            acc += vt[6 * a + k] * qa + vt[6 * b + k] * qb;
        }
        return acc;
    };
    // Without the AO-to-shell map every pair is taken as within a shell.
    const bool shells_known = wf.ao_shell.size() >= static_cast<std::size_t>(n);
    const int team = xtb_team_size(0.5 * kAesFockNsPerElement * n * static_cast<double>(n));
#pragma omp parallel for schedule(dynamic, 8) num_threads(team)
    for (int v = 0; v < n; ++v) {
        const int b = wf.ao_atom[v] - 1;
        const int shell_v = shells_known ? wf.ao_shell[v] : 0;
        double* fc = F.col(v);
        for (int m = v; m < n; ++m) {
            const int a = wf.ao_atom[m] - 1;
            const double acc = term(m, v, a, b);
            fc[m] -= 0.5 * acc;
            if (m == v) continue;
            F(v, m) -= 0.5 * (!shells_known || wf.ao_shell[m] == shell_v ? term(v, m, b, a) : acc);
        }
    }
}

}  // namespace pravik
