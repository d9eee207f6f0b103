#include "grid/cube_grid.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "core/console.h"
#include "core/fortran_format.h"
#include "linalg/linalg.h"
#include "core/memory_budget.h"
#include "core/overlap.h"
#include "grid/block_density.h"
#include "platform/large_pages.h"

namespace pravik {

namespace {

// Margin around the atoms of a built box, bohr per side.
constexpr double kBoxMargin = 6.0;
// ln(10^15): a Gaussian exp(-a r^2) falls below 1e-15 beyond sqrt(kCutoffLog / a).
constexpr double kCutoffLog = 34.538776394910684;
// A primitive with a*r^2 beyond this contributes less than 2e-22 of its coefficient; its
// exponential is not evaluated.
constexpr double kPrimitiveSkip = 50.0;

// ---------------------------------------------------------------------------------------------
// Free-format (list-directed) reading of CUBE files: every read starts on a new line, takes
// items separated by blanks, tabs or commas, continues on the next lines while too few items
// were found, and ignores the rest of its last line.

class list_reader {
public:
    // Only a regular file is opened: opening a named pipe would block the run until a writer
    // appears, and a device may never end.
    explicit list_reader(const std::string& name) {
        std::error_code type_error;
        if (std::filesystem::is_regular_file(name, type_error)) in_.open(name, std::ios::binary);
    }
    bool is_open() const { return in_.is_open(); }

    // Consumes one line as text.
    bool skip_line() {
        std::string line;
        return static_cast<bool>(std::getline(in_, line));
    }

    // The next n items of one read, as text; the first item after them on the read's last line
    // goes to *after (empty when there is none).
    bool read_items(int n, std::vector<std::string>& items, std::string* after = nullptr) {
        items.clear();
        if (after) after->clear();
        std::string line;
        while (static_cast<int>(items.size()) < n) {
            if (!std::getline(in_, line)) return false;
            split(line, [&](std::string_view tok) {
                if (static_cast<int>(items.size()) < n) {
                    items.emplace_back(tok);
                    return true;
                }
                if (after) *after = std::string(tok);
                return false;
            });
        }
        return true;
    }

    // Items from here to the end of the file, counted up to limit.
    std::int64_t count_items(std::int64_t limit) {
        std::int64_t got = 0;
        std::string line;
        while (got < limit && std::getline(in_, line))
            split(line, [&](std::string_view) { return ++got < limit; });
        return got;
    }

    // One read of an integer m >= 1 followed by m integers (over as many lines as needed): the
    // orbital-index record of an orbital cube. False, with m unspecified, when the items do not
    // form one.
    bool read_index_record(std::int64_t& m) {
        m = -1;
        std::int64_t got = 0, index = 0;
        bool bad = false;
        std::string line;
        while (m < 0 || got < m) {
            if (!std::getline(in_, line)) return false;
            split(line, [&](std::string_view tok) {
                if (m < 0) {
                    if (!parse_int(tok, m) || m < 1) {
                        bad = true;
                        return false;
                    }
                    return true;
                }
                if (!parse_int(tok, index)) {
                    bad = true;
                    return false;
                }
                ++got;
                return got < m;
            });
            if (bad) return false;
        }
        return true;
    }

    // Number of reals from here to the first item that is not one (or the end of the file),
    // counted up to limit + 1.
    std::int64_t count_reals(std::int64_t limit) {
        std::int64_t got = 0;
        bool stop = false;
        std::string line;
        double v = 0.0;
        while (!stop && got <= limit && std::getline(in_, line)) {
            split(line, [&](std::string_view tok) {
                if (!parse_real(tok, v)) {
                    stop = true;
                    return false;
                }
                ++got;
                return got <= limit;
            });
        }
        return got;
    }

    std::streampos tell() { return in_.tellg(); }
    void seek(std::streampos pos) {
        in_.clear();
        in_.seekg(pos);
    }

    // Reads `count` reals in one read over as many lines as needed and keeps every stride-th of
    // them, from the first, in values. False when the file ends first or an item is not a number.
    // *rest_on_line tells whether items follow the last value on its line.
    bool read_reals(std::int64_t count, double* values, std::int64_t stride = 1, bool* rest_on_line = nullptr) {
        std::int64_t got = 0;
        bool bad = false, rest = false;
        std::string line;
        double v = 0.0;
        while (got < count) {
            if (!std::getline(in_, line)) return false;
            split(line, [&](std::string_view tok) {
                if (got == count) {
                    rest = true;
                    return false;
                }
                if (!parse_real(tok, v)) {
                    bad = true;
                    return false;
                }
                if (got % stride == 0) values[got / stride] = v;
                ++got;
                return true;
            });
            if (bad) return false;
        }
        if (rest_on_line) *rest_on_line = rest;
        return true;
    }

    template <typename F>
    static void split(std::string_view line, F&& take) {
        std::size_t p = 0;
        const std::size_t n = line.size();
        while (p < n) {
            while (p < n && is_sep(line[p])) ++p;
            if (p >= n) break;
            std::size_t e = p;
            while (e < n && !is_sep(line[e])) ++e;
            if (!take(line.substr(p, e - p))) return;
            p = e;
        }
    }

    static bool parse_real(std::string_view tok, double& v) {
        if (!tok.empty() && tok.front() == '+') tok.remove_prefix(1);
        if (tok.empty()) return false;
        char buf[64];
        if (tok.size() >= sizeof buf) return false;
        std::size_t n = tok.size();
        for (std::size_t i = 0; i < n; ++i) buf[i] = (tok[i] == 'D' || tok[i] == 'd') ? 'E' : tok[i];
        const auto res = std::from_chars(buf, buf + n, v);
        return res.ec == std::errc() && res.ptr == buf + n;
    }

    static bool parse_int(std::string_view tok, std::int64_t& v) {
        if (!tok.empty() && tok.front() == '+') tok.remove_prefix(1);
        if (tok.empty()) return false;
        const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        return res.ec == std::errc() && res.ptr == tok.data() + tok.size();
    }

private:
    static bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }
    std::ifstream in_;
};

// Largest coordinate, in bohr, of an origin or of the span (n - 1) * |step| of one axis: far
// beyond any molecular grid, and small enough that every point, distance and square of a
// distance computed from the grid stays an ordinary finite number.
constexpr double kMaxGridSpan = 1.0e6;

// Smallest |det| of the voxel vectors, as a fraction of the product of their lengths (the sine
// of the angles between them, roughly): below it the vectors are taken as coplanar.
constexpr double kMinVoxelShape = 1.0e-6;

// What the header statuses beyond the line numbers mean, in the reader's own words.
void report_header_status(int status, const std::string& kind, const std::string& name) {
    if (status == kCubeOriginBeyondLimit)
        con_line("  ERROR: " + kind + " cube origin lies beyond 1e6 bohr (line 3) in " + name);
    if (status == kCubeFlatVoxel)
        con_line("  ERROR: " + kind + " cube voxel vectors are zero or span no volume (lines 4-6) in " + name);
}

// The first voxel vector longer than kMaxVoxelLength: its axis (1..3), or 0 when none.
int long_voxel_axis(const cubegrid& grid) {
    for (int a = 0; a < 3; ++a) {
        const double* v = grid.step[a];
        if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) > kMaxVoxelLength) return a + 1;
    }
    return 0;
}

