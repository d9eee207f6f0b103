#include "core/fortran_format.h"

#include <gtest/gtest.h>

namespace pravik {
namespace {

TEST(FortranFormat, Smoke) {
    EXPECT_EQ(fmt_f(-100.0, 5, 1), "*****");
    EXPECT_EQ(fmt_f(-1e-7, 12, 5), "    -0.00000");
    EXPECT_EQ(fmt_es(1.5e150, 8, 1), " 1.5+150");
    EXPECT_EQ(fmt_e(1.2346e-4, 13, 5), "  0.12346E-03");
    EXPECT_EQ(fmt_list_int(5), "           5");
}

}  // namespace
}  // namespace pravik
