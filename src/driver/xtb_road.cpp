/*
 * Turns a bare geometry into a wavefunction by running the GFN2-xTB model and reports on the run.
 * The settings are resolved once into a road_report, which then feeds the stage title, the
 * settings table and the failure text, so the three agree. Control passes from the memory test to
 * the headings, the timed model run, the result lines and last the optional export. Failures
 * before or in the model end the program, while a failed export is only counted. The geometry dump
 * is a separate entry that ends the program itself when requested.
 */
#include "driver/xtb_road.h"

#include <chrono>
#include <cmath>

#include "core/console.h"
#include "core/fortran_format.h"
#include "core/memory_budget.h"
#include "core/wavefunction.h"
#include "driver/cli.h"
#include "driver/report.h"
#include "grid/output_fchk.h"
#include "xtb/basis.h"
#include "xtb/driver.h"
#include "xtb/dumps.h"

namespace pravik {

namespace {

using steady = std::chrono::steady_clock;

void line(const std::string& label, const std::string& value) { con_line(report_line(label, value)); }

// Fixed-point value with 5 decimals, no leading blanks.
std::string fixed5(double x) { return trim(fmt_f(x, 30, 5)); }

// The report's words for the settings the model runs with.
struct road_report {
    gfn2_model_settings set;
    // Narrower than set.spin, which can be on for a closed shell that has nothing to polarise.
    bool spin_polarised = false;
    std::string model;
    std::string stage_text;
};

road_report describe(const wavefunction& wf, const gfn2_run_options& opt) {
    road_report r;
    r.set = gfn2_resolve_settings(wf, opt);
    r.spin_polarised = r.set.spin && (wf.multiplicity > 1 || wf.bs_singlet != 0);
    r.model = r.spin_polarised ? "spGFN2-xTB" : "GFN2-xTB";
    r.stage_text = "Modelling one-electron density at the " + r.model + "/vSTO-nG level...";
    return r;
}

// A value changed by an environment variable says so.
std::string from_env(const std::string& value, bool changed, const char* name) {
    return changed ? value + "  [" + name + "]" : value;
}

// Leaves a progress display open on return; the caller closes it with progress_end once the model
// is back.
void print_settings(const wavefunction& wf, const road_report& r) {
    const double kelvin = gfn2_temperature_kelvin(r.set.kt);
    con_line();
    line("Hamiltonian model:", r.model);
    line("Dispersion correction:", "DFT-D4");
    line("Initial guess:", "SAD");
    line("Algorithm:", "SCC");
    line("Maximum SCC iterations (MAXITER):", fmt_i0(r.set.maxiter));
    line("Convergence criterion (CONV):",
         from_env(trim(fmt_es(r.set.conv_thr, 9, 2) + " (max|dq|)"), r.set.conv_from_env, "PRAVIK_TIGHT_CONV"));
    line("Anisotropic electrostatics (AES):", r.set.aes ? "Enabled" : "Disabled");
    line("Spin polarization (SP):",
         from_env(r.spin_polarised ? "Enabled" : "Disabled", r.set.spin_from_env, "PRAVIK_SPIN/PRAVIK_NOSPIN"));
    line("Fermi smearing (ETEMP):",
         from_env(kelvin > 0.0 ? "Enabled (" + fmt_i0(nint(kelvin)) + " K)" : "Disabled", r.set.etemp_from_env,
                  "PRAVIK_ETEMP"));
    // The two basis lines are left out when the count fails; the rest of the table does not depend
    // on it.
    int n_ao = 0, n_core = 0, st = 0;
    gfn2_count_basis(wf.atomic_numbers, n_ao, n_core, st);
    if (st == 0) {
        line("Effective core potential:", "Yes (" + fmt_i0(n_core) + " core electrons)");
        line("Number of basis functions:", fmt_i0(n_ao) + " (vSTO-nG)");
    }
    progress_begin(100, "    " + pad_label35("SCC progress:"), false);
}

// Failure of the model: what failed, advice when the SCC did not converge, stop with status 1.
[[noreturn]] void model_failed(int status, const road_report& r) {
    // This one status selects both the wording and the advice below; other codes get the error
    // text alone.
    const bool not_converged = status == kGfn2NotConverged;
    if (cli_opts.verbose) {
        line("Total energy:", not_converged ? "SCC did NOT converge after " + fmt_i0(r.set.maxiter) + " iterations!"
                                            : "GFN2-xTB calculation failed (error code " + fmt_i0(status) + ").");
        if (not_converged) {
            con_line();
            con_line("  ERROR: GFN2-xTB did not converge / failed (error code " + fmt_i0(status) + ").");
        }
    } else {
        con_line();
        con_line(not_converged ? "  ERROR: GFN2-xTB did not converge / failed (error code " + fmt_i0(status) + ")."
                               : "  ERROR: GFN2-xTB failed (error code " + fmt_i0(status) + ").");
    }
    // Raising the temperature or the iteration limit helps a slow SCC, not an impossible state.
    if (not_converged) {
        con_line();
        con_line("    To force convergence, adjust one or more GFN2-xTB controls and re-run:");
        con_line();
        con_line("      --xtb-etemp 1000     raise the electronic (Fermi smearing) temperature");
        con_line("      --xtb-maxiter 3000   allow more SCC iterations");
        con_line("      --xtb-conv 1e-3      loosen the SCC convergence threshold");
        con_line();
    }
    stop_program(1);
}

void export_xtb_file(const wavefunction& wf) {
    const std::string given = trim_right(cli_opts.out_xtb.file);
    const std::string file = given.empty() ? default_xtb_file_name(cli_opts.input_file) : given;
    std::string text = "Exporting GFN2-xTB wavefunction to " + file + "...";
    // The cut can leave a blank at the end, hence the second trim. The final length is also what
    // print_stage_time receives, so it must be that of the text printed.
    if (text.size() > 640) text.resize(640);
    text = trim_right(text);
    if (!console_flags.quiet) print_stage_header(text, false);
    const auto start = steady::now();
    int st = 0;
    write_fchk_xtb(file, wf, st);
    if (st == 0) {
        // Quiet mode drops the header and the time, but the warning below is still printed.
        if (!console_flags.quiet)
            print_stage_time(static_cast<int>(text.size()),
                             nint(std::chrono::duration<double>(steady::now() - start).count()));
        return;
    }
    con_line();
    con_line("  WARNING: --output-xtb failed (error code " + fmt_i0(st) + "); continuing.");
    ++unwritten_output_count;
}

}  // namespace

// Examples: "runs/a.b.xyz" gives "runs/a.b.XTB.fchk", and "mol" gives "mol.XTB.fchk".
std::string default_xtb_file_name(const std::string& input_file) {
    const std::string name = trim_right(input_file);
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    // The dot must lie beyond the first character of the base name. In "set.1/mol" the last dot
    // belongs to the directory, and in ".xyz" it sits at base itself, so both names are kept
    // whole.
    const std::string stem = (dot != std::string::npos && dot > base) ? name.substr(0, dot) : name;
    return stem + ".XTB.fchk";
}

void maybe_dump_stage_a(const wavefunction& wf) {
    if (!gfn2_stage_requested('A')) return;
    con_line("STAGE_A_BEGIN Pravik");
    con_line("STAGE_A nat= " + fmt_i0(wf.n_atoms));
    // 17 decimals in ES form are 18 significant digits, enough to read back the same double.
    con_line("STAGE_A charge= " + fmt_es(static_cast<double>(wf.charge), 24, 17));
    // Number of unpaired electrons: a singlet gives 0, a triplet 2.
    con_line("STAGE_A uhf= " + fmt_i0(wf.multiplicity - 1));
    for (int a = 0; a < wf.n_atoms; ++a) {
        std::string l = "STAGE_A atom " + fmt_i0(a + 1) + " Z= " + fmt_i0(wf.atomic_numbers[a]);
        for (int k = 0; k < 3; ++k) {
            l += ' ';
            l += fmt_es(wf.coords(a, k), 24, 17);
        }
        con_line(l);
    }
    con_line("STAGE_A_END");
    stop_program(0);
}

void run_xtb_geometry_road(wavefunction& wf) {
    gfn2_run_options opt;
    opt.print_level = 0;
    opt.maxiter = cli_opts.xtb_maxiter;
    opt.conv = cli_opts.xtb_conv;
    opt.etemp_k = cli_opts.xtb_etemp;
    opt.aes = cli_opts.xtb_aes;
    opt.spin = cli_opts.xtb_spin;
    const road_report r = describe(wf, opt);

    // The model's and the analysis' n x n matrices over the vSTO-nG basis must fit before the
    // model starts, as the wavefunction readers test their basis before reading it.
    {
        int n_ao = 0, n_core = 0, st = 0;
        gfn2_count_basis(wf.atomic_numbers, n_ao, n_core, st);
        // Squared as double because the int product would overflow: 50000 functions give 2.5e9,
        // above the 32-bit limit of 2147483647.
        const double nn = static_cast<double>(n_ao) * static_cast<double>(n_ao);
        // A failed count skips this test and the model is started regardless.
        if (st == 0 && !doubles_fit_in_memory(nn, kRunSquareMatrices)) {
            con_line();
            // The result is not used, as the decision to stop has already been taken above.
            basis_fits_in_memory(n_ao, "ERROR: GFN2-xTB");
            con_line("         The GFN2-xTB model of " + fmt_i0(wf.n_atoms) + " atoms does not fit; nothing is computed.");
            con_line();
            stop_program(1);
        }
    }

    const bool verbose = cli_opts.verbose;
    if (!verbose) {
        if (!console_flags.quiet) print_stage_header(r.stage_text, false);
    } else {
        if (!console_flags.quiet) print_section_header(r.stage_text, false);
        print_settings(wf, r);
    }

    // Started after the headings and settings, so the time covers the model alone.
    const auto start = steady::now();
    int status = 0;
    gfn2_run_result res;
    run_gfn2_xtb(wf, status, opt, &res);
    const long long seconds = nint(std::chrono::duration<double>(steady::now() - start).count());
    // Closed before the status is examined, so that the failure lines do not land inside an open
    // progress display.
    if (verbose) progress_end(status == 0);
    // Does not return, so everything below can rely on a finished wavefunction in wf.
    if (status != 0) model_failed(status, r);

    if (!verbose) {
        if (!console_flags.quiet) print_stage_time(static_cast<int>(r.stage_text.size()), seconds);
    } else {
        line("Total energy:", fixed5(res.e_total) + " Eh  (" + fmt_i0(res.niter) + " SCC iterations)");
        int ierr = 0;
        const double population = trace_DS(wf, ierr);
        // A trace that fails is shown as 0.00000 and does not stop the run.
        line("Electron population (Tr[D*S]):", fixed5(ierr == 0 ? population : 0.0));
        line("SCC time:", fmt_i0(seconds) + "s");
        con_line();
    }

    // Comes last, so a failed export cannot cost the user the energy and population lines.
    if (cli_opts.out_xtb.requested) export_xtb_file(wf);
}

}  // namespace pravik
