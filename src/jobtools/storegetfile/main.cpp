#include "common/options/tool.h"
#include "jobtools/storegetfile/storegetfile.h"

int main(int argc, char** argv) { return tool::run(argc, argv, storegetfile); }
