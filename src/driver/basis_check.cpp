#include "driver/basis_check.h"

#include <algorithm>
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

// Contracted s functions per atom (sub-shells of l = 0 without a radial power: the r^2 part of a
// Cartesian d shell is no s function) and their tightest exponent; empty when the shell arrays
// are incomplete.
void s_functions_per_atom(const wavefunction& wf, std::vector<int>& s_have, std::vector<double>& tight) {
    s_have.clear();
    tight.clear();
    const int n_atoms = wf.n_atoms, n_shells = wf.n_shells;
    if (n_atoms < 1 || n_shells < 1 || static_cast<int>(wf.shell_atom.size()) < n_shells ||
        static_cast<int>(wf.shell_l.size()) < n_shells || static_cast<int>(wf.shell_nprim.size()) < n_shells ||
        static_cast<int>(wf.shell_first_prim.size()) < n_shells)
        return;
    s_have.assign(static_cast<std::size_t>(n_atoms), 0);
    tight.assign(static_cast<std::size_t>(n_atoms), 0.0);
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
}

// Pasting lines of a [Pseudo] block: label, atom number and charge in columns.
std::string pseudo_line(const wavefunction& wf, int atom, int charge) {
    std::string label = trim(wf.atom_symbols[atom - 1]);
    if (label.size() < 4) label.resize(4, ' ');
    return "        " + label + fmt_i(atom, 6) + fmt_i(charge, 5);
}

// An atom as a box names it: the file's label for Molden input (it may carry a number), the
// element symbol for the other formats (an FCHK record names heavy atoms only by number).
std::string atom_name(const wavefunction& wf, int atom) {
    const int i = atom - 1;
    if (wf.input_format == 3 && i < static_cast<int>(wf.atom_symbols.size())) return trim(wf.atom_symbols[i]);
    return element_symbol_from_z(wf.atomic_numbers[i]);
}

// The way around for an FCHK file whose ECP atoms are stored as lighter elements.
std::vector<std::string> fchk_way_around() {
    return {
        "    The file probably stores an ECP atom's remaining charge as its atomic",
        "    number (psi4 1.3 writes it in both 'Atomic numbers' and 'Nuclear charges').",
        "    Write the element's own atomic number in 'Atomic numbers' and keep the",
        "    remaining charge in 'Nuclear charges', which is then read as an effective",
        "    core potential; or analyse the Molden file of the same run, which names",
        "    the element in its [Atoms] labels.",
    };
}

std::string trimmed_f(double x, int d) { return std::string(trimmed(fmt_f(x, 16, d))); }

// A charge as the file gives it: whole numbers without decimals.
std::string charge_text(double q) {
    const long long n = std::llround(q);
    return std::fabs(q - static_cast<double>(n)) < 1e-6 ? fmt_i0(n) : trimmed_f(q, 2);
}

