/*
 * Turns the quantities of a model set-up into labelled text lines and decides from the environment
 * whether a stage is wanted. The dump functions take the record as const: what it holds is printed
 * directly, while electron counts, start charges, multipole integrals and shell self energies are
 * computed again on the spot. Each dump sends its text through a DumpWriter, whose lifetime
 * brackets the output with the begin and end marks. gfn2_stage_stop is a separate call that has to
 * come after the dump has returned.
 */
#include "xtb/dumps.h"

#include <cstdlib>
#include <string_view>

#include "core/console.h"
#include "core/fortran_format.h"
#include "xtb/coulomb.h"
#include "xtb/gfn2_params.h"
#include "xtb/hamiltonian.h"
#include "xtb/multipole.h"
#include "xtb/populations.h"

namespace pravik {

namespace {

// Bohr per Angstrom of the multipole origins: the reciprocal of 0.529177210903.
constexpr double kMultipoleOriginBohr = 1.8897261246257702;

// Collects the lines of one dump and hands them to the console in large pieces.
class DumpWriter {
public:
    // The empty line goes straight to the console while the begin mark is the first text in the
    // buffer, so con_line output must not be mixed in while a writer is alive: it would overtake
    // the buffered lines.
    explicit DumpWriter(char code) : code_(code) {
        out_.reserve(1 << 16);
        con_line();
        line(std::string("STAGE_") + code_ + "_BEGIN Pravik");
    }
    // The end mark is written when the writer leaves its scope, so a dump function needs no
    // closing call, even on an early return.
    ~DumpWriter() {
        line(std::string("STAGE_") + code_ + "_END");
        con_write(out_);
        con_flush();
    }
    void line(std::string_view text) {
        out_.append(text);
        out_.push_back('\n');
        // Past 1 MiB the text is handed over and the buffer emptied, which bounds the memory of
        // dumps that grow with the square of the basis size.
        if (out_.size() > (1u << 20)) {
            con_write(out_);
            out_.clear();
        }
    }

private:
    char code_;
    std::string out_;
};

// ES24.17; a three-digit exponent keeps its letter so that every reader can parse it.
std::string es(double x) { return fmt_es_e3(x, 24, 17); }
std::string i0(long long n) { return fmt_i0(n); }

}  // namespace

// Only the first eight characters count and the case matters: "B" and "B  " select stage B, "b"
// and "BC" select nothing. An unset variable selects no stage.
bool gfn2_stage_requested(char code) {
    const char* v = std::getenv("PRAVIK_STAGE");
    if (!v) return false;
    const std::string value = trim_right(std::string(v).substr(0, 8));
    return value.size() == 1 && value[0] == code;
}

// std::exit does not destroy automatic objects, so a DumpWriter still alive here would lose its
// buffered lines and its end mark.
void gfn2_stage_stop() {
    con_flush();
    std::exit(0);
}

void gfn2_dump_stage_b(const wavefunction& wf) {
    DumpWriter w('B');
    int maxl = 0;
    // The first shell sets the value and later ones can only raise it; without shells it stays 0.
    for (int s = 0; s < wf.n_shells; ++s) maxl = s == 0 ? wf.shell_l[s] : std::max(maxl, wf.shell_l[s]);
    w.line("STAGE_B nsh= " + i0(wf.n_shells));
    w.line("STAGE_B nao= " + i0(wf.n_ao));
    w.line("STAGE_B maxl= " + i0(maxl));
    for (int s = 0; s < wf.n_shells; ++s) {
        w.line("STAGE_B shell " + i0(s + 1) + " atom= " + i0(wf.shell_atom[s]) + " L= " + i0(wf.shell_l[s]) +
               " nprim= " + i0(wf.shell_nprim[s]));
        for (int k = 0; k < wf.shell_nprim[s]; ++k) {
            // shell_first_prim counts from 1, the primitive arrays from 0: a shell whose first
            // primitive is 4 starts at index 3.
            const int p = wf.shell_first_prim[s] - 1 + k;
            w.line("STAGE_B prim " + i0(s + 1) + " " + i0(k + 1) + " " + es(wf.prim_exp[p]) + " " + es(wf.prim_coef[p]));
        }
    }
    for (int i = 0; i < wf.n_ao; ++i)
        w.line("STAGE_B ao " + i0(i + 1) + " sh= " + i0(wf.ao_shell[i]) + " atom= " + i0(wf.ao_atom[i]));
}

void gfn2_dump_stage_c(const wavefunction& wf) {
    std::vector<double> n0sh(wf.n_shells, 0.0), n0at(wf.n_atoms, 0.0);
    for (int s = 0; s < wf.n_shells; ++s) {
        const int a = wf.shell_atom[s] - 1;
        n0sh[s] = gfn2_ref_occ[wf.atomic_numbers[a]][wf.shell_l[s]];
        n0at[a] += n0sh[s];
    }
    // Electrons are the reference occupations summed over the atoms less the total charge, so a
    // cation has fewer: 8 reference electrons at charge +1 leave 7.
    double nel = 0.0;
    for (double x : n0at) nel += x;
    nel -= wf.charge;
    // Unpaired electrons: the multiplicity's when its parity fits the electron count, else the
    // parity of the count itself.
    const long long n = nint(nel);
    const long long r = n % 2;
    const long long u = wf.multiplicity - 1;
    // With 7 electrons, multiplicity 2 gives u = 1, which matches r = 1 and is kept; multiplicity
    // 1 gives u = 0, which does not match, so nuhf becomes 1.
    const long long nuhf = (u % 2 == r) ? u : r;
    // The cap at nel keeps the beta count from going negative: 2 electrons with multiplicity 5
    // give nuhf = 4 but x = 2, hence nel_b = 0 and nel_a = 2. The printed nuhf stays uncapped.
    const double x = std::min(static_cast<double>(nuhf), nel);
    const double nel_b = (nel - x) * 0.5;
    const double nel_a = x + nel_b;

    DumpWriter w('C');
    w.line("STAGE_C nocc= " + es(nel));
    w.line("STAGE_C nel_a= " + es(nel_a));
    w.line("STAGE_C nel_b= " + es(nel_b));
    w.line("STAGE_C nel_tot= " + es(nel));
    w.line("STAGE_C nuhf= " + i0(nuhf));
    for (int a = 0; a < wf.n_atoms; ++a) w.line("STAGE_C n0at " + i0(a + 1) + " = " + es(n0at[a]));
    for (int s = 0; s < wf.n_shells; ++s) w.line("STAGE_C n0sh " + i0(s + 1) + " = " + es(n0sh[s]));
}

void gfn2_dump_stage_d(const wavefunction& wf) {
    std::vector<double> dq_shell(wf.n_shells, 0.0), q_atom;
    // The shell charges must be filled first, since the atomic charges are derived from them.
    gfn2_reference_populations(wf, wf.charge, dq_shell);
    shell_to_atom_charges(wf, dq_shell, q_atom);

    DumpWriter w('D');
    for (int a = 0; a < wf.n_atoms; ++a) w.line("STAGE_D qat " + i0(a + 1) + " = " + es(q_atom[a]));
    for (int s = 0; s < wf.n_shells; ++s) w.line("STAGE_D dq_shell " + i0(s + 1) + " = " + es(dq_shell[s]));
    // Atomic dipoles and quadrupoles are zero before the first iteration.
    const std::string zero = es(0.0);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int k = 1; k <= 3; ++k) w.line("STAGE_D dpat " + i0(a + 1) + " " + i0(k) + " " + zero);
    for (int a = 0; a < wf.n_atoms; ++a)
        for (int k = 1; k <= 6; ++k) w.line("STAGE_D qpat " + i0(a + 1) + " " + i0(k) + " " + zero);
}

