#pragma once
// Check of a loaded basis set against the electrons its atoms are said to have: an atom counted
// with its full nuclear charge whose basis describes only valence electrons (a valence-only
// model basis, or an effective-core-potential basis whose core charge the file does not state)
// would have its populations compared with a charge they can never reach. Such atoms are
// refused with a boxed explanation in wf.fatal_message; nothing is ever mended by a guess.
#include <string>
#include <vector>

#include "core/types.h"
#include "nao/element_shells.h"
#include "nao/types.h"

namespace pravik {

// Tightest s exponent an all-electron atom of atomic number Z must reach, in units of Z^2.
extern const double kTightSExponentPerZ2;

// One atom whose basis cannot hold its electrons.
struct basis_shortfall {
    int atom = 0;             // 1-based
    int s_have = 0;           // contracted s functions on the atom
    int s_need = 0;           // occupied s shells outside the atom's core
    double tight_s = 0.0;     // largest s exponent on the atom (0 when it has none)
    bool too_few_s = false;   // s_have < s_need
    bool no_core_s = false;   // all-electron atom, Z >= 3, tightest s exponent below the limit
    int z_fit = 0;            // charge a [Pseudo] line could give the atom (0 when none fits)
};

// Occupied s shells of element Z outside the core that the effective charge z_eff leaves out;
// -1 when z_eff removes a core the element-shell table does not know (nothing can be demanded).
int s_shells_outside_core(int z, double z_eff);

// The atoms of a loaded basis (shells present) that fail either condition, in atom order.
// Ghost atoms (Z < 1) and atoms without electrons of their own (z_eff < 0.5) are not judged.
std::vector<basis_shortfall> find_basis_shortfalls(const wavefunction& wf);

// Runs find_basis_shortfalls and, when an atom fails, replaces wf.fatal_message with the boxed
// explanation and the way around for the record's input format (a [Pseudo] block to paste for
// Molden input; the 'Atomic numbers' record for FCHK input).
void check_basis_holds_electrons(wavefunction& wf);

// Atoms whose effective nuclear charge leaves a core that no effective core potential has
// (Z - Z_eff neither 0 nor a core the element-shell table knows for the element): the error
// lines to print, empty when every atom passes.
std::vector<std::string> unknown_core_errors(const wavefunction& wf);

// The charge a [Pseudo] line should give atom (1-based) whose density holds `population`
// electrons: the tabulated core, larger than the one the atom has now, that leaves the basis
// enough s functions and comes nearest to the electrons the density lacks. With `empty_core`
// (core shells per l that the density leaves empty) the density must lack those shells'
// electrons, and the core must take the shells and leave a charge within 3 of the population.
// 0 when none fits.
int pseudo_charge_for(const wavefunction& wf, int atom, double population, const ShellCounts* empty_core = nullptr);

// "[Pseudo]" block lines (label, atom number, Z_eff) for the atoms, each with the charge of
// pseudo_charge_for (empty_core: none, or one entry per atom); atoms for which no charge fits
// are left out.
std::vector<std::string> pseudo_block_lines(const wavefunction& wf, const std::vector<int>& atoms,
                                            const std::vector<double>& populations,
                                            const std::vector<ShellCounts>& empty_core = {});

// Smallest population a core NAO of a real all-electron density keeps (see the source).
extern const double kMinCoreNaoPopulation;

// After the NAO build: every core NAO (the shells the element-shell table counts as core for the
// atom's element and effective charge) must hold kMinCoreNaoPopulation electrons (alpha + beta).
// Otherwise wf.fatal_message gets a box naming each atom, NAO and population, the likely cause
// and the way around for the record's input format.
void check_core_populations(wavefunction& wf, const naodata& nao);

}  // namespace pravik
