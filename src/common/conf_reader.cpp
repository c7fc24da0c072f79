/*
 * Scans the file from its top at each lookup, by the path that was settled when the early mode was
 * last set.
 */
#include "common/conf_reader.h"

#include <cstdlib>
#include <fstream>

#include "common/paths.h"

int ConfReader::setSource(int mode) {
  mode_ = mode;
  if (mode_ == kEarly) selectFile();
  return 0;
}

void ConfReader::selectFile() {
  const char* named = std::getenv("QMCONFEARLY");
  path_ = named ? named : paths::configuration().string();
}

int ConfReader::getValue(const std::string& key, std::string& value) {
  return mode_ == kEarly ? lookup(key, value) : kNotFound;
}

int ConfReader::lookup(const std::string& key, std::string& value) {
  // status() reads failure from this text, so an earlier error must not outlive a lookup that
  // succeeds.
  errorText_.clear();
  std::ifstream file(path_);
  if (!file) {
    errorText_ = "Can't open '" + path_ + "'.";
    return kNotOpened;
  }
  for (std::string line; std::getline(file, line);) {
    // For the key "port", "port   80" gives "80"; a line of the key alone is found too, with an
    // empty value.
    if (!line.starts_with(key)) continue;
    // Any one character after the key is its separator.
    value = line.erase(0, line.find_first_not_of(' ', key.size() + 1));
    return kFound;
  }
  errorText_ = "Can't find '" + key + "'.";
  return kNotFound;
}