int gfn2_dump_stage_e(const wavefunction& wf) {
    const int n = wf.n_ao;
    // One column per ordered AO pair, three dipole or six second-moment components in its rows;
    // multipole_col maps a pair to its column.
    Matrix dip(3, n * n), quad(6, n * n);
    int ierr = 0;
    compute_ao_multipoles(wf, dip, quad, ierr);
    if (ierr != 0) {
        con_line("  ERROR: STAGE_E compute_ao_multipoles " + i0(ierr));
        return 1;
    }
    // The writer is created only after the integrals have succeeded, so a failure prints its error
    // line without a begin or end mark.
    DumpWriter w('E');
    w.line("STAGE_E nao= " + i0(n));
    for (int i = 0; i < n; ++i) w.line("STAGE_E ao " + i0(i + 1) + " sh= " + i0(wf.ao_shell[i]));
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) w.line("STAGE_E S " + i0(i + 1) + " " + i0(j + 1) + " " + es(wf.S_ao(i, j)));
    // All ordered pairs are printed, unlike the overlap above: the origin is the atom of AO j, so
    // swapping i and j can change the moments.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Moments about the atom of AO j: dipole mu - R s; traceless quadrupole 3/2 theta - 1/2 tr(theta).
            const int a = wf.ao_atom[j] - 1;
            double R[3];
            for (int c = 0; c < 3; ++c) R[c] = wf.coords(a, c) * kMultipoleOriginBohr;
            const int col = multipole_col(i, j, n);
            const double s = wf.S_ao(i, j);
            const double mu[3] = {dip(0, col), dip(1, col), dip(2, col)};
            const std::string ij = " " + i0(i + 1) + " " + i0(j + 1) + " ";
            for (int c = 0; c < 3; ++c) w.line("STAGE_E D " + i0(c + 1) + ij + es(mu[c] - R[c] * s));
            // Raw second moments in the order xx, yy, zz, xy, xz, yz.
            auto theta = [&](int qc, int p, int q) { return quad(qc, col) - R[p] * mu[q] - R[q] * mu[p] + R[p] * R[q] * s; };
            // Expanding (r_p - R_p)(r_q - R_q) under the integral gives the four terms of theta,
            // which shift the second moments to the atom using the unshifted dipole mu and the
            // overlap s.
            const double txx = theta(0, 0, 0), tyy = theta(1, 1, 1), tzz = theta(2, 2, 2);
            const double txy = theta(3, 0, 1), txz = theta(4, 0, 2), tyz = theta(5, 1, 2);
            const double tr = txx + tyy + tzz;
            // Printed as xx, xy, yy, xz, yz, zz, unlike the stored order. The diagonal sums to
            // zero: second moments 2, 1, 0 have trace 3 and become 1.5, 0, -1.5.
            const double q[6] = {1.5 * txx - 0.5 * tr, 1.5 * txy, 1.5 * tyy - 0.5 * tr,
                                 1.5 * txz,            1.5 * tyz, 1.5 * tzz - 0.5 * tr};
            for (int c = 0; c < 6; ++c) w.line("STAGE_E Q " + i0(c + 1) + ij + es(q[c]));
        }
    return 0;
}

