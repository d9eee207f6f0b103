// Black-box runs on real files of the test data with one number, byte or line damaged in a way
// that the readers once read past: a value read up to its first bad character, an occupation
// read as 0, one MO's coefficients written over another's, a document cut in half. Each run now
// ends with the reader's line naming the record and the value, the driver's ERROR line and
// status 1; the undamaged files read as before.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik::test {
namespace {

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t k = s.find(from);
    EXPECT_NE(k, std::string::npos) << from;
    if (k != std::string::npos) s.replace(k, from.size(), to);
    return s;
}

struct Case {
    const char* what;
    std::string path;
    std::string options;
    std::string reader_line;   // the whole line the reader prints, after the open stage line
};

TEST(StrictReadingRun, DamagedFilesOfEveryReaderEndWithTheirLineAndStatus1) {
    const std::string dir = make_temp_dir();
    auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string tmol = read_file(testdata("turbomole/nh3_rhf_dfg.tmol"));
    const std::string molden = read_file(testdata("psi4/molden/h2o_hf_ccpvdz.molden"));
    const std::string json = read_file(project_data("h2o_hf_ccpvtz.orca6.json"));
    const std::string xtb = testdata("damaged/molden_mo_header_lost.molden");
    const std::vector<Case> cases = {
        {"FCHK: asterisk in the last value of a density line", testdata("damaged/fchk_lastfield_asterisk.fchk"), "",
         "  fchk: malformed or truncated section: Total SCF Density (line 190: '-1.51*23162e-02' is not a number)"},
        {"Molden: lost MO header (valence-only xtb file)", xtb, "",
         "  molden: [MO] AO index 1 appears twice in MO 4 (line 72); a block header is missing"},
        {"Molden: lost MO header, ECP check skipped", xtb, "--no-ecp",
         "  molden: [MO] AO index 1 appears twice in MO 4 (line 72); a block header is missing"},
        {"Molden: occupation that does not read", write("occ.molden", replaced(molden, "Occup=  2.00000000000000000e+00", "Occup=  2.0O000000000000000e+00")), "",
         "  molden: [MO] unreadable occupation on line 64: 'Occup=  2.0O000000000000000e+00'"},
        {"Turbomole: one byte of an MO header's keyword",
         write("key.tmol", replaced(tmol, "     2  a      eigenvalue=", "     2  a      eigenvalie=")), "",
         "  tmol/MO: line 86 is neither an MO header nor a line of coefficients: "
         "'2  a      eigenvalie=-.11198073000000D+01   nsaos=45'"},
        {"Turbomole: one byte of an MO number",
         write("number.tmol", replaced(tmol, "     2  a      eigenvalue=", "     3  a      eigenvalue=")), "",
         "  tmol/MO: MO 3 a on line 86 follows MO 1 a (a gap or a repeat in the MO numbers)"},
        {"Turbomole: asterisk in the last coefficient of a line",
         write("coef.tmol", replaced(tmol, "0.17217154500000D-02-.16310763400000D-020.19569502500000D-03",
                                     "0.17217154500000D-02-.16310763400000D-020.19569502*00000D-03")),
         "", "  tmol/MO: malformed coefficient: '0.19569502*00000D-03'"},
        {"JSON: document cut in half", write("cut.json", json.substr(0, json.size() / 2)), "",
         "  json: the document ends after " + std::to_string(json.size() / 2) +
             " bytes with 6 bracket(s) still open; the file is cut short"},
        {"JSON: occupancy that does not read",
         write("occ.json", replaced(json, "\"Occupancy\":2.0,\"OrbitalEnergy\":-0.57", "\"Occupancy\":2.0x,\"OrbitalEnergy\":-0.57")),
         "", "  json: MO 4: 'Occupancy' is not a number: 2.0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_pravik(c.options + " -i " + shq(c.path));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "> Loading and parsing input file..." + c.reader_line + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "\n  ERROR: Failed to parse input file.\n")) << r.out;
    }
}

// The files the damaged ones were made from read and finish.
TEST(StrictReadingRun, TheUndamagedFilesRead) {
    for (const std::string& path : {testdata("psi4/fchk/h2o_hf_ccpvdz.fchk"), testdata("psi4/molden/h2o_hf_ccpvdz.molden"),
                                    testdata("turbomole/nh3_rhf_dfg.tmol"), project_data("h2o_hf_ccpvtz.orca6.json")}) {
        SCOPED_TRACE(path);
        const auto r = run_pravik("-i " + shq(path));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "> Calculation completed")) << r.out;
    }
}

}  // namespace
}  // namespace pravik::test
