#pragma once
// Molden files (generic writers, with the ORCA and Multiwfn dialects): file image with a line
// index, the [Atoms], [GTO] and [MO] section readers, and the reader entry that fills the
// wavefunction record.
//
// Every procedure reports through an integer status (0 = success) and prints its own tagged
// line ("  molden: ...") on standard output; none stops the program.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// Writer dialects, decided from the lines before [Atoms].
enum : int { molden_generic = 0, molden_orca = 1, molden_multiwfn = 2 };

// The whole file in memory with its line index. A line ends at a line feed (not part of it; a
// carriage return before it is dropped too); bytes after the last line feed form a last line.
// Allocator that leaves the elements of a resize uninitialised: the image's arrays are written
// whole (in parallel) right after they are sized, so a zero-fill first would be a wasted serial
// pass over tens of megabytes.
template <typename T>
struct uninitialised_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() = default;
    template <typename U>
    uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct molden_image {
    std::vector<char, uninitialised_allocator<char>> buffer;
    std::vector<std::size_t, uninitialised_allocator<std::size_t>> line_starts;   // 0-based byte offset of each line
    std::vector<int, uninitialised_allocator<int>> line_lens;
    int line_count = 0;
    // The lines (1-based, in order) that are not empty and whose first character that is neither
    // a blank nor a tab, among the first molden_line_width, cannot start a number (a blank line
    // has none): section and block headers and words, never a line of numbers.
    std::vector<int> nonnumeric_lines;
};

// Readers see a line as a 256-character field: longer lines are cut.
constexpr int molden_line_width = 256;

void molden_load_file(const std::string& filename, molden_image& img, int& ierr);
// Line k (1-based) as a 256-character blank-padded text.
std::string molden_get_line(const molden_image& img, int k);
// The first min(length, 256) characters of line k (1-based), without padding.
std::string_view molden_line_view(const molden_image& img, int k);
// The real that follows key1 (else key2, else "=") in the upper-cased line, read as the first
// list-directed item after it. False, with v = 0, when no key is found or the item is no number.
bool molden_value_after_key(std::string_view line, std::string_view key1, std::string_view key2, double& v);

// The element an [Atoms] line names: when the label's leading letters (one or two, any case)
// name an element Z_label >= z_col + 2 with z_col >= 1, the atom is element Z_label (z) with the
// column as its effective nuclear charge (z_eff), and the result is true. Otherwise z = z_col,
// z_eff = z_col and false: ghost atoms (z_col = 0), unknown or lighter labels keep the column.
bool molden_label_rule(std::string_view label, int z_col, int& z, double& z_eff);

// The element an [Atoms] label names by its one or two leading letters (any case), 0 for none.
int molden_label_element(std::string_view label);

struct molden_atoms {
    int n_atoms = 0;
    std::vector<int> atomic_numbers;
    Matrix xyz_bohr;                        // n_atoms x 3
    std::vector<std::string> labels;        // up to 8 characters
    std::vector<int> lines;                 // 1-based file line of each atom
};
void molden_read_atoms(const molden_image& img, int header, bool in_bohr, molden_atoms& out, int& ierr);

// The file's own shells (Gaussian shell-type codes: 0 s, 1 p, -1 sp, L >= 2 Cartesian, -L pure)
// and primitives, in file order.
struct molden_gto {
    int n_shells = 0;
    int n_prims = 0;
    std::vector<int> shell_type;
    std::vector<int> shell_nprim;
    std::vector<int> shell_atom;            // 1-based
    std::vector<double> prim_exp;
    std::vector<double> ctr_coef;           // sp: the s coefficient
    std::vector<double> ctr_coef_sp_p;      // sp: the p coefficient, else 0
    bool has_sp = false;
};
void molden_read_gto(const molden_image& img, int header, int n_atoms, int dialect, bool pure_d, bool pure_f,
                     bool pure_g, bool pure_h, molden_gto& out, int& ierr);

struct molden_mos {
    int n_mo = 0;
    Matrix c;                               // basis size x n_mo, file AO order
    std::vector<double> occ;
    std::vector<double> eps;
    std::vector<int> spin;                  // 1 alpha, 2 beta
    bool has_beta = false;
};
// The [MO] section. After the first block header, every line is a key line (Sym=, Ene=, Spin=,
// Occup=), blank, or "index coefficient" with a whole index in 1..nbasis given at most once per
// block; a key value or line that does not read, or an index given twice, is an error (ierr 2,
// a line naming it).
void molden_read_mos(const molden_image& img, int header, int nbasis, molden_mos& out, int& ierr);

// Doubles the capacity of the temporary MO arrays, keeping the first (old capacity) MOs; the
// new part of tmp_c is zero.
void molden_grow_mo_buffers(Matrix& tmp_c, std::vector<double>& tmp_eps, std::vector<double>& tmp_occ,
                            std::vector<int>& tmp_spin, int& capacity, int nbasis);
// C = A * B (dgemm).
void molden_matmul_nn(const Matrix& A, const Matrix& B, Matrix& C);

// Reads a Molden file into wf. ierr: 0 success; 1 file problem; 2 missing, empty or damaged
// section; 3 a shell L above 7; 4 label, transformation, AO count, density, overlap or
// self-overlap failure.
void parse_molden_file(const std::string& filename, wavefunction& wf, int& ierr);

}  // namespace pravik
