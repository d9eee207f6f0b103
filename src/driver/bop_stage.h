#pragma once
// Report stages on the driver's analysis arrays after the bond-order stage: the bond-orbital
// projection stage, the MO-resolved population table and the summary of ED, EDLB and QORV.
#include <string>

#include "core/types.h"
#include "driver/analysis.h"
#include "nao/types.h"

namespace pravik {

// The BOP stage: stage line (or, verbose, section header with the settings report and a
// progress line), the projection of the standard or layered branch for a spinless or per-spin
// density, and d_del (with its spin parts) and bop_cycles filled.
void run_bop_stage(analysis_arrays& a, const std::string& pathway, const std::string& fragment);

// Basis label of the MO-resolved table: "NMB" for code 2, "NVB" for code 3, else "NAO".
std::string moa_basis_label(int basis_code);

// The MO-resolved population table written to file_name. basis_label is "NMB", "NVB" or "NAO".
// Returns 0 when written; 1 when the wavefunction has no MO coefficients and 2 when the file
// cannot be opened or written (a file left incomplete is removed), after printing the error
// lines (the caller releases and stops).
int write_mo_table(const wavefunction& wf, const naodata& nao, const analysis_arrays& a,
                   const std::string& basis_label, const std::string& file_name);

// The summary section: ED, EDLB and QORV of the atoms in scope (pair-matrix diagonal >= 1),
// their averages per atom, spin lines when the densities carry spin, and with a pathway the
// cyclic delocalization index (smallest QORV of a single atom in scope).
void print_summary(const analysis_arrays& a, const std::string& scope, bool pathway_given);

}  // namespace pravik
