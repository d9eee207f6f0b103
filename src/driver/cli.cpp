/*
 * Turns the argument list into the global cli_opts in one pass from left to right, then checks
 * combinations and completes file names. Each option branch stores its values and moves the index
 * past what it consumed. Checks that involve several options wait until the walk is over, so the
 * order of options on the command line does not affect them. Default output names come last
 * because they derive from the input name, which may follow the export options. An error ends the
 * run through cli_fatal or the unknown-option branch, and a help request ends it with status 0.
 */
#include "driver/cli.h"

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/text.h"
#include "driver/help.h"
#include "driver/input.h"
#include "platform/startup.h"

namespace pravik {

// Holds plain defaults until parse_command_line has run; that function resets it first, so nothing
// from before the call survives.
run_options cli_opts;

namespace {

// A help text ends the run with status 0 and nothing on standard error.
[[noreturn]] void end_after_help() {
    // The console text is flushed before the program ends so that the help is not left in a
    // buffer.
    con_flush();
    end_program(0);
}

// The first item of a free-format value: leading blanks skipped, the item ends at a blank, a
// tab, a comma, a slash or the end.
std::string first_item(const std::string& value) {
    // What follows the first item is ignored: "8 cores" gives "8" and "300,400" gives "300". A
    // value that is blank or begins with a comma gives an empty item.
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '\t' && value[j] != ',' && value[j] != '/') ++j;
    return value.substr(i, j - i);
}

}  // namespace

// Integers and reals of option values follow the list-directed forms (E or D exponents, finite
// values, 32-bit integers).
bool parse_cli_int(const std::string& value, int& out) { return list_int(first_item(value), out); }

bool parse_cli_real(const std::string& value, double& out) { return list_real(first_item(value), out); }

std::string input_extension(const std::string& file_name) {
    const std::string name = trim_right(file_name);
    // Scans backwards, so the last dot decides, and a slash met first means the dot belongs to a
    // directory: "run.d/water" has no extension. Testing k before the decrement lets the loop
    // reach index 0 and end at once on an empty name.
    for (std::size_t k = name.size(); k-- > 0;) {
        if (name[k] == '/') return "";
        // Lower case lets the later comparisons use one spelling, so "A.XYZ" gives ".xyz". The
        // result is cut to 16 characters, the dot included.
        if (name[k] == '.') return to_lower(name.substr(k, 16));
    }
    return "";
}

// The directory is dropped, so default outputs go to the working directory and not beside the
// input. "data/h2o.opt.fchk" with ".ED.cube" becomes "h2o.opt.ED.cube": only the last extension is
// replaced.
std::string default_output_name(const std::string& input_file, const std::string& suffix) {
    std::string base = trim_right(input_file);
    const std::size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    // A dot in first place does not start an extension here; cutting at it would leave an empty
    // stem.
    const std::string stem = (dot != std::string::npos && dot > 0) ? base.substr(0, dot) : base;
    return stem + suffix;
}

// Callers have no return after this call and go on to use the value they were checking, so it must
// end the program and never come back.
void cli_fatal(const std::string& message) {
    con_line("  ERROR: " + trim_right(message));
    con_line();
    print_short_help();
    stop_program(1);
}

