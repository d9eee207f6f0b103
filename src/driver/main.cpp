#include "driver/main.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "bop/density.h"
#include "core/console.h"
#include "core/identity.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "linalg/threads.h"
#include "core/wavefunction.h"
#include "driver/analysis.h"
#include "driver/basis_check.h"
#include "driver/bop_stage.h"
#include "driver/cli.h"
#include "driver/cube_exports.h"
#include "driver/density_checks.h"
#include "driver/ecp_check.h"
#include "driver/fchk_exports.h"
#include "driver/input.h"
#include "driver/input_summary.h"
#include "driver/nao_stage.h"
#include "driver/population_tables.h"
#include "driver/preflight.h"
#include "driver/report.h"
#include "driver/roundtrip.h"
#include "driver/validation.h"
#include "driver/xtb_road.h"
#include "nao/driver.h"
#include "nao/types.h"
#include "nbo49/archive.h"
#include "nbo49/nao_data.h"
#include "platform/large_pages.h"
#include "readers/fchk.h"
#include "readers/geometry.h"
#include "xtb/basis.h"
#include "platform/startup.h"

namespace pravik {

wavefunction wf;
naodata nao_data;

namespace {

using steady = std::chrono::steady_clock;

// Start of the run clock, read right after the command line has been parsed; the completion
// line measures the total time from here.
steady::time_point g_run_start;

// Whole seconds since `start`, rounded to the nearest integer (halves away from zero).
long long seconds_since(steady::time_point start) {
    return nint(std::chrono::duration<double>(steady::now() - start).count());
}

// One stage line of the report: "> text" left open while the stage runs, completed by its
// time in whole seconds. Nothing is printed under --quiet.
struct stage_line {
    std::string text;
    steady::time_point start;
};

stage_line begin_stage(const std::string& text) {
    if (!console_flags.quiet) print_stage_header(text, false);
    return stage_line{text, steady::now()};
}

void end_stage(const stage_line& stage) {
    if (!console_flags.quiet) print_stage_time(static_cast<int>(stage.text.size()), seconds_since(stage.start));
}

// What a stop releases before the process ends. The stops between loading and the validation
// modes end the process with nothing released; the validation modes and the stages after them
// release the wavefunction (and the NAO data once it has been built).
enum release_flags : unsigned {
    release_nothing = 0,
    release_wavefunction = 1u << 0,
    release_nao = 1u << 1,
};

// Every stop of the run: release what the flags name, then flush, "STOP n" on standard error and
// exit with the status.
[[noreturn]] void stop_run(int status, unsigned release) {
    if (release & release_nao) nao_data_free(nao_data);
    if (release & release_wavefunction) wf_clear(wf);
    stop_program(status);
}

// An error block of the driver: an empty line (which also ends an open stage line), the error
// lines, an empty line, then stop with status 1.
[[noreturn]] void fail_run(const std::vector<std::string>& lines, unsigned release = release_nothing) {
    con_line();
    for (const std::string& l : lines) con_line(l);
    con_line();
    stop_run(1, release);
}

// The program's name in large letters drawn with asterisks; the lines begin in column 35.
constexpr const char* kLogo[3] = {
    "****   ****    **    *  *   ***   *  *",
    "****   ***    ****   *  *    *    *** ",
    "*      *  *   *  *    **    ***   *  *",
};

void print_banner() {
    const std::string rule(88, '_');
    const std::string indent(34, ' ');
    const std::string title = "QORV Analysis";
    con_line(rule);
    con_line();
    con_line(std::string(77, ' ') + "Compilation");
    con_line(pad_right(indent + kLogo[0], 77) + pad_left(std::string(build_date()), 11));
    con_line(indent + kLogo[1]);
    con_line(indent + kLogo[2]);
    con_line();
    con_line(std::string((88 - title.size()) / 2, ' ') + title);
    con_line();
    con_line(rule);
    con_line();
}

// OpenMP team size and BLAS thread count of the numerical stages: --ncores, at most the cores of
// the machine.
void set_thread_counts(int ncores) {
    const int n = std::min(ncores < 1 ? 1 : ncores, usable_cores());
    omp_set_num_threads(n);
    set_blas_threads(n);
}

// The threads of the run, before anything is loaded: with --verbose how many the parallel stages
// may use, and unless --quiet a note for each reason that is fewer than asked. The idle cores are
// read once here; the teams read them again as the run goes on.
void report_threads() {
    if (console_flags.quiet) return;
    const int asked = cli_opts.ncores < 1 ? 1 : cli_opts.ncores;
    const int cores = usable_cores();
    const int idle = std::min(recent_idle_cores(), cores);
    std::vector<std::string> lines;
    if (cli_opts.verbose) lines.push_back(threads_report_line(asked, cores, idle));
    for (const std::string& note : thread_notes(asked, cores, idle)) lines.push_back(note);
    if (lines.empty()) return;
    for (const std::string& l : lines) con_line(l);
    con_line();
}

// --dump-element-table: the table, then stop with status 0; the input is never opened.
[[noreturn]] void dump_element_table_and_stop() {
    print_element_shell_table();
    stop_program(0);
}

// Format of the input by its name; a .49 archive cannot be written back, so the round-trip test
// is switched off for it.
int choose_input_format() {
    const int format = detect_input_format(cli_opts.input_file);
    if (format == fmt_nbo49) cli_opts.test_roundtrip = false;
    return format;
}

// Loading stage: the reader fills wf; a failed read ends the run.
stage_line load_input() {
    stage_line stage = begin_stage("Loading and parsing input file...");
    // The FCHK reader reads its MO records only for the MO-resolved table.
    fchk_read_mo_records = cli_opts.out_moa.requested;
    // The geometry readers take their frame, charge and multiplicity settings from here.
    xyz_frame = cli_opts.xyz_frame;
    xyz_frame_given = cli_opts.xyz_frame_given;
    xyz_charge = cli_opts.xyz_charge;
    xyz_charge_given = cli_opts.xyz_charge_given;
    xyz_mult = cli_opts.xyz_mult;
    xyz_mult_given = cli_opts.xyz_mult_given;
    int status = 0;
    read_input_file(cli_opts.input_file, wf, status);
    if (status != 0) fail_run({"  ERROR: Failed to parse input file."});
    return stage;
}

// --xyz-center / --xyz-translate: rigid translation of the loaded geometry.
void center_loaded_geometry() {
    if (!cli_opts.xyz_center_given && !cli_opts.xyz_translate_given) return;
    int status = 0;
    center_geometry(wf, cli_opts.center_mode, center_translation, status);
    if (status != 0)
        fail_run({"  ERROR: --xyz-center mass requested, but no atomic mass is",
                  "         available for one or more elements in the geometry."});
}

// --output-moa needs canonical MOs of an SCF reference.
void check_moa_request(int format) {
    if (!cli_opts.out_moa.requested) return;
    if (format == fmt_nbo49) fail_run({"  ERROR: --output-moa is not supported for the NBO7 .49 pipeline."});
    if (wf.post_hf_density)
        fail_run({"  ERROR: --output-moa requires an SCF (HF/DFT) reference.",
                  "         The loaded density is post-HF (" + trim_right(wf.density_source) +
                      ") and is not built from canonical MOs,",
                  "         so a per-MO ED/EDLB/QORV decomposition is not well defined."});
    if (wf.n_mo == 0 && wf.n_ao > 0)
        fail_run({"  ERROR: --output-moa requested, but this input carries no", "         MO coefficients."});
}

// What follows the loading stage line: the verbose input summary, the reader's notes, and the
// stop on a fatal message that a reader left in the record (printed also under --quiet).
void report_loaded_input() {
    if (cli_opts.verbose) {
        input_summary_extras extras;
        extras.structures = xyz_n_frames;
        extras.structure_index = xyz_frame_used;
        if (wf.input_format == fmt_nbo49) extras.has_nao_population = nbo49_dmnao_trace(extras.nao_population);
        print_input_summary(wf, extras);
    }
    if (wf.has_reader_notes && !console_flags.quiet) {
        if (!cli_opts.verbose) con_line();  // the summary already ended with an empty line
        con_line(wf.reader_notes);
        con_line();
    }
    // No atom is analysed with a core that no effective core potential has, whatever the format.
    if (!wf.geometry_only) {
        const std::vector<std::string> cores = unknown_core_errors(wf);
        if (!cores.empty()) fail_run(cores);
    }
    // Molden files describe ECP cores only through an optional [Pseudo] block.
    if (wf.input_format == fmt_molden && !cli_opts.no_ecp) check_ecp_by_mulliken(wf);
    // A loaded basis that cannot hold the electrons the atoms are given. Not for a bare geometry
    // (the model's own valence basis comes later, with the core charges it belongs to) nor for an
    // archive (its NAOs and core charges come from the archive's own analysis); one box at a time.
    if (!wf.has_fatal_message && !wf.geometry_only && wf.input_format != fmt_nbo49 && !cli_opts.no_ecp)
        check_basis_holds_electrons(wf);
    if (wf.has_fatal_message) {
        con_line();
        con_line(wf.fatal_message);
        con_line();
        stop_run(1, release_nothing);
    }
}

// The files the run will write and read, before anything is loaded: a mistake found here costs
// nothing, found after the analysis it costs the whole run.
void check_run_files_before_loading(int format) {
    const bool geometry = format == fmt_xyz || format == fmt_mol || format == fmt_mol2 || format == fmt_pdb;
    const std::vector<std::string> errors = check_run_files(cli_opts, geometry);
    if (!errors.empty()) fail_run(errors);
}

// The atom lists against the loaded atoms and the NOBD list against the largest analysis basis
// (the AO basis; for a bare geometry the model's basis), before the model or the NAO build.
void check_run_lists_after_loading() {
    int max_orbitals = wf.n_ao;
    if (wf.geometry_only) {
        int n_core = 0, st = 0;
        gfn2_count_basis(wf.atomic_numbers, max_orbitals, n_core, st);
        if (st != 0) max_orbitals = 0;
    }
    run_options lists = cli_opts;
    if (max_orbitals < 1) lists.select_nobd.clear();  // no bound known: checked by the NOBD stage
    std::vector<std::string> errors = check_run_lists(lists, wf.n_atoms, max_orbitals);
    if (!errors.empty()) {
        // The list parsers' own lines close an open stage line; the error block follows them.
        fail_run(errors);
    }
}

// Atoms far beyond any molecule, or at one position (the model's overlap and the NAO build both
// become singular): refused before the geometry road's model and before any NAO build. Atoms
// nearer than any bond are named in warning lines (printed also under --quiet, not counted), and
// the run goes on.
void check_atom_positions() {
    std::vector<std::string> error = far_atoms(wf);
    if (error.empty()) error = coincident_atoms(wf);
    if (!error.empty()) fail_run(error);
    for (const std::string& line : close_atoms(wf)) con_line(line);
}

// The density must hold the electrons the input states: a damaged or inconsistent file would
// otherwise be analysed into numbers that mean nothing. The archive lane counts the trace of its
// NAO density; a record without an AO density has nothing to compare.
void check_electron_count(int format) {
    double count = 0.0;
    if (format == fmt_nbo49) {
        if (!nbo49_dmnao_trace(count)) return;
    } else {
        int ierr = 0;
        count = trace_DS(wf, ierr);
        if (ierr != 0) return;
    }
    const std::vector<std::string> error = electron_count_mismatch(count, wf.n_electrons);
    if (!error.empty()) fail_run(error, release_wavefunction);
}

// Physics the loaded densities, orbitals, charges and counts must obey (density_checks.h): one
// damaged number must not pass into the analysis as impossible chemistry. A bare geometry gets
// its density from the model and has nothing to check here.
void check_loaded_physics() {
    const std::vector<std::string> error = loaded_physics_errors(wf, nbo49_full_data);
    if (!error.empty()) fail_run(error, release_wavefunction);
}

// --output-xtb only means something for a bare geometry; the warning is not counted.
void warn_unused_output_xtb() {
    if (cli_opts.out_xtb.requested && !wf.geometry_only)
        con_line("  WARNING: --output-xtb applies only to geometry input (.xyz / .mol / .sdf, GFN2-xTB); "
                 "ignored for this input format.");
}

// A bare geometry becomes a wavefunction through the GFN2-xTB model (optionally dumped first).
void run_geometry_road() {
    if (!wf.geometry_only) return;
    maybe_dump_stage_a(wf);
    run_xtb_geometry_road(wf);
}

// A .49 archive tells no core/valence split: the natural valence basis becomes the natural
// minimal basis. An explicit --basis nvb is noted in the verbose NAO summary.
bool g_nbo49_nvb_note = false;

void apply_nbo49_basis_rule(int format) {
    if (format != fmt_nbo49 || cli_opts.basis_code != 3) return;
    cli_opts.basis_code = 2;
    g_nbo49_nvb_note = cli_opts.basis_given;
}

// Validation modes, each only when asked for. --test-overlap ends the run unless --output-ed or
// --probe-conventions asks for more; the probe always ends it.
void run_validation_modes(int format) {
    if (cli_opts.test_overlap) {
        // The archive lane supplies the NAO-density electron count for .49 input.
        double nao_trace = 0.0;
        if (format == fmt_nbo49) nbo49_dmnao_trace(nao_trace);
        const bool pass = print_overlap_test(wf, format == fmt_nbo49, nao_trace);
        if (!cli_opts.out_ed.requested && !cli_opts.probe_conventions)
            stop_run(pass ? 0 : 1, release_wavefunction);
    }
    if (cli_opts.probe_conventions) stop_run(run_convention_probe(wf), release_wavefunction);
    if (cli_opts.test_roundtrip)
        stop_run(run_roundtrip_test(wf, cli_opts.input_file, cli_opts.roundtrip_file), release_wavefunction);
    if (cli_opts.test_nao) {
        apply_nao_debug_setting();
        if (run_nao_self_test(wf, nao_data) != 0) stop_run(1, release_nao | release_wavefunction);
    }
}

// The run's analysis arrays (analysis basis, pair masks, delocalized densities, NOBDs).
analysis_arrays g_analysis;

// Scope label and the atom mask that bounds the CUBE boxes; both stay for the exports.
std::string g_scope_label;
std::vector<std::int32_t> g_atom_mask;

// The grid of the run's cubes (built per cube, cloned from a template, or none).
cube_scope g_cube;

// Scope label, atom mask and grid; a template cube that cannot be read stops the run.
void set_scope() {
    const std::string error = settle_cube_scope(wf, g_cube);
    if (!error.empty()) {
        con_line(error);
        stop_run(1, release_wavefunction);
    }
    const std::vector<std::string> cube_errors = check_cube_outputs(wf, g_cube);
    if (!cube_errors.empty()) fail_run(cube_errors, release_wavefunction);
    g_scope_label = g_cube.label;
    g_atom_mask = g_cube.mask;
}

// --output-ed: the density as loaded, before the NAO stage can correct it.
void run_ed_export() {
    const std::string error = export_ed_cube(wf, g_cube);
    if (!error.empty()) {
        con_line(error);
        stop_run(1, release_wavefunction);
    }
}

// An atom the file gives all its electrons has its core NAOs full; an empty core is an ECP atom
// read as a lighter element or a valence-only basis. A bare geometry's model basis has no core,
// and --no-ecp lets a deliberate file through.
void check_core_shells_filled() {
    if (wf.geometry_only || cli_opts.no_ecp) return;
    check_core_populations(wf, nao_data);
    if (!wf.has_fatal_message) return;
    con_line();
    con_line(wf.fatal_message);
    con_line();
    stop_run(1, release_nao | release_wavefunction);
}

// NAO stage: compute_nao fills nao_data (and may correct the densities of wf); a .49 archive
// gives its own NAOs.
void run_nao_stage() {
    apply_nao_debug_setting();
    if (wf.input_format == fmt_nbo49) {
        const stage_line stage = begin_stage("Recovering natural atomic orbitals (NAO) from .49 archive...");
        int status = 0;
        populate_naodata_from_nbo49(nao_data, status);
        if (status != 0) {
            con_line("  ERROR: populate_naodata_from_nbo49 ierr=" + fmt_i0(status));
            stop_run(1, release_nao | release_wavefunction);
        }
        nao_data.post_hf = wf.post_hf_density;
        end_stage(stage);
        if (cli_opts.verbose) print_nao_verbose_summary(nao_data, cli_opts.basis_code, g_nbo49_nvb_note);
        return;
    }
    const stage_line stage = begin_stage("Building natural atomic orbitals (NAO)...");
    int status = 0;
    compute_nao(wf, nao_data, nao_options_from_cli(), status);
    if (status != 0) {
        con_line("  ERROR: compute_nao ierr=" + fmt_i0(status));
        stop_run(1, release_nao | release_wavefunction);
    }
    end_stage(stage);
    if (cli_opts.verbose) print_nao_verbose_summary(nao_data, cli_opts.basis_code);
    check_core_shells_filled();
}

// --output-no: natural orbitals of the spinless density, their table and the NO file.
void run_natural_orbital_export() {
    if (!cli_opts.out_no.requested) return;
    if (export_natural_orbitals(wf, nao_data, cli_opts.out_no.file, console_flags.quiet) != 0)
        stop_run(1, release_nao | release_wavefunction);
}

// Analysis basis, bond orders, pair masks and the projection.
void run_projection() {
    if (build_analysis_inputs(g_analysis, wf, nao_data, cli_opts.basis_code, cli_opts.pathway, cli_opts.fragment) != 0)
        stop_run(1, release_nao | release_wavefunction);
    run_bop_stage(g_analysis, cli_opts.pathway, cli_opts.fragment);
}

// MO-resolved population table with --output-moa; orbitals that do not give the analysed density
// (their rows would split another density), a missing MO set or a file that cannot be written
// stop the run like every other export.
void write_moa_table() {
    if (!cli_opts.out_moa.requested) return;
    const std::vector<std::string> error = orbital_density_errors(wf);
    if (!error.empty()) fail_run(error, release_nao | release_wavefunction);
    const std::string label = moa_basis_label(cli_opts.basis_code);
    if (write_mo_table(wf, nao_data, g_analysis, label, cli_opts.out_moa.file) != 0)
        stop_run(1, release_nao | release_wavefunction);
}

// NOBDs, their selection and the population tables.
void run_nobd_tables() {
    nobd_stage_settings settings;
    settings.auto_pi = cli_opts.auto_pi;
    settings.select_list = cli_opts.select_nobd;
    settings.select_without_list = cli_opts.nobd_table_only;
    settings.output_nobd = cli_opts.out_nobd.requested;
    settings.output_ao = cli_opts.out_ao.requested;
    settings.quiet = console_flags.quiet;
    settings.verbose = console_flags.verbose;
    settings.basis_code = cli_opts.basis_code;
    if (run_nobd_stage(g_analysis, wf, nao_data, settings) != 0) stop_run(1, release_nao | release_wavefunction);
}

// --output-ao: the analysis-basis NAO vectors, first of the result exports.
void run_nao_vector_export() {
    if (!cli_opts.out_ao.requested) return;
    if (export_nao_vectors(wf, nao_data, g_analysis, cli_opts.basis_code, cli_opts.out_ao.file, console_flags.quiet) !=
        0)
        stop_run(1, release_nao | release_wavefunction);
}

// d_del in the AO basis, built after the NAO vectors and kept until the end of the run.
Matrix g_d_del_ao;

// d_del carried to the AO basis, then the QORV, EDLB and BDF cubes and the difference maps.
void run_cube_exports() {
    g_d_del_ao.clear();
    // Only the QORV cube, its difference map and the NOBD file read d_del in the AO basis.
    if (cli_opts.out_qorv.requested || cli_opts.diff_qorv.requested || cli_opts.out_nobd.requested)
        density_to_ao(nao_data.T_aonao, g_analysis.d_del, g_analysis.basis_indices, g_analysis.n_sub, nao_data.n_ao,
                      g_d_del_ao);
    const std::string error = export_result_cubes(wf, nao_data, g_analysis, g_d_del_ao, g_cube);
    if (!error.empty()) {
        con_line(error);
        stop_run(1, release_nao | release_wavefunction);
    }
}

// --output-nobd (also requested by --output): the NOBDs with d_del in the AO basis as density;
// last of the result exports.
void run_nobd_export() {
    if (!cli_opts.out_nobd.requested) return;
    if (export_nobd_orbitals(wf, nao_data, g_analysis, g_d_del_ao, cli_opts.out_nobd.file, cli_opts.select_nobd,
                             console_flags.quiet) != 0)
        stop_run(1, release_nao | release_wavefunction);
}

// Release at the end of a successful run.
void release_run_data() {
    g_d_del_ao.clear();
    analysis_arrays_free(g_analysis);
    nao_data_free(nao_data);
    wf_clear(wf);
}

// The completion line with the local date, the total time since the run clock started and the
// number of warnings, then an empty line.
void print_completion() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const long long seconds = seconds_since(g_run_start);
    print_build_age_notice(false);
    std::string line = "> Calculation completed";
    if (warning_count > 0)
        line += " (with " + fmt_i0(warning_count) + " " + (warning_count == 1 ? "warning!" : "warnings!") + ")";
    con_line(line + " on " + date + ". Total time: " + fmt_i0(seconds) + "s.");
    con_line();
}

}  // namespace