// One header line of a cube: an integer count (it must fit a 32-bit integer and have a
// magnitude, as counts are used by their absolute value) and three finite reals.
bool read_count_vector(list_reader& rd, std::int64_t& count, double v[3], std::string* after = nullptr) {
    std::vector<std::string> items;
    if (!rd.read_items(4, items, after)) return false;
    if (!list_reader::parse_int(items[0], count) || count < -INT_MAX || count > INT_MAX) return false;
    for (int c = 0; c < 3; ++c)
        if (!list_reader::parse_real(items[c + 1], v[c]) || !std::isfinite(v[c])) return false;
    return true;
}

// Lines 1 to 6 of a cube: the signed atom count, the origin, the signed axis counts and voxel
// vectors, converted to bohr when the first axis count is negative (f receives the length
// factor for the atom lines). Returns 0 or the status of the failed line (2, 3, 4, 5, 6): a line
// that does not read, or whose lengths (origin, or the span of the axis) exceed kMaxGridSpan
// once converted; 7 for a count below 2. *line3_after receives the item after the origin on
// line 3 (the number of values per point of the cubes that state it), empty when there is none.
int read_cube_header(list_reader& rd, cubegrid& grid, std::int64_t& atom_count, double& f,
                     std::string* line3_after = nullptr) {
    if (!rd.skip_line() || !rd.skip_line()) return 2;
    double origin[3];
    if (!read_count_vector(rd, atom_count, origin, line3_after)) return 3;
    std::int64_t counts[3];
    double vec[3][3];
    for (int a = 0; a < 3; ++a)
        if (!read_count_vector(rd, counts[a], vec[a])) return 4 + a;
    f = counts[0] < 0 ? kCubeBohrPerAngstrom : 1.0;
    for (int c = 0; c < 3; ++c) grid.origin[c] = origin[c] * f;
    for (int a = 0; a < 3; ++a) {
        grid.n_points[a] = counts[a] < 0 ? -counts[a] : counts[a];
        for (int c = 0; c < 3; ++c) grid.step[a][c] = vec[a][c] * f;
    }
    for (int c = 0; c < 3; ++c)
        if (std::fabs(grid.origin[c]) > kMaxGridSpan) return kCubeOriginBeyondLimit;
    double length[3];
    for (int a = 0; a < 3; ++a) {
        length[a] = std::sqrt(grid.step[a][0] * grid.step[a][0] + grid.step[a][1] * grid.step[a][1] +
                              grid.step[a][2] * grid.step[a][2]);
        const double span = static_cast<double>(grid.n_points[a] > 0 ? grid.n_points[a] - 1 : 0) * length[a];
        if (!(span <= kMaxGridSpan)) return 4 + a;
    }
    for (int a = 0; a < 3; ++a)
        if (grid.n_points[a] < 2) return 7;
    // The voxel vectors must span a volume: a zero vector, or three vectors in one plane, put
    // every point of the grid on a plane (or a line), and a size test that multiplies counts by
    // step lengths would not see it. |det| is compared with the product of the lengths, so the
    // test does not depend on the unit or on the size of the voxel.
    if (!(grid_voxel_volume(grid) > kMinVoxelShape * length[0] * length[1] * length[2])) return kCubeFlatVoxel;
    return 0;
}

void set_identity_axes(cubegrid& grid) {
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) grid.axes[a][c] = (a == c) ? 1.0 : 0.0;
}

std::string grid_size_text(const cubegrid& grid) {
    return fmt_i0(grid.n_points[0]) + " x " + fmt_i0(grid.n_points[1]) + " x " + fmt_i0(grid.n_points[2]);
}

void report_too_large(const std::string& what, const cubegrid& grid) {
    con_line("  ERROR: grid of " + grid_size_text(grid) + " points " + what + " does not fit in memory");
}

}  // namespace

std::int64_t grid_point_count(const cubegrid& grid) {
    std::int64_t total = 1;
    for (int a = 0; a < 3; ++a) {
        const std::int64_t n = grid.n_points[a];
        if (n <= 0) return 0;
        if (total > std::numeric_limits<std::int64_t>::max() / n) return -1;
        total *= n;
    }
    return total;
}

double grid_voxel_volume(const cubegrid& grid) {
    const auto& s = grid.step;
    const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                       s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                       s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    return std::fabs(det);
}

bool grid_fits_in_memory(std::int64_t points, int arrays) {
    if (points < 0) return false;
    return doubles_fit_in_memory(static_cast<double>(points), arrays < 1 ? 1 : arrays);
}

void build_cube_grid(const wavefunction& wf, int N, cubegrid& grid, int& ierr,
                     const std::vector<std::int32_t>* mask) {
    ierr = 0;
    if (wf.n_atoms < 1 || N <= 1 || wf.coords.rows < wf.n_atoms || wf.coords.cols < 3) {
        ierr = 1;
        return;
    }
    const bool use_mask = mask != nullptr && !mask->empty();
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = std::numeric_limits<double>::max();
        hi[c] = -std::numeric_limits<double>::max();
    }
    int selected = 0;
    for (int a = 0; a < wf.n_atoms; ++a) {
        if (use_mask && (a >= static_cast<int>(mask->size()) || (*mask)[a] == 0)) continue;
        ++selected;
        for (int c = 0; c < 3; ++c) {
            const double x = wf.coords(a, c) * kCubeBohrPerAngstrom;
            lo[c] = std::min(lo[c], x);
            hi[c] = std::max(hi[c], x);
        }
    }
    // An empty selection has no box.
    if (selected == 0) {
        ierr = 1;
        return;
    }
    double len[3];
    for (int c = 0; c < 3; ++c) len[c] = (hi[c] + kBoxMargin) - (lo[c] - kBoxMargin);
    // The power function, not an exact cube root: the point counts depend on its last bit.
    const double h = std::pow(len[0] * len[1] * len[2], 0.3333333333333333) / N;
    cubegrid g;
    for (int c = 0; c < 3; ++c) {
        const double q = std::trunc(len[c] / h) + 1.0;
        const std::int64_t n = q > 9.0e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(q);
        g.n_points[c] = n < 2 ? 2 : n;
        g.origin[c] = lo[c] - kBoxMargin;
    }
    set_identity_axes(g);
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            g.step[a][c] = (a == c) ? len[a] / static_cast<double>(g.n_points[a] - 1) : 0.0;
    if (!grid_fits_in_memory(grid_point_count(g), 1)) {
        report_too_large("for --cube-size " + fmt_i0(N), g);
        ierr = kGridTooLarge;
        return;
    }
    grid = g;
}

namespace {

// Opening and header of a cube to be read: the grid cleared, the file opened ("  ERROR: cannot
// open <kind> cube file: " and status 1 when it cannot be), lines 1 to 6 read. Returns 0 or
// the header's status.
int open_cube(const std::string& name, const char* kind, list_reader& rd, cubegrid& grid, std::int64_t& atom_count,
              double& f, std::string* line3_after = nullptr) {
    grid = cubegrid{};
    for (auto& row : grid.axes)
        for (double& v : row) v = 0.0;
    if (!rd.is_open()) {
        con_line(std::string("  ERROR: cannot open ") + kind + " cube file: " + name);
        return 1;
    }
    const int status = read_cube_header(rd, grid, atom_count, f, line3_after);
    if (status == 0) set_identity_axes(grid);
    return status;
}

// kCubeVoxelTooLong after its line when a voxel vector is longer than kMaxVoxelLength, else 0.
int check_voxel_length(const cubegrid& grid, const char* kind, const std::string& name) {
    const int axis = long_voxel_axis(grid);
    if (axis == 0) return 0;
    const double* v = grid.step[axis - 1];
    con_line(std::string("  ERROR: ") + kind + " cube voxel vector of axis " + fmt_i0(axis) + " is " +
             trim(fmt_f(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 40, 6)) + " bohr long (line " +
             fmt_i0(3 + axis) + "); a density grid with steps over 100 bohr samples nothing, in " + name);
    return kCubeVoxelTooLong;
}

}  // namespace

