// File URLs, and the triple lines in which they travel.
#include "jobtools/jobcontent/lines.h"

#include <cstdlib>

#include "fuzz/target.h"
#include "libqmcgen/url_coding.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

/// The buffers fit some results and not others.
void translateInBuffers(const std::string& text) {
  for (const auto translate : {qm_translate_path_to_url, qm_translate_path_from_url}) {
    for (const int size : {1, static_cast<int>(text.size()) + 1}) {
      std::vector<char> buffer(size);
      int isUrl = 0;
      require(translate(text.c_str(), buffer.data(), size, &isUrl) < size);
    }
  }
}

void requireRoundTrip(const std::string& path) {
  std::string line = tripleLine(path, 7);
  const auto triple = readTriple(openText(line).get());
  require(triple && triple->dentry == 7 && urlToPath(triple->path) == path);
}

}  // namespace

bool consume(const std::string& bytes) {
  translateInBuffers(bytes);
  requireRoundTrip('/' + bytes.substr(0, bytes.find('\0')));

  std::string list = bytes + '\n';
  const InputStream stream = openText(list);
  int paths = 0;
  while (const auto triple = readTriple(stream.get())) paths += urlToPath(triple->path).has_value();
  return paths > 0;
}

std::vector<std::string> seeds() { return {"/bin/ls 12 12\n/etc/motd 0 7", "file:///etc/it%27s%20odd 2147483647 1"}; }
