/*
 * Turns one concatenated Turbomole text into a wavefunction record with atoms, pure shells,
 * orbitals, occupations, electron counts, densities and overlap. parse_turbomole_file drives the
 * run: it locates the section headers once, checks them and the basis size, and hands the header
 * line numbers to the section readers. The order of the later steps matters, since the shells must
 * exist before the overlap, the overlap before the contractions are rescaled, and the orbitals
 * before the occupation vectors that are sized by their count. An error status ends the run where
 * it is noticed.
 */
#include "readers/turbomole_reader.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"
#include "core/memory_budget.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "core/fchk_basis.h"
#include "platform/number_parse.h"
#include "readers/turbomole_orbitals.h"
#include "readers/turbomole_sections.h"

namespace pravik {

namespace {

// Angstrom per bohr of Turbomole coordinates.
constexpr double kAngstromPerBohr = 0.52917721067;
// Largest basis the reader takes: the overlap, density and orbital matrices are dense n x n, and
// a larger count can only come from a damaged or hostile file.
constexpr int kMaxBasis = 16384;

// Nearest integer (halves away from zero) of an electron count, kept within 32 bits.
int round_count(double x) {
    // The negated comparison also catches NaN, which then fails both sign tests and gives 0.
    // Larger magnitudes are clamped to +-2000000000, inside the int range, so the cast below
    // cannot overflow.
    if (!(std::fabs(x) < 2.0e9)) return x > 0.0 ? 2000000000 : (x < 0.0 ? -2000000000 : 0);
    return static_cast<int>(nint(x));
}

double sum(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

// Occupies the first count orbitals of v with value. False, after an ERROR line naming both counts,
// when fewer orbitals were read than the electrons need.
bool fill_first(std::vector<double>& v, int count, double value) {
    // A count of zero or less passes this test and leaves v untouched, because the loop below does
    // not run. Nothing is written when the count is too large.
    if (count > static_cast<int>(v.size())) {
        con_line("  tmol: ERROR: " + fmt_i0(count) + " occupied orbitals needed, but only " +
                 fmt_i0(static_cast<long long>(v.size())) + " orbitals read.");
        return false;
    }
    for (int k = 0; k < count; ++k) v[static_cast<std::size_t>(k)] = value;
    return true;
}

// Header line numbers, 1-based, with 0 for a section that was not found. The section readers start
// at the line after the header they are given.
struct sections {
    int coord = 0, basis = 0, scfmo = 0, uhf_alpha = 0, uhf_beta = 0;
    int closed = 0, open = 0, alpha = 0, beta = 0, symmetry = 0, ecp = 0, charge = 0;
};

void print_symmetry_refusal(const tmol_text& t, int header) {
    con_line("  tmol: non-C1 symmetry detected in $symmetry: " + std::string(trimmed_right(tmol_line512(t, header).substr(0, 64), kBlanksTabs)));
    con_line("        Under non-C1 Turbomole writes irrep-relative MO blocks");
    con_line("        ($scfmo nsaos < n_ao) and irrep-keyed occupation ranges");
    con_line("        ($closed shells), which the .tmol parser does not");
    con_line("        currently handle and would silently corrupt the densities.");
    con_line("        Fix: re-run Turbomole with '$symmetry c1' (or remove the");
    con_line("        keyword) and reuse this control / coord / mos triplet.");
}

// Atoms with their effective nuclear charges and coordinates in Angstrom.
void fill_atoms(const tmol_coords& c, const tmol_ecp_table& ecp, wavefunction& wf) {
    wf.n_atoms = c.n_atoms;
    wf.atomic_numbers = c.atom_z;
    wf.nuclear_charges.assign(static_cast<std::size_t>(c.n_atoms), 0.0);
    wf.atom_symbols = c.atom_sym;
    wf.coords.assign(c.n_atoms, 3);
    for (int a = 0; a < c.n_atoms; ++a) {
        // The element lookup returns a 1-based position, or 0 when the element has no
        // pseudopotential, in which case the full atomic number stays. With one, the core
        // electrons are taken off: Z = 79 and ncore = 60 leave an effective charge of 19.
        // atomic_numbers keeps the full Z.
        const std::string& sym = c.atom_sym[static_cast<std::size_t>(a)];
        double z = c.atom_z[static_cast<std::size_t>(a)];
        const int e = tmol_find_basis_element(sym, ecp.ecp, ecp.n_ecp);
        if (e > 0) z -= ecp.ncore[static_cast<std::size_t>(e - 1)];
        wf.nuclear_charges[static_cast<std::size_t>(a)] = z;
        for (int x = 0; x < 3; ++x) wf.coords(a, x) = c.xyz_bohr(a, x) * kAngstromPerBohr;
    }
}

// Shells of every atom from its element's library entry, primitives normalised as x^L exp(-a r^2).
void fill_shells(const tmol_coords& c, const std::vector<int>& elem, const tmol_basis_library& lib, wavefunction& wf) {
    sub_shell_list subs;
    std::vector<double> coef;
    for (int a = 0; a < c.n_atoms; ++a) {
        const int e = elem[static_cast<std::size_t>(a)] - 1;
        // Shell positions in the library are 1-based and the range is inclusive, hence the s - 1
        // in each lookup. An element without shells has last = first - 1 and adds nothing.
        for (int s = lib.lib_elem_shell_first[static_cast<std::size_t>(e)];
             s <= lib.lib_elem_shell_last[static_cast<std::size_t>(e)]; ++s) {
            const int L = lib.lib_shell_l[static_cast<std::size_t>(s - 1)];
            const int np = lib.lib_shell_nprim[static_cast<std::size_t>(s - 1)];
            const int p0 = lib.lib_shell_prim_start[static_cast<std::size_t>(s - 1)] - 1;
            coef.resize(static_cast<std::size_t>(np));
            // The library keeps the coefficients as the file gives them; the primitive's
            // normalisation, which depends on exponent and L, is multiplied in here. The
            // contraction as a whole is scaled later by normalise_contractions.
            for (int p = 0; p < np; ++p)
                coef[static_cast<std::size_t>(p)] = lorvi_norm_factor(lib.lib_prim_exp[static_cast<std::size_t>(p0 + p)], L) *
                                                    lib.lib_prim_coef[static_cast<std::size_t>(p0 + p)];
            // Library shells are pure: s and p keep their codes, higher L the pure code -L.
            add_file_shell(subs, a + 1, L <= 1 ? L : -L, np, lib.lib_prim_exp.data() + p0, coef.data());
        }
    }
    install_sub_shells(std::move(subs), wf);
}

// Scales every contraction to unit self-overlap (the first diagonal element of its shell).
void normalise_contractions(wavefunction& wf) {
    // Needs S_ao computed from the current coefficients. For a self-overlap of 4 the factor is 1 /
    // sqrt(4) = 0.5, and halving every coefficient brings the overlap to 4 * 0.25 = 1. S_ao itself
    // is not rescaled, so it is out of date afterwards and the caller has to compute it again.
    for (int s = 0; s < wf.n_shells; ++s) {
        const int a = wf.shell_first_ao[static_cast<std::size_t>(s)] - 1;
        const double sii = wf.S_ao(a, a);
        // A zero, negative or NaN self-overlap would give an unusable factor, so such a shell
        // keeps its coefficients. check_ao_self_overlap runs over the finished basis at the end of
        // the parse.
        if (!(sii > 0.0)) continue;
        const double f = 1.0 / std::sqrt(sii);
        const int p0 = wf.shell_first_prim[static_cast<std::size_t>(s)] - 1;
        for (int p = p0; p < p0 + wf.shell_nprim[static_cast<std::size_t>(s)]; ++p)
            wf.prim_coef[static_cast<std::size_t>(p)] *= f;
    }
}

// The AO count the orbital section states must be the spherical count of the basis; a file
// written with Cartesian functions is recognised and named.
bool nsaos_matches(int nsaos, const wavefunction& wf) {
    // tmol_read_nsaos gives 0 when the count is absent or does not read; that is accepted, because
    // there is nothing to compare.
    if (nsaos <= 0 || nsaos == wf.n_ao) return true;
    con_line("  tmol: nsaos mismatch \u2014 file says " + fmt_i0(nsaos) + " but expected n_ao=" + fmt_i0(wf.n_ao));
    // A shell of momentum L has (L+1)(L+2)/2 Cartesian functions against 2L+1 spherical ones, so a
    // d shell counts 6 instead of 5. A basis with only s and p shells has the same count both
    // ways.
    long long n_cart = 0;
    for (int s = 0; s < wf.n_shells; ++s) {
        const long long L = wf.shell_l[static_cast<std::size_t>(s)];
        n_cart += (L + 1) * (L + 2) / 2;
    }
    if (nsaos == n_cart) {
        con_line("        Diagnosis: the mos file uses CARTESIAN d/f/g shells.");
        con_line("        The .tmol lane only reads Turbomole's default SPHERICAL");
        con_line("        basis. Remove '$pople CAO' / '$cao' from your control");
        con_line("        file and re-run dscf/ridft to regenerate `mos` in the");
        con_line("        spherical (SAO) representation.");
    } else {
        con_line("        (Note: the all-Cartesian count would be " + fmt_i0(n_cart) +
                 "; this isn't a simple CAO/SAO swap.)");
    }
    return false;
}

// One orbital section read and carried into the internal component convention.
bool read_orbitals(const tmol_text& t, int header, const wavefunction& wf, int& n_mo, std::vector<double>& eps,
                   Matrix& C, int& status) {
    // status must be 0 on entry: the block reader leaves it unchanged on success, so an earlier
    // error would be taken for a failure of this section.
    tmol_read_mo_block(t, header, wf.n_ao, n_mo, eps, C, status);
    if (status != 0) return false;
    tmol_fix_sph_convention(wf, C, n_mo);
    return true;
}

}  // namespace

// wf is first written by fill_atoms, so the refusals before that point leave it as the caller
// passed it. A later failure leaves it partly filled, and the caller must look at status before
// using it.
void parse_turbomole_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 0;
    tmol_text t;
    tmol_load_lines(file_name, t, status);
    if (status != 0) return;

