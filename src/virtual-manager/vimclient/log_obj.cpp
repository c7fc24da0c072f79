#include "virtual-manager/vimclient/log_obj.h"

#include <array>
#include <ctime>
#include <utility>

int LogObj::setLogFile(std::string name) {
  name_ = std::move(name);
  return 0;
}

int LogObj::open() {
  stream_.reset();
  if (std::FILE* file = std::fopen(name_.c_str(), "a+")) stream_.reset(file, std::fclose);
  return stream_ ? 0 : 1;
}

int LogObj::close() { return stream_ ? std::fflush(std::exchange(stream_, nullptr).get()) : 1; }

int LogObj::printMesg(const char* text) const {
  if (!stream_) return -1;
  const std::time_t now = std::time(nullptr);
  std::array<char, 256> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%a %b %e %T %Z %Y", std::localtime(&now));
  std::fprintf(stream_.get(), "[%s] %s", stamp.data(), text);
  std::fflush(stream_.get());
  return 0;
}
