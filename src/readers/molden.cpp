#include "readers/molden.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <omp.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unistd.h>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "nao/element_shells.h"
#include "core/memory_budget.h"
#include "core/overlap.h"
#include "core/wavefunction.h"
#include "platform/large_pages.h"
#include "platform/number_parse.h"
#include "core/fchk_basis.h"
#include "core/text.h"
#include "readers/geometry.h"
#include "readers/orca_conventions.h"

namespace pravik {

namespace {

// Bohr per Angstrom for [Atoms] in Angstrom, and its reciprocal for the record's coordinates.
constexpr double kBohrPerAngstrom = 1.8897259886;
constexpr double kAngstromPerBohr = 0.5291772489940979;
// Largest basis the reader accepts. The transformation, overlap and density matrices are dense
// n x n; beyond this size they no longer fit in memory, so a larger count can only come from a
// damaged or hostile file.
constexpr int kMaxBasis = 16384;

// First character that is neither a blank nor a tab; 0 for a blank line.
char first_significant(std::string_view s) {
    const std::string_view t = left_adjusted(s, kBlanksTabs);
    return t.empty() ? 0 : t[0];
}

bool is_header(std::string_view s) { return first_significant(s) == '['; }

bool numeric_start(char f) { return f == '+' || f == '-' || f == '.' || (f >= '0' && f <= '9'); }

// The next non-empty line after line k (1-based) inside a section: 0 at the end of the file or
// at the next section header.
int section_line(const molden_image& img, int k) {
    for (++k; k <= img.line_count; ++k) {
        if (img.line_lens[k - 1] == 0) continue;
        return is_header(molden_line_view(img, k)) ? 0 : k;
    }
    return 0;
}

// Nearest integer (halves away from zero) of an AO index; false when it does not fit.
bool index_of(double x, int& k) {
    if (!(std::fabs(x) < 2.0e9)) return false;
    k = static_cast<int>(nint(x));
    return true;
}

// Number of AO functions of a shell counted as pure: sp 4, s 1, p 3, others 2|L|+1.
int spherical_nfunc(int code) {
    if (code == -1) return 4;
    return 2 * std::abs(code) + 1;
}

int shell_code_from_label(std::string_view label, bool pure_d, bool pure_f, bool pure_g, bool pure_h, bool& sp,
                          bool& ok) {
    std::string l(label.substr(0, std::min<std::size_t>(4, label.size())));
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ok = true;
    if (l == "s") return 0;
    if (l == "p") return 1;
    if (l == "sp") {
        sp = true;
        return -1;
    }
    if (l == "d") return pure_d ? -2 : 2;
    if (l == "f") return pure_f ? -3 : 3;
    if (l == "g") return pure_g ? -4 : 4;
    if (l == "h") return pure_h ? -5 : 5;
    if (l == "i") return -6;
    if (l == "j" || l == "k") return -7;
    ok = false;
    return 0;
}

// Atom line of [GTO]: two list-directed integers.
bool gto_atom_line(std::string_view s, int& atom) {
    const auto it = list_items(s, 2);
    int second = 0;
    return it.size() == 2 && list_int(it[0], atom) && list_int(it[1], second);
}

// Shell line of [GTO]: label, primitive count, scale factor.
bool gto_shell_line(std::string_view s, std::string_view& label, int& nprim) {
    const auto it = list_items(s, 3);
    double scale = 0.0;
    if (it.size() < 3 || !list_int(it[1], nprim) || !list_real(it[2], scale)) return false;
    label = it[0];
    return true;
}

// Scales the contraction coefficients (primitive normalisation already folded in) of one shell of
// angular momentum L so that the contracted function has unit self-overlap. For normalised
// primitives on one centre, <a|b> = (2 sqrt(ab) / (a + b))^(L + 3/2) / (N(a) N(b)) times the
// product of their normalisations, so the overlap is computed from the stored coefficients divided
// back by N. A contraction whose overlap is not positive is left as it is.
void contraction_renormalise(const double* exps, double* coef, int n, int L) {
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double ai = exps[i], aj = exps[j];
            const double ci = coef[i] / lorvi_norm_factor(ai, L), cj = coef[j] / lorvi_norm_factor(aj, L);
            s += ci * cj * std::pow(2.0 * std::sqrt(ai * aj) / (ai + aj), L + 1.5);
        }
    if (!(s > 0.0) || !std::isfinite(s)) return;
    const double f = 1.0 / std::sqrt(s);
    for (int i = 0; i < n; ++i) coef[i] *= f;
}


// Blocks [first, last) of n items for part t of nt.
void part_range(std::size_t n, int t, int nt, std::size_t& first, std::size_t& last) {
    const std::size_t step = n / static_cast<std::size_t>(nt);
    first = step * static_cast<std::size_t>(t);
    last = t == nt - 1 ? n : step * static_cast<std::size_t>(t + 1);
}

// Line feeds in p[0, n).
std::size_t count_line_feeds(const char* p, std::size_t n) {
    std::size_t total = 0, i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: each byte lane counts its line feeds (at most 255 rounds), then the
    // lanes are summed.
    const __m128i lf = _mm_set1_epi8('\n');
    while (n - i >= 16) {
        const std::size_t rounds = std::min<std::size_t>((n - i) / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t r = 0; r < rounds; ++r, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf));
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < n; ++i) total += p[i] == '\n';
    return total;
}

// Threads for a buffer of `size` bytes: one part each when it is large.
int buffer_parts(std::size_t size) { return size < (std::size_t{1} << 20) ? 1 : std::max(1, omp_get_max_threads()); }

// The bytes [0, size) of the open file fd into buf, one part per thread when large (each part
// first touched by the thread that reads it), and the line feeds of every part counted while its
// bytes are fresh in the cache (line_feeds[t] for part t of buffer_parts(size)). Returns the count
// read before the first part that came back short (the file ended early or a read failed); buf
// keeps exactly that prefix, and line_feeds is then left empty.
std::size_t read_in_parts(int fd, char* buf, std::size_t size, std::vector<std::size_t>& line_feeds) {
    const int nt = buffer_parts(size);
    std::vector<std::size_t> got(static_cast<std::size_t>(nt), 0);
    line_feeds.assign(static_cast<std::size_t>(nt), 0);
#pragma omp parallel for num_threads(nt) schedule(static, 1)
    for (int t = 0; t < nt; ++t) {
        std::size_t first, last;
        part_range(size, t, nt, first, last);
        std::size_t done = 0, lf = 0;
        while (first + done < last) {
            // A quarter megabyte at a time, so that the count finds it in the cache.
            const std::size_t want = std::min(last - first - done, std::size_t{1} << 18);
            const ssize_t r = ::pread(fd, buf + first + done, want, static_cast<off_t>(first + done));
            if (r < 0 && errno == EINTR) continue;  // interrupted by a signal: read again
            if (r <= 0) break;
            lf += count_line_feeds(buf + first + done, static_cast<std::size_t>(r));
            done += static_cast<std::size_t>(r);
        }
        got[static_cast<std::size_t>(t)] = done;
        line_feeds[static_cast<std::size_t>(t)] = lf;
    }
    std::size_t total = 0;
    for (int t = 0; t < nt; ++t) {
        std::size_t first, last;
        part_range(size, t, nt, first, last);
        total = first + got[static_cast<std::size_t>(t)];
        if (total < last) {
            line_feeds.clear();
            break;
        }
    }
    return total;
}

// Calls f(q) for the position q of every line feed in p[first, last), in order.
template <typename F>
void for_each_line_feed(const char* p, std::size_t first, std::size_t last, F f) {
    std::size_t i = first;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    for (; last - i >= 16; i += 16) {
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf)));
        while (mask != 0) {
            f(i + static_cast<std::size_t>(__builtin_ctz(mask)));
            mask &= mask - 1;
        }
    }
#endif
    for (; i < last; ++i)
        if (p[i] == '\n') f(i);
}

// Whether the line of n bytes at p, as a reader sees it (its first molden_line_width characters),
// is listed among the image's non-numeric lines: not empty, and its first character that is
// neither a blank nor a tab (none for a blank line) cannot start a number.
bool nonnumeric_line(const char* p, std::size_t n) {
    if (n == 0) return false;
    return !numeric_start(first_significant(std::string_view(p, std::min<std::size_t>(n, molden_line_width))));
}

