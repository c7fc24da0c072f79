#include "engine/job_writer.h"

#include <thread>

#include "common/tool_failure.h"
#include "libqmrepo/exceptions.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLongestBurst = 50ms;
/// Waiting writers poll, so the lock must stay free for long enough that they notice.
constexpr auto kPauseBetweenBursts = 3ms;

}  // namespace

JobWriter::~JobWriter() {
  try {
    commit();
  } catch (const ToolFailure& failure) {
    log_.error(failure.what());
  }
}

void JobWriter::commit() {
  if (!burst_) return;
  try {
    burst_->commit();
    burst_.reset();
  } catch (const QMRepoException& failure) {
    burst_.reset();
    throw ToolFailure(notStored(failure.message()));
  }
}

bool JobWriter::catchUp() {
  std::vector<int> highest;
  if (const int result = getLastSequenceNumberForJob(repo_, jobID_, highest, error_); result < 0) {
    log_.error("Failed to get starting sequence number for job ", jobID_, ", rc = ", result);
    return false;
  }
  if (!highest.empty()) sequence_ = highest.front();
  return true;
}

void JobWriter::enterBurst() {
  if (burst_) {
    if (Clock::now() - burstStart_ < kLongestBurst) return;
    commit();
    std::this_thread::sleep_for(kPauseBetweenBursts);
  }
  try {
    burst_.emplace(repo_);
  } catch (const QMRepoException& failure) {
    throw ToolFailure(notStored(failure.message()));
  }
  burstStart_ = Clock::now();
}

std::string JobWriter::notStored(const std::string& reason) const {
  return text::cat("Failed to store the contents of job ", jobID_, because(reason));
}