    sections h;
    h.coord = tmol_find_section(t, "$coord");
    h.basis = tmol_find_section(t, "$basis");
    h.scfmo = tmol_find_section(t, "$scfmo");
    h.uhf_alpha = tmol_find_section(t, "$uhfmo_alpha");
    h.uhf_beta = tmol_find_section(t, "$uhfmo_beta");
    h.closed = tmol_find_section(t, "$closed shells");
    h.open = tmol_find_section(t, "$open shells");
    h.alpha = tmol_find_section(t, "$alpha shells");
    h.beta = tmol_find_section(t, "$beta shells");
    h.symmetry = tmol_find_section(t, "$symmetry");
    h.ecp = tmol_find_section(t, "$ecp");
    // "$charge" or "$charge from dscf": the molecular charge on the next line.
    h.charge = tmol_find_section(t, "$charge");

    if (h.coord == 0 || h.basis == 0) {
        con_line("  tmol: missing required section ($coord and/or $basis)");
        con_line("        Hint: use 'cat control coord basis mos > foo.tmol'");
        status = 2;
        return;
    }
    // Both spin sections are needed for the unrestricted path, which then takes precedence over
    // $scfmo. With only one of them present the file is read as restricted, provided $scfmo
    // exists.
    const bool unrestricted = h.uhf_alpha != 0 && h.uhf_beta != 0;
    if (!unrestricted && h.scfmo == 0) {
        con_line("  tmol: no $scfmo or $uhfmo_alpha/$uhfmo_beta block found");
        status = 2;
        return;
    }

