#include "driver/fatal_exception.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "core/console.h"

namespace pravik {

namespace {

// The error line of an exception (with a leading empty line, which also ends an open stage line).
void print_exception(std::exception_ptr e) {
    std::string line = "  ERROR: unexpected internal failure (unknown exception)";
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        line = "  ERROR: out of memory: the run needs more memory than the machine can give";
    } catch (const std::exception& x) {
        line = std::string("  ERROR: ") + x.what();
    } catch (...) {
    }
    con_line();
    con_line(line);
}

[[noreturn]] void terminate_with_report() {
    print_exception(std::current_exception());
    std::fflush(stdout);
    std::fputs("STOP 1\n", stderr);
    std::fflush(stderr);
    // Other threads may still run: end the process without the exit handlers.
    std::_Exit(1);
}

}  // namespace

void stop_on_exception(std::exception_ptr e) {
    print_exception(e);
    stop_program(1);
}

void install_terminate_handler() { std::set_terminate(terminate_with_report); }

}  // namespace pravik
