#pragma once
// What kind of run a GAMESS-US log holds: the SCF, run, CI, coupled-cluster and perturbation
// types with charge and multiplicity from the echo of the run options, the basis-function,
// electron, occupied-orbital, variation-space and MCSCF orbital counts from the summary lines,
// and the two gates applied right after reading them (converged searches only; single-
// determinant densities without correlation, or MCSCF natural orbitals).
#include <string>

#include "readers/gamess_text.h"

namespace pravik {

struct gamess_metadata {
    std::string scftyp = "RHF";   // type fields: at most 8 characters, no trailing blanks
    std::string runtyp = "ENERGY";
    std::string cityp = "NONE";
    std::string cctyp = "NONE";
    int mplevl = 0;
    int icharg = 0;
    int mult = 1;
    int n_ao_cart = 0;            // Cartesian basis functions
    int n_electrons = 0;          // after a pseudopotential removed core electrons
    int n_alpha = 0;
    int n_beta = 0;
    int n_mo = 0;                 // orbitals in the variation space (n_ao_cart when not printed)
    int ncore = 0;                // MCSCF core orbitals
    int nact = 0;                 // MCSCF active orbitals
};

// Fills meta (every value first set to its default). status 0; 2 without the run-options echo
// or without positive basis-function and electron counts (one "  gamess: ..." line).
void gamess_read_metadata(const gamess_text& text, gamess_metadata& meta, int& status);

// OPTIMIZE and SADPOINT runs are accepted only after their converged-geometry marker: p is its
// line (0 for other run types), and a note naming it is printed. Without the marker: four lines
// and status 2.
void gamess_run_type_gate(const gamess_text& text, const gamess_metadata& meta, int& p, int& status);

// RHF, UHF and ROHF without correlation, and MCSCF with core or active orbitals, pass (status 0);
// MCSCF without NCORE/NACT gives 2, correlated or other SCF types 99.
void gamess_scf_type_gate(const gamess_metadata& meta, int& status);

// Counts that size the reader's arrays, checked before anything is allocated for them: the
// MCSCF core and active counts (not negative, together at most the MO count), the variation
// space (1 .. n_ao_cart), the occupied-orbital counts (not negative), and a basis-function count
// the text can hold (every orbital block prints one row per function). status 0, or 4 after a
// "  gamess: ..." line.
void gamess_check_counts(const gamess_text& text, const gamess_metadata& meta, int& status);

}  // namespace pravik
