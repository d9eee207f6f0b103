#pragma once
#include "core/types.h"

namespace pravik {

// The run's one wavefunction record: filled by the chosen reader, read by every later stage.
extern wavefunction wf;

// The main program: thread set-up, banner, options, and the stage sequence of one run. Returns
// the exit status of a normal end (0); every other end is a stop inside.
int program_main(int argc, char** argv);

}  // namespace pravik
