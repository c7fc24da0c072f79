#include <cstdint>

#include "common/text.h"
#include "fuzz/target.h"

/// scripts/fuzz runs us in our corpus.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  int number = 0;
  for (const std::string& seed : seeds()) writeFile(text::cat("seed-", ++number), seed);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  consume({data, data + size});
  return 0;
}