    tmol_ecp_table ecp;
    // Without an $ecp section the table stays empty, and fill_atoms then keeps the full nuclear
    // charges.
    if (h.ecp != 0) tmol_read_ecp(t, h.ecp, ecp);

    // A file without $symmetry is accepted. Where the keyword exists, c1 in either case must
    // appear within the first 64 characters of its line.
    if (h.symmetry != 0) {
        const std::string sym = tmol_line512(t, h.symmetry).substr(0, 64);
        if (sym.find("c1") == std::string::npos && sym.find("C1") == std::string::npos) {
            print_symmetry_refusal(t, h.symmetry);
            status = 4;
            return;
        }
    }

    tmol_coords coords;
    tmol_read_coord(t, h.coord, coords, status);
    if (status != 0) return;
    tmol_basis_library lib;
    tmol_read_basis_library(t, h.basis, lib, status);
    if (status != 0) return;

    // Library entry of every atom and the size of the basis they make.
    std::vector<int> elem(static_cast<std::size_t>(coords.n_atoms), 0);
    // Summed in 64 bits and checked against the limits before any matrix is sized from it. Only
    // the library tables are needed for this, not the shells in wf.
    long long n_ao = 0;
    for (int a = 0; a < coords.n_atoms; ++a) {
        const std::string& sym = coords.atom_sym[static_cast<std::size_t>(a)];
        const int e = tmol_find_basis_element(sym, lib.lib_elem_sym, lib.n_elem);
        if (e == 0) {
            con_line("  tmol: no $basis entry for element '" + std::string(trimmed_right(sym, kBlanksTabs)) + "'");
            status = 3;
            return;
        }
        elem[static_cast<std::size_t>(a)] = e;
        for (int s = lib.lib_elem_shell_first[static_cast<std::size_t>(e - 1)];
             s <= lib.lib_elem_shell_last[static_cast<std::size_t>(e - 1)]; ++s) {
            // A shell without primitives is no function at all; it is refused here rather than
            // by the self-overlap check after the whole basis has been built.
            if (lib.lib_shell_nprim[static_cast<std::size_t>(s - 1)] < 1) {
                con_line("  tmol: $basis shell without primitives for element '" + std::string(trimmed_right(sym, kBlanksTabs)) + "'");
                status = 3;
                return;
            }
            // Pure shells hold 2L+1 functions, so an atom with one s, one p and one d shell adds 1
            // + 3 + 5 = 9.
            n_ao += 2 * lib.lib_shell_l[static_cast<std::size_t>(s - 1)] + 1;
        }
    }
    if (n_ao > kMaxBasis) {
        con_line("  tmol: basis of " + fmt_i0(n_ao) + " functions exceeds the supported " + fmt_i0(kMaxBasis));
        status = 3;
        return;
    }
    // Before any n x n matrix: the run as a whole must fit.
    if (!basis_fits_in_memory(n_ao, "tmol")) {
        status = 3;
        return;
    }