// The line index of the buffer: every line feed ends a line (a carriage return before it is not
// part of the line); bytes after the last line feed form a last line. A large buffer is cut into
// one part per thread (buffer_parts): with the line feeds of each part (counted here unless
// line_feeds holds them), each part, from its own offset on, writes the starts of the lines that
// follow its line feeds, the lengths of the lines they end and which of those lines do not start
// like a number.
void index_lines(molden_image& img, const std::vector<std::size_t>& line_feeds) {
    const std::size_t size = img.buffer.size();
    const char* base = img.buffer.data();
    const int nt = buffer_parts(size);
    std::vector<std::size_t> offset(static_cast<std::size_t>(nt) + 1, 0);
    if (line_feeds.size() == static_cast<std::size_t>(nt)) {
        std::copy(line_feeds.begin(), line_feeds.end(), offset.begin() + 1);
    } else {
#pragma omp parallel for num_threads(nt) schedule(static, 1)
        for (int t = 0; t < nt; ++t) {
            std::size_t first, last;
            part_range(size, t, nt, first, last);
            offset[static_cast<std::size_t>(t) + 1] = count_line_feeds(base + first, last - first);
        }
    }
    for (int t = 0; t < nt; ++t) offset[static_cast<std::size_t>(t) + 1] += offset[static_cast<std::size_t>(t)];
    const std::size_t nlf = offset[static_cast<std::size_t>(nt)];
    const bool tail = nlf == 0 ? size > 0 : base[size - 1] != '\n';
    const std::size_t nlines = nlf + (tail ? 1 : 0);
    // starts[j] for j = 0..nlf: line j starts there; starts[nlf] is where the bytes after the
    // last line feed begin (the buffer size when it ends with a line feed).
    auto& starts = img.line_starts;
    size_on_large_pages(starts, nlf + 1);
    size_on_large_pages(img.line_lens, nlines);
    starts[0] = 0;
    constexpr std::size_t int_max = static_cast<std::size_t>(std::numeric_limits<int>::max());
    std::vector<std::vector<int>> nonnumeric(static_cast<std::size_t>(nt));
#pragma omp parallel for num_threads(nt) schedule(static, 1)
    for (int t = 0; t < nt; ++t) {
        if (offset[static_cast<std::size_t>(t) + 1] == offset[static_cast<std::size_t>(t)]) continue;
        std::size_t first, last;
        part_range(size, t, nt, first, last);
        // The line that the part's first line feed ends starts after the last line feed before
        // the part.
        std::size_t line_start = first;
        while (line_start > 0 && base[line_start - 1] != '\n') --line_start;
        std::size_t j = offset[static_cast<std::size_t>(t)];
        std::vector<int>& mine = nonnumeric[static_cast<std::size_t>(t)];
        for_each_line_feed(base, first, last, [&](std::size_t q) {
            std::size_t len = q - line_start;
            if (len > 0 && base[q - 1] == '\r') --len;
            img.line_lens[j] = static_cast<int>(std::min(len, int_max));
            if (nonnumeric_line(base + line_start, len)) mine.push_back(static_cast<int>(j + 1));
            line_start = q + 1;
            starts[++j] = line_start;
        });
    }
    if (tail) {
        const std::size_t len = size - starts[nlf];
        img.line_lens[nlf] = static_cast<int>(std::min(len, int_max));
        if (nonnumeric_line(base + starts[nlf], len)) nonnumeric.back().push_back(static_cast<int>(nlf + 1));
    }
    starts.resize(nlines);
    img.line_count = static_cast<int>(nlines);
    std::size_t n_nonnumeric = 0;
    for (const auto& part : nonnumeric) n_nonnumeric += part.size();
    img.nonnumeric_lines.reserve(n_nonnumeric);
    for (const auto& part : nonnumeric) img.nonnumeric_lines.insert(img.nonnumeric_lines.end(), part.begin(), part.end());
}

}  // namespace

void molden_load_file(const std::string& name, molden_image& img, int& ierr) {
    namespace fs = std::filesystem;
    ierr = 0;
    img = molden_image();
    std::error_code ec;
    if (!fs::exists(name, ec)) {
        con_line("  molden: file not found: " + name);
        ierr = 1;
        return;
    }
    const auto size = fs::file_size(name, ec);
    if (ec || size == 0) {
        con_line("  molden: file is empty: " + name);
        ierr = 1;
        return;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        con_line("  molden: cannot open: " + name);
        ierr = 1;
        return;
    }
    try {
        size_on_large_pages(img.buffer, static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        con_line("  molden: cannot open: " + name);
        ierr = 1;
        return;
    }
    std::vector<std::size_t> line_feeds;
    img.buffer.resize(read_in_parts(fd, img.buffer.data(), img.buffer.size(), line_feeds));
    ::close(fd);
    // The line feeds were counted in parts of the buffer as read: counted again without the mark.
    if (drop_utf8_byte_order_mark(img.buffer)) line_feeds.clear();

    index_lines(img, line_feeds);
}

std::string_view molden_line_view(const molden_image& img, int k) {
    if (k < 1 || k > img.line_count) return std::string_view();
    const int len = std::min(img.line_lens[k - 1], molden_line_width);
    return std::string_view(img.buffer.data(), img.buffer.size()).substr(img.line_starts[k - 1], static_cast<std::size_t>(len));
}

std::string molden_get_line(const molden_image& img, int k) {
    std::string s(molden_line_view(img, k));
    s.resize(molden_line_width, ' ');
    return s;
}

int molden_label_element(std::string_view label) {
    // The label's leading letters, any case ("PD", "Pd", "CL1"): one or two of them name an element.
    std::size_t n = 0;
    while (n < label.size() && std::isalpha(static_cast<unsigned char>(label[n]))) ++n;
    if (n < 1 || n > 2) return 0;
    const char key[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(label[0]))),
                         n > 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(label[1]))) : ' '};
    return element_z_from_key(key, 118);
}

bool molden_label_rule(std::string_view label, int z_col, int& z, double& z_eff) {
    z = z_col;
    z_eff = z_col;
    const int z_label = molden_label_element(label);
    // Z_col = 0 is a ghost atom. The difference must be a core that an effective core potential
    // of the label's element removes: a PDB-style "CA" on a carbon (14) or "HG" on a hydrogen
    // (79) names no such core and stays the column's element.
    if (z_col < 1 || z_label <= z_col || !ecp_core_known(z_label, z_label - z_col)) return false;
    z = z_label;
    return true;
}

bool molden_value_after_key(std::string_view line, std::string_view key1, std::string_view key2, double& v) {
    v = 0.0;
    const std::string_view ln = line.substr(0, std::min<std::size_t>(line.size(), molden_line_width));
    const std::string u = to_upper(ln);
    std::size_t start;
    std::size_t hit = u.find(key1);
    if (hit != std::string::npos) {
        start = hit + key1.size();
    } else if ((hit = u.find(key2)) != std::string::npos) {
        start = hit + key2.size();
    } else if ((hit = u.find('=')) != std::string::npos) {
        start = hit + 1;
    } else {
        return false;
    }
    if (start >= ln.size()) return false;
    const auto it = list_items(ln.substr(start), 1);
    return !it.empty() && list_real(it[0], v);
}

void molden_read_atoms(const molden_image& img, int header, bool in_bohr, molden_atoms& out, int& ierr) {
    ierr = 0;
    out = molden_atoms();
    struct Row {
        std::string label;
        int z;
        double x, y, z3;
        int line;
    };
    std::vector<Row> rows;
    for (int k = section_line(img, header); k != 0; k = section_line(img, k)) {
        const std::string_view s = molden_line_view(img, k);
        const auto it = list_items(s, 6);
        Row r;
        int idx = 0;
        if (it.size() < 6 || !list_int(it[1], idx) || !list_int(it[2], r.z) || !list_real(it[3], r.x) ||
            !list_real(it[4], r.y) || !list_real(it[5], r.z3))
            break;
        r.label = std::string(it[0].substr(0, std::min<std::size_t>(8, it[0].size())));
        r.line = k;
        rows.push_back(r);
    }
    if (rows.empty()) {
        con_line("  molden: [Atoms] section is empty");
        ierr = 2;
        return;
    }
    const int n = static_cast<int>(rows.size());
    for (int i = 0; i < n; ++i) {
        // Element tables downstream are indexed by Z: 0 (ghost) to 118 only.
        if (rows[i].z < 0 || rows[i].z > 118) {
            con_line("  molden: [Atoms] atom " + fmt_i0(i + 1) + " has atomic number " + fmt_i0(rows[i].z) +
                     " outside 0..118");
            ierr = 2;
            return;
        }
    }
    out.n_atoms = n;
    out.atomic_numbers.resize(n);
    out.labels.resize(n);
    out.lines.resize(n);
    out.xyz_bohr.assign(n, 3);
    const double f = in_bohr ? 1.0 : kBohrPerAngstrom;
    for (int i = 0; i < n; ++i) {
        out.atomic_numbers[i] = rows[i].z;
        out.labels[i] = rows[i].label;
        out.lines[i] = rows[i].line;
        out.xyz_bohr(i, 0) = rows[i].x * f;
        out.xyz_bohr(i, 1) = rows[i].y * f;
        out.xyz_bohr(i, 2) = rows[i].z3 * f;
    }
}

