#pragma once
// The records the whole program shares: the wavefunction of one molecule, the contents of an
// NBO7 .49 archive, and the (unused) QORV results record.
//
// Conventions:
//  - "absent" arrays are empty vectors / empty matrices;
//  - index maps of `wavefunction` hold 1-based numbers (atoms, shells, AOs, primitives);
//    the per-NAO labels of `nbo49data` hold 0-based numbers;
//  - fixed-width texts are kept without their trailing blanks; writers pad them where a layout
//    needs the width.
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"

namespace pravik {

struct wavefunction {
    int n_atoms = 0;
    std::vector<int> atomic_numbers;
    std::vector<double> nuclear_charges;     // effective nuclear charges (Z minus ECP core)
    Matrix coords;                           // n_atoms x 3, Angstrom
    std::vector<std::string> atom_symbols;   // element labels (up to 8 characters)

    int n_ao = 0;
    int n_shells = 0;
    int n_prims = 0;
    std::vector<int> shell_atom;
    std::vector<int> shell_l;
    std::vector<int> shell_nprim;
    std::vector<int> shell_first_prim;       // 1-based
    std::vector<int> shell_first_ao;         // 1-based, written by build_ao_index
    std::vector<double> prim_exp;            // bohr^-2
    std::vector<double> prim_coef;           // with the primitive normalisation folded in
    std::vector<int> shell_radpow;           // optional; power 2k of r^(2k); empty means 0
    std::vector<int> ao_atom;
    std::vector<int> ao_l;
    std::vector<int> ao_m;
    std::vector<int> ao_shell;

    Matrix S_ao;
    Matrix D_ao;
    Matrix D_alpha;
    Matrix D_beta;

    int n_mo = 0;
    int n_mo_total = 0;
    Matrix mo_coeffs;                        // n_ao x n_mo
    std::vector<double> mo_occ;
    std::vector<double> mo_energy;
    std::vector<int> mo_spin;                // 1 alpha, 2 beta, 0 restricted (FCHK)

    int n_electrons = 0;
    int n_alpha = 0;
    int n_beta = 0;
    int charge = 0;
    int multiplicity = 1;
    // What the file itself states, for the checks after loading: the molecular charge (as written;
    // Turbomole's "$charge from dscf" is a real number) and whether `multiplicity` was read, not
    // derived from the occupations.
    bool charge_stated = false;
    double stated_charge = 0.0;
    bool multiplicity_stated = false;
    // n_alpha and n_beta were read from the file (FCHK), not derived from occupations.
    bool spin_counts_stated = false;
    bool unrestricted = false;
    bool rohf = false;
    int bs_singlet = 0;
    int bs_parent_mult = 0;
    bool post_hf_density = false;
    bool geometry_only = false;
    bool has_S = false;
    bool has_D = false;
    std::string density_source = "SCF";     // up to 32 characters
    int input_format = 0;                    // 1 FCHK, 2 JSON, 3 Molden, 4 .49, 5 Turbomole,
                                             // 6 GAMESS-US, 7 XYZ, 8 molfile/SDF, 9 MOL2, 10 PDB
    std::string source_file;                 // up to 512 characters
    bool has_reader_notes = false;           // the variable-length texts may be absent
    std::string reader_notes;
    bool has_fatal_message = false;
    std::string fatal_message;
};

// One orbital of a list, seven integers: 0-based position, 0-based atom, l, pure flag,
// component within its shell, a 0/1 flag, principal-number label n.
struct orbitalinfo {
    int index = 0;
    int atom = 0;
    int l = 0;
    int pure = 1;
    int component = 0;
    int flag = 0;
    int n = 0;
};

struct nbo49data {
    std::string source_file;
    int n_ao = 0;
    int n_nao = 0;
    int n_nmb = 0;                           // natural-minimal-basis NAOs
    int n_atoms = 0;
    int n_shells = 0;
    int n_prims = 0;
    std::vector<int> atomic_numbers;
    Matrix coords;                           // n_atoms x 3, Angstrom
    std::vector<std::string> atom_symbols;
    std::vector<int> shell_atom;             // 1-based
    std::vector<int> shell_type;             // Gaussian shell-type code
    std::vector<int> shell_nprim;
    std::vector<int> shell_first_prim;       // 1-based
    IntMatrix shell_ao_codes;                // 20 x n_shells, NBO AO codes of each shell
    std::vector<int> shell_ncomp;            // AO codes listed for each shell
    std::vector<double> prim_exp;
    Matrix prim_coef;                        // 2 x n_prims: own-l coefficient; p coefficient of sp
    Matrix aonao;                            // n_ao x n_nao
    Matrix dmnao_total;
    Matrix dmnao_alpha;
    Matrix dmnao_beta;
    // Per NAO: index and atom 0-based, l, pure, component, flag = natural-minimal-basis member,
    // n = 0 (the archive gives no principal number).
    std::vector<orbitalinfo> nao_info;
    std::vector<int> nao_atom_map;           // 0-based atom of each NAO
    std::vector<bool> nmb_mask;
    bool open_shell = false;
    bool has_basis = false;
    int loaded = 0;
};

// Kept for completeness of the data model; nothing fills or reads it.
struct qorvresults {
    int n_atoms = 0;
    int n_basis = 0;
    double total_electrons = 0.0;
    Matrix density;                          // n_basis x n_basis: total density
    Matrix qorv_density;                     // n_basis x n_basis: delocalized density
    Matrix lewis_density;                    // n_basis x n_basis: localized density
    std::vector<std::string> atom_labels;
    std::vector<double> atom_qorv;
    std::vector<double> atom_lewis;
    std::vector<double> atom_total;
    std::vector<bool> atom_in_scope;
    IntMatrix pair_mask;                     // n_atoms x n_atoms
    Matrix bond_orders;
    Matrix pair_delocalization;
    double qorv_population = 0.0;
    double lewis_population = 0.0;
    double delocalization_index = 0.0;
    std::string basis_type;                  // up to 16 characters
    double wall_time = 0.0;
};

}  // namespace pravik