void read_template_cube_grid(const std::string& file_name, cubegrid& grid, int& ierr) {
    const std::string name = trim_right(file_name);
    list_reader rd(name);
    std::int64_t atom_count = 0;
    double f = 1.0;
    ierr = open_cube(name, "template", rd, grid, atom_count, f);
    if (ierr == 3) con_line("  ERROR: malformed cube header (line 3) in " + name);
    if (ierr == 7) con_line("  ERROR: degenerate grid in " + name);
    report_header_status(ierr, "template", name);
    if (ierr == 0 && !grid_fits_in_memory(grid_point_count(grid), 1)) {
        report_too_large("of template cube " + name, grid);
        ierr = kGridTooLarge;
    }
    // The cubes cloned from it must be able to state its counts and lengths.
    if (ierr == 0 && !grid_fits_cube_fields(grid)) {
        const std::string length = cube_length_field_problem(grid);
        if (length.empty())
            con_line("  ERROR: template cube grid of " + grid_size_text(grid) +
                     " points does not fit the CUBE header fields (at most 99999 points per axis) in " + name);
        else
            con_line("  ERROR: template cube " + length +
                     " does not fit its CUBE header field (F12.6 with a blank before it: above -1000 and below "
                     "10000 bohr) in " + name);
        ierr = kCubeFieldOverflow;
    }
    if (ierr == 0) ierr = check_voxel_length(grid, "template", name);
}

void read_reference_cube_grid(const std::string& file_name, cubegrid& grid, int& ierr) {
    list_reader rd(trim_right(file_name));
    std::int64_t atom_count = 0;
    double f = 1.0;
    ierr = rd.is_open() ? read_cube_header(rd, grid, atom_count, f) : 1;
    if (ierr == 0) set_identity_axes(grid);
}

void read_reference_cube(const std::string& file_name, cubegrid& grid, int& n_atoms, std::vector<int>& atom_z,
                         Matrix& atom_xyz_bohr, std::vector<double>& values, int& ierr) {
    n_atoms = 0;
    const std::string name = trim_right(file_name);
    list_reader rd(name);
    std::int64_t atom_count = 0;
    double f = 1.0;
    std::string values_per_point;
    ierr = open_cube(name, "reference", rd, grid, atom_count, f, &values_per_point);
    report_header_status(ierr, "reference", name);
    if (ierr == 0) ierr = check_voxel_length(grid, "reference", name);
    if (ierr != 0) return;
    // Cubes of several values per point (orbitals, or a density with its gradient) state their
    // number after the origin; the difference map compares one density value per point.
    std::int64_t nval = 1;
    if (!values_per_point.empty() && (!list_reader::parse_int(values_per_point, nval) || nval != 1)) {
        con_line("  ERROR: reference cube states " + values_per_point +
                 " values per point (line 3, after the origin); a density reference holds one, in " + name);
        ierr = kCubeValuesPerPoint;
        return;
    }
    const std::int64_t points = grid_point_count(grid);
    // The difference map holds the reference values and the evaluated density together.
    if (!grid_fits_in_memory(points, 2)) {
        report_too_large("of reference cube " + name, grid);
        ierr = kGridTooLarge;
        return;
    }
    const std::int64_t natoms = atom_count < 0 ? -atom_count : atom_count;
    // Each atom line holds five numbers (ten characters at least) and each value two, so counts
    // that the file is too short to hold fail before anything is allocated for them.
    std::error_code size_error;
    const auto file_size = static_cast<std::int64_t>(std::filesystem::file_size(name, size_error));
    const std::int64_t room = size_error ? std::numeric_limits<std::int64_t>::max() : file_size;
    if (natoms > INT_MAX / 4 || natoms > room / 10) {
        con_line("  ERROR: malformed atom record in reference cube: " + name);
        ierr = 8;
        return;
    }
    n_atoms = static_cast<int>(natoms);
    atom_z.assign(n_atoms, 0);
    atom_xyz_bohr.assign(n_atoms, 3, 0.0);
    std::vector<std::string> items;
    for (int a = 0; a < n_atoms; ++a) {
        std::int64_t z = 0;
        double xyz[3], charge = 0.0;
        bool ok = rd.read_items(5, items) && list_reader::parse_int(items[0], z) &&
                  list_reader::parse_real(items[1], charge);
        for (int c = 0; ok && c < 3; ++c) ok = list_reader::parse_real(items[c + 2], xyz[c]) && std::isfinite(xyz[c]);
        if (!ok || z < INT_MIN || z > INT_MAX) {
            con_line("  ERROR: malformed atom record in reference cube: " + name);
            ierr = 8;
            return;
        }
        atom_z[a] = static_cast<int>(z);
        for (int c = 0; c < 3; ++c) atom_xyz_bohr(a, c) = xyz[c] * f;
    }
    // Values: in one sweep after the atoms. Orbital cubes (negative atom count) may carry an
    // orbital-index record first, its count m and m orbital numbers, and then m values per
    // point (the orbitals vary fastest). The record is taken only when exactly that many values
    // follow it, and then the first listed orbital is the reference; otherwise the values start
    // right after the atoms.
    if (points > room / 2 + 1) {
        con_line("  ERROR: reference cube has fewer data values than its grid declares: " + name);
        ierr = 9;
        return;
    }
    std::int64_t stride = 1;
    if (atom_count < 0) {
        const std::streampos values_start = rd.tell();
        std::int64_t m = 0;
        bool record = rd.read_index_record(m) && m <= room / 2 / points;
        if (record) record = rd.count_reals(points * m) == points * m;
        if (record) {
            stride = m;
            rd.seek(values_start);
            rd.read_index_record(m);
        } else {
            rd.seek(values_start);
        }
    }
    try {
        values.assign(static_cast<std::size_t>(points), 0.0);
    } catch (const std::bad_alloc&) {
        values.clear();
        report_too_large("of reference cube " + name, grid);
        ierr = kGridTooLarge;
        return;
    }
    bool rest_on_line = false;
    if (!rd.read_reals(points * stride, values.data(), stride, &rest_on_line)) {
        con_line("  ERROR: reference cube has fewer data values than its grid declares: " + name);
        ierr = 9;
        return;
    }
    // Items after the last value: an atom line read as values (an atom count one short) shifts
    // every value by five, and the grid no longer describes the file.
    const std::int64_t surplus = (rest_on_line ? 1 : 0) + rd.count_items(1);
    if (surplus > 0) {
        con_line("  ERROR: reference cube holds more data values than its grid of " + grid_size_text(grid) +
                 " points declares (as when its atom count misses atom lines): " + name);
        ierr = kCubeSurplusValues;
        return;
    }
    // A NaN or infinite density value would turn the whole difference map and its integral
    // into NaN; a finite value beyond any density would print as a map of the damage.
    int z_max = 0;
    for (int z : atom_z) z_max = std::max(z_max, z);
    const double limit = max_density_near_atoms(z_max);
    for (std::int64_t p = 0; p < points; ++p) {
        const double v = values[static_cast<std::size_t>(p)];
        if (!std::isfinite(v)) {
            con_line("  ERROR: reference cube value " + fmt_i0(p + 1) + " is not a finite number in " + name);
            ierr = kCubeNonFiniteValue;
            return;
        }
        if (std::fabs(v) > kMaxDensityValue) {
            con_line("  ERROR: reference cube value " + fmt_i0(p + 1) + " is " + trim(fmt_es_e3(v, 12, 4)) +
                     ", beyond the 1E+09 e/bohr^3 that no electron density reaches, in " + name);
            ierr = kCubeValueBeyondLimit;
            return;
        }
        if (std::fabs(v) > limit) {
            con_line("  ERROR: reference cube value " + fmt_i0(p + 1) + " is " + trim(fmt_es_e3(v, 12, 4)) +
                     " e/bohr^3, beyond the " + trim(fmt_es_e3(limit, 12, 4)) +
                     " that no density reaches near atoms up to Z = " + fmt_i0(z_max) + " (its atom lines), in " + name);
            ierr = kCubeValueBeyondLimit;
            return;
        }
    }
}

