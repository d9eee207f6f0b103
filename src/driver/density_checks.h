#pragma once
// Physics every loaded density and orbital set must obey, checked after loading and before the
// NAO stage: a single damaged number in an input file must end the run with an error naming it,
// never in tables of impossible chemistry. Each check is a pure function that returns the error
// lines ("  ERROR: ..." first) or an empty list when the input passes.
//
//  - natural occupations (eigenvalues of D in an orthonormal basis) of the total density in
//    [-t, 2 + t], of the alpha and beta densities in [-t, 1 + t], t = kOccupationSlack;
//  - the trace of the spin density against N_alpha - N_beta, and a stated open shell without one;
//  - atomic numbers, effective nuclear charges, the stated charge against the electron count and
//    the stated multiplicity against N_alpha - N_beta;
//  - orbital occupations in [0, 2] (restricted) or [0, 1] (spin orbitals) and the occupied
//    orbitals orthonormal in the AO overlap;
//  - for a .49 archive: the NAO densities and the AO -> NAO coefficients.
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Slack t of every occupation range. Correlated and post-HF densities of real files step out of
// [0, 2] by up to 5.3e-3 (a CI density) and out of [0, 1] per spin by up to 4.3e-4; the NAO
// stage's N-representability correction repairs such small steps. Damage puts occupations at
// 1e2 and beyond.
inline constexpr double kOccupationSlack = 0.05;

// Largest |C^T S C - I| of the occupied orbitals of one spin read from a file. Printed
// coefficients carry few digits; real files stay below 3.5e-5. A duplicated orbital gives 1.
inline constexpr double kOrbitalOverlapTolerance = 1e-3;

// An NAO normalised in the AO overlap S has the length |c| <= 1 / sqrt(s_min), s_min the smallest
// eigenvalue of S. The archive check allows this factor beyond it (a factor 100 in |c|^2).
inline constexpr double kNaoNormMargin = 10.0;

// Largest length of an NAO over the AOs when the archive gives no basis to bound it: normalised
// orbitals in any usable basis stay orders of magnitude below.
inline constexpr double kNaoCoefficientBound = 1e6;

// Largest |C^T S C - I| of the NAOs of a .49 archive in the overlap of the archive's own AOs.
// Archives print the coefficients with seven to eight digits: the program's own NAOs of psi4
// water printed with seven decimals deviate by 1.2e-7, the most of the project's archives (the
// orbitals of real files, printed with fewer digits, reach 3.5e-5). One line of coefficients
// scaled by 0.9 gives 0.19 where they are large, 7.6e-4 on a line of values near 0.01 (which
// still moves an ED cube's integral in its fifth digit): the bound sits three times above the
// fewest-digit orbitals seen.
inline constexpr double kNaoOverlapTolerance = 1e-4;

// Electrons that the stated charge, the trace of the spin density or the electron count may miss
// by rounding of printed numbers.
inline constexpr double kChargeTolerance = 0.01;

// Eigenvalues of D in the metric S (those of S^1/2 D S^1/2), in any order; false when the order
// does not match or no decomposition succeeds.
bool natural_occupations(const Matrix& D, const Matrix& S, std::vector<double>& occ);

// The value of occ farthest outside [-slack, upper + slack] (the lowest when none is outside
// below, the highest otherwise) and whether it lies outside. NaN counts as outside.
struct occupation_extreme {
    double value = 0.0;
    bool outside = false;
};
occupation_extreme occupation_outside(const std::vector<double>& occ, double upper, double slack);

// Natural occupations of the total density and, when present, of the alpha and beta densities.
std::vector<std::string> natural_occupation_errors(const wavefunction& wf);

// Tr((D_alpha - D_beta) S) against n_alpha - n_beta, when both spin densities are present; without
// them, an open shell the input states (a multiplicity above 1, or alpha and beta counts it gives
// that differ) is refused.
std::vector<std::string> spin_density_errors(const wavefunction& wf);

// Atomic numbers in 1..118 (0 only for a ghost centre, which carries no nuclear charge),
// effective nuclear charges in [0, Z], sum of effective charges - stated charge = n_electrons,
// n_alpha + n_beta = n_electrons and the stated multiplicity = |n_alpha - n_beta| + 1.
std::vector<std::string> atom_and_charge_errors(const wavefunction& wf);

// Occupations of the orbitals read in [0, 2] (restricted, restricted open shell) or [0, 1]
// (spin orbitals), with the slack of the natural occupations.
std::vector<std::string> orbital_occupation_errors(const wavefunction& wf);

// The occupied orbitals of each spin orthonormal in S_ao within kOrbitalOverlapTolerance.
std::vector<std::string> orbital_overlap_errors(const wavefunction& wf);

// Largest distance between the density the occupied orbitals rebuild, sum of occ C C^T, and the
// density the run analyses, as the Frobenius norm of S^1/2 (sum occ C C^T - D) S^1/2 (electrons;
// independent of the AO basis). Printed coefficients and densities of real files leave little:
// at most 4e-8 in FCHK files, 1.2e-6 in psi4 Molden files and 9.2e-5 in an iodata Molden file of
// NH3 (Cartesian d shells); ORCA JSON, GAMESS-US, Turbomole and the GFN2-xTB model below 1e-13.
// An occupied and a virtual orbital swapped leave 2 sqrt(2) = 2.83; a core-hole UHF density (an
// occupation pattern that the aufbau occupations of the file's counts do not describe) 1.41.
inline constexpr double kOrbitalDensityTolerance = 1e-3;

// The occupied orbitals give the density that is analysed: per spin for spin orbitals with both
// spin densities, else the total. Checked before the MO-resolved table is written, whose rows
// split that density orbital by orbital.
std::vector<std::string> orbital_density_errors(const wavefunction& wf);

// A .49 archive: every NAO density finite, no NAO population below -t, natural occupations in
// range; the AO -> NAO coefficients finite and every NAO no longer than a normalised orbital of
// the archive's basis can be (kNaoNormMargin / sqrt(s_min); kNaoCoefficientBound without a basis);
// with a basis, the NAOs orthonormal in its overlap within kNaoOverlapTolerance.
std::vector<std::string> nbo49_archive_errors(const nbo49data& archive);

// max |T^T S T - I| of the archive's NAOs T in the overlap S of its own AOs; -1 when the archive
// has no usable basis.
double nbo49_nao_orthonormality_deviation(const nbo49data& archive);

// Every check that applies to the loaded record, in the order above the first that fails;
// an empty list when all pass. A bare geometry has nothing to check (the model builds its
// density); a .49 archive is checked through its archive record.
std::vector<std::string> loaded_physics_errors(const wavefunction& wf, const nbo49data& archive);

}  // namespace pravik
