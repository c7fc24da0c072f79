#include "jobtools/jobcontent/stored_paths.h"

#include <vector>

#include "common/options/tool.h"

std::string canonicalize_path(const std::string& path) {
  if (path.empty()) tool::say("Impossible contentload situation, cannot canonicalize path: ");
  std::vector<std::string_view> kept;
  for (std::string_view rest = path; !rest.empty();) {
    const std::string_view component = rest.substr(0, rest.find('/', 1));
    rest.remove_prefix(component.size());
    if (component == "/.." && !kept.empty()) {
      kept.pop_back();
    } else if (component != "/" && component != "/.") {
      kept.push_back(component);
    }
  }
  return text::join(kept, "");
}

std::string_view lastComponent(std::string_view path) { return path.substr(path.rfind('/') + 1); }
