#pragma once
// Reading one of the archive fixtures of tests/data/nbo49 into the reader's cache and record.
#include <gtest/gtest.h>

#include <string>

#include "core/types.h"
#include "nbo49/parser.h"
#include "test_support.h"

namespace pravik::test {

inline void read_nbo49_fixture(const std::string& name) {
    wavefunction wf;
    int status = -1;
    const std::string out = capture_stdout([&] { parse_nbo49_file(project_data("nbo49/" + name), wf, status); });
    ASSERT_EQ(status, 0) << name << out;
}

}  // namespace pravik::test
