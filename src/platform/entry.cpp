// Process entry: hands the arguments to the main program.
#include "driver/main.h"

int main(int argc, char** argv) { return pravik::program_main(argc, argv); }