int program_main(int argc, char** argv) {
    store_arguments(argc, argv);
    setup_threads(1);
    reuse_freed_arrays();
    print_banner();
    parse_command_line();
    g_run_start = steady::now();
    set_thread_counts(cli_opts.ncores);

    if (cli_opts.dump_element_table) dump_element_table_and_stop();
    report_threads();

    const int format = choose_input_format();
    check_run_files_before_loading(format);
    const stage_line loading = load_input();
    center_loaded_geometry();
    check_moa_request(format);
    end_stage(loading);

    report_loaded_input();
    check_run_lists_after_loading();
    check_atom_positions();
    warn_unused_output_xtb();
    run_geometry_road();
    apply_nbo49_basis_rule(format);
    run_validation_modes(format);
    check_electron_count(format);
    check_loaded_physics();

    set_scope();
    run_ed_export();
    run_nao_stage();
    run_natural_orbital_export();
    run_projection();
    write_moa_table();
    run_nobd_tables();
    run_nao_vector_export();
    run_cube_exports();
    run_nobd_export();
    print_summary(g_analysis, g_scope_label, !trim(cli_opts.pathway).empty());

    release_run_data();
    print_completion();
    // A requested file that was not written: the analysis is complete, but whoever checks the
    // status must learn that a file is missing.
    if (unwritten_output_count > 0) stop_program(1);
    return 0;
}

}  // namespace pravik
