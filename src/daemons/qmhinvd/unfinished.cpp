#include "daemons/qmhinvd/unfinished.h"

#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0640;

}  // namespace

UnfinishedRegistrations::UnfinishedRegistrations(fs::path file) : file_(std::move(file)) {
  removeUnfinishedReplacements(file_);
  const auto lines = readFileIfThere(file_);
  if (!lines) return;
  for (const std::string& line : text::split(*lines, '\n')) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    if (const auto id = text::toNumber<int>(std::string_view(line).substr(0, blank)); id && *id >= 0) {
      machines_[line.substr(blank + 1)] = *id;
    }
  }
}

std::optional<int> UnfinishedRegistrations::find(const std::string& mac) const {
  const auto entry = machines_.find(mac);
  if (entry == machines_.end()) return std::nullopt;
  return entry->second;
}

void UnfinishedRegistrations::keep(const std::string& mac, int machineID) {
  if (mac.find('\n') != std::string::npos) return;
  auto machines = machines_;
  machines[mac] = machineID;
  replace(std::move(machines));
}

void UnfinishedRegistrations::finish(const std::string& mac) {
  if (!machines_.contains(mac)) return;
  auto machines = machines_;
  machines.erase(mac);
  replace(std::move(machines));
}

void UnfinishedRegistrations::replace(std::map<std::string, int> machines) {
  if (machines.empty()) {
    fs::remove(file_);
  } else {
    std::string lines;
    for (const auto& [mac, id] : machines) lines += text::cat(id, ' ', mac, '\n');
    replaceFile(file_, lines, kFileMode);
  }
  machines_ = std::move(machines);
}