double max_density_near_atoms(int z_max) {
    if (z_max < 1) return kMaxDensityValue;
    const double z = static_cast<double>(std::min(z_max, 1000));
    return std::min(kMaxDensityValue, 20.0 * 2.0 * z * z * z / 3.14159265358979323846);
}

bool cube_real_field_fits(double v) { return std::isfinite(v) && fmt_f(v, 12, 6).front() == ' '; }

std::string cube_length_field_problem(const cubegrid& grid) {
    static const char* const kAxis[3] = {"x", "y", "z"};
    auto value = [](double v) { return trim(fmt_f(v, 40, 6)) + " bohr"; };
    for (int c = 0; c < 3; ++c)
        if (!cube_real_field_fits(grid.origin[c])) return "origin " + std::string(kAxis[c]) + " = " + value(grid.origin[c]);
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            if (!cube_real_field_fits(grid.step[a][c]))
                return "voxel vector of axis " + fmt_i0(a + 1) + ", " + kAxis[c] + " = " + value(grid.step[a][c]);
    return "";
}

std::string cube_atom_field_problem(int n_atoms, const Matrix& coords, const std::vector<double>& nuclear_charges) {
    static const char* const kAxis[3] = {"x", "y", "z"};
    for (int a = 0; a < n_atoms && a < coords.rows; ++a) {
        if (a < static_cast<int>(nuclear_charges.size()) && !cube_real_field_fits(nuclear_charges[a]))
            return "atom " + fmt_i0(a + 1) + " (nuclear charge " + trim(fmt_es_e3(nuclear_charges[a], 12, 4)) + ")";
        for (int c = 0; c < 3; ++c) {
            const double v = coords(a, c) * kCubeBohrPerAngstrom;
            if (!cube_real_field_fits(v))
                return "atom " + fmt_i0(a + 1) + " (" + kAxis[c] + " = " + trim(fmt_f(v, 40, 6)) + " bohr)";
        }
    }
    return "";
}

bool grid_fits_cube_fields(const cubegrid& grid) {
    // Counts are written as I5 (first on their lines); origin and voxel vectors as F12.6.
    for (int a = 0; a < 3; ++a)
        if (grid.n_points[a] < 0 || grid.n_points[a] > 99999) return false;
    return cube_length_field_problem(grid).empty();
}

namespace {

// The shell, primitive, atom and AO maps of the record point inside their arrays.
bool shell_maps_consistent(const wavefunction& wf) {
    const auto n = static_cast<std::size_t>(wf.n_shells);
    if (wf.shell_atom.size() < n || wf.shell_l.size() < n || wf.shell_nprim.size() < n ||
        wf.shell_first_prim.size() < n || wf.shell_first_ao.size() < n)
        return false;
    if (wf.coords.rows < wf.n_atoms || wf.coords.cols < 3) return false;
    const long long nprim = static_cast<long long>(std::min(wf.prim_exp.size(), wf.prim_coef.size()));
    for (std::size_t s = 0; s < n; ++s) {
        if (wf.shell_atom[s] < 1 || wf.shell_atom[s] > wf.n_atoms) return false;
        if (wf.shell_nprim[s] > 0 &&
            (wf.shell_first_prim[s] < 1 ||
             static_cast<long long>(wf.shell_first_prim[s]) - 1 + wf.shell_nprim[s] > nprim))
            return false;
        const int l = wf.shell_l[s];
        if (l >= 0 && l <= 7 &&
            (wf.shell_first_ao[s] < 1 || static_cast<long long>(wf.shell_first_ao[s]) + 2 * l > wf.n_ao))
            return false;
    }
    return true;
}

}  // namespace

void build_grid_shells(const wavefunction& wf, std::vector<shellevalinfo>& shells_out, int& ierr) {
    ierr = 0;
    shells_out.clear();
    if (wf.n_shells < 1) {
        ierr = 1;
        return;
    }
    if (!shell_maps_consistent(wf)) {
        ierr = 4;
        return;
    }
    const bool has_radpow = static_cast<int>(wf.shell_radpow.size()) >= wf.n_shells;
    shells_out.resize(wf.n_shells);
    for (int s = 0; s < wf.n_shells; ++s) {
        shellevalinfo& sh = shells_out[s];
        sh.shell_index = s + 1;
        const int atom = wf.shell_atom[s] - 1;
        for (int c = 0; c < 3; ++c) sh.centre[c] = wf.coords(atom, c) * kCubeBohrPerAngstrom;
        sh.l = wf.shell_l[s];
        sh.r2_power = has_radpow ? wf.shell_radpow[s] : 0;
        sh.n_func = 2 * sh.l + 1;
        sh.ao_start = wf.shell_first_ao[s];
        sh.prim_start = wf.shell_first_prim[s];
        sh.n_prim = wf.shell_nprim[s];
        double alpha_min = std::numeric_limits<double>::max();
        bool found = false;
        for (int p = 0; p < sh.n_prim; ++p) {
            const double a = wf.prim_exp[sh.prim_start - 1 + p];
            if (a > 0.0 && a < alpha_min) {
                alpha_min = a;
                found = true;
            }
        }
        sh.cutoff_radius = found ? std::sqrt(kCutoffLog / alpha_min) : 100.0;
    }
}

