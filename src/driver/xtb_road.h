#pragma once
// The geometry road of a run: a bare geometry (XYZ, molfile/SDF, MOL2, PDB) becomes a full
// wavefunction through the GFN2-xTB model, with the optional dump of the geometry as the model
// sees it, the model's settings and result in the report, advice when it fails, and the FCHK file
// of the model's wavefunction.
#include <string>

#include "core/types.h"

namespace pravik {

// Default --output-xtb file: the input name with its last extension replaced by ".XTB.fchk",
// directory kept (a leading dot of the base name is no extension).
std::string default_xtb_file_name(const std::string& input_file);

// PRAVIK_STAGE = A: the geometry dump, then the end of the run with status 0.
void maybe_dump_stage_a(const wavefunction& wf);

// The model run and its report, then the --output-xtb export. A failed model ends the run with
// status 1 (nothing released); a failed export is a warning.
void run_xtb_geometry_road(wavefunction& wf);

}  // namespace pravik