void molden_read_gto(const molden_image& img, int header, int n_atoms, int dialect, bool pure_d, bool pure_f,
                     bool pure_g, bool pure_h, molden_gto& out, int& ierr) {
    ierr = 0;
    out = molden_gto();
    // First pass: count shells and primitives; validate the counts against the file.
    long long n_shells = 0, n_prims = 0;
    for (int k = section_line(img, header); k != 0; k = section_line(img, k)) {
        const std::string_view s = molden_line_view(img, k);
        int atom = 0, nprim = 0;
        std::string_view label;
        if (gto_atom_line(s, atom)) {
            if (atom < 1 || atom > n_atoms) {
                con_line("  molden: [GTO] atom index " + fmt_i0(atom) + " out of range (n_atoms=" + fmt_i0(n_atoms) +
                         ") on line " + fmt_i0(k));
                ierr = 2;
                return;
            }
        } else if (gto_shell_line(s, label, nprim)) {
            if (nprim < 0 || nprim > img.line_count - k) {
                con_line("  molden: [GTO] shell on line " + fmt_i0(k) + " declares " + fmt_i0(nprim) +
                         " primitives, more than the lines that follow");
                ierr = 2;
                return;
            }
            ++n_shells;
            n_prims += nprim;
            k += nprim;
        }
    }
    if (n_shells == 0) {
        con_line("  molden: [GTO] section parsed 0 shells");
        ierr = 2;
        return;
    }
    out.shell_type.reserve(n_shells);
    out.shell_nprim.reserve(n_shells);
    out.shell_atom.reserve(n_shells);
    out.prim_exp.reserve(n_prims);
    out.ctr_coef.reserve(n_prims);
    out.ctr_coef_sp_p.reserve(n_prims);

    // Second pass: the shells and their primitives.
    int current_atom = 0;
    for (int k = section_line(img, header); k != 0; k = section_line(img, k)) {
        const std::string_view s = molden_line_view(img, k);
        int atom = 0, nprim = 0;
        std::string_view label;
        if (gto_atom_line(s, atom)) {
            current_atom = atom;
            continue;
        }
        if (!gto_shell_line(s, label, nprim)) continue;
        bool ok = true, sp = false;
        const int code = shell_code_from_label(label, pure_d, pure_f, pure_g, pure_h, sp, ok);
        if (!ok) {
            con_line("  molden: unknown shell label: " + trim_right(std::string(label)));
            ierr = 4;
            out = molden_gto();
            return;
        }
        if (current_atom == 0) {
            con_line("  molden: [GTO] shell on line " + fmt_i0(k) + " comes before any atom line");
            ierr = 2;
            out = molden_gto();
            return;
        }
        if (sp) out.has_sp = true;
        const int need = sp ? 3 : 2;
        const int shell_line = k;
        int got = 0;
        while (got < nprim && k < img.line_count) {
            ++k;
            double v[3] = {0.0, 0.0, 0.0};
            int nread = 0;
            nread = fast_parse_reals(molden_line_view(img, k), v, need);
            if (nread < need) break;
            if (!(v[0] > 0.0) || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
                con_line("  molden: [GTO] primitive on line " + fmt_i0(k) + " needs a positive exponent and finite coefficients");
                ierr = 2;
                out = molden_gto();
                return;
            }
            out.prim_exp.push_back(v[0]);
            out.ctr_coef.push_back(v[1]);
            out.ctr_coef_sp_p.push_back(sp ? v[2] : 0.0);
            ++got;
        }
        if (got < nprim) {
            con_line("  molden: [GTO] shell on line " + fmt_i0(shell_line) +
                     " lists " + fmt_i0(got) + " of its " + fmt_i0(nprim) + " primitives");
            ierr = 2;
            out = molden_gto();
            return;
        }
        out.shell_type.push_back(code);
        out.shell_nprim.push_back(nprim);
        out.shell_atom.push_back(current_atom);
    }
    out.n_shells = static_cast<int>(out.shell_type.size());
    out.n_prims = static_cast<int>(out.prim_exp.size());

    if (dialect == molden_orca) {
        // ORCA writes contraction coefficients that already carry the primitive normalisation
        // and, for d, f and g, the common Cartesian factor sqrt((2L-1)!!); divide both out.
        int ip = 0;
        for (int s = 0; s < out.n_shells; ++s) {
            const int code = out.shell_type[s];
            const int L = std::abs(code);
            for (int p = 0; p < out.shell_nprim[s]; ++p, ++ip) {
                const double a = out.prim_exp[ip];
                double div;
                if (code == -1) {
                    div = lorvi_norm_factor(a, 0);
                } else {
                    div = lorvi_norm_factor(a, L);
                    if (L == 2) div *= 1.7320508075688772;
                    else if (L == 3) div *= 3.872983346207417;
                    else if (L == 4) div *= 5.916079783099616;
                }
                if (std::fabs(div) > 1e-30) out.ctr_coef[ip] /= div;
            }
        }
    }
}

void molden_grow_mo_buffers(Matrix& tmp_c, std::vector<double>& tmp_eps, std::vector<double>& tmp_occ,
                            std::vector<int>& tmp_spin, int& capacity, int nbasis) {
    const int new_cap = capacity * 2;
    Matrix grown(nbasis, new_cap, 0.0);
    std::copy(tmp_c.data.begin(), tmp_c.data.end(), grown.data.begin());
    tmp_c = std::move(grown);
    tmp_eps.resize(new_cap, 0.0);
    tmp_occ.resize(new_cap, 0.0);
    tmp_spin.resize(new_cap, 1);
    capacity = new_cap;
}

namespace {

// A stretch of coefficient lines [first, last] (1-based) of the [MO] section that all belong to
// MO column col; opening: the stretch starts that MO.
struct mo_stretch {
    int first, last, col;
    bool opening;
};

// The [MO] section of a well-formed file, read in parallel: the lines that do not start like a
// number are found first (in parallel), the block headers among them are walked in order to give
// every stretch of coefficient lines its MO, and the MOs are then filled in parallel, each by one
// thread in line order. The walk assumes that every block's coefficient lines hold at least one
// readable index-value pair; a block without one, a line or key value that does not read, an
// index outside the basis or given twice in one block, or a cut file make it give up (false, out
// untouched), and the line-by-line reader then reads the section and reports what it finds.
bool read_mos_in_blocks(const molden_image& img, int header, int nbasis, molden_mos& out) {
    const int first_line = header + 1, n_lines = img.line_count - header;
    if (n_lines <= 0) return false;
    // Lines (not empty) whose first significant character cannot start a number, in order.
    const auto special_begin =
        std::lower_bound(img.nonnumeric_lines.begin(), img.nonnumeric_lines.end(), first_line);
    const std::span<const int> special(special_begin, img.nonnumeric_lines.end());

    std::vector<mo_stretch> stretches;
    std::vector<double> eps, occ;
    std::vector<int> spin;
    double pend_e = 0.0, pend_occ = 0.0;
    int pend_spin = 1;
    bool header_seen = false, open_next = false, has_beta = false, reached_end = true;
    int n_mo = 0, run_first = 0, run_col = -1;
    bool run_opening = false;
    auto close_run = [&](int last) {
        if (run_first != 0) stretches.push_back({run_first, last, run_col, run_opening});
        run_first = 0;
    };
    // A coefficient line k once a block header has been seen.
    auto coefficient_line = [&](int k) {
        if (!header_seen) return;
        if (open_next) {
            close_run(k - 1);
            eps.push_back(pend_e);
            occ.push_back(pend_occ);
            spin.push_back(pend_spin);
            ++n_mo;
            pend_e = 0.0;
            pend_occ = 0.0;
            pend_spin = 1;
            open_next = false;
            run_first = k;
            run_col = n_mo - 1;
            run_opening = true;
        } else if (run_first == 0) {
            run_first = k;
            run_col = n_mo - 1;
            run_opening = false;
        }
    };
    int prev = header;
    const std::size_t n_special = special.size();
    for (std::size_t q = 0; q <= n_special; ++q) {
        const int k = q < n_special ? special[q] : img.line_count + 1;
        // The lines between two special ones start like numbers (or are empty).
        for (int g = prev + 1; g < k; ++g)
            if (img.line_lens[g - 1] != 0) {
                coefficient_line(g);
                break;
            }
        prev = k;
        if (q == n_special) break;
        const std::string_view s = molden_line_view(img, k);
        if (first_significant(s) == '[') {
            reached_end = false;
            break;
        }
        const std::string u = to_upper(s);
        if (u.find("SYM=") != std::string::npos) {
            close_run(k - 1);
            header_seen = open_next = true;
        } else if (u.find("ENE=") != std::string::npos || u.find("ENE =") != std::string::npos) {
            close_run(k - 1);
            header_seen = open_next = true;
            // A value that does not read: the line-by-line reader names it.
            if (!molden_value_after_key(s, "ENE=", "ENE =", pend_e)) return false;
        } else if (u.find("SPIN=") != std::string::npos) {
            close_run(k - 1);
            pend_spin = u.find("BETA") != std::string::npos ? 2 : 1;
            if (pend_spin == 2) has_beta = true;
        } else if (u.find("OCCUP=") != std::string::npos || u.find("OCCUP =") != std::string::npos) {
            close_run(k - 1);
            if (!molden_value_after_key(s, "OCCUP=", "OCCUP =", pend_occ)) return false;
        } else {
            coefficient_line(k);
        }
    }
    close_run(prev - 1);
    if (n_mo == 0) return false;
    if (reached_end && (open_next || (img.buffer.back() != '\n' &&
                                      first_significant(molden_line_view(img, img.line_count)) != 0)))
        return false;

    // Stretches of one MO, in line order: col_first[j] .. col_first[j + 1] - 1.
    std::vector<int> col_first(static_cast<std::size_t>(n_mo) + 1, 0);
    for (const mo_stretch& r : stretches) ++col_first[static_cast<std::size_t>(r.col) + 1];
    for (int j = 0; j < n_mo; ++j) col_first[j + 1] += col_first[j];
    Matrix c;
    assign_matrix_on_large_pages(c, nbasis, n_mo);
    int irregular = 0;
    // About a hundred nanoseconds to read one coefficient line.
    const double n_coef_lines = static_cast<double>(n_mo) * nbasis;
#pragma omp parallel for schedule(dynamic, 4) reduction(| : irregular) \
    num_threads(team_for_work(100.0 * n_coef_lines))
    for (int j = 0; j < n_mo; ++j) {
        double* col = c.col(j);
        // AO rows of this MO already given: a second line for one of them is no overwrite but
        // the sign of a lost block header.
        std::vector<unsigned char> given(static_cast<std::size_t>(nbasis), 0);
        for (int r = col_first[j]; r < col_first[j + 1] && irregular == 0; ++r) {
            const mo_stretch& st = stretches[static_cast<std::size_t>(r)];
            int read = 0;
            for (int k = st.first; k <= st.last; ++k) {
                if (img.line_lens[k - 1] == 0) continue;
                const std::string_view s = molden_line_view(img, k);
                if (first_significant(s) == 0) continue;
                double v[2] = {0.0, 0.0};
                int idx = 0;
                if (fast_parse_index_and_real(s, v) < 2 || !index_of(v[0], idx) || idx != v[0] || idx < 1 ||
                    idx > nbasis || given[static_cast<std::size_t>(idx - 1)] != 0) {
                    irregular = 1;
                    break;
                }
                given[static_cast<std::size_t>(idx - 1)] = 1;
                col[idx - 1] = v[1];
                ++read;
            }
            if (st.opening && read == 0) irregular = 1;
        }
    }
    if (irregular != 0) return false;
    out.n_mo = n_mo;
    out.c = std::move(c);
    out.occ = std::move(occ);
    out.eps = std::move(eps);
    out.spin = std::move(spin);
    out.has_beta = has_beta;
    return true;
}

// A last line without a line end is whole when it is a coefficient line as long as the one before
// it: writers print index and coefficient in fixed fields, so a file cut inside its last number
// leaves that line shorter than its neighbour.
bool last_line_complete(const molden_image& img) {
    const int k = img.line_count;
    const std::string_view last = trimmed_right(molden_line_view(img, k), kBlanksTabs);
    if (!numeric_start(first_significant(last))) return false;
    double v[2] = {0.0, 0.0};
    if (fast_parse_reals(last, v, 2) < 2) return false;
    for (int j = k - 1; j >= 1; --j) {
        if (img.line_lens[j - 1] == 0) continue;
        const std::string_view before = trimmed_right(molden_line_view(img, j), kBlanksTabs);
        if (before.empty()) continue;
        return numeric_start(first_significant(before)) && last.size() >= before.size();
    }
    return false;
}

}  // namespace

