#include "common/options/tool.h"
#include "tools/movejobqueue/move_job_queue.h"

int main(int argc, char** argv) { return tool::runClient(argc, argv, moveJobQueue); }
