/*
 * Splits the electron density in the analysis basis into a delocalized part and the rest, and
 * reports both. run_bop_stage chooses a projection by the post_hf and spin flags and stores its
 * result in d_del, with separate alpha and beta parts when the density carries spin.
 * write_mo_table and print_summary then read these same arrays, so the stage has to run before
 * either of them. The table resolves the populations by molecular orbital through quadratic forms,
 * while the summary resolves them by atom through block traces. In both, EDLB is never projected
 * itself: it is the difference ED - QORV. The diagonal of a.pm decides which atoms count
 * throughout.
 */
#include "driver/bop_stage.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "bop/bop_analysis.h"
#include "bop/bop_posthf.h"
#include "bop/density.h"
#include "core/console.h"
#include "core/identity.h"
#include "core/fortran_format.h"
#include "core/output_file.h"
#include "driver/report.h"
#include "linalg/threads.h"

namespace pravik {

namespace {

using steady = std::chrono::steady_clock;

// The steady clock cannot be set back or forward, so a change of the system time during a long
// projection does not distort the seconds reported.
long long whole_seconds_since(steady::time_point start) {
    return nint(std::chrono::duration<double>(steady::now() - start).count());
}

// The comparison is exact, without a tolerance. With bound 1.0 and diagonals 2, 1 and 0, the
// inclusive form counts two atoms and the strict form one; run_bop_stage uses the first for the
// atoms included and the second for the progress length.
int count_diagonal_at_least(const Matrix& pm, double bound, bool strict) {
    int count = 0;
    for (int a = 0; a < pm.rows; ++a)
        if (strict ? pm(a, a) > bound : pm(a, a) >= bound) ++count;
    return count;
}

// The progress line of the standard projection: "    Progress:" padded to 39 characters.
std::string progress_label() { return "    " + pad_label35("Progress:"); }

// Both matrices must have the same shape: the loop runs over the size of a and reads b at the same
// flat index without a check.
Matrix sum_of(const Matrix& a, const Matrix& b) {
    Matrix s = a;
    for (std::size_t i = 0; i < s.size(); ++i) s.data[i] += b.data[i];
    return s;
}

// Settings report of the verbose BOP stage.
void print_bop_settings(const analysis_arrays& a, const std::string& pathway, const std::string& fragment,
                        int atoms_included, int pairs_included) {
    con_line();
    // A pathway takes precedence over a fragment, and text of blanks counts as not given. The
    // command line refuses the two together, so the order matters only to other callers.
    if (!trim(pathway).empty()) {
        con_line(report_line("Type of QORV function:", "QORV_P (specific bond pathway)"));
        con_line(report_line("Bond pathway definition:", trim(pathway)));
    } else if (!trim(fragment).empty()) {
        con_line(report_line("Type of QORV function:", "QORV_F (specific molecular fragment)"));
        con_line(report_line("Fragment definition:", trim(fragment)));
    } else {
        con_line(report_line("Type of QORV function:", "QORV_G (entire molecular system)"));
    }
    con_line(report_line("BOP algorithm:", a.post_hf ? "Layer-by-layer BOP (post-HF 1-densities)"
                                                     : "Standard BOP (HF/DFT 1-densities)"));
    con_line(report_line("Atoms included in BOP:", fmt_i0(atoms_included)));
    con_line(report_line("Pairs included in BOP:", fmt_i0(pairs_included)));
    con_line(report_line("Bond-order threshold:", fmt_f(0.001, 7, 5)));
}

// Standard projection of HF/DFT densities: per spin (factor 2) or of the halved spinless
// density (factor 1).
void standard_bop(analysis_arrays& a, int n_central) {
    const bool verbose = console_flags.verbose;
    // Results of an earlier run are dropped first. The spinless branch refills only d_del, so
    // without this, spin parts from a previous density could remain beside a new total.
    a.d_del.clear();
    a.d_del_alpha.clear();
    a.d_del_beta.clear();
    if (a.spin) {
        // One progress count spans both spin projections, hence twice the number of central atoms;
        // the spinless branch projects once and counts them once.
        if (verbose) progress_begin(2 * n_central, progress_label(), false);
        Matrix ddm_alpha, ddm_beta;
        bop_analysis(a.d_tot_alpha, a.pm, a.atom_ranges, ddm_alpha);
        bop_analysis(a.d_tot_beta, a.pm, a.atom_ranges, ddm_beta);
        compute_d_del(a.d_tot_alpha, ddm_alpha, a.d_del_alpha, true);
        compute_d_del(a.d_tot_beta, ddm_beta, a.d_del_beta, true);
        // The total is formed from the two spin parts and not projected separately, so alpha and
        // beta lines in the summary add up to the total line.
        a.d_del = sum_of(a.d_del_alpha, a.d_del_beta);
        if (verbose) progress_end();
        a.bop_cycles = 2;
    } else {
        if (verbose) progress_begin(n_central, progress_label(), false);
        // The projection gets a halved copy, which puts a doubly occupied orbital at 1, the scale
        // of a single-spin density. a.d_sub itself must stay unhalved: compute_d_del takes it just
        // below, and the table and summary read it later.
        Matrix half = a.d_sub;
        const long long total = static_cast<long long>(half.size());
#pragma omp parallel for schedule(static) num_threads(team_for_work(static_cast<double>(total), half.cols))
        // Each entry is scaled on its own, so the threads share nothing but the matrix and need no
        // synchronization.
        for (long long i = 0; i < total; ++i) half.data[i] *= 0.5;
        Matrix ddm;
        bop_analysis(half, a.pm, a.atom_ranges, ddm);
        compute_d_del(a.d_sub, ddm, a.d_del, false);
        if (verbose) progress_end();
        a.bop_cycles = 1;
    }
}

// The ranges hold 1-based first and last positions, both inclusive. A range of 4 to 6 therefore
// sums the diagonal entries 3, 4 and 5, and a range whose last lies below its first gives 0.
double block_trace(const Matrix& M, const IntMatrix& ranges, int atom) {
    double t = 0.0;
    for (int i = ranges(atom, 0) - 1; i <= ranges(atom, 1) - 1; ++i) t += M(i, i);
    return t;
}

// Reads M(i, i) for every row, so M must have at least as many columns as rows.
double full_trace(const Matrix& M) {
    double t = 0.0;
    for (int i = 0; i < M.rows; ++i) t += M(i, i);
    return t;
}

// x^T M x for a column of n entries.
double quadratic_form(const Matrix& M, const double* x) {
    // The inner loop runs down one column of M before moving to the next. For M = [2 0; 0 1] and x
    // = (0.6, 0.8) the columns give 1.2 and 0.8, and the sum is 0.6*1.2 + 0.8*0.8 = 1.36. The
    // result needs no symmetry of M, but x must hold as many entries as M has rows.
    double sum = 0.0;
    for (int j = 0; j < M.cols; ++j) {
        double col = 0.0;
        for (int i = 0; i < M.rows; ++i) col += M(i, j) * x[i];
        sum += x[j] * col;
    }
    return sum;
}

// A population line of the summary: 39-character label, total, "    per atom:", average.
std::string summary_line(const std::string& label, double total, double per_atom) {
    return fixed_field(label, 39) + fmt_f(total, 12, 5) + "    per atom:" + fmt_f(per_atom, 12, 5);
}

}  // namespace

void run_bop_stage(analysis_arrays& a, const std::string& pathway, const std::string& fragment) {
    const bool verbose = console_flags.verbose;
    const bool quiet = console_flags.quiet;
    const std::string text = "Performing multicenter bond-orbital projections (BOP)...";
    // Verbose is tested before quiet here and at the end of the stage, so with both flags set the
    // verbose report is printed.
    if (verbose)
        print_section_header(text, true);
    else if (!quiet)
        print_stage_header(text, false);
    const steady::time_point stage_start = steady::now();

    const int atoms_included = count_diagonal_at_least(a.pm, 1.0, false);
    long long mask_sum = 0;
    for (std::int32_t v : a.pair_mask.data) mask_sum += v;
    // The mask holds a pair as both (i, j) and (j, i), so its sum is halved. Three atoms that are
    // all paired give a sum of 6 and thus 3 pairs; this presumes entries of 0 or 1 and a zero
    // diagonal.
    const int pairs_included = static_cast<int>(mask_sum / 2);
    if (verbose) print_bop_settings(a, pathway, fragment, atoms_included, pairs_included);

    const steady::time_point bop_start = steady::now();
    // This count only sets the length of the progress line in standard_bop; the layered routines
    // are not given it. The second clock started above it times the projection alone, while
    // stage_start also covers the counting and the settings report.
    const int n_central = count_diagonal_at_least(a.pm, 1.0, true);
    if (!a.post_hf) {
        standard_bop(a, n_central);
    } else if (a.spin) {
        a.d_del.clear();
        // The layered routines report their own number of cycles through the pointer, whereas
        // standard_bop sets it to 2 or 1, one for each projection it makes.
        bop_posthf_unrestricted(a.d_tot_alpha, a.d_tot_beta, a.pm, a.atom_ranges, a.d_del, a.d_del_alpha,
                                a.d_del_beta, &a.bop_cycles);
    } else {
        bop_posthf_restricted(a.d_sub, a.pm, a.atom_ranges, a.d_del, &a.bop_cycles);
    }
    const long long bop_seconds = whole_seconds_since(bop_start);

    if (verbose) {
        con_line(report_line("Number of BOP cycles:", fmt_i0(a.bop_cycles)));
        con_line(report_line("BOP time:", fmt_i0(bop_seconds) + "s"));
        con_line();
    } else if (!quiet) {
        // The length of the header text is passed on so that the time can be placed after it on
        // the stage line; header and time must therefore use the same string.
        print_stage_time(static_cast<int>(text.size()), whole_seconds_since(stage_start));
    }
}

std::string moa_basis_label(int basis_code) {
    if (basis_code == 2) return "NMB";
    if (basis_code == 3) return "NVB";
    return "NAO";
}

int write_mo_table(const wavefunction& wf, const naodata& nao, const analysis_arrays& a,
                   const std::string& basis_label, const std::string& file_name) {
    const int n_mo = wf.n_mo;
    const int n_ao = wf.n_ao;
    // Tested before the file is opened, so a model without orbitals neither creates a table nor
    // empties an existing one.
    if (n_mo < 1 || wf.mo_coeffs.empty()) {
        con_line();
        con_line("  ERROR: --output-moa requested, but no MO coefficients are");
        con_line("         available (the wavefunction model produced none).");
        con_line();
        return 1;
    }

    // MO coefficients in the NAO basis: C_nao = T^T S C, rows cut to the analysis basis.
    Matrix SC(n_ao, n_mo);
    // S C is built once for all orbitals and reused for every basis function below. Adding up in
    // place relies on SC starting at zero, and zero coefficients are skipped because they
    // contribute nothing to the column.
    for (int j = 0; j < n_mo; ++j)
        for (int k = 0; k < n_ao; ++k) {
            const double c = wf.mo_coeffs(k, j);
            if (c == 0.0) continue;
            for (int i = 0; i < n_ao; ++i) SC(i, j) += wf.S_ao(i, k) * c;
        }
    const int n_sub = static_cast<int>(a.basis_indices.size());
    Matrix c_sub(n_sub, n_mo);
    for (int j = 0; j < n_mo; ++j)
        for (int r = 0; r < n_sub; ++r) {
            // basis_indices holds 0-based NAO columns of T. Row r of c_sub thus lines up with row
            // r of the densities in the analysis basis, which the quadratic forms below depend on.
            const int p = a.basis_indices[r];
            double sum = 0.0;
            for (int i = 0; i < n_ao; ++i) sum += nao.T_aonao(i, p) * SC(i, j);
            c_sub(r, j) = sum;
        }
    SC.clear();

    // The table is composed whole and then written, so that a failed write (a full disk) removes
    // the file instead of leaving a truncated table.
    const std::string name = trim(file_name);
    // O_TRUNC empties an existing table at this point, before the new text is composed. The
    // descriptor is not closed in this function but handed to write_output_text_fd, so a return
    // added in between would leak it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        con_line("  ERROR: cannot open --output-moa file: " + name);
        return 2;
    }
    std::string text;
    auto put = [&text](const std::string& line) {
        text += line;
        text += '\n';
    };
    put("# " + std::string(program_name) + " --output-moa : MO-resolved ED / EDLB / QORV populations");
    put("# Input file     : " + trim(wf.source_file));
    put("# Analysis basis : " + trim(basis_label));
    put("# Populations in electrons; per MO  ED = EDLB + QORV.");
    put("# Occupied MOs only. Spin: A/B = alpha/beta (unrestricted), AB = spinless set.");
    put("#");
    put("#   MO  Spin       E(au)        occ            ED          EDLB          QORV");

