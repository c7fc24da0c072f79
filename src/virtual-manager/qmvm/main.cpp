#include "common/options/tool.h"
#include "virtual-manager/qmvm/commands.h"

int main(int argc, char** argv) { return tool::runClient(argc, argv, qmvmMain); }
