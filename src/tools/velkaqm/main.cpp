#include "common/options/tool.h"
#include "tools/velkaqm/velkaqm.h"

int main(int argc, char** argv) { return tool::run(argc, argv, velkaqm); }
