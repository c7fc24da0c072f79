#include "daemons/qmhinvd/unfinished.h"

#include "common/files.h"
#include "common/kept_list.h"
#include "common/mac_address.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0640;

}  // namespace

UnfinishedRegistrations::UnfinishedRegistrations(fs::path file, const HinvFlags& flags) : file_(std::move(file)) {
  removeUnfinishedReplacements(file_);
  const auto take = [&](std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const auto id = text::toNumber<int>(line.substr(0, blank));
    const std::string_view mac = line.substr(blank + 1);
    if (!id || *id < 0 || !parseMacAddress(mac)) return false;
    machines_[std::string(mac)] = *id;
    return true;
  };
  readKeptList(file_, "registration", take,
               [&](const std::string& message) { flags.log(LOG_WARNING, text::cat("qmhinvd: ", message, '\n')); });
}

std::optional<int> UnfinishedRegistrations::find(const std::string& mac) const {
  const auto entry = machines_.find(mac);
  if (entry == machines_.end()) return std::nullopt;
  return entry->second;
}

void UnfinishedRegistrations::keep(const std::string& mac, int machineID) {
  if (!parseMacAddress(mac)) return;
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
