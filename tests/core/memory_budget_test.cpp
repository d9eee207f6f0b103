#include "core/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_support.h"

namespace pravik {
namespace {

TEST(MemoryBudget, BasisAndArraysAgainstTheBudget) {
    EXPECT_GT(memory_budget_bytes(), 0.0);  // the machine's physical memory
    set_memory_budget_bytes(1.0e6);
    // 24 n^2 doubles: n = 100 needs 1.92 MB, n = 50 needs 0.48 MB.
    std::string out = test::capture_stdout([] { EXPECT_FALSE(basis_fits_in_memory(100, "json")); });
    EXPECT_EQ(out, "  json: a basis of 100 functions needs about 0.0 GB for its n x n matrices, more than the 0.0 GB of memory\n");
    out = test::capture_stdout([] { EXPECT_TRUE(basis_fits_in_memory(50, "json")); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(doubles_fit_in_memory(1.0e5, 1));
    EXPECT_FALSE(doubles_fit_in_memory(1.0e5, 2));
    set_memory_budget_bytes(0.0);
    EXPECT_TRUE(doubles_fit_in_memory(1.0e5, 2));
    // Sizes that overflow, and nonsense sizes, never fit.
    EXPECT_FALSE(doubles_fit_in_memory(static_cast<double>(std::numeric_limits<std::int64_t>::max()), 8));
    EXPECT_FALSE(doubles_fit_in_memory(-1.0, 1));
    EXPECT_FALSE(basis_fits_in_memory(std::numeric_limits<std::int32_t>::max(), "fchk"));
}

}  // namespace
}  // namespace pravik
