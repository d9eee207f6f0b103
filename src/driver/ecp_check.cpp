/*
 * Compares each atom's Mulliken charge with its element's highest oxidation state and, when one is
 * more than 2 above it, stores a boxed message in the wavefunction. check_ecp_by_mulliken sums the
 * populations, collects the atoms over the limit and builds the box line by line, with the
 * suggested [Pseudo] lines coming from pseudo_block_lines. Nothing is printed and the run is not
 * ended here: the outcome is fatal_message together with has_fatal_message, and both stay as they
 * were when no atom is flagged.
 */
#include "driver/ecp_check.h"

#include <string>
#include <vector>

#include "core/fortran_format.h"
#include "driver/basis_check.h"

namespace pravik {

// Manganese (25) and the halogens 17, 35 and 53 have no case of their own and get their 7 from the
// default, so removing an element from a list silently raises its limit to 7.
int max_oxidation_state(std::int32_t z) {
    switch (z) {
        case 2: case 9: case 10: case 18:
            return 0;
        case 1: case 3: case 11: case 19: case 37: case 55: case 87:
            return 1;
        case 4: case 8: case 12: case 20: case 30: case 36: case 38: case 48: case 56: case 88:
            return 2;
        case 5: case 13: case 21: case 31: case 39: case 47: case 49: case 57: case 61: case 62: case 63:
        case 64: case 67: case 68: case 69: case 70: case 71: case 81: case 89: case 100: case 101:
        case 102: case 103:
            return 3;
        case 6: case 14: case 22: case 28: case 29: case 32: case 40: case 46: case 50: case 58: case 60:
        case 65: case 66: case 72: case 80: case 82: case 90: case 97: case 98: case 99:
            return 4;
        case 7: case 15: case 23: case 27: case 33: case 41: case 51: case 59: case 73: case 79: case 83:
        case 91:
            return 5;
        case 16: case 24: case 26: case 34: case 42: case 45: case 52: case 74: case 77: case 78: case 84:
        case 86: case 92: case 96:
            return 6;
        case 44: case 54: case 76:
            return 8;
        default:
            return 7;
    }
}

std::string fatal_box_rule() {
    std::string r = "    ";
    for (int k = 0; k < 42; ++k) r += "-~";
    return r;
}

void store_fatal_box(wavefunction& wf, const std::vector<std::string>& lines) {
    std::string msg;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) msg += '\n';
        msg += lines[k];
    }
    // An empty list still sets the flag, with an empty text.
    wf.fatal_message = msg;
    wf.has_fatal_message = true;
}

