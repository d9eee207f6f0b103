#include "readers/gamess.h"

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/wavefunction.h"
#include "readers/gamess_atoms.h"
#include "readers/gamess_metadata.h"
#include "readers/gamess_text.h"

namespace pravik {

void parse_gamess_file(const std::string& file_name, wavefunction& wf, int& status) {
    status = 0;
    wf_clear(wf);
    const std::string name = trim_right(file_name);
    wf.source_file = name.substr(0, 512);
    wf.input_format = 6;

    gamess_text text;
    gamess_read_lines(name, text, status);
    if (status != 0) return;

    gamess_metadata meta;
    gamess_read_metadata(text, meta, status);
    if (status != 0) return;
    int p = 0;
    gamess_run_type_gate(text, meta, p, status);
    if (status != 0) return;
    gamess_scf_type_gate(meta, status);
    if (status != 0) return;
    gamess_check_counts(text, meta, status);
    if (status != 0) return;

    gamess_atoms atoms;
    gamess_read_coordinates(text, p, atoms, status);
    if (status != 0) return;
    // Effective nuclear charges: Z minus the core electrons a pseudopotential replaces.
    std::vector<int> n_core;
    gamess_read_ecp_zcore(text, atoms.n_atoms, n_core, status);
    for (int a = 0; a < atoms.n_atoms; ++a)
        if (n_core[a] > 0) atoms.nuclear_charges[a] -= n_core[a];

    con_line("  gamess: the basis table and orbitals of GAMESS-US logs are not read by this build.");
    status = 2;
}

}  // namespace pravik
