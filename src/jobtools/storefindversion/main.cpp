#include "common/options/tool.h"
#include "jobtools/storefindversion/storefindversion.h"

int main(int argc, char** argv) { return tool::run(argc, argv, storefindversion); }
