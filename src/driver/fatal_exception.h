#pragma once
// The last line of defence of the process: an exception that reaches the program's entry, or
// one that cannot be caught there (thrown inside a parallel region or a function that may not
// throw), ends the run like every other fatal error: an "  ERROR: " line on standard output,
// "STOP 1" on standard error, exit status 1.
#include <exception>

namespace pravik {

// "  ERROR: out of memory ..." for std::bad_alloc, "  ERROR: " and the text of any other
// standard exception, a generic line otherwise; then the numeric stop with status 1.
[[noreturn]] void stop_on_exception(std::exception_ptr e);

// Makes std::terminate report the exception in flight (if any) the same way and end the process
// with status 1 at once, without running the exit handlers.
void install_terminate_handler();

}  // namespace pravik