void molden_read_mos(const molden_image& img, int header, int nbasis, molden_mos& out, int& ierr) {
    ierr = 0;
    out = molden_mos();
    if (header >= img.line_count) {
        con_line("  molden: [MO] section parsed 0 MOs");
        ierr = 2;
        return;
    }
    if (read_mos_in_blocks(img, header, nbasis, out)) return;
    // The coefficient table is allocated when the first MO opens, 256 MOs at a time and
    // doubled when full.
    int capacity = 0;
    Matrix tmp_c;
    std::vector<double> tmp_eps, tmp_occ;
    std::vector<int> tmp_spin;
    double pend_e = 0.0, pend_occ = 0.0;
    int pend_spin = 1;
    bool header_seen = false, open_next = false;
    int n_mo = 0;
    bool has_beta = false;
    // A coefficient left out of a block is 0 (writers may skip small ones), so a short block
    // proves nothing; a cut file shows where the section ends: inside its last line (no line
    // feed after it) or inside a block header (header lines after the last coefficient).
    bool header_after_coefficients = false;
    bool reached_end = true;
    // given_in[a]: the MO (1-based) whose block last gave AO a.
    std::vector<int> given_in(static_cast<std::size_t>(std::max(nbasis, 0)), 0);
    // A line of the section that does not read as what it has to be: its kind, number and text.
    auto fail = [&](const char* what, int k) {
        con_line("  molden: [MO] unreadable " + std::string(what) + " on line " + fmt_i0(k) + ": '" +
                 trim(std::string(molden_line_view(img, k))) + "'");
        ierr = 2;
        out = molden_mos();
    };

    for (int k = header + 1; k <= img.line_count; ++k) {
        if (img.line_lens[k - 1] == 0) continue;
        const std::string_view s = molden_line_view(img, k);
        const char f = first_significant(s);
        if (f == '[') {
            reached_end = false;
            break;
        }
        bool coef_line = f == '+' || f == '-' || f == '.' || (f >= '0' && f <= '9');
        if (!coef_line) {
            const std::string u = to_upper(s);
            if (u.find("SYM=") != std::string::npos) {
                header_seen = open_next = header_after_coefficients = true;
            } else if (u.find("ENE=") != std::string::npos || u.find("ENE =") != std::string::npos) {
                header_seen = open_next = header_after_coefficients = true;
                if (!molden_value_after_key(s, "ENE=", "ENE =", pend_e)) return fail("energy", k);
            } else if (u.find("SPIN=") != std::string::npos) {
                pend_spin = u.find("BETA") != std::string::npos ? 2 : 1;
                if (pend_spin == 2) has_beta = true;
            } else if (u.find("OCCUP=") != std::string::npos || u.find("OCCUP =") != std::string::npos) {
                // An occupation that does not read is no 0: the orbital would leave the density.
                if (!molden_value_after_key(s, "OCCUP=", "OCCUP =", pend_occ)) return fail("occupation", k);
            } else {
                coef_line = true;
            }
        }
        if (!coef_line || !header_seen || f == 0) continue;
        double v[2] = {0.0, 0.0};
        if (fast_parse_reals(s, v, 2) < 2) return fail("index and coefficient", k);
        if (v[0] != std::floor(v[0])) return fail("index", k);
        int idx = 0;
        if (!index_of(v[0], idx) || idx < 1 || idx > nbasis) {
            con_line("  molden: [MO] coefficient index " + (index_of(v[0], idx) ? fmt_i0(idx) : trim(std::string(s))) +
                     " on line " + fmt_i0(k) + " is outside the basis of " + fmt_i0(nbasis) + " functions");
            ierr = 2;
            out = molden_mos();
            return;
        }
        if (open_next) {
            if (n_mo == capacity) {
                if (capacity == 0) {
                    capacity = 256;
                    tmp_c.assign(nbasis, capacity, 0.0);
                    tmp_eps.assign(capacity, 0.0);
                    tmp_occ.assign(capacity, 0.0);
                    tmp_spin.assign(capacity, 1);
                } else {
                    molden_grow_mo_buffers(tmp_c, tmp_eps, tmp_occ, tmp_spin, capacity, nbasis);
                }
            }
            ++n_mo;
            std::fill(tmp_c.col(n_mo - 1), tmp_c.col(n_mo - 1) + nbasis, 0.0);
            tmp_eps[n_mo - 1] = pend_e;
            tmp_occ[n_mo - 1] = pend_occ;
            tmp_spin[n_mo - 1] = pend_spin;
            // A new block starts: its values are taken, the pending ones return to defaults.
            pend_e = 0.0;
            pend_occ = 0.0;
            pend_spin = 1;
            open_next = false;
        }
        // A block lists each AO at most once: a repeated index means that the header of the
        // next MO was lost and its coefficients would overwrite this one's.
        if (given_in[static_cast<std::size_t>(idx - 1)] == n_mo) {
            con_line("  molden: [MO] AO index " + fmt_i0(idx) + " appears twice in MO " + fmt_i0(n_mo) + " (line " +
                     fmt_i0(k) + "); a block header is missing");
            ierr = 2;
            out = molden_mos();
            return;
        }
        given_in[static_cast<std::size_t>(idx - 1)] = n_mo;
        tmp_c(idx - 1, n_mo - 1) = v[1];
        header_after_coefficients = false;
    }
    if (n_mo == 0) {
        con_line("  molden: [MO] section parsed 0 MOs");
        ierr = 2;
        return;
    }
    if (reached_end && img.line_count > 0 && img.buffer.back() != '\n' &&
        first_significant(molden_line_view(img, img.line_count)) != 0 && !last_line_complete(img)) {
        con_line("  molden: [MO] section ends inside its last line (no line end); the file is cut short");
        ierr = 2;
        return;
    }
    if (reached_end && header_after_coefficients) {
        con_line("  molden: [MO] section ends inside the header of MO " + fmt_i0(n_mo + 1) + "; the file is cut short");
        ierr = 2;
        return;
    }
    out.n_mo = n_mo;
    out.c.assign(nbasis, n_mo);
    std::copy(tmp_c.data.begin(), tmp_c.data.begin() + static_cast<std::ptrdiff_t>(nbasis) * n_mo, out.c.data.begin());
    out.occ.assign(tmp_occ.begin(), tmp_occ.begin() + n_mo);
    out.eps.assign(tmp_eps.begin(), tmp_eps.begin() + n_mo);
    out.spin.assign(tmp_spin.begin(), tmp_spin.begin() + n_mo);
    out.has_beta = has_beta;
}

void molden_matmul_nn(const Matrix& A, const Matrix& B, Matrix& C) {
    C.assign(A.rows, B.cols, 0.0);
    if (A.rows == 0 || B.cols == 0 || A.cols == 0) return;
    blas_gemm('N', 'N', A.rows, B.cols, A.cols, 1.0, A.ptr(), A.rows, B.ptr(), B.rows, 0.0, C.ptr(), C.rows);
}

// How the file's contraction coefficients and Cartesian components are normalised.
struct molden_norm {
    bool times_prim_norm;   // coefficients refer to normalised primitives (multiply by N(alpha, L))
    bool renormalise;       // scale every contraction to unit self-overlap
    // Cartesian components: 0 each normalised on its own; 1 all carry the normalisation of x^L;
    // 2 all carry the factor of a component whose double-factorial product
    // (2lx-1)!!(2ly-1)!!(2lz-1)!! is 1 (as xy or xyz), the convention CFOUR writes; 3 each is
    // sqrt((2L-1)!!) times its normalised form (tm2molden: sqrt(3) on every d, sqrt(15) on every f).
    int cart_norm;
};

