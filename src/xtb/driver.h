#pragma once
// The GFN2-xTB model run for a bare geometry: settings, vSTO-nG basis and overlap, coordination
// numbers and core Hamiltonian, the self-consistent-charge iterations (twice for a broken-symmetry
// singlet: a high-spin parent first, whose magnetic orbital pairs seed the singlet's spin
// populations), repulsion and total energy, and the orbitals and densities written into the
// wavefunction record.
#include <string>
#include <vector>

#include "core/types.h"

namespace pravik {

// Statuses of run_gfn2_xtb besides 0 and those of the basis build (-1, -2, -3).
inline constexpr int kGfn2BadMultiplicity = -1;
inline constexpr int kGfn2OverlapFailed = -4;
inline constexpr int kGfn2CoreHamiltonianFailed = -5;
inline constexpr int kGfn2NotConverged = -6;
inline constexpr int kGfn2ElectronCount = -7;      // electrons and multiplicity do not fit
inline constexpr int kGfn2EigensolverFailed = -8;  // the Fock diagonalisation of an SCC step failed
inline constexpr int kGfn2OccupationsFailed = -9;  // no occupations for the electrons of an SCC step
inline constexpr int kGfn2SccSetupFailed = -10;    // multipole integrals or settings of the SCC

// What the caller asks for; negative values mean "not given".
struct gfn2_run_options {
    int print_level = 0;      // >= 1 prints the SCC iteration table
    int maxiter = -1;         // used when > 0
    double conv = -1.0;       // max|dq| threshold, used when > 0
    double etemp_k = -1.0;    // electronic temperature in K, used when >= 0
    int aes = 1;              // anisotropic electrostatics
    int spin = 1;             // spin polarisation of open shells
};

// The settings the model runs with, after the defaults and the environment.
struct gfn2_model_settings {
    int maxiter = 1500;
    double conv_thr = 1.0e-4;
    double kt = 0.0009500425735;  // Hartree
    bool aes = true;
    bool spin = true;             // the switch; it acts only on open shells and broken-symmetry singlets
    // Which environment variables changed a value (for the report).
    bool conv_from_env = false;
    bool etemp_from_env = false;
    bool spin_from_env = false;
};

// Hartree per kelvin of the electronic temperature (1 / 315774.64).
inline constexpr double kGfn2KelvinPerHartree = 315774.64;

// Defaults, then PRAVIK_TIGHT_CONV, PRAVIK_ETEMP, PRAVIK_NOSPIN and PRAVIK_SPIN (read anew at each
// call), then the options; a broken-symmetry record runs at temperature 0 unless told otherwise
// and always with spin polarisation.
gfn2_model_settings gfn2_resolve_settings(const wavefunction& wf, const gfn2_run_options& opt);

// Electronic temperature of kt in K as the report gives it.
double gfn2_temperature_kelvin(double kt);

// Empty when the record's electron count and multiplicity make a valid state for n_orbitals
// orbitals per spin, otherwise the reason (one line, without the "ERROR" prefix).
std::string gfn2_electron_count_problem(const wavefunction& wf, int n_orbitals);
// For a record gfn2_electron_count_problem refuses: how to give a state that fits n_orbitals
// orbitals per spin (indented lines joined by line feeds), or empty when none fits. An electron
// count of the wrong parity for the multiplicity names both ways, the charge of an ion and the
// multiplicity of a radical (for XYZ input also the header line); otherwise the multiplicities
// that fit and how to give one.
std::string gfn2_multiplicity_hint(const wavefunction& wf, int n_orbitals);

// Results besides the record.
struct gfn2_run_result {
    int niter = 0;
    double e_elec = 0.0;
    double e_total = 0.0;
    double e_2 = 0.0, e_3 = 0.0, e_aes = 0.0;
    std::vector<double> q_atom;
    double etemp_k = 0.0;
    int aes_used = 1;
    bool seeded = false;          // a broken-symmetry singlet was seeded from its parent
};

// Runs the model on the record's atoms, charge, multiplicity and broken-symmetry request and fills
// the record (basis, S_ao, MOs, D_ao, D_alpha, D_beta, electron counts, labels). status 0, or one
// of the codes above after its own "  ERROR: GFN2 driver: " line (none for -6). The result is
// written only on success. PRAVIK_STAGE = B..J prints a stage dump and ends the program.
void run_gfn2_xtb(wavefunction& wf, int& status, const gfn2_run_options& opt = {}, gfn2_run_result* result = nullptr);

}  // namespace pravik
