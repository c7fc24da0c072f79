#include "import/srcload/source_import.h"

int main(int argc, char** argv) { return executeTool<SourceImport>(argc, argv); }
