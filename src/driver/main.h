#pragma once

namespace pravik {

// The main program: banner, options, and the stage sequence of one run. Returns the exit status.
int program_main(int argc, char** argv);

}  // namespace pravik
