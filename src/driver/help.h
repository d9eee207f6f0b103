#pragma once
// The two fixed help texts of the command line. Both write to standard output and return; the
// caller decides how the run ends.

namespace pravik {

// End-user help: the option overview, then either the web-page lines or, for an old build, the
// build-age notice.
void print_short_help();
// Developer help: every option with its details (119 lines).
void print_full_help();

}  // namespace pravik
