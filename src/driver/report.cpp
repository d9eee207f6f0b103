/*
 * Builds the console text of a run, holds the element weights and symbols, and shifts the input
 * geometry. Where a line has both a builder returning a string and a print function, the print
 * function passes the string on to the console, so the layout is decided in the builder. A stage
 * line is written in two calls: print_stage_header leaves it open and print_stage_time closes it,
 * so output in between would land on the same line. The geometry line depends on state shared with
 * the caller, cli_opts and center_translation, which must be set before it is printed.
 */
#include "driver/report.h"

#include <algorithm>
#include <cmath>

#include "core/console.h"
#include "core/fortran_format.h"
#include "driver/cli.h"
#include "nao/element_shells.h"

namespace pravik {

// center_geometry writes its shift to its own T argument. print_center_geometry_line shows this
// variable instead, so the two agree only when the caller stores T here.
std::array<double, 3> center_translation{0.0, 0.0, 0.0};

namespace {

// Standard atomic weights (conventional single values; mass number of the longest-lived isotope
// for elements without a standard weight), Z = 1..118.
constexpr double kAtomicWeights[118] = {
    1.008,     4.002602,  6.94,       9.0121831, 10.81,      12.011,    14.007,    15.999,     18.998403,
    20.1797,   22.989769, 24.305,     26.981538, 28.085,     30.973762, 32.06,     35.45,      39.948,
    39.0983,   40.078,    44.955908,  47.867,    50.9415,    51.9961,   54.938044, 55.845,     58.933194,
    58.6934,   63.546,    65.38,      69.723,    72.63,      74.921595, 78.971,    79.904,     83.798,
    85.4678,   87.62,     88.90584,   91.224,    92.90637,   95.95,     98,        101.07,     102.9055,
    106.42,    107.8682,  112.414,    114.818,   118.71,     121.76,    127.6,     126.90447,  131.293,
    132.905452, 137.327,  138.90547,  140.116,   140.90766,  144.242,   145,       150.36,     151.964,
    157.25,    158.92535, 162.5,      164.93033, 167.259,    168.93422, 173.045,   174.9668,   178.49,
    180.94788, 183.84,    186.207,    190.23,    192.217,    195.084,   196.966569, 200.592,   204.38,
    207.2,     208.9804,  209,        210,       222,        223,       226,       227,        232.0377,
    231.03588, 238.02891, 237,        244,       243,        247,       247,       251,        252,
    257,       258,       259,        262,       267,        270,       269,       270,        270,
    278,       281,       281,        285,       286,        289,       289,       293,        293,
    294,
};

// Indexed by Z - 1, in step with kAtomicWeights. One-letter symbols carry a trailing blank so that
// table columns stay aligned; code that compares symbols has to allow for it.
constexpr const char* kSymbols[118] = {
    "H ", "He", "Li", "Be", "B ", "C ", "N ", "O ", "F ", "Ne", "Na", "Mg", "Al", "Si", "P ", "S ", "Cl", "Ar",
    "K ", "Ca", "Sc", "Ti", "V ", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr",
    "Rb", "Sr", "Y ", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I ", "Xe",
    "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf",
    "Ta", "W ", "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U ", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs",
    "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og",
};

// A fixed-point value with its leading blanks removed (Fortran adjustl + trim).
std::string fixed_left(double x, int w, int d) { return trim(fmt_f(x, w, d)); }

// The eight shell counts of a table row: core s p d f, three blanks, valence s p d f.
std::string shell_counts_text(const ShellCounts& core, const ShellCounts& valence) {
    // Each core count takes two characters and a blank, so the core part is 12 wide and four
    // blanks separate its last digit from the valence part. The last valence count has no trailing
    // blank, which makes the text 12 + 3 + 11 = 26 characters while the counts stay below 100.
    std::string s;
    for (int c : core) s += fmt_i(c, 2) + " ";
    s += "   ";
    for (int l = 0; l < 4; ++l) s += fmt_i(valence[static_cast<std::size_t>(l)], 2) + (l < 3 ? " " : "");
    return s;
}

}  // namespace

void print_section_header(const std::string& text, bool empty_line_before) {
    if (empty_line_before) con_line();
    con_line("> " + trim_right(text));
}

void print_stage_header(const std::string& text, bool empty_line_before) {
    if (empty_line_before) con_line();
    // No newline is written, so the flush is what makes the stage name visible while the stage is
    // still running. Trailing blanks are cut here, hence the text_length given to print_stage_time
    // must be the trimmed length.
    con_write("> " + trim_right(text));
    con_flush();
}

std::string stage_time_text(int text_length, long long seconds) {
    const std::string t = std::to_string(seconds) + "s";
    // 86 is column 88 less the two characters of "> ", which text_length does not include. With a
    // text of 20 characters and 5 seconds, "5s" takes 2 and 86 - 20 - 2 = 64 blanks remain, ending
    // at 2 + 20 + 64 + 2 = 88. A text too long for the line still gets one blank, and the time
    // then runs past column 88.
    const long long blanks = std::max<long long>(1, 86LL - text_length - static_cast<long long>(t.size()));
    return std::string(static_cast<std::size_t>(blanks), ' ') + t;
}

void print_stage_time(int text_length, long long seconds) { con_line(stage_time_text(text_length, seconds)); }

std::string pad_label35(const std::string& label) { return fixed_field(trim_right(label), 35); }

std::string report_line(const std::string& label, const std::string& value) {
    // The value starts in column 40, after 4 + 35 characters.
    return "    " + pad_label35(label) + value;
}

std::string threads_report_line(int asked, int cores, int idle) {
    // The smallest of the three counts limits the run. Asked 16 on 8 cores with 6 idle gives "6 of
    // 16 asked (8 cores, 6 idle)", and thread_notes then returns both of its notes.
    const int used = std::min({asked, cores, idle});
    return report_line("Threads:", fmt_i0(used) + " of " + fmt_i0(asked) + " asked (" +
                                       fmt_count(cores, "core", "cores") + ", " + fmt_i0(idle) + " idle)");
}

std::vector<std::string> thread_notes(int asked, int cores, int idle) {
    std::vector<std::string> notes;
    if (asked > cores)
        notes.push_back("  NOTE: --ncores " + fmt_i0(asked) + " is more than the " +
                        fmt_count(cores, "core", "cores") + " of this machine: at most " +
                        fmt_count(cores, "thread is", "threads are") + " used.");
    // The idle count is compared with what is left after the core limit, so the second note
    // appears only when busy cores lower the number further. With 16 asked, 8 cores and 8 idle,
    // only the first note is returned.
    const int usable = std::min(asked, cores);
    // The teams of the parallel stages keep to the idle cores: a thread that shares its core
    // with another program holds up every one of its team's meetings.
    if (idle < usable)
        notes.push_back("  NOTE: only " + fmt_i0(idle) + " of the " + fmt_count(cores, "core", "cores") +
                        " of this machine " + (idle == 1 ? "is" : "are") +
                        " idle (the others are busy): the parallel stages run on at most " +
                        fmt_count(idle, "thread", "threads") + " instead of " + fmt_i0(usable) + ".");
    return notes;
}

std::string format_int3(int n) {
    if (n < 0 || n > 999) return "***";
    // A single digit is centred in the field instead of right-aligned; the braces build the
    // three-character string directly.
    if (n < 10) return {' ', static_cast<char>('0' + n), ' '};
    return fmt_i(n, 3);
}

// The value starts in column 40, the same column as in report_line. A negative percentage is the
// caller's way to leave that part out, and alpha and beta are read only when unrestricted is set.
std::string population_line(const std::string& label, double value, bool unrestricted, double alpha,
                            double beta, double percentage) {
    std::string line = pad_left(trim_right(label), 30) + std::string(9, ' ') + fixed_left(value, 12, 5);
    if (unrestricted) line += " = " + fixed_left(alpha, 12, 5) + "_a + " + fixed_left(beta, 12, 5) + "_b";
    if (percentage >= 0.0) line += " (~" + fixed_left(percentage, 5, 1) + " %)";
    // The cut to 200 characters comes before the final trim, so a blank left at the cut is removed
    // too.
    if (line.size() > 200) line.resize(200);
    return trim_right(line);
}

void print_population_line(const std::string& label, double value, bool unrestricted, double alpha,
                           double beta, double percentage) {
    con_line(population_line(label, value, unrestricted, alpha, beta, percentage));
}

void print_center_geometry_line() {
    std::string value = "No";
    // The vector is read only when centring was requested; otherwise the line says "No" whatever
    // center_translation holds.
    if (cli_opts.center_requested) {
        value = "Yes | T = ( " + fixed_left(center_translation[0], 20, 5) + ", " +
                fixed_left(center_translation[1], 20, 5) + ", " + fixed_left(center_translation[2], 20, 5) + " )";
    }
    con_line(report_line("Center input geometry:", value));
}

void print_integrated_density(double value, double reference, long long seconds) {
    // From here p = -1 stands for "no percentage". It covers a reference within 1e-10 of zero,
    // which would blow up the division, and joins the negative shares of opposite signs in the
    // single p >= 0 test below.
    const std::string v = trim(fmt_f_fit(value, 12, 5));
    // The percentage says how much of the expected total the grid caught. A BDF total is usually
    // negative and its share still reads (99.9 % of -7.9); a value of the other sign than its total
    // (a positive BDF grid sum against a negative trace) is no share of it, so it is left out.
    const double p = std::fabs(reference) > 1e-10 ? 100.0 * value / reference : -1.0;
    if (p >= 0.0) {
        // From 1000 % on, the share switches to scientific notation, as it would no longer suit
        // the five-character fixed field.
        const std::string pt = std::fabs(p) < 1000.0 ? trim(fmt_f_fit(p, 5, 1)) : trim(fmt_es(p, 8, 1));
        con_line(report_line("Integrated density:", v + " (" + pt + "% of " + trim(fmt_f_fit(reference, 12, 5)) + ")"));
    } else {
        con_line(report_line("Integrated density:", v));
    }
    con_line(report_line("Time:", std::to_string(seconds) + "s"));
    con_line();
}

void report_integrated_density(double value, double reference, long long seconds) {
    if (!console_flags.quiet) print_integrated_density(value, reference, seconds);
}

double standard_atomic_weight(int Z) {
    // 0.0 means "no weight known" and is not a usable mass, so callers have to check Z or the
    // result before weighting with it.
    if (Z < 1 || Z > 118) return 0.0;
    return kAtomicWeights[Z - 1];
}

std::string element_symbol2(int Z) {
    if (Z == 0) return "  ";
    if (Z < 1 || Z > 118) return "??";
    return kSymbols[Z - 1];
}

// T is always overwritten, and stays zero when there are no atoms or a mass is missing. The
// coordinates are changed in place, so a second call with mode "fixed" would shift them again.
void center_geometry(wavefunction& wf, const std::string& mode, std::array<double, 3>& T, int& status) {
    status = 0;
    T = {0.0, 0.0, 0.0};
    const int n = wf.n_atoms;
    if (n < 1) return;
    const std::string m = trim(mode);
    if (m == "fixed") {
        T = cli_opts.translation;
    } else {
        std::array<double, 3> centre{0.0, 0.0, 0.0};
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            double w = 1.0;
            if (m == "mass") {
                const int Z = wf.atomic_numbers[static_cast<std::size_t>(i)];
                // Only the "mass" mode looks at the atomic numbers; the centroid also works with
                // atoms of Z = 0. The range is tested before the lookup because a weight of 0.0
                // would silently drop the atom from the centre.
                if (Z < 1 || Z > 118) {
                    con_line();
                    con_line("  ERROR: no atomic mass available for atom " + std::to_string(i + 1) + " (Z = " +
                             std::to_string(Z) + "); cannot compute center of mass.");
                    status = 1;
                    T = {0.0, 0.0, 0.0};
                    return;
                }
                w = standard_atomic_weight(Z);
            }
            for (int k = 0; k < 3; ++k) centre[static_cast<std::size_t>(k)] += w * wf.coords(i, k);
            total += w;
        }
        // The shift is minus the weighted mean. Two atoms at x = 0 and x = 2 with weight 1 have a
        // sum of 2 and a total of 2, so T is -1 and they end at -1 and +1. The total cannot be
        // zero: there is at least one atom and every weight is positive.
        for (int k = 0; k < 3; ++k) T[static_cast<std::size_t>(k)] = -centre[static_cast<std::size_t>(k)] / total;
    }
    // Moving the atoms in a separate loop, after all weights are known, is what leaves the
    // geometry untouched on the error return above.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) wf.coords(i, k) += T[static_cast<std::size_t>(k)];
}

