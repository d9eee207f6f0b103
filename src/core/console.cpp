#include "core/console.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/fortran_format.h"
#include "core/identity.h"

namespace pravik {

ConsoleFlags console_flags;
int warning_count = 0;
int unwritten_output_count = 0;

namespace {

// What the printed lines said about errors, for the stop of a failed run: whether an error line
// ("  ERROR: ...") has been printed, and the text of the last line that announced an error in
// another form (the title of a boxed message "    ERROR! - ...", or a line of a routine that
// prints "ERROR: ..." with fewer leading blanks).
struct ErrorLineState {
    bool error_line_seen = false;
    std::string last_error_text;
    std::string pending;  // the start of a line written without its line end
    bool line_open = false;
};
ErrorLineState error_lines;
// Console lines may come from the threads of a parallel stage (warnings, progress): the scan of
// what was printed is kept to one thread at a time.
std::mutex error_lines_mutex;

void note_printed_line(std::string_view line) {
    if (line.substr(0, 8) == "  ERROR:") {
        error_lines.error_line_seen = true;
        return;
    }
    std::size_t k = 0;
    while (k < line.size() && line[k] == ' ') ++k;
    std::string_view rest = line.substr(k);
    if (rest.substr(0, 8) == "ERROR! -")
        rest.remove_prefix(8);
    else if (rest.substr(0, 6) == "ERROR:")
        rest.remove_prefix(6);
    else
        return;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    if (!rest.empty()) error_lines.last_error_text = std::string(rest);
}

// Looks at the lines of a console text as they are completed; only the first characters of a
// line matter, so an open line keeps at most those.
void scan_printed(std::string_view text, bool line_end) {
    constexpr std::size_t kKept = 512;
    const std::lock_guard<std::mutex> lock(error_lines_mutex);
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view part = text.substr(0, nl);
        if (error_lines.pending.size() < kKept)
            error_lines.pending.append(part.substr(0, kKept - error_lines.pending.size()));
        if (nl == std::string_view::npos) {
            error_lines.line_open = true;
            break;
        }
        note_printed_line(error_lines.pending);
        error_lines.pending.clear();
        error_lines.line_open = false;
        text.remove_prefix(nl + 1);
    }
    if (line_end) {
        note_printed_line(error_lines.pending);
        error_lines.pending.clear();
        error_lines.line_open = false;
    }
}

// A run that ends with a non-zero status always says so in an "  ERROR: " line: when none was
// printed, the last error text (a box's title) is repeated in that form.
void ensure_error_line(int status) {
    if (status == 0 || error_lines.error_line_seen) return;
    if (error_lines.line_open) std::fputc('\n', stdout);
    const std::string text =
        error_lines.last_error_text.empty() ? "the run stopped with status " + std::to_string(status)
                                            : error_lines.last_error_text;
    std::fputs(("  ERROR: " + text + "\n\n").c_str(), stdout);
}

void reset_error_lines() { error_lines = ErrorLineState{}; }

}  // namespace

void con_write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    scan_printed(text, false);
}

void con_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    scan_printed(text, true);
}

void con_line() {
    std::fputc('\n', stdout);
    scan_printed({}, true);
}

void con_flush() { std::fflush(stdout); }

void (*process_end_hook)(int status) = nullptr;

void stop_program(int status) {
    ensure_error_line(status);
    reset_error_lines();
    std::fflush(stdout);
    std::fprintf(stderr, "STOP %d\n", status);
    std::fflush(stderr);
    if (process_end_hook != nullptr) process_end_hook(status);
    std::exit(status);
}

void end_program(int status) {
    ensure_error_line(status);
    reset_error_lines();
    std::fflush(stdout);
    if (process_end_hook != nullptr) process_end_hook(status);
    std::exit(status);
}

// ---------------------------------------------------------------------------------------------
// Progress line, centring and the build-age notice.

namespace {

struct ProgressState {
    long long total = 0;
    long long done = 0;
    int last_percent = -1;
    bool active = false;
    bool on_terminal = false;
    std::string label;  // empty = no label
};
ProgressState progress;

constexpr std::size_t max_label = 256;
constexpr int bar_width = 40;

// Day number of a proleptic Gregorian date (years counted from March, so that the leap day
// ends a year).
long long days_from_civil(long long y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// Year, month and day of a build date text; false on a malformed date.
bool parse_build_date(std::string_view s, int& y, int& m, int& d) {
    static const char* months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() < 11) return false;
    auto digits = [](std::string_view t, int& out) {
        out = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    if (!digits(s.substr(0, 4), y) || !digits(s.substr(9, 2), d)) return false;
    std::string mon;
    for (char c : s.substr(5, 3)) mon += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == months[k]) m = k + 1;
    return m != 0;
}

}  // namespace

