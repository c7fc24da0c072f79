#include "common/files.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace {

// A pipe hands over what has been written so far, at most what it holds, so the reader meets short reads long before
// the end; sizes about the reader's buffer of 64 KiB end just short of it, on it and just past it.
TEST(Files, ReadToEndTakesAllThatIsWrittenUntilTheWriterCloses) {
  for (const std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 3 * 65536UL, 200'001UL}) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    FileDescriptor reader(ends[0]);
    std::string written(size, '\0');
    for (std::size_t i = 0; i < size; ++i) written[i] = static_cast<char>('a' + i % 26);
    std::thread writer([&, end = FileDescriptor(ends[1])]() mutable {
      // Piece by piece, so that the reader finds the pipe short of the next piece as often as not.
      for (std::size_t at = 0; at < size; at += 4000) end.write(std::string_view(written).substr(at, 4000));
      end.close();
    });
    const std::string read = reader.readToEnd();
    writer.join();
    EXPECT_EQ(read.size(), size);
    EXPECT_TRUE(read == written) << "of " << size << " bytes";
  }
}

}  // namespace
