// A blueprint run hands files to contentload, which adds them to the job with all that they need.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/files/file_records.h"

struct JobRun;

std::vector<std::string> makeSeedLines(const std::vector<QMFileInfo>& files);

/// One run of contentload over the base file and these triple lines. If it fails, what it found is still kept.
int doBlueprint(JobRun& run, const std::vector<std::string>& seedLines);

/// A file that does not exist is no failure.
int runBlueprintPathname(JobRun& run, const std::string& path);
int runBlueprintFileID(JobRun& run, int id);

/// The files of --envseed. Standard recipes and Windows families get them as they are; others blueprint them.
int runEnvironmentSeeds(JobRun& run);
