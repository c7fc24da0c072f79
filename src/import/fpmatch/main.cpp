/*
 * Hands the command line to executeTool for FingerPrintFiles, and exits with its result.
 */
#include "import/fpmatch/finger_print_files.h"

int main(int argc, char** argv) { return executeTool<FingerPrintFiles>(argc, argv); }
