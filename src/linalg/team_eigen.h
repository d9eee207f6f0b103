#pragma once
// The eigensolver of the analysis's large symmetric eigenproblems with vectors: DSYEVD's steps
// (reduction to tridiagonal form, divide and conquer, back-transformation) on a team of threads,
// every step cut into parts fixed by the order, so that the result does not depend on the team
// size or on the machine's load. Its last bits differ from DSYEVD's.

namespace pravik {

// From this order on an eigenproblem takes the team path (at any thread count: one thread runs
// the same parts in turn); below it DSYEVD.
inline constexpr int kTeamEigenMinOrder = 400;

// DSYEVD's result (UPLO "U", ascending eigenvalues in w, eigenvectors over A when jobz is 'V', A
// destroyed otherwise): through the team path from kTeamEigenMinOrder on, else (and always when
// the environment sets PRAVIK_EIGENSOLVER=lapack) through dsyevd_info. Returns LAPACK's INFO;
// *query_failed (when given) tells whether a workspace query failed.
int dsyevd_info_team(char jobz, int n, double* A, int lda, double* w, bool* query_failed = nullptr);

// Whether PRAVIK_EIGENSOLVER=lapack asks for plain DSYEVD everywhere (read once): the analysis's
// large eigenproblems, and the GFN2-xTB model's overlap and Fock matrices.
bool lapack_eigensolver_only();
// For tests: 1 answers lapack_eigensolver_only() with true, 0 with false, -1 (the default) asks
// the environment.
void force_lapack_eigensolver(int mode);

// The team path itself on a team of `team` threads (the caller sizes it), for any n >= 1: the
// reduction to tridiagonal form, then with vectors the divide-and-conquer solve and the
// back-transformation of the eigenvectors, each over the team, without vectors DSTERF.
int team_sym_eigen(int n, double* A, int lda, double* w, int team, bool vectors = true);

// Z(1:n-1, 0:cols) <- Q Z(1:n-1, 0:cols) on a team, Q = H(0) H(1) ... H(n-2) the reflectors of
// DSYTRD "L" stored below the subdiagonal of A (n x n, leading dimension lda; v_j has a unit entry
// in row j + 1) with their factors tau: the eigenvectors of the tridiagonal matrix carried back to
// those of A. A is only read (several threads share it). The columns are cut into `column_tasks`
// chunks fixed by cols, so the result does not depend on the team (fewer, wider chunks run faster
// on one thread and leave fewer to share out).
inline constexpr int kReflectorColumnTasks = 16;
void apply_tridiagonal_reflectors(int n, const double* A, int lda, const double* tau, double* Z, int ldz, int cols,
                                  int team, int column_tasks = kReflectorColumnTasks);

// DSTEDC("I") on a team of threads: the symmetric tridiagonal matrix with diagonal d(0..n-1) and
// off-diagonal e(0..n-2) gets its eigenvalues in ascending order in d and its orthonormal
// eigenvectors in the columns of Z (n x n, leading dimension ldz). e is destroyed. Divide and
// conquer: independent leaves and merges run concurrently, a large merge is shared over the team.
// The result does not depend on the team size. Returns LAPACK's INFO (0 on success). The columns
// of Z are left in the order the merges leave them: column column_of[j] (n entries) belongs to
// d[j], so that a caller who transforms them further sorts them only when it copies them out.
int tridiagonal_eigen_on_team(int n, double* d, double* e, double* Z, int ldz, int team, int* column_of);

}  // namespace pravik
