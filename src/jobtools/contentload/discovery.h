// Finding what the files of a pass need: one run of storegetreqlist, one of sodeps, and the registry providers.
#pragma once

#include <string>
#include <vector>

#include "jobtools/contentload/settings.h"

class Repo;

class Discovery {
 public:
  Discovery(const LoadSettings& settings, Repo* repo) : settings_(settings), repo_(repo) {}

  /// The master list of the next pass.
  masterlist_type findNeeds(const masterlist_type& delayList);

  /// False once a tool could not be run or has failed. What it answered until then has been used.
  bool complete() const { return complete_; }

 private:
  struct Tool {
    const char* tag;
    const char* listOption;
    ListFormat answers;
    int runs = 0;
  };

  void find_new_masterlist_entries(const masterlist_type& delayList, masterlist_type& found);
  void generate_sodeps_for_list(const masterlist_type& delayList, masterlist_type& found);
  void find_new_registry_providers(const masterlist_type& delayList, masterlist_type& found) const;

  /// Runs the command with a list file of the entries, and appends its answers.
  void consult(Tool& tool, std::vector<std::string> command, const masterlist_type& entries, masterlist_type& found);
  std::string run_command(const std::vector<std::string>& command);

  const LoadSettings& settings_;
  Repo* repo_;
  Tool requirementFinder_{"storegetreqlist", "-p", kRequirementFormat};
  Tool lister_{"sodeps", "-i", kListerFormat};
  bool complete_ = true;
};
