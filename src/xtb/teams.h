#pragma once
// Thread teams of the model's OpenMP regions and matrix products.
//
// A region gets one thread per kTeamWorkPerThread of serial work (estimated in nanoseconds), so a
// small molecule never wakes a team, and a region that does get one keeps every thread busy long
// enough to pay for the wake-up and the closing barrier (on a busy machine a barrier can cost a
// scheduler time slice). Products run as fixed column panels of the result on the team with BLAS
// on one thread: every element of the result is the same dot product in the same order whatever
// the team size, so the numbers do not depend on the thread count, and no BLAS thread pool is
// woken to spin next to the OpenMP team.
//
// On a shared machine a team larger than the idle cores waits at every barrier for threads the
// scheduler has not run yet, so inside the model the teams are also capped by the cores that no
// other task is running on (counted when the model starts and at every SCC iteration). Every
// region's result is independent of its team size, so the cap changes the speed only.

#include "linalg/linalg.h"

namespace pravik {

// Estimated serial cost, in nanoseconds, of one unit of the regions' work.
inline constexpr double kGemmNsPerFlop = 0.025;

// Threads for a region of `work_ns` serial nanoseconds: the program's team rule.
inline int xtb_team_size(double work_ns) { return team_for_work(work_ns); }

// Whether BLAS runs on one thread because a model_threads_scope said so (panels may then share out).
bool xtb_blas_single();


// Panel width of a product with n result columns: wide enough for the BLAS kernel to run at full
// speed, narrow enough to give an 8-thread team work to share at a few hundred columns.
inline int xtb_panel_width(int n) { return n > 1024 ? 64 : 32; }

// body(j0, nj) for the column panels [j0, j0 + nj) of an n-column result, fixed by n alone, shared
// out over a team sized by `work_ns` when BLAS is on one thread, else taken in turn.
template <class Body>
void xtb_for_panels(int n, double work_ns, Body&& body) {
    const int width = xtb_panel_width(n);
    const int panels = n > 0 ? (n + width - 1) / width : 0;
    const int team = xtb_blas_single() ? team_for_work(work_ns, panels) : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
    for (int p = 0; p < panels; ++p) {
        const int j0 = p * width;
        body(j0, n - j0 < width ? n - j0 : width);
    }
}

// C = alpha op(A) op(B) + beta C (column-major, BLAS argument order), the columns of C cut into
// panels of a width fixed by n alone and the panels shared out over a team sized by the product's
// flops. Call with BLAS on one thread (model_threads_scope).
void xtb_gemm(char transa, char transb, int m, int n, int k, double alpha, const double* A, int lda,
              const double* B, int ldb, double beta, double* C, int ldc);

// The OpenMP thread count for regions started by this thread, restored when the scope ends.
class omp_team_scope {
public:
    explicit omp_team_scope(int threads);
    ~omp_team_scope();
    omp_team_scope(const omp_team_scope&) = delete;
    omp_team_scope& operator=(const omp_team_scope&) = delete;

private:
    int saved_;
};

// The model's thread setting for the scope: BLAS on one thread, restored when it ends. Nested
// scopes are fine: only the outermost one changes anything.
class model_threads_scope {
public:
    model_threads_scope();
    ~model_threads_scope();
    model_threads_scope(const model_threads_scope&) = delete;
    model_threads_scope& operator=(const model_threads_scope&) = delete;

private:
    bool blas_changed_;
};

}  // namespace pravik
