/*
 * Turns the atom lists of geometry input into a wavefunction record that has atoms and electron
 * counts, and gives the steps around that: element lookup, line access to a loaded text file,
 * messages and the choice of one structure out of several. Text comes in through
 * open_geometry_file and is then fetched by line number with geometry_line. Lists of atomic
 * numbers and coordinates go through fill_geometry_with_settings, which fills the atoms, checks
 * the electron count and applies a given multiplicity last. Charge, multiplicity and frame choices
 * are namespace-level variables shared by these steps, so they must be set before the calls that
 * read them.
 */
#include "readers/geometry.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/console.h"
#include "platform/number_parse.h"
#include "core/fortran_format.h"
#include "core/text.h"
#include "core/wavefunction.h"

namespace pravik {

// 1-based number of the requested structure; select_structure takes values below 1 as 1 and
// refuses values above the number of structures.
int xyz_frame = 1;
bool xyz_frame_given = false;
int xyz_charge = 0;
// Without this flag fill_geometry_with_settings takes charge 0, whatever xyz_charge holds.
bool xyz_charge_given = false;
int xyz_mult = 1;
bool xyz_mult_given = false;
int xyz_n_frames = 0;
// Written by select_structure once the request is accepted and read by several_structures_note; a
// refused request leaves the earlier value.
int xyz_frame_used = 1;

namespace {

// IUPAC symbols of Z = 1..118, two lower-case characters each, a one-letter symbol followed by
// a blank.
constexpr std::string_view kElementTable =
    "h helibeb c n o f nenamgalsip s clark casctiv crmnfeconicuzngageassebrkrrbsry zrnbmotcrurh"
    "pdagcdinsnsbtei xecsbalaceprndpmsmeugdtbdyhoertmybluhftaw reosirptauhgtlpbbipoatrnfrraacth"
    "pau nppuamcmbkcfesfmmdnolrrfdbsgbhhsmtdsrgcnnhflmclvtsog";
constexpr int kElementCount = 118;
// Two characters for each element let Z index the table directly at 2 * (Z - 1); a lost blank
// would shift every later symbol.
static_assert(kElementTable.size() == 2 * kElementCount);


// Length of the UTF-8 sequence starting at s[i] and its code point; 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, unsigned& cp) {
    // The cast keeps bytes from 0x80 up positive where char is signed, so the range tests on the
    // lead byte work.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned b0 = byte(i);
    std::size_t n;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2. For
    // C3 A9 the lead gives 3, and the continuation step makes (3 << 6) | 0x29 = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before its missing bytes would be
    // read.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Element symbols

std::string element_symbol_from_z(int z) {
    // Z = 8 reads the two characters at offset 14, "o ", and gives "O" after the blank is dropped;
    // a Z outside 1..118 gives an empty string.
    if (z < 1 || z > kElementCount) return {};
    std::string s(kElementTable.substr(static_cast<std::size_t>(2 * (z - 1)), 2));
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    if (s[1] == ' ') s.resize(1);
    return s;
}

// The key must be lower case, with a blank as second character for one-letter symbols. The result
// is 0 when no element up to zmax matches.
int element_z_from_key(const char key[2], int zmax) {
    for (int z = 1; z <= zmax && z <= kElementCount; ++z) {
        const std::size_t k = static_cast<std::size_t>(2 * (z - 1));
        if (kElementTable[k] == key[0] && kElementTable[k + 1] == key[1]) return z;
    }
    return 0;
}

int element_z_from_symbol(std::string_view text) {
    const std::string_view s = trimmed(text);
    if (s.empty()) return 0;
    // Deuterium and tritium are hydrogen isotopes and have no table entry of their own, so they
    // are mapped to Z = 1 before the lookup.
    if (s == "D" || s == "d" || s == "T" || s == "t") return 1;
    // Only the first two characters after trimming decide: "FE" and "Fe1" both give the key "fe",
    // while "C" gives "c ".
    const char key[2] = {lower_char(s[0]), s.size() > 1 ? lower_char(s[1]) : ' '};
    return element_z_from_key(key, kElementCount);
}

// ---------------------------------------------------------------------------------------------
// Record filling and the electron-count checks

bool multiplicity_fits_electrons(long long m, long long n_e, int charge) {
    // Multiplicity m stands for m - 1 unpaired electrons, so a triplet with N_e = 1 is refused
    // because it needs two.
    if (m - 1 <= n_e && m <= std::numeric_limits<int>::max()) return true;
    con_line("  ERROR: multiplicity " + fmt_i0(m) + " needs " + fmt_i0(m - 1) +
             " unpaired electrons, but charge " + fmt_i0(charge) + " leaves only N_e=" + fmt_i0(n_e) + ".");
    return false;
}

bool electron_count_fits(long long n_e) {
    if (n_e <= std::numeric_limits<int>::max()) return true;
    con_line("  ERROR: N_electrons = " + fmt_i0(n_e) + " (sum(Z) - charge) is beyond the range of an electron count.");
    return false;
}

// Needs at least n_atoms entries in zlist and 3 * n_atoms in xyzlist, stored atom by atom: the
// second atom takes entries 3, 4 and 5. Returns the sum of the atomic numbers, from which the
// caller derives the electron count.
double fill_geometry_atoms(wavefunction& wf, int n_atoms, const std::vector<int>& zlist,
                           const std::vector<double>& xyzlist) {
    wf.n_atoms = n_atoms;
    wf.atomic_numbers.assign(zlist.begin(), zlist.begin() + n_atoms);
    wf.nuclear_charges.resize(n_atoms);
    wf.coords.assign(n_atoms, 3, 0.0);
    wf.atom_symbols.resize(n_atoms);
    double zsum = 0.0;
    for (int i = 0; i < n_atoms; ++i) {
        wf.nuclear_charges[i] = static_cast<double>(zlist[i]);
        zsum += wf.nuclear_charges[i];
        for (int k = 0; k < 3; ++k) wf.coords(i, k) = xyzlist[static_cast<std::size_t>(3 * i + k)];
        wf.atom_symbols[i] = element_symbol_from_z(zlist[i]);
    }
    return zsum;
}

void fill_geometry_wavefunction(wavefunction& wf, int n_atoms, const std::vector<int>& zlist,
                                const std::vector<double>& xyzlist, int charge, int format_code,
                                const std::string& label, const std::string& file_name, int& status,
                                bool mult_given) {
    status = 0;
    wf_clear(wf);
    const double zsum = fill_geometry_atoms(wf, n_atoms, zlist, xyzlist);
    // Counted in 64 bits so that a charge of large magnitude cannot overflow before the range
    // checks. Atomic numbers summing to 10 with charge 1 leave 9 electrons. The atoms are already
    // stored at this point, so a failure below leaves a record without its electron counts.
    const long long n_e = static_cast<long long>(std::trunc(zsum)) - charge;
    if (n_e < 0) {
        con_line("  ERROR: geometry gives N_electrons = " + fmt_i0(n_e) +
                 " (sum(Z) - charge); charge is too positive for this structure.");
        status = 1;
        return;
    }
    if (!electron_count_fits(n_e)) {
        status = 1;
        return;
    }
    // A given multiplicity silences this warning because warn_xyz_mult_parity makes its own parity
    // test afterwards.
    if (n_e % 2 != 0 && !mult_given) {
        con_line("  WARNING: default multiplicity 1 is parity-inconsistent with N_e=" + fmt_i0(n_e) + " (odd);");
        con_line("           give an ion's charge with --xyz-charge or a radical's multiplicity with --xyz-mult (the "
                 "xtb driver will also re-check).");
    }
    wf.charge = charge;
    wf.n_electrons = static_cast<int>(n_e);
    wf.multiplicity = 1;
    wf.n_alpha = static_cast<int>(n_e / 2);
    wf.n_beta = wf.n_electrons - wf.n_alpha;
    wf.geometry_only = true;
    wf.density_source = label.substr(0, 32);
    wf.input_format = format_code;
    wf.source_file = file_name.substr(0, 512);
}

// Replaces the default multiplicity and spin counts, so n_electrons and charge must already be
// filled. A multiplicity that needs too many electrons sets status 1 and changes nothing in the
// record; wrong parity only warns.
void warn_xyz_mult_parity(wavefunction& wf, int& status) {
    status = 0;
    const int m = xyz_mult;
    const long long n_e = wf.n_electrons;
    if (!multiplicity_fits_electrons(m, n_e, wf.charge)) {
        status = 1;
        return;
    }
    if ((n_e - (static_cast<long long>(m) - 1)) % 2 != 0)
        con_line("  WARNING: --xyz-mult " + fmt_i0(m) + " has the wrong parity for N_e=" + fmt_i0(n_e) +
                 " (xtb driver will reapply its own check).");
    wf.multiplicity = m;
    // With N_e = 9 and m = 2 this gives 5 alpha and 4 beta electrons. Taking beta as the remainder
    // keeps the sum equal to n_electrons even when the division rounds down.
    wf.n_alpha = static_cast<int>((n_e + m - 1) / 2);
    wf.n_beta = wf.n_electrons - wf.n_alpha;
    wf.unrestricted = m > 1;
}

void fill_geometry_with_settings(wavefunction& wf, int n_atoms, const std::vector<int>& zlist,
                                 const std::vector<double>& xyzlist, int format_code, const std::string& label,
                                 const std::string& file_name, int& status) {
    const int charge = xyz_charge_given ? xyz_charge : 0;
    fill_geometry_wavefunction(wf, n_atoms, zlist, xyzlist, charge, format_code, label, file_name, status,
                               xyz_mult_given);
    if (status == 0 && xyz_mult_given) warn_xyz_mult_parity(wf, status);
}

// ---------------------------------------------------------------------------------------------
// Lines

bool geometry_load_lines(const std::string& path, int width, geometry_lines& text) {
    text = geometry_lines{};
    text.width = width;
    bool ok = false;
    try {
        ok = fchk_load_image(path, text.img);
    } catch (const std::bad_alloc&) {
        // Running out of memory is treated like a failed load, so callers see one kind of failure.
        ok = false;
    }
    if (!ok) {
        text.img = FchkImage{};
        return false;
    }
    // The image counts an empty line after a final line feed; a text file does not.
    text.n_lines = text.img.n_lines;
    // A file holding "a", a line feed, "b" and a line feed counts three lines in the image and two
    // here.
    if (text.n_lines > 0 && (text.img.buf.empty() || text.img.buf.back() == '\n')) --text.n_lines;
    return true;
}

bool open_geometry_file(const std::string& name, const char* kind, int width, bool refuse_empty,
                        geometry_lines& text) {
    if (!geometry_load_lines(name, width, text)) {
        con_line("  ERROR: cannot open " + std::string(kind) + " file: " + name);
        return false;
    }
    // With refuse_empty false, a file without lines is accepted and the caller must cope with
    // n_lines = 0.
    if (refuse_empty && text.n_lines == 0) {
        con_line("  ERROR: empty " + std::string(kind) + " file: " + name);
        return false;
    }
    return true;
}

std::string_view geometry_line(const geometry_lines& text, int i) {
    if (i < 1 || i > text.n_lines) return {};
    std::string_view line = fchk_get_line(text.img, i);
    // The cut counts bytes and may split a UTF-8 sequence; printable then writes a question mark
    // for each leftover byte.
    if (line.size() > static_cast<std::size_t>(text.width)) line = line.substr(0, static_cast<std::size_t>(text.width));
    return line;
}

// Makes file text fit for messages: tabs become blanks, control characters become question marks,
// and valid UTF-8 passes unchanged.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\t') {
            out += ' ';
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += '?';
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            unsigned cp = 0;
            const std::size_t n = utf8_sequence(s, i, cp);
            // Code points 0x80 to 0x9F are control characters too, and the whole sequence becomes
            // one question mark. An invalid byte is skipped alone, so that decoding can resume at
            // the next byte.
            if (n == 0 || (cp >= 0x80 && cp <= 0x9F)) {
                out += '?';
                i += n == 0 ? 1 : n;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// One structure out of several

bool select_structure(int n, const std::string& file_name, const char* noun) {
    if (xyz_frame > n) {
        con_line("  ERROR: --xyz-frame " + fmt_i0(xyz_frame) + " requested, but '" + trim_right(file_name) +
                 "' contains only " + fmt_i0(n) + " " + noun + "(s).");
        return false;
    }
    xyz_frame_used = xyz_frame < 1 ? 1 : xyz_frame;
    return true;
}

// Call after select_structure, since the text names xyz_frame_used.
std::string several_structures_note(const char* ext, int n, const char* noun) {
    const std::string note = "  NOTE: ." + std::string(ext) + " contains " + fmt_i0(n) + " " + noun +
                             "s; analyzing " + noun + " #" + fmt_i0(xyz_frame_used) +
                             " (use --xyz-frame N to select another).";
    return std::string(trimmed_right(std::string_view(note).substr(0, 256)));
}

void add_reader_note(wavefunction& wf, const std::string& note) {
    // The line feed goes only between notes, so the first one starts without an empty line.
    if (wf.has_reader_notes && !wf.reader_notes.empty()) wf.reader_notes += "\n";
    wf.reader_notes += note;
    wf.has_reader_notes = true;
}

}  // namespace pravik