    fill_atoms(coords, ecp, wf);
    fill_shells(coords, elem, lib, wf);
    int ierr = 0;
    // First of two passes: it works on the contractions as read and exists to give
    // normalise_contractions the diagonal elements it divides by.
    compute_overlap_ao(wf, ierr);
    if (ierr != 0) {
        con_line("  tmol: compute_overlap_ao failed (1st pass), ierr=" + fmt_i0(ierr));
        status = 3;
        return;
    }
    normalise_contractions(wf);

    // Comes after fill_shells because the comparison uses n_ao and the shell momenta in wf. It
    // runs before the orbital blocks are read, so a Cartesian file gets its own diagnosis rather
    // than a coefficient count error. In an unrestricted file the alpha section is the one
    // consulted.
    if (!nsaos_matches(tmol_read_nsaos(t, unrestricted ? h.uhf_alpha : h.scfmo), wf)) {
        status = 3;
        return;
    }

    // Orbitals and occupations; without occupation sections the neutral molecule's N electrons
    // fill the lowest orbitals.
    double z_sum = 0.0;
    for (double z : wf.nuclear_charges) z_sum += z;
    // Electrons of the neutral system outside the pseudopotential cores, since nuclear_charges is
    // already reduced. For charges 8, 1 and 1 this is 10, and the restricted fallback fills 10 / 2
    // = 5 orbitals with 2 electrons each.
    const int N = round_count(z_sum);
    // Closed, open, alpha and beta occupations, declared outside the branches because the electron
    // counts further down are taken from them separately.
    std::vector<double> c, o, a, b;
    int n_mo = 0;
    if (!unrestricted) {
        std::vector<double> eps;
        Matrix C;
        if (!read_orbitals(t, h.scfmo, wf, n_mo, eps, C, status)) return;
        c.assign(static_cast<std::size_t>(n_mo), 0.0);
        if (h.closed != 0) tmol_read_shell_occupations(t, h.closed, n_mo, c, status);
        else if (!fill_first(c, N / 2, 2.0)) status = 3;
        if (status != 0) return;
        // mo_occ receives the sum of closed and open occupations, while c and o stay apart: pairs
        // and unpaired electrons could not be told from the total alone.
        std::vector<double> occ = c;
        if (h.open != 0) {
            o.assign(static_cast<std::size_t>(n_mo), 0.0);
            tmol_read_shell_occupations(t, h.open, n_mo, o, status);
            if (status != 0) return;
            for (int k = 0; k < n_mo; ++k) occ[static_cast<std::size_t>(k)] += o[static_cast<std::size_t>(k)];
            // One set of orbitals serves both spins here, so n_mo is not doubled as it is for
            // separate alpha and beta sections; the two flags together mark this case.
            wf.rohf = true;
            wf.unrestricted = true;
        } else {
            wf.unrestricted = false;
        }
        wf.n_mo = n_mo;
        wf.mo_coeffs = std::move(C);
        wf.mo_energy = std::move(eps);
        wf.mo_occ = std::move(occ);
    } else {
        std::vector<double> eps_a, eps_b;
        Matrix Ca, Cb;
        int n_a = 0, n_b = 0;
        if (!read_orbitals(t, h.uhf_alpha, wf, n_a, eps_a, Ca, status)) return;
        if (!read_orbitals(t, h.uhf_beta, wf, n_b, eps_b, Cb, status)) return;
        // Sized by each section's own orbital count, which may differ between the spins. Orbitals
        // that no occupation line names stay at 0.
        a.assign(static_cast<std::size_t>(n_a), 0.0);
        b.assign(static_cast<std::size_t>(n_b), 0.0);
        if (h.alpha != 0) {
            tmol_read_shell_occupations(t, h.alpha, n_a, a, status);
            if (status != 0) return;
        } else {
            // An odd electron goes to alpha: N = 9 gives 9 - 4 = 5 alpha and 4 beta orbitals with
            // one electron each.
            if (!fill_first(a, N - N / 2, 1.0) || !fill_first(b, N / 2, 1.0)) {
                status = 3;
                return;
            }
        }
        if (h.beta != 0) {
            tmol_read_shell_occupations(t, h.beta, n_b, b, status);
            if (status != 0) return;
        }
        n_mo = n_a + n_b;
        wf.n_mo = n_mo;
        // Alpha orbitals come first and beta orbitals follow, in the coefficients as well as in
        // energies, occupations and spins; all four must keep this order. The second copy starts
        // right behind the alpha elements, which relies on whole columns lying one after another:
        // with n_ao = 10 and 8 alpha orbitals, beta starts at element 80.
        wf.mo_coeffs.assign(wf.n_ao, n_mo, 0.0);
        std::copy(Ca.data.begin(), Ca.data.end(), wf.mo_coeffs.data.begin());
        std::copy(Cb.data.begin(), Cb.data.end(), wf.mo_coeffs.data.begin() + static_cast<std::ptrdiff_t>(Ca.size()));
        wf.mo_energy = eps_a;
        wf.mo_energy.insert(wf.mo_energy.end(), eps_b.begin(), eps_b.end());
        wf.mo_occ = a;
        wf.mo_occ.insert(wf.mo_occ.end(), b.begin(), b.end());
        // Spin labels are 1 for alpha and 2 for beta.
        wf.mo_spin.assign(static_cast<std::size_t>(n_a), 1);
        wf.mo_spin.insert(wf.mo_spin.end(), static_cast<std::size_t>(n_b), 2);
        wf.unrestricted = true;
    }
    wf.post_hf_density = false;

