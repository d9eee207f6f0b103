#include "platform/startup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

namespace pravik {
namespace {

TEST(ReexecThreadCount, SearchRules) {
    struct tc {
        std::vector<std::string> args;
        int expected;
    };
    const std::vector<tc> cases = {
        {{"pravik"}, 1},
        {{"pravik", "--help"}, 1},                             // two entries: no search
        {{"pravik", "-n", "4", "-i", "x.fchk"}, 4},
        {{"pravik", "-i", "x.fchk", "--ncores", "3"}, 3},
        {{"pravik", "-i", "x.fchk", "-n"}, 1},                 // the last argument is never examined
        {{"pravik", "-n", "0", "-i", "x.fchk"}, 1},
        {{"pravik", "-n", "-3", "-i", "x.fchk"}, 1},
        {{"pravik", "-n", "2", "--ncores", "6"}, 2},           // the first match counts
        {{"pravik", "-n", "  +7xyz", "-q"}, 7},                // C conversion: blanks, sign, stops at non-digit
        {{"pravik", "-n", "abc", "-q"}, 1},                    // no digits give 0
        {{"pravik", "-n=4", "-q", "-i"}, 1},                   // a joined value does not match
        {{"pravik", "--ncores4", "-q", "-i"}, 1},
        {{"pravik", "-i", "-n", "5"}, 5},                      // the last-but-one argument is examined
        {{"pravik", "-n", "4294967297", "-q"}, 1},             // low 32 bits of 2^32+1 are 1
        {{"pravik", "-n", "4294967298", "-q"}, 2},
    };
    for (const tc& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(reexec_thread_count(c.args, 1), c.expected);
    }
    // A default below 1 becomes 1.
    EXPECT_EQ(reexec_thread_count({"pravik"}, 0), 1);
    EXPECT_EQ(reexec_thread_count({"pravik", "-n", "0", "-q"}, -5), 1);
    EXPECT_EQ(reexec_thread_count({"pravik", "-q", "-v"}, 3), 3);
}

TEST(HugePageHeapTunables, AddedOnceBehindTheUsersOwn) {
    struct tc {
        const char* current;
        std::string expected;
    };
    const std::vector<tc> cases = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},  // the user's choice stays
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.current ? c.current : "(unset)");
        EXPECT_EQ(huge_page_heap_tunables(c.current), c.expected);
    }
}

// The cores a thread count is capped at are those the OpenMP runtime counts for this process.
TEST(UsableCores, AgreeWithTheRuntime) {
    EXPECT_GE(usable_cores(), 1);
    EXPECT_EQ(usable_cores(), omp_get_num_procs());
}

TEST(StoredArguments, FetchedByPosition) {
    std::string a0 = "prog", a1 = "-i", a2 = std::string(2000, 'p') + ".fchk";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    store_arguments(3, argv);
    EXPECT_EQ(argument_count(), 2);
    EXPECT_EQ(get_argument(0), "prog");
    EXPECT_EQ(get_argument(2), a2);  // whole, not cut
    EXPECT_EQ(get_argument(3), "");
    EXPECT_EQ(get_argument(-1), "");
}

}  // namespace
}  // namespace pravik
