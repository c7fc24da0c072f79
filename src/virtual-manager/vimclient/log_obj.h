// The log file of a qmvm run. Copies share the open file, which the last of them closes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class LogObj {
 public:
  static constexpr char nl[] = "\n";

  /// Opens nothing, and returns 0.
  int setLogFile(std::string name);
  /// Opens the file for appending. Returns 0, or 1 if it cannot be opened.
  int open();
  /// Lets go of the file. Returns 0, EOF if not all could be written, or 1 if none was open.
  int close();
  /// The open stream, or null.
  std::FILE* getFILEObj() const { return stream_.get(); }

  /// Writes the time and the text, and adds no line end. Returns 0, or -1 if no file is open.
  int printMesg(const char* text) const;
  int mesg(const std::string& text) const { return printMesg(text.c_str()); }

 private:
  std::string name_;
  std::shared_ptr<std::FILE> stream_;
};
