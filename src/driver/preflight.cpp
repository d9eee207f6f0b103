/*
 * The paths a run will write and read are collected in two lists, and each output is then tested
 * against its directory, the input, the earlier outputs and the later reads, by file identity and
 * not just by spelling. A second group of checks parses the pathway, fragment and NOBD lists, and
 * also refuses lists that parse but leave nothing to analyse. Problems are gathered instead of
 * ending the check at the first one, so one call can report several. The file system is only
 * queried, and no file is created or changed. The NOBD messages are shared with run_nobd_stage,
 * which parses that list again once the size of the analysis basis is known.
 */
#include "driver/preflight.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "bop/connectivity.h"
#include "core/fortran_format.h"
#include "driver/xtb_road.h"

namespace pravik {

namespace {

namespace fs = std::filesystem;

// The option text goes straight into the error messages. For files that are read it carries a few
// more words, such as "--output-ded reference cube", to say which role the file has.
struct named_file {
    std::string option;  // the option that names it, as the user wrote it
    std::string path;
};

// One spelling per file: the absolute path with ".", ".." and symbolic links of the existing part
// resolved, so that "x.cube", "./x.cube" and "dir/../x.cube" compare equal.
std::string canonical_form(const std::string& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    if (ec) return path;
    // Unlike a plain canonical path, this form accepts a file that does not exist yet, which is
    // the usual case for an output. If resolving fails, the absolute path is tidied by text alone,
    // and links in it then stay unresolved.
    const fs::path c = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal().string() : c.string();
}

// The same file: one inode when both exist (hard links included), else the same spelling.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Identity can be asked of the file system only when both files exist. For two outputs still
    // to be created, or when the query fails, the resolved spellings decide.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool eq = fs::equivalent(a, b, ec);
        if (!ec) return eq;
    }
    return canonical_form(a) == canonical_form(b);
}

// Every file the run writes, with the option that asks for it.
std::vector<named_file> run_outputs(const run_options& o, bool geometry_input) {
    std::vector<named_file> out;
    // A requested output with a blank name is kept in the list, so that output_place_problem can
    // report it as naming no file.
    auto add = [&](bool requested, const std::string& file, const char* option) {
        if (requested) out.push_back({option, trim_right(file)});
    };
    add(o.out_ed.requested, o.out_ed.file, "--output-ed");
    add(o.out_qorv.requested, o.out_qorv.file, "--output-qorv");
    add(o.out_edlb.requested, o.out_edlb.file, "--output-edlb");
    add(o.out_bdf.requested, o.out_bdf.file, "--output-bdf");
    add(o.out_nobd.requested, o.out_nobd.file, "--output-nobd");
    add(o.out_no.requested, o.out_no.file, "--output-no");
    add(o.out_ao.requested, o.out_ao.file, "--output-ao");
    add(o.out_moa.requested, o.out_moa.file, "--output-moa");
    if (geometry_input) {
        // A blank name is no mistake for this option: the default name derived from the input file
        // is checked in its place, so a clash with that name is found as well.
        const std::string given = trim_right(o.out_xtb.file);
        add(o.out_xtb.requested, given.empty() ? default_xtb_file_name(o.input_file) : given, "--output-xtb");
    }
    add(o.diff_ed.requested, o.diff_ed.out, "--output-ded");
    add(o.diff_qorv.requested, o.diff_qorv.out, "--output-dqorv");
    add(o.diff_edlb.requested, o.diff_edlb.out, "--output-dedlb");
    add(o.diff_bdf.requested, o.diff_bdf.out, "--output-dbdf");
    // A round trip without a file name adds no entry, unlike the options above, where a blank name
    // is reported.
    add(o.test_roundtrip && !trim(o.roundtrip_file).empty(), o.roundtrip_file, "--test-roundtrip");
    return out;
}

