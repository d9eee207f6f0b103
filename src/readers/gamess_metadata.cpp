/*
 * Gathers the run description from lines scattered over the log into one gamess_metadata, then
 * judges whether the run can be read. gamess_read_metadata has to come first, because the two
 * gates and the count check only read what it filled in. The run-type gate also yields the line p
 * from which converged data is searched, the value gamess_read_coordinates and the orbital readers
 * take as their p. Each function reports through status, with 0 for success, and prints its own
 * message on failure.
 */
#include "readers/gamess_metadata.h"

#include <algorithm>

#include "core/console.h"
#include "core/fortran_format.h"

namespace pravik {

// Sources are read from general to specific: the option echo, the summary lines, then the counts
// kept under pseudopotentials. Each later source overrides the earlier ones, so the order of these
// steps decides the result.
void gamess_read_metadata(const gamess_text& text, gamess_metadata& meta, int& status) {
    meta = gamess_metadata{};
    status = 0;
    const int h = gamess_find_line(text, "$CONTRL OPTIONS", 1);
    if (h == 0) {
        con_line("  gamess: $CONTRL OPTIONS block not found");
        status = 2;
        return;
    }
    // The echo of the run options: the header line and the 30 lines after it; a key printed
    // again further down the window replaces the earlier value.
    const int last = std::min(text.n_lines, h + 30);
    for (int i = h; i <= last; ++i) {
        const std::string_view line = gamess_line_view(text, i, 256);
        gamess_kv_value8(line, "SCFTYP", meta.scftyp);
        gamess_kv_value8(line, "RUNTYP", meta.runtyp);
        gamess_kv_value8(line, "CITYP", meta.cityp);
        gamess_kv_value8(line, "CCTYP", meta.cctyp);
        gamess_kv_int(line, "MPLEVL", meta.mplevl);
        gamess_kv_int(line, "ICHARG", meta.icharg);
        gamess_kv_int(line, "MULT", meta.mult);
    }

    gamess_find_int_after_eq(text, "NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS", meta.n_ao_cart);
    gamess_find_int_after_eq(text, "NUMBER OF ELECTRONS", meta.n_electrons);
    // Charge and multiplicity were already taken from the option echo; the summary lines replace
    // them where printed.
    gamess_find_int_after_eq(text, "CHARGE OF MOLECULE", meta.icharg);
    gamess_find_int_after_eq(text, "SPIN MULTIPLICITY", meta.mult);
    gamess_find_int_after_eq(text, "NUMBER OF OCCUPIED ORBITALS (ALPHA)", meta.n_alpha);
    // No closing parenthesis: the summary prints "(BETA )".
    gamess_find_int_after_eq(text, "NUMBER OF OCCUPIED ORBITALS (BETA", meta.n_beta);

    // With pseudopotentials the counts that remain after the core electrons are removed.
    struct kept_count {
        const char* phrase;
        int* value;
    };
    // Each entry pairs a phrase with the field of meta it overwrites, so another kept count needs
    // only one more row.
    const kept_count kept[] = {
        {"NUMBER OF ELECTRONS KEPT IN THE CALCULATION IS", &meta.n_electrons},
        {"NUMBER OF OCCUPIED ORBITALS (ALPHA) KEPT IS", &meta.n_alpha},
        {"NUMBER OF OCCUPIED ORBITALS (BETA ) KEPT IS", &meta.n_beta},
    };
    for (const kept_count& k : kept) {
        // Starting from 0 for each phrase makes an absent line leave the earlier count alone. With
        // 60 electrons in the summary and 50 kept, n_electrons ends as 50.
        int v = 0;
        gamess_find_int_after_eq(text, k.phrase, v);
        if (v > 0) *k.value = v;
    }

    // The fallback must be set after n_ao_cart is read and before the lookup. With 35 Cartesian
    // functions n_mo starts at 35, and a printed variation space of 30 then replaces it.
    meta.n_mo = meta.n_ao_cart;
    gamess_find_int_after_eq(text, "TOTAL NUMBER OF MOS IN VARIATION SPACE", meta.n_mo);
    gamess_find_int_after_eq(text, "NUMBER OF CORE ORBITALS", meta.ncore);
    gamess_find_int_after_eq(text, "NUMBER OF ACTIVE ORBITALS", meta.nact);

    // Tested last, so on failure meta still holds whatever was found.
    if (meta.n_ao_cart > 0 && meta.n_electrons > 0) return;
    con_line("  gamess: incomplete metadata. n_ao_cart=" + fmt_i0(meta.n_ao_cart) +
             " n_electrons=" + fmt_i0(meta.n_electrons));
    status = 2;
}

void gamess_run_type_gate(const gamess_text& text, const gamess_metadata& meta, int& p, int& status) {
    p = 0;
    status = 0;
    // A null marker means the run is not a geometry search; p then stays 0, which makes the
    // coordinate reader use the input geometry in bohr.
    const char* marker = nullptr;
    if (meta.runtyp == "OPTIMIZE") marker = "***** EQUILIBRIUM GEOMETRY LOCATED *****";
    else if (meta.runtyp == "SADPOINT") marker = "***** SADDLE POINT LOCATED *****";
    if (marker == nullptr) return;
    // The first occurrence: the orbitals and coordinates printed after it belong to the
    // converged geometry.
    p = gamess_find_line(text, marker, 1);
    // Line numbers start at 1, so 0 can only mean that the marker was not found.
    if (p > 0) {
        con_line("  gamess: RUNTYP=" + meta.runtyp + "; reading converged-geometry data after line " + fmt_i0(p) +
                 " (" + marker + ").");
        return;
    }
    con_line("  gamess: RUNTYP=" + meta.runtyp + " but the search did not converge");
    con_line(std::string("          ('") + marker + "' marker is absent).");
    con_line("          Cannot pick a single MO/NO snapshot; please rerun to");
    con_line("          completion or supply a final-step single-point .gms instead.");
    status = 2;
}

void gamess_scf_type_gate(const gamess_metadata& meta, int& status) {
    status = 0;
    const std::string& t = meta.scftyp;
    if (t == "MCSCF") {
        // One positive count is enough: 0 core and 6 active orbitals pass, while both at their
        // default of 0 fail.
        if (meta.ncore <= 0 && meta.nact <= 0) {
            con_line("  gamess: MCSCF run lacks NCORE/NACT in echo \u2014 cannot parse NOs.");
            status = 2;
        }
        return;
    }
    if (t == "RHF" || t == "UHF" || t == "ROHF") {
        // Any one of the three rejects the run, since occupying the SCF orbitals does not give a
        // correlated density.
        if (meta.cityp != "NONE" || meta.cctyp != "NONE" || meta.mplevl > 0) {
            con_line("  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.");
            status = 99;
        }
        return;
    }
    // Any other type ends here, GVB for example.
    con_line("  gamess: unsupported SCFTYP for now: " + t);
    status = 99;
}

void gamess_check_counts(const gamess_text& text, const gamess_metadata& meta, int& status) {
    status = 0;
    // This comes first because n_ao_cart is the upper bound for n_mo in the next test. A log of
    // 1000 lines cannot hold rows for 2000 functions.
    if (meta.n_ao_cart > text.n_lines) {
        con_line("  gamess: NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS=" + fmt_i0(meta.n_ao_cart) +
                 " is more than a log of " + fmt_i0(text.n_lines) + " lines can hold.");
        status = 4;
        return;
    }
    // Passing this also proves that n_ao_cart is at least 1.
    if (meta.n_mo < 1 || meta.n_mo > meta.n_ao_cart) {
        con_line("  gamess: TOTAL NUMBER OF MOS IN VARIATION SPACE=" + fmt_i0(meta.n_mo) + " is outside 1.." +
                 fmt_i0(meta.n_ao_cart) + ".");
        status = 4;
        return;
    }
    // Zero is allowed: a hydrogen atom has no beta electron.
    if (meta.n_alpha < 0 || meta.n_beta < 0) {
        con_line("  gamess: negative occupied-orbital count (alpha=" + fmt_i0(meta.n_alpha) + ", beta=" +
                 fmt_i0(meta.n_beta) + ").");
        status = 4;
        return;
    }
    // The sum is widened to long long because two large int counts could overflow. With 17
    // orbitals, 10 core and 8 active fail, as 18 exceeds 17.
    if (meta.scftyp == "MCSCF" &&
        (meta.ncore < 0 || meta.nact < 0 || static_cast<long long>(meta.ncore) + meta.nact > meta.n_mo)) {
        con_line("  gamess: MCSCF orbital counts out of range (NCORE=" + fmt_i0(meta.ncore) + ", NACT=" +
                 fmt_i0(meta.nact) + ", MOs=" + fmt_i0(meta.n_mo) + ").");
        status = 4;
    }
}

}  // namespace pravik
