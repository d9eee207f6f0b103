#pragma once
// The verbose input summary printed right after loading (--verbose, also under --quiet).
#include <string>

#include "core/types.h"

namespace pravik {

// What the summary needs beyond the record.
struct input_summary_extras {
    // Bare geometry: number of structures in the file and the (1-based) one read.
    int structures = 1;
    int structure_index = 1;
    // .49 input: the sum of the diagonal of the archive's total NAO density, when it has one.
    bool has_nao_population = false;
    double nao_population = 0.0;
};

// Label of a format code as the summary shows it ("Gaussian Formatted Checkpoint File (FCHK)", ...).
std::string summary_format_label(int code);

// The summary block: an empty line, report lines, an empty line. The centring line comes from
// print_center_geometry_line.
void print_input_summary(const wavefunction& wf, const input_summary_extras& extras = {});

}  // namespace pravik
