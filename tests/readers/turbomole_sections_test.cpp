// Turbomole text model and the $coord, $ecp and $basis parsers on small in-memory texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "readers/reader_test_util.h"
#include "readers/turbomole_sections.h"
#include "test_support.h"

using namespace pravik;

namespace {

std::string line_text(const tmol_text& t, int i) {
    return t.text.substr(static_cast<std::size_t>(t.line_starts[i - 1] - 1), static_cast<std::size_t>(t.line_lens[i - 1]));
}

struct Coord {
    tmol_coords c;
    int status = 0;
    std::string out;
};

// The header line found by tmol_find_section goes straight to the parser, so a text given here has
// to contain a $coord header. The status starts at 0, and the captured output lets a test compare
// the message exactly.
Coord read_coord(const std::string& s) {
    Coord r;
    const tmol_text t = tmol_text_of(s);
    r.out = test::capture_stdout([&] { tmol_read_coord(t, tmol_find_section(t, "$coord"), r.c, r.status); });
    return r;
}

struct Library {
    tmol_basis_library lib;
    int status = 0;
    std::string out;
};

// Works like read_coord for $basis. The library is returned even when the status reports an error,
// because the error test checks the counts left behind.
Library read_basis(const std::string& s) {
    Library r;
    const tmol_text t = tmol_text_of(s);
    r.out = test::capture_stdout([&] { tmol_read_basis_library(t, tmol_find_section(t, "$basis"), r.lib, r.status); });
    return r;
}

}  // namespace

TEST(TmolText, LinesEndAtLineFeedsWithoutCarriageReturns) {
    const tmol_text t = tmol_text_of("a\r\nbb\n\r\nlast\r");
    // The empty third line counts, and so does the last one although no line feed closes it.
    ASSERT_EQ(t.n_lines, 4);
    EXPECT_EQ(line_text(t, 1), "a");
    EXPECT_EQ(line_text(t, 2), "bb");
    EXPECT_EQ(line_text(t, 3), "");
    // A last line without a line feed keeps a final carriage return.
    EXPECT_EQ(line_text(t, 4), "last\r");
    EXPECT_EQ(t.line_starts[3], 9);
    EXPECT_EQ(tmol_line256(t, 2), "bb" + std::string(254, ' '));
    EXPECT_EQ(tmol_line512(t, 9), std::string(512, ' '));
}