std::string atom_line(const wavefunction& wf, const basis_shortfall& f) {
    const int i = f.atom - 1;
    const int z = wf.atomic_numbers[i];
    std::string head = "      atom " + fmt_i(f.atom, 4) + " (" + atom_name(wf, f.atom) + "):  ";
    if (f.too_few_s) {
        return head + fmt_count(f.s_have, "s function", "s functions") + "; " + element_symbol_from_z(z) +
               " with Z_eff = " + charge_text(wf.nuclear_charges[i]) + " has " +
               fmt_count(f.s_need, "occupied s shell", "occupied s shells");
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
    const int n_atoms = wf.n_atoms;
    if (n_atoms < 1 || static_cast<int>(wf.atomic_numbers.size()) < n_atoms ||
        static_cast<int>(wf.nuclear_charges.size()) < n_atoms)
        return out;
    std::vector<int> s_have;
    std::vector<double> tight;
    s_functions_per_atom(wf, s_have, tight);
    if (s_have.empty()) return out;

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
        // H and He are judged only with two or more s functions: a lone s function may be a
        // single Gaussian, whose best fit to a 1s shell lies at 0.28 zeta^2 (and test files place
        // it anywhere); a split set of a real all-electron basis reaches beyond 1.5 Z^2 (3.43 Z^2
        // for H, 1.59 Z^2 for He over psi4's basis library), while the valence sets of LANL2DZ
        // sodium or magnesium read as H or He stay near 0.5 Z^2 and below.
        f.no_core_s = !f.too_few_s && no_core && (z >= 3 || f.s_have >= 2) &&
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
            lines.emplace_back("    (label, atom number, Z_eff) on the line before [GTO]:");
            lines.emplace_back("");
            lines.emplace_back("        [Pseudo]");
            for (const basis_shortfall* f : fits) lines.push_back(pseudo_line(wf, f->atom, f->z_fit));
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
        for (const std::string& l : fchk_way_around()) lines.push_back(l);
        lines.emplace_back("    For a valence-only basis, write the charge it holds in 'Nuclear charges'.");
    } else {
        lines.emplace_back("    The file probably leaves out an effective core potential.  Write the file");
        lines.emplace_back("    again with the core charges stated, or analyse the bare geometry (.xyz)");
        lines.emplace_back("    with the built-in GFN2-xTB model.");
    }
    lines.push_back(rule);
    store_fatal_box(wf, lines);
}

std::vector<std::string> unknown_core_errors(const wavefunction& wf) {
    std::vector<std::string> out;
    const int n_atoms = wf.n_atoms;
    if (static_cast<int>(wf.atomic_numbers.size()) < n_atoms || static_cast<int>(wf.nuclear_charges.size()) < n_atoms)
        return out;
    for (int i = 0; i < n_atoms; ++i) {
        const int z = wf.atomic_numbers[i];
        const double z_eff = wf.nuclear_charges[i];
        // Ghost atoms (no charge of their own) carry basis functions only.
        if (z < 1 || z > 118 || !std::isfinite(z_eff) || z_eff < 0.5) continue;
        const long long core = std::llround(z - z_eff);
        if (core <= 0 || ecp_core_known(z, core)) continue;
        const std::string sym = element_symbol_from_z(z);
        out.push_back("  ERROR: atom " + fmt_i0(i + 1) + " (" + sym + "): atomic number " + fmt_i0(z) +
                      " with effective nuclear charge " + charge_text(z_eff) + " leaves a core of " + fmt_i0(core) +
                      " electrons,");
        const std::string known = known_ecp_cores(z).empty() ? "none has a core" : "cores: " + known_ecp_cores_text(z);
        out.push_back("         which no effective core potential of " + sym + " has (" + known + ").");
    }
    if (!out.empty()) {
        out.emplace_back("         The atomic number or the effective charge of the file is damaged; no atom is");
        out.emplace_back("         analysed with a core that no ECP has.");
    }
    return out;
}