// The matrix T of the file's shells (the same for every normalisation tried), built once; kept
// only when some shell is Cartesian (else T is the identity).
struct molden_transform {
    Matrix t_mat;
    int has_cart = 0;
    int status = 0;
};

void molden_fill_orbitals(const molden_gto& g, const molden_mos& mo, const std::vector<int>& keep, int X,
                          const molden_norm& nv, const molden_transform& tr, wavefunction& wf, bool quiet);

// Fills wf from the file's atoms, shells and MOs under the normalisation nv: the atoms, the
// internal sub-shells (sp -> s + p; Cartesian L -> pure L, L-2, ... with r^(2k) factors), the AO
// index and, with orbitals, the kept MOs carried into the internal basis by T. ierr 0 or 4 (line
// printed unless quiet).
void molden_fill_record(const molden_atoms& at, const std::vector<double>& zeff, const molden_gto& g0,
                        const molden_mos& mo, const std::vector<int>& keep, int X, const molden_norm& nv,
                        const molden_transform& tr, wavefunction& wf, int& ierr, bool quiet = false,
                        bool orbitals = true) {
    ierr = 0;
    molden_gto g = g0;
    int ip = 0;
    for (int s = 0; s < g.n_shells; ++s) {
        const int code = g.shell_type[s], np = g.shell_nprim[s];
        for (int p = 0; p < np && nv.times_prim_norm; ++p) {
            const double a = g.prim_exp[ip + p];
            if (code == -1) {
                g.ctr_coef[ip + p] *= lorvi_norm_factor(a, 0);
                g.ctr_coef_sp_p[ip + p] *= lorvi_norm_factor(a, 1);
            } else {
                g.ctr_coef[ip + p] *= lorvi_norm_factor(a, std::abs(code));
            }
        }
        if (nv.renormalise) {
            if (code == -1) {
                contraction_renormalise(g.prim_exp.data() + ip, g.ctr_coef.data() + ip, np, 0);
                contraction_renormalise(g.prim_exp.data() + ip, g.ctr_coef_sp_p.data() + ip, np, 1);
            } else {
                contraction_renormalise(g.prim_exp.data() + ip, g.ctr_coef.data() + ip, np, std::abs(code));
            }
        }
        ip += np;
    }

    const int n_atoms = at.n_atoms;
    wf_clear(wf);
    wf.n_atoms = n_atoms;
    wf.atomic_numbers = at.atomic_numbers;
    wf.nuclear_charges = zeff;
    wf.coords.assign(n_atoms, 3);
    for (int i = 0; i < n_atoms; ++i)
        for (int k = 0; k < 3; ++k) wf.coords(i, k) = at.xyz_bohr(i, k) * kAngstromPerBohr;
    wf.atom_symbols = at.labels;

    sub_shell_list subs;
    ip = 0;
    for (int s = 0; s < g.n_shells; ++s) {
        const int np = g.shell_nprim[s];
        add_file_shell(subs, g.shell_atom[s], g.shell_type[s], np, g.prim_exp.data() + ip, g.ctr_coef.data() + ip,
                       g.ctr_coef_sp_p.data() + ip);
        ip += np;
    }

    if (tr.status != 0) {
        if (!quiet) con_line("  molden: build_T_matrix failed, ierr=" + fmt_i0(tr.status));
        ierr = 4;
        return;
    }
    install_sub_shells(std::move(subs), wf);
    if (wf.n_ao != X) {
        if (!quiet) con_line("  molden: internal AO count mismatch " + fmt_i0(wf.n_ao) + " vs molden basis " + fmt_i0(X));
        ierr = 4;
        return;
    }
    if (orbitals) molden_fill_orbitals(g0, mo, keep, X, nv, tr, wf, quiet);
}

// The kept MOs of wf (a record of molden_fill_record under nv) and their occupations, energies and
// spins.
void molden_fill_orbitals(const molden_gto& g, const molden_mos& mo, const std::vector<int>& keep, int X,
                          const molden_norm& nv, const molden_transform& tr, wavefunction& wf, bool quiet) {
    // The kept MOs in the file's AO order, Cartesian rows rescaled to normalised components. A
    // component x^lx y^ly z^lz with the primitive factor of a normalised function of double-factorial
    // product q equals sqrt(df(lx) df(ly) df(lz) / q) times the normalised component,
    // df(n) = (2n-1)!!: q = df(L) when the components share the normalisation of x^L, q = 1 when
    // they share that of xy or xyz.
    std::vector<std::pair<int, double>> scaled_rows;
    if (nv.cart_norm != 0) {
        auto df = [](int n) {
            double r = 1.0;
            for (int k = 2 * n - 1; k > 1; k -= 2) r *= k;
            return r;
        };
        int row = 0;
        for (int s = 0; s < g.n_shells; ++s) {
            const int code = g.shell_type[s];
            if (code >= 2) {
                const double q = nv.cart_norm == 1 ? df(code) : 1.0;
                for (int c = 1; c <= n_cart(code); ++c) {
                    int lx = 0, ly = 0, lz = 0, e = 0;
                    cart_exponents(code, c, lx, ly, lz, e);
                    const double f = nv.cart_norm == 3 ? std::sqrt(df(code)) : std::sqrt(df(lx) * df(ly) * df(lz) / q);
                    scaled_rows.emplace_back(row + c - 1, f);
                }
            }
            row += shell_nfunc(code);
        }
    }
    // The columns appended one after another (the storage is written once, without a zero-fill
    // first), each rescaled and tested while it is in the cache. With T the identity the product
    // is C itself, a negative zero turned into +0 as the sum 0 + 1*c does: each element gets that
    // + 0 here too. Returns whether every element is finite.
    Matrix c_file;
    auto build_columns = [&](bool add_zero) {
        c_file.rows = X;
        c_file.cols = static_cast<int>(keep.size());
        const std::size_t c_size = static_cast<std::size_t>(X) * keep.size();
        c_file.data.clear();
        c_file.data.reserve(c_size);
        advise_large_pages(c_file.data.data(), c_size * sizeof(double));
        bool finite = true;
        for (std::size_t j = 0; j < keep.size(); ++j) {
            c_file.data.insert(c_file.data.end(), mo.c.col(keep[j]), mo.c.col(keep[j]) + X);
            double* col = c_file.col(static_cast<int>(j));
            for (const auto& [r, f] : scaled_rows) col[r] *= f;
            for (int i = 0; i < X; ++i) finite = finite && std::isfinite(col[i]);
            if (add_zero)
                for (int i = 0; i < X; ++i) col[i] += 0.0;
        }
        return finite;
    };
    Matrix c_int;
    const bool identity = tr.has_cart == 0;
    const bool finite = build_columns(identity);
    if (identity && finite) {
        c_int = std::move(c_file);
    } else if (identity) {
        // Infinities and NaNs spread along the columns through the product with the identity,
        // which takes the columns as they are.
        build_columns(false);
        Matrix eye(X, X);
        for (int i = 0; i < X; ++i) eye(i, i) = 1.0;
        molden_matmul_nn(eye, c_file, c_int);
    } else {
        molden_matmul_nn(tr.t_mat, c_file, c_int);
    }

    wf.n_mo_total = mo.n_mo;
    wf.n_mo = static_cast<int>(keep.size());
    if (keep.empty()) {
        if (!quiet) {
            con_line("  molden: WARNING \u2014 no MOs with non-zero occupation found");
            ++warning_count;
        }
        // The kept-orbital table exists with no column; the density build fails on the count.
        wf.mo_coeffs.assign(wf.n_ao, 0);
        return;
    }
    wf.mo_coeffs = std::move(c_int);
    wf.mo_occ.resize(wf.n_mo);
    wf.mo_energy.resize(wf.n_mo);
    wf.mo_spin.resize(wf.n_mo);
    for (int j = 0; j < wf.n_mo; ++j) {
        wf.mo_occ[j] = mo.occ[keep[j]];
        wf.mo_energy[j] = mo.eps[keep[j]];
        wf.mo_spin[j] = mo.spin[keep[j]];
    }
}

double molden_record_norm_deviation(const molden_norm& nv, Matrix (&s_cache)[4], bool cache, wavefunction& w,
                                    int& ierr);

// The cached overlap of the contraction normalisation of nv (the Cartesian convention does not
// change it).
Matrix& molden_overlap_slot(Matrix (&s_cache)[4], const molden_norm& nv) {
    return s_cache[(nv.times_prim_norm ? 2 : 0) + (nv.renormalise ? 1 : 0)];
}

// Largest |c^T S c - 1| over the kept MOs, with S the overlap of the basis built under nv, or
// the largest self-overlap deviation of the basis when that is larger. w receives the record
// under nv, its overlap included. ierr non-zero when the basis could not be built.
// The overlap depends only on how the contractions are normalised, not on the Cartesian
// convention of the orbitals, so it is kept in s_cache (by the two contraction flags) for the
// variants that share it when cache is set.
double molden_orbital_norm_deviation(const molden_atoms& at, const std::vector<double>& zeff, const molden_gto& g,
                                     const molden_mos& mo, const std::vector<int>& keep, int X,
                                     const molden_norm& nv, const molden_transform& tr, Matrix (&s_cache)[4],
                                     bool cache, wavefunction& w, int& ierr) {
    molden_fill_record(at, zeff, g, mo, keep, X, nv, tr, w, ierr, true);
    if (ierr != 0) return 0.0;
    return molden_record_norm_deviation(nv, s_cache, cache, w, ierr);
}

