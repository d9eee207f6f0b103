/*
 * Checks which metadata is drawn from a log and which runs are then refused, on real logs, on H2
 * logs built from an edited gms_log and on a few bare texts. run_gates passes one metadata object
 * through four steps, each run only while the status is still 0, so the first refusal decides both
 * status and message. The metadata step has to come first because the others work on what it fills
 * in. The tests expect 0 for an accepted run, 2 for something the log lacks, 4 for counts out of
 * range and 99 for an unsupported method.
 */
#include "readers/gamess_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "readers/gamess_fixtures.h"
#include "test_support.h"

using namespace pravik;
using pravik::test::gms_real_log;
using pravik::test::gms_text;
using pravik::test::gms_log;
using pravik::test::h2_log;
using pravik::test::testdata;

namespace {

struct gate_result {
    gamess_metadata meta;
    int status = -1;   // status of the first step that refused, else 0
    // Line of the converged-geometry marker as the run-type gate reports it. The coordinate tests
    // pass the same number for this optimisation log to gamess_read_coordinates.
    int p = 0;
    std::string out;
};

// Metadata, run-type gate, SCF-type gate and the count checks, in the order of the reader.
gate_result run_gates(const gamess_text& t) {
    gate_result r;
    // One capture spans all four steps, so an accepted run with an empty out shows that none of
    // them printed anything.
    testing::internal::CaptureStdout();
    gamess_read_metadata(t, r.meta, r.status);
    if (r.status == 0) gamess_run_type_gate(t, r.meta, r.p, r.status);
    if (r.status == 0) gamess_scf_type_gate(r.meta, r.status);
    // The log is needed here as well, because the number of basis functions is held against its
    // number of lines.
    if (r.status == 0) gamess_check_counts(t, r.meta, r.status);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace

TEST(GamessMetadata, RealLogs) {
    struct Case {
        const char* file;
        const char* scftyp;
        // Each row agrees with itself: n_alpha + n_beta is n_el and n_alpha - n_beta + 1 is mult.
        // For dvb_un_sp.gms that is 35+34=69 and 35-34+1=2.
        int charge, mult, n_ao, n_el, n_alpha, n_beta, n_mo, status;
    } cases[] = {
        // Pseudopotentials: the counts kept in the calculation replace the full ones.
        {"MoOCl4-sp.gms", "RHF", -2, 1, 71, 52, 26, 26, 71, 0},
        {"dvb_un_sp.gms", "UHF", 1, 2, 60, 69, 35, 34, 60, 0},
        // Spherical variation space: fewer MOs than Cartesian functions.
        {"C_bigbasis.gms", "RHF", 0, 1, 139, 6, 3, 3, 109, 0},
        {"dvb_gopt_a.gms", "RHF", 0, 1, 60, 70, 35, 35, 60, 0},
        {"water_mp2.gms", "RHF", 0, 1, 7, 10, 5, 5, 7, 99},
        {"water_ccsd.gms", "RHF", 0, 1, 25, 10, 5, 5, 25, 99},
    };
    for (const auto& c : cases) {
        const gate_result r = run_gates(gms_real_log(c.file));
        // Only the status is expected to differ for the refused MP2 and CCSD runs. Their metadata
        // is compared like that of the others, so a refusal must not clear it.
        EXPECT_EQ(r.status, c.status) << c.file << "\n" << r.out;
        EXPECT_EQ(r.meta.scftyp, c.scftyp) << c.file;
        EXPECT_EQ(r.meta.icharg, c.charge) << c.file;
        EXPECT_EQ(r.meta.mult, c.mult) << c.file;
        EXPECT_EQ(r.meta.n_ao_cart, c.n_ao) << c.file;
        EXPECT_EQ(r.meta.n_electrons, c.n_el) << c.file;
        EXPECT_EQ(r.meta.n_alpha, c.n_alpha) << c.file;
        EXPECT_EQ(r.meta.n_beta, c.n_beta) << c.file;
        EXPECT_EQ(r.meta.n_mo, c.n_mo) << c.file;
        if (c.status == 99) {
            EXPECT_EQ(r.out, "  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.\n");
        }
    }
    const gate_result mp2 = run_gates(gms_real_log("water_mp2.gms"));
    // Both refusals print the same message, so these fields show which of its causes applied.
    EXPECT_EQ(mp2.meta.mplevl, 2);
    const gate_result ccsd = run_gates(gms_real_log("water_ccsd.gms"));
    EXPECT_EQ(ccsd.meta.cctyp, "CCSD");
    // The converged optimisation: p is the equilibrium marker's line, named in the note.
    const gate_result opt = run_gates(gms_real_log("dvb_gopt_a.gms"));
    // Compared as a literal, so the test also fixes that lines count from 1 in the number shown to
    // the user.
    EXPECT_EQ(opt.p, 3265);
    EXPECT_EQ(opt.out,
              "  gamess: RUNTYP=OPTIMIZE; reading converged-geometry data after line 3265 "
              "(***** EQUILIBRIUM GEOMETRY LOCATED *****).\n");
}

TEST(GamessMetadata, GatesOnHandMadeLogs) {
    const std::string opt_lines =
        "  gamess: RUNTYP=OPTIMIZE but the search did not converge\n"
        "          ('***** EQUILIBRIUM GEOMETRY LOCATED *****' marker is absent).\n"
        "          Cannot pick a single MO/NO snapshot; please rerun to\n"
        "          completion or supply a final-step single-point .gms instead.\n";
    // Each edit changes a default gms_log, an RHF energy run on H2, so a case states only what
    // differs from an accepted log.
    auto log = [](auto edit) {
        gms_log o;
        edit(o);
        return h2_log(o);
    };
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string out;
    } cases[] = {
        {"GVB", log([](gms_log& o) { o.scftyp = "GVB"; }), 99, "  gamess: unsupported SCFTYP for now: GVB\n"},
        {"MCSCF without NCORE/NACT", log([](gms_log& o) { o.scftyp = "MCSCF"; }), 2,
         "  gamess: MCSCF run lacks NCORE/NACT in echo \u2014 cannot parse NOs.\n"},
        {"MCSCF with MP2 and active orbitals",
         log([](gms_log& o) {
             o.scftyp = "MCSCF";
             // The echo already holds MPLEVL= 0 further up, and this later line has to replace it.
             // The same level is refused for RHF below but accepted for MCSCF.
             o.echo_extra = " MPLEVL=       2\n";
             // A count of active orbitals is enough, without a line for the core. Two active
             // orbitals just fit the 2 MOs of H2.
             o.summary_extra = " NUMBER OF ACTIVE ORBITALS                    =    2\n";
         }),
         0, ""},
        {"RHF with MP2", log([](gms_log& o) { o.echo_extra = " MPLEVL=       2\n"; }), 99,
         "  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.\n"},
        {"RHF with CI", log([](gms_log& o) { o.echo_extra = " CITYP =CIS\n"; }), 99,
         "  gamess: CITYP / CCTYP / MPLEVL>0 correlated densities not yet supported.\n"},
        {"OPTIMIZE without its marker", log([](gms_log& o) { o.runtyp = "OPTIMIZE"; }), 2, opt_lines},
        // The search gate comes first, even when the SCF type would be refused too.
        {"unconverged GVB optimisation",
         log([](gms_log& o) {
             o.runtyp = "OPTIMIZE";
             o.scftyp = "GVB";
         }),
         2, opt_lines},
        {"SADPOINT with the equilibrium marker only",
         log([](gms_log& o) {
             // The marker present belongs to the other kind of search, so the run has to be
             // treated as unconverged.
             o.runtyp = "SADPOINT";
             o.converged_marker = "***** EQUILIBRIUM GEOMETRY LOCATED *****";
         }),
         2,
         "  gamess: RUNTYP=SADPOINT but the search did not converge\n"
         "          ('***** SADDLE POINT LOCATED *****' marker is absent).\n"
         "          Cannot pick a single MO/NO snapshot; please rerun to\n"
         "          completion or supply a final-step single-point .gms instead.\n"},
        {"SADPOINT with its marker",
         log([](gms_log& o) {
             o.runtyp = "SADPOINT";
             o.converged_marker = "***** SADDLE POINT LOCATED *****";
         }),
         0, "  gamess: RUNTYP=SADPOINT; reading converged-geometry data after line "},
        {"HESSIAN needs no marker", log([](gms_log& o) { o.runtyp = "HESSIAN"; }), 0, ""},
        {"no run-options echo", log([](gms_log& o) { o.contrl = false; }), 2,
         "  gamess: $CONTRL OPTIONS block not found\n"},
        {"no basis-function count", "     $CONTRL OPTIONS\n NUMBER OF ELECTRONS = 4\n", 2,
         "  gamess: incomplete metadata. n_ao_cart=0 n_electrons=4\n"},
        // Counts that would size arrays beyond what the log holds, or contradict each other.
        {"basis functions beyond the log",
         "     $CONTRL OPTIONS\n NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS = 2000000000\n NUMBER OF ELECTRONS = 2\n",
         4, "  gamess: NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS=2000000000 is more than a log of 3 lines can hold.\n"},
        {"variation space larger than the basis",
         log([](gms_log& o) { o.summary_extra = " TOTAL NUMBER OF MOS IN VARIATION SPACE=     3\n"; }), 4,
         "  gamess: TOTAL NUMBER OF MOS IN VARIATION SPACE=3 is outside 1..2.\n"},
        {"negative occupied count", log([](gms_log& o) { o.n_beta = -1; }), 4,
         "  gamess: negative occupied-orbital count (alpha=1, beta=-1).\n"},
        {"MCSCF core and active beyond the MOs",
         log([](gms_log& o) {
             o.scftyp = "MCSCF";
             // 1 + 2 = 3 orbitals against the 2 MOs, which is one too many.
             o.summary_extra = " NUMBER OF CORE ORBITALS = 1\n NUMBER OF ACTIVE ORBITALS = 2\n";
         }),
         4, "  gamess: MCSCF orbital counts out of range (NCORE=1, NACT=2, MOs=2).\n"},
        {"MCSCF negative core count",
         log([](gms_log& o) {
             o.scftyp = "MCSCF";
             // The sum -1 + 2 = 1 lies within the 2 MOs, so a check of the sum alone would let
             // this through. The negative count has to be refused by itself.
             o.summary_extra = " NUMBER OF CORE ORBITALS = -1\n NUMBER OF ACTIVE ORBITALS = 2\n";
         }),
         4, "  gamess: MCSCF orbital counts out of range (NCORE=-1, NACT=2, MOs=2).\n"},
    };
    for (const auto& c : cases) {
        const gate_result r = run_gates(gms_text(c.text));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        // An empty out demands that nothing was printed. Otherwise only the beginning is compared,
        // because the SADPOINT note goes on with a line number that depends on the layout of the
        // made-up log. Output shorter than expected still fails, since substr then returns just
        // what there is.
        if (c.out.empty()) EXPECT_EQ(r.out, "") << c.what;
        else EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.what;
    }
}

TEST(GamessMetadata, EchoWindowAndSummaryLines) {
    // A key 31 lines below the echo header is outside the window.
    gms_log o;
    o.scftyp = "UHF";
    o.echo_extra = std::string(26, '\n') + " SCFTYP=ROHF\n";
    gate_result r = run_gates(gms_text(h2_log(o)));
    EXPECT_EQ(r.meta.scftyp, "UHF");
    o.echo_extra = std::string(25, '\n') + " SCFTYP=ROHF\n";
    r = run_gates(gms_text(h2_log(o)));
    EXPECT_EQ(r.meta.scftyp, "ROHF");

    // The summary's charge replaces the echo's; a multiplicity only in the echo stays.
    const gamess_text t = gms_text(
        "     $CONTRL OPTIONS\n SCFTYP=ROHF MULT  =       3     ICHARG=       0\n"
        " NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS = 2\n NUMBER OF ELECTRONS = 26\n"
        " CHARGE OF MOLECULE = 1\n"
        " NUMBER OF ELECTRONS KEPT IN THE CALCULATION IS = 0\n"
        " NUMBER OF OCCUPIED ORBITALS (BETA ) KEPT IS    =   6\n");
    gamess_metadata m;
    int status = -1;
    // Only the metadata step is called, so the test judges what is read and not whether these
    // counts would pass the gates.
    gamess_read_metadata(t, m, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m.icharg, 1);
    EXPECT_EQ(m.mult, 3);
    EXPECT_EQ(m.n_electrons, 26);   // a kept count of 0 keeps the full count
    EXPECT_EQ(m.n_beta, 6);         // the first line holding "(BETA" is the KEPT line
    EXPECT_EQ(m.n_mo, 2);           // no variation-space line: the basis-function count
    // The text has no RUNTYP key, so this is the value that applies when the echo does not give
    // one.
    EXPECT_EQ(m.runtyp, "ENERGY");
}
