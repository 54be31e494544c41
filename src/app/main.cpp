// The program's entry point; everything else lives in the app library.
#include "app/run.h"

int main(int argc, char** argv) { return app::program_main(argc, argv); }