    // Rows are numbered over the orbitals printed, separately for alpha and beta, and spinless
    // rows use the alpha counter. If the second of three alpha orbitals is empty, the third is
    // written as number 2.
    int n_alpha_rows = 0, n_beta_rows = 0;
    double tot_ed = 0.0, tot_edlb = 0.0, tot_qorv = 0.0;
    auto values = [](double ed, double edlb, double qorv) {
        return "  " + fmt_f_fit(ed, 12, 6) + "  " + fmt_f_fit(edlb, 12, 6) + "  " + fmt_f_fit(qorv, 12, 6);
    };
    for (int j = 0; j < n_mo; ++j) {
        if (wf.mo_occ[j] <= 1e-6) continue;
        // Without spin labels the code is 0 and the orbital is measured against the spinless
        // arrays. The same happens to every orbital when the densities carry no spin, whatever its
        // label says.
        const int spin_code = wf.mo_spin.empty() ? 0 : wf.mo_spin[j];
        int number;
        const char* label;
        const Matrix* D;
        const Matrix* X;
        if (a.spin && spin_code == 2) {
            number = ++n_beta_rows;
            label = "B ";
            D = &a.d_tot_beta;
            X = &a.d_del_beta;
        } else if (a.spin && spin_code == 1) {
            number = ++n_alpha_rows;
            label = "A ";
            D = &a.d_tot_alpha;
            X = &a.d_del_alpha;
        } else {
            number = ++n_alpha_rows;
            label = "AB";
            D = &a.d_sub;
            X = &a.d_del;
        }
        // c^T D c is the population the density holds in this orbital. A doubly occupied orbital
        // lying wholly inside the basis gives ED = 2; with a QORV of 0.15 its EDLB is 1.85.
        const double ed = quadratic_form(*D, c_sub.col(j));
        const double qorv = quadratic_form(*X, c_sub.col(j));
        const double edlb = ed - qorv;
        tot_ed += ed;
        tot_edlb += edlb;
        tot_qorv += qorv;
        // An orbital energy too large for its field (an unbound or damaged level) is written in
        // exponent form, never as asterisks.
        put(fmt_i(number, 6) + "   " + label + "  " + fmt_f_fit(wf.mo_energy[j], 13, 6) + "  " +
            fmt_f_fit(wf.mo_occ[j], 10, 5) + values(ed, edlb, qorv));
    }

