#pragma once
// Debug trace of the NAO build (--nao-debug / --nao-debug-atom): stage banners, the debug
// atom's columns of T_aonao, S-orthonormality checks, stage-1 matrices, the debug atom's block
// of the NAO density and per-atom populations. Every procedure prints nothing while the switch
// is off (nao_debug_atdiag and nao_debug_matrix rely on their callers for that).
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/types.h"
#include "nao/types.h"

namespace pravik {

// Switches the trace on or off; the second form also selects the debug atom (1-based).
void nao_set_debug(bool on);
void nao_set_debug(bool on, int atom);
bool nao_debug_enabled();
int nao_debug_atom();

void nao_debug_stage(const std::string& label);
void nao_debug_taonao(const std::string& label, const naodata& nao, const wavefunction& wf);
void nao_debug_orth_check(const std::string& label, const naodata& nao, const wavefunction& wf,
                          const std::vector<int>& set, int count);
void nao_debug_populations(const std::string& label, const naodata& nao, const wavefunction& wf);
void nao_debug_dnao_atom(const std::string& label, const naodata& nao);
// rows x cols block of a column-major array with leading dimension rows.
void nao_debug_matrix(const std::string& title, const double* a, int rows, int cols);
// Stage-1 dump of one (atom, l) group; prints only for the debug atom.
void nao_debug_atdiag(int atom, int l, const std::string& tag, const double* d_avg, const double* s_avg,
                      const double* eval, const double* evec, int n);
// S-orthonormality of a NAO set, printed only while the switch is on.
void nao_orth_report(const wavefunction& wf, const naodata& nao, const std::vector<int>& set, int count,
                     const std::string& title);

}  // namespace pravik
