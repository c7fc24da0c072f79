// Placing the entries of one pass, and learning from the repository what each of them is.
#pragma once

#include <string>

#include "jobtools/contentload/image.h"
#include "jobtools/contentload/rules.h"

class EntryProcessor {
 public:
  EntryProcessor(const LoadSettings& settings, const configure_records& rules, Repo* repo, Image& image)
      : settings_(settings), rules_(rules), repo_(repo), image_(image) {}

  /// Places the entries and the targets of their links. Gives the delay list: the files that may need further ones.
  masterlist_type runPass(masterlist_type masterList);

 private:
  /// The numbers appear in the trace.
  enum class Found { Nothing, RegularFile, Directory, SymbolicLink };

  void process_one_entry(masterlist_entry entry);
  Found classify_entry(masterlist_entry& entry);
  Found interpret(const std::string& type, masterlist_entry& entry);
  DependencyKind kindOf(const std::string& type, const std::string& path) const;
  void create_new_masterlist_entry(const masterlist_entry& link, const std::string& target);
  void traceOutcome(const masterlist_entry& entry, const char* outcome) const;

  const LoadSettings& settings_;
  const configure_records& rules_;
  Repo* repo_;
  Image& image_;
  masterlist_type masterList_;
  masterlist_type delayList_;
  /// Runs on from pass to pass.
  int entryNumber_ = 0;
};
