/*
 * Hands the command line to executeTool for GroupImport, and exits with its result.
 */
#include "import/pkgroleload/group_import.h"

int main(int argc, char** argv) { return executeTool<GroupImport>(argc, argv); }