void progress_draw(int percent) {
    int n = std::min(bar_width * percent / 100, bar_width);
    if (n < 0) n = 0;
    std::string line = "\r";
    line += progress.label.empty() ? std::string("    ") : progress.label;
    line.append(static_cast<std::size_t>(n), '#');
    line.append(static_cast<std::size_t>(bar_width - n), '+');
    line += fmt_i(percent, 4);
    line += '%';
    con_write(line);
    con_flush();
}

void progress_begin(int total, std::string_view label, bool leading_blank) {
    if (console_flags.quiet) {
        progress = ProgressState{};
        return;
    }
    progress.total = total;
    progress.done = 0;
    progress.last_percent = -1;
    progress.on_terminal = isatty(1) == 1;
    progress.active = total > 0;
    progress.label = std::string(label.substr(0, std::min(label.size(), max_label)));
    if (progress.label.empty()) {
        if (progress.on_terminal && total > 0) progress_draw(0);
        return;
    }
    if (!progress.on_terminal) {
        if (leading_blank) con_line();
        con_line(progress.label);
        con_flush();
        return;
    }
    if (total <= 0) return;
    if (leading_blank) con_line();
    con_write(progress.label);
    progress_draw(0);
}

void progress_step(int n) {
    if (!progress.active || progress.total <= 0) return;
    progress.done += n;
    long long pct = progress.done * 100 / progress.total;
    int percent = static_cast<int>(std::min<long long>(pct, 100));
    if (percent > progress.last_percent && progress.on_terminal) {
        progress.last_percent = percent;
        progress_draw(percent);
    }
}

void progress_set(int percent) {
    if (!progress.active) return;
    percent = std::clamp(percent, 0, 100);
    if (percent > progress.last_percent && progress.on_terminal) {
        progress.last_percent = percent;
        progress_draw(percent);
    }
}

void progress_end(bool complete) {
    if (progress.active && progress.on_terminal) {
        if (complete) progress_draw(100);
        con_line();
        con_flush();
    }
    progress = ProgressState{};
}

std::string center_text80(std::string_view text) {
    std::size_t n = text.find_last_not_of(' ');
    n = (n == std::string_view::npos) ? 0 : n + 1;
    n = std::min<std::size_t>(n, 80);
    std::string out((80 - n) / 2, ' ');
    out += text.substr(0, n);
    out.resize(80, ' ');
    return out;
}

bool date_is_old_on(std::string_view build, int year, int month, int day) {
    int by, bm, bd;
    if (!parse_build_date(build, by, bm, bd)) return false;
    return days_from_civil(year, month, day) - days_from_civil(by, bm, bd) > 35;
}

bool build_is_old_on(int year, int month, int day) { return date_is_old_on(build_date(), year, month, day); }

bool build_is_old() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return false;
    return build_is_old_on(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void print_build_age_notice(bool leading_blank) {
    if (!build_is_old()) return;
    const std::string bang_rule = "  " + std::string(84, '!');
    const std::string empty_row = "  !!" + std::string(80, ' ') + "!!";
    std::string wave;
    for (int k = 0; k < 51; ++k) wave += (k % 2 == 0) ? '-' : '~';
    if (leading_blank) con_line();
    con_line(bang_rule);
    con_line(empty_row);
    con_line("  !!" +
             center_text80("This build of " + std::string(program_name) +
                           " is over a month old; a newer release may be available at") +
             "!!");
    con_line(empty_row);
    con_line("  !!" + center_text80(project_download_page) + "!!");
    con_line("  !!" + center_text80(wave) + "!!");
    con_line(bang_rule);
    con_line();
}

std::string repeat_trimmed(std::string_view text, int n) {
    std::size_t len = text.find_last_not_of(' ');
    std::string_view t = text.substr(0, len == std::string_view::npos ? 0 : len + 1);
    std::string out;
    if (n <= 0 || t.empty()) return out;
    out.reserve(t.size() * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) out += t;
    return out;
}

}  // namespace pravik