// Every file the run reads after the input.
std::vector<named_file> run_reads(const run_options& o) {
    std::vector<named_file> in;
    auto add_map = [&](const diff_request& r, const char* option) {
        if (r.requested) in.push_back({option + std::string(" reference cube"), trim_right(r.ref)});
    };
    add_map(o.diff_ed, "--output-ded");
    add_map(o.diff_qorv, "--output-dqorv");
    add_map(o.diff_edlb, "--output-dedlb");
    add_map(o.diff_bdf, "--output-dbdf");
    // The template matters only when the cube size is 0, so a template given with another size is
    // not checked.
    if (o.cube_size == 0 && !trim(o.template_cube).empty())
        in.push_back({"--cube-size 0 template cube", trim_right(o.template_cube)});
    return in;
}

// The place an output is written: its directory exists and takes new files, and a file already
// there can be replaced. "" when all is well.
std::string output_place_problem(const named_file& f) {
    // With an error code passed in, the file system queries below report failure through their
    // result instead of throwing, and a failed query counts as "no".
    std::error_code ec;
    if (f.path.empty()) return "  ERROR: " + f.option + " names no file.";
    const fs::path p(f.path);
    fs::path dir = p.parent_path();
    // A bare name such as "x.cube" has an empty parent path, which stands for the current
    // directory.
    if (dir.empty()) dir = ".";
    if (!fs::is_directory(dir, ec))
        return "  ERROR: the directory of " + f.option + " does not exist: " + dir.string();
    // Creating an entry in a directory takes both write and search permission, so both are asked
    // for.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return "  ERROR: the directory of " + f.option + " is not writable: " + dir.string();
    if (fs::is_directory(p, ec)) return "  ERROR: " + f.option + " names a directory, not a file: " + f.path;
    // A file that does not exist passes, since the directory test above already covers creating
    // it.
    if (fs::exists(p, ec) && ::access(f.path.c_str(), W_OK) != 0)
        return "  ERROR: " + f.option + " names a file that cannot be written: " + f.path;
    return "";
}

// A file read later: a regular file (a directory or a pipe is no cube) that can be opened.
bool readable_regular_file(const std::string& path) {
    std::error_code ec;
    // The type is tested before opening because opening a named pipe for reading can block until
    // something writes to it. Symbolic links are followed, so a link to a regular file is
    // accepted.
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

}  // namespace

// Each output gets at most one line: the first problem found ends its checks, while the remaining
// outputs are still examined.
std::vector<std::string> check_run_files(const run_options& o, bool geometry_input) {
    std::vector<std::string> errors;
    const std::vector<named_file> outputs = run_outputs(o, geometry_input);
    const std::vector<named_file> reads = run_reads(o);
    const std::string input = trim_right(o.input_file);
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const named_file& f = outputs[k];
        const std::string place = output_place_problem(f);
        if (!place.empty()) {
            errors.push_back(place);
            continue;
        }
        if (same_file(f.path, input)) {
            errors.push_back("  ERROR: " + f.option + " would overwrite the input file: " + f.path);
            continue;
        }
        bool clash = false;
        // Comparing only with earlier outputs reports a clash once and not from both sides. If
        // three options name one file, the second and the third each give a line against the
        // first.
        for (std::size_t j = 0; j < k && !clash; ++j) {
            if (same_file(f.path, outputs[j].path)) {
                errors.push_back("  ERROR: " + outputs[j].option + " and " + f.option + " name the same file: " + f.path);
                clash = true;
            }
        }
        // Skipped after a clash with another output, which keeps to one line per output.
        for (std::size_t j = 0; j < reads.size() && !clash; ++j) {
            if (same_file(f.path, reads[j].path)) {
                errors.push_back("  ERROR: " + f.option + " would overwrite the " + reads[j].option + ": " + f.path);
                clash = true;
            }
        }
    }
    // Reads are checked on their own, so a missing reference cube is reported even when its output
    // already has an error.
    for (const named_file& r : reads)
        if (!readable_regular_file(r.path))
            errors.push_back("  ERROR: " + r.option + " is not a readable regular file: " + r.path);
    return errors;
}

