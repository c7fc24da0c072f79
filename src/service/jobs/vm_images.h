// The virtual-machine images that jobs have left on disk. The repository does not know them: an entry of an image
// folder belongs to a job if its name holds the job's tag anywhere.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct VMImageKind {
  /// As in the service's VMEnum.
  int code;
  /// Its folder has this name with an "s".
  std::string_view name;
};

/// In the order of preference.
inline constexpr std::array<VMImageKind, 2> vmImageKinds{{{0, "vmdk"}, {1, "ec2"}}};

/// "Machine-7-Job-42-"
std::string vmImageTag(int machineID, int jobID);

/// Reads each folder once at most, so one of these serves all the jobs of a request, and no more.
class VMImages {
 public:
  /// The path of the job's newest image of the first kind that it has; empty if it has none. Failures are only logged.
  std::string findLatestVMImageForJob(int machineID, int jobID);

 private:
  using EntriesByTag = std::unordered_map<std::string, std::vector<std::filesystem::path>>;

  static EntriesByTag readFolder(const VMImageKind& kind);

  std::array<std::optional<EntriesByTag>, vmImageKinds.size()> folders_;
};
