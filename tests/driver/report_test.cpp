/*
 * Pins the layout of the run report and the arithmetic of moving a molecule to its centre. The
 * layout tests compare fixed columns, overflow forms and notes with exact strings, while the
 * centring tests check the shifted coordinates, the translation T and the status. Some functions
 * read the globals cli_opts, console_flags and center_translation, so the tests that change these
 * put them back afterwards. Text sent through the console layer is flushed before the capture is
 * read.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "driver/cli.h"

namespace pravik {
namespace {

// Takes a plain function pointer, so whatever fn prints must depend on globals that the caller has
// set beforehand.
std::string captured(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    con_flush();
    return testing::internal::GetCapturedStdout();
}

TEST(ReportLayout, StageTime) {
    const std::string text60(60, 't');
    // The first argument is the length of the stage text without the leading "> ". Here 2 + 60 +
    // 24 blanks + 2 for "7s" make 88.
    const std::string line = "> " + text60 + stage_time_text(60, 7);
    EXPECT_EQ(line.size(), 88u);
    EXPECT_EQ(stage_time_text(60, 7), std::string(24, ' ') + "7s");
    EXPECT_EQ(stage_time_text(85, 12), " 12s");  // at least one blank; the line exceeds 88
    EXPECT_EQ(("> Loading and parsing input file..." + stage_time_text(33, 0)).size(), 88u);
    // With no text, 88 - 2 = 86 characters remain, because the prefix is still counted.
    EXPECT_EQ(stage_time_text(0, 123).size(), 86u);
}

TEST(ReportLayout, FieldsAndLabels) {
    // One digit is centred and two are right-aligned. Negative numbers and those above 999 become
    // asterisks, so the field stays three wide.
    EXPECT_EQ(format_int3(0), " 0 ");
    EXPECT_EQ(format_int3(9), " 9 ");
    EXPECT_EQ(format_int3(42), " 42");
    EXPECT_EQ(format_int3(999), "999");
    EXPECT_EQ(format_int3(1000), "***");
    EXPECT_EQ(format_int3(-1), "***");
    // A longer label is cut to 35 characters, which keeps the value column in place.
    EXPECT_EQ(pad_label35(std::string(40, 'L')), std::string(35, 'L'));
    EXPECT_EQ(pad_label35("Time:"), "Time:" + std::string(30, ' '));
    EXPECT_EQ(report_line("Time:", "3s"), "    Time:" + std::string(30, ' ') + "3s");
    EXPECT_EQ(report_line("Time:", "3s").find("3s"), 39u);  // the value starts in column 40
}

TEST(ReportLayout, PopulationLine) {
    // The label is right-aligned to 30 columns, here 12 + 18, and the value starts nine blanks
    // later. The last argument is the percentage, and a negative one leaves it out.
    EXPECT_EQ(population_line("- core population:", 4.0, false, 0, 0, 9.5),
              std::string(12, ' ') + "- core population:" + std::string(9, ' ') + "4.00000 (~9.5 %)");
    EXPECT_EQ(population_line("- core population:", 4.0, false, 0, 0, -1.0),
              std::string(12, ' ') + "- core population:" + std::string(9, ' ') + "4.00000");
    // Unrestricted: value, alpha/beta part, then the percentage.
    EXPECT_EQ(population_line("ED:", 3.0, true, 1.75, 1.25, 100.0),
              std::string(27, ' ') + "ED:" + std::string(9, ' ') + "3.00000 = 1.75000_a + 1.25000_b (~100.0 %)");
    // A label of 30 characters or more gets no leading blanks; a negative zero keeps its sign.
    EXPECT_EQ(population_line(std::string(31, 'x'), -1e-9, false, 0, 0, -1),
              std::string(31, 'x') + std::string(9, ' ') + "-0.00000");
    // With five decimals 1e9 needs 16 characters, more than the field has, so 12 asterisks are
    // written.
    EXPECT_EQ(population_line("big", 1e9, false, 0, 0, -1), std::string(27, ' ') + "big" + std::string(9, ' ') +
                                                                std::string(12, '*'));
    // The whole line is cut at 200 characters.
    EXPECT_EQ(population_line(std::string(300, 'y'), 1.0, false, 0, 0, -1).size(), 200u);
}

TEST(ReportLayout, IntegratedDensityBlock) {
    testing::internal::CaptureStdout();
    // The arguments are the integrated value, the expected total and the seconds. The share is 3.9
    // / 4.2 = 92.9%.
    print_integrated_density(3.9, 4.2, 5);
    // A zero total allows no division, so the value stands alone.
    print_integrated_density(3.9, 0.0, 0);
    // 3.99 / 0.001 is 399000%, which is too wide and switches to 4.0E+05.
    print_integrated_density(3.99, 0.001, 1);
    // A BDF grid sum of the other sign than its negative total (real GAMESS-US files): no share.
    print_integrated_density(17.28287, -3.62109, 0);
    print_integrated_density(-4.5, 1.0, 0);
    // A negative BDF total keeps its share (water); values too wide for their fields are written
    // in a form that fits, never as asterisks.
    print_integrated_density(-7.90002, -7.90509, 0);
    print_integrated_density(-2.5e7, -1.5e7, 0);
    con_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    // The label has 19 characters and is filled up to 35, so the value starts in the same column
    // as the time.
    const std::string pad = std::string(35 - 19, ' ');
    const std::string time_label = "    Time:" + std::string(30, ' ');
    EXPECT_EQ(out, "    Integrated density:" + pad + "3.90000 (92.9% of 4.20000)\n" + time_label + "5s\n\n" +
                       "    Integrated density:" + pad + "3.90000\n" + time_label + "0s\n\n" +
                       "    Integrated density:" + pad + "3.99000 (4.0E+05% of 0.00100)\n" + time_label + "1s\n\n" +
                       "    Integrated density:" + pad + "17.28287\n" + time_label + "0s\n\n" +
                       "    Integrated density:" + pad + "-4.50000\n" + time_label + "0s\n\n" +
                       "    Integrated density:" + pad + "-7.90002 (99.9% of -7.90509)\n" + time_label + "0s\n\n" +
                       "    Integrated density:" + pad + "-2.50000E+07 (166.7% of -1.50000E+07)\n" + time_label +
                       "0s\n\n");

    // The flags are global, so they are saved here and restored below; otherwise later tests would
    // run quietly.
    const ConsoleFlags saved = console_flags;
    console_flags.quiet = true;
    testing::internal::CaptureStdout();
    report_integrated_density(1.0, 1.0, 0);
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    console_flags = saved;
}

TEST(ReportLayout, CenterGeometryLine) {
    const run_options saved = cli_opts;
    // Default options give the "No" line whatever an earlier test left in cli_opts.
    cli_opts = run_options{};
    EXPECT_EQ(captured(print_center_geometry_line), "    Center input geometry:" + std::string(13, ' ') + "No\n");
    cli_opts.center_requested = true;
    center_translation = {1.5, -0.25, 0.0};
    EXPECT_EQ(captured(print_center_geometry_line),
              "    Center input geometry:" + std::string(13, ' ') + "Yes | T = ( 1.50000, -0.25000, 0.00000 )\n");
    // The translation is set back to zero by hand because restoring cli_opts does not cover it.
    center_translation = {0.0, 0.0, 0.0};
    cli_opts = saved;
}

// Both lists need the same length: the coordinate matrix gets one row per atomic number, but the
// loop writes one row per triple.
wavefunction atoms(std::initializer_list<int> Z, std::initializer_list<std::array<double, 3>> xyz) {
    wavefunction wf;
    wf.n_atoms = static_cast<int>(Z.size());
    wf.atomic_numbers.assign(Z);
    wf.coords = Matrix(wf.n_atoms, 3);
    int i = 0;
    for (const auto& r : xyz) {
        for (int k = 0; k < 3; ++k) wf.coords(i, k) = r[static_cast<std::size_t>(k)];
        ++i;
    }
    return wf;
}

// The threads a run may use and why they are fewer than asked, for a given machine and load (the
// idle cores are an argument, so no case depends on what else the machine runs).
TEST(ReportLayout, ThreadsLineAndNotes) {
    // The number used is the smallest of asked, cores and idle. This note depends on asked and
    // cores alone, so two cases share it.
    const std::string capped =
        "  NOTE: --ncores 9999 is more than the 8 cores of this machine: at most 8 threads are used.";
    const struct {
        int asked, cores, idle;
        std::string line;
        std::vector<std::string> notes;
    } cases[] = {
        {1, 8, 1, "1 of 1 asked (8 cores, 1 idle)", {}},
        {3, 8, 8, "3 of 3 asked (8 cores, 8 idle)", {}},
        {3, 8, 3, "3 of 3 asked (8 cores, 3 idle)", {}},
        {3, 8, 1, "1 of 3 asked (8 cores, 1 idle)",
         {"  NOTE: only 1 of the 8 cores of this machine is idle (the others are busy): the parallel stages run on "
          "at most 1 thread instead of 3."}},
        {9999, 8, 8, "8 of 9999 asked (8 cores, 8 idle)", {capped}},
        {9999, 8, 5, "5 of 9999 asked (8 cores, 5 idle)",
         {capped, "  NOTE: only 5 of the 8 cores of this machine are idle (the others are busy): the parallel stages "
                  "run on at most 5 threads instead of 8."}},
        {2, 1, 1, "1 of 2 asked (1 core, 1 idle)",
         {"  NOTE: --ncores 2 is more than the 1 core of this machine: at most 1 thread is used."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(threads_report_line(c.asked, c.cores, c.idle), "    Threads:                           " + c.line);
        EXPECT_EQ(thread_notes(c.asked, c.cores, c.idle), c.notes);
    }
}

TEST(Centring, Modes) {
    // T and status start with values that no case expects, so a result that was not written would
    // show.
    std::array<double, 3> T{9, 9, 9};
    int status = -1;

    wavefunction one = atoms({8}, {{1.0, -2.0, 3.0}});
    center_geometry(one, "geom", T, status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(one.coords(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(one.coords(0, 2), 0.0);
    // T is what gets added to the coordinates, hence the negative of the centre: y = -2 gives +2.
    EXPECT_DOUBLE_EQ(T[1], 2.0);

    // H at the origin, O at (1,0,0): centre of mass at 15.999/(1.008+15.999).
    wavefunction oh = atoms({1, 8}, {{0, 0, 0}, {1, 0, 0}});
    center_geometry(oh, "mass", T, status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(T[0], -15.999 / (1.008 + 15.999), 1e-14);
    EXPECT_NEAR(oh.coords(1, 0) - oh.coords(0, 0), 1.0, 1e-14);  // only a translation

    wavefunction geo = atoms({1, 8}, {{0, 0, 0}, {1, 2, 4}});
    center_geometry(geo, "geom", T, status);
    // The geometric centre is the plain mean (0.5, 1, 2), without weights; with masses it would
    // lie close to O.
    EXPECT_DOUBLE_EQ(T[0], -0.5);
    EXPECT_DOUBLE_EQ(T[1], -1.0);
    EXPECT_DOUBLE_EQ(T[2], -2.0);

    const run_options saved = cli_opts;
    // The "fixed" mode takes its shift from the global options: 1 + 0.5 = 1.5 in x and 1 - 1 = 0
    // in z.
    cli_opts.translation = {0.5, 0.5, -1.0};
    wavefunction fixed = atoms({6}, {{1, 1, 1}});
    center_geometry(fixed, "fixed", T, status);
    EXPECT_DOUBLE_EQ(fixed.coords(0, 0), 1.5);
    EXPECT_DOUBLE_EQ(fixed.coords(0, 2), 0.0);
    EXPECT_DOUBLE_EQ(T[2], -1.0);
    cli_opts = saved;

    wavefunction empty;
    T = {1, 1, 1};
    // No atoms is not an error: T is reset to zero and status is 0, so no mean over zero atoms is
    // taken.
    center_geometry(empty, "geom", T, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(T, (std::array<double, 3>{0, 0, 0}));
}

TEST(Centring, MassWithoutWeightFails) {
    // Z = 0 has weight 0.0 in the table, which counts as no mass. The first atom is valid, yet
    // neither atom may move, so a failure leaves no half-shifted geometry. The message counts
    // atoms from 1.
    wavefunction wf = atoms({6, 0}, {{1, 1, 1}, {2, 2, 2}});
    std::array<double, 3> T{};
    int status = 0;
    testing::internal::CaptureStdout();
    center_geometry(wf, "mass", T, status);
    con_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n  ERROR: no atomic mass available for atom 2 (Z = 0); cannot compute center of mass.\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(wf.coords(0, 0), 1.0);
    EXPECT_EQ(wf.coords(1, 2), 2.0);
    EXPECT_EQ(T, (std::array<double, 3>{0, 0, 0}));
}

TEST(ElementTables, SymbolsAndWeights) {
    // Symbols are two characters wide, so H carries a blank. Z = 0 gives blanks, while other
    // values outside 1 to 118 give question marks.
    EXPECT_EQ(element_symbol2(0), "  ");
    EXPECT_EQ(element_symbol2(1), "H ");
    EXPECT_EQ(element_symbol2(26), "Fe");
    EXPECT_EQ(element_symbol2(118), "Og");
    EXPECT_EQ(element_symbol2(119), "??");
    EXPECT_EQ(element_symbol2(-3), "??");
    EXPECT_EQ(standard_atomic_weight(6), 12.011);
    EXPECT_EQ(standard_atomic_weight(43), 98.0);
    EXPECT_EQ(standard_atomic_weight(118), 294.0);
    // Outside 1 to 118 the weight is 0.0, the value by which centring by mass recognises an atom
    // it cannot weigh.
    EXPECT_EQ(standard_atomic_weight(0), 0.0);
    EXPECT_EQ(standard_atomic_weight(119), 0.0);
}

}  // namespace
}  // namespace pravik