int pseudo_charge_for(const wavefunction& wf, int atom, double population, const ShellCounts* empty_core) {
    const int i = atom - 1;
    if (i < 0 || i >= wf.n_atoms || i >= static_cast<int>(wf.atomic_numbers.size()) ||
        i >= static_cast<int>(wf.nuclear_charges.size()))
        return 0;
    const int z = wf.atomic_numbers[i];
    std::vector<int> s_have;
    std::vector<double> tight;
    s_functions_per_atom(wf, s_have, tight);
    const int have = s_have.empty() ? 0 : s_have[static_cast<std::size_t>(i)];
    const long long present = std::llround(z - wf.nuclear_charges[i]);
    // The electrons the density lacks on this atom point to the core; the basis must still hold
    // one s function for every occupied s shell that core leaves outside.
    const double missing = z - population;
    ShellCounts core_now{}, valence_now{};
    core_valence_shells(z, wf.nuclear_charges[i], core_now, valence_now);
    if (empty_core != nullptr) {
        // A [Pseudo] line mends a density that lacks the empty shells' electrons. One that holds
        // the atom's whole charge (a heavier element's ECP basis under a lighter element's number)
        // needs the element's own atomic number instead.
        double empty_electrons = 0.0;
        for (int l = 0; l < 4; ++l) empty_electrons += 2.0 * (2 * l + 1) * (*empty_core)[l];
        if (wf.nuclear_charges[i] - population < empty_electrons - 1.0) return 0;
    }
    int best = -1;
    double best_gap = 0.0;
    for (int c : known_ecp_cores(z)) {
        if (c <= present) continue;
        const int need = s_shells_outside_core(z, z - c);
        if (need < 0 || need > have) continue;
        const double gap = std::fabs(missing - c);
        if (empty_core != nullptr) {
            // The core must swallow the empty shells, and the charge left must fit the density.
            ShellCounts core{}, valence{};
            core_valence_shells(z, z - c, core, valence);
            bool takes = gap <= 3.0;
            for (int l = 0; l < 4; ++l) takes = takes && core[l] <= core_now[l] - (*empty_core)[l];
            if (!takes) continue;
        }
        if (best < 0 || gap < best_gap - 1e-9) {
            best = c;
            best_gap = gap;
        }
    }
    return best < 0 ? 0 : z - best;
}

std::vector<std::string> pseudo_block_lines(const wavefunction& wf, const std::vector<int>& atoms,
                                            const std::vector<double>& populations,
                                            const std::vector<ShellCounts>& empty_core) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < atoms.size() && k < populations.size(); ++k) {
        const int q = pseudo_charge_for(wf, atoms[k], populations[k], k < empty_core.size() ? &empty_core[k] : nullptr);
        if (q > 0) out.push_back(pseudo_line(wf, atoms[k], q));
    }
    return out;
}

// A core NAO holds its two electrons in every real all-electron density: over 360 runs of real
// files of every format the smallest core NAO population is 1.998 (Cu 3p, CuH/cc-pVQZ). An ECP
// basis read as a lighter element leaves the core NAOs of that element empty: 0.019 to 0.21 in
// the misread files at hand. A core-ionised state does not come near the limit either: NAOs are
// ranked by occupancy, so with a hole in O 1s the rank-1 s NAO is the filled 2s (1.98). Half an
// electron lies far from both groups.
const double kMinCoreNaoPopulation = 0.5;