TEST(TmolText, LoadRefusesWhatIsNotAReadableRegularFile) {
    const std::string dir = test::make_temp_dir();
    // A sparse file of 2 GiB: refused by its size before anything is read.
    const std::string big = test::write_temp("big.tmol", "$coord\n");
    // 2147483648 is one more than the largest signed 32-bit integer, the first size that no longer
    // fits positions held in an int.
    std::filesystem::resize_file(big, std::uintmax_t{2147483648});
    struct Case {
        const char* name;
        std::string path;
        const char* line;   // empty: no line expected
    } cases[] = {
        {"missing", dir + "/none.tmol", "  tmol: cannot open file: "},
        {"directory", dir, "  tmol: cannot open file: "},
        {"empty", test::write_temp("e.tmol", ""), ""},
        {"2 GiB", big, "  tmol: file too large (2 GiB or more): "},
    };
    // A refused file sets the status to 1 in each case, but the empty file alone does so without
    // printing a line. The text and the status are new in each pass, so no result carries over
    // from the case before.
    for (const Case& c : cases) {
        tmol_text t;
        int st = 0;
        const std::string out = test::capture_stdout([&] { tmol_load_lines(c.path, t, st); });
        EXPECT_EQ(st, 1) << c.name;
        if (*c.line) {
            EXPECT_EQ(out, std::string(c.line) + c.path + "\n") << c.name;
        } else {
            EXPECT_EQ(out, "") << c.name;
        }
    }
    tmol_text t;
    int st = 0;
    // The same loader then accepts a small file. Its second line has no line feed and is still
    // counted.
    tmol_load_lines(test::write_temp("x.tmol", "$coord\n0 0 0 h"), t, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(t.n_lines, 2);
}

TEST(TmolText, SectionHeaderMatchesWholeKeywordsAndSkipsFileReferences) {
    const tmol_text t = tmol_text_of(
        "$coord    file=coord\n"      // 1: control line naming an external file
        "$coordinates\n"              // 2: longer keyword
        " $coord\n"                   // 3: not in column 1
        "$closed shells\n"            // 4
        "$coord  natoms=2\n"          // 5: header with settings
        "$coord\n");                  // 6
    EXPECT_EQ(tmol_find_section(t, "$coord"), 5);
    EXPECT_EQ(tmol_find_section(t, "$closed shells   "), 4);
    EXPECT_EQ(tmol_find_section(t, "$closed"), 4);
    EXPECT_EQ(tmol_find_section(t, "$open shells"), 0);
    EXPECT_EQ(tmol_find_section(tmol_text_of("$coord\tx\n"), "$coord"), 1);
}

TEST(TmolCoord, AtomLinesSymbolsAndErrors) {
    // Comment and blank lines give no atoms, words after the symbol are ignored, and the atom
    // after $end must not be read, so three atoms remain.
    Coord r = read_coord(
        "$coord\n"
        "# a comment\n"
        "  0.0 0.0 0.0  Cl  extra\n"
        "\n"
        "  1.0D0 -2.5 3e-1 H\n"
        "  0 0 1 cl1\n"
        "$end\n"
        "  9 9 9 h\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.c.n_atoms, 3);
    // Symbols are stored in lower case with their digits kept. The label "cl1" still resolves to
    // 17, while "C1" in the table below is refused.
    EXPECT_EQ(r.c.atom_sym, (std::vector<std::string>{"cl", "h", "cl1"}));
    EXPECT_EQ(r.c.atom_z, (std::vector<int>{17, 1, 17}));
    // The second atom mixes a Fortran D exponent, a plain decimal and an e exponent, so each form
    // is checked on one line.
    EXPECT_DOUBLE_EQ(r.c.xyz_bohr(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(r.c.xyz_bohr(1, 1), -2.5);
    EXPECT_DOUBLE_EQ(r.c.xyz_bohr(1, 2), 0.3);

    // Expected messages are compared whole: the offending line is echoed without its leading
    // blanks and a symbol in lower case. A block without atoms is an error whether $end or the end
    // of the text closes it.
    const struct {
        const char* body;
        const char* line;
    } bad[] = {
        {"$coord\n$end\n", "  tmol: $coord block has no atom records\n"},
        {"$coord\n", "  tmol: $coord block has no atom records\n"},
        {"$coord\n  1.0 2.0 3.0\n$end\n", "  tmol: malformed $coord line: 1.0 2.0 3.0\n"},
        {"$coord\n  1.0 2.0 x h\n", "  tmol: malformed $coord line: 1.0 2.0 x h\n"},
        {"$coord\n  0 0 0 q\n", "  tmol: unknown element symbol: q\n"},
        {"$coord\n  0 0 0 C1\n", "  tmol: unknown element symbol: c1\n"},
    };
    for (const auto& b : bad) {
        Coord e = read_coord(b.body);
        EXPECT_EQ(e.status, 3) << b.body;
        EXPECT_EQ(e.out, b.line) << b.body;
    }
    const char* const symbols[] = {
        "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl", "Ar",
        "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br", "Kr",
        "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe",
        "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf",
        "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn"};
    // The table starts at index 0 with hydrogen, so atomic number z sits at z - 1, and 86 is the
    // last element known. Francium, the next one, must give 0.
    for (int z = 1; z <= 86; ++z) EXPECT_EQ(tmol_element_z(symbols[z - 1]), z) << symbols[z - 1];
    EXPECT_EQ(tmol_element_z("  b"), 5);
    EXPECT_EQ(tmol_element_z("fr"), 0);
}

TEST(TmolEcp, HeadersAndCoreCounts) {
    const tmol_text t = tmol_text_of(
        "$ecp\n"
        "  ncore = 10\n"              // before any element: ignored
        "*\n"
        "Ag def2-ecp\n"
        "*\n"
        "  ncore =  28    lmax =  3\n"
        "#  coefficient  r^n  exponent\n"
        "i def2-ecp\n"
        "  ncore = -4\n"              // negative: ignored
        "$end\n");
    tmol_ecp_table e;
    tmol_read_ecp(t, 1, e);
    // The ncore line ahead of the first element header must neither create an entry nor be carried
    // over to silver.
    ASSERT_EQ(e.n_ecp, 2);
    EXPECT_EQ(e.ecp, (std::vector<std::string>{"ag", "i"}));
    // Iodine keeps the core count 0 because its -4 is dropped; silver takes 28 from a line that
    // also sets lmax.
    EXPECT_EQ(e.ncore, (std::vector<int>{28, 0}));

    // The 66 headers use only ten different labels, x0 to x9, and repeated labels still take
    // separate entries. Reading stops at the 65th header, so the last stored count is 63, the one
    // belonging to k = 63.
    std::string many = "$ecp\n";
    for (int k = 0; k < 66; ++k)
        many.append(1, 'x').append(std::to_string(k % 10)).append(" my-ecp\n  ncore = ").append(std::to_string(k)).append(1, '\n');
    tmol_ecp_table f;
    const std::string out = test::capture_stdout([&] { tmol_read_ecp(tmol_text_of(many), 1, f); });
    EXPECT_EQ(f.n_ecp, 64);
    EXPECT_EQ(f.ncore.back(), 63);
    EXPECT_EQ(out, "  tmol/$ecp: more than 64 ECP'd elements; stopping at 64\n");
}

TEST(TmolBasis, ExponentLettersShellOrderAndOwnPrimitives) {
    // The two texts differ in the exponent letter and in a blank line between primitives, which is
    // skipped without counting towards the three announced.
    Library d = read_basis("$basis\n*\nh def2-SVP\n*\n   3  s\n 0.1D+02 0.2D0\n 1.0d0 0.5\n\n 0.1 0.3\n*\n$end\n");
    Library e = read_basis("$basis\n*\nh def2-SVP\n*\n   3  s\n 0.1E+02 0.2E0\n 1.0e0 0.5\n 0.1 0.3\n*\n$end\n");
    ASSERT_EQ(d.status, 0) << d.out;
    ASSERT_EQ(d.lib.n_lib_prims, 3);
    EXPECT_EQ(d.lib.lib_prim_exp, e.lib.lib_prim_exp);
    EXPECT_EQ(d.lib.lib_prim_coef, e.lib.lib_prim_coef);
    EXPECT_EQ(d.lib.lib_prim_exp, (std::vector<double>{10.0, 1.0, 0.1}));

    // p, s, d, s in the file end as s, s, p, d; each shell keeps its own primitives.
    Library r = read_basis(
        "$basis\n*\nC name\n*\n"
        "  1 p\n 3.0 1.0\n"
        "  2 S\n 2.0 0.6\n 0.2 0.5\n"
        "  1 d\n 0.8 1.0\n"
        "  1 s\n 0.05 1.0\n"
        "*\nh name\n  1 s\n 1.0 1.0\n$end\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.lib.n_elem, 2);
    EXPECT_EQ(r.lib.lib_elem_sym, (std::vector<std::string>{"c", "h"}));
    // First and last shell are numbered from 1 and both inclusive: carbon owns shells 1 to 4 and
    // hydrogen only shell 5.
    EXPECT_EQ(r.lib.lib_elem_shell_first, (std::vector<int>{1, 5}));
    EXPECT_EQ(r.lib.lib_elem_shell_last, (std::vector<int>{4, 5}));
    EXPECT_EQ(r.lib.lib_shell_l, (std::vector<int>{0, 0, 1, 2, 0}));
    EXPECT_EQ(r.lib.lib_shell_nprim, (std::vector<int>{2, 1, 1, 1, 1}));
    // Only the shells are sorted; the primitives stay in file order. The p shell read first holds
    // primitive 1, the two-term s shell 2 and 3, d 4, the later s 5 and hydrogen 6. Sorted as s,
    // s, p, d, the starts become 2, 5, 1, 4, followed by 6.
    EXPECT_EQ(r.lib.lib_shell_prim_start, (std::vector<int>{2, 5, 1, 4, 6}));
    // The result is a position counted from 1, or 0 when the element is absent. Letter case and
    // leading blanks do not affect the search.
    EXPECT_EQ(tmol_find_basis_element("H", r.lib.lib_elem_sym, r.lib.n_elem), 2);
    EXPECT_EQ(tmol_find_basis_element("cl", r.lib.lib_elem_sym, r.lib.n_elem), 0);
    EXPECT_EQ(tmol_find_basis_element(" c", r.lib.lib_elem_sym, r.lib.n_elem), 1);

    // A surplus primitive line is read as an element header named after the exponent.
    Library s = read_basis("$basis\nh x\n  1 s\n 1.0 1.0\n 2.5 0.3\n  1 p\n 1.0 1.0\n$end\n");
    ASSERT_EQ(s.status, 0) << s.out;
    // The stored symbol keeps two characters, so "2.5" becomes "2.". The p shell that follows then
    // belongs to this element, whose first shell is number 2.
    EXPECT_EQ(s.lib.lib_elem_sym, (std::vector<std::string>{"h", "2."}));
    EXPECT_EQ(s.lib.lib_elem_shell_first[1], 2);

    // A $basis block without content is accepted, unlike an empty $coord block.
    Library empty = read_basis("$basis\n$end\n");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.lib.n_elem, 0);
    EXPECT_EQ(empty.lib.n_lib_shells, 0);
}

TEST(TmolBasis, ContentErrorsStopBeforeAnythingIsStored) {
    std::string many_elements = "$basis\n";
    for (int k = 0; k < 65; ++k) many_elements += "h name\n";
    std::string many_shells = "$basis\nh name\n";
    // A shell announcing no primitives needs no further lines, so the shell limit is reached
    // without touching the primitive limit.
    for (int k = 0; k < 4097; ++k) many_shells += "  0 s\n";
    std::string many_prims = "$basis\nh name\n";
    // Each of the five shells is complete, so the running total of up to 40000 primitives triggers
    // the error, not a single count or a missing line.
    for (int k = 0; k < 5; ++k) {
        many_prims += "  8000 s\n";
        for (int p = 0; p < 8000; ++p) many_prims += " 1.0 1.0\n";
    }
    // An announced count is judged before the lines are read: 2000000000 exceeds the primitive
    // limit at once, while 30 is allowed and fails only when the text runs out. Inside a shell
    // block a star is no separator but a malformed primitive.
    const struct {
        const char* name;
        std::string body;
        std::string line;
    } cases[] = {
        {"shell first", "$basis\n  1 s\n 1.0 1.0\n", "  tmol/$basis: shell header before any element header"},
        {"eof", "$basis\nh x\n  2 s\n 1.0 1.0\n", "  tmol/$basis: unexpected EOF inside shell block"},
        {"eof after blank", "$basis\nh x\n  2 s\n 1.0 1.0\n\n", "  tmol/$basis: unexpected EOF inside shell block"},
        {"star in primitives", "$basis\nh x\n  2 s\n 1.0 1.0\n*\n 1.0 1.0\n",
         "  tmol/$basis: malformed primitive line: *"},
        {"one number", "$basis\nh x\n  1 s\n 1.0\n", "  tmol/$basis: malformed primitive line: 1.0"},
        {"classify", "$basis\nh x\n  1 s\n 1.0 1.0\nlonely\n", "  tmol/$basis: cannot classify line: lonely"},
        {"negative count", "$basis\nh x\n  -3 s\n 1.0 1.0\n  1 s\n 1.0 1.0\n",
         "  tmol/$basis: negative primitive count on shell line: -3 s"},
        {"count beyond file", "$basis\nh x\n  2000000000 s\n 1.0 1.0\n", "  tmol/$basis: too many primitives"},
        {"count beyond text", "$basis\nh x\n  30 s\n 1.0 1.0\n", "  tmol/$basis: unexpected EOF inside shell block"},
        {"elements", many_elements, "  tmol/$basis: too many elements (recompile with larger MAX_ELEM)"},
        {"shells", many_shells, "  tmol/$basis: too many shells (recompile with larger MAX_SHELLS)"},
        {"primitives", many_prims, "  tmol/$basis: too many primitives"},
    };
    for (const auto& c : cases) {
        Library r = read_basis(c.body);
        EXPECT_EQ(r.status, 3) << c.name;
        EXPECT_EQ(r.out, c.line + "\n") << c.name;
        // After an error the counts must still lie within the limits, and the primitive count must
        // match its array, so a caller never sees a half-counted entry.
        EXPECT_LE(r.lib.n_lib_shells, tmol_max_shells) << c.name;
        EXPECT_LE(r.lib.n_lib_prims, tmol_max_prims) << c.name;
        EXPECT_LE(r.lib.n_elem, tmol_max_elem) << c.name;
        EXPECT_EQ(r.lib.n_lib_prims, static_cast<int>(r.lib.lib_prim_exp.size())) << c.name;
    }
    // A zero count reads no primitive line.
    Library z = read_basis("$basis\nh x\n  0 s\n  1 p\n 1.0 1.0\n$end\n");
    ASSERT_EQ(z.status, 0) << z.out;
    EXPECT_EQ(z.lib.lib_shell_nprim, (std::vector<int>{0, 1}));
    // The empty shell consumes nothing, so the next shell has the same start, 1. Ranges must
    // therefore be read together with the primitive count.
    EXPECT_EQ(z.lib.lib_shell_prim_start, (std::vector<int>{1, 1}));
}
