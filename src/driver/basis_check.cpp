#include "driver/basis_check.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/fortran_format.h"
#include "core/text.h"
#include "driver/ecp_check.h"
#include "nao/element_shells.h"
#include "readers/geometry.h"

namespace pravik {

// A 1s shell of nuclear charge Z decays as exp(-zeta r) with zeta close to Z, and the tightest
// Gaussian of a contraction fitted to it lies at a fixed multiple of zeta^2: 2.23 for STO-3G, far
// more for split-valence and correlation-consistent bases. Over the all-electron atoms (Z >= 3) of
// real FCHK, Molden, JSON, GAMESS and Turbomole files (357 in the test data, 839 with other real
// files) the smallest ratio of the largest s exponent to Z^2 is 1.99, an STO-3G carbon. An
// effective-core-potential basis read as a lighter element stays well below: from 0.026 (a
// palladium basis read as argon) to 0.71 (an iodine basis read as manganese; a 5p element's ECP
// basis holds s exponents near 450). 1.0 Z^2 splits the two groups with a margin of 2 below the
// one and 1.4 above the other. (Only a two-primitive STO-2G 1s, 0.85 zeta^2, would fall below it
// with all its electrons; no file at hand uses it.)
const double kTightSExponentPerZ2 = 1.0;

namespace {

bool same_counts(const ShellCounts& a, const ShellCounts& b) {
    for (int l = 0; l < 4; ++l)
        if (a[l] != b[l]) return false;
    return true;
}

// Electron counts of the effective core potentials the element-shell table knows.
constexpr int kEcpCores[] = {2, 10, 18, 28, 36, 46, 54, 60, 68, 78, 86, 92};

// The charge a [Pseudo] line could give an atom whose basis holds s_have s functions: among the
// tabulated cores from the present one up to the element's own full core, those that leave at
// most s_have s shells outside; of these the one that leaves the most, and of equal ones the
// largest core (it takes the p, d and f shells of the same depth with it). 0 when none fits.
int fitting_charge(int z, double z_eff, int s_have) {
    ShellCounts core{}, valence{};
    core_valence_shells(z, z, core, valence);
    const int full_core = 2 * core[0] + 6 * core[1] + 10 * core[2] + 14 * core[3];
    const long long present = std::llround(z - z_eff);
    int best_need = 0, best_core = -1;
    for (int c : kEcpCores) {
        if (c < present || c > full_core || c >= z) continue;
        const int need = s_shells_outside_core(z, z - c);
        if (need < 0 || need > s_have) continue;
        if (need >= best_need) {
            best_need = need;
            best_core = c;
        }
    }
    return best_core < 0 ? 0 : z - best_core;
}

std::string trimmed_f(double x, int d) { return std::string(trimmed(fmt_f(x, 16, d))); }

// A charge as the file gives it: whole numbers without decimals.
std::string charge_text(double q) {
    const long long n = std::llround(q);
    return std::fabs(q - static_cast<double>(n)) < 1e-6 ? fmt_i0(n) : trimmed_f(q, 2);
}

std::string plural(int n, const char* one, const char* more) { return fmt_i0(n) + " " + (n == 1 ? one : more); }

std::string atom_line(const wavefunction& wf, const basis_shortfall& f) {
    const int i = f.atom - 1;
    const int z = wf.atomic_numbers[i];
    std::string head = "      atom " + fmt_i(f.atom, 4) + " (" + trim(wf.atom_symbols[i]) + "):  ";
    if (f.too_few_s) {
        return head + plural(f.s_have, "s function", "s functions") + "; " + element_symbol_from_z(z) +
               " with Z_eff = " + charge_text(wf.nuclear_charges[i]) + " has " +
               plural(f.s_need, "occupied s shell", "occupied s shells");
    }
    const double z2 = static_cast<double>(z) * z;
    return head + "largest s exponent " + trimmed_f(f.tight_s, 2) + " = " + trimmed_f(f.tight_s / z2, 3) +
           " Z^2: no 1s shell (needs ~" + fmt_i0(std::llround(kTightSExponentPerZ2 * z2)) + ")";
}

}  // namespace

int s_shells_outside_core(int z, double z_eff) {
    ShellCounts core{}, valence{};
    core_valence_shells(z, z_eff, core, valence);
    if (std::llround(z - z_eff) > 0) {
        ShellCounts core_ae{}, valence_ae{};
        core_valence_shells(z, z, core_ae, valence_ae);
        // A core the table does not know leaves the all-electron counts: nothing to demand.
        if (same_counts(core, core_ae) && same_counts(valence, valence_ae)) return -1;
    }
    return core[0] + valence[0];
}

std::vector<basis_shortfall> find_basis_shortfalls(const wavefunction& wf) {
    std::vector<basis_shortfall> out;
    const int n_atoms = wf.n_atoms, n_shells = wf.n_shells;
    if (n_atoms < 1 || n_shells < 1 || static_cast<int>(wf.atomic_numbers.size()) < n_atoms ||
        static_cast<int>(wf.nuclear_charges.size()) < n_atoms || static_cast<int>(wf.shell_atom.size()) < n_shells ||
        static_cast<int>(wf.shell_l.size()) < n_shells || static_cast<int>(wf.shell_nprim.size()) < n_shells ||
        static_cast<int>(wf.shell_first_prim.size()) < n_shells)
        return out;

    // Contracted s functions (sub-shells of l = 0 without a radial power: the r^2 part of a
    // Cartesian d shell is no s function) and their tightest exponent, per atom.
    std::vector<int> s_have(n_atoms, 0);
    std::vector<double> tight(n_atoms, 0.0);
    for (int s = 0; s < n_shells; ++s) {
        const int a = wf.shell_atom[s];
        const int radpow = wf.shell_radpow.empty() ? 0 : wf.shell_radpow[s];
        if (a < 1 || a > n_atoms || wf.shell_l[s] != 0 || radpow != 0) continue;
        ++s_have[a - 1];
        const int first = wf.shell_first_prim[s] - 1;
        for (int p = first; p < first + wf.shell_nprim[s]; ++p)
            if (p >= 0 && p < static_cast<int>(wf.prim_exp.size()) && wf.prim_exp[p] > tight[a - 1])
                tight[a - 1] = wf.prim_exp[p];
    }

    for (int i = 0; i < n_atoms; ++i) {
        const int z = wf.atomic_numbers[i];
        const double z_eff = wf.nuclear_charges[i];
        if (z < 1 || z > 118 || !(z_eff >= 0.5)) continue;
        basis_shortfall f;
        f.atom = i + 1;
        f.s_have = s_have[i];
        f.s_need = s_shells_outside_core(z, z_eff);
        f.tight_s = tight[i];
        f.too_few_s = f.s_need >= 0 && f.s_have < f.s_need;
        const bool no_core = std::llround(z - z_eff) <= 0;
        f.no_core_s = !f.too_few_s && no_core && z >= 3 &&
                      f.tight_s < kTightSExponentPerZ2 * static_cast<double>(z) * z;
        if (!f.too_few_s && !f.no_core_s) continue;
        if (f.too_few_s) f.z_fit = fitting_charge(z, z_eff, f.s_have);
        out.push_back(f);
    }
    return out;
}

void check_basis_holds_electrons(wavefunction& wf) {
    if (static_cast<int>(wf.atom_symbols.size()) < wf.n_atoms) return;
    const std::vector<basis_shortfall> flagged = find_basis_shortfalls(wf);
    if (flagged.empty()) return;

    const std::string rule = fatal_box_rule();
    std::string header = "    ERROR! - the basis set cannot describe the electrons the file gives ";
    header += flagged.size() == 1 ? "this atom" : fmt_i0(static_cast<long long>(flagged.size())) + " atoms";
    std::vector<std::string> lines = {rule, header, rule, ""};
    const std::size_t shown = flagged.size() < 8 ? flagged.size() : 8;
    for (std::size_t k = 0; k < shown; ++k) lines.push_back(atom_line(wf, flagged[k]));
    if (flagged.size() > 8)
        lines.push_back("      ... and " + fmt_i0(static_cast<long long>(flagged.size() - 8)) + " more");
    const char* why[] = {
        "",
        "    An atom's basis needs one contracted s function for each occupied s shell",
        "    outside its core, and, without a core, an s exponent tight enough for the",
        "    1s shell (at least Z^2).  This basis describes the valence electrons only",
        "    (a valence-only model basis, or an ECP basis whose core charge the file",
        "    does not state): every population would be counted against a nuclear",
        "    charge it can never reach.",
        "",
    };
    for (const char* l : why) lines.emplace_back(l);

    std::vector<const basis_shortfall*> fits, unfit;
    for (const basis_shortfall& f : flagged) (f.z_fit > 0 ? fits : unfit).push_back(&f);
    if (wf.input_format == 3) {
        if (!fits.empty()) {
            lines.emplace_back("    For molden files, state the charge the basis holds in a [Pseudo] block");
            lines.emplace_back("    (label, atom number, Z_eff), anywhere between [Atoms] and [GTO]:");
            lines.emplace_back("");
            lines.emplace_back("        [Pseudo]");
            for (const basis_shortfall* f : fits) {
                std::string label = trim(wf.atom_symbols[f->atom - 1]);
                if (label.size() < 4) label.resize(4, ' ');
                lines.push_back("        " + label + fmt_i(f->atom, 6) + fmt_i(f->z_fit, 5));
            }
            lines.emplace_back("");
        }
        if (!unfit.empty()) {
            std::string atoms;
            for (std::size_t k = 0; k < unfit.size(); ++k)
                atoms += (k == 0 ? "" : ", ") + fmt_i0(unfit[k]->atom);
            lines.push_back("    No [Pseudo] charge fits atom" + std::string(unfit.size() == 1 ? " " : "s ") + atoms +
                            ": the atomic-number column of [Atoms]");
            lines.emplace_back("    probably holds the charge left by an ECP.  Write the element's own atomic");
            lines.emplace_back("    number there and that charge in a [Pseudo] line.");
            lines.emplace_back("");
        }
        lines.emplace_back("    Or analyse the bare geometry (.xyz) with the built-in GFN2-xTB model.  If the");
        lines.emplace_back("    basis really holds these electrons, re-run with --no-ecp to skip this check.");
    } else if (wf.input_format == 1) {
        lines.emplace_back("    The file probably stores an ECP atom's remaining charge as its atomic");
        lines.emplace_back("    number (psi4 1.3 writes it in both 'Atomic numbers' and 'Nuclear charges').");
        lines.emplace_back("    Write the element's own atomic number in 'Atomic numbers' and keep the");
        lines.emplace_back("    remaining charge in 'Nuclear charges', which is then read as an effective");
        lines.emplace_back("    core potential.  For a valence-only basis, write the charge it holds in");
        lines.emplace_back("    'Nuclear charges'.");
    } else {
        lines.emplace_back("    The file probably leaves out an effective core potential.  Write the file");
        lines.emplace_back("    again with the core charges stated, or analyse the bare geometry (.xyz)");
        lines.emplace_back("    with the built-in GFN2-xTB model.");
    }
    lines.push_back(rule);
    store_fatal_box(wf, lines);
}

}  // namespace pravik
