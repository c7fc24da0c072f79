// A job as the shell keeps it, on its own or as the current job of a machine.
#pragma once

#include <cstdint>
#include <string>

#include "shell/frame/output.h"
#include "shell/frame/session.h"

struct JobRecord {
  int jobID = 0;
  int machineID = 0;
  int recipeID = 0;
  // The five times are as the service writes them, and empty until they have come.
  std::string queued;
  std::string started;
  std::string finished;
  std::string deploymentStarted;
  std::string deploymentFinished;
  std::string status;
  std::string userName;
  std::string groupName;
  PermissionDigits jobperm;
  int folder = 0;
  /// Last modified by, and when.
  std::string lmb;
  std::int64_t lmd = 0;
  /// Where the files of its virtual machine are; empty if it has made none.
  std::string vmfilename;
};

JobRecord toJobRecord(const t__JobInfo& info);
