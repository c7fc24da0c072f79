// The architecture word of a run. It is also the name of a directory on the medium, so any word is allowed.
#pragma once

#include <string>

#include "common/text.h"

struct Architecture {
  std::string word;

  bool isI386() const { return text::equalsIgnoringCase(word, "I386"); }
  bool isAmd64() const { return text::equalsIgnoringCase(word, "AMD64"); }
};
