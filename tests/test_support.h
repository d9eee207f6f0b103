#pragma once
// Helpers shared by the tests: where the program and the test data are, and a runner for
// black-box tests of the program.
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/matrix.h"

namespace pravik::test {

// Test data. Files made for this project with psi4, NWChem, xtb, Open Babel and RDKit are in the
// project's tests/data under their folder names (psi4/, nwchem/, xtb/, obabel/, rdkit/, bench/,
// damaged/; tests/data/MANIFEST.md says how each was made). Public sample files of other projects
// are not: testdata("external/...") reads them from the outside folder, ../shared/testdata beside
// the checkout or $PRAVIK_TESTDATA. A test that reads them is listed in tests/external_tests.txt
// (CTest label `external`): without the outside folder it is skipped with a line naming the folder,
// or fails when PRAVIK_REQUIRE_EXTERNAL=1.
//
// The project's tests/data.
std::string testdata_dir();
// The outside folder that holds external/.
std::string external_testdata_dir();
// Path of rel: below external_testdata_dir() when rel starts with "external", else below
// testdata_dir(). A missing file ends the test there with "test data missing: <path>".
std::string testdata(const std::string& rel);
// True when rel names a file or folder below external/.
bool is_external(const std::string& rel);
// Path below the project's tests/data.
std::string project_data(const std::string& rel);
// Every regular file below testdata(rel) whose extension is one of exts, sorted; with
// recursive, the sub-folders too.
std::vector<std::string> testdata_files(const std::string& rel, std::initializer_list<const char*> exts,
                                        bool recursive = false);
// True when part occurs in s.
bool contains(const std::string& s, const std::string& part);
// Whether the BLAS library's product kernels round every element alike wherever a product is cut
// into parts (OpenBLAS's usual x86 kernels do; its AVX-512 SkylakeX and Cooperlake kernels treat
// the edges of a part differently, so parts and one call agree only to round-off there).
bool blas_products_cut_invariant();
// The built program.
std::string pravik_binary();

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs the program with the given argument string (already shell-quoted by the caller) and the
// environment prefix (e.g. "PRAVIK_NO_REEXEC=1"), in working directory cwd (empty = a fresh
// temporary directory). Standard output and error are captured separately.
RunResult run_pravik(const std::string& args, const std::string& env = "", const std::string& cwd = "");

// While it lives, no file this process or its children write may grow beyond `bytes` (the
// soft RLIMIT_FSIZE), and a write beyond it fails as on a full disk instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long saved_cur_ = 0;
    void (*saved_handler_)(int) = nullptr;
};

// A fresh private temporary directory, removed with its contents when the test program exits
// normally; aborts the test program when none can be made, so that no test falls back to a
// shared fixed path.
std::string make_temp_dir();
std::string read_file(const std::string& path);
// Shell-quotes one word.
std::string shq(const std::string& s);

// The reference molecule mol of the xtb folder of the test data as an XYZ text: the atoms of its
// xtb Molden file ([Atoms] in bohr, converted with the model's own factor) with charge 0 and the
// multiplicity of its xtb run (--uhf N gives N + 1) on the count line.
std::string xtb_reference_xyz(const std::string& mol);
// The multiplicity of the xtb run of mol: 1, or N + 1 for --uhf N in its command.txt.
int xtb_reference_multiplicity(const std::string& mol);

// Runs f with standard output (descriptor 1) redirected to a private file and returns what it
// wrote (flushed). Used for in-process tests of console lines.
std::string capture_stdout(const std::function<void()>& f);

// An n x n orthogonal matrix: the QR of a matrix filled by a fixed linear congruential sequence.
Matrix pseudo_random_orthogonal(int n, unsigned seed);
// Q diag(lambda) Q^T for the n x n orthogonal Q.
Matrix symmetric_with_eigenvalues(const Matrix& Q, const std::vector<double>& lambda);

}  // namespace pravik::test
