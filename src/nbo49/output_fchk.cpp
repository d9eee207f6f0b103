/*
 * Writes NAO vectors or orbitals of the archive as a formatted checkpoint file, and supplies the
 * map between the archive's AO order and the lane's. Both exporters first check the archive, form
 * their matrices in archive AO order with the AO->NAO matrix, and then permute the AO rows,
 * because the shell types in the file imply the FCHK function order. The whole text is composed in
 * memory by fchk_body, and the file is opened only if every real value could be written. The
 * reorder map and permutation helpers also serve the CUBE export, so a change to their order
 * convention affects both outputs.
 */
#include "nbo49/output_fchk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/console.h"
#include "core/identity.h"
#include "core/output_file.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "grid/output_fchk.h"
#include "nbo49/archive.h"
#include "nbo49/basis_section.h"
#include "nbo49/lane_basis.h"

namespace pravik {

namespace {

// Number of code rows read per shell. A Cartesian g shell (15 functions) fits, but a Cartesian h
// shell (21) does not, which is why shell_codes completes the list.
constexpr int kCodesPerShell = 20;

// Exponent triple of component k (1-based) of NBO's lexical Cartesian order of L
// (xx, xy, xz, yy, yz, zz for d).
bool lexical_triple(int L, int k, int& a, int& b, int& c) {
    // Counts the triples with x falling first and then y, until the k-th is reached. For L = 3 the
    // order starts xxx, xxy, xxz, xyy, xyz, so k = 5 gives (1, 1, 1). A k outside the list returns
    // false and leaves a, b and c untouched.
    int n = 0;
    for (int x = L; x >= 0; --x)
        for (int y = L - x; y >= 0; --y)
            if (++n == k) {
                a = x, b = y, c = L - x - y;
                return true;
            }
    return false;
}

// The shell's codes: the stored ones, and for a shell with more components than are stored the
// codes of its type that are missing, in ascending order.
std::vector<int> shell_codes(const nbo49data& a, int s, int count) {
    std::vector<int> codes;
    for (int k = 0; k < std::min(count, kCodesPerShell); ++k) codes.push_back(a.shell_ao_codes(k, s));
    if (count <= kCodesPerShell) return codes;
    const int t = a.shell_type[s];
    const int L = std::abs(t);
    // Pure codes start 50 above the Cartesian ones of the same L, so type 5 counts from 501 and
    // type -5 from 551.
    const int base = 100 * L + (t < 0 ? 50 : 0);
    // Only the 20 stored codes are searched, which is enough because the appended ones ascend and
    // cannot repeat. A Cartesian h shell that stores 501 to 520 gets 521 as its last code. Any
    // places still open are filled with 0, a code that the reorder map does not match.
    for (int k = 1; k <= nbo49_shell_nfunc(t) && static_cast<int>(codes.size()) < count; ++k)
        if (std::find(codes.begin(), codes.begin() + kCodesPerShell, base + k) == codes.begin() + kCodesPerShell)
            codes.push_back(base + k);
    while (static_cast<int>(codes.size()) < count) codes.push_back(0);
    return codes;
}

// Scattered n_nao x n_nao copy of a K x K matrix of the NAOs idx.
Matrix scatter(const Matrix& sub, const std::vector<int>& idx, int K, int n_nao) {
    // NAOs outside idx must contribute nothing, so this relies on the new matrix starting at zero.
    Matrix full(n_nao, n_nao);
    for (int b = 0; b < K; ++b)
        for (int a = 0; a < K; ++a) full(idx[a], idx[b]) = sub(a, b);
    return full;
}

// Header records, basis and the orbitals; the density is appended by the caller. writable turns
// false when a real record holds a value no field can (after the record's error line).
std::string fchk_body(const nbo49data& a, const std::string& line1, const std::vector<double>& energies,
                      const Matrix& C, int K, bool& writable) {
    // The electron count comes from the archive's whole NAO density, not from the K exported
    // functions, so it describes the full system even for a subset. A trace of 9.9998 is rounded
    // to 10, giving 5 alpha and 5 beta electrons.
    const long long N = nint(nbo49_matrix_trace(get_dmnao(a)));
    long long z_sum = 0;
    for (int z : a.atomic_numbers) z_sum += z;
    std::string out = line1 + "\nSP        RHF\n";
    fchk_write_int_scalar(out, "Number of atoms", a.n_atoms);
    fchk_write_int_scalar(out, "Charge", static_cast<int>(z_sum - N));
    fchk_write_int_scalar(out, "Multiplicity", 1);
    fchk_write_int_scalar(out, "Number of electrons", static_cast<int>(N));
    fchk_write_int_scalar(out, "Number of alpha electrons", static_cast<int>((N + 1) / 2));
    fchk_write_int_scalar(out, "Number of beta electrons", static_cast<int>(N / 2));
    fchk_write_int_scalar(out, "Number of basis functions", a.n_ao);
    // The exported vectors are the independent functions of the file.
    fchk_write_int_scalar(out, "Number of independent functions", K);
    fchk_write_int_array(out, "Atomic numbers", a.atomic_numbers.data(), a.n_atoms);
    std::vector<double> charges(a.atomic_numbers.begin(), a.atomic_numbers.end());
    writable = fchk_write_real_array(out, "Nuclear charges", charges.data(), a.n_atoms);
    std::vector<double> xyz;
    for (int i = 0; i < a.n_atoms; ++i)
        for (int c = 0; c < 3; ++c) xyz.push_back(a.coords(i, c) * fchk_bohr_per_angstrom);
    // The write call stands to the left of && here and below, so that a record is still written,
    // and its error line printed, after an earlier one has failed.
    writable = fchk_write_real_array(out, "Current cartesian coordinates", xyz.data(), 3 * a.n_atoms) && writable;
    fchk_write_int_scalar(out, "Number of contracted shells", a.n_shells);
    fchk_write_int_scalar(out, "Number of primitive shells", a.n_prims);
    bool cart_d = false, cart_f = false, sp = false;
    int lmax = 0, kmax = 0;
    // Only positive types set the Cartesian flags, so pure d and f shells leave them at 0. An sp
    // shell counts as angular momentum 1.
    for (int s = 0; s < a.n_shells; ++s) {
        const int t = a.shell_type[s];
        cart_d = cart_d || t == 2;
        cart_f = cart_f || t == 3;
        sp = sp || t == -1;
        lmax = std::max(lmax, t == -1 ? 1 : std::abs(t));
        kmax = std::max(kmax, a.shell_nprim[s]);
    }
    fchk_write_int_scalar(out, "Pure/Cartesian d shells", cart_d ? 1 : 0);
    fchk_write_int_scalar(out, "Pure/Cartesian f shells", cart_f ? 1 : 0);
    fchk_write_int_scalar(out, "Highest angular momentum", lmax);
    fchk_write_int_scalar(out, "Largest degree of contraction", kmax);
    fchk_write_int_array(out, "Shell types", a.shell_type.data(), a.n_shells);
    fchk_write_int_array(out, "Number of primitives per shell", a.shell_nprim.data(), a.n_shells);
    fchk_write_int_array(out, "Shell to atom map", a.shell_atom.data(), a.n_shells);
    writable = fchk_write_real_array(out, "Primitive exponents", a.prim_exp.data(), a.n_prims) && writable;
    // The FCHK convention: contraction coefficients of normalised primitives, which readers
    // multiply by the primitive normalisation themselves.
    std::vector<double> coef, sp_coef;
    nbo49_fchk_coefficients(a, coef, sp_coef);
    writable = fchk_write_real_array(out, "Contraction coefficients", coef.data(), a.n_prims) && writable;
    // The record is left out when no sp shell exists, since sp_coef would then hold nothing but
    // zeros.
    if (sp)
        writable =
            fchk_write_real_array(out, "P(S=P) Contraction coefficients", sp_coef.data(), a.n_prims) && writable;
    std::vector<double> shell_xyz;
    // The atom's position is repeated for each of its shells; shell_atom is 1-based, hence the
    // subtraction.
    for (int s = 0; s < a.n_shells; ++s)
        for (int c = 0; c < 3; ++c) shell_xyz.push_back(a.coords(a.shell_atom[s] - 1, c) * fchk_bohr_per_angstrom);
    writable = fchk_write_real_array(out, "Coordinates of each shell", shell_xyz.data(), 3 * a.n_shells) && writable;
    fchk_write_int_scalar(out, "IOpCl", 0);
    fchk_write_int_scalar(out, "IROHF", 0);
    writable = fchk_write_real_array(out, "Alpha Orbital Energies", energies.data(), K) && writable;
    // The matrix is passed as one block, column after column, so the n_ao coefficients of each
    // orbital stand together in the record.
    writable = fchk_write_real_array(out, "Alpha MO coefficients", C.ptr(), a.n_ao * K) && writable;
    return out;
}

// Replaces the file by text; an open failure prints the lane's line (status 1), a failed write,
// flush or close removes the partial file (status 2).
void write_text(const std::string& file_name, const std::string& text, int& status) {
    const std::string name = trim_right(file_name);
    // Opening truncates an existing file, so this runs only once the complete text is ready.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        con_line("ERROR: Cannot open output file: " + name);
        status = 1;
        return;
    }
    write_output_text_fd(fd, name, text, "nbo49-fchk", status);
}

// The exporters need the archive's basis and the AO->NAO matrix with consistent shapes.
bool archive_fits(const nbo49data& a, const std::vector<int>& idx, int K) {
    // K = 0 passes this test; a longer idx is allowed, and only its first K entries are used and
    // checked.
    if (!a.has_basis || a.aonao.rows != a.n_ao || a.aonao.cols != a.n_nao || K < 0 ||
        static_cast<int>(idx.size()) < K)
        return false;
    for (int k = 0; k < K; ++k)
        if (idx[k] < 0 || idx[k] >= a.n_nao) return false;
    wavefunction w;
    Matrix T;
    int st = 0;
    // The basis is built only for its checks and then dropped. They matter because fchk_body
    // indexes the shell, atom and exponent tables without testing them again.
    nbo49_internal_basis(a, w, T, st);
    return st == 0;
}

}  // namespace

