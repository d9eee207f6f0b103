#include "readers/fchk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/memory_budget.h"
#include "core/overlap.h"
#include "core/text.h"
#include "core/wavefunction.h"
#include "platform/large_pages.h"
#include "platform/number_parse.h"
#include "core/fchk_basis.h"
#include "linalg/lapack.h"

namespace pravik {

bool fchk_read_mo_records = false;

namespace {

constexpr int kKeyWidth = 43;               // record names occupy at most 43 columns
constexpr int kMaxNumbersPerCall = 256;     // numbers asked of the parser per line
constexpr double kAngstromPerBohr = 0.529177210903;
constexpr double kPostHfTolerance = 1e-5;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == ','; }

// Number of blank/tab/comma separated tokens of a line.
int count_tokens(std::string_view s) {
    int n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_sep(s[i])) ++i;
        if (i >= s.size()) break;
        ++n;
        while (i < s.size() && !is_sep(s[i])) ++i;
    }
    return n;
}

// A record header starts with a letter in column 1; value lines start with blanks or digits.
bool is_record_header(std::string_view line) {
    if (line.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(line[0]);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads the count N after "N=" of the header line h; false when there is none or it is unreadable.
bool header_count(const FchkImage& img, int h, long long& n) {
    std::string_view line = fchk_get_line(img, h);
    std::size_t p = line.find("N=");
    if (p == std::string_view::npos) return false;
    p += 2;
    while (p < line.size() && line[p] == ' ') ++p;
    std::size_t e = p;
    while (e < line.size() && !is_sep(line[e])) ++e;
    int v = 0;
    if (!parse_int_token(line.substr(p, e - p), v)) return false;
    n = v;
    return true;
}

// Shared body of the two array readers. Parse(line, dest, maxn) returns the count read.
template <typename T, typename Parse>
void read_array(const FchkImage& img, std::string_view key, std::vector<T>& out, int& status,
                Parse parse) {
    out.clear();
    status = 1;
    const int h = fchk_find_key_line(img, key);
    if (h == 0) return;
    long long n = 0;
    if (!header_count(img, h, n)) return;
    if (n <= 0) {
        status = 0;
        return;
    }
    // Every value takes at least one character and one separator: a count beyond the file size
    // cannot be met, so it is refused before anything is allocated.
    if (static_cast<unsigned long long>(n) > img.buf.size()) return;
    out.resize(static_cast<std::size_t>(n));
    long long filled = 0;
    for (int i = h + 1; i <= img.n_lines && filled < n; ++i) {
        std::string_view line = fchk_get_line(img, i);
        if (is_record_header(line)) break;  // the record ends at the next header
        const int tokens = count_tokens(line);
        if (tokens == 0) continue;
        const int want = static_cast<int>(std::min<long long>(n - filled, kMaxNumbersPerCall));
        const int got = parse(line, out.data() + filled, want);
        if (got < std::min(tokens, want)) break;  // a value that does not read: malformed
        filled += got;
    }
    if (filled < n) {
        out.clear();
        out.shrink_to_fit();
        return;
    }
    status = 0;
}

// Running offsets of the file shells' primitives: shell s owns primitives off[s] .. off[s+1]-1.
std::vector<long long> prefix_offsets(const std::vector<int>& counts) {
    std::vector<long long> off(counts.size() + 1, 0);
    for (std::size_t s = 0; s < counts.size(); ++s) off[s + 1] = off[s] + counts[s];
    return off;
}

const char* const kElementSymbols[18] = {"H",  "He", "Li", "Be", "B", "C", "N",  "O",  "F",
                                         "Ne", "Na", "Mg", "Al", "Si", "P", "S", "Cl", "Ar"};

std::string element_symbol(int z) {
    if (z >= 1 && z <= 18) return kElementSymbols[z - 1];
    std::string s = "Z";
    return s += fmt_i0(z);
}

// Lines of the reader's diagnostics.
void print_missing(std::string_view name) {
    con_line("  fchk: missing required section: " + std::string(name));
}
// What is wrong with an array record that did not read: the first value that is no number
// (its line and text), else how many of the announced values stand before the record ends.
std::string array_fault(const FchkImage& img, std::string_view name, bool ints) {
    const int h = fchk_find_key_line(img, name);
    long long n = 0;
    if (h == 0 || !header_count(img, h, n)) return "no readable N= count";
    long long found = 0;
    int i = h + 1;
    for (; i <= img.n_lines && found < n; ++i) {
        const std::string_view line = fchk_get_line(img, i);
        if (is_record_header(line)) break;
        std::size_t p = 0;
        while (found < n) {
            while (p < line.size() && is_sep(line[p])) ++p;
            if (p >= line.size()) break;
            std::size_t e = p;
            while (e < line.size() && !is_sep(line[e])) ++e;
            const std::string_view tok = line.substr(p, e - p);
            double v = 0.0;
            std::int32_t iv = 0;
            if ((ints ? fast_parse_ints(tok, &iv, 1) : fast_parse_reals(tok, &v, 1)) != 1)
                return "line " + fmt_i0(i) + ": '" + std::string(tok.substr(0, 32)) + "' is not " +
                       (ints ? "an integer" : "a number");
            ++found;
            p = e;
        }
    }
    return "N=" + fmt_i0(n) + " announced, " + fmt_i0(found) + " values before " +
           (i <= img.n_lines ? "the next record" : "the end of the file");
}

void print_malformed(std::string_view name, const std::string& detail) {
    con_line("  fchk: malformed or truncated section: " + std::string(name) + " (" + detail + ")");
}
void print_inconsistent(std::string_view name, const std::string& detail) {
    con_line("  fchk: inconsistent section: " + std::string(name) + " (" + detail + ")");
}

// Reads an array record. Required and missing: "missing" line. Present but unreadable or short:
// "malformed" line (optional records too: a broken record is never replaced by a default).
// Returns true when the caller may go on; `present` tells whether the record was read.
template <typename T>
bool read_record(const FchkImage& img, std::string_view name, bool required, std::vector<T>& out,
                 bool& present) {
    int st = 1;
    if constexpr (std::is_same_v<T, int>)
        fchk_read_int_array(img, name, 0, out, st);
    else
        fchk_read_real_array(img, name, 0, out, st);
    present = st == 0;
    if (present) return true;
    if (fchk_find_key_line(img, name) != 0) {
        print_malformed(name, array_fault(img, name, std::is_same_v<T, int>));
        return false;
    }
    if (required) {
        print_missing(name);
        return false;
    }
    return true;
}

bool check_size(std::string_view name, std::size_t have, long long want) {
    if (static_cast<long long>(have) == want) return true;
    print_inconsistent(name, "holds " + fmt_i0(static_cast<long long>(have)) + " values, expected " +
                                 fmt_i0(want));
    return false;
}

// Unpacks a packed lower triangle (row by row) into a full symmetric n x n matrix.
void unpack_packed(const std::vector<double>& packed, int n, Matrix& full) {
    full.assign(n, n, 0.0);
    unpack_lower_triangle(packed.data(), n, full);
}

// T.D.T^T.
Matrix transform_density(const Matrix& T, const Matrix& D) {
    Matrix X, R;
    fchk_matmul_nn(T, D, X);
    fchk_matmul_nt(X, T, R);
    return R;
}

// Number of natural occupations farther than the tolerance from every allowed value.
int count_fractional(const std::vector<double>& occ, bool per_spin) {
    int count = 0;
    for (double x : occ) {
        double d = std::min(std::fabs(x), std::fabs(x - 1.0));
        if (!per_spin) d = std::min(d, std::fabs(x - 2.0));
        if (d > kPostHfTolerance) ++count;
    }
    return count;
}

// Natural occupations of D against S for the post-HF decision. When the generalized solve fails
// the occupations are taken from S^1/2.D.S^1/2 (same spectrum as D.S; S^1/2 from its
// eigenvalues clipped at zero); when that fails too, false is returned.
bool occupations_for_decision(const Matrix& D, const Matrix& S, int n, std::vector<double>& occ) {
    int info = 0;
    natural_occupations_gen(D, S, n, occ, &info);
    if (info == 0) return true;
    Matrix work = S;
    std::vector<double> w;
    Matrix V;
    int st = 0;
    sym_eigen(work, w, V, &st);
    if (st != 0) return false;
    Matrix half(n, n, 0.0), tmp(n, n, 0.0);
    for (int k = 0; k < n; ++k) {
        const double r = std::sqrt(std::max(w[k], 0.0));
        for (int i = 0; i < n; ++i) tmp(i, k) = V(i, k) * r;
    }
    blas_gemm('N', 'T', 1.0, tmp, V, 0.0, half);
    Matrix X, M;
    fchk_matmul_nn(half, D, X);
    fchk_matmul_nn(X, half, M);
    sym_eigenvalues(M, occ, &st);
    return st == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File image

void fchk_index_lines(FchkImage& img) {
    img.line_start.clear();
    img.line_start.push_back(0);
    for (std::size_t i = 0; i < img.buf.size(); ++i)
        if (img.buf[i] == '\n') img.line_start.push_back(i + 1);
    img.n_lines = static_cast<int>(img.line_start.size());
    img.line_start.push_back(img.buf.size());
}

bool fchk_load_image(const std::string& path, FchkImage& img) {
    img = FchkImage{};
    // O_NONBLOCK: a named pipe without a writer must not block the open; it is then refused as
    // not a regular file. Reads of a regular file are unaffected.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    assign_on_large_pages(img.buf, static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < img.buf.size()) {
        const ssize_t r = ::read(fd, img.buf.data() + done, img.buf.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (done != img.buf.size()) {
        img = FchkImage{};
        return false;
    }
    drop_utf8_byte_order_mark(img.buf);
    fchk_index_lines(img);
    return true;
}

std::string_view fchk_get_line(const FchkImage& img, int i) {
    if (i < 1 || i > img.n_lines) return {};
    std::size_t b = img.line_start[i - 1];
    std::size_t e = img.line_start[i];
    while (e > b && (img.buf[e - 1] == '\n' || img.buf[e - 1] == '\r')) --e;
    return std::string_view(img.buf.data() + b, e - b);
}

int fchk_find_key_line(const FchkImage& img, std::string_view key) {
    std::size_t k = key.size();
    while (k > 0 && key[k - 1] == ' ') --k;
    k = std::min<std::size_t>(k, kKeyWidth);
    const std::string_view name = key.substr(0, k);
    for (int i = 1; i <= img.n_lines; ++i) {
        std::string_view line = fchk_get_line(img, i);
        if (line.size() < k) continue;
        if (line.compare(0, k, name) != 0) continue;
        if (line.size() == k || line[k] == ' ') return i;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Record readers

void fchk_read_int(const FchkImage& img, std::string_view key, int& value, int& status) {
    status = 1;
    const int h = fchk_find_key_line(img, key);
    if (h == 0) return;
    std::string_view line = fchk_get_line(img, h);
    std::size_t e = line.size();
    while (e > 0 && line[e - 1] == ' ') --e;
    if (e == 0) return;
    std::size_t b = e;
    while (b > 0 && line[b - 1] != ' ') --b;
    if (e - b > 32) return;
    int v = 0;
    if (!parse_int_token(line.substr(b, e - b), v)) return;
    value = v;
    status = 0;
}

void fchk_read_int_array(const FchkImage& img, std::string_view key, int /*expected*/,
                         std::vector<int>& out, int& status) {
    read_array(img, key, out, status, [](std::string_view line, int* dest, int maxn) {
        return fast_parse_ints(line, reinterpret_cast<std::int32_t*>(dest), maxn);
    });
}

void fchk_read_real_array(const FchkImage& img, std::string_view key, int /*expected*/,
                          std::vector<double>& out, int& status) {
    // The parser refuses NaN and infinity, which are no values of a checkpoint record.
    read_array(img, key, out, status, [](std::string_view line, double* dest, int maxn) {
        return fast_parse_reals(line, dest, maxn);
    });
}

bool fchk_read_mos(const FchkImage& img, int nbf, int nmo, int n_alpha, int n_beta, const Matrix& T,
                   wavefunction& wf) {
    if (nbf < 1 || nmo < 1) return true;
    const long long want = static_cast<long long>(nbf) * nmo;
    std::vector<double> ca, cb, ea, eb;
    // An orbital record that is there but does not read is refused like any other record: its
    // values are never replaced by zeros (an orbital energy that lost its exponent letter).
    bool present = false;
    if (!read_record(img, "Alpha MO coefficients", false, ca, present)) return false;
    if (!present || static_cast<long long>(ca.size()) != want) return true;

    auto energies = [&](std::string_view key, std::vector<double>& e) {
        bool have = false;
        if (!read_record(img, key, false, e, have)) return false;
        if (!have) e.clear();
        e.resize(static_cast<std::size_t>(nmo), 0.0);  // a missing record reads as zeros
        return true;
    };
    if (!energies("Alpha Orbital Energies", ea)) return false;

    if (!read_record(img, "Beta MO coefficients", false, cb, present)) return false;
    const bool has_beta = present && static_cast<long long>(cb.size()) == want;
    if (has_beta && !energies("Beta Orbital Energies", eb)) return false;

    auto transform = [&](std::vector<double>& c) {
        Matrix C(nbf, nmo);
        C.data = std::move(c);
        Matrix R;
        fchk_matmul_nn(T, C, R);
        return R;
    };
    Matrix A = transform(ca);
    Matrix B;
    if (has_beta) B = transform(cb);

    const int nk = has_beta ? 2 * nmo : nmo;
    wf.n_mo = nk;
    wf.mo_coeffs.assign(nbf, nk, 0.0);
    wf.mo_occ.assign(nk, 0.0);
    wf.mo_energy.assign(nk, 0.0);
    wf.mo_spin.assign(nk, 0);
    std::copy(A.data.begin(), A.data.end(), wf.mo_coeffs.data.begin());
    for (int j = 0; j < nmo; ++j) {
        const int jj = j + 1;
        wf.mo_energy[j] = ea[j];
        if (has_beta) {
            wf.mo_occ[j] = jj <= n_alpha ? 1.0 : 0.0;
            wf.mo_spin[j] = 1;
        } else {
            wf.mo_occ[j] = jj <= n_beta ? 2.0 : (jj <= n_alpha ? 1.0 : 0.0);
            wf.mo_spin[j] = 0;
        }
    }
    if (has_beta) {
        std::copy(B.data.begin(), B.data.end(),
                  wf.mo_coeffs.data.begin() + static_cast<std::ptrdiff_t>(nbf) * nmo);
        for (int j = 0; j < nmo; ++j) {
            wf.mo_energy[nmo + j] = eb[j];
            wf.mo_occ[nmo + j] = j + 1 <= n_beta ? 1.0 : 0.0;
            wf.mo_spin[nmo + j] = 2;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Natural occupations, products, charge check

void natural_occupations_gen(const Matrix& D, const Matrix& S, int n, std::vector<double>& occ,
                             int* info_out, bool quiet) {
    occ.assign(n > 0 ? n : 0, 0.0);
    if (info_out) *info_out = 0;
    if (n <= 0) return;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    if (D.data.size() < nn || S.data.size() < nn) {
        if (info_out) *info_out = -1;
        return;
    }
    std::vector<double> a(D.data.begin(), D.data.begin() + static_cast<std::ptrdiff_t>(n) * n);
    std::vector<double> b(S.data.begin(), S.data.begin() + static_cast<std::ptrdiff_t>(n) * n);
    const int itype = 2;
    int lwork = -1, info = 0;
    double query = 0.0;
    // Cholesky factor, the reduction to a standard problem and its eigenvalues.
    const blas_work_threads threads(static_cast<double>(n) * n * n + sym_eigen_flops(n, false),
                                    blas_kind::reduction);
    dsygv_(&itype, "N", "U", &n, a.data(), &n, b.data(), &n, occ.data(), &query, &lwork, &info, 1, 1);
    if (info == 0) {
        lwork = std::max(static_cast<int>(query), 3 * n - 1);
        std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
        dsygv_(&itype, "N", "U", &n, a.data(), &n, b.data(), &n, occ.data(), work.data(), &lwork,
               &info, 1, 1);
    }
    if (info != 0) {
        if (!quiet) con_line("  WARN: dsygv ITYPE=2 returned info = " + fmt_i0(info));
        std::fill(occ.begin(), occ.end(), 0.0);
        if (info_out) *info_out = info;
        return;
    }
    std::reverse(occ.begin(), occ.end());
}

void fchk_matmul_nn(const Matrix& A, const Matrix& B, Matrix& C) {
    C.assign(A.rows, B.cols, 0.0);
    if (A.rows == 0 || B.cols == 0) return;
    blas_gemm('N', 'N', A.rows, B.cols, A.cols, 1.0, A.ptr(), std::max(A.rows, 1), B.ptr(),
              std::max(B.rows, 1), 0.0, C.ptr(), std::max(C.rows, 1));
}

void fchk_matmul_nt(const Matrix& A, const Matrix& B, Matrix& C) {
    C.assign(A.rows, B.rows, 0.0);
    if (A.rows == 0 || B.rows == 0) return;
    blas_gemm('N', 'T', A.rows, B.rows, A.cols, 1.0, A.ptr(), std::max(A.rows, 1), B.ptr(),
              std::max(B.rows, 1), 0.0, C.ptr(), std::max(C.rows, 1));
}

void check_fchk_charge_consistency(wavefunction& wf) {
    const int n = wf.n_atoms;
    if (n <= 0 || wf.nuclear_charges.empty() || wf.atomic_numbers.empty()) return;
    const int na = std::min<int>(n, std::min(wf.nuclear_charges.size(), wf.atomic_numbers.size()));
    double d = 0.0;
    for (int i = 0; i < na; ++i) d += wf.nuclear_charges[i];
    d -= static_cast<double>(wf.n_electrons);
    d -= static_cast<double>(wf.charge);
    bool heavy = false;
    for (int i = 0; i < na; ++i)
        if (wf.atomic_numbers[i] > 18) heavy = true;
    if (!heavy || std::fabs(d) <= 0.5) return;

    std::string value;
    const long long nd = nint(d);
    if (std::fabs(d - static_cast<double>(nd)) < 0.001) {
        value = (nd >= 0 ? "+" : "") + fmt_i0(nd);
    } else {
        value = trim(fmt_f(std::fabs(d), 40, 2));
        value = (d >= 0 ? "+" : "-") + value;
    }

    const std::string rule = "    " + [] {
        std::string r;
        for (int i = 0; i < 42; ++i) r += "-~";
        return r;
    }();
    const std::string nuc_header =
        "    " + pad_right("Nuclear charges", 43) + "R   N=" + fmt_i(5, 12);
    std::vector<std::string> lines = {
        rule,
        "    ERROR! - inconsistent fchk: sum(Nuclear charges) - (N_electrons + Charge) = " + value +
            "; ECP quirk?",
        rule,
        "",
        "    A correctly written fchk satisfies sum(Nuclear charges) = N_electrons + Charge",
        "    for ANY molecule, ionised or not.  This file violates that identity, which",
        "    typically means the 'Nuclear charges' record was filled with FULL atomic",
        "    numbers instead of effective charges (Z_eff = Z_atomic - N_core_replaced)",
        "    despite an ECP being in use.  Q-Chem's GUI=2 fchk writer is known for this.",
        "",
        "    Consequences are NOT just cosmetic.  The NAO classification (Core / Val /",
        "    Rydberg) uses each atom's Z to decide how many core / valence shells to",
        "    expect, so a wrong Z_eff misclassifies orbitals.  Common symptoms:",
        "      - heavy atoms missing entirely from the per-atom QORV / population",
        "        tables (their NAO subset becomes empty after misclassification);",
        "      - the BOP algorithm reports an atom count smaller than n_atoms;",
        "      - per-atom and total molecular charges off by N_core_replaced;",
        "      - delocalization values that bear no resemblance to a correct run.",
        "",
        "    Fix by hand-editing 'Nuclear charges' to use Z_eff per atom.  Example",
        "    for PtF4 with def2-ECP60 on Pt (Z_eff = 18):",
        "",
        "    WRONG (as Q-Chem writes it):",
        nuc_header,
        "      7.80000000E+01  9.00000000E+00  9.00000000E+00  9.00000000E+00  9.00000000E+00",
        "",
        "    CORRECT (set Pt entry to Z_eff = 18):",
        nuc_header,
        "      1.80000000E+01  9.00000000E+00  9.00000000E+00  9.00000000E+00  9.00000000E+00",
        "",
        "    Alternatively, re-run the calculation with Gaussian or ORCA, which",
        "    write the correct Z_eff to fchk.",
        rule,
    };

    std::string heavy_line = "    Heavy atoms (Z > 18) found:";
    int listed = 0;
    for (int i = 0; i < na; ++i) {
        if (wf.atomic_numbers[i] <= 18) continue;
        if (listed == 6) {
            heavy_line += ", ...";
            break;
        }
        std::string sym = i < static_cast<int>(wf.atom_symbols.size()) ? trim(wf.atom_symbols[i]) : "";
        heavy_line += (listed == 0 ? "  " : ", ") + sym + " (atom " + fmt_i0(i + 1) + ")";
        ++listed;
    }
    if (heavy_line.size() > 256) heavy_line.resize(256);
    lines.push_back(trim_right(heavy_line));

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += trim_right(lines[i]);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    wf.fatal_message = text;
    wf.has_fatal_message = true;
}

// ---------------------------------------------------------------------------------------------
// The reader

namespace {

struct DensityRow {
    const char* total;
    const char* spin;
    const char* label;
};
constexpr DensityRow kDensityRows[6] = {
    {"Total CC Density", "Spin CC Density", "CC"},
    {"Total CI Density", "Spin CI Density", "CI"},
    {"Total CI Rho Density", "Spin CI Rho Density", "RhoCI"},
    {"Total MP2 Density", "Spin MP2 Density", "MP2"},
    {"Total 2nd order Density", "Spin 2nd order Density", "Rho2"},
    {"Total SCF Density", "Spin SCF Density", "SCF"},
};

// Everything the reader takes from the file before it touches the record.
struct FchkContents {
    int n_atoms = 0, n_electrons = 0, n_alpha = 0, n_beta = 0, charge = 0, multiplicity = 1;
    bool charge_read = false, multiplicity_read = false;
    int nbf = 0, nmo = 0;
    std::vector<int> atomic_numbers;
    std::vector<double> nuclear_charges;
    std::vector<double> coords;  // 3 per atom, bohr
    std::vector<int> shell_types, shell_nprim, shell_atom;
    std::vector<double> exps, coefs, sp_coefs;
    int density_row = -1;
    std::vector<double> d_packed, spin_packed;
    bool has_spin = false;
};

// True when the file holds complete "Alpha MO coefficients" and no "Beta MO coefficients": one
// set of orbitals for both spins.
bool restricted_orbitals_only(const FchkImage& img, int nbf, int nmo) {
    if (fchk_find_key_line(img, "Beta MO coefficients") != 0) return false;
    const long long want = static_cast<long long>(nbf) * nmo;
    std::vector<double> ca;
    int st = 1;
    fchk_read_real_array(img, "Alpha MO coefficients", want, ca, st);
    return st == 0 && static_cast<long long>(ca.size()) == want;
}

// Reads and validates the records. Returns 0 or the reader's status (message printed).
int read_contents(const FchkImage& img, FchkContents& c) {
    struct ScalarSpec {
        const char* name;
        int* dest;
        bool required;
    };
    c.nmo = -1;
    const ScalarSpec scalars[] = {
        {"Number of atoms", &c.n_atoms, true},
        {"Number of electrons", &c.n_electrons, true},
        {"Number of alpha electrons", &c.n_alpha, true},
        {"Number of beta electrons", &c.n_beta, true},
        {"Charge", &c.charge, false},
        {"Multiplicity", &c.multiplicity, false},
        {"Number of basis functions", &c.nbf, true},
        {"Number of independent functions", &c.nmo, false},
    };
    for (const ScalarSpec& s : scalars) {
        int st = 1;
        fchk_read_int(img, s.name, *s.dest, st);
        // Some trimmed files carry no atom count; the element count of the atomic-number record
        // states it just as well.
        long long n = 0;
        if (st != 0 && s.dest == &c.n_atoms) {
            const int h = fchk_find_key_line(img, "Atomic numbers");
            if (h != 0 && header_count(img, h, n)) {
                c.n_atoms = static_cast<int>(n);
                st = 0;
            }
        }
        if (st != 0 && s.required) {
            print_missing(s.name);
            return 2;
        }
        // An optional record that is there but does not read is damage, never the default.
        if (st != 0 && !s.required) {
            const int h = fchk_find_key_line(img, s.name);
            if (h != 0) {
                const std::string_view line = fchk_get_line(img, h);
                const std::string value(trimmed(line.substr(std::min<std::size_t>(kKeyWidth, line.size()))));
                print_malformed(s.name, "line " + fmt_i0(h) + ": '" + value + "' is not an integer record");
                return 2;
            }
        }
        if (s.dest == &c.charge) c.charge_read = st == 0;
        if (s.dest == &c.multiplicity) c.multiplicity_read = st == 0;
    }
    if (c.nmo < 0) c.nmo = c.nbf;

    bool present = false;
    if (!read_record(img, "Atomic numbers", true, c.atomic_numbers, present)) return 2;
    if (!read_record(img, "Nuclear charges", false, c.nuclear_charges, present)) return 2;
    const bool has_nuclear = present;
    if (!read_record(img, "Current cartesian coordinates", true, c.coords, present)) return 2;
    if (!read_record(img, "Shell types", true, c.shell_types, present)) return 2;
    if (!read_record(img, "Number of primitives per shell", true, c.shell_nprim, present)) return 2;
    if (!read_record(img, "Shell to atom map", true, c.shell_atom, present)) return 2;
    if (!read_record(img, "Primitive exponents", true, c.exps, present)) return 2;
    if (!read_record(img, "Contraction coefficients", true, c.coefs, present)) return 2;
    if (!read_record(img, "P(S=P) Contraction coefficients", false, c.sp_coefs, present)) return 2;
    const bool has_sp_coefs = present;

    // Consistency of counts and indices: every later step indexes these arrays by them.
    if (c.n_atoms < 1) {
        print_inconsistent("Number of atoms", "value " + fmt_i0(c.n_atoms));
        return 2;
    }
    if (c.nbf < 1) {
        print_inconsistent("Number of basis functions", "value " + fmt_i0(c.nbf));
        return 2;
    }
    // Before any n x n matrix: the run as a whole must fit.
    if (!basis_fits_in_memory(c.nbf, "fchk")) return 5;
    if (!check_size("Atomic numbers", c.atomic_numbers.size(), c.n_atoms)) return 2;
    if (has_nuclear) {
        if (!check_size("Nuclear charges", c.nuclear_charges.size(), c.n_atoms)) return 2;
    } else {
        c.nuclear_charges.assign(c.atomic_numbers.begin(), c.atomic_numbers.end());
    }
    if (!check_size("Current cartesian coordinates", c.coords.size(), 3LL * c.n_atoms)) return 2;
    const std::size_t nsh = c.shell_types.size();
    if (nsh < 1) {
        print_inconsistent("Shell types", "no shells");
        return 2;
    }
    if (!check_size("Number of primitives per shell", c.shell_nprim.size(), static_cast<long long>(nsh)))
        return 2;
    if (!check_size("Shell to atom map", c.shell_atom.size(), static_cast<long long>(nsh))) return 2;
    long long nprim_file = 0;
    for (std::size_t s = 0; s < nsh; ++s) {
        if (c.shell_nprim[s] < 0) {
            print_inconsistent("Number of primitives per shell",
                               "shell " + fmt_i0(static_cast<long long>(s + 1)) + " has " +
                                   fmt_i0(c.shell_nprim[s]));
            return 2;
        }
        if (c.shell_atom[s] < 1 || c.shell_atom[s] > c.n_atoms) {
            print_inconsistent("Shell to atom map", "shell " + fmt_i0(static_cast<long long>(s + 1)) +
                                                        " names atom " + fmt_i0(c.shell_atom[s]) +
                                                        " of " + fmt_i0(c.n_atoms));
            return 2;
        }
        nprim_file += c.shell_nprim[s];
    }
    if (!check_size("Primitive exponents", c.exps.size(), nprim_file)) return 2;
    if (!check_size("Contraction coefficients", c.coefs.size(), nprim_file)) return 2;
    if (has_sp_coefs) {
        if (!check_size("P(S=P) Contraction coefficients", c.sp_coefs.size(), nprim_file)) return 2;
    } else {
        c.sp_coefs.assign(static_cast<std::size_t>(nprim_file), 0.0);
    }
    for (std::size_t p = 0; p < c.exps.size(); ++p) {
        if (!(c.exps[p] > 0.0)) {
            print_inconsistent("Primitive exponents",
                               "primitive " + fmt_i0(static_cast<long long>(p + 1)) + " is not positive");
            return 2;
        }
    }

    // Density: the first total record of the preference list that is present; a present record
    // that does not read completely is an error, never a silent fall-back to another density.
    for (int k = 0; k < 6; ++k) {
        if (fchk_find_key_line(img, kDensityRows[k].total) == 0) continue;
        if (!read_record(img, kDensityRows[k].total, true, c.d_packed, present)) return 2;
        c.density_row = k;
        break;
    }
    if (c.density_row < 0) {
        con_line("  fchk: no Total XXX Density section found");
        return 3;
    }
    const char* spin = kDensityRows[c.density_row].spin;
    if (!read_record(img, spin, false, c.spin_packed, present)) return 2;
    c.has_spin = present;
    return 0;
}

}  // namespace

void parse_fchk_file(const std::string& filename, wavefunction& wf, int& status) {
    status = 0;
    const std::string name = trim_right(filename);
    FchkImage img;
    if (!fchk_load_image(name, img)) {
        // A name that exists but is no readable regular file (a directory, a pipe, no permission)
        // is told apart from a misspelt one.
        struct stat st {};
        const bool missing = ::stat(name.c_str(), &st) != 0 && errno == ENOENT;
        con_line((missing ? "  fchk: file not found: " : "  fchk: cannot open file: ") + name);
        status = 1;
        return;
    }
    FchkContents c;
    status = read_contents(img, c);
    if (status != 0) return;

    const std::size_t nsh = c.shell_types.size();
    const std::vector<long long> first = prefix_offsets(c.shell_nprim);

    // Primitive normalisation, with the L of the file's shell (sp: 0 for the s, 1 for the p part).
    for (std::size_t s = 0; s < nsh; ++s) {
        const int t = c.shell_types[s];
        const int L = t == -1 ? 0 : std::abs(t);
        for (long long p = first[s]; p < first[s + 1]; ++p) {
            c.coefs[p] *= lorvi_norm_factor(c.exps[p], L);
            if (t == -1) c.sp_coefs[p] *= lorvi_norm_factor(c.exps[p], 1);
        }
    }

    // From here on the record is written.
    wf_clear(wf);
    wf.n_atoms = c.n_atoms;
    wf.atomic_numbers = c.atomic_numbers;
    wf.nuclear_charges = c.nuclear_charges;
    wf.coords.assign(c.n_atoms, 3, 0.0);
    for (int i = 0; i < c.n_atoms; ++i)
        for (int x = 0; x < 3; ++x) wf.coords(i, x) = c.coords[3 * i + x] * kAngstromPerBohr;
    wf.atom_symbols.resize(c.n_atoms);
    for (int i = 0; i < c.n_atoms; ++i) wf.atom_symbols[i] = element_symbol(c.atomic_numbers[i]);

    // Angular-momentum limit of the internal basis.
    for (std::size_t s = 0; s < nsh; ++s) {
        const int L = std::abs(c.shell_types[s]);
        if (L > get_max_l()) {
            con_line("  fchk: shell " + fmt_i0(static_cast<long long>(s + 1)) + " has L = " + fmt_i0(L) +
                     " which exceeds MAX_L (h) supported by the overlap module");
            status = 4;
            return;
        }
    }

    // The shells must account for exactly the file's basis functions before T is built.
    long long nfunc = 0;
    for (std::size_t s = 0; s < nsh; ++s) nfunc += shell_nfunc(c.shell_types[s]);
    if (nfunc != c.nbf) {
        con_line("  fchk: internal AO count mismatch " + fmt_i0(nfunc) + " vs " + fmt_i0(c.nbf));
        status = 5;
        return;
    }

    // The density records must hold the packed triangle of exactly nbf functions.
    const long long npacked = static_cast<long long>(c.nbf) * (c.nbf + 1) / 2;
    if (!check_size(kDensityRows[c.density_row].total, c.d_packed.size(), npacked) ||
        (c.has_spin && !check_size(kDensityRows[c.density_row].spin, c.spin_packed.size(), npacked))) {
        status = 2;
        return;
    }
    Matrix D;
    unpack_packed(c.d_packed, c.nbf, D);
    Matrix Dspin;
    if (c.has_spin) unpack_packed(c.spin_packed, c.nbf, Dspin);
    c.d_packed.clear();
    c.spin_packed.clear();

    // File shells -> internal pure sub-shells.
    for (std::size_t s = 0; s < nsh; ++s) {
        const int t = c.shell_types[s];
        const int np = c.shell_nprim[s];
        auto add_sub = [&](int l, int radpow, const std::vector<double>& src, double factor) {
            wf.shell_atom.push_back(c.shell_atom[s]);
            wf.shell_l.push_back(l);
            wf.shell_nprim.push_back(np);
            wf.shell_first_prim.push_back(static_cast<int>(wf.prim_exp.size()) + 1);
            wf.shell_radpow.push_back(radpow);
            for (long long p = first[s]; p < first[s + 1]; ++p) {
                wf.prim_exp.push_back(c.exps[p]);
                wf.prim_coef.push_back(src[p] * factor);
            }
        };
        if (t == -1) {
            add_sub(0, 0, c.coefs, 1.0);
            add_sub(1, 0, c.sp_coefs, 1.0);
        } else if (t >= 2) {
            for (int l = t, k = 0; l >= 0; l -= 2, ++k) add_sub(l, 2 * k, c.coefs, sub_shell_norm_factor(t, l));
        } else {
            add_sub(std::abs(t), 0, c.coefs, 1.0);
        }
    }
    wf.n_shells = static_cast<int>(wf.shell_l.size());
    wf.n_prims = static_cast<int>(wf.prim_exp.size());

    Matrix T;
    int tn = 0, has_cart = 0, terr = 0;
    build_T_matrix(c.shell_types, static_cast<int>(nsh), c.nbf, T, tn, has_cart, terr);
    if (terr != 0) {
        status = terr;
        return;
    }

    build_ao_index(wf);
    if (wf.n_ao != c.nbf) {
        con_line("  fchk: internal AO count mismatch " + fmt_i0(wf.n_ao) + " vs " + fmt_i0(c.nbf));
        status = 5;
        return;
    }

    wf.D_ao = transform_density(T, D);
    wf.has_D = true;
    if (c.has_spin) {
        Matrix S = transform_density(T, Dspin);
        const int n = wf.n_ao;
        wf.D_alpha.assign(n, n, 0.0);
        wf.D_beta.assign(n, n, 0.0);
        for (std::size_t i = 0; i < S.data.size(); ++i) {
            wf.D_alpha.data[i] = 0.5 * (wf.D_ao.data[i] + S.data[i]);
            wf.D_beta.data[i] = 0.5 * (wf.D_ao.data[i] - S.data[i]);
        }
        wf.unrestricted = true;
    } else {
        wf.unrestricted = false;
    }

    // A restricted open shell (one set of orbitals, more alpha than beta electrons) written without
    // a spin density: its alpha and beta densities follow from the orbitals, occupied by the
    // electron counts. Older Gaussian versions also wrote a wrong total density for it; the
    // orbitals' total then replaces it, with a note. Any other total that disagrees with the
    // orbitals is left to the checks after loading.
    bool rohf_from_orbitals = false, rohf_note = false;
    Matrix stored_total;
    if (!c.has_spin && kDensityRows[c.density_row].label == std::string("SCF") && c.n_alpha != c.n_beta &&
        restricted_orbitals_only(img, c.nbf, c.nmo)) {
        if (!fchk_read_mos(img, c.nbf, c.nmo, c.n_alpha, c.n_beta, T, wf)) {
            status = 2;
            return;
        }
        wf.unrestricted = wf.rohf = true;
        stored_total = wf.D_ao;
        int derr = 0;
        build_D_from_MOs(wf, derr);
        if (derr != 0) {
            con_line("  fchk: build_D_from_MOs failed, ierr=" + fmt_i0(derr));
            status = 5;
            return;
        }
        rohf_from_orbitals = true;
        // Stored values carry nine significant digits. The stored total is either the orbitals'
        // total or, as older Gaussian versions wrote it, their alpha density.
        double scale = 1.0;
        for (const double v : stored_total.data) scale = std::max(scale, std::fabs(v));
        const auto matches = [&](const Matrix& D) {
            double worst = 0.0;
            for (std::size_t i = 0; i < D.data.size() && i < stored_total.data.size(); ++i)
                worst = std::max(worst, std::fabs(D.data[i] - stored_total.data[i]));
            return D.data.size() == stored_total.data.size() && worst <= 1e-6 * scale;
        };
        if (!matches(wf.D_ao)) {
            if (matches(wf.D_alpha)) {
                rohf_note = true;
            } else {
                // Orbitals that do not give the stored density (natural or bond orbitals written
                // beside another density, swapped columns): the stored total stays, and the open
                // shell it states without a spin density is judged by the checks after loading.
                // The record is left as a file without this reading has it: no orbitals unless
                // the MO table asks for them below.
                wf.D_ao = stored_total;
                wf.D_alpha = Matrix();
                wf.D_beta = Matrix();
                wf.unrestricted = wf.rohf = false;
                wf.n_mo = 0;
                wf.mo_coeffs = Matrix();
                wf.mo_occ.clear();
                wf.mo_energy.clear();
                wf.mo_spin.clear();
                rohf_from_orbitals = false;
            }
        }
    }

    int oerr = 0;
    compute_overlap_ao(wf, oerr);
    if (oerr != 0) {
        con_line("  fchk: compute_overlap_ao failed, err=" + fmt_i0(oerr));
        status = 5;
        return;
    }
    int serr = 0;
    check_ao_self_overlap(wf, serr, 1e-6, "fchk");
    if (serr != 0) {
        status = 5;
        return;
    }

    // Post-HF decision from the natural occupations. A failed solve that cannot be recovered
    // counts as correlated: a fractional density must never pass as an SCF one.
    // Densities just built from integer-occupied orbitals need no such decision.
    bool decided = true;
    int fractional = 0;
    std::vector<double> occ;
    if (rohf_from_orbitals) {
        // decided, nothing fractional
    } else if (wf.unrestricted && !wf.D_alpha.empty() && !wf.D_beta.empty()) {
        for (const Matrix* Dspin_ : {&wf.D_alpha, &wf.D_beta}) {
            if (!occupations_for_decision(*Dspin_, wf.S_ao, wf.n_ao, occ)) decided = false;
            else fractional += count_fractional(occ, true);
        }
    } else {
        if (!occupations_for_decision(wf.D_ao, wf.S_ao, wf.n_ao, occ)) decided = false;
        else fractional += count_fractional(occ, false);
    }
    wf.post_hf_density = !decided || fractional > 0;

    wf.source_file = name.substr(0, 512);
    // Without a Multiplicity record the electron counts tell it; a default of 1 beside 9 alpha and
    // 7 beta electrons would contradict them.
    wf.multiplicity = c.multiplicity_read ? c.multiplicity : multiplicity_from_counts(c.n_alpha, c.n_beta);
    wf.input_format = 1;
    wf.n_electrons = c.n_electrons;
    wf.n_alpha = c.n_alpha;
    wf.n_beta = c.n_beta;
    wf.charge = c.charge;
    wf.charge_stated = c.charge_read;
    wf.stated_charge = c.charge;
    wf.multiplicity_stated = c.multiplicity_read;
    wf.spin_counts_stated = true;
    wf.density_source = kDensityRows[c.density_row].label;
    wf.n_mo_total = c.nmo;

    if (rohf_from_orbitals) {
        if (rohf_note) {
            double stored = 0.0;
            for (std::size_t i = 0; i < stored_total.data.size(); ++i) stored += stored_total.data[i] * wf.S_ao.data[i];
            wf.reader_notes = "  NOTE: the \"Total SCF Density\" of this file does not match its restricted open-shell\n"
                              "        orbitals (it holds " + trim(fmt_f(stored, 30, 6)) + " electrons, as older Gaussian versions " +
                              "wrote it for ROHF);\n        the alpha and beta densities are built from the orbitals with " +
                              fmt_i0(c.n_alpha) + " alpha and " + fmt_i0(c.n_beta) + " beta electrons.";
            wf.has_reader_notes = true;
        }
    } else if (fchk_read_mo_records && !wf.post_hf_density) {
        // The MOs are occupied by the electron counts: every occupied orbital must be among those
        // the file holds, or the orbital table would miss electrons without a word. (Files whose
        // orbitals are not canonical MOs, such as natural orbitals of a subset, may hold fewer;
        // only the orbital table reads them as occupied MOs.)
        for (const auto& [what, n] : {std::pair<const char*, int>{"alpha", c.n_alpha}, {"beta", c.n_beta}}) {
            if (n > c.nmo) {
                con_line("  fchk: ERROR: " + fmt_i0(n) + " " + what + " electrons need more orbitals than the " +
                         fmt_i0(c.nmo) + " the file holds.");
                status = 2;
                return;
            }
        }
        if (!fchk_read_mos(img, c.nbf, c.nmo, c.n_alpha, c.n_beta, T, wf)) {
            status = 2;
            return;
        }
    }

    check_fchk_charge_consistency(wf);
    status = 0;
}

}  // namespace pravik