void check_core_populations(wavefunction& wf, const naodata& nao) {
    const int n_atoms = wf.n_atoms;
    if (n_atoms < 1 || nao.n_nao < 1 || static_cast<int>(wf.atomic_numbers.size()) < n_atoms ||
        static_cast<int>(wf.atom_symbols.size()) < n_atoms || static_cast<int>(nao.nao_occ.size()) < nao.n_nao ||
        static_cast<int>(nao.nao_type.size()) < nao.n_nao || static_cast<int>(nao.nao_atom.size()) < nao.n_nao ||
        static_cast<int>(nao.nao_l.size()) < nao.n_nao || static_cast<int>(nao.nao_n.size()) < nao.n_nao)
        return;

    // One entry per core radial function (atom, n, l): its m components share the occupancy.
    struct empty_core {
        int atom, n, l;
        double occ;
    };
    std::vector<empty_core> found;
    std::vector<double> population(static_cast<std::size_t>(n_atoms), 0.0);
    for (int k = 0; k < nao.n_nao; ++k) {
        const int a = nao.nao_atom[k];
        if (a < 1 || a > n_atoms) continue;
        population[static_cast<std::size_t>(a - 1)] += nao.nao_occ[k];
        if (nao.nao_type[k] != 1 || !(nao.nao_occ[k] < kMinCoreNaoPopulation)) continue;
        // A ghost atom (no charge of its own) lends its basis functions and holds no core.
        if (static_cast<int>(wf.nuclear_charges.size()) < a || !(wf.nuclear_charges[a - 1] >= 0.5)) continue;
        bool seen = false;
        for (empty_core& e : found) {
            if (e.atom == a && e.n == nao.nao_n[k] && e.l == nao.nao_l[k]) {
                if (nao.nao_occ[k] < e.occ) e.occ = nao.nao_occ[k];
                seen = true;
            }
        }
        if (!seen) found.push_back({a, nao.nao_n[k], nao.nao_l[k], nao.nao_occ[k]});
    }
    if (found.empty()) return;

    std::vector<int> atoms;
    for (const empty_core& e : found)
        if (std::find(atoms.begin(), atoms.end(), e.atom) == atoms.end()) atoms.push_back(e.atom);

    const std::string rule = fatal_box_rule();
    std::string header = "    ERROR! - the density leaves the core shells of ";
    header += atoms.size() == 1 ? "this atom empty" : fmt_i0(static_cast<long long>(atoms.size())) + " atoms empty";
    std::vector<std::string> lines = {rule, header, rule, ""};
    static const char kL[] = "spdf";
    const std::size_t shown = found.size() < 8 ? found.size() : 8;
    for (std::size_t k = 0; k < shown; ++k) {
        const empty_core& e = found[k];
        const int z = wf.atomic_numbers[e.atom - 1];
        lines.push_back("      atom " + fmt_i(e.atom, 4) + " (" + atom_name(wf, e.atom) + "):  core NAO " + fmt_i0(e.n) +
                        (e.l >= 0 && e.l < 4 ? std::string(1, kL[e.l]) : "?") + " holds " + trimmed_f(e.occ, 3) +
                        " electrons  (" + element_symbol_from_z(z) + " with Z_eff = " +
                        charge_text(wf.nuclear_charges[e.atom - 1]) + ")");
    }
    if (found.size() > 8) lines.push_back("      ... and " + fmt_i0(static_cast<long long>(found.size() - 8)) + " more");
    const char* why[] = {
        "",
        "    An atom that the file gives all its electrons has its core shells full: each",
        "    core NAO holds close to 2 electrons.  An empty core means the basis holds only",
        "    the valence electrons of the atom: an ECP atom stored as a lighter element, or",
        "    a valence-only basis.",
        "",
    };
    for (const char* l : why) lines.emplace_back(l);
    if (wf.input_format == 3) {
        std::vector<double> pops;
        std::vector<ShellCounts> empty(atoms.size(), ShellCounts{0, 0, 0, 0});
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            pops.push_back(population[static_cast<std::size_t>(atoms[k] - 1)]);
            for (const empty_core& e : found)
                if (e.atom == atoms[k] && e.l >= 0 && e.l < 4) ++empty[k][static_cast<std::size_t>(e.l)];
        }
        const std::vector<std::string> block = pseudo_block_lines(wf, atoms, pops, empty);
        if (!block.empty()) {
            lines.emplace_back("    For molden files, state the charge the basis holds in a [Pseudo] block");
            lines.emplace_back("    (label, atom number, Z_eff) on the line before [GTO]:");
            lines.emplace_back("");
            lines.emplace_back("        [Pseudo]");
            for (const std::string& l : block) lines.push_back(l);
        } else {
            lines.emplace_back("    For molden files, write the element's own atomic number in the [Atoms]");
            lines.emplace_back("    column and the charge the basis holds in a [Pseudo] line before [GTO].");
        }
    } else if (wf.input_format == 1) {
        for (const std::string& l : fchk_way_around()) lines.push_back(l);
    } else {
        lines.emplace_back("    Write the file again with the core charges stated, or analyse the bare");
        lines.emplace_back("    geometry (.xyz) with the built-in GFN2-xTB model.");
    }
    lines.emplace_back("");
    lines.emplace_back("    If the basis really holds these electrons, re-run with --no-ecp to skip");
    lines.emplace_back("    this check.");
    lines.push_back(rule);
    store_fatal_box(wf, lines);
}

}  // namespace pravik