// Pathway and fragment are alternatives: the fragment is looked at only when the pathway is blank.
// The NOBD list is checked in either case.
std::vector<std::string> check_run_lists(const run_options& o, int n_atoms, int max_orbitals) {
    std::vector<std::string> errors;
    int ierr = 0;
    if (!trim(o.pathway).empty()) {
        IntMatrix bonds;
        int n_bonds = 0;
        parse_pathway(o.pathway, n_atoms, bonds, n_bonds, ierr);
        if (ierr != 0) {
            errors.push_back("  ERROR: Invalid --pathway specification");
        } else {
            // Delocalization is measured between atom pairs: one-atom chains ("1,2,3") and steps
            // from an atom to itself ("1-1") leave nothing to analyse.
            bool has_pair = false;
            // One step between two different atoms is enough. In "1-1,2-3" the first step joins an
            // atom to itself, but 2-3 makes the pathway usable.
            for (int k = 0; k < n_bonds; ++k) has_pair = has_pair || bonds(k, 0) != bonds(k, 1);
            if (!has_pair) {
                errors.push_back("  ERROR: Invalid --pathway specification: " + trim(o.pathway) +
                                 " names no pair of two different atoms.");
                errors.push_back("         Pathway atoms are joined by '-', as in -p 1-2-3; commas separate chains.");
            }
        }
    } else if (!trim(o.fragment).empty()) {
        std::vector<std::int32_t> atoms;
        int n_list = 0;
        parse_atom_list(o.fragment, n_atoms, atoms, n_list, ierr);
        if (ierr != 0) {
            errors.push_back("  ERROR: Invalid --fragment specification");
        } else {
            // Sorting comes first because unique removes only neighbouring duplicates. The count
            // then means different atoms: "4,4" names one atom and is refused, although it has two
            // entries.
            std::vector<std::int32_t> distinct = atoms;
            std::sort(distinct.begin(), distinct.end());
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            if (distinct.size() < 2) {
                errors.push_back("  ERROR: Invalid --fragment specification: " + trim(o.fragment) +
                                 " names fewer than two atoms.");
                errors.push_back("         List atoms with commas and ranges upwards, as in -f 1:6,10,12 (not 6:1).");
            }
        }
    }
    if (!trim(o.select_nobd).empty()) {
        std::vector<std::int32_t> listed;
        int n_listed = 0;
        // This bound may be larger than the final number of NOBDs. With 50 AOs and an analysis
        // basis of 30 functions, "40" passes here and is refused in run_nobd_stage, where the
        // limit is exact.
        parse_atom_list(o.select_nobd, max_orbitals, listed, n_listed, ierr, "NOBD");
        for (const std::string& line : select_nobd_list_errors(o.select_nobd, ierr, n_listed, max_orbitals, false))
            errors.push_back(line);
    }
    return errors;
}

std::vector<std::string> select_nobd_list_errors(const std::string& list, int ierr, int n_listed, int n_nobds,
                                                 bool exact) {
    // Parser errors are handled before the empty selection, because after a failed parse the entry
    // count says nothing about what the user meant. Codes other than the range ones return the
    // head line alone.
    const std::string head = "  ERROR: Invalid --select-nobd specification";
    // Codes 3, 4 and 6 of the list parser: a number outside the NOBDs the run has.
    if (ierr == 3 || ierr == 4 || ierr == 6)
        return {head, exact ? "         NOBDs are numbered 1 to " + fmt_i0(n_nobds) +
                                  " here (one per function of the analysis basis)."
                            : "         NOBDs are numbered from 1; this input has at most " + fmt_i0(n_nobds) + "."};
    if (ierr != 0) return {head};
    // A backward range such as "3:1" is no syntax error but yields no entries, so it gets its own
    // message with the accepted form.
    if (n_listed == 0)
        return {head + ": " + trim(list) + " selects no NOBD.",
                "         List NOBDs with commas and ranges upwards, as in -s 1:3,5 (not 3:1)."};
    return {};
}

}  // namespace pravik