namespace {

// sqrt(r2) > R, with the square root taken only within a relative 1e-12 of the boundary.
inline bool beyond_cutoff(double r2, double R) {
    const double R2 = R * R;
    if (r2 > R2 * (1.0 + 1e-12)) return true;
    if (r2 < R2 * (1.0 - 1e-12)) return false;
    return std::sqrt(r2) > R;
}

// Factor r^(2k) of a shell's radial power, kk = r2_power / 2 (truncated toward zero). False for
// a power outside 0..6.
inline bool radial_power_factor(int r2_power, double r2, double& f) {
    switch (r2_power / 2) {
        case 0: f = 1.0; return true;
        case 1: f = r2; return true;
        case 2: f = r2 * r2; return true;
        case 3: f = r2 * r2 * r2; return true;
        default: return false;
    }
}

// Contracted radial sum R = sum_p c_p exp(-a_p r^2); primitives far beyond their own range are
// left out.
inline double radial_sum(const double* exps, const double* coefs, int n_prim, double r2) {
    double R = 0.0;
    for (int p = 0; p < n_prim; ++p) {
        const double ar2 = exps[p] * r2;
        if (ar2 > kPrimitiveSkip) continue;
        R += coefs[p] * std::exp(-ar2);
    }
    return R;
}

// Writes the 2l+1 functions of a shell, S_{l,q}(d) * f * R, to out[0], out[stride], ...
inline void write_shell_values(int l, const double d[3], double fR, double* out, std::size_t stride) {
    if (l == 0) {
        out[0] = fR;
    } else if (l == 1) {
        out[0] = d[0] * fR;
        out[stride] = d[1] * fR;
        out[2 * stride] = d[2] * fR;
    } else {
        for (int q = 1; q <= 2 * l + 1; ++q)
            out[(q - 1) * stride] = solid_harmonic_value(l, q, d[0], d[1], d[2]) * fR;
    }
}

// The value of one shell at one point into out (stride apart); returns 0, or the error code
// 2 (l > 7) or 3 (radial power out of range) of a contributing shell. `skip` tells whether
// the shell contributed nothing.
inline int shell_at_point(const shellevalinfo& sh, const wavefunction& wf, const double r[3], double* out,
                          std::size_t stride) {
    const double d[3] = {r[0] - sh.centre[0], r[1] - sh.centre[1], r[2] - sh.centre[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (beyond_cutoff(r2, sh.cutoff_radius)) return 0;
    if (sh.l > get_max_l()) return 2;
    if (sh.n_prim <= 0) return 0;
    const double R = radial_sum(wf.prim_exp.data() + sh.prim_start - 1, wf.prim_coef.data() + sh.prim_start - 1,
                                sh.n_prim, r2);
    if (std::fabs(R) <= 1e-30) return 0;
    double f = 1.0;
    if (!radial_power_factor(sh.r2_power, r2, f)) return 3;
    write_shell_values(sh.l, d, f * R, out, stride);
    return 0;
}

// Functions of a shell that can be written: 2l+1 for l = 0..7, none otherwise (such a shell
// only raises its error code).
inline int evaluated_functions(int l) { return (l >= 0 && l <= 7) ? 2 * l + 1 : 0; }

// Integer brackets of a real point index x on a row of n points, at least one point wider than
// floor(x) and ceil(x) on their side (truncation instead of floor and ceil, which cost a library
// call without SSE4.1): bracket_below gives 0..n, bracket_above -1..n.
inline int bracket_below(double x, int n) {
    if (!(x > 0.0)) return 0;
    if (x > n) return n;
    return std::max(static_cast<int>(x) - 2, 0);
}
inline int bracket_above(double x, int n) {
    if (!(x < n)) return n;
    if (x < -1.0) return -1;
    return std::min(static_cast<int>(x) + 2, n);
}

// Point range [lo, hi] of the row b + k*s (k = 0..n-1) that may lie within distance R of c:
// the roots of |b - c + k s|^2 = R^2, widened by one point against round-off (every point of
// the range is tested exactly afterwards).
void row_range(const double b[3], const double s[3], const double c[3], double R, int n, int& lo, int& hi) {
    const double d0[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
    const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    const double ds = d0[0] * s[0] + d0[1] * s[1] + d0[2] * s[2];
    const double dd = d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2];
    if (ss <= 0.0) {
        lo = 0;
        hi = n - 1;
        if (std::sqrt(dd) > R * (1.0 + 1e-12)) hi = -1;
        return;
    }
    // k^2 ss + 2 k ds + dd - R^2 <= 0
    const double disc = ds * ds - ss * (dd - R * R);
    const double slack = 1e-9 * (ds * ds + ss * (dd + R * R));
    if (disc < -slack) {
        lo = 0;
        hi = -1;
        return;
    }
    const double root = std::sqrt(std::max(disc, 0.0));
    const double k1 = (-ds - root) / ss, k2 = (-ds + root) / ss;
    lo = bracket_below(k1, n);
    hi = std::min(bracket_above(k2, n), n - 1);
}

// Points of a block: a tile of kTileRows x kTileRows grid rows (axes 1 and 2), cut along axis 3
// into segments of at most kSegment points. A block is narrow across the rows, so that only the
// shells near it are evaluated, and long along them, so that the setup of a shell on a row is
// shared by many points.
constexpr int kTileRows = 3;
constexpr int kSegment = 96;

// The basis as the block evaluation uses it. Every shell keeps its own copy of its primitives.
// On a grid of three mutually orthogonal axes a Gaussian factorises along them,
// exp(-a r^2) = exp(-a t1^2) exp(-a t2^2) exp(-a t3^2) with t the coordinates of the point
// relative to the centre along the axes, so that one table per primitive and axis replaces
// the exponential at every point.
struct grid_basis {
    std::vector<shellevalinfo> shells;
    std::vector<int> prim_first;            // per shell, into exps and coefs
    std::vector<double> exps, coefs;
    std::vector<unsigned char> faulty;      // l above the largest supported or a radial power out of range
    bool separable = false;
    std::int64_t n[3] = {0, 0, 0};
    std::vector<double> axis_factor[3];     // [primitive * n[a] + index] = exp(-a t_a^2)
};

bool orthogonal_axes(const cubegrid& grid) {
    const auto dot = [&](int a, int b) {
        return grid.step[a][0] * grid.step[b][0] + grid.step[a][1] * grid.step[b][1] + grid.step[a][2] * grid.step[b][2];
    };
    return dot(0, 1) == 0.0 && dot(0, 2) == 0.0 && dot(1, 2) == 0.0 && dot(0, 0) > 0.0 && dot(1, 1) > 0.0 &&
           dot(2, 2) > 0.0;
}

void build_grid_basis(const wavefunction& wf, const cubegrid& grid, grid_basis& gb) {
    const int ns = static_cast<int>(gb.shells.size());
    gb.prim_first.resize(ns + 1);
    gb.faulty.assign(ns, 0);
    bool positive = true;
    for (int s = 0; s < ns; ++s) {
        const shellevalinfo& sh = gb.shells[s];
        gb.prim_first[s] = static_cast<int>(gb.exps.size());
        for (int p = 0; p < sh.n_prim; ++p) {
            gb.exps.push_back(wf.prim_exp[sh.prim_start - 1 + p]);
            gb.coefs.push_back(wf.prim_coef[sh.prim_start - 1 + p]);
            if (!(gb.exps.back() > 0.0)) positive = false;
        }
        double f = 0.0;
        gb.faulty[s] = sh.l > get_max_l() || sh.l < 0 || !radial_power_factor(sh.r2_power, 1.0, f);
    }
    gb.prim_first[ns] = static_cast<int>(gb.exps.size());
    for (int a = 0; a < 3; ++a) gb.n[a] = grid.n_points[a];
    gb.separable = positive && orthogonal_axes(grid);
    if (!gb.separable) return;
    for (int a = 0; a < 3; ++a) {
        const double* s = grid.step[a];
        const double h = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        gb.axis_factor[a].resize(gb.exps.size() * static_cast<std::size_t>(gb.n[a]));
        for (int sh = 0; sh < ns; ++sh) {
            const double* c = gb.shells[sh].centre;
            const double u = ((grid.origin[0] - c[0]) * s[0] + (grid.origin[1] - c[1]) * s[1] +
                              (grid.origin[2] - c[2]) * s[2]) / h;
            for (int p = gb.prim_first[sh]; p < gb.prim_first[sh + 1]; ++p) {
                double* row = gb.axis_factor[a].data() + static_cast<std::size_t>(p) * gb.n[a];
                for (std::int64_t i = 0; i < gb.n[a]; ++i) {
                    const double t = u + static_cast<double>(i) * h;
                    row[i] = std::exp(-gb.exps[p] * t * t);
                }
            }
        }
    }
}

// Per-thread work space of the blocks, kept over the whole grid.
struct block_workspace {
    std::vector<int> active;                   // shells that reach the block
    std::vector<int> lo, hi;                   // [active shell * rows + row]: points within reach
    std::vector<int> ao_map, gathered_map;     // compact AO -> 0-based AO of the basis
    std::vector<std::pair<int, int>> runs;     // contiguous AO runs of ao_map: first, length
    std::vector<double> X, Y, A;               // basis values, their product with A, the gathered U
    std::vector<double> rho;
    std::vector<double> d0, d1, d2, r2, R;     // per point of a row segment
    double fault_values[15] = {};
    block_density contraction;                 // the vector kernel's packed U and regrouped values
};

// The points b + k s (k = lo..hi) of a row segment within reach of a shell: row_range's bracket,
// then narrowed at both ends by the exact test of every point.
void reach_on_row(const double b[3], const double s[3], const shellevalinfo& sh, int k0, int k1, int n3, int& lo,
                  int& hi) {
    row_range(b, s, sh.centre, sh.cutoff_radius, n3, lo, hi);
    lo = std::max(lo, k0);
    hi = std::min(hi, k1 - 1);
    const auto beyond = [&](int k) {
        const double r[3] = {b[0] + k * s[0], b[1] + k * s[1], b[2] + k * s[2]};
        const double d[3] = {r[0] - sh.centre[0], r[1] - sh.centre[1], r[2] - sh.centre[2]};
        return beyond_cutoff(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], sh.cutoff_radius);
    };
    while (lo <= hi && beyond(lo)) ++lo;
    while (hi >= lo && beyond(hi)) --hi;
}

// Values of the functions of one shell on the row segment k0..k1-1 (points b + k s, grid row
// (i, j)) into the columns col + q * ld; zero outside lo..hi.
// With same_centre the offsets and squared distances of the previous call (a shell on the same
// centre, same row segment) are still in the work space and are reused.
// A loop whose arrays do not overlap, vectorised by GCC without run-time overlap checks.
#if defined(__GNUC__) && !defined(__clang__)
#define GRID_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#else
#define GRID_INDEPENDENT_ITERATIONS
#endif

// Cloned for AVX2 (without FMA, so that every product and sum is rounded as in the plain build).
__attribute__((target_clones("avx2", "default")))
void shell_on_row(const grid_basis& gb, int s, std::int64_t i, std::int64_t j, const double b[3], const double st[3],
                  int k0, int k1, int n3, int lo, int hi, double* col, std::size_t ld, bool same_centre,
                  block_workspace& ws) {
    const shellevalinfo& sh = gb.shells[s];
    const int nf = evaluated_functions(sh.l);
    const int nk = k1 - k0;
    if (lo > hi || gb.faulty[s] || sh.n_prim <= 0) {
        for (int q = 0; q < nf; ++q)
            for (int t = 0; t < nk; ++t) col[q * ld + t] = 0.0;
        return;
    }
    // Points tl..th of the segment are within reach; R stays zero at the others, and so do the
    // values written there.
    const int tl = lo - k0, th = hi - k0;
    double* d0 = ws.d0.data();
    double* d1 = ws.d1.data();
    double* d2 = ws.d2.data();
    double* r2 = ws.r2.data();
    double* R = ws.R.data();
    const double c0 = sh.centre[0], c1 = sh.centre[1], c2 = sh.centre[2];
    // The work arrays and the columns do not overlap: the loops below are vectorised as such.
    if (!same_centre) {
GRID_INDEPENDENT_ITERATIONS
        for (int t = 0; t < nk; ++t) {
            const int k = k0 + t;
            const double x = (b[0] + k * st[0]) - c0, y = (b[1] + k * st[1]) - c1, z = (b[2] + k * st[2]) - c2;
            d0[t] = x;
            d1[t] = y;
            d2[t] = z;
            r2[t] = x * x + y * y + z * z;
        }
    }
    std::fill(R, R + nk, 0.0);
    // Squared distance along the row: |e + k st|^2 with e = b - centre; its smallest value within
    // reach tells which primitives reach the segment at all.
    const double e[3] = {b[0] - c0, b[1] - c1, b[2] - c2};
    const double ss = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
    const double es = e[0] * st[0] + e[1] * st[1] + e[2] * st[2];
    const double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    // The squared distance is convex along the row: its least value within reach lies at an end
    // or next to the vertex -es / ss.
    double r2_min = std::min(r2[tl], r2[th]);
    if (ss > 0.0) {
        const double v = -es / ss - k0;
        if (v > tl && v < th) {
            const int t = static_cast<int>(v);
            r2_min = std::min(r2_min, std::min(r2[t], r2[t + 1]));
        }
    }
    for (int p = gb.prim_first[s]; p < gb.prim_first[s + 1]; ++p) {
        const double a = gb.exps[p], c = gb.coefs[p];
        if (gb.separable) {
            // Points where a r^2 exceeds kPrimitiveSkip are left out one by one: the term is
            // multiplied by zero there, and adding a zero leaves the sum (never -0) as it is.
            if (a * r2_min > kPrimitiveSkip) continue;
            const double* fx = gb.axis_factor[0].data() + static_cast<std::size_t>(p) * gb.n[0];
            const double* fy = gb.axis_factor[1].data() + static_cast<std::size_t>(p) * gb.n[1];
            const double* fz = gb.axis_factor[2].data() + static_cast<std::size_t>(p) * gb.n[2] + k0;
            const double cxy = c * (fx[i] * fy[j]);
GRID_INDEPENDENT_ITERATIONS
            for (int t = tl; t <= th; ++t) {
                const double keep = a * r2[t] <= kPrimitiveSkip;
                R[t] += keep * (cxy * fz[t]);
            }
            continue;
        }
        int plo = tl, phi = th;
        if (a > 0.0) {
            // Left out where a r^2 exceeds kPrimitiveSkip: bracket by the roots of
            // a |e + k st|^2 = kPrimitiveSkip, then the exact test at both ends.
            if (a * r2_min > kPrimitiveSkip) continue;
            if (ss > 0.0) {
                const double disc = es * es - ss * (ee - kPrimitiveSkip / a);
                const double root = std::sqrt(std::max(disc, 0.0));
                plo = std::max(plo, bracket_below((-es - root) / ss, n3) - k0);
                phi = std::min(phi, bracket_above((-es + root) / ss, n3) - k0);
            }
            while (plo <= phi && a * r2[plo] > kPrimitiveSkip) ++plo;
            while (phi >= plo && a * r2[phi] > kPrimitiveSkip) --phi;
        }
        if (plo > phi) continue;
        for (int t = plo; t <= phi; ++t) R[t] += c * std::exp(-(a * r2[t]));
    }
    // f * R with the radial power f = r^(2kk); a negligible radial sum gives exact zeros.
    const int kk = sh.r2_power / 2;
GRID_INDEPENDENT_ITERATIONS
    for (int t = tl; t <= th; ++t) {
        const double v = std::fabs(R[t]) <= 1e-30 ? 0.0 : R[t];
        const double q2 = r2[t];
        R[t] = kk == 0 ? v : kk == 1 ? q2 * v : kk == 2 ? (q2 * q2) * v : (q2 * q2 * q2) * v;
    }
    switch (sh.l) {
        case 0:
GRID_INDEPENDENT_ITERATIONS
            for (int t = 0; t < nk; ++t) col[t] = R[t];
            break;
        case 1:
GRID_INDEPENDENT_ITERATIONS
            for (int t = 0; t < nk; ++t) {
                col[t] = d0[t] * R[t];
                col[ld + t] = d1[t] * R[t];
                col[2 * ld + t] = d2[t] * R[t];
            }
            break;
        case 2:
GRID_INDEPENDENT_ITERATIONS
            for (int t = 0; t < nk; ++t) {
                const double x = d0[t], y = d1[t], z = d2[t], fR = R[t];
                const double x2 = x * x, y2 = y * y, z2 = z * z;
                col[t] = (z2 - 0.5 * x2 - 0.5 * y2) * fR;
                col[ld + t] = (1.7320508075688772 * x * z) * fR;
                col[2 * ld + t] = (1.7320508075688772 * y * z) * fR;
                col[3 * ld + t] = (0.8660254037844386 * x2 - 0.8660254037844386 * y2) * fR;
                col[4 * ld + t] = (1.7320508075688772 * x * y) * fR;
            }
            break;
        default:
            for (int q = 0; q < nf; ++q)
                for (int t = 0; t < nk; ++t)
                    col[q * ld + t] = solid_harmonic_value(sh.l, q + 1, d0[t], d1[t], d2[t]) * R[t];
            break;
    }
}

// U = the upper triangle of P(act, act) with its off-diagonal elements doubled, so that
// rho = phi^T P phi = phi^T U phi: the product with U costs half that with P. Contiguous runs of
// AOs (whole shells, mostly whole atoms) are copied as blocks. The product runs in column panels
// of the given width, so below the diagonal only the rows of each column's own panel are zeroed.
void gather_upper(const Matrix& P, int panel, block_workspace& ws) {
    const int n_act = static_cast<int>(ws.ao_map.size());
    ws.runs.clear();
    for (int i = 0; i < n_act; ++i) {
        if (!ws.runs.empty() && ws.runs.back().first + ws.runs.back().second == ws.ao_map[i])
            ++ws.runs.back().second;
        else
            ws.runs.emplace_back(ws.ao_map[i], 1);
    }
    ws.A.resize(static_cast<std::size_t>(n_act) * n_act);
    for (int j = 0; j < n_act; ++j) {
        const double* src = P.col(ws.ao_map[j]);
        double* col = ws.A.data() + static_cast<std::size_t>(j) * n_act;
        double* dst = col;
        for (const auto& [first, len] : ws.runs) {
            const int take = std::min<std::ptrdiff_t>(len, col + j + 1 - dst);
            if (take <= 0) break;
            std::copy(src + first, src + first + take, dst);
            dst += take;
        }
        for (int i = 0; i < j; ++i) col[i] *= 2.0;
        // Below the diagonal only the panel's own rows are read.
        std::fill(col + j + 1, col + std::min(n_act, (j / panel + 1) * panel), 0.0);
    }
    ws.gathered_map = ws.ao_map;
}

// rho = rowwise X . (X U) with BLAS. U is upper triangular: X U is formed one panel of columns
// at a time, from the columns of X up to the panel's end, and taken into rho while the panel is
// still in cache. The sums come out in the order of grid/block_density.h.
void panel_product_density(const Matrix& P, int npt, block_workspace& ws, double* rho) {
    const int n_act = static_cast<int>(ws.ao_map.size());
    const int panel = density_panel_width(n_act);
    if (ws.ao_map != ws.gathered_map) gather_upper(P, panel, ws);
    ws.Y.resize(static_cast<std::size_t>(npt) * panel);
    std::fill(rho, rho + npt, 0.0);
    for (int c0 = 0; c0 < n_act; c0 += panel) {
        const int nc = std::min(panel, n_act - c0);
        blas_gemm('N', 'N', npt, nc, c0 + nc, 1.0, ws.X.data(), npt, ws.A.data() + static_cast<std::size_t>(c0) * n_act,
                  n_act, 0.0, ws.Y.data(), npt);
        for (int m = 0; m < nc; ++m) {
            const double* x = ws.X.data() + static_cast<std::size_t>(c0 + m) * npt;
            const double* y = ws.Y.data() + static_cast<std::size_t>(m) * npt;
            for (int p = 0; p < npt; ++p) rho[p] += x[p] * y[p];
        }
    }
}

// The density on the block of rows i0..i1-1 x j0..j1-1, points k0..k1-1 of each, into the grid
// values. Returns the largest error code of a faulty shell that reaches the block; with one, or
// when `skip` is set, nothing is evaluated.
int density_block(const grid_basis& gb, const wavefunction& wf, const cubegrid& grid, const Matrix& P,
                  std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1, int k0, int k1, bool skip,
                  double* values, block_workspace& ws) {
    const std::int64_t n2 = grid.n_points[1];
    const int n3 = static_cast<int>(grid.n_points[2]);
    const int nj = static_cast<int>(j1 - j0);
    const int rows = static_cast<int>((i1 - i0) * nj);
    const int nk = k1 - k0;
    const int npt = rows * nk;
    const double* st = grid.step[2];
    const auto row_start = [&](int r, double b[3]) {
        const std::int64_t i = i0 + r / nj, j = j0 + r % nj;
        for (int c = 0; c < 3; ++c) b[c] = grid.origin[c] + i * grid.step[0][c] + j * grid.step[1][c];
    };
    // The sphere around the block: its centre and the largest distance to a corner.
    double centre[3], radius2 = 0.0;
    const double mid[3] = {0.5 * static_cast<double>(i0 + i1 - 1), 0.5 * static_cast<double>(j0 + j1 - 1),
                           0.5 * (k0 + k1 - 1)};
    for (int c = 0; c < 3; ++c)
        centre[c] = grid.origin[c] + mid[0] * grid.step[0][c] + mid[1] * grid.step[1][c] + mid[2] * grid.step[2][c];
    for (int corner = 0; corner < 8; ++corner) {
        const double off[3] = {(corner & 1 ? 0.5 : -0.5) * static_cast<double>(i1 - i0 - 1),
                               (corner & 2 ? 0.5 : -0.5) * static_cast<double>(j1 - j0 - 1),
                               (corner & 4 ? 0.5 : -0.5) * (nk - 1)};
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double x = off[0] * grid.step[0][c] + off[1] * grid.step[1][c] + off[2] * grid.step[2][c];
            d2 += x * x;
        }
        radius2 = std::max(radius2, d2);
    }
    const double radius = std::sqrt(radius2);

    // Shells within reach of some point of the block, and their reach on every row.
    const int ns = static_cast<int>(gb.shells.size());
    ws.active.clear();
    ws.ao_map.clear();
    ws.lo.clear();
    ws.hi.clear();
    int err = 0;
    double b[3];
    for (int s = 0; s < ns; ++s) {
        const shellevalinfo& sh = gb.shells[s];
        const double dx = sh.centre[0] - centre[0], dy = sh.centre[1] - centre[1], dz = sh.centre[2] - centre[2];
        const double reach = (sh.cutoff_radius + radius) * (1.0 + 1e-9);
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > reach * reach) continue;
        const int nf = evaluated_functions(sh.l);
        // A shell whose cut-off sphere holds the block's sphere with room to spare reaches every
        // point of every row.
        const double inner = sh.cutoff_radius * (1.0 - 1e-9) - radius;
        if (!gb.faulty[s] && inner > 0.0 && d2 < inner * inner) {
            ws.lo.insert(ws.lo.end(), rows, k0);
            ws.hi.insert(ws.hi.end(), rows, k1 - 1);
            ws.active.push_back(s);
            for (int q = 0; q < nf; ++q) ws.ao_map.push_back(sh.ao_start - 1 + q);
            continue;
        }
        const std::size_t base = ws.lo.size();
        bool any = false;
        for (int r = 0; r < rows; ++r) {
            row_start(r, b);
            int lo = 0, hi = -1;
            reach_on_row(b, st, sh, k0, k1, n3, lo, hi);
            ws.lo.push_back(lo);
            ws.hi.push_back(hi);
            if (lo > hi) continue;
            any = true;
            if (gb.faulty[s]) {
                // Only a point at which the shell counts raises its error.
                for (int k = lo; k <= hi; ++k) {
                    const double p[3] = {b[0] + k * st[0], b[1] + k * st[1], b[2] + k * st[2]};
                    err = std::max(err, shell_at_point(sh, wf, p, ws.fault_values, 1));
                }
            }
        }
        if (!any) {
            ws.lo.resize(base);
            ws.hi.resize(base);
            continue;
        }
        ws.active.push_back(s);
        for (int q = 0; q < nf; ++q) ws.ao_map.push_back(sh.ao_start - 1 + q);
    }
    if (err != 0 || skip) return err;