    // The traces do not involve the orbitals, which makes them an independent figure to hold the
    // sums over occupied orbitals against.
    const double ref_ed = full_trace(a.d_sub);
    const double ref_qorv = full_trace(a.d_del);
    put("#");
    put(fixed_field("# TOTAL (occupied MOs)", 48) + "  " + values(tot_ed, tot_edlb, tot_qorv));
    put(fixed_field("# Reference (Tr of basis density)", 48) + "  " + values(ref_ed, ref_ed - ref_qorv, ref_qorv));
    put("# (reference = printed Total ED / EDLB_G / QORV_G; difference = virtual-space residual in the "
        "truncated valence basis)");
    int ierr = 0;
    write_output_text_fd(fd, name, text, "output-moa", ierr);
    if (ierr != 0) {
        con_line("  ERROR: cannot write --output-moa file: " + name);
        return 2;
    }

    // Quiet suppresses only this confirmation; the error lines above are printed regardless.
    if (!console_flags.quiet) {
        con_line();
        con_line("  MO-analysis table written: " + trim(file_name));
        con_line();
    }
    return 0;
}

void print_summary(const analysis_arrays& a, const std::string& scope, bool pathway_given) {
    const int n_atoms = a.pm.rows;
    double ed = 0.0, qorv = 0.0, ed_a = 0.0, ed_b = 0.0, qorv_a = 0.0, qorv_b = 0.0;
    int in_scope = 0;
    for (int atom = 0; atom < n_atoms; ++atom) {
        // The same threshold as for the atoms included in run_bop_stage, so the averages divide by
        // the number of atoms reported there.
        if (a.pm(atom, atom) < 1.0) continue;
        ++in_scope;
        ed += block_trace(a.d_sub, a.atom_ranges, atom);
        qorv += block_trace(a.d_del, a.atom_ranges, atom);
        if (a.spin) {
            ed_a += block_trace(a.d_tot_alpha, a.atom_ranges, atom);
            ed_b += block_trace(a.d_tot_beta, a.atom_ranges, atom);
            qorv_a += block_trace(a.d_del_alpha, a.atom_ranges, atom);
            qorv_b += block_trace(a.d_del_beta, a.atom_ranges, atom);
        }
    }
    // An empty scope gives averages of 0 instead of a division by zero.
    auto per_atom = [in_scope](double v) { return in_scope > 0 ? v / in_scope : 0.0; };
    // These labels carry their own padding because the index lines at the end append the number
    // directly, without summary_line.
    const std::string alpha_label = "                   - alpha spin:       ";
    const std::string beta_label = "                   -  beta spin:       ";
    auto block = [&](const std::string& name, double total, double alpha, double beta) {
        con_line(summary_line("        Total " + name + scope + " population:", total, per_atom(total)));
        if (a.spin) {
            con_line(summary_line(alpha_label, alpha, per_atom(alpha)));
            con_line(summary_line(beta_label, beta, per_atom(beta)));
            con_line();
        }
    };

    con_line("> Printing summary of QORV calculations:");
    con_line();
    // The two leading blanks bring ED to the four characters of EDLB and QORV, so the labels line
    // up.
    block("  ED", ed, ed_a, ed_b);
    block("EDLB", ed - qorv, ed_a - qorv_a, ed_b - qorv_b);
    block("QORV", qorv, qorv_a, qorv_b);

    if (pathway_given && in_scope > 0) {
        // Cyclic delocalization index: the smallest delocalized population of one path atom.
        const double start = std::numeric_limits<double>::max();
        // Each minimum is sought separately, so the three may come from different atoms and need
        // not add up. Alpha values 0.4 and 0.5 with beta values 0.5 and 0.3 give totals 0.9 and
        // 0.8: the index is 0.8, but the spin lines show 0.4 and 0.3.
        double cdi = start, cdi_a = start, cdi_b = start;
        for (int atom = 0; atom < n_atoms; ++atom) {
            if (a.pm(atom, atom) < 1.0) continue;
            // An atom without functions in the analysis basis has a trace of 0, which would pull
            // the minimum down to 0 for the whole path.
            if (a.atom_ranges(atom, 1) < a.atom_ranges(atom, 0)) continue;
            const double q = block_trace(a.d_del, a.atom_ranges, atom);
            if (q < cdi) cdi = q;
            if (a.spin) {
                const double qa = block_trace(a.d_del_alpha, a.atom_ranges, atom);
                const double qb = block_trace(a.d_del_beta, a.atom_ranges, atom);
                if (qa < cdi_a) cdi_a = qa;
                if (qb < cdi_b) cdi_b = qb;
            }
        }
        con_line();
        con_line("    Cyclic Delocal. Index (CDI):       " + fmt_f(cdi, 12, 5));
        if (a.spin) {
            con_line(alpha_label + fmt_f(cdi_a, 12, 5));
            con_line(beta_label + fmt_f(cdi_b, 12, 5));
        }
    }
    con_line();
}

}  // namespace pravik
