#pragma once
// Small hand-made GAMESS-US logs for the reader tests: H2 at 1.4 bohr with one normalised s
// function (exponent 1) per atom, laid out like the logs GAMESS-US 2018 prints (coordinate
// block, basis table, summary counts, run-options echo, orbital blocks). Pieces can be changed
// or left out to show one behaviour at a time.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readers/gamess_text.h"
#include "test_support.h"

namespace pravik::test {

// A text buffer with its line index, as the reader builds it from a file.
inline gamess_text gms_text(const std::string& bytes) {
    gamess_text t;
    t.buffer = bytes;
    gamess_index_lines(t);
    return t;
}

// One of the real GAMESS-US logs of the test data, loaded.
inline gamess_text gms_real_log(const std::string& name) {
    gamess_text t;
    int status = -1;
    gamess_read_lines(testdata("external/cclib/gamess/" + name), t, status);
    EXPECT_EQ(status, 0) << name;
    return t;
}

struct gms_log {
    std::string scftyp = "RHF";
    std::string runtyp = "ENERGY";
    std::string echo_extra;       // further lines of the run-options echo
    bool contrl = true;           // print the run-options echo at all
    int charge = 0, mult = 1, n_electrons = 2, n_alpha = 1, n_beta = 1;
    std::string summary_extra;    // lines after the summary counts
    std::string before_orbitals;  // text between the echo and the orbitals
    // Converged search: the marker, then the final coordinates (Angstrom) and the orbitals under
    // "MOLECULAR ORBITALS" follow it; empty: orbitals under "EIGENVECTORS".
    std::string converged_marker;
    std::string orbitals;         // replaces the orbital section when not empty
};

// 1.4 bohr apart; the overlap of the two normalised s functions (exponent 1).
inline double h2_overlap() { return std::exp(-0.5 * 1.4 * 1.4); }

inline std::string gms_num(double v, int decimals = 10) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// One orbital block of GAMESS-US: column numbers, the row values (energies or occupations),
// the symmetry labels, then one row per AO with the coefficients of every column.
inline std::string gms_block(int first, const std::vector<double>& values, const std::vector<std::vector<double>>& cols,
                             const std::vector<std::string>& ao_labels) {
    std::string s = "\n                ";
    for (std::size_t j = 0; j < cols.size(); ++j) s += "      " + std::to_string(first + static_cast<int>(j)) + "    ";
    s += "\n                ";
    for (double v : values) s += "  " + gms_num(v, 4) + "  ";
    s += "\n                ";
    for (std::size_t j = 0; j < cols.size(); ++j) s += "     A     ";
    s += "\n";
    for (std::size_t i = 0; i < ao_labels.size(); ++i) {
        s += "  " + std::to_string(i + 1) + "  " + ao_labels[i];
        for (const auto& c : cols) s += "  " + gms_num(c[i], 6);
        s += "\n";
    }
    return s;
}

// The bonding and antibonding orbitals of H2 in the two s functions.
inline std::string h2_orbital_block(const std::vector<double>& values = {-0.6, 0.7}) {
    const double S = h2_overlap();
    const double g = 1.0 / std::sqrt(2.0 * (1.0 + S)), u = 1.0 / std::sqrt(2.0 * (1.0 - S));
    return gms_block(1, values, {{g, g}, {u, -u}}, {"H  1  S", "H  2  S"});
}

inline std::string h2_log(const gms_log& o) {
    std::string s;
    s += " ----- GAMESS-US LOG (hand-made) -----\n";
    s += " ATOM      ATOMIC                      COORDINATES (BOHR)\n";
    s += "           CHARGE         X                   Y                   Z\n";
    s += " H           1.0     0.0000000000        0.0000000000        0.0000000000\n";
    s += " H           1.0     0.0000000000        0.0000000000        1.4000000000\n\n";
    s += "     ATOMIC BASIS SET\n     ----------------\n";
    s += " THE CONTRACTED PRIMITIVE FUNCTIONS HAVE BEEN UNNORMALIZED\n";
    s += " THE CONTRACTED BASIS FUNCTIONS ARE NOW NORMALIZED TO UNITY\n\n";
    s += "  SHELL TYPE  PRIMITIVE        EXPONENT          CONTRACTION COEFFICIENT(S)\n\n";
    s += " H         \n\n      1   S       1             1.0000000    1.000000000000\n\n";
    s += " H         \n\n      2   S       2             1.0000000    1.000000000000\n\n";
    s += " TOTAL NUMBER OF BASIS SET SHELLS             =    2\n";
    s += " NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS =    2\n";
    s += " NUMBER OF ELECTRONS                          =    " + std::to_string(o.n_electrons) + "\n";
    s += " CHARGE OF MOLECULE                           =    " + std::to_string(o.charge) + "\n";
    s += " SPIN MULTIPLICITY                            =    " + std::to_string(o.mult) + "\n";
    s += " NUMBER OF OCCUPIED ORBITALS (ALPHA)          =    " + std::to_string(o.n_alpha) + "\n";
    s += " NUMBER OF OCCUPIED ORBITALS (BETA )          =    " + std::to_string(o.n_beta) + "\n";
    s += " TOTAL NUMBER OF ATOMS                        =    2\n";
    s += o.summary_extra;
    if (o.contrl) {
        s += "\n     $CONTRL OPTIONS\n     ---------------\n";
        s += " SCFTYP=" + o.scftyp + std::string(12 - o.scftyp.size(), ' ') + " RUNTYP=" + o.runtyp +
             std::string(12 - o.runtyp.size(), ' ') + " EXETYP=RUN\n";
        s += " MPLEVL=       0     CITYP =NONE         CCTYP =NONE         VBTYP =NONE\n";
        s += " MULT  =       " + std::to_string(o.mult) + "     ICHARG=       " + std::to_string(o.charge) + "\n";
        s += o.echo_extra;
    }
    s += o.before_orbitals;
    const std::string orbitals = o.orbitals.empty() ? h2_orbital_block() : o.orbitals;
    if (o.converged_marker.empty()) {
        s += "\n          ------------\n          EIGENVECTORS\n          ------------\n" + orbitals;
    } else {
        s += "\n      " + o.converged_marker + "\n";
        s += " COORDINATES OF ALL ATOMS ARE (ANGS)\n   ATOM   CHARGE       X              Y              Z\n";
        s += " ------------------------------------------------------------\n";
        s += " H           1.0   0.0000000000   0.0000000000   0.0000000000\n";
        s += " H           1.0   0.0000000000   0.0000000000   0.7408481953\n\n";
        s += "          ------------------\n          MOLECULAR ORBITALS\n          ------------------\n" + orbitals;
    }
    s += "\n ...... END OF RHF CALCULATION ......\n";
    return s;
}

}  // namespace pravik::test
