#include "driver/cube_exports.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "bop/density.h"
#include "core/console.h"
#include "core/fortran_format.h"
#include "driver/cli.h"
#include "driver/report.h"
#include "core/wavefunction.h"
#include "grid/output_cube.h"
#include "nbo49/archive.h"
#include "nbo49/cube.h"

namespace pravik {

namespace {

using steady = std::chrono::steady_clock;

long long seconds_since(steady::time_point start) {
    return nint(std::chrono::duration<double>(steady::now() - start).count());
}

// A requested density cube that cannot be written because the run has no grid (--cube-size 0
// without a template): one counted warning line naming it.
void warn_cube_not_written(const std::string& label, const std::string& file) {
    con_line("  WARNING: --cube-size 0 without a template cube: the " + label + " cube " + file +
             " is not written.");
    ++warning_count;
    ++unwritten_output_count;
}

// One density cube of the run's grid; the integral of the density over the grid in *integral.
int write_run_cube(const std::string& file, const wavefunction& wf, const Matrix& P, const std::string& title,
                   const cube_scope& scope, double* integral, std::int64_t* counts = nullptr) {
    density_cube_extras ex;
    ex.mask = &scope.mask;
    ex.counts = counts;
    ex.integral = integral;
    ex.template_grid = scope.cloned ? &scope.grid : nullptr;
    int ierr = 0;
    write_density_cube(file, wf, P, scope.N, true, title, ierr, ex);
    return ierr;
}

// One density of the archive lane: D in the basis of the NAOs idx, on the run's grid.
int write_lane_cube(const std::string& file, const Matrix& D, const std::vector<int>& idx, int K,
                    const std::string& label, const cube_scope& scope, double* integral,
                    std::int64_t* counts = nullptr) {
    nbo49_cube_extras ex;
    ex.mask = &scope.mask;
    ex.counts = counts;
    ex.integral = integral;
    ex.template_grid = scope.cloned ? &scope.grid : nullptr;
    int status = 0;
    nbo49_write_density_cube(file, nbo49_full_data, D, idx, K, scope.N, true, label, status, ex);
    return status;
}

// Analysis-basis combination alpha * d_del + beta * d_sub in the AO basis.
Matrix combination_to_ao(const naodata& nao, const analysis_arrays& a, double alpha, double beta) {
    Matrix d(a.n_sub, a.n_sub);
    for (int j = 0; j < a.n_sub; ++j)
        for (int i = 0; i < a.n_sub; ++i) d(i, j) = alpha * a.d_del(i, j) + beta * a.d_sub(i, j);
    Matrix d_ao;
    density_to_ao(nao.T_aonao, d, a.basis_indices, a.n_sub, nao.n_ao, d_ao);
    return d_ao;
}

}  // namespace

std::string settle_cube_scope(const wavefunction& wf, cube_scope& scope) {
    scope = cube_scope{};
    scope.label = scope_label(cli_opts.pathway, cli_opts.fragment);
    scope.mask = scope_atom_mask(cli_opts.pathway, cli_opts.fragment, cli_opts.cube_size, wf.n_atoms);
    scope.N = std::abs(cli_opts.cube_size);
    if (cli_opts.cube_size != 0) return "";
    if (trim(cli_opts.template_cube).empty()) {
        scope.has_grid = false;
        return "";
    }
    int ierr = 0;
    // A .49 archive's exports take the grid through the archive's own reader.
    if (wf.input_format == 4)
        nbo49_read_template_cube_grid(cli_opts.template_cube, scope.grid, ierr);
    else
        read_template_cube_grid(cli_opts.template_cube, scope.grid, ierr);
    if (ierr != 0) return "  ERROR: failed to load cube template, ierr = " + fmt_i0(ierr);
    scope.cloned = true;
    return "";
}

std::string export_ed_cube(const wavefunction& wf, const cube_scope& scope) {
    if (!cli_opts.out_ed.requested) return "";
    const std::string& file = cli_opts.out_ed.file;
    if (!scope.has_grid) {
        warn_cube_not_written("ED", file);
        return "";
    }
    std::string text = "Exporting ED" + trim_right(scope.label) + " to " + trim_right(file) + "...";
    if (text.size() > 80) text.resize(80);
    const bool quiet = console_flags.quiet;
    if (!quiet) print_stage_header(text, true);
    const steady::time_point start = steady::now();
    std::int64_t counts[3] = {0, 0, 0};
    double integral = 0.0;
    const bool lane = wf.input_format == 4;
    int ierr = 0;
    if (lane) {
        // The archive's NAO density on its own basis.
        const Matrix d_full = get_dmnao(nbo49_full_data);
        std::vector<int> full_indices(static_cast<std::size_t>(nbo49_full_data.n_nao));
        for (int i = 0; i < nbo49_full_data.n_nao; ++i) full_indices[i] = i;
        ierr = write_lane_cube(file, d_full, full_indices, nbo49_full_data.n_nao, "ED", scope, &integral, counts);
    } else {
        ierr = write_run_cube(file, wf, wf.D_ao, "ED", scope, &integral, counts);
    }
    if (!quiet) print_stage_time(static_cast<int>(text.size()), seconds_since(start));
    if (ierr != 0)
        return std::string(lane ? "  ERROR: ED cube write (.49 lane) failed, ierr = " : "  ERROR: ED cube write failed, ierr = ") +
               fmt_i0(ierr);
    if (!quiet) {
        con_line("  grid dimensions:   " + fmt_i0(counts[0]) + " x " + fmt_i0(counts[1]) + " x " + fmt_i0(counts[2]));
        con_line("  integrated rho:    " + fmt_f(integral, 14, 6) + "   (N_e = " + fmt_i0(wf.n_electrons) +
                 ",  grid error " + fmt_es(std::fabs(integral - wf.n_electrons), 10, 2) + ")");
    }
    return "";
}

std::string export_result_cubes(const wavefunction& wf, const naodata& nao, const analysis_arrays& a,
                                const Matrix& d_del_ao, const cube_scope& scope) {
    const bool quiet = console_flags.quiet;

    // QORV, EDLB and BDF: the delocalized density, the localized rest and 2 QORV - ED.
    struct density_cube {
        const export_request& request;
        const char* label;
        double alpha, beta;  // alpha * d_del + beta * d_sub
    };
    const density_cube cubes[3] = {{cli_opts.out_qorv, "QORV", 1.0, 0.0},
                                   {cli_opts.out_edlb, "EDLB", -1.0, 1.0},
                                   {cli_opts.out_bdf, "BDF", 2.0, -1.0}};
    for (const density_cube& c : cubes) {
        if (!c.request.requested) continue;
        if (!scope.has_grid) {
            warn_cube_not_written(c.label, c.request.file);
            continue;
        }
        if (!quiet)
            print_section_header(std::string("Exporting ") + c.label + trim_right(scope.label) + " to " +
                                     trim_right(c.request.file) + "...",
                                 true);
        const steady::time_point start = steady::now();
        double reference = 0.0;
        for (int i = 0; i < a.n_sub; ++i) reference += c.alpha * a.d_del(i, i) + c.beta * a.d_sub(i, i);
        double integral = 0.0;
        if (wf.input_format == 4) {
            // The archive lane carries the analysis-basis density to its own AOs.
            Matrix D(a.n_sub, a.n_sub);
            for (int j = 0; j < a.n_sub; ++j)
                for (int i = 0; i < a.n_sub; ++i) D(i, j) = c.alpha * a.d_del(i, j) + c.beta * a.d_sub(i, j);
            const int ierr = write_lane_cube(c.request.file, D, a.basis_indices, a.n_sub, c.label, scope, &integral);
            if (ierr != 0)
                return std::string("  ERROR: ") + c.label + " cube write (.49 lane) failed, ierr=" + fmt_i0(ierr);
            report_integrated_density(integral, reference, seconds_since(start));
            continue;
        }
        const Matrix P = (c.alpha == 1.0 && c.beta == 0.0) ? d_del_ao : combination_to_ao(nao, a, c.alpha, c.beta);
        const int ierr = write_run_cube(c.request.file, wf, P, c.label, scope, &integral);
        if (ierr != 0) return std::string("  ERROR: ") + c.label + " cube write failed, ierr=" + fmt_i0(ierr);
        report_integrated_density(integral, reference, seconds_since(start));
    }

    // Difference maps on the reference cubes' grids (the grid state of the run plays no part).
    struct difference_map {
        const diff_request& request;
        const char* name;
        const char* title;
        double alpha, beta;
    };
    const difference_map maps[4] = {
        {cli_opts.diff_ed, "differential ED", "Differential ED (dED) = ED(this) - ED(reference)", 0.0, 0.0},
        {cli_opts.diff_qorv, "differential QORV", "Differential QORV (dQORV) = QORV(this) - QORV(reference)", 1.0,
         0.0},
        {cli_opts.diff_edlb, "differential EDLB", "Differential EDLB (dEDLB) = EDLB(this) - EDLB(reference)", -1.0,
         1.0},
        {cli_opts.diff_bdf, "differential BDF", "Differential BDF (dBDF) = BDF(this) - BDF(reference)", 2.0, -1.0},
    };
    for (const difference_map& m : maps) {
        if (!m.request.requested) continue;
        if (!quiet) print_section_header(std::string("Exporting ") + m.name + " to " + trim_right(m.request.out) + "...", true);
        const steady::time_point start = steady::now();
        const bool total = m.alpha == 0.0 && m.beta == 0.0;
        const Matrix P = total ? wf.D_ao : (m.beta == 0.0 ? d_del_ao : combination_to_ao(nao, a, m.alpha, m.beta));
        double integral = 0.0;
        int ierr = 0;
        write_difference_cube(m.request.out, wf, P, m.request.ref, m.title, ierr, &integral, &scope.mask);
        if (ierr != 0) return std::string("  ERROR: ") + m.name + " cube write failed, ierr=" + fmt_i0(ierr);
        if (!quiet) {
            con_line(report_line("Integrated difference:", fmt_f(integral, 12, 6) + " e"));
            con_line(report_line("Time:", fmt_i0(seconds_since(start)) + "s"));
            con_line();
        }
    }
    return "";
}

}  // namespace pravik
