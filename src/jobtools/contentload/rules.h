// The rule file of contentload: three sections of POSIX basic regular expressions over paths.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <vector>

struct rule_entry {
  struct Release {
    void operator()(regex_t* compiled) const;
  };

  std::string expression;
  std::unique_ptr<regex_t, Release> compiled;
};

struct configure_records {
  std::string path;
  std::vector<rule_entry> doNotParse = {};
  std::vector<rule_entry> isConfigFile = {};
  std::vector<rule_entry> doNotAdd = {};
};

/// Reports every problem of the file. Gives 0 and replaces the lists if there is none, and else -1.
int load_configure_records(configure_records& records);

bool found_in_do_not_parse_list(const configure_records& records, const std::string& path);
bool found_in_is_config_file_list(const configure_records& records, const std::string& path);
bool found_in_do_not_add_list(const configure_records& records, const std::string& path);
