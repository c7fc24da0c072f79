#include <string_view>

#include "common/options/tool.h"
#include "tools/movejobqueue/move_job_queue.h"

// Root takes its queue away from itself in the user's installation; the making, which writes there, is the user's.
int main(int argc, char** argv) {
  const bool making = argc == 2 && std::string_view(argv[1]) == "make";
  return making ? tool::run(argc, argv, moveJobQueue) : tool::runClient(argc, argv, moveJobQueue);
}
