#pragma once
// The driver's side of the natural-atomic-orbital build: the build options from the command
// line, the NAO debug switch, the --test-nao self-test, the NAO stage line and the verbose NAO
// summary.
#include "core/types.h"
#include "nao/types.h"

namespace pravik {

// nrep_mode, atdiag_form and report_enabled from the command line.
naoopts nao_options_from_cli();

// With --nao-debug / --nao-debug-atom: switches the NAO trace on for the given atom. An atom
// outside the molecule is taken as it is: the per-atom dumps then find no NAO of it.
void apply_nao_debug_setting();

// --test-nao: banner, one NAO build, FAIL or summary and PASS; the record is freed after a
// pass. Returns the build status (0 = PASS).
int run_nao_self_test(wavefunction& wf, naodata& nao);

// --verbose summary after the NAO stage: NAO counts and core/valence/Rydberg populations, and
// the population of the analysis basis (nmb or nvb). nbo49_nvb_note: a .49 input whose explicit
// nvb basis became nmb, which the summary notes.
void print_nao_verbose_summary(const naodata& nao, int basis_code, bool nbo49_nvb_note = false);

}  // namespace pravik
