#include "common/tool.h"
#include "tools/symtreepack/symtreepack.h"

int main(int argc, char** argv) { return tool::run(argc, argv, symtreepack); }