// On return map[p] is the 1-based archive position of the function that belongs at lane position
// p. It starts as the identity, which also stands when the archive has no code tables or no
// shells; needs becomes 1 only if some function moves.
void build_reorder_map(const nbo49data& a, std::vector<int>& map, int& needs) {
    const int n_ao = std::max(a.n_ao, 0);
    map.resize(static_cast<std::size_t>(n_ao));
    for (int p = 0; p < n_ao; ++p) map[p] = p + 1;
    needs = 0;
    if (a.shell_ao_codes.empty() || a.shell_ncomp.empty() || a.n_shells <= 0) return;
    ensure_overlap_tables();
    int offset = 0;
    for (int s = 0; s < a.n_shells; ++s) {
        const int c = a.shell_ncomp[s];
        const int t = a.shell_type[s];
        // A shell that would run past the AO count ends the work, and the positions from there on
        // keep the identity.
        if (c < 0 || offset + c > n_ao) break;
        // Single functions have nothing to reorder, and sp shells keep the order in which the
        // archive lists them.
        if (c > 1 && t != -1) {
            const std::vector<int> code = shell_codes(a, s, c);
            std::vector<int> perm(static_cast<std::size_t>(c));
            for (int j = 0; j < c; ++j) {
                // A function whose code is not found among the shell's codes keeps its own
                // position.
                perm[j] = j;
                int want = 0;
                if (t == -2 && c == 5) {
                    // Pure d needs a table because its NBO codes run xy, xz, yz, x2-y2, z2, while
                    // the lane wants m = 0, +1, -1, +2, -2. For a first shell stored as 251 to 255
                    // the map becomes 5, 2, 3, 4, 1.
                    static constexpr int kPureD[5] = {255, 252, 253, 254, 251};
                    want = kPureD[j];
                } else if (t >= 2) {
                    // Lane position j holds the FCHK Cartesian function j; find its NBO code.
                    int lx = 0, ly = 0, lz = 0, ierr = 0;
                    // Matching goes by exponents because the two orders differ. For d the lane's
                    // second function is yy, which is NBO component 4 (code 204), so with codes
                    // stored in ascending order a first shell gets the map 1, 4, 6, 2, 3, 5.
                    cart_exponents(t, j + 1, lx, ly, lz, ierr);
                    for (int k = 0; k < c && want == 0 && ierr == 0; ++k) {
                        const nbo49_code d = nbo49_decode_code(code[k]);
                        int a1 = 0, b1 = 0, c1 = 0;
                        if (d.l == t && !d.pure && lexical_triple(t, d.component, a1, b1, c1) && a1 == lx &&
                            b1 == ly && c1 == lz)
                            want = code[k];
                    }
                } else {
                    // For p and for pure shells from f on, ascending codes already follow the
                    // lane's order (x, y, z, or m = 0, +1, -1, ...), so the j-th smallest code is
                    // wanted.
                    std::vector<int> sorted = code;
                    std::stable_sort(sorted.begin(), sorted.end());
                    want = sorted[j];
                }
                for (int k = 0; k < c; ++k)
                    if (want != 0 && code[k] == want) {
                        perm[j] = k;
                        break;
                    }
                if (perm[j] != j) needs = 1;
            }
            for (int j = 0; j < c; ++j) map[offset + j] = offset + perm[j] + 1;
        }
        // Advances for skipped shells too, so that the next shell's entries start at its own first
        // AO.
        offset += c;
    }
}

