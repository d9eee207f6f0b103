/*
 * Connects the command line to the NAO construction and reports on its result. The option builder
 * serves both the self-test here and the normal NAO stage of the driver, so both run compute_nao
 * with the same settings. The debug setting has to be applied before compute_nao is called. The
 * verbose summary works from a filled record alone, whether it was computed or recovered from an
 * archive.
 */
#include "driver/nao_stage.h"

#include <string>

#include "core/console.h"
#include "core/fortran_format.h"
#include "driver/cli.h"
#include "driver/report.h"
#include "nao/debug.h"
#include "nao/driver.h"

namespace pravik {

// Fields not set here keep the defaults of naoopts.
naoopts nao_options_from_cli() {
    naoopts o;
    o.nrep_mode = cli_opts.nrep_mode;
    o.atdiag_form = cli_opts.atdiag_form;
    o.report_enabled = cli_opts.quiet ? 0 : 1;
    return o;
}

// This only switches debugging on; without the option the current setting is left as it is.
void apply_nao_debug_setting() {
    if (cli_opts.nao_debug) nao_set_debug(true, cli_opts.nao_debug_atom);
}

// PASS means that compute_nao returned 0; no numbers are compared. On success the NAO data is
// freed here, and a run that carries on builds it again in its NAO stage. On failure it is left
// for the caller to release.
int run_nao_self_test(wavefunction& wf, naodata& nao) {
    const naoopts opts = nao_options_from_cli();
    const std::string rule(74, '=');
    con_line();
    con_line(rule);
    con_line("  NAO driver test (--test-nao)");
    con_line(rule);
    int ierr = 0;
    compute_nao(wf, nao, opts, ierr);
    if (ierr != 0) {
        con_line("  RESULT: FAIL   (compute_nao ierr = " + fmt_i0(ierr) + ")");
        return ierr;
    }
    nao_data_print_summary(nao);
    con_line();
    con_line("  RESULT: PASS");
    nao_data_free(nao);
    return 0;
}

void print_nao_verbose_summary(const naodata& nao, int basis_code, bool nbo49_nvb_note) {
    con_line();
    const bool spin = nao.unrestricted && !nao.nao_occ_alpha.empty() && !nao.nao_occ_beta.empty();
    int count[3] = {0, 0, 0};
    double occ[3] = {0, 0, 0}, occ_a[3] = {0, 0, 0}, occ_b[3] = {0, 0, 0};
    for (int k = 0; k < nao.n_nao && k < static_cast<int>(nao.nao_type.size()); ++k) {
        const int t = nao.nao_type[k];
        // Types 1, 2 and 3 index the core, valence and Rydberg sums. Any other type is skipped, so
        // the three counts can add up to less than n_nao.
        if (t < 1 || t > 3) continue;
        count[t - 1] += 1;
        occ[t - 1] += nao.nao_occ[k];
        if (spin) {
            occ_a[t - 1] += nao.nao_occ_alpha[k];
            occ_b[t - 1] += nao.nao_occ_beta[k];
        }
    }
    const double T = occ[0] + occ[1] + occ[2];
    const double Ta = occ_a[0] + occ_a[1] + occ_a[2];
    const double Tb = occ_b[0] + occ_b[1] + occ_b[2];
    // Shares refer to the sum of the three classes, not to the electron count of the wavefunction;
    // a vanishing total gives 0 instead of a division by zero.
    auto share = [&](double x) { return T > 1e-10 ? 100.0 * x / T : 0.0; };

    con_line(report_line("Total number of NAOs:", fmt_i0(nao.n_nao) + " = " + fmt_i0(count[0]) + " (Cor) + " +
                                                          fmt_i0(count[1]) + " (Val) + " + fmt_i0(count[2]) +
                                                          " (Ryd)"));
    print_population_line("Total electron population:", T, spin, Ta, Tb, -1.0);
    print_population_line("- core population:", occ[0], spin, occ_a[0], occ_b[0], share(occ[0]));
    print_population_line("- valence population:", occ[1], spin, occ_a[1], occ_b[1], share(occ[1]));
    print_population_line("- rydberg population:", occ[2], spin, occ_a[2], occ_b[2], share(occ[2]));
    if (basis_code == 2 || basis_code == 3) {
        const bool nmb = basis_code == 2;
        // With populations 2.0, 7.9 and 0.1, code 2 reports 9.9 (99 %) and code 3 reports 7.9 (79
        // %).
        const double tp = nmb ? occ[0] + occ[1] : occ[1];
        const double ta = nmb ? occ_a[0] + occ_a[1] : occ_a[1];
        const double tb = nmb ? occ_b[0] + occ_b[1] : occ_b[1];
        con_line(report_line("Target NAO representation:",
                             nmb ? "Natural minimal basis (NMB = Cor + Val)" : "Natural valence basis (NVB = Val)"));
        if (nbo49_nvb_note) con_line(std::string(39, ' ') + "(.49 archives carry no Cor / Val split)");
        print_population_line(nmb ? "- NMB population:" : "- NVB population:", tp, spin, ta, tb, share(tp));
    }
    con_line();
}

}  // namespace pravik
