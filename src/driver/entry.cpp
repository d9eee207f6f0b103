// Process entry: hands the arguments to the main program; no exception leaves the process
// unreported.
#include <exception>

#include "driver/fatal_exception.h"
#include "driver/main.h"

int main(int argc, char** argv) {
    pravik::install_terminate_handler();
    try {
        return pravik::program_main(argc, argv);
    } catch (...) {
        pravik::stop_on_exception(std::current_exception());
    }
}