// The copy is needed because a row may be overwritten before another position reads it. With the
// map 5, 2, 3, 4, 1, row 0 takes old row 4 and row 4 takes old row 0.
void permute_rows(Matrix& C, const std::vector<int>& map, int rows, int cols) {
    const Matrix old = C;
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) C(i, j) = old(map[i] - 1, j);
}

// Both indices go through the same map, so a symmetric density stays symmetric and each element
// keeps its pair of functions.
void permute_rows_and_columns(Matrix& D, const std::vector<int>& map, int n) {
    const Matrix old = D;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) D(i, j) = old(map[i] - 1, map[j] - 1);
}

void nbo49_write_fchk_nao_vectors(const std::string& file_name, const nbo49data& a, const std::vector<int>& idx,
                                  int K, const std::string& label, int& status, const std::vector<double>* energies) {
    status = 0;
    if (!archive_fits(a, idx, K)) {
        con_line("ERROR: the archive holds no basis that its NAOs can be written on");
        status = 3;
        return;
    }
    std::vector<double> e(static_cast<std::size_t>(K), 0.0);
    // Energies are optional; a missing or too short list leaves all K values at zero.
    if (energies != nullptr && static_cast<int>(energies->size()) >= K) std::copy_n(energies->begin(), K, e.begin());
    Matrix C(a.n_ao, K);
    // Column idx[j] of the AO->NAO matrix is already the wanted vector in archive AO order, so it
    // is copied without a matrix product.
    for (int j = 0; j < K; ++j) std::copy_n(a.aonao.col(idx[j]), a.n_ao, C.col(j));
    std::vector<int> map;
    int needs = 0;
    build_reorder_map(a, map, needs);
    if (needs) permute_rows(C, map, a.n_ao, K);
    bool writable = true;
    const std::string text = fchk_body(
        a, "Generated by " + std::string(program_name) + " - " + trim_right(label) + " basis vectors (.49 lane)", e, C,
        K, writable);
    // Returning here leaves any existing file untouched, because it has not been opened yet.
    if (!writable) {
        status = kFchkUnwritableValue;
        return;
    }
    write_text(file_name, text, status);
}

