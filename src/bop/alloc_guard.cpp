/*
 * Reports a non-empty output array on stderr, then ends the process with status 2.
 */
#include "bop/alloc_guard.h"

#include <cstdio>
#include <cstdlib>

#include "core/console.h"

namespace pravik::bop_detail {

void fail_already_allocated(const char* name) {
    con_flush();
    std::fprintf(stderr, "Runtime error: array '%s' is already allocated\n", name);
    std::fflush(stderr);
    // Control must not come back: the header declares this function [[noreturn]].
    std::exit(2);
}

}  // namespace pravik::bop_detail