void print_element_shell_table() {
    const std::string rule(61, '=');
    con_line(rule);
    con_line("  Per-element Core / Valence shell counts (all-electron)");
    con_line("  (s, p, d, f) — Rydberg = anything beyond core+val");
    con_line(rule);
    con_line("   Z  Sym   Core (s p d f)    Valence (s p d f)");
    con_line("  --- ---  ----------------  -------------------");
    // Both sets of counts are reused for every row of the two tables, so each call of
    // core_valence_shells has to set all eight values.
    ShellCounts core{}, valence{};
    for (int Z = 1; Z <= 118; ++Z) {
        // Passing Z itself as the effective charge means that no electrons are replaced by a core
        // potential.
        core_valence_shells(Z, static_cast<double>(Z), core, valence);
        con_line("  " + fmt_i(Z, 3) + "   " + element_symbol2(Z) + "    " + shell_counts_text(core, valence));
    }
    con_line();
    con_line(rule);
    con_line("  Selected ECP cases (Z_eff < Z_atomic):");
    con_line(rule);
    con_line("   Z  Z_eff  Sym   Core (s p d f)    Valence (s p d f)");
    con_line("  --- ----- ---  ----------------  -------------------");
    struct ecp_case {
        int Z;
        double z_eff;
    };
    // Each entry is an atomic number with the charge left for the explicit electrons: {37, 9.0}
    // stands for 37 - 9 = 28 electrons taken over by the potential.
    constexpr ecp_case kCases[] = {{37, 9.0}, {38, 10.0}, {56, 10.0}, {74, 14.0}, {26, 26.0}, {44, 16.0}, {78, 18.0}};
    for (const ecp_case& c : kCases) {
        core_valence_shells(c.Z, c.z_eff, core, valence);
        con_line("  " + fmt_i(c.Z, 3) + "   " + fmt_f(c.z_eff, 5, 1) + "  " + element_symbol2(c.Z) + "    " +
                 shell_counts_text(core, valence));
    }
}

}  // namespace pravik