    double* rho = ws.rho.data();
    const int n_act = static_cast<int>(ws.ao_map.size());
    if (n_act == 0) {
        std::fill(rho, rho + npt, 0.0);
    } else {
        // Basis values: column m of X holds AO ao_map[m] at the block's points, row by row.
        ws.X.resize(static_cast<std::size_t>(npt) * n_act);
        const std::size_t ld = static_cast<std::size_t>(npt);
        for (int r = 0; r < rows; ++r) {
            row_start(r, b);
            int col = 0;
            const double* last = nullptr;
            for (std::size_t a = 0; a < ws.active.size(); ++a) {
                const int s = ws.active[a];
                const double* c = gb.shells[s].centre;
                const bool same = last != nullptr && last[0] == c[0] && last[1] == c[1] && last[2] == c[2];
                const int lo = ws.lo[a * rows + r], hi = ws.hi[a * rows + r];
                shell_on_row(gb, s, i0 + r / nj, j0 + r % nj, b, st, k0, k1, n3, lo, hi,
                             ws.X.data() + col * ld + static_cast<std::size_t>(r) * nk, ld, same, ws);
                // Offsets are computed only for shells within reach of the segment.
                if (lo <= hi && !gb.faulty[s] && gb.shells[s].n_prim > 0) last = c;
                col += evaluated_functions(gb.shells[s].l);
            }
        }
        if (block_density_kernel_available()) {
            gather_block_density(P, ws.ao_map, ws.contraction);
            contract_block_density(ws.X.data(), ld, npt, ws.contraction, rho);
        } else {
            panel_product_density(P, npt, ws, rho);
        }
    }
    for (int r = 0; r < rows; ++r) {
        const std::int64_t i = i0 + r / nj, j = j0 + r % nj;
        std::copy(rho + static_cast<std::size_t>(r) * nk, rho + static_cast<std::size_t>(r + 1) * nk,
                  values + static_cast<std::size_t>((i * n2 + j) * n3 + k0));
    }
    return 0;
}

}  // namespace

