#pragma once
// The FCHK round-trip validation (--test-roundtrip): the wavefunction record is written as an
// FCHK file, read back by the FCHK reader into a second record, and the two AO densities are
// compared.
#include <string>

#include "core/types.h"

namespace pravik {

// Name of the default round-trip file before it is made unique: the directory ($TMPDIR when set
// and not empty, else /tmp, without trailing slashes), '/', the input's stem, ".roundtrip.".
// The file itself is "<prefix>XXXXXX.fchk" with six random characters.
std::string roundtrip_default_prefix(const std::string& input_file);

// Runs the test and returns the exit status: 0 PASS, 1 FAIL or any error (its lines printed).
// file_arg is the FILE given with the option (used as given, links followed) or blank: then a
// new file with a unique name is created exclusively, never through an existing name or link.
// The file stays on disk. The second record is cleared here; wf is only read.
int run_roundtrip_test(const wavefunction& wf, const std::string& input_file, const std::string& file_arg);

}  // namespace pravik
