#pragma once
// How much memory a run may hold, and the test of a basis size against it before the first
// n x n matrices are made.
#include <cstdint>
#include <string_view>

namespace pravik {

// n x n double matrices a run holds at its peak, as a multiple of n^2 for a basis of n
// functions: the record's overlap, densities and orbitals, the reader's transformation and
// orbital tables, the NAO record with its work copies, and the analysis and export arrays. The
// measured peak of a full run with every export is about 18 n^2 doubles above the program itself.
inline constexpr int kRunSquareMatrices = 24;

// Bytes a run may use: the machine's physical memory unless set_memory_budget_bytes chose
// otherwise; 0 when neither is known (every test then passes).
double memory_budget_bytes();
// Replaces the budget (a value <= 0 returns to physical memory). For in-process drivers that
// must stay within a smaller limit, such as the fuzz harnesses.
void set_memory_budget_bytes(double bytes);

// True when `count` arrays of `elements` doubles fit in the budget and their size does not
// overflow.
bool doubles_fit_in_memory(double elements, double count);

// The test of a basis of n functions against the run's peak (kRunSquareMatrices n x n
// matrices). On failure prints "  <tag>: a basis of <n> functions needs about <x> GB for its
// n x n matrices, more than the <y> GB of memory" and returns false.
bool basis_fits_in_memory(std::int64_t n, std::string_view tag);

}  // namespace pravik
