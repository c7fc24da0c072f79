// The reader of the configuration file, whose lines are "key value".
//
// The first line that begins with the key wins. Nothing is cached, so the next lookup sees an edit of the file.
#pragma once

#include <string>

class ConfReader {
 public:
  /// Only the early mode has a source: etc/conf, or the file that QMCONFEARLY names. Other modes find nothing.
  enum Mode { kEarly = 1, kNormal = 2 };
  enum Result { kFound = 0, kNotFound = 1, kNotOpened = 2 };

  explicit ConfReader(int mode = kEarly) { setSource(mode); }

  int setSource(int mode);

  /// Returns a Result, and writes `value` only when the key is found.
  int getValue(const std::string& key, std::string& value);

  /// 1 if the last lookup failed, else 0.
  int status() const { return errorText_.empty() ? 0 : 1; }
  const std::string& errorText() const { return errorText_; }

 private:
  void selectFile();
  int lookup(const std::string& key, std::string& value);

  std::string errorText_;
  int mode_ = kNormal;
  std::string path_;
};

inline int confSetSource(ConfReader& reader, int mode) { return reader.setSource(mode); }
