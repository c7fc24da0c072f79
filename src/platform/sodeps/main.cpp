#include "common/options/tool.h"
#include "platform/sodeps/sodeps.h"

int main(int argc, char** argv) { return tool::run(argc, argv, sodeps); }
