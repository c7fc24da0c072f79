#include "common/options/tool.h"
#include "jobtools/storegetreqlist/storegetreqlist.h"

int main(int argc, char** argv) { return tool::run(argc, argv, storegetreqlist); }
