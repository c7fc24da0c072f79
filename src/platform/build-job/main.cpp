#include "common/options/tool.h"
#include "platform/build-job/build_job.h"

int main(int argc, char** argv) { return tool::run(argc, argv, buildJob); }
