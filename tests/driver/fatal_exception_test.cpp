#include "driver/fatal_exception.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace pravik {
namespace {

// Every way an exception ends the run: the numeric stop with status 1 (the error line goes to
// standard output, "STOP 1" to standard error).
TEST(FatalExceptionDeathTest, ExceptionsEndTheRunWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_on_exception(std::make_exception_ptr(std::bad_alloc())), testing::ExitedWithCode(1), "STOP 1");
    EXPECT_EXIT(stop_on_exception(std::make_exception_ptr(std::length_error("vector"))), testing::ExitedWithCode(1),
                "STOP 1");
    EXPECT_EXIT(stop_on_exception(std::make_exception_ptr(42)), testing::ExitedWithCode(1), "STOP 1");
}

// A vector resized beyond what can exist, in every thread of a parallel region.
void throw_in_parallel_region() {
    install_terminate_handler();
    omp_set_num_threads(2);
#pragma omp parallel
    {
        std::vector<double> v;
        v.resize(static_cast<std::size_t>(-1) / 4);  // throws std::length_error or std::bad_alloc
    }
}

TEST(FatalExceptionDeathTest, ExceptionInAParallelRegion) {
    // No handler of the caller can catch it there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(throw_in_parallel_region(), testing::ExitedWithCode(1), "STOP 1");
}

}  // namespace
}  // namespace pravik
