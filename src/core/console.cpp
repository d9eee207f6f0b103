#include "core/console.h"

#include <cstdio>
#include <cstdlib>

namespace pravik {

ConsoleFlags console_flags;
int warning_count = 0;

void con_write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void con_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void con_line() { std::fputc('\n', stdout); }

void con_flush() { std::fflush(stdout); }

void stop_program(int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "STOP %d\n", status);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace pravik
