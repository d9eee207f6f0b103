/*
 * Chooses a reader from the ending of the input file's name and lets it fill the wavefunction; the
 * file's content plays no part in the choice. read_input_file gets a code from detect_input_format
 * and calls the matching parser, which reports through status. A name without a known ending
 * prints the supported ones, adds a renaming hint where there is one, and sets status to 1.
 * input_format_label turns the same codes into fixed-width text.
 */
#include "driver/input.h"

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"
#include "readers/fchk.h"
#include "readers/gamess.h"
#include "readers/json.h"
#include "nbo49/parser.h"
#include "readers/mol.h"
#include "readers/mol2.h"
#include "readers/molden.h"
#include "readers/pdb.h"
#include "readers/turbomole_reader.h"
#include "readers/xyz.h"

namespace pravik {

namespace {

struct extension_entry {
    const char* ext;
    int code;
};

// Entries must be lower case and include the dot, because the file's extension is lowered and then
// compared as a whole. Several extensions may share one code.
constexpr extension_entry kExtensions[] = {
    {".fchk", fmt_fchk}, {".fch", fmt_fchk},     {".json", fmt_json}, {".molden", fmt_molden},
    {".49", fmt_nbo49},  {".tmol", fmt_turbomole}, {".gms", fmt_gamess}, {".xyz", fmt_xyz},
    {".mol", fmt_mol},   {".sdf", fmt_mol},       {".mol2", fmt_mol2}, {".pdb", fmt_pdb},
    {".ent", fmt_pdb},
};

// The way around for files whose programs give them a name this program does not read: xtb and
// orca_2mkl write Molden files as molden.input, GAMESS-US runs usually end in .log. Empty for
// other names.
std::string rename_hint(const std::string& name) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
    // taken.
    const std::string base = to_lower(name.substr(name.find_last_of('/') + 1));
    if (base.ends_with("molden.input"))
        return "         A Molden file (xtb and orca_2mkl name it molden.input) is read as .molden: rename it to "
               "end in .molden.";
    if (base.ends_with(".log"))
        return "         A GAMESS-US log is read as .gms: rename it to end in .gms (a Gaussian job is read from "
               "its .fchk file).";
    return {};
}

}  // namespace

int detect_input_format(const std::string& file_name) {
    const std::string name = trim_right(file_name);
    if (name.empty()) return fmt_unknown;
    std::size_t k = name.size();
    // The scan runs backwards and stops at a slash, so the dot in "run.d/job" is not taken for an
    // extension. When neither character is found, the last decrement wraps k to npos, which the
    // test after the loop relies on.
    while (k-- > 0) {
        if (name[k] == '/') return fmt_unknown;
        if (name[k] == '.') break;
    }
    if (k == std::string::npos) return fmt_unknown;
    // Extensions longer than 15 characters match nothing.
    if (name.size() - k > 15) return fmt_unknown;
    // The dot stays part of the extension: "job.FCHK" becomes ".fchk".
    const std::string ext = to_lower(std::string_view(name).substr(k));
    for (const extension_entry& e : kExtensions)
        if (ext == e.ext) return e.code;
    return fmt_unknown;
}

void read_input_file(const std::string& file_name, wavefunction& wf, int& status) {
    const int code = detect_input_format(file_name);
    switch (code) {
        case fmt_fchk:
            parse_fchk_file(file_name, wf, status);
            return;
        case fmt_json:
            parse_json_file(file_name, wf, status);
            return;
        case fmt_molden:
            parse_molden_file(file_name, wf, status);
            return;
        case fmt_gamess:
            parse_gamess_file(file_name, wf, status);
            return;
        case fmt_xyz:
            parse_xyz_file(file_name, wf, status);
            return;
        case fmt_turbomole:
            parse_turbomole_file(file_name, wf, status);
            return;
        case fmt_nbo49:
            parse_nbo49_file(file_name, wf, status);
            return;
        case fmt_mol:
            parse_mol_file(file_name, wf, status);
            return;
        case fmt_mol2:
            parse_mol2_file(file_name, wf, status);
            return;
        case fmt_pdb:
            parse_pdb_file(file_name, wf, status);
            return;
        // A new format needs its own case above as well as a table entry; otherwise its files are
        // reported here as unrecognised.
        default:
            con_line("  ERROR: unrecognised input file extension: " + trim_right(file_name));
            con_line("         Supported: .fchk / .fch / .json / .molden / .49 / .tmol / .gms / .xyz / .mol / .sdf / .mol2 / .pdb");
            if (const std::string hint = rename_hint(trim_right(file_name)); !hint.empty()) con_line(hint);
            status = 1;
            return;
    }
}

std::string input_format_label(int code) {
    static const char* const kLabels[] = {
        "Unknown",           "Gaussian FCHK",           "ORCA JSON",           "Molden",
        "NBO7 archive (.49)", "Turbomole (.tmol)",      "GAMESS-US (.gms)",    "XYZ geometry (.xyz)",
        "MDL Molfile (.mol/.sdf)", "Tripos MOL2 (.mol2)", "Protein Data Bank (.pdb)",
    };
    // The code is the index into the labels, so their order must follow the numeric values of the
    // format codes: 4 gives the NBO7 archive. The bound 10 has to grow with the array.
    if (code < 0 || code > 10) return fixed_field("Unknown", 32);
    return fixed_field(kLabels[code], 32);
}

}  // namespace pravik