void gfn2_dump_stage_f(const wavefunction& wf, const std::vector<double>& cn) {
    DumpWriter w('F');
    w.line("STAGE_F nat= " + i0(wf.n_atoms));
    for (int a = 0; a < wf.n_atoms; ++a) w.line("STAGE_F cn " + i0(a + 1) + " = " + es(cn[a]));
}

void gfn2_dump_stage_g(const wavefunction& wf, const std::vector<double>& cn, const Matrix& H0) {
    std::vector<double> h;
    // The self energies are worked out again from cn, so cn must be the one H0 was built with for
    // the two parts of the dump to belong together.
    gfn2_shell_self_energies(wf, cn, gfn2_shell_positions(wf), h);
    DumpWriter w('G');
    w.line("STAGE_G nsh= " + i0(wf.n_shells));
    w.line("STAGE_G nao= " + i0(wf.n_ao));
    for (int s = 0; s < wf.n_shells; ++s) w.line("STAGE_G selfenergy " + i0(s + 1) + " = " + es(h[s]));
    for (int i = 0; i < wf.n_ao; ++i) w.line("STAGE_G ao " + i0(i + 1) + " sh= " + i0(wf.ao_shell[i]));
    for (int i = 0; i < wf.n_ao; ++i)
        for (int j = i; j < wf.n_ao; ++j) w.line("STAGE_G H0 " + i0(i + 1) + " " + i0(j + 1) + " " + es(H0(i, j)));
}

}  // namespace pravik