void basis_values_at_point(const double point[3], const wavefunction& wf, const std::vector<shellevalinfo>& shells,
                           std::vector<double>& values, int& ierr) {
    ierr = 0;
    values.assign(wf.n_ao > 0 ? wf.n_ao : 0, 0.0);
    for (const shellevalinfo& sh : shells) {
        const int e = shell_at_point(sh, wf, point, values.data() + sh.ao_start - 1, 1);
        if (e != 0) {
            ierr = e;
            return;
        }
    }
}

void evaluate_density_on_grid(const cubegrid& grid, const wavefunction& wf, const Matrix& P,
                              std::vector<double>& density_values, int& ierr, const grid_rows_done& rows_done) {
    ierr = 0;
    grid_basis gb;
    build_grid_shells(wf, gb.shells, ierr);
    if (ierr != 0) return;
    if (P.rows != wf.n_ao || P.cols != wf.n_ao) {
        ierr = 4;
        return;
    }
    const std::int64_t n1 = grid.n_points[0], n2 = grid.n_points[1], n3 = grid.n_points[2];
    const std::int64_t total = grid_point_count(grid);
    if (total <= 0 || n3 > INT_MAX || !grid_fits_in_memory(total, 1)) {
        ierr = kGridTooLarge;
        return;
    }
    try {
        assign_on_large_pages(density_values, static_cast<std::size_t>(total), 0.0);
    } catch (const std::bad_alloc&) {
        density_values.clear();
        ierr = kGridTooLarge;
        return;
    }

    const blas_single_scope blas_single;
    build_grid_basis(wf, grid, gb);

    // Blocks: tiles of rows, each row cut into segments of nearly equal length.
    const std::int64_t ti = (n1 + kTileRows - 1) / kTileRows, tj = (n2 + kTileRows - 1) / kTileRows;
    const int segments = static_cast<int>((n3 + kSegment - 1) / kSegment);
    const std::int64_t n_blocks = ti * tj * segments;
    int max_rows = static_cast<int>(std::min<std::int64_t>(n1, kTileRows) * std::min<std::int64_t>(n2, kTileRows));
    const int max_seg = static_cast<int>((n3 + segments - 1) / segments);
    // Blocks of each tile still to be evaluated: the thread that finishes the last one reports
    // the tile's rows. Only when no block can fail: with a shell that would raise an error, no
    // rows are reported.
    std::unique_ptr<std::atomic<int>[]> pending;
    const bool can_fail = std::find(gb.faulty.begin(), gb.faulty.end(), 1) != gb.faulty.end();
    if (rows_done && !can_fail) {
        pending.reset(new std::atomic<int>[static_cast<std::size_t>(ti * tj)]);
        for (std::int64_t t = 0; t < ti * tj; ++t) pending[t].store(segments, std::memory_order_relaxed);
    }
    progress_begin(100, "    Progress:" + std::string(26, ' '), false);
    std::atomic<int> shared_err{0};
    std::atomic<std::int64_t> done{0};
#pragma omp parallel
    {
        block_workspace ws;
        ws.rho.resize(static_cast<std::size_t>(max_rows) * max_seg);
        for (auto* v : {&ws.d0, &ws.d1, &ws.d2, &ws.r2, &ws.R}) v->resize(max_seg);
        int my_err = 0;
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t blk = 0; blk < n_blocks; ++blk) {
            const std::int64_t it = blk / (tj * segments), jt = (blk / segments) % tj;
            const int seg = static_cast<int>(blk % segments);
            const std::int64_t i0 = it * kTileRows, i1 = std::min(n1, i0 + kTileRows);
            const std::int64_t j0 = jt * kTileRows, j1 = std::min(n2, j0 + kTileRows);
            const int k0 = static_cast<int>(seg * n3 / segments), k1 = static_cast<int>((seg + 1) * n3 / segments);
            const int e = density_block(gb, wf, grid, P, i0, i1, j0, j1, k0, k1, shared_err.load() != 0,
                                        density_values.data(), ws);
            if (e != 0) {
                my_err = std::max(my_err, e);
                shared_err.store(1);
            }
            if (pending && pending[it * tj + jt].fetch_sub(1) == 1) rows_done(i0, i1, j0, j1);
            const std::int64_t finished = ++done;
            if (omp_get_thread_num() == 0) progress_set(static_cast<int>(finished * 100 / n_blocks));
        }
#pragma omp critical(cube_grid_error)
        ierr = std::max(ierr, my_err);
    }
    progress_end();
}

}  // namespace pravik
