// The option record of the job commands, and the options that several of them take.
#pragma once

#include <string>
#include <utility>

#include "shell/frame/options.h"

struct JobOptionData {
  int jobId = -1;
  int expectedJobId = -1;
  int machineId = -1;
  int buildGroupId = -1;
  int recipeId = -1;
  /// What the service is told: 1 to prepare and build, 0 only to prepare.
  int buildFlag = 1;
  /// Accepted, though a status is one line in any case.
  bool dense = false;
  bool wait = false;
  /// In seconds; negative for none.
  int timeLimit = -1;
  bool contents = false;
  bool progress = false;
  std::string folderName;
};

namespace JobOptions {

/// Takes any number: each command has its own words for an id below 1.
inline Option<JobOptionData> number(std::string name, std::string shortName, std::string description,
                                    int JobOptionData::*field) {
  return {std::move(name), std::move(shortName), std::move(description), field,
          Number{.ifNotNumeric = "--{option} option given as non-numeric string {text}"}};
}

inline const Option kJobId =
    number("jobid", "m", "job id", &JobOptionData::jobId).valueName("argument is id number of the  job to print");
inline const Option kFolder("folder", "f", "folder name", &JobOptionData::folderName, NonEmptyText{});

}  // namespace JobOptions
