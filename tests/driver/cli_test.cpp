// In-process checks of the command-line values: numeric literals, extensions, default names, and
// parses of valid argument lists (the error paths stop the process and are covered by the
// black-box tests in tests/cli/).
#include "driver/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "platform/startup.h"

namespace pravik {
namespace {

// Rows that differ in one character mark the edges of the grammar. A blank, comma or slash ends a
// number, so "8,9" gives 8, but any other character straight after the digits refuses the whole
// text, as in "4abc" and "1.5".
TEST(CliNumbers, IntegerLiterals) {
    struct tc {
        const char* text;
        bool ok;
        int value;
    };
    // The range is that of a 32-bit int: 2147483647 is accepted and 2147483648 is refused rather
    // than wrapped. The smallest value is spelled -2147483647 - 1 because the literal 2147483648
    // does not fit an int before the minus is applied.
    const std::vector<tc> cases = {
        {"4", true, 4},         {"  12", true, 12},      {"+3", true, 3},     {"-7", true, -7},
        {"5 6", true, 5},       {"8,9", true, 8},        {"9/", true, 9},     {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},          {"2147483648", false, 0},
        {"", false, 0},         {"   ", false, 0},       {"4abc", false, 0},  {"2*7", false, 0},
        {"/", false, 0},        {",", false, 0},         {"1.5", false, 0},   {"1e3", false, 0},
        {"+", false, 0},        {"0x10", false, 0},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.text);
        // The start value differs from every expected one, so a call that reports success without
        // storing a number fails. After a refusal v is not looked at.
        int v = -999;
        EXPECT_EQ(parse_cli_int(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(CliNumbers, RealLiterals) {
    struct tc {
        const char* text;
        bool ok;
        double value;
    };
    // Both e and D introduce an exponent, in either case. The two ends of the range differ: 1e-400
    // is accepted as practically zero, while 1e999 is refused.
    const std::vector<tc> cases = {
        {"1e-6", true, 1e-6},  {"1D-6", true, 1e-6},   {"3d0", true, 3.0},   {" .5", true, 0.5},
        {"2.", true, 2.0},     {"-0.25E+1", true, -2.5}, {"300 K", true, 300.0}, {"7", true, 7.0},
        {"1e-400", true, 0.0},  // underflow reads as (nearly) zero
        {"NaN", false, 0},     {"nan", false, 0},      {"Inf", false, 0},    {"-infinity", false, 0},
        {"2*1.0", false, 0},   {"/", false, 0},        {",", false, 0},      {"", false, 0},
        {".", false, 0},       {"1e", false, 0},       {"1e+", false, 0},    {"1e999", false, 0},
        {"0x1p3", false, 0},   {"1.0q", false, 0},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -999.0;
        EXPECT_EQ(parse_cli_real(c.text, v), c.ok);
        if (c.ok) {
            // The relative part scales with the value, about 3e-13 for 300. The absolute 1e-300
            // keeps the tolerance above zero for the expected 0.0 of the underflow row.
            EXPECT_NEAR(v, c.value, 1e-300 + 1e-15 * std::abs(c.value));
        }
    }
}

TEST(CliNames, ExtensionAndDefaultNames) {
    EXPECT_EQ(input_extension("a/b/A.MOLDEN"), ".molden");
    // Only a dot after the last slash counts, so the one in "dir.old" gives no extension.
    EXPECT_EQ(input_extension("dir.old/file"), "");
    EXPECT_EQ(input_extension("file"), "");
    EXPECT_EQ(input_extension(""), "");
    EXPECT_EQ(input_extension(".fchk"), ".fchk");
    // The limit of 16 includes the dot, which leaves 15 letters, a to o.
    EXPECT_EQ(input_extension("x.ABCDEFGHIJKLMNOPQRS"), ".abcdefghijklmno");  // cut to 16

    EXPECT_EQ(default_output_name("../data/benzene.b3lyp.fchk", ".ED.cube"), "benzene.b3lyp.ED.cube");
    // A name that is nothing but an extension is kept whole, since stripping it would leave an
    // empty stem, even though input_extension calls the same text an extension.
    EXPECT_EQ(default_output_name(".fchk", ".ED.cube"), ".fchk.ED.cube");
    EXPECT_EQ(default_output_name("dir/.fchk", ".NO.fchk"), ".fchk.NO.fchk");
    EXPECT_EQ(default_output_name("dir.d/noext", ".MOA.txt"), "noext.MOA.txt");
    EXPECT_EQ(default_output_name("x.y.z", ".QORV.cube"), "x.y.QORV.cube");
    // The path has 700 + 1 + 600 + 5 = 1306 characters; the long folder must neither shorten the
    // stem nor leak into it.
    const std::string long_dir(700, 'd');
    EXPECT_EQ(default_output_name(long_dir + "/" + std::string(600, 'n') + ".fchk", ".ED.cube"),
              std::string(600, 'n') + ".ED.cube");
}

// Parses an argument list in this process and returns the options; the console switches are
// restored afterwards.
run_options parse(const std::vector<std::string>& args) {
    // The list must be complete before any pointer into it is taken: a later insertion could move
    // the strings and leave argv dangling.
    std::vector<std::string> all = {"pravik"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    // This closes the array as main's argv is closed; the count passed below leaves it out.
    argv.push_back(nullptr);
    const ConsoleFlags saved = console_flags;
    store_arguments(static_cast<int>(all.size()), argv.data());
    // It takes no arguments, so store_arguments has to run first, and the result lands in the
    // global cli_opts. Tests parse repeatedly and expect nothing to carry over from the call
    // before.
    parse_command_line();
    console_flags = saved;
    // Returned by value, so an earlier result stays intact when the next parse rewrites cli_opts.
    return cli_opts;
}

TEST(CliParse, DefaultsOfAPlainRun) {
    run_options o = parse({"-i", "x.fchk"});
    EXPECT_EQ(o.input_file, "x.fchk");
    // NVB gets the same code 3, so the code alone does not show whether a basis was chosen;
    // basis_given does.
    EXPECT_EQ(o.basis_code, 3);
    EXPECT_FALSE(o.basis_given);
    EXPECT_EQ(o.cube_size, 100);
    EXPECT_EQ(o.ncores, 1);
    EXPECT_EQ(o.center_mode, "geom");
    EXPECT_FALSE(o.center_requested);
    EXPECT_EQ(o.xtb_maxiter, -1);
    // The default is negative because 0 is a temperature the user can give, as ValueRules does.
    EXPECT_EQ(o.xtb_etemp, -1.0);
    EXPECT_EQ(o.xtb_conv, -1.0);
    EXPECT_EQ(o.xtb_spin, 1);
    EXPECT_EQ(o.xtb_aes, 1);
    EXPECT_EQ(o.atdiag_form, 1);
    EXPECT_EQ(o.nrep_mode, 0);
    EXPECT_EQ(o.nao_debug_atom, 1);
    EXPECT_FALSE(o.out_qorv.requested);
    EXPECT_TRUE(o.out_qorv.file.empty());
}

TEST(CliParse, DefaultOutputNames) {
    // Several outputs come before -i, so their default names can only be formed once the input
    // name is known, whatever the order of the options.
    run_options o = parse({"--output-ed", "--output-ao", "-b", "nmb", "-i", "../data/benzene.b3lyp.json", "-o",
                           "--output-no", "--output-moa", "--output-edlb", "--output-bdf", "--output-ded", "r.cube",
                           "--output-dqorv", "r.cube", "mine.cube", "--output-dedlb", "r.cube", "--output-dbdf",
                           "r.cube", "--output-xtb"});
    EXPECT_EQ(o.out_ed.file, "benzene.b3lyp.ED.cube");
    EXPECT_EQ(o.out_qorv.file, "benzene.b3lyp.QORV.cube");
    EXPECT_EQ(o.out_edlb.file, "benzene.b3lyp.EDLB.cube");
    EXPECT_EQ(o.out_bdf.file, "benzene.b3lyp.BDF.cube");
    EXPECT_EQ(o.out_nobd.file, "benzene.b3lyp.NOBD.fchk");
    // The suffix follows the chosen basis in capitals: nmb gives NMB, and no -b at all gives NVB.
    EXPECT_EQ(o.out_ao.file, "benzene.b3lyp.NMB.fchk");
    EXPECT_EQ(o.out_no.file, "benzene.b3lyp.NO.fchk");
    EXPECT_EQ(o.out_moa.file, "benzene.b3lyp.MOA.txt");
    EXPECT_EQ(o.diff_ed.ref, "r.cube");
    EXPECT_EQ(o.diff_ed.out, "benzene.b3lyp.dED.cube");
    // A difference map takes a reference and then an optional output name. Here a second word
    // follows r.cube and is used; the other maps are followed by an option or nothing and get the
    // default.
    EXPECT_EQ(o.diff_qorv.out, "mine.cube");
    EXPECT_EQ(o.diff_edlb.out, "benzene.b3lyp.dEDLB.cube");
    EXPECT_EQ(o.diff_bdf.out, "benzene.b3lyp.dBDF.cube");
    EXPECT_TRUE(o.out_xtb.requested);
    EXPECT_TRUE(o.out_xtb.file.empty());  // derived later by the geometry road

    EXPECT_EQ(parse({"--output-ao", "-i", "y.49"}).out_ao.file, "y.NVB.fchk");
    EXPECT_EQ(parse({"--output-ao", "-b", "NAO", "-i", "y.fchk"}).out_ao.file, "y.NAO.fchk");
    EXPECT_EQ(parse({"--output-ed", "-i", ".fchk"}).out_ed.file, ".fchk.ED.cube");
    EXPECT_EQ(parse({"--output-ed", "given.cube", "-i", "a.fchk"}).out_ed.file, "given.cube");
    // An optional name starting with '-' is not taken.
    run_options q = parse({"--output-nobd", "-q", "-i", "a.fchk"});
    EXPECT_EQ(q.out_nobd.file, "a.NOBD.fchk");
    EXPECT_TRUE(q.quiet);
    // Every difference-map occurrence first blanks both names.
    run_options d = parse({"--output-ded", "r1.cube", "o1.cube", "--output-ded", "r2.cube", "-i", "a.fchk"});
    EXPECT_EQ(d.diff_ed.ref, "r2.cube");
    // The second occurrence names no output, so o1.cube must not survive beside r2.cube.
    EXPECT_EQ(d.diff_ed.out, "a.dED.cube");
}

TEST(CliParse, ValueRules) {
    run_options o = parse({"-i", "a.fchk", "--select-nobd", "-q"});
    EXPECT_TRUE(o.nobd_table_only);
    EXPECT_TRUE(o.select_nobd.empty());
    o = parse({"-i", "a.fchk", "-s", "-"});
    EXPECT_FALSE(o.nobd_table_only);
    // A lone "-" counts as a value, unlike "-q" above, which left the selection empty.
    EXPECT_EQ(o.select_nobd, "-");
    o = parse({"-i", "a.fchk", "-s"});
    EXPECT_TRUE(o.nobd_table_only);
    o = parse({"-i", "a.fchk", "-s", "1:3,5"});
    EXPECT_EQ(o.select_nobd, "1:3,5");

    o = parse({"-i", "a.fchk", "-c", "0", "ref.cube"});
    EXPECT_EQ(o.cube_size, 0);
    EXPECT_EQ(o.template_cube, "ref.cube");
    o = parse({"-i", "a.fchk", "-c", "-2"});
    // A negative number is taken as the size, not mistaken for an option.
    EXPECT_EQ(o.cube_size, -2);
    EXPECT_TRUE(o.template_cube.empty());

    EXPECT_EQ(parse({"-i", "a.fchk", "-b", "NVB"}).basis_code, 3);
    o = parse({"-i", "a.fchk", "-b", "  nmb"});
    EXPECT_EQ(o.basis_code, 2);
    EXPECT_TRUE(o.basis_given);
    EXPECT_EQ(parse({"-i", "a.fchk", "--nao-atdiag-form", " GEP "}).atdiag_form, 0);
    EXPECT_EQ(parse({"-i", "a.fchk", "--nao-atdiag-form", "D"}).atdiag_form, 0);
    // SDS is also the default form, so gep comes first to show that the later value really
    // overwrites.
    EXPECT_EQ(parse({"-i", "a.fchk", "--nao-atdiag-form", "gep", "--nao-atdiag-form", "SDS"}).atdiag_form, 1);

    o = parse({"-i", "a.xyz", "--xyz-translate", "1.0,-2,3d0"});
    EXPECT_EQ(o.translation[0], 1.0);
    EXPECT_EQ(o.translation[1], -2.0);
    EXPECT_EQ(o.translation[2], 3.0);
    // Giving a translation also switches the centring mode, without --xyz-center.
    EXPECT_EQ(o.center_mode, "fixed");
    EXPECT_TRUE(o.center_requested);
    EXPECT_TRUE(o.xyz_translate_given);

    o = parse({"--xyz-center", "-i", "a.xyz"});
    EXPECT_EQ(o.center_mode, "geom");
    EXPECT_EQ(o.input_file, "a.xyz");
    EXPECT_EQ(parse({"-i", "a.xyz", "--xyz-center", " MASS"}).center_mode, "mass");

    EXPECT_TRUE(parse({"-i", "A.MOLDEN", "--no-ecp"}).no_ecp);
    EXPECT_TRUE(parse({"-i", "a.fchk", "--no-ecp"}).no_ecp);  // the core checks concern every format
    o = parse({"-i", "x.ent", "--xyz-charge", "-2", "--xyz-mult", "3", "--xyz-frame", "4"});
    EXPECT_EQ(o.xyz_charge, -2);
    EXPECT_EQ(o.xyz_mult, 3);
    EXPECT_EQ(o.xyz_frame, 4);

    o = parse({"-i", "a.xyz", "--xtb-conv", "1D-6", "--xtb-etemp", "0", "--xtb-maxiter", "250", "--xtb-noaes",
               "--xtb-nospin"});
    // 1e-6 has no exact binary form, hence the comparison within a few units in the last place.
    EXPECT_DOUBLE_EQ(o.xtb_conv, 1e-6);
    EXPECT_EQ(o.xtb_etemp, 0.0);
    EXPECT_EQ(o.xtb_maxiter, 250);
    EXPECT_EQ(o.xtb_aes, 0);
    EXPECT_EQ(o.xtb_spin, 0);
    EXPECT_EQ(parse({"-i", "a.xyz", "--xtb-nospin", "--xtb-spin"}).xtb_spin, 1);

    // Later occurrences overwrite; the parser keeps the last --ncores.
    EXPECT_EQ(parse({"-n", "2", "--ncores", "6", "-i", "a.fchk"}).ncores, 6);
    EXPECT_EQ(parse({"--no-fixdm", "-i", "a.fchk"}).nrep_mode, 1);
    EXPECT_EQ(parse({"--no-nrep", "--fixdm-force", "-i", "a.fchk"}).nrep_mode, 2);
    o = parse({"--nao-debug-atom", "3", "-i", "a.fchk"});
    EXPECT_TRUE(o.nao_debug);
    EXPECT_EQ(o.nao_debug_atom, 3);
    o = parse({"--probe-conventions", "-i", "a.tmol"});
    EXPECT_TRUE(o.probe_conventions);
    // Probing the conventions turns the overlap test on as well.
    EXPECT_TRUE(o.test_overlap);
    o = parse({"--test-roundtrip", "rt.fchk", "-i", "a.fchk"});
    EXPECT_TRUE(o.test_roundtrip);
    EXPECT_EQ(o.roundtrip_file, "rt.fchk");
    // Leading blanks are dropped before the cut to 8 characters; otherwise two of the eight would
    // be blanks.
    EXPECT_EQ(parse({"--density-source", "  RhoCI-long-name", "-i", "a.fchk"}).density_source, "RhoCI-lo");
    o = parse({"--dump-element-table"});
    EXPECT_TRUE(o.dump_element_table);
    EXPECT_TRUE(o.input_file.empty());
    o = parse({"-g", "-a", "-q", "-v", "-i", "a.fchk"});
    EXPECT_TRUE(o.auto_pi && o.quiet && o.verbose);
}

TEST(CliParse, LongValuesAreKeptWhole) {
    const std::string name = std::string(3000, 'f') + ".fchk";
    run_options o = parse({"-i", name, "-f", std::string(1000, '1')});
    EXPECT_EQ(o.input_file, name);
    EXPECT_EQ(o.fragment.size(), 1000u);
}

TEST(CliParse, MirrorsSwitchesIntoTheConsole) {
    // parse() cannot serve here, because it puts the console switches back before it returns.
    std::vector<std::string> all = {"pravik", "-q", "-v", "--no-ecp", "-i", "a.molden"};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    const ConsoleFlags saved = console_flags;
    store_arguments(static_cast<int>(all.size()), argv.data());
    parse_command_line();
    EXPECT_TRUE(console_flags.quiet);
    EXPECT_TRUE(console_flags.verbose);
    EXPECT_TRUE(console_flags.no_ecp);
    // The checks above are EXPECT, which go on after a failure, so this line is reached and later
    // tests do not inherit the quiet switch.
    console_flags = saved;
}

}  // namespace
}  // namespace pravik
