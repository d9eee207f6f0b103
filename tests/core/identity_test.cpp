/*
 * Checks where the build date comes from and that it is usable. One part converts the compiler's
 * date text and tests the date built into this binary against the local clock. The other runs the
 * CMake date script as a separate process with a controlled environment and compares the header it
 * writes, so it needs cmake and a shell at test time.
 */
#include "core/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/console.h"
#include "test_support.h"

namespace pravik {
namespace {

TEST(Identity, CompilerDateAsBuildDate) {
    EXPECT_EQ(compiler_date_as_build_date("Dec 17 2026"), "2026-Dec-17");
    // The compiler pads a one-digit day with a blank, which has to become a zero to keep the fixed
    // width.
    EXPECT_EQ(compiler_date_as_build_date("Jun  4 2026"), "2026-Jun-04");
}

TEST(Identity, BuildDateIsADateNotInTheFuture) {
    const std::string d(build_date());
    // This stops the test early, because the substr calls below rely on fixed offsets.
    ASSERT_EQ(d.size(), 11u) << d;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A date the age test can read, and not after tomorrow (the date is taken in UTC).
    EXPECT_TRUE(date_is_old_on(d, local.tm_year + 1900 + 1, local.tm_mon + 1, 1)) << d;
    std::tm tomorrow = local;
    tomorrow.tm_mday += 1;
    // mktime normalises the raised day, so 31 December plus one becomes 1 January of the next
    // year.
    std::mktime(&tomorrow);
    char today_plus[16];
    std::strftime(today_plus, sizeof today_plus, "%Y%m%d", &tomorrow);
    static const char* names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int m = 0;
    for (int k = 0; k < 12; ++k)
        if (d.substr(5, 3) == names[k]) m = k + 1;
    ASSERT_GT(m, 0) << d;
    // Both dates become yyyymmdd numbers, so 2026-Jun-04 is 20260604 and a plain comparison orders
    // them.
    const long built = std::stol(d.substr(0, 4)) * 10000 + m * 100 + std::stol(d.substr(9, 2));
    EXPECT_LE(built, std::stol(today_plus)) << d;
}

// The build step that fixes the date: SOURCE_DATE_EPOCH first, else the last commit's date.
std::string date_header(const std::string& env, const std::string& source_dir) {
    const std::string out = test::make_temp_dir() + "/date.h";
    // env is inserted unquoted so that it can carry several arguments, such as an unset option
    // followed by an assignment.
    const std::string cmd = "env " + env + " cmake -DSOURCE_DIR=" + test::shq(source_dir) + " -DOUTPUT=" +
                            test::shq(out) + " -P " + test::shq(std::string(PRAVIK_SOURCE_DIR) + "/cmake/build_date.cmake");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test::read_file(out);
}

TEST(Identity, BuildDateSources) {
    EXPECT_EQ(date_header("SOURCE_DATE_EPOCH=0", PRAVIK_SOURCE_DIR), "#define PRAVIK_BUILD_DATE \"1970-Jan-01\"\n");
    EXPECT_EQ(date_header("SOURCE_DATE_EPOCH=1780000000", PRAVIK_SOURCE_DIR),
              "#define PRAVIK_BUILD_DATE \"2026-May-28\"\n");
    // Outside a git checkout and without SOURCE_DATE_EPOCH: no date, the compiler's is used.
    const std::string plain = test::make_temp_dir();
    // Pointing GIT_DIR at a path that does not exist keeps git from finding a repository.
    EXPECT_EQ(date_header("-u SOURCE_DATE_EPOCH GIT_DIR=" + plain + "/none", plain),
              "// No source date: the compiler's date is the build date.\n");
    // In the checkout: the last commit's date (UTC).
    const std::string git_out = test::make_temp_dir() + "/git";
    const std::string git = "git -C " + test::shq(PRAVIK_SOURCE_DIR) + " log -1 --format=%ct > " + test::shq(git_out);
    // Where git cannot report a commit, this last check is skipped.
    if (std::system(git.c_str()) == 0) {
        const std::time_t t = std::stol(test::read_file(git_out));
        std::tm utc{};
        gmtime_r(&t, &utc);
        char expect[64];
        std::strftime(expect, sizeof expect, "#define PRAVIK_BUILD_DATE \"%Y-%b-%d\"\n", &utc);
        EXPECT_EQ(date_header("-u SOURCE_DATE_EPOCH", PRAVIK_SOURCE_DIR), expect);
    }
}

}  // namespace
}  // namespace pravik
