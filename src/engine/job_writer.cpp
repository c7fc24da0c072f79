/*
 * Wraps each change to the job in a write burst that is entered first and committed later. A
 * repository exception, or a change that failed because no writes are taken, leaves here as a
 * ToolFailure that names the job.
 */
#include "engine/job_writer.h"

#include "common/options/tool_failure.h"
#include "libqmrepo/exceptions.h"

JobWriter::~JobWriter() {
  // An exception that leaves a destructor ends the program, so a commit that fails here is only
  // logged.
  try {
    commit();
  } catch (const ToolFailure& failure) {
    log_.error(failure.what());
  }
}

void JobWriter::giveWay() { onBursts(&WriteBursts::enter); }

void JobWriter::commit() { onBursts(&WriteBursts::commit); }

bool JobWriter::catchUp() {
  std::vector<int> highest;
  if (const int result = getLastSequenceNumberForJob(repo_, jobID_, highest, error_); result < 0) {
    log_.error("Failed to get starting sequence number for job ", jobID_, ", rc = ", result);
    return false;
  }
  if (!highest.empty()) sequenceCounter_ = highest.front();
  return true;
}

int JobWriter::nextSequence() {
  try {
    // If sequenceAfter throws, the assignment does not happen and the counter keeps its last
    // value.
    return sequenceCounter_ = sequenceAfter(jobID_, sequenceCounter_);
  } catch (const QMRepoException& failure) {
    throw ToolFailure("Failed to store the contents of job ", jobID_, because(failure.message()));
  }
}

void JobWriter::demandWritable() const {
  if (Transaction::refusesWrites(repo_))
    throw ToolFailure("Failed to store the contents of job ", jobID_, because(error_));
}

void JobWriter::onBursts(void (WriteBursts::*step)()) {
  try {
    (bursts_.*step)();
  } catch (const QMRepoException& failure) {
    throw ToolFailure("Failed to store the contents of job ", jobID_, because(failure.message()));
  }
}
