#include "common/options/tool.h"
#include "jobtools/contentload/contentload.h"

int main(int argc, char** argv) { return tool::run(argc, argv, contentload); }