// D_sub and B are both given in the basis of the K NAOs idx; the columns of B are the orbitals, in
// the same sequence as energies.
void nbo49_write_fchk_orbitals(const std::string& file_name, const nbo49data& a, const Matrix& D_sub,
                               const Matrix& B, const std::vector<double>& energies, const std::vector<int>& idx,
                               int K, int& status) {
    status = 0;
    if (!archive_fits(a, idx, K) || D_sub.rows < K || D_sub.cols < K || B.rows < K || B.cols < K ||
        static_cast<int>(energies.size()) < K) {
        con_line("ERROR: the archive holds no basis that its NAOs can be written on");
        status = 3;
        return;
    }
    const Matrix D_full = scatter(D_sub, idx, K, a.n_nao);
    // Only rows are scattered, because the columns count orbitals and not NAOs.
    Matrix B_full(a.n_nao, K);
    for (int j = 0; j < K; ++j)
        for (int i = 0; i < K; ++i) B_full(idx[i], j) = B(i, j);
    Matrix T(a.n_ao, a.n_nao), D_ao(a.n_ao, a.n_ao), C(a.n_ao, K);
    // T holds the intermediate product of A D A^T. The orbitals need only A on the left, as their
    // second index is not an AO.
    blas_gemm('N', 'N', 1.0, a.aonao, D_full, 0.0, T);
    blas_gemm('N', 'T', 1.0, T, a.aonao, 0.0, D_ao);
    blas_gemm('N', 'N', 1.0, a.aonao, B_full, 0.0, C);
    std::vector<int> map;
    int needs = 0;
    build_reorder_map(a, map, needs);
    // Orbitals and density must be permuted with the same map, otherwise the two records would
    // refer to different function orders.
    if (needs) {
        permute_rows(C, map, a.n_ao, K);
        permute_rows_and_columns(D_ao, map, a.n_ao);
    }
    std::vector<double> ltri;
    ltri.reserve(static_cast<std::size_t>(a.n_ao) * (a.n_ao + 1) / 2);
    // The lower triangle goes row by row, diagonal included: (0,0), (1,0), (1,1), (2,0), ... so 3
    // AOs give 6 values.
    for (int r = 0; r < a.n_ao; ++r)
        for (int c = 0; c <= r; ++c) ltri.push_back(D_ao(r, c));
    bool writable = true;
    std::string text = fchk_body(a,
                                 "Generated by " + std::string(program_name) + " (" + std::string(project_website) +
                                     ") \u2014 .49 input lane",
                                 energies, C, K, writable);
    // The density is appended after the body, so its result is combined with the body's before the
    // decision to open the file.
    writable = fchk_write_real_array(text, "Total SCF Density", ltri.data(), static_cast<int>(ltri.size())) && writable;
    if (!writable) {
        status = kFchkUnwritableValue;
        return;
    }
    write_text(file_name, text, status);
}

}  // namespace pravik
