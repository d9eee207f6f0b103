#pragma once
// Helpers shared by the geometry-reader tests: the --xyz-* settings for one test, and a record's
// atoms compared with a short list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types.h"
#include "readers/geometry.h"
#include "reader_test_util.h"

namespace pravik::test {

// The settings as the driver leaves them for a run without --xyz-frame, --xyz-charge and
// --xyz-mult; the options given to the constructor are set on top; restored at the end.
struct geometry_options {
    geometry_options() { reset(); }
    ~geometry_options() { reset(); }
    geometry_options& frame(int n) {
        xyz_frame = n;
        xyz_frame_given = true;
        return *this;
    }
    geometry_options& charge(int q) {
        xyz_charge = q;
        xyz_charge_given = true;
        return *this;
    }
    geometry_options& mult(int m) {
        xyz_mult = m;
        xyz_mult_given = true;
        return *this;
    }
    static void reset() {
        xyz_frame = 1;
        xyz_frame_given = false;
        xyz_charge = 0;
        xyz_charge_given = false;
        xyz_mult = 1;
        xyz_mult_given = false;
        xyz_n_frames = 0;
        xyz_frame_used = 1;
    }
};

// Charge, multiplicity and electron counts of a loaded geometry.
struct electrons {
    int charge, mult, n_e, n_alpha, n_beta;
    bool unrestricted;
};

inline void expect_electrons(const wavefunction& wf, const electrons& e) {
    EXPECT_EQ(wf.charge, e.charge);
    EXPECT_EQ(wf.multiplicity, e.mult);
    EXPECT_EQ(wf.n_electrons, e.n_e);
    EXPECT_EQ(wf.n_alpha, e.n_alpha);
    EXPECT_EQ(wf.n_beta, e.n_beta);
    EXPECT_EQ(wf.unrestricted, e.unrestricted);
}

// The record of a bare geometry: no basis, no density, the geometry-only flag and the labels.
inline void expect_geometry_record(const wavefunction& wf, int format_code, const std::string& label) {
    EXPECT_TRUE(wf.geometry_only);
    EXPECT_EQ(wf.input_format, format_code);
    EXPECT_EQ(wf.density_source, label);
    EXPECT_EQ(wf.n_ao, 0);
    EXPECT_EQ(wf.n_shells, 0);
    EXPECT_EQ(wf.n_mo, 0);
    EXPECT_FALSE(wf.has_S);
    EXPECT_FALSE(wf.has_D);
    EXPECT_FALSE(wf.rohf);
    EXPECT_FALSE(wf.post_hf_density);
    EXPECT_EQ(static_cast<int>(wf.atomic_numbers.size()), wf.n_atoms);
    EXPECT_EQ(wf.coords.rows, wf.n_atoms);
    EXPECT_EQ(wf.coords.cols, 3);
    ASSERT_EQ(static_cast<int>(wf.nuclear_charges.size()), wf.n_atoms);
    for (int i = 0; i < wf.n_atoms; ++i) {
        EXPECT_EQ(wf.nuclear_charges[i], wf.atomic_numbers[i]);
        EXPECT_EQ(wf.atom_symbols[i], element_symbol_from_z(wf.atomic_numbers[i]));
    }
}

// The text with every line feed preceded by a carriage return.
inline std::string with_crlf(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// A directory and a missing file are refused with the reader's open error.
inline void expect_open_refused(reader_entry reader, const std::string& message) {
    const std::string dir = make_temp_dir();
    Parsed d = parse_with(reader, dir);
    EXPECT_EQ(d.ierr, 1);
    EXPECT_EQ(d.out, message + dir + "\n");
    Parsed missing = parse_with(reader, dir + "/missing");
    EXPECT_EQ(missing.ierr, 1);
    EXPECT_EQ(missing.out, message + dir + "/missing\n");
}

}  // namespace pravik::test
