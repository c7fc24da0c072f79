#include "common/options/tool.h"
#include "tools/symtreepack/symtreepack.h"

int main(int argc, char** argv) { return tool::run(argc, argv, symtreepack); }
