// The steps from a job to its image, all inside the job's folder.
//
// The tools behind them carry on past single failures and still end with status 0, so each step also reads their
// messages. A step that failed in either way throws, with a reason that is meant for the administrator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_lock.h"
#include "common/files.h"
#include "common/process.h"
#include "common/process_tree.h"

/// What becomes of a build if a blueprinted program needs a library or an interpreter that its family lacks.
enum class UnmetNeeds { Fail, Pass };

/// A reason as the job's status shows it: a repository error in one line, with the database's words but without the
/// statement; any other as it is.
std::string withoutStatement(std::string_view reason);

class ImageBuilder {
 public:
  explicit ImageBuilder(int jobID);
  ImageBuilder(const ImageBuilder&) = delete;
  ImageBuilder& operator=(const ImageBuilder&) = delete;

  /// Takes the job's folder, or makes it, waiting while another build of the job has it.
  void takeFolder();
  /// Clears away whatever an earlier build has left in it, its image and its log first.
  void clearFolder();
  /// Expands the recipe into the job's contents and the script that writes them.
  void fillJob(UnmetNeeds unmetNeeds);
  void writeTree();
  /// Returns the size of the archive.
  std::uintmax_t packTree();

  /// Removes the archive. All else stays, for whoever looks for the cause, and a folder whose clearing has not begun
  /// keeps the earlier build whole.
  void abandon() noexcept;
  /// Says why the build failed in its log, once its folder is as it stays.
  void logFailure(std::string_view reason) noexcept;

 private:
  /// Reads a tool's messages, one a line, for one that means that the image is incomplete, and returns the reason.
  using FailureTest = std::function<std::optional<std::string>(const std::vector<std::string>& lines)>;

  void runStep(std::string_view name, Command command, const FailureTest& findFailure = {});
  /// Runs the step in a namespace of its own where the kernel gives one; the first refusal is said in the log.
  StepEnd awaitStep(const Command& command);
  /// Ends what the step left running, and removes its temporary files.
  void endStep() const;
  std::string listTree() const;

  int jobID_;
  std::filesystem::path folder_;
  std::optional<BuildLock> lock_;
  std::optional<BuildMark> mark_;
  StepConfinement confinement_;
  /// Whether the steps that write and pack the tree run under fakeroot, since this process cannot make devices.
  bool fakeRoot_ = false;
  /// Whether the folder has begun to give up the earlier build, which then can no longer be kept whole.
  bool clearing_ = false;
  /// What this build said of ending what an earlier build left, if it ended anything: its log is not open yet then.
  std::string endedEarlier_;
  /// Whether the log has said that the steps run without a namespace of their own.
  bool unconfinedSaid_ = false;
  /// And that they see the host's /proc.
  bool hostProcSaid_ = false;
  FileDescriptor log_;
};
