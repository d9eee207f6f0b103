/*
 * Checks console output byte for byte against text assembled by small helpers here. Most tests
 * capture standard output in-process, where progress calls print at most a label. The bar on a
 * live terminal needs a second process, so the test binary starts itself again with one disabled
 * test selected, once under a pseudo-terminal and once through a pipe, and compares what lies
 * between two markers. The quiet flag is shared by the whole process, so tests that depend on it
 * set it themselves. Build-age checks combine fixed dates with a separate calculation for today.
 */
#include "core/console.h"
#include "core/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "test_support.h"

namespace pravik {
namespace {

using test::capture_stdout;

// The bar is 40 cells wide, so hashes must lie in 0 to 40; a value outside that range turns into a
// huge unsigned length and the string constructor throws.
std::string bar(int hashes) { return std::string(hashes, '#') + std::string(40 - hashes, '+'); }

// The text drawn for p percent with a given label (four blanks when none).
std::string drawn(const std::string& label, int hashes, const std::string& pct) {
    // The leading carriage return makes each redraw overwrite the previous one on the same line.
    // pct arrives already padded to four characters, such as "  57".
    return "\r" + (label.empty() ? std::string("    ") : label) + bar(hashes) + pct + "%";
}

TEST(Console, ProgressDrawBarTable) {
    struct Case {
        int percent;
        int hashes;
        const char* pct;
    };
    // The hash count is 40 * percent / 100 rounded down: 2 gives 0.8 and no hash, 3 gives 1.2 and
    // one, 99 gives 39.6 and 39, so the bar is full only at 100.
    const std::vector<Case> cases = {
        {0, 0, "   0"}, {2, 0, "   2"}, {3, 1, "   3"}, {57, 22, "  57"}, {99, 39, "  99"}, {100, 40, " 100"},
    };
    for (const auto& c : cases) {
        std::string out = capture_stdout([&] {
            progress_begin(0);  // no label, nothing drawn off a terminal
            progress_draw(c.percent);
            progress_end();
        });
        EXPECT_EQ(out, drawn("", c.hashes, c.pct)) << c.percent;
    }
}

TEST(Console, ProgressOffTerminalPrintsLabelOnce) {
    console_flags.quiet = false;
    std::string out = capture_stdout([] {
        progress_begin(7, "  Evaluating grid");
        for (int k = 0; k < 7; ++k) progress_step();
        progress_set(50);
        progress_end();
    });
    // The leading newline is the blank line that progress_begin adds unless its third argument is
    // false; the seven steps and the set to 50 add nothing here.
    EXPECT_EQ(out, "\n  Evaluating grid\n");
    out = capture_stdout([] {
        progress_begin(0, "label without total", false);
        progress_end();
        progress_begin(5);  // no label: nothing at all
        progress_step(5);
        progress_end();
    });
    EXPECT_EQ(out, "label without total\n");
}

TEST(Console, ProgressQuietPrintsNothing) {
    console_flags.quiet = true;
    std::string out = capture_stdout([] {
        progress_begin(3, "quiet task");
        progress_step();
        progress_set(80);
        progress_end();
    });
    // The flag outlives this test, so it is put back for tests that run later in the same process.
    console_flags.quiet = false;
    EXPECT_EQ(out, "");
}

// The progress sequence the pseudo-terminal and pipe tests run in a child process (disabled in
// ordinary runs; the parent tests below start it).
TEST(Console, DISABLED_ProgressChild) {
    // The markers let child_output cut away the test framework's own printing around the sequence.
    std::fputs("<<<", stdout);
    console_flags.quiet = false;
    progress_begin(7, "Task ");
    for (int k = 0; k < 7; ++k) progress_step();
    progress_end();
    progress_begin(4);
    progress_set(10);
    progress_set(-5);  // clamped to 0: below the last percentage, no redraw
    // Values above 100 are drawn as 100, and the following progress_end(false) closes the line
    // without drawing the bar again.
    progress_set(150);
    progress_end(false);
    progress_begin(200, "Half ", false);
    progress_step(3);  // 1 %
    progress_step(1);  // 2 %
    progress_step(1);  // still 2 %: no redraw
    progress_end(false);
    // A quiet task ahead of the closing marker must leave no trace, so neither parent test expects
    // text for it.
    console_flags.quiet = true;
    progress_begin(3, "Quiet ");
    progress_step();
    progress_end();
    console_flags.quiet = false;
    std::fputs(">>>", stdout);
    std::fflush(stdout);
}

std::string self_path() {
    char buf[4096];
    // readlink does not add a terminating zero, so the string is built from the returned length. A
    // failed call gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Returns only the command's standard output. The exit status is dropped and a failed popen gives
// an empty string, so a failure shows up as missing markers in child_output.
std::string run_command(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// What the child printed between its markers; a terminal's "\r\n" line ends become "\n".
std::string child_output(const std::string& raw) {
    std::size_t a = raw.find("<<<"), b = raw.find(">>>");
    // Without both markers in order, the raw text is returned behind a prefix, so the comparison
    // fails and its message shows what the child printed.
    if (a == std::string::npos || b == std::string::npos || b < a) return "(no child output) " + raw;
    std::string s = raw.substr(a + 3, b - a - 3), out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        // Only a carriage return directly before a newline is dropped; the lone ones that start
        // each bar redraw must survive for the comparison.
        if (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') continue;
        out += s[k];
    }
    return out;
}

std::string child_command() {
    // The filter alone would not run a test whose name starts with DISABLED_, hence the extra
    // flag.
    return test::shq(self_path()) + " --gtest_also_run_disabled_tests --gtest_filter=Console.DISABLED_ProgressChild";
}

TEST(Console, ProgressOnPseudoTerminal) {
    // script gives the child a terminal as standard output. The command already contains a quoted
    // path and is quoted again as a whole, so that it reaches script as one argument.
    std::string raw = run_command("script -qec " + test::shq(child_command()) + " /dev/null </dev/null");
    std::string expect = "\nTask " + drawn("Task ", 0, "   0");
    // Percentages after each of seven steps, rounded down: 100 * 4 / 7 is 57, which fills 40 * 57
    // / 100 = 22 cells.
    const int steps[7] = {14, 28, 42, 57, 71, 85, 100};
    for (int p : steps) expect += drawn("Task ", 40 * p / 100, p < 100 ? "  " + std::to_string(p) : " 100");
    // progress_end() draws the full bar once more before the newline, so 100 % appears twice for
    // this task.
    expect += drawn("Task ", 40, " 100") + "\n";
    // Unlabelled task: 0 % at the start, 10 %, 100 % from 150, no final redraw.
    expect += drawn("", 0, "   0") + drawn("", 4, "  10") + drawn("", 40, " 100") + "\n";
    // Labelled without a leading blank: 0, 1, 2 %, end without completing.
    expect += "Half " + drawn("Half ", 0, "   0") + drawn("Half ", 0, "   1") + drawn("Half ", 0, "   2") + "\n";
    EXPECT_EQ(child_output(raw), expect);
}

TEST(Console, ProgressPiped) {
    std::string raw = run_command(child_command() + " </dev/null | cat");
    EXPECT_EQ(child_output(raw), "\nTask \nHalf \n");  // labels only, the second without a blank line
}

TEST(Console, CenterText80Table) {
    struct Case {
        std::string text;
        std::string expect;
    };
    const std::string t78(78, 'x'), t100 = std::string(80, 'a') + std::string(20, 'b');
    // Text beyond 80 characters is cut and trailing blanks are dropped before centring, while
    // leading ones count as text. An odd remainder puts the extra blank on the right: "abc" leaves
    // 77, split 38 and 39.
    const std::vector<Case> cases = {
        {t78, " " + t78 + " "},
        {t100, std::string(80, 'a')},
        {"", std::string(80, ' ')},
        {"abc   ", std::string(38, ' ') + "abc" + std::string(39, ' ')},
        {"  ab", std::string(38, ' ') + "  ab" + std::string(38, ' ')},
        {std::string(79, 'y'), std::string(79, 'y') + " "},
    };
    for (const auto& c : cases) {
        std::string r = center_text80(c.text);
        EXPECT_EQ(r.size(), 80u);
        EXPECT_EQ(r, c.expect) << c.text;
    }
}

TEST(Console, BuildIsOldOnTable) {
    struct Case {
        int y, m, d;
        bool old;
    };
    // With a build on 4 June, 9 July is day 35 and not yet old, while 10 July is day 36 and is.
    // Dates before the build are never old.
    const std::vector<Case> cases = {
        {2026, 7, 9, false},  {2026, 7, 10, true}, {2026, 6, 4, false},  {2026, 1, 1, false},
        {2027, 3, 1, true},   {2026, 12, 16, true}, {2025, 12, 31, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_is_old_on("2026-Jun-04", c.y, c.m, c.d), c.old) << c.y << "-" << c.m << "-" << c.d;
    // Month letters in either case; a malformed date is never old.
    EXPECT_TRUE(date_is_old_on("2026-JUN-04", 2026, 7, 10));
    for (const char* bad : {"2026-Jux-04", "2026-06-04", "26-Jun-04", ""}) EXPECT_FALSE(date_is_old_on(bad, 2030, 1, 1)) << bad;
}

// Days since the build, worked out independently with the standard calendar.
long days_since_build_today() {
    using namespace std::chrono;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    sys_days today = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                     day{static_cast<unsigned>(local.tm_mday)};
    const std::string b(build_date());
    static const char* names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned m = 0;
    for (unsigned k = 0; k < 12; ++k)
        if (b.substr(5, 3) == names[k]) m = k + 1;
    // The date has the form YYYY-Mon-DD, so year, month name and day start at offsets 0, 5 and 9.
    sys_days built = year{std::stoi(b.substr(0, 4))} / month{m} / day{static_cast<unsigned>(std::stoi(b.substr(9, 2)))};
    return (today - built).count();
}

TEST(Console, BuildAgeNoticeFollowsTodaysDate) {
    bool old = days_since_build_today() > 35;
    EXPECT_EQ(build_is_old(), old);
    std::string out = capture_stdout([] { print_build_age_notice(); });
    std::string no_blank = capture_stdout([] { print_build_age_notice(false); });
    // For a recent build the notice must stay silent in both forms, and the layout checks below
    // are not reached.
    if (!old) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(no_blank, "");
        return;
    }
    const std::string bangs = "  " + std::string(84, '!');
    const std::string empty_row = "  !!" + std::string(80, ' ') + "!!";
    std::string wave;
    // The 51 characters start and end with a dash; with 14 blanks before and 15 after they fill
    // the 80 columns between the borders.
    for (int k = 0; k < 51; ++k) wave += k % 2 ? '~' : '-';
    const std::string body =
        bangs + "\n" + empty_row + "\n" +
        "  !! This build of Pravik is over a month old; a newer release may be available at  !!\n" +
        empty_row + "\n" + "  !!" + center_text80("https://pravik.org/download") + "!!\n" + "  !!" +
        std::string(14, ' ') + wave + std::string(15, ' ') + "!!\n" + bangs + "\n\n";
    EXPECT_EQ(out, "\n" + body);
    EXPECT_EQ(no_blank, body);
    std::size_t start = 0;
    // Each line must be empty or 86 wide: 2 blanks, 2 marks, 80 columns and 2 marks. The body ends
    // in a newline, so find succeeds on every pass.
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        std::size_t len = end - start;
        EXPECT_TRUE(len == 0 || len == 86) << body.substr(start, len);
        start = end + 1;
    }
}

// Trailing blanks are removed from the unit before it is repeated, but leading ones stay, so " a"
// twice gives " a a". An all-blank unit or a count of zero gives an empty string.
TEST(Console, RepeatTrimmed) {
    EXPECT_EQ(repeat_trimmed("ab  ", 3), "ababab");
    EXPECT_EQ(repeat_trimmed(" a", 2), " a a");
    EXPECT_EQ(repeat_trimmed("-", 0), "");
    EXPECT_EQ(repeat_trimmed("   ", 4), "");
    EXPECT_EQ(repeat_trimmed("=", 70), std::string(70, '='));
}

}  // namespace
}  // namespace pravik