void check_ecp_by_mulliken(wavefunction& wf) {
    const int n_atoms = wf.n_atoms, n_ao = wf.n_ao;
    if (wf.S_ao.empty() || wf.D_ao.empty() || wf.atomic_numbers.empty() || wf.nuclear_charges.empty() ||
        wf.atom_symbols.empty() || wf.ao_atom.empty() || n_ao < 1 || n_atoms < 1)
        return;
    // The matrices may be larger than n_ao but not smaller, because the loops below index them by
    // n_ao and n_atoms with no further bounds check.
    if (wf.S_ao.rows < n_ao || wf.S_ao.cols < n_ao || wf.D_ao.rows < n_ao || wf.D_ao.cols < n_ao ||
        static_cast<int>(wf.ao_atom.size()) < n_ao || static_cast<int>(wf.atomic_numbers.size()) < n_atoms ||
        static_cast<int>(wf.nuclear_charges.size()) < n_atoms || static_cast<int>(wf.atom_symbols.size()) < n_atoms)
        return;

    // Mulliken population: (D S)_mu,mu added to the atom of AO mu.
    std::vector<double> pop(n_atoms, 0.0);
    for (int mu = 0; mu < n_ao; ++mu) {
        const int a = wf.ao_atom[mu];
        // ao_atom counts from 1. An AO assigned to no valid atom is left out, which keeps the
        // index into pop in range.
        if (a < 1 || a > n_atoms) continue;
        double ds = 0.0;
        // Only the diagonal of D S is needed, so it is summed directly instead of forming the
        // whole product.
        for (int nu = 0; nu < n_ao; ++nu) ds += wf.D_ao(mu, nu) * wf.S_ao(nu, mu);
        pop[a - 1] += ds;
    }
    struct Flag {
        int atom;
        double q;
        int m;
    };
    std::vector<Flag> flagged;
    for (int i = 0; i < n_atoms; ++i) {
        // The charge starts from nuclear_charges but the limit from the atomic number, so a
        // nuclear charge already reduced by the ECP core gives an ordinary q.
        const double q = wf.nuclear_charges[i] - pop[i];
        const int m = max_oxidation_state(wf.atomic_numbers[i]);
        // Zinc (30) has limit 2: with nuclear charge 30 and a population of 20, q is 10 and
        // exceeds 4, so it is flagged, while q = 3.5 passes.
        if (q > m + 2.0) flagged.push_back({i + 1, q, m});
    }
    if (flagged.empty()) return;

    const std::string rule = fatal_box_rule();
    std::string header = "    ERROR! - per-atom Mulliken charge exceeds element's max formal oxidation state";
    if (flagged.size() > 1) header += " on " + fmt_i0(static_cast<long long>(flagged.size())) + " atoms";
    std::vector<std::string> lines = {rule, header, rule, ""};
    // With 11 flagged atoms, 8 get a line and the rest become "... and 3 more".
    const std::size_t shown = flagged.size() < 8 ? flagged.size() : 8;
    for (std::size_t k = 0; k < shown; ++k) {
        const Flag& f = flagged[k];
        lines.push_back("      atom " + fmt_i(f.atom, 4) + " (" + trim(wf.atom_symbols[f.atom - 1]) +
                        "):  q_Mulliken = " + fmt_f(f.q, 8, 2) + "    (max realistic: +" + fmt_i0(f.m) + ")");
    }
    if (flagged.size() > 8)
        lines.push_back("      ... and " + fmt_i0(static_cast<long long>(flagged.size() - 8)) + " more");
    const char* why[] = {
        "",
        "    This pattern almost always means the input file is missing ECP",
        "    information.  The smallest ECP replaces 10 core electrons; common",
        "    cases are ECP10 (3d metals), ECP28 (4d / Sb-I), ECP46 (Cs/Ba/lanthanides),",
        "    and ECP60 (5d metals, actinides, heavy main-group).  For molden files,",
        "    add a [Pseudo] block listing Z_eff for each ECP'd atom; for this file:",
        "",
        "        [Pseudo]",
    };
    for (const char* l : why) lines.emplace_back(l);
    // The charge of each flagged atom: the tabulated core nearest to the electrons its Mulliken
    // population lacks, among those its s functions can hold the rest of.
    std::vector<int> atoms;
    std::vector<double> pops;
    // This runs over all flagged atoms, not just the 8 shown, and keeps atoms and pops in step by
    // position.
    for (const Flag& f : flagged) {
        atoms.push_back(f.atom);
        pops.push_back(pop[static_cast<std::size_t>(f.atom - 1)]);
    }
    const std::vector<std::string> block = pseudo_block_lines(wf, atoms, pops);
    for (const std::string& l : block) lines.push_back(l);
    // Comparing the counts relies on pseudo_block_lines giving at most one line per atom and no
    // heading line.
    if (block.size() < atoms.size())
        lines.emplace_back("        (no tabulated core fits the other atoms' basis)");
    const char* tail[] = {
        "",
        "    Insert the block on the line before [GTO].",
        "",
        "    If this really is a genuinely highly-ionized system with no ECP,",
        "    re-run with --no-ecp to skip this check.",
    };
    for (const char* l : tail) lines.emplace_back(l);
    lines.push_back(rule);
    store_fatal_box(wf, lines);
}

}  // namespace pravik
