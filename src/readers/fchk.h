#pragma once
// Gaussian formatted checkpoint (FCHK) reader.
//
// Every quantity of an FCHK file is a named record: a scalar record is one line (name, type
// letter, value); an array record is a header line (name, type letter, "N=" count) followed by
// the values on the lines below it. The whole file is held in memory with an index of its lines;
// records are found by name and read with the fast number-list parser.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"

namespace pravik {

// The file held in memory: the bytes and the 0-based offset of the first byte of every line.
// line_start has n_lines + 1 entries; line i (1-based) spans line_start[i-1] .. line_start[i]-1
// with its trailing CR/LF bytes removed.
struct FchkImage {
    std::string buf;
    std::vector<std::size_t> line_start;
    int n_lines = 0;
};

// Reads a regular file into an image; false when it cannot be opened or read.
bool fchk_load_image(const std::string& path, FchkImage& img);
// Builds the line index of a buffer (used by fchk_load_image; exposed for in-memory images).
void fchk_index_lines(FchkImage& img);

// Text of line i (1-based), without trailing CR/LF; empty outside 1..n_lines.
std::string_view fchk_get_line(const FchkImage& img, int i);
// Number of the first line whose name matches the key (first min(len, 43) characters, then the
// end of the line or a blank); 0 when none does.
int fchk_find_key_line(const FchkImage& img, std::string_view key);

// Record readers: status 0 success, 1 missing or malformed. The array readers take the element
// count from the record header ("N="); `expected` is accepted and not used. An array record ends
// at the next record header: fewer values than announced before it (or before the end of the
// file), a value line that does not read completely, or a non-finite real is a failure, and the
// output array is then left empty.
void fchk_read_int(const FchkImage& img, std::string_view key, int& value, int& status);
void fchk_read_int_array(const FchkImage& img, std::string_view key, int expected,
                         std::vector<int>& out, int& status);
void fchk_read_real_array(const FchkImage& img, std::string_view key, int expected,
                          std::vector<double>& out, int& status);

// Molecular orbitals: alpha (and beta when its record has nbf*nmo values) coefficients carried
// into the internal AO basis with T (nbf x nbf). Leaves the orbitals of wf untouched when the
// alpha coefficient record is missing or mis-sized. Returns false, after the reader's
// "malformed" line, when an orbital or orbital-energy record is there but does not read.
bool fchk_read_mos(const FchkImage& img, int nbf, int nmo, int n_alpha, int n_beta, const Matrix& T,
                   wavefunction& wf);

// Natural occupations of D with respect to the overlap S (generalized problem D.S.x = occ.x),
// in descending order. On a LAPACK failure: a warning line (none when quiet), all-zero
// occupations and, when given, *info set to the non-zero LAPACK code.
void natural_occupations_gen(const Matrix& D, const Matrix& S, int n, std::vector<double>& occ,
                             int* info = nullptr, bool quiet = false);

// C = A.B and C = A.B^T (DGEMM).
void fchk_matmul_nn(const Matrix& A, const Matrix& B, Matrix& C);
void fchk_matmul_nt(const Matrix& A, const Matrix& B, Matrix& C);

// Detects "Nuclear charges" holding full atomic numbers although an ECP removed core electrons
// (sum of charges != electrons + charge, with an atom beyond argon) and stores a boxed
// explanation in wf.fatal_message.
void check_fchk_charge_consistency(wavefunction& wf);

// Set by the driver before loading: read the MO records too (only --output-moa needs them).
extern bool fchk_read_mo_records;

// The reader entry (format code 1). Status 0 on success; 1 the file cannot be opened or read (a
// line says whether it was not found);
// 2 a required record is missing, or a record is short, unreadable or inconsistent with the
// others; 3 no total density; 4 a shell beyond L = 7 or a failed T matrix; 5 basis-function count,
// overlap or self-overlap failure (5 also when restricted open-shell orbitals give no density).
// Without a "Multiplicity" record the multiplicity is |N_alpha - N_beta| + 1. A restricted open
// shell written without a spin density (complete "Alpha MO coefficients", no beta orbitals,
// N_alpha != N_beta, an SCF density) takes its densities from the orbitals occupied by the
// electron counts, with a reader note when the stored total disagrees with them.
void parse_fchk_file(const std::string& filename, wavefunction& wf, int& status);

}  // namespace pravik
