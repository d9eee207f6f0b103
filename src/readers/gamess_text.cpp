#include "readers/gamess_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "core/console.h"
#include "platform/large_pages.h"
#include "platform/number_parse.h"
#include "core/fortran_format.h"
#include "core/text.h"

namespace pravik {

namespace {

// The value token after the "=" that follows the first occurrence of key (steps shared by the
// KEY=value readers and the summary-line integer): first character after the "=" that is neither
// a blank nor a tab, up to the next blank or tab or the end of the trimmed line. Empty when none.
std::string_view token_after_eq(std::string_view line, std::size_t eq) {
    const std::size_t e = trimmed_right(line).size();
    std::size_t b = eq + 1;
    while (b < e && is_blank_or_tab(line[b])) ++b;
    if (b >= e) return {};
    std::size_t k = b;
    while (k < e && !is_blank_or_tab(line[k])) ++k;
    return line.substr(b, k - b);
}

void kv_value(std::string_view line, std::string_view key, std::size_t width, std::string& value) {
    line = line.substr(0, std::min<std::size_t>(line.size(), 256));
    key = trimmed_right(key);
    if (key.empty()) return;
    const std::size_t pos = line.find(key);
    if (pos == std::string_view::npos) return;
    if (pos > 0 && !is_blank_or_tab(line[pos - 1])) return;
    const std::size_t eq = line.find('=', pos);
    if (eq == std::string_view::npos) return;
    const std::string_view tok = token_after_eq(line, eq);
    if (tok.empty()) return;
    value.assign(tok.substr(0, std::min(width, tok.size())));
}

void report(const char* what, const std::string& name) { con_line(std::string("  gamess: ") + what + name); }

}  // namespace

void gamess_index_lines(gamess_text& text) {
    const std::string& b = text.buffer;
    const std::int64_t size = static_cast<std::int64_t>(b.size());
    const std::int64_t n_lf = std::count(b.begin(), b.end(), '\n');
    text.line_starts.assign(static_cast<std::size_t>(n_lf + 1), 0);
    text.line_lens.assign(static_cast<std::size_t>(n_lf + 1), 0);
    std::int64_t k = 0, s = 0;
    for (std::int64_t p = 0; p < size; ++p) {
        if (b[static_cast<std::size_t>(p)] != '\n') continue;
        std::int64_t len = p - s;
        if (len > 0 && b[static_cast<std::size_t>(p - 1)] == '\r') --len;
        text.line_starts[static_cast<std::size_t>(k)] = s;
        text.line_lens[static_cast<std::size_t>(k)] = len;
        ++k;
        s = p + 1;
    }
    if (s < size) {
        text.line_starts[static_cast<std::size_t>(k)] = s;
        text.line_lens[static_cast<std::size_t>(k)] = size - s;
        ++k;
    }
    text.n_lines = static_cast<int>(k);
}

void gamess_read_lines(const std::string& file_name, gamess_text& text, int& status) {
    namespace fs = std::filesystem;
    status = 0;
    text = gamess_text{};
    const std::string name = trim_right(file_name);
    std::error_code ec;
    if (name.empty() || !fs::exists(name, ec)) {
        report("file not found: ", name);
        status = 1;
        return;
    }
    const std::uintmax_t size = fs::file_size(name, ec);
    if (ec || size == 0) {
        report("empty file: ", name);
        status = 1;
        return;
    }
    if (size > static_cast<std::uintmax_t>(gamess_max_file_bytes)) {
        report("file too large (more than 2 GiB): ", name);
        status = 1;
        return;
    }
    // O_NONBLOCK: something that replaced the file by a pipe since the size was asked must not
    // block the open; it is refused below as not a regular file.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        report("cannot open file: ", name);
        status = 1;
        return;
    }
    try {
        assign_on_large_pages(text.buffer, static_cast<std::size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
        ::close(fd);
        report("cannot open file: ", name);
        status = 1;
        return;
    }
    std::size_t done = 0;
    bool failed = false;
    while (done < text.buffer.size()) {
        const ssize_t r = ::read(fd, text.buffer.data() + done, text.buffer.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed = true;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (failed) {
        text = gamess_text{};
        report("read error on file: ", name);
        status = 1;
        return;
    }
    // A file that became shorter since its size was asked: only the bytes read are text.
    text.buffer.resize(done);
    if (done == 0) {
        text = gamess_text{};
        report("empty file: ", name);
        status = 1;
        return;
    }
    drop_utf8_byte_order_mark(text.buffer);
    gamess_index_lines(text);
}

std::string_view gamess_line_view(const gamess_text& text, int i, int width) {
    if (i < 1 || i > text.n_lines || width <= 0) return {};
    const std::int64_t len = std::min<std::int64_t>(text.line_lens[static_cast<std::size_t>(i - 1)], width);
    if (len <= 0) return {};
    return std::string_view(text.buffer).substr(static_cast<std::size_t>(text.line_starts[static_cast<std::size_t>(i - 1)]),
                                                static_cast<std::size_t>(len));
}

std::string gamess_line256(const gamess_text& text, int i) { return fixed_field(std::string(gamess_line_view(text, i, 256)), 256); }

std::string gamess_line512(const gamess_text& text, int i) { return fixed_field(std::string(gamess_line_view(text, i, 512)), 512); }

int gamess_find_line(const gamess_text& text, std::string_view marker, int start) {
    if (start < 1) start = 1;
    if (marker.size() > 256) return 0;
    // A marker that ends in blanks may reach into the blank padding of a short line: such lines
    // are searched as their padded 256-character text.
    const bool needs_padding = !marker.empty() && marker.back() == ' ';
    char padded[256];
    for (int i = start; i <= text.n_lines; ++i) {
        std::string_view s = gamess_line_view(text, i, 256);
        if (needs_padding) {
            std::memcpy(padded, s.data(), s.size());
            std::memset(padded + s.size(), ' ', 256 - s.size());
            s = std::string_view(padded, 256);
        }
        if (s.find(marker) != std::string_view::npos) return i;
    }
    return 0;
}

void gamess_find_int_after_eq(const gamess_text& text, std::string_view phrase, int& value) {
    const int i = gamess_find_line(text, phrase, 1);
    if (i == 0) return;
    const std::string_view line = gamess_line_view(text, i, 256);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view tok = token_after_eq(line, eq);
    if (tok.empty()) return;
    first_list_int(tok.substr(0, std::min<std::size_t>(tok.size(), 32)), value);
}

void gamess_kv_value8(std::string_view line, std::string_view key, std::string& value) { kv_value(line, key, 8, value); }

void gamess_kv_value32(std::string_view line, std::string_view key, std::string& value) { kv_value(line, key, 32, value); }

void gamess_kv_int(std::string_view line, std::string_view key, int& value) {
    std::string field;
    gamess_kv_value32(line, key, field);
    if (field.empty()) return;
    first_list_int(field, value);
}

void parse_trailing_reals(std::string_view line, int n, double* reals, int& status) {
    status = 0;
    if (n <= 0) return;
    line = line.substr(0, std::min<std::size_t>(line.size(), 512));
    // The last n tokens, found from the end of the line backwards, so that a line of any number
    // of leading fields costs no more than its length.
    constexpr int max_tokens = 64;
    if (n > max_tokens) {
        status = -1;
        return;
    }
    std::size_t tb[max_tokens], te[max_tokens];
    std::size_t p = line.size();
    while (p > 0 && line[p - 1] == ' ') --p;
    int found = 0;
    while (found < n) {
        while (p > 0 && is_blank_or_tab(line[p - 1])) --p;
        if (p == 0) break;
        const std::size_t e = p;
        while (p > 0 && !is_blank_or_tab(line[p - 1])) --p;
        tb[n - 1 - found] = p;
        te[n - 1 - found] = e;
        ++found;
    }
    if (found < n) {
        status = -1;
        return;
    }
    for (int k = 0; k < n; ++k) {
        const std::string_view tok = line.substr(tb[k], te[k] - tb[k]);
        // A token with a comma is not one number.
        if (tok.find(',') != std::string_view::npos || !list_real(tok, reals[k])) {
            status = 1;
            return;
        }
    }
}

}  // namespace pravik
