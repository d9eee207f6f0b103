#pragma once
// The command line: every option value of a run (`run_options`), the parser with its ordered
// checks and exact messages, and the default output names. Text values are kept without
// trailing blanks and are never cut: a long path is used whole.
#include <array>
#include <string>

namespace pravik {

// An export that writes one file; `file` blank means "not named yet" until the default name
// is filled in after the walk.
struct export_request {
    bool requested = false;
    std::string file;
};

// A difference map: REF is the reference cube, OUT the written file.
struct diff_request {
    bool requested = false;
    std::string ref;
    std::string out;
};

struct run_options {
    std::string input_file;
    std::string fragment;
    std::string pathway;
    std::string select_nobd;          // NOBD selection list
    bool nobd_table_only = false;     // --select-nobd without a list: NOBD table, no selection
    bool auto_pi = false;

    int basis_code = 3;               // 1 nao, 2 nmb, 3 nvb
    bool basis_given = false;
    int cube_size = 100;
    std::string template_cube;        // --cube-size 0 F

    export_request out_ed, out_qorv, out_edlb, out_bdf, out_nobd, out_no, out_ao, out_moa, out_xtb;
    diff_request diff_ed, diff_qorv, diff_edlb, diff_bdf;

    bool center_requested = false;
    std::string center_mode = "geom"; // "geom", "mass" or "fixed"
    bool xyz_center_given = false;
    bool xyz_translate_given = false;
    std::array<double, 3> translation{0.0, 0.0, 0.0};  // Angstrom

    int xyz_frame = 1;
    bool xyz_frame_given = false;
    int xyz_charge = 0;
    bool xyz_charge_given = false;
    int xyz_mult = 1;
    bool xyz_mult_given = false;

    int xtb_spin = 1;
    int xtb_aes = 1;
    int xtb_maxiter = -1;             // -1: not given
    double xtb_etemp = -1.0;          // -1: not given
    double xtb_conv = -1.0;           // -1: not given

    int nrep_mode = 0;                // 0 auto, 1 skip, 2 force
    bool nao_debug = false;
    int nao_debug_atom = 1;
    int atdiag_form = 1;              // 1 'sds', 0 'gep'
    std::string density_source;       // accepted, no effect (8 characters)

    int ncores = 1;
    bool quiet = false;
    bool verbose = false;
    bool no_ecp = false;
    bool test_overlap = false;
    bool test_roundtrip = false;
    std::string roundtrip_file;
    bool test_nao = false;
    bool probe_conventions = false;
    bool dump_element_table = false;
};

// The option values of this run; filled once by parse_command_line, read by the driver.
extern run_options cli_opts;

// Resets cli_opts, walks the stored arguments, applies the checks and fills the default output
// names. Returns only when a run is to follow; help requests end the run with status 0 and
// errors with the error block and status 1.
void parse_command_line();

// "  ERROR: " + message, an empty line, the short help, then stop with status 1.
[[noreturn]] void cli_fatal(const std::string& message);

// Stem of the input file name (directory and last extension removed; a leading dot alone is no
// extension) followed by the suffix.
std::string default_output_name(const std::string& input_file, const std::string& suffix);

// Extension of a file name as the option checks see it: from the last '.' (not behind a '/') to
// the end, at most 16 characters, ASCII letters lower-cased; "" when there is none.
std::string input_extension(const std::string& file_name);

// Strict numeric values of the command line. A value is read like a free-format number: leading
// blanks skipped, the number ends at a blank, comma or slash, and what follows is ignored; the
// number itself must be a plain literal (reals: decimal point and E or D exponent allowed).
// Repeat counts ("2*7"), an empty number ("/", ","), NaN and Inf are invalid.
bool parse_cli_int(const std::string& value, int& out);
bool parse_cli_real(const std::string& value, double& out);

}  // namespace pravik
