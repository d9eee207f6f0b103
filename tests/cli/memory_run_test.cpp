// Black-box runs of small files that declare bases too large for the machine: the reader refuses
// them before any n x n matrix is made, and the run ends with status 1 and "STOP 1".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "test_support.h"

namespace pravik::test {
namespace {

// Number of l = 7 shells (15 functions each) whose run needs more than the machine's memory
// (24 n^2 doubles), or 0 when that basis would pass the readers' fixed limit of 16384 functions.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int too_many_shells() {
    const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    const int n = static_cast<int>(std::sqrt(memory / 8.0 / 24.0) * 1.05) + 15;
    return n > 16384 ? 0 : n / 15 + 1;
}

TEST(MemoryRun, HugeDeclaredBasisIsRefusedBeforeAllocating) {
    const int shells = too_many_shells();
    if (shells == 0) GTEST_SKIP() << "this machine's memory holds every basis the readers accept";
    const int n = 15 * shells;
    const std::string dir = make_temp_dir();

    std::string molden = "[Molden Format]\n[Atoms] AU\nH 1 1 0.0 0.0 0.0\n[GTO]\n1 0\n";
    for (int s = 0; s < shells; ++s) molden += " k 1 1.00\n 1.0 1.0\n";
    molden += "\n[MO]\n Ene= -0.5\n Spin= Alpha\n Occup= 2.0\n " + std::to_string(n) + " 1.0\n";
    write_text(dir + "/big.molden", molden);

    std::string shell_list;
    for (int s = 0; s < shells; ++s)
        shell_list += std::string(s ? ", " : "") + "{\"Shell\": \"j\", \"Exponents\": [1.0], \"Coefficients\": [1.0]}";
    write_text(dir + "/big.json", "{\"Molecule\": {\"Atoms\": [{\"ElementNumber\": 1, \"Coords\": [0, 0, 0], \"Basis\": [" +
                                      shell_list + "]}], \"MolecularOrbitals\": {\"MOs\": [{\"Occupancy\": 2.0, "
                                      "\"MOCoefficients\": [1.0]}]}}}");

    for (const std::string name : {"big.molden", "big.json"}) {
        SCOPED_TRACE(name);
        const RunResult r = run_pravik("-i " + shq(dir + "/" + name), "", dir);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, ": a basis of " + std::to_string(n) + " functions needs about ")) << r.out;
        EXPECT_TRUE(contains(r.out, "  ERROR: Failed to parse input file.\n")) << r.out;
        EXPECT_EQ(r.err, "STOP 1\n");
    }
}

}  // namespace
}  // namespace pravik