double molden_record_norm_deviation(const molden_norm& nv, Matrix (&s_cache)[4], bool cache, wavefunction& w,
                                    int& ierr) {
    ierr = 0;
    Matrix& cached = molden_overlap_slot(s_cache, nv);
    if (w.has_S) {
        // Computed already, together with another variant's.
        if (cache && cached.empty()) cached = w.S_ao;
    } else if (cache && !cached.empty()) {
        w.S_ao = cached;
        w.has_S = true;
    } else {
        compute_overlap_ao(w, ierr);
        if (ierr != 0) return 0.0;
        if (cache) cached = w.S_ao;
    }
    double dev = 0.0;
    for (int s = 0; s < w.n_shells; ++s) {
        const int a = w.shell_first_ao[s] - 1;
        dev = std::max(dev, std::fabs(w.S_ao(a, a) - 1.0));
    }
    // S C, written whole by the product (no zero-fill first).
    const int n = w.S_ao.rows, m = w.mo_coeffs.cols;
    std::vector<double, uninitialised_allocator<double>> sc;
    size_on_large_pages(sc, static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    if (n > 0 && m > 0)
        blas_gemm('N', 'N', n, m, w.S_ao.cols, 1.0, w.S_ao.ptr(), n, w.mo_coeffs.ptr(), w.mo_coeffs.rows, 0.0,
                  sc.data(), n);
    for (int j = 0; j < w.n_mo; ++j) {
        double v = 0.0;
        for (int i = 0; i < w.n_ao; ++i) v += w.mo_coeffs(i, j) * sc[static_cast<std::size_t>(j) * n + i];
        dev = std::max(dev, std::fabs(v - 1.0));
    }
    if (!std::isfinite(dev)) dev = std::numeric_limits<double>::max();
    return dev;
}

namespace {

// The sections a Molden file is read by (header line numbers, 0 when absent) and what the
// headers and the preamble say about it.
struct molden_sections {
    int atoms = 0, gto = 0, mo = 0, pseudo = 0;
    bool atoms_in_bohr = true;
    bool pure_d = false, pure_f = false, pure_g = false, pure_h = false;
    int dialect = molden_generic;
};

// Section headers, pure-shell flags and the writer dialect. ierr 2 (line printed) when [Atoms],
// [GTO] or [MO] is missing.
void molden_find_sections(const molden_image& img, molden_sections& sec, int& ierr) {
    // Only headers and the lines before the first [Atoms] are looked into: the headers (found in
    // parallel) in file order, then the other lines up to that header until one names a writer.
    int first_atoms = 0;
    for (const int k : img.nonnumeric_lines) {
        if (!is_header(molden_line_view(img, k))) continue;
        const std::string u = to_upper(molden_line_view(img, k));
        if (u.find("[ATOMS]") != std::string::npos) {
            sec.atoms = k;
            if (first_atoms == 0) first_atoms = k;
            sec.atoms_in_bohr = u.find("ANGS") == std::string::npos;
        } else if (u.find("[GTO]") != std::string::npos) {
            sec.gto = k;
        } else if (u.find("[MO]") != std::string::npos) {
            sec.mo = k;
        } else if (u.find("[PSEUDO]") != std::string::npos) {
            sec.pseudo = k;
        }
        if (u.find("5D") != std::string::npos) sec.pure_d = true;
        if (u.find("7F") != std::string::npos) sec.pure_f = true;
        if (u.find("9G") != std::string::npos) sec.pure_g = true;
        if (u.find("11H") != std::string::npos) sec.pure_h = true;
    }
    const int preamble_end = first_atoms != 0 ? first_atoms - 1 : img.line_count;
    for (int k = 1; k <= preamble_end && sec.dialect == molden_generic; ++k) {
        if (img.line_lens[k - 1] == 0) continue;
        const std::string_view s = molden_line_view(img, k);
        if (is_header(s)) continue;
        const std::string u = to_upper(s);
        if (u.find("ORCA") != std::string::npos) sec.dialect = molden_orca;
        else if (u.find("MULTIWFN") != std::string::npos) sec.dialect = molden_multiwfn;
    }
    if (img.line_count == 0 || sec.atoms == 0 || sec.gto == 0 || sec.mo == 0) {
        con_line("  molden: missing required section ([Atoms]/[GTO]/[MO])");
        ierr = 2;
        return;
    }
    if (sec.dialect == molden_orca) sec.pure_d = sec.pure_f = sec.pure_g = sec.pure_h = true;
}

// A file line as an error message quotes it: its first `fields` fields joined by single blanks,
// and " ..." when more follow.
std::string quoted_line(const molden_image& img, int k, int fields) {
    std::string out;
    const auto items = list_items(molden_line_view(img, k), fields + 1);
    for (std::size_t f = 0; f < items.size() && static_cast<int>(f) < fields; ++f) {
        if (!out.empty()) out += ' ';
        out.append(items[f]);
    }
    if (static_cast<int>(items.size()) > fields) out += " ...";
    return "'" + out + "'";
}

// Effective nuclear charges: the atomic numbers, replaced by the Z_eff of the [Pseudo] lines.
// Every line must name an atom in range with 0 < Z_eff <= Z whose core Z - Z_eff is one an
// effective core potential of the element has; otherwise the line is named and ierr = 2. A line
// whose charge equals the atomic-number column of an atom whose label names a heavier element
// by such a core (psi4 writes "PT 1 18") stands for that element: the label rule applies to it.
// from_pseudo marks the atoms whose charge a [Pseudo] line gave.
std::vector<double> molden_effective_charges(const molden_image& img, int header, const molden_atoms& at,
                                             std::vector<bool>& from_pseudo, int& ierr) {
    const int n_atoms = at.n_atoms;
    std::vector<double> zeff(at.atomic_numbers.begin(), at.atomic_numbers.end());
    from_pseudo.assign(static_cast<std::size_t>(n_atoms), false);
    if (header == 0) return zeff;
    for (int k = section_line(img, header); k != 0; k = section_line(img, k)) {
        const std::string_view s = molden_line_view(img, k);
        const auto it = list_items(s, 3);
        int idx = 0;
        double z = 0.0;
        if (it.size() < 3 || !list_int(it[1], idx) || !list_real(it[2], z)) break;
        const std::string head = "  molden: [Pseudo] line " + fmt_i0(k) + " " + quoted_line(img, k, 3) + ": ";
        if (idx < 1 || idx > n_atoms) {
            con_line(head + "atom_index=" + fmt_i0(idx) + " out of range (n_atoms=" + fmt_i0(n_atoms) + ")");
            ierr = 2;
            return zeff;
        }
        const int col = at.atomic_numbers[idx - 1];
        int z_label = 0;
        double q = 0.0;
        const bool by_label = std::fabs(z - col) < 1e-6 && molden_label_rule(at.labels[idx - 1], col, z_label, q);
        if (!by_label) {
            if (!(z > 0.0) || z > col + 1e-9) {
                con_line(head + "Z_eff out of range for atom " + fmt_i0(idx) + " (got " + fmt_f(z, 8, 3) +
                         ", Z_atomic=" + fmt_i0(col) + ")");
                ierr = 2;
                return zeff;
            }
            const long long core = std::llround(col - z);
            if (!ecp_core_known(col, core)) {
                const std::string sym = element_symbol_from_z(col);
                con_line(head + "a core of " + fmt_i0(core) + (core == 1 ? " electron" : " electrons") + " on atom " + fmt_i0(idx) + " (" + sym +
                         ", Z_atomic=" + fmt_i0(col) + ") is no effective core potential's (cores of " + sym +
                         ": " + known_ecp_cores_text(col) + ")");
                ierr = 2;
                return zeff;
            }
        }
        zeff[idx - 1] = z;
        from_pseudo[idx - 1] = true;
    }
    return zeff;
}

// Atoms whose [Atoms] label names a heavier element than the atomic-number column by a core an
// effective core potential of that element removes: programs that write no [Pseudo] block
// (NWChem, psi4) put the charge left by the potential there. Such an atom becomes the label's
// element with that charge, as a [Pseudo] line would make it; an atom a [Pseudo] line has set
// keeps it, unless the line gives the column itself. Returns the atoms changed (0-based); a label
// heavier by any other count keeps the column (listed in `kept`), and a label lighter than the
// column is a contradiction no potential explains (the line is named, ierr = 2).
std::vector<int> molden_label_elements(const molden_image& img, molden_atoms& at, std::vector<double>& zeff,
                                       const std::vector<bool>& from_pseudo, std::vector<int>& kept, int& ierr) {
    std::vector<int> changed;
    kept.clear();
    for (int i = 0; i < at.n_atoms; ++i) {
        const int col = at.atomic_numbers[i];
        const int z_label = molden_label_element(at.labels[i]);
        if (col >= 1 && z_label >= 1 && z_label < col) {
            const int line = i < static_cast<int>(at.lines.size()) ? at.lines[i] : 0;
            con_line("  molden: [Atoms] line " + fmt_i0(line) + " " + quoted_line(img, line, 3) + ": the label names " +
                     element_symbol_from_z(z_label) + ", lighter than the atomic number " + fmt_i0(col) +
                     "; no effective core potential explains that");
            ierr = 2;
            return changed;
        }
        int z = 0;
        double q = 0.0;
        const bool rule = molden_label_rule(at.labels[i], col, z, q);
        if (from_pseudo[static_cast<std::size_t>(i)] && !(rule && std::fabs(zeff[i] - col) < 1e-6)) continue;
        if (!rule) {
            if (col >= 1 && z_label > col) kept.push_back(i);
            continue;
        }
        at.atomic_numbers[i] = z;
        zeff[i] = q;
        changed.push_back(i);
    }
    return changed;
}

// The reader note naming the atoms whose label names a heavier element by no core a potential
// removes: they keep the element of the column.
std::string molden_kept_note(const molden_atoms& at, const std::vector<int>& kept) {
    std::string note;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const int i = kept[k];
        const int z_label = molden_label_element(at.labels[i]);
        const int col = at.atomic_numbers[i];
        if (k > 0) note += "\n";
        note += "  NOTE: [Atoms] label " + trim(at.labels[i]) + " of atom " + fmt_i0(i + 1) + " is read as " +
                element_symbol_from_z(col) + ", its atomic-number column (" + fmt_i0(col) + "): " +
                element_symbol_from_z(z_label) + " would need a " + fmt_i0(z_label - col) +
                "-electron core, which no ECP has.";
    }
    return note;
}

// The reader note naming the atoms read by the label rule: "I (atom 1, Z_eff = 25)", four a line.
std::string molden_label_note(const molden_atoms& at, const std::vector<double>& zeff,
                              const std::vector<int>& changed) {
    std::string note = "  NOTE: [Atoms] labels name heavier elements than the atomic-number column; read as\n"
                       "        element of the label, with the column as the charge left by an effective\n"
                       "        core potential:";
    for (std::size_t k = 0; k < changed.size(); ++k) {
        const int i = changed[k];
        note += k % 4 == 0 ? (k == 0 ? " " : ",\n        ") : ", ";
        note += element_symbol_from_z(at.atomic_numbers[i]) + " (atom " + fmt_i0(i + 1) +
                ", Z_eff = " + fmt_i0(std::llround(zeff[i])) + ")";
    }
    return note + ".";
}

// The basis size the orbitals are read with: the declared (Cartesian) count when the first MO
// block has that many rows, else the spherical count, the shells then turned pure (with a
// warning when neither count matches). ierr 2 (line printed) for a basis beyond kMaxBasis.
int molden_basis_size(const molden_image& img, int header, molden_gto& g, int& ierr) {
    // File basis size: declared ("cart") count, spherical count, and the MO size of the first block.
    long long n_decl = 0, n_sph_count = 0;
    for (int s = 0; s < g.n_shells; ++s) {
        n_decl += shell_nfunc(g.shell_type[s]);
        n_sph_count += spherical_nfunc(g.shell_type[s]);
    }
    if (n_decl > kMaxBasis) {
        con_line("  molden: basis of " + fmt_i0(n_decl) + " functions exceeds the supported " + fmt_i0(kMaxBasis));
        ierr = 2;
        return 0;
    }
    long long mo_size = 0;
    {
        bool seen_coef = false;
        for (int k = section_line(img, header); k != 0; k = section_line(img, k)) {
            const std::string_view s = molden_line_view(img, k);
            if (s.find('=') != std::string_view::npos) {
                if (seen_coef) break;
                continue;
            }
            double v[2];
            int nread = 0;
            nread = fast_parse_reals(s, v, 2);
            if (nread < 2) continue;
            seen_coef = true;
            int idx = 0;
            const long long val = index_of(v[0], idx) ? idx : std::numeric_limits<int>::max();
            mo_size = std::max(mo_size, val);
        }
    }
    int X = 0;
    if (mo_size == n_decl) {
        X = static_cast<int>(mo_size);
    } else if (mo_size == n_sph_count) {
        for (int& c : g.shell_type)
            if (c >= 2) c = -c;
        X = static_cast<int>(mo_size);
    } else if (mo_size >= 1) {
        con_line("  molden: WARNING \u2014 MO size " + fmt_i0(mo_size) + " matches neither cart=" + fmt_i0(n_decl) +
                 " nor sph=" + fmt_i0(n_sph_count) + " (using sph)");
        ++warning_count;
        for (int& c : g.shell_type)
            if (c >= 2) c = -c;
        X = static_cast<int>(n_sph_count);
    } else {
        X = static_cast<int>(n_decl);
    }

    return X;
}

// Cartesian g shells: Molden lists xxxx yyyy zzzz xxxy xxxz yyyx yyyz zzzx zzzy xxyy xxzz yyzz
// xxyz yyxz zzxy; the transformation to the internal basis expects the checkpoint-file order of
// the Cartesian tables. Rows are moved into that order.
void molden_reorder_cartesian_g(const molden_gto& g, molden_mos& mo) {
    static const int molden_g[15][3] = {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {3, 1, 0}, {3, 0, 1},
                                        {1, 3, 0}, {0, 3, 1}, {1, 0, 3}, {0, 1, 3}, {2, 2, 0},
                                        {2, 0, 2}, {0, 2, 2}, {2, 1, 1}, {1, 2, 1}, {1, 1, 2}};
    int row = 0;
    for (int s = 0; s < g.n_shells; ++s) {
        const int code = g.shell_type[s];
        if (code == 4) {
            int from[15];
            for (int c = 1; c <= 15; ++c) {
                int lx = 0, ly = 0, lz = 0, e = 0;
                cart_exponents(4, c, lx, ly, lz, e);
                from[c - 1] = 0;
                for (int k = 0; k < 15; ++k)
                    if (molden_g[k][0] == lx && molden_g[k][1] == ly && molden_g[k][2] == lz) from[c - 1] = k;
            }
            for (int j = 0; j < mo.c.cols; ++j) {
                double tmp[15];
                for (int c = 0; c < 15; ++c) tmp[c] = mo.c(row + from[c], j);
                for (int c = 0; c < 15; ++c) mo.c(row + c, j) = tmp[c];
            }
        }
        row += shell_nfunc(code);
    }
}

// ORCA phases of pure shells with L >= 3, in the file's AO order.
void molden_orca_phases(const molden_gto& g, molden_mos& mo) {
    int row = 0;
    for (int s = 0; s < g.n_shells; ++s) {
        const int code = g.shell_type[s];
        if (code <= -3) orca_sign_convention(mo.c, row, -code);
        row += shell_nfunc(code);
    }
}

// ierr 3 (line printed) when a shell's L is beyond the largest the basis supports.
void molden_check_shell_l(const molden_gto& g, int& ierr) {
    for (int s = 0; s < g.n_shells; ++s) {
        const int L = g.shell_type[s] == -1 ? 1 : std::abs(g.shell_type[s]);
        if (L > get_max_l()) {
            con_line("  molden: shell L too high (max in file = " + fmt_i0(L) + ", supported = " + fmt_i0(get_max_l()) + ")");
            ierr = 3;
            return;
        }
    }

}

// The record from the file's basis and orbitals under the normalisation variant that leaves
// the orbitals best normalised.
void molden_build_record(const molden_atoms& at, const std::vector<double>& zeff, const molden_gto& g,
                         const molden_mos& mo, int X, wavefunction& wf, int& ierr) {
    // The normalisation as written (each coefficient times the primitive normalisation) comes
    // first. Writers differ in what they write, so when the orbitals are not normalised in the
    // basis so built, the reader also tries normalised contractions, coefficients that already
    // carry the primitive normalisation, Cartesian components that share the normalisation of
    // x^L, and Cartesian components that share that of xy/xyz (CFOUR; its contractions are then
    // normalised, so that form is tried first in its group), then Cartesian components that are
    // each sqrt((2L-1)!!) times normalised (Turbomole's tm2molden), and keeps the variant under which
    // the orbitals are best normalised.
    std::vector<int> keep;
    for (int k = 0; k < mo.n_mo; ++k)
        if (std::fabs(mo.occ[k]) > 1e-12) keep.push_back(k);
    bool has_cart = false;
    for (int c : g.shell_type) has_cart = has_cart || c >= 2;
    const molden_norm variants[] = {{true, false, 0}, {true, true, 0}, {false, true, 0},
                                    {true, false, 1}, {true, true, 1}, {false, true, 1},
                                    {true, true, 2},  {true, false, 2}, {false, true, 2},
                                    {true, false, 3}, {true, true, 3},  {false, true, 3}};
    molden_transform tr;
    if (has_cart) {
        int n_t = 0;
        build_T_matrix(g.shell_type, g.n_shells, X, tr.t_mat, n_t, tr.has_cart, tr.status);
        if (tr.status != 0) tr.t_mat.clear();
    } else {
        // Only a Cartesian shell makes T more than the identity; the identity is never formed,
        // only the shells' tiling of the X functions is checked.
        long long total = 0;
        for (int s = 0; s < g.n_shells; ++s) total += shell_nfunc(g.shell_type[s]);
        tr.status = total == X ? 0 : 5;
    }
    molden_norm chosen = variants[0];
    // The record (overlap included) under the best variant so far: the one kept is the one the
    // run goes on with.
    wavefunction best_record;
    bool have_best = false;
    if (!keep.empty()) {
        // The variant kept is the first whose deviation is at most 1e-6, else the first with the
        // smallest deviation. A variant whose shells are not all normalised (a diagonal overlap
        // element off by more than 1e-6) cannot be the first kind, so its full check (the n x n
        // overlap and its product with the orbitals) waits until no variant has been of that kind.
        double best = -1.0;
        std::size_t best_index = 0;
        bool found = false;
        Matrix s_cache[4];
        auto keep_if_better = [&](std::size_t k, double dev, wavefunction& w) {
            if (best < 0.0 || dev < best || (dev == best && k < best_index)) {
                best = dev;
                best_index = k;
                chosen = variants[k];
                best_record = std::move(w);
                have_best = true;
            }
            if (dev <= 1e-6) found = true;
        };
        // A variant's record and whether its shells are all normalised, made once: the record of
        // the next variant may be made early to share the overlap pass below.
        struct prepared_variant {
            bool made = false;
            bool orbitals = false;
            int status = 0;
            bool shells_normalised = true;
            wavefunction w;
        };
        std::vector<prepared_variant> prepared(std::size(variants));
        auto applies = [&](std::size_t k) { return variants[k].cart_norm == 0 || has_cart; };
        // Its kept MOs, needed only for the full check.
        auto add_orbitals = [&](std::size_t k) {
            prepared_variant& p = prepared[k];
            if (!p.orbitals) molden_fill_orbitals(g, mo, keep, X, variants[k], tr, p.w, true);
            p.orbitals = true;
        };
        auto prepare = [&](std::size_t k) -> prepared_variant& {
            prepared_variant& p = prepared[k];
            if (p.made) return p;
            p.made = true;
            molden_fill_record(at, zeff, g, mo, keep, X, variants[k], tr, p.w, p.status, true, false);
            if (p.status != 0) return p;
            int shell_st = 0;
            const double shell_dev = max_shell_self_overlap_deviation(p.w, shell_st);
            p.shells_normalised = !(shell_st == 0 && shell_dev > 1e-6);
            return p;
        };
        std::vector<std::size_t> deferred;
        for (std::size_t k = 0; k < std::size(variants) && !found; ++k) {
            const molden_norm& v = variants[k];
            if (!applies(k)) continue;
            prepared_variant& p = prepare(k);
            if (p.status != 0) continue;
            if (!p.shells_normalised) {
                deferred.push_back(k);
                p.w = wavefunction();
                continue;
            }
            // Once the contractions as written proved not normalised, the file is of a kind where
            // the first full check may well fail; the next variant checked in full then shares the
            // pass over the primitive integrals when its overlap is a different one.
            std::size_t k2 = k + 1;
            while (k2 < std::size(variants) && !applies(k2)) ++k2;
            const bool overlap_needed = !p.w.has_S && !(has_cart && !molden_overlap_slot(s_cache, v).empty());
            if (!deferred.empty() && overlap_needed && k2 < std::size(variants) &&
                (variants[k2].times_prim_norm != v.times_prim_norm || variants[k2].renormalise != v.renormalise) &&
                !(has_cart && !molden_overlap_slot(s_cache, variants[k2]).empty())) {
                prepared_variant& q = prepare(k2);
                if (q.status == 0 && q.shells_normalised) {
                    add_orbitals(k2);
                    int st_a = 0, st_b = 0;
                    compute_overlap_ao_pair(p.w, q.w, st_a, st_b);
                }
            }
            add_orbitals(k);
            int st = 0;
            // The record leaves its slot here: kept as the best so far or freed at the end of the pass.
            wavefunction w = std::move(p.w);
            const double dev = molden_record_norm_deviation(v, s_cache, has_cart, w, st);
            if (st != 0) continue;
            keep_if_better(k, dev, w);
        }
        for (std::size_t k : deferred) {
            if (found) break;
            int st = 0;
            wavefunction w;
            const double dev =
                molden_orbital_norm_deviation(at, zeff, g, mo, keep, X, variants[k], tr, s_cache, has_cart, w, st);
            if (st != 0) continue;
            keep_if_better(k, dev, w);
        }
    }
    if (have_best) {
        wf = std::move(best_record);
        ierr = 0;
    } else {
        molden_fill_record(at, zeff, g, mo, keep, X, chosen, tr, wf, ierr);
    }
}

// Spin flags and electron counts from the kept orbitals' occupations.
void molden_electron_counts(bool has_beta, wavefunction& wf) {
    if (has_beta) {
        wf.unrestricted = true;
        // Electrons per spin from the occupations: canonical orbitals (occupation 1) count
        // one each, natural spin orbitals with fractional occupations their population.
        double sa = 0.0, sb = 0.0;
        for (int j = 0; j < wf.n_mo; ++j) (wf.mo_spin[j] == 1 ? sa : sb) += wf.mo_occ[j];
        const int na = std::fabs(sa) < 2.0e9 ? static_cast<int>(nint(sa)) : 0;
        const int nb = std::fabs(sb) < 2.0e9 ? static_cast<int>(nint(sb)) : 0;
        wf.n_alpha = na;
        wf.n_beta = nb;
        wf.n_electrons = na + nb;
        wf.multiplicity = multiplicity_from_counts(na, nb);
    } else {
        bool integral = wf.n_mo >= 1;
        int singly = 0, doubly = 0;
        for (int j = 0; j < wf.n_mo && integral; ++j) {
            const double o = wf.mo_occ[j];
            if (std::fabs(o - 1.0) <= 0.001) ++singly;
            else if (std::fabs(o - 2.0) <= 0.001) ++doubly;
            else if (std::fabs(o) > 0.001) integral = false;
        }
        if (integral && singly > 0 && doubly > 0) {
            wf.unrestricted = true;
            wf.rohf = true;
            wf.n_alpha = singly + doubly;
            wf.n_beta = doubly;
            wf.n_electrons = singly + 2 * doubly;
            wf.multiplicity = singly + 1;
        } else {
            double sum = 0.0;
            for (int j = 0; j < wf.n_mo; ++j) sum += wf.mo_occ[j];
            const int nel = std::fabs(sum) < 2.0e9 ? static_cast<int>(nint(sum)) : 0;
            wf.n_electrons = nel;
            wf.n_beta = nel / 2;
            wf.n_alpha = nel - wf.n_beta;
        }
    }

}

// Density from the orbitals, the overlap (unless the chosen record has it) and the self-overlap
// check. ierr 4 on failure.
void molden_density_and_overlap(wavefunction& wf, int& ierr) {
    detect_fractional_occupations(wf);
    int st = 0;
    build_D_from_MOs(wf, st);
    if (st != 0) {
        con_line("  molden: build_D_from_MOs failed, ierr=" + fmt_i0(st));
        ierr = 4;
        wf.S_ao.clear();
        wf.has_S = false;
    }
    if (ierr == 0 && !wf.has_S) {
        compute_overlap_ao(wf, st);
        if (st != 0) {
            con_line("  molden: compute_overlap_ao failed, ierr=" + fmt_i0(st));
            ierr = 4;
        }
    }
    if (ierr == 0) {
        check_ao_self_overlap(wf, st, 1e-6, "molden");
        if (st != 0) ierr = 4;
    }
}

}  // namespace

