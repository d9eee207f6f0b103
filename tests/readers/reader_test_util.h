#pragma once
// Small helpers shared by the reader tests: temporary input files and a reader call with its
// console output captured.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/types.h"
#include "test_support.h"

namespace pravik::test {

// Writes text into a fresh temporary directory under the given file name; returns the path.
inline std::string write_temp(const std::string& name, const std::string& text) {
    const std::string path = make_temp_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct Parsed {
    wavefunction wf;
    int ierr = -1;
    std::string out;   // what the reader printed
};

using reader_entry = void (*)(const std::string&, wavefunction&, int&);

inline Parsed parse_with(reader_entry reader, const std::string& path) {
    Parsed p;
    testing::internal::CaptureStdout();
    reader(path, p.wf, p.ierr);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

}  // namespace pravik::test