void parse_command_line() {
    cli_opts = run_options{};
    run_options& o = cli_opts;
    const int n = argument_count();
    // A call without arguments counts as a request for help and not as an error, hence status 0.
    if (n == 0) {
        print_short_help();
        end_after_help();
    }

    // Position of the argument being read, counted from 1. A branch that takes a value moves i
    // onto that value, and the increment at the end of the loop moves past it: for "--basis nmb" i
    // goes from 1 to 2 to 3.
    int i = 1;
    // Argument k with trailing blanks removed, as a blank-padded field would hold it.
    auto arg = [](int k) { return trim_right(get_argument(k)); };
    auto has_next = [&]() { return i + 1 <= n; };
    // A required value: the next argument, whatever it is.
    auto required = [&](const std::string& missing) {
        // Only looks at the value; the caller must advance i. A leading '-' is accepted, which
        // allows "--xyz-charge -1" but also makes "--input --quiet" read "--quiet" as the file
        // name.
        if (!has_next()) cli_fatal(missing);
        return arg(i + 1);
    };
    // An optional file name: taken only when it exists, is not blank and does not start with '-'.
    auto optional_value = [&](std::string& dest) {
        // Returns whether a value was taken and leaves i alone, so each caller advances it on
        // true. When nothing is taken, dest keeps what it had.
        if (!has_next()) return false;
        const std::string& next = get_argument(i + 1);
        if (is_blank(next) || next[0] == '-') return false;
        dest = trim_right(next);
        return true;
    };
    auto optional_file = [&](export_request& req) {
        // A repeated option without a name keeps the name given earlier. A bare word after the
        // option is always taken as its file, even if it was meant as the input.
        req.requested = true;
        if (optional_value(req.file)) ++i;
    };
    auto ref_out = [&](const std::string& name, diff_request& req) {
        // Both names are cleared so that a repeated option starts afresh: after "REF1 OUT1" a
        // second use with only REF2 leaves the output blank, to be given its default name later,
        // and does not write to OUT1.
        req.ref.clear();
        req.out.clear();
        req.requested = true;
        if (!has_next()) cli_fatal(name + " needs a reference cube: " + name + " REF [OUT]");
        const std::string& next = get_argument(i + 1);
        if (is_blank(next) || next[0] == '-') cli_fatal(name + " needs a reference cube file as its first argument");
        req.ref = trim_right(next);
        ++i;
        if (optional_value(req.out)) ++i;
    };
    auto int_value = [&](const std::string& missing, const std::string& invalid) {
        // Unlike required, this helper and real_value advance i themselves. A branch using them
        // must not do so again, or the next option would be skipped.
        int v = 0;
        if (!parse_cli_int(required(missing), v)) cli_fatal(invalid);
        ++i;
        return v;
    };
    auto real_value = [&](const std::string& missing, const std::string& invalid) {
        double v = 0.0;
        if (!parse_cli_real(required(missing), v)) cli_fatal(invalid);
        ++i;
        return v;
    };

    // Options are compared as whole strings, so "--basis=nmb" is an unknown option. When an option
    // is repeated, the later value replaces the earlier one.
    while (i <= n) {
        const std::string a = arg(i);
        if (a == "--input" || a == "-i") {
            o.input_file = required("Missing argument for --input");
            ++i;
        } else if (a == "--global" || a == "-g") {
            // The scope is global unless a fragment or pathway is given.
        } else if (a == "--fragment" || a == "-f") {
            o.fragment = required("Missing argument for --fragment");
            ++i;
        } else if (a == "--pathway" || a == "-p") {
            o.pathway = required("Missing argument for --pathway");
            ++i;
        } else if (a == "--select-nobd" || a == "-s") {
            // The size test lets a lone "-" through as a value; two or more characters starting
            // with '-' are taken for the next option, and then only the table is asked for.
            if (!has_next() || (arg(i + 1).size() >= 2 && arg(i + 1)[0] == '-')) {
                o.nobd_table_only = true;
            } else {
                o.select_nobd = arg(i + 1);
                ++i;
            }
        } else if (a == "--auto-pi" || a == "-a") {
            o.auto_pi = true;
        } else if (a == "--basis" || a == "-b") {
            // Leading blanks and upper case are removed first, so " NMB" is accepted as nmb.
            const std::string v = to_lower(left_adjusted(required("Missing argument for --basis (nao | nmb | nvb)")));
            if (v == "nao") o.basis_code = 1;
            else if (v == "nmb") o.basis_code = 2;
            else if (v == "nvb") o.basis_code = 3;
            else cli_fatal("--basis must be 'nao', 'nmb', or 'nvb'");
            o.basis_given = true;
            ++i;
        } else if (a == "--cube-size" || a == "-c") {
            // Negative sizes are accepted, but 1 and -1 are not. "--cube-size 0 ref.cube" takes
            // both arguments, whereas after "--cube-size 80" the name ref.cube is left to the loop
            // and ends as an unknown option.
            int v = 0;
            if (!parse_cli_int(required("Missing argument for --cube-size"), v)) cli_fatal("Invalid --cube-size value");
            if (v == 1 || v == -1) cli_fatal("Invalid --cube-size (|N| must be 0 or >= 2)");
            o.cube_size = v;
            ++i;
            // Only a zero size may be followed by a template cube.
            if (v == 0 && optional_value(o.template_cube)) ++i;
        } else if (a == "--output" || a == "-o") {
            // Only marks the two exports as requested, so a name given through --output-qorv or
            // --output-nobd is kept in either order. The option takes no value of its own.
            o.out_qorv.requested = true;
            o.out_nobd.requested = true;
        } else if (a == "--output-ed") {
            optional_file(o.out_ed);
        } else if (a == "--output-qorv") {
            optional_file(o.out_qorv);
        } else if (a == "--output-edlb") {
            optional_file(o.out_edlb);
        } else if (a == "--output-bdf") {
            optional_file(o.out_bdf);
        } else if (a == "--output-nobd") {
            optional_file(o.out_nobd);
        } else if (a == "--output-no") {
            optional_file(o.out_no);
        } else if (a == "--output-ao") {
            optional_file(o.out_ao);
        } else if (a == "--output-moa") {
            optional_file(o.out_moa);
        } else if (a == "--output-xtb") {
            optional_file(o.out_xtb);
        } else if (a == "--output-ded") {
            ref_out(a, o.diff_ed);
        } else if (a == "--output-dqorv") {
            ref_out(a, o.diff_qorv);
        } else if (a == "--output-dedlb") {
            ref_out(a, o.diff_edlb);
        } else if (a == "--output-dbdf") {
            ref_out(a, o.diff_bdf);
        } else if (a == "--xyz-center") {
            o.center_requested = true;
            o.center_mode = "geom";
            o.xyz_center_given = true;
            if (has_next()) {
                // The mode is optional: an argument starting with '-' is left for the loop. Any
                // other word is refused here, so that the error names this option and its two
                // modes instead of an unknown option.
                const std::string mode = to_lower(trimmed(get_argument(i + 1)));
                if (mode == "geom" || mode == "mass") {
                    o.center_mode = mode;
                    ++i;
                } else if (!mode.empty() && mode[0] != '-') {
                    cli_fatal("--xyz-center accepts only 'geom' or 'mass'");
                }
            }
        } else if (a == "--xyz-translate") {
            const std::string v = required("Missing argument for --xyz-translate (expect x,y,z)");
            // Three reals separated by commas or blanks; what follows the third is ignored.
            std::array<double, 3> t{};
            std::size_t pos = 0;
            for (double& x : t)
                if (!next_list_real(v, pos, x)) cli_fatal("--xyz-translate expects three reals 'x,y,z' (Angstrom)");
            o.translation = t;
            o.center_requested = true;
            o.center_mode = "fixed";
            // center_mode keeps only the last of the two centering options. This flag and
            // xyz_center_given record that each was used, which the check after the walk needs to
            // refuse them together.
            o.xyz_translate_given = true;
            ++i;
        } else if (a == "--xyz-frame") {
            int v = int_value("Missing argument for --xyz-frame (expect a positive integer)",
                              "--xyz-frame must be a positive integer (1-based structure index)");
            if (v < 1) cli_fatal("--xyz-frame must be a positive integer (1-based structure index)");
            o.xyz_frame = v;
            // Recorded apart from the value, so that the check on geometry input can tell an
            // explicit frame from the default one.
            o.xyz_frame_given = true;
        } else if (a == "--xyz-charge") {
            o.xyz_charge = int_value("Missing argument for --xyz-charge (expect an integer)", "--xyz-charge must be an integer");
            o.xyz_charge_given = true;
        } else if (a == "--xyz-mult") {
            int v = int_value("Missing argument for --xyz-mult (expect a positive integer)",
                              "--xyz-mult must be a positive integer (spin multiplicity 2S+1)");
            if (v < 1) cli_fatal("--xyz-mult must be a positive integer (spin multiplicity 2S+1)");
            o.xyz_mult = v;
            o.xyz_mult_given = true;
        } else if (a == "--xtb-conv") {
            const std::string msg = "Invalid --xtb-conv (expect SCC max|dq| threshold > 0, e.g. 1e-6)";
            double v = real_value("Missing argument for --xtb-conv", msg);
            // The negated form also refuses a NaN, for which v <= 0.0 would be false. The
            // temperature below is tested in the same way but may be 0.
            if (!(v > 0.0)) cli_fatal(msg);
            o.xtb_conv = v;
        } else if (a == "--xtb-etemp") {
            const std::string msg =
                "Invalid --xtb-etemp (expect electronic temperature in Kelvin >= 0; 0 disables Fermi smearing)";
            double v = real_value("Missing argument for --xtb-etemp", msg);
            if (!(v >= 0.0)) cli_fatal(msg);
            o.xtb_etemp = v;
        } else if (a == "--xtb-maxiter") {
            const std::string msg = "Invalid --xtb-maxiter (expect integer > 0)";
            int v = int_value("Missing argument for --xtb-maxiter", msg);
            if (v <= 0) cli_fatal(msg);
            o.xtb_maxiter = v;
        } else if (a == "--xtb-noaes") {
            o.xtb_aes = 0;
        } else if (a == "--xtb-nospin") {
            // Writes the same field as --xtb-spin, so of the two the last one given holds. The two
            // repulsion modes below share nrep_mode in the same manner.
            o.xtb_spin = 0;
        } else if (a == "--xtb-spin") {
            o.xtb_spin = 1;
        } else if (a == "--no-nrep" || a == "--no-fixdm") {
            o.nrep_mode = 1;
        } else if (a == "--force-nrep" || a == "--fixdm-force") {
            o.nrep_mode = 2;
        } else if (a == "--nao-debug") {
            o.nao_debug = true;
        } else if (a == "--nao-debug-atom") {
            // Naming an atom also turns the debug output on, so --nao-debug is not needed beside
            // it. The index is not checked against a range, since no molecule has been read yet.
            o.nao_debug_atom = int_value("Missing argument for --nao-debug-atom",
                                         "Invalid --nao-debug-atom (expect an integer atom index)");
            o.nao_debug = true;
        } else if (a == "--nao-atdiag-form") {
            const std::string v = trim(required("Missing argument for --nao-atdiag-form"));
            // Only fully lower or fully upper case is matched, so "Sds" is refused; "d" and "D"
            // are accepted as short forms of gep.
            if (v == "sds" || v == "SDS") o.atdiag_form = 1;
            else if (v == "gep" || v == "GEP" || v == "d" || v == "D") o.atdiag_form = 0;
            else cli_fatal("--nao-atdiag-form must be 'gep' or 'sds'");
            ++i;
        } else if (a == "--test-overlap") {
            o.test_overlap = true;
        } else if (a == "--test-roundtrip") {
            o.test_roundtrip = true;
            if (optional_value(o.roundtrip_file)) ++i;
        } else if (a == "--test-nao") {
            o.test_nao = true;
        } else if (a == "--probe-conventions") {
            o.probe_conventions = true;
            // The probe switches the overlap test on as well, so it works without --test-overlap.
            o.test_overlap = true;
        } else if (a == "--no-ecp") {
            o.no_ecp = true;
        } else if (a == "--dump-element-table") {
            o.dump_element_table = true;
        } else if (a == "--density-source") {
            o.density_source = std::string(trimmed(required("Missing argument for --density-source"))).substr(0, 8);
            // Trimmed a second time because the cut to 8 characters can end on a blank: "post hf
            // density" becomes "post hf " and then "post hf".
            o.density_source = trim_right(o.density_source);
            ++i;
        } else if (a == "--ncores" || a == "-n") {
            int v = int_value("Missing argument for --ncores", "Invalid --ncores");
            if (v < 1) cli_fatal("Invalid --ncores");
            o.ncores = v;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else if (a == "--help" || a == "-h") {
            // Help takes effect where it stands: an error in an earlier option is reported first,
            // and later options are never looked at.
            print_short_help();
            end_after_help();
        } else if (a == "--full-help") {
            print_full_help();
            end_after_help();
        } else {
            // Not an option (a bare file name included): no empty line before the short help.
            con_line("  ERROR: unknown option: " + a);
            print_short_help();
            stop_program(1);
        }
        ++i;
    }

    // The flags are copied once the walk is complete. Stages such as run_bop_stage read
    // console_flags and not cli_opts, so without this step they would not see the options.
    console_flags.quiet = o.quiet;
    console_flags.verbose = o.verbose;
    console_flags.no_ecp = o.no_ecp;

    // Checks after the walk, in this order.
    if (is_blank(o.input_file) && !o.dump_element_table) cli_fatal("Missing input file. Use --input FILE");
    if (!is_blank(o.fragment) && !is_blank(o.pathway)) cli_fatal("Options --fragment and --pathway are mutually exclusive");
    const std::string ext = input_extension(o.input_file);
    // The checks of ECP cores (and their --no-ecp way through) concern the files of quantum-chemistry
    // programs; bare geometries and .49 archives have none.
    if (o.no_ecp) {
        // The extension is tested first so that a name without one gets its own message before the
        // format is looked up.
        if (ext.empty()) cli_fatal("--no-ecp is only valid with wavefunction input (input file has no extension)");
        const int format = detect_input_format(o.input_file);
        // The comparison relies on the order of the format codes: those from fmt_xyz upwards are
        // taken as geometries. A wavefunction format added after fmt_xyz would be refused here.
        if (format == fmt_unknown || format == fmt_nbo49 || format >= fmt_xyz)
            cli_fatal("--no-ecp is only valid with wavefunction input (.fchk / .fch / .json / .molden / .gms / .tmol)");
    }
    if (o.xyz_center_given && o.xyz_translate_given) cli_fatal("--xyz-center and --xyz-translate are mutually exclusive");
    if (o.center_requested && ext == ".49")
        cli_fatal("--xyz-center / --xyz-translate is not supported for legacy NBO7 .49 input");
    const bool geometry_ext =
        ext == ".xyz" || ext == ".mol" || ext == ".sdf" || ext == ".mol2" || ext == ".pdb" || ext == ".ent";
    // Frame, charge and multiplicity are limited to geometry files. The centering options are not
    // in this group: they are refused only for .49 input and remain valid for wavefunction files.
    if (!geometry_ext) {
        if (o.xyz_frame_given)
            cli_fatal("--xyz-frame is only valid for geometry input (.xyz / .mol / .sdf / .mol2 / .pdb)");
        if (o.xyz_charge_given || o.xyz_mult_given)
            cli_fatal("--xyz-charge / --xyz-mult are only valid for geometry input (.xyz / .mol / .sdf / .mol2 / .pdb)");
    }
    if (o.out_moa.requested && ext == ".49") cli_fatal("--output-moa is not supported for legacy NBO7 .49 input");
    if ((o.diff_ed.requested || o.diff_qorv.requested || o.diff_edlb.requested || o.diff_bdf.requested) && ext == ".49")
        cli_fatal("--output-d{bdf,qorv,edlb,ed} are not supported for legacy NBO7 .49 input");

    // Default names of the requested exports that were given without one.
    auto fill = [&](bool requested, std::string& file, const char* suffix) {
        // A name given by the user is never replaced, and an export that was not requested keeps
        // its blank name. "--output-ed --input h2o.fchk" ends with "h2o.ED.cube".
        if (requested && is_blank(file)) file = default_output_name(o.input_file, suffix);
    };
    static const char* const kBasisSuffix[] = {".NAO.fchk", ".NMB.fchk", ".NVB.fchk"};
    // Codes 1 to 3 map to positions 0 to 2, so code 2 gives ".NMB.fchk". Any other code falls back
    // to position 2, the NVB suffix, which also keeps the index inside the table.
    const int basis_index = (o.basis_code >= 1 && o.basis_code <= 3) ? o.basis_code - 1 : 2;
    fill(o.out_ed.requested, o.out_ed.file, ".ED.cube");
    fill(o.out_qorv.requested, o.out_qorv.file, ".QORV.cube");
    fill(o.out_edlb.requested, o.out_edlb.file, ".EDLB.cube");
    fill(o.out_bdf.requested, o.out_bdf.file, ".BDF.cube");
    fill(o.out_nobd.requested, o.out_nobd.file, ".NOBD.fchk");
    fill(o.out_ao.requested, o.out_ao.file, kBasisSuffix[basis_index]);
    fill(o.out_no.requested, o.out_no.file, ".NO.fchk");
    fill(o.out_moa.requested, o.out_moa.file, ".MOA.txt");
    // Only the output of a difference cube has a default; its reference was required during the
    // walk. The "d" in the suffix keeps "h2o.dED.cube" apart from the plain "h2o.ED.cube" when
    // both are requested.
    fill(o.diff_bdf.requested, o.diff_bdf.out, ".dBDF.cube");
    fill(o.diff_qorv.requested, o.diff_qorv.out, ".dQORV.cube");
    fill(o.diff_edlb.requested, o.diff_edlb.out, ".dEDLB.cube");
    fill(o.diff_ed.requested, o.diff_ed.out, ".dED.cube");
}

}  // namespace pravik