void parse_molden_file(const std::string& filename_in, wavefunction& wf, int& ierr) {
    ierr = 0;
    const std::string filename = trim_right(filename_in);
    molden_image img;
    molden_load_file(filename, img, ierr);
    if (ierr != 0) return;
    molden_sections sec;
    molden_find_sections(img, sec, ierr);
    if (ierr != 0) return;

    molden_atoms at;
    molden_read_atoms(img, sec.atoms, sec.atoms_in_bohr, at, ierr);
    if (ierr != 0) return;
    std::vector<bool> from_pseudo;
    std::vector<double> zeff = molden_effective_charges(img, sec.pseudo, at, from_pseudo, ierr);
    if (ierr != 0) return;
    std::vector<int> kept;
    const std::vector<int> by_label = molden_label_elements(img, at, zeff, from_pseudo, kept, ierr);
    if (ierr != 0) return;

    molden_gto g;
    molden_read_gto(img, sec.gto, at.n_atoms, sec.dialect, sec.pure_d, sec.pure_f, sec.pure_g, sec.pure_h, g, ierr);
    if (ierr != 0) return;
    const int X = molden_basis_size(img, sec.mo, g, ierr);
    if (ierr != 0) return;
    // Before any n x n matrix: the run as a whole must fit.
    if (!basis_fits_in_memory(X, "molden")) {
        ierr = 4;
        return;
    }
    molden_mos mo;
    molden_read_mos(img, sec.mo, X, mo, ierr);
    if (ierr != 0) return;
    img = molden_image();

    molden_reorder_cartesian_g(g, mo);
    if (sec.dialect == molden_orca) molden_orca_phases(g, mo);
    molden_check_shell_l(g, ierr);
    if (ierr != 0) return;

    molden_build_record(at, zeff, g, mo, X, wf, ierr);
    if (ierr == 0 && !by_label.empty()) add_reader_note(wf, molden_label_note(at, zeff, by_label));
    if (ierr == 0 && !kept.empty()) add_reader_note(wf, molden_kept_note(at, kept));
    if (ierr == 0) {
        molden_electron_counts(mo.has_beta, wf);
        molden_density_and_overlap(wf, ierr);
    }
    wf.source_file = filename.size() > 512 ? filename.substr(0, 512) : filename;
    wf.input_format = 3;
}

}  // namespace pravik
