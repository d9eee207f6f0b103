/*
 * Prints the loaded record as a block of label and value lines. A bare geometry takes a short path
 * that ends after its charge line; a record with a basis goes on to basis sizes, orbitals, core
 * potential, electrons and the trace of its density. Both paths take the charge from one helper,
 * which returns the stored value or derives it, depending on the format. The record is only read,
 * and figures it does not hold arrive through the extras argument.
 */
#include "driver/input_summary.h"

#include <cmath>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/wavefunction.h"
#include "driver/report.h"

namespace pravik {

// The literals must stay in step with input_format_code in driver/input.h; a format added there
// without a case here is shown as "Unknown".
std::string summary_format_label(int code) {
    switch (code) {
        case 1: return "Gaussian Formatted Checkpoint File (FCHK)";
        case 2: return "JavaScript Object Notation (JSON)";
        case 3: return "Molden format";
        case 4: return "NBO7 archive (.49)";
        case 5: return "Turbomole native (control + coord + basis + mos)";
        case 6: return "GAMESS-US output (.gms)";
        case 7: return "XYZ geometry";
        case 8: return "MDL Molfile (.mol / .sdf)";
        case 9: return "Tripos MOL2 (.mol2)";
        case 10: return "Protein Data Bank (.pdb)";
        default: return "Unknown";
    }
}

namespace {

void line(const std::string& label, const std::string& value) { con_line(report_line(label, value)); }

// The source file name after its last '/' or '\'.
std::string base_name(const std::string& path) {
    // Trailing blanks go first so that they do not end up in the printed name. A path without a
    // separator is returned whole, and one that ends in a separator gives an empty name.
    const std::string p = trim_right(path);
    const std::size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? p : p.substr(k + 1);
}

// Whether the format states the total charge: a Molden file has no charge field, so its charge
// is what the nuclei (with the ECP charges) leave beside the electrons of the density.
bool format_states_charge(const wavefunction& wf) { return wf.input_format != 3; }

long long summary_charge(const wavefunction& wf) {
    if (format_states_charge(wf)) return wf.charge;
    // Water with nuclear charges 8, 1 and 1 sums to 10, so 9 electrons give charge 1. The sum is
    // rounded before the subtraction, and the loop stops at the shorter of the atom count and the
    // charge array.
    double z_eff = 0.0;
    for (int i = 0; i < wf.n_atoms && i < static_cast<int>(wf.nuclear_charges.size()); ++i)
        z_eff += wf.nuclear_charges[i];
    return std::llround(z_eff) - wf.n_electrons;
}

std::string charge_mult(const wavefunction& wf) {
    return fmt_i0(summary_charge(wf)) + " / " + fmt_i0(wf.multiplicity);
}

}  // namespace

void print_input_summary(const wavefunction& wf, const input_summary_extras& x) {
    con_line();
    line("Source file:", base_name(wf.source_file));
    line("File format:", summary_format_label(wf.input_format));

    if (wf.geometry_only) {
        if (x.structures >= 2)
            line("Structures in file:",
                 fmt_i0(x.structures) + " (analyzing #" + fmt_i0(x.structure_index) + ")");
        else
            line("Structures in file:", fmt_i0(x.structures < 1 ? 1 : x.structures));
        line("Number of atoms:", fmt_i0(wf.n_atoms));
        print_center_geometry_line();
        line("Charge / multiplicity:", charge_mult(wf));
        con_line();
        return;
    }

    line("Number of atoms:", fmt_i0(wf.n_atoms));
    print_center_geometry_line();
    bool cartesian = false;
    // One positive entry labels the whole basis cartesian; an empty list leaves it spherical.
    for (int p : wf.shell_radpow) cartesian = cartesian || p > 0;
    line("Number of basis functions:", fmt_i0(wf.n_ao) + (cartesian ? " (cartesian)" : " (spherical)"));
    line("Number of contracted shells:", fmt_i0(wf.n_shells));
    line("Number of primitives:", fmt_i0(wf.n_prims));

    const int n = wf.n_mo_total >= 1 ? wf.n_mo_total : wf.n_mo;
    std::string mos = fmt_i0(n);
    // The total is taken to hold equal alpha and beta sets, so 14 prints as "14 = 7_a + 7_b". An
    // odd total or an ROHF record prints the plain number.
    if (wf.unrestricted && !wf.rohf && n >= 1 && n % 2 == 0)
        mos += " = " + fmt_i0(n / 2) + "_a + " + fmt_i0(n / 2) + "_b";
    line(wf.post_hf_density ? "Number of natural orbitals:" : "Number of molecular orbitals:", mos);

    // An effective core potential shows as an effective nuclear charge below the atomic number.
    bool ecp = false;
    long long zsum = 0;
    double zeff_sum = 0.0;
    for (int i = 0; i < wf.n_atoms; ++i) {
        const int z = i < static_cast<int>(wf.atomic_numbers.size()) ? wf.atomic_numbers[i] : 0;
        zsum += z;
        if (i < static_cast<int>(wf.nuclear_charges.size())) {
            zeff_sum += wf.nuclear_charges[i];
            // The margin of 0.5 keeps small deviations in the stored charge from counting as a
            // core potential. Iodine with 28 core electrons replaced has charge 25, below 52.5,
            // and sets the flag.
            if (wf.nuclear_charges[i] < z - 0.5) ecp = true;
        }
    }
    // Without a charge field the core is what the ECP charges take from the nuclei.
    const long long core = format_states_charge(wf) ? zsum - wf.charge - wf.n_electrons
                                                    : zsum - std::llround(zeff_sum);
    // The core size is shown only when some atom set the flag. With a stated charge, iodide gives
    // 53 + 1 - 26 = 28, where 26 is the number of explicit electrons.
    line("Effective core potential:", ecp ? "Yes (" + fmt_i0(core) + "e core)" : std::string("No"));
    line("Charge / multiplicity:", charge_mult(wf));
    line("Total electrons:", wf.unrestricted ? fmt_i0(wf.n_electrons) + " = " + fmt_i0(wf.n_alpha) + "_a + " +
                                                   fmt_i0(wf.n_beta) + "_b"
                                             : fmt_i0(wf.n_electrons));
    line("Unrestricted:", wf.unrestricted ? "Yes" : "No");
    line("Reference type:", wf.post_hf_density ? "post-HF" : "HF / DFT");
    if (wf.input_format == 1 && wf.post_hf_density) line("Density type:", trim_right(wf.density_source));
    if (wf.input_format == 4) {
        // An archive without a total NAO density gets no population line at all, rather than a
        // zero.
        if (x.has_nao_population)
            line("Electron population (Tr[DMNAO]):", trim(fmt_f(x.nao_population, 14, 5)));
    } else {
        int ierr = 0;
        line("Electron population (Tr[D*S]):", trim(fmt_f(trace_DS(wf, ierr), 14, 5)));
    }
    con_line();
}

}  // namespace pravik
