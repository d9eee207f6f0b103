#include "driver/main.h"

#include "core/console.h"

namespace pravik {

int program_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    con_line("Pravik: one-electron density analysis (command line under construction)");
    return 0;
}

}  // namespace pravik