    // Electron counts.
    wf.n_electrons = round_count(sum(wf.mo_occ));
    // The charge follows from the occupations, not from $charge: N = 10 with 9 occupied electrons
    // gives +1.
    wf.charge = N - wf.n_electrons;
    if (unrestricted) {
        wf.n_alpha = round_count(sum(a));
        wf.n_beta = round_count(sum(b));
        wf.multiplicity = multiplicity_from_counts(wf.n_alpha, wf.n_beta);
    } else if (h.open != 0) {
        // Half the closed occupation is the number of pairs, and the open occupation counts as
        // unpaired alpha electrons. Five closed orbitals and two singly occupied ones give p = 5,
        // q = 2, so 7 alpha, 5 beta and multiplicity 3.
        const int p = round_count(0.5 * sum(c)), q = round_count(sum(o));
        wf.n_beta = p;
        wf.n_alpha = p + q;
        wf.multiplicity = q + 1;
    } else {
        wf.n_beta = wf.n_electrons / 2;
        wf.n_alpha = wf.n_electrons - wf.n_beta;
        wf.multiplicity = 1;
    }

    build_D_from_MOs(wf, ierr);
    if (ierr != 0) {
        con_line("  tmol: wavefunction_build_D_from_MOs failed, ierr=" + fmt_i0(ierr));
        status = 3;
        return;
    }
    // Second pass, now with the rescaled contractions; without it S_ao would still belong to the
    // coefficients as read. has_S is set only once this has succeeded.
    compute_overlap_ao(wf, ierr);
    if (ierr != 0) {
        con_line("  tmol: compute_overlap_ao failed, ierr=" + fmt_i0(ierr));
        status = 3;
        return;
    }
    wf.has_S = true;
    check_ao_self_overlap(wf, ierr, 1e-6, "tmol");
    if (ierr != 0) {
        status = 3;
        return;
    }
    // The stated charge is recorded beside the computed one and does not replace it. charge_stated
    // is true only if a number reads from the next line; without a $charge section neither field
    // is written here.
    if (h.charge != 0) {
        double q = 0.0;
        wf.charge_stated = fast_parse_reals(tmol_line256(t, h.charge + 1), &q, 1) == 1;
        wf.stated_charge = q;
    }
    wf.input_format = 5;
    // The stored name is cut to its first 512 bytes.
    wf.source_file = file_name.size() > 512 ? file_name.substr(0, 512) : file_name;
}

}  // namespace pravik
