#include "driver/cube_exports.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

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

// A cube the run will write: its file, what it holds, its grid (the reference's for a difference
// map) and its size.
struct planned_cube {
    std::string file;
    std::string label;
    cubegrid grid;
    bool built = false;  // a box around the scope atoms (its header lengths are checked here)
};

// Bytes of a cube file on the grid with n_atoms atom lines, its two title lines left out: four
// header lines of 42 characters, atom lines of 54, and n1 n2 runs of n3 values of 13 characters
// with a line end after every sixth and after the last.
double cube_bytes(const cubegrid& grid, int n_atoms) {
    const double n1 = static_cast<double>(grid.n_points[0]), n2 = static_cast<double>(grid.n_points[1]);
    const double n3 = static_cast<double>(grid.n_points[2]);
    return 4.0 * 42.0 + 54.0 * n_atoms + n1 * n2 * (13.0 * n3 + std::ceil(n3 / 6.0));
}

std::string gigabytes(double bytes) { return trim(fmt_f(bytes / 1e9, 20, 2)) + " GB"; }

// The folder a file is written into.
std::string folder_of(const std::string& file) {
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    return dir.empty() ? "." : dir.string();
}

}  // namespace

std::vector<std::string> check_cube_outputs(const wavefunction& wf, const cube_scope& scope) {
    std::vector<planned_cube> cubes;
    std::vector<std::string> errors;
    const export_request* densities[4] = {&cli_opts.out_ed, &cli_opts.out_qorv, &cli_opts.out_edlb, &cli_opts.out_bdf};
    const char* density_labels[4] = {"ED", "QORV", "EDLB", "BDF"};
    const bool lane = wf.input_format == 4;
    cubegrid box = scope.grid;
    bool box_built = false;
    for (int k = 0; k < 4; ++k) {
        if (!densities[k]->requested || !scope.has_grid) continue;
        const std::string file = trim_right(densities[k]->file);
        if (!scope.cloned && !box_built) {
            // The box every density cube of the run gets (the exports build the same one); a box
            // that cannot be built (too large for memory) is refused now rather than after the
            // analysis.
            int ierr = 0;
            const std::vector<std::int32_t>* mask = scope.mask.empty() ? nullptr : &scope.mask;
            if (lane)
                nbo49_build_cube_grid(nbo49_full_data.coords, nbo49_full_data.n_atoms, scope.N, box, ierr, mask);
            else
                build_cube_grid(wf, scope.N, box, ierr, mask);
            if (ierr != 0) {
                errors.push_back("  ERROR: the grid of the " + std::string(density_labels[k]) + " cube " + file +
                                 " cannot be built, ierr = " + fmt_i0(ierr));
                return errors;
            }
            box_built = true;
        }
        cubes.push_back(planned_cube{file, density_labels[k], box, !scope.cloned});
    }
    const diff_request* maps[4] = {&cli_opts.diff_ed, &cli_opts.diff_qorv, &cli_opts.diff_edlb, &cli_opts.diff_bdf};
    const char* map_labels[4] = {"dED", "dQORV", "dEDLB", "dBDF"};
    for (int k = 0; k < 4; ++k) {
        if (!maps[k]->requested) continue;
        planned_cube c{trim_right(maps[k]->out), map_labels[k], cubegrid{}, false};
        int ierr = 0;
        read_reference_cube_grid(maps[k]->ref, c.grid, ierr);
        if (ierr == 0) cubes.push_back(c);  // an unreadable reference is reported when it is read
    }

    // The atom lines every cube writes, and the header of each grid.
    const int n_atoms = lane ? nbo49_full_data.n_atoms : wf.n_atoms;
    if (!cubes.empty()) {
        const std::vector<double> lane_charges(nbo49_full_data.atomic_numbers.begin(),
                                               nbo49_full_data.atomic_numbers.end());
        const std::string atom = lane ? cube_atom_field_problem(n_atoms, nbo49_full_data.coords, lane_charges)
                                      : cube_atom_field_problem(n_atoms, wf.coords, wf.nuclear_charges);
        if (!atom.empty()) {
            errors.push_back("  ERROR: " + atom + " does not fit its CUBE atom-line field (F12.6 with a blank before it:");
            errors.push_back("         above -1000 and below 10000 bohr); no cube can be written (--xyz-center geom");
            errors.push_back("         moves the molecule to the origin).");
            return errors;
        }
    }
    for (const planned_cube& c : cubes) {
        const std::string length = cube_length_field_problem(c.grid);
        if (c.built && !length.empty())
            errors.push_back("  ERROR: the grid of the " + c.label + " cube " + c.file + " has its " + length +
                             ", which its CUBE header field (F12.6) cannot hold with a blank before it.");
    }
    if (!errors.empty()) return errors;

    // Size: every cube over 1 GB is announced, and the cubes of one folder together must fit in
    // its free space (a file they replace gives its own size back).
    std::map<std::string, double> need;
    std::map<std::string, std::string> dev_of;
    for (const planned_cube& c : cubes) {
        const double bytes = cube_bytes(c.grid, n_atoms);
        if (bytes > 1e9)
            con_line("  NOTE: the " + c.label + " cube " + c.file + " will take " + gigabytes(bytes) + " (" +
                     fmt_i0(c.grid.n_points[0]) + " x " + fmt_i0(c.grid.n_points[1]) + " x " +
                     fmt_i0(c.grid.n_points[2]) + " points).");
        std::error_code ec;
        double replaced = 0.0;
        if (std::filesystem::is_regular_file(c.file, ec))
            replaced = static_cast<double>(std::filesystem::file_size(c.file, ec));
        need[folder_of(c.file)] += bytes - (ec ? 0.0 : replaced);
    }
    for (const auto& [folder, bytes] : need) {
        struct statvfs fs {};
        if (::statvfs(folder.c_str(), &fs) != 0) continue;
        const double free_bytes = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
        if (bytes > free_bytes)
            errors.push_back("  ERROR: the cubes of this run need " + gigabytes(bytes) + " in " + folder + ", which has " +
                             gigabytes(free_bytes) + " free.");
    }
    return errors;
}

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
        con_line("  integrated rho:    " + fmt_f_fit(integral, 14, 6) + "   (N_e = " + fmt_i0(wf.n_electrons) +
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
            con_line(report_line("Integrated difference:", fmt_f_fit(integral, 12, 6) + " e"));
            con_line(report_line("Time:", fmt_i0(seconds_since(start)) + "s"));
            con_line();
        }
    }
    return "";
}

}  // namespace pravik
