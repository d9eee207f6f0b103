/*
 * Builds the core Hamiltonian from geometry, overlap and element tables. Coordination numbers come
 * first, because they shift each shell's self energy; the self energies then scale the overlap,
 * directly on the diagonal and as pair averages between shells of different atoms. The caller
 * computes cn and passes it to build_h0_gfn2, which checks sizes, elements and shells before it
 * touches H0 or reads a shell table. Atom, shell and AO indices stored in the record are 1-based
 * and are lowered by one on use.
 */
#include "xtb/hamiltonian.h"

#include <cmath>
#include <cstddef>

#include "xtb/gfn2_params.h"
#include "xtb/teams.h"

namespace pravik {

namespace {

// |x_A - x_B| in bohr, the Angstrom distance times the model's factor.
double distance_bohr(const wavefunction& wf, int a, int b) {
    const double dx = wf.coords(a, 0) - wf.coords(b, 0);
    const double dy = wf.coords(a, 1) - wf.coords(b, 1);
    const double dz = wf.coords(a, 2) - wf.coords(b, 2);
    return std::sqrt(dx * dx + dy * dy + dz * dz) * GFN2_BOHR_PER_ANGSTROM;
}

}  // namespace

void gfn2_coordination_number(const wavefunction& wf, std::vector<double>& cn) {
    if (cn.size() < static_cast<std::size_t>(wf.n_atoms)) cn.resize(wf.n_atoms);
    std::fill(cn.begin(), cn.end(), 0.0);
    for (int a = 0; a < wf.n_atoms - 1; ++a) {
        const double ra = gfn2_get_rcov_d3(wf.atomic_numbers[a]);
        for (int b = a + 1; b < wf.n_atoms; ++b) {
            const double rb = gfn2_get_rcov_d3(wf.atomic_numbers[b]);
            const double rcov = ra * GFN2_BOHR_PER_ANGSTROM + rb * GFN2_BOHR_PER_ANGSTROM;
            // The sum is zero when both atomic numbers lie outside 1..86, and such a pair
            // contributes nothing.
            if (rcov < 1e-10) continue;
            const double r = distance_bohr(wf, a, b);
            if (r < 1e-10) continue;  // coincident atoms count nothing
            // A steep counting function of rcov/r times a wider one of (rcov + 2 bohr)/r.
            const double f = 1.0 / (1.0 + std::exp(-10.0 * (rcov / r - 1.0))) *
                             (1.0 / (1.0 + std::exp(-20.0 * ((rcov + 2.0) / r - 1.0))));
            // With rcov = 4 bohr, a pair at r = 4 counts 0.5 x 0.99995, about 0.5; at r = 8 both
            // factors are 0.0067 and f is about 4.5e-5.
            cn[a] += f;
            cn[b] += f;
        }
    }
}

std::vector<int> gfn2_shell_positions(const wavefunction& wf) {
    // The shells of an atom must be stored contiguously, because the count restarts whenever the
    // atom changes: atoms 1, 1, 2, 2, 2 give positions 1, 2, 1, 2, 3.
    std::vector<int> pos(wf.n_shells, 0);
    for (int s = 0; s < wf.n_shells; ++s)
        pos[s] = (s > 0 && wf.shell_atom[s] == wf.shell_atom[s - 1]) ? pos[s - 1] + 1 : 1;
    return pos;
}

void gfn2_shell_self_energies(const wavefunction& wf, const std::vector<double>& cn, const std::vector<int>& shell_pos,
                              std::vector<double>& h) {
    h.assign(wf.n_shells, 0.0);
    for (int s = 0; s < wf.n_shells; ++s) {
        const int a = wf.shell_atom[s] - 1;
        const int z = wf.atomic_numbers[a];
        // Nothing is range-checked here, so elements and positions must already be valid;
        // build_h0_gfn2 calls this only after its shell loop has passed.
        h[s] = gfn2_level[z][shell_pos[s] - 1] - gfn2_kcn[z][wf.shell_l[s]] * cn[a];
    }
}

void build_h0_gfn2(const wavefunction& wf, const std::vector<double>& cn, Matrix& H0, int& ierr) {
    ierr = 0;
    const int n = wf.n_ao;
    if (H0.rows != n || H0.cols != n || wf.S_ao.rows != n || wf.S_ao.cols != n ||
        cn.size() < static_cast<std::size_t>(wf.n_atoms) || wf.atomic_numbers.size() < static_cast<std::size_t>(wf.n_atoms)) {
        ierr = -2;
        return;
    }
    // Elements are checked before the shells because the shell loop uses the atomic number as a
    // table row.
    for (int a = 0; a < wf.n_atoms; ++a)
        if (!gfn2_element_ok(wf.atomic_numbers[a])) {
            ierr = -1;
            return;
        }
    const int nsh = wf.n_shells;
    const std::vector<int> pos = gfn2_shell_positions(wf);
    // Only the model's own shells index the shell tables: each shell must sit at a position its
    // element has, with that position's angular momentum and its AOs inside the matrix.
    for (int s = 0; s < nsh; ++s) {
        const int a = wf.shell_atom[s] - 1;
        if (a < 0 || a >= wf.n_atoms) {
            ierr = -2;
            return;
        }
        const int z = wf.atomic_numbers[a];
        const int l = wf.shell_l[s];
        // The position test stands first so that the shell_l lookup is reached only for a position
        // the element has. A d shell starting at AO 6 covers 6..10 and needs n >= 10.
        if (pos[s] > gfn2_nshell[z] || gfn2_shell_l[z][pos[s] - 1] != l || wf.shell_first_ao[s] < 1 ||
            wf.shell_first_ao[s] + 2 * l > n) {
            ierr = -2;
            return;
        }
    }
    std::vector<double> h_self;
    gfn2_shell_self_energies(wf, cn, pos, h_self);

    // The zeros remain wherever nothing is written later: between different shells of one atom,
    // and between different AOs of one shell.
    H0.fill(0.0);
    for (int s = 0; s < nsh; ++s) {
        const int first = wf.shell_first_ao[s] - 1;
        for (int mu = first; mu <= first + 2 * wf.shell_l[s]; ++mu) H0(mu, mu) = wf.S_ao(mu, mu) * h_self[s];
    }

    // Off-diagonal blocks between shells of different atoms; each (i, j > i) pair writes its two
    // blocks, so the threads never share an element. About 50 ns of serial work per pair.
    const int team = xtb_team_size(25.0 * nsh * static_cast<double>(nsh));
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    // Row i has nsh - 1 - i partners, so the work shrinks with i and dynamic scheduling evens it
    // out.
    for (int i = 0; i < nsh; ++i) {
        const int a = wf.shell_atom[i] - 1;
        const int za = wf.atomic_numbers[a];
        const int li = wf.shell_l[i];
        const double zeta_i = gfn2_slater_exp[za][pos[i] - 1];
        const double rc_a = gfn2_get_rcov_bohr(za);
        const double en_a = gfn2_get_en(za);
        const int fi = wf.shell_first_ao[i] - 1;
        for (int j = i + 1; j < nsh; ++j) {
            const int b = wf.shell_atom[j] - 1;
            if (a == b) continue;
            const int zb = wf.atomic_numbers[b];
            const int lj = wf.shell_l[j];
            const double r = distance_bohr(wf, a, b);
            // At r equal to the sum of the radii s is 1; at r = 0 it is 0 and poly becomes 1.
            const double s = std::sqrt(r / (rc_a + gfn2_get_rcov_bohr(zb)));
            const double poly = (1.0 + gfn2_shpoly[za][li] * s) * (1.0 + gfn2_shpoly[zb][lj] * s);
            const double zeta_j = gfn2_slater_exp[zb][pos[j] - 1];
            // Equal exponents give 1 and unequal ones less: 1 and 4 give sqrt(2 x 2 / 5), about
            // 0.894.
            const double y = std::pow(2.0 * std::sqrt(zeta_i * zeta_j) / (zeta_i + zeta_j), 0.5);
            const double den = en_a - gfn2_get_en(zb);
            const double x = 1.0 + 0.02 * den * den;
            // A d shell paired with s or p takes the fixed 2.0; d with d falls through to the
            // average of the kshell values, as do s and p pairs.
            const double k = ((li == 2 && lj <= 1) || (lj == 2 && li <= 1)) ? 2.0 : 0.5 * (gfn2_kshell[li] + gfn2_kshell[lj]);
            const double f = 0.5 * (h_self[i] + h_self[j]) * x * y * k * poly;
            const int fj = wf.shell_first_ao[j] - 1;
            for (int mu = fi; mu <= fi + 2 * li; ++mu)
                for (int nu = fj; nu <= fj + 2 * lj; ++nu) {
                    // Both triangles take the value from S_ao(mu, nu), so H0 comes out exactly
                    // symmetric.
                    const double v = f * wf.S_ao(mu, nu);
                    H0(mu, nu) = v;
                    H0(nu, mu) = v;
                }
        }
    }
}

}  // namespace pravik
