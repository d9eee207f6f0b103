/*
 * Tests whether a planned set of double arrays fits in memory before it is allocated. The limit is
 * the process-wide override when one is set, otherwise the physical memory reported by sysconf.
 * basis_fits_in_memory passes n squared and the run's matrix count to the general test and prints
 * the shortfall when it fails.
 */
#include "core/memory_budget.h"

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <string>

#include "core/console.h"
#include "core/fortran_format.h"

namespace pravik {

namespace {

double g_budget_override = 0.0;

double physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    return (pages > 0 && page_size > 0) ? static_cast<double>(pages) * static_cast<double>(page_size) : 0.0;
}

}  // namespace

double memory_budget_bytes() { return g_budget_override > 0.0 ? g_budget_override : physical_memory_bytes(); }

void set_memory_budget_bytes(double bytes) { g_budget_override = bytes > 0.0 ? bytes : 0.0; }

bool doubles_fit_in_memory(double elements, double count) {
    if (!(elements >= 0.0) || !(count >= 0.0)) return false;
    const double need = elements * static_cast<double>(sizeof(double)) * count;
    // The negated comparison also refuses NaN. Half the size_t range is the ceiling, so an
    // accepted byte count can be converted to size_t without overflow.
    if (!(need <= static_cast<double>(std::numeric_limits<std::size_t>::max()) / 2)) return false;
    const double budget = memory_budget_bytes();
    return budget <= 0.0 || need <= budget;
}

bool basis_fits_in_memory(std::int64_t n, std::string_view tag) {
    const double nn = static_cast<double>(n) * static_cast<double>(n);
    if (doubles_fit_in_memory(nn, kRunSquareMatrices)) return true;
    const double gb = 1024.0 * 1024.0 * 1024.0;
    con_line("  " + std::string(tag) + ": a basis of " + fmt_i0(n) + " functions needs about " +
             trim(fmt_f(nn * sizeof(double) * kRunSquareMatrices / gb, 20, 1)) + " GB for its n x n matrices, more than the " +
             trim(fmt_f(memory_budget_bytes() / gb, 20, 1)) + " GB of memory");
    return false;
}

}  // namespace pravik
