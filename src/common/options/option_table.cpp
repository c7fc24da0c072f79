/*
 * Turns rows of data into Poco options, and builds the handlers that judge and store their values.
 * addOptions wraps a row's handler in a callback, which the walk over the command line invokes
 * with the option's name and value. Handlers that store hold a reference to their target; one that
 * checks throws before it assigns, so a refused value leaves the target as it was.
 */
#include "common/options/option_table.h"

#include <Poco/Util/Option.h>
#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionSet.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "common/text.h"
#include "libqmcgen/safe_string.h"

namespace {

class HandlerCallback : public Poco::Util::AbstractOptionCallback {
 public:
  explicit HandlerCallback(OptionHandler handler) : handler_(std::move(handler)) {}

  void invoke(const std::string& name, const std::string& value) const override { handler_(name, value); }
  // Poco's Option keeps a clone of the callback it is given, so the temporary made in addOptions
  // may end with its statement.
  AbstractOptionCallback* clone() const override { return new HandlerCallback(handler_); }

 private:
  OptionHandler handler_;
};

bool checkKind(const std::string& path, mode_t type, const char* kind, std::string otherKind, std::string& reason) {
  struct stat status {};
  const bool found = stat(path.c_str(), &status) == 0;
  // stat fails with EOVERFLOW on a file that exists but whose size does not fit its fields, so
  // that passes, with its type unchecked. On success `reason` stays untouched.
  if (found ? (status.st_mode & S_IFMT) == type : errno == EOVERFLOW) return true;
  reason = found ? std::move(otherKind) : text::cat("stat failed for ", kind, " - ", path);
  return false;
}

OptionHandler checkedPath(std::string& target, const char* kind, decltype(&checkDirectory) check) {
  // `kind` is kept as a bare pointer, so it must outlive the handler, as the string literals
  // passed below do.
  return [&target, kind, check](const std::string& name, const std::string& value) {
    requireNonEmptyOption(name, value);
    if (std::string reason; !check(value, reason)) refuseOption(invalidPathText(name, kind, reason));
    target = value;
  };
}

}  // namespace

void addOptions(Poco::Util::OptionSet& options, const OptionTable& table) {
  for (const OptionRow& row : table) {
    Poco::Util::Option option(row.name, row.shortName, row.description, row.use == OptionUse::Required);
    // Naming an argument makes Poco require a value; an option without one takes none.
    if (!row.argument.empty()) option.argument(row.argument);
    options.addOption(option.repeatable(row.use == OptionUse::Repeatable).callback(HandlerCallback(row.handler)));
  }
}

void refuseOption(const std::string& why) { throw Poco::Util::InvalidArgumentException(why); }

void requireNonEmptyOption(const std::string& name, const std::string& value) {
  if (value.empty()) refuseOption(name + " option is empty, ignored.");
}

std::string invalidPathText(const std::string& name, const std::string& kind, const std::string& reason) {
  return text::cat(" option --", name, " specifies an invalid ", kind, " (", reason, ").");
}

bool checkRegularFile(const std::string& path, std::string& reason) {
  return checkKind(path, S_IFREG, "file", text::cat("file - ", path, " is not a regular file, check file mode."),
                   reason);
}

bool checkDirectory(const std::string& path, std::string& reason) {
  return checkKind(path, S_IFDIR, "directory", path + " is not a directory, check mode.", reason);
}

namespace option {

OptionHandler flag(bool& target) {
  return [&target](const std::string&, const std::string&) { target = true; };
}

OptionHandler anyText(std::string& target) {
  return [&target](const std::string&, const std::string& value) { target = value; };
}

OptionHandler nonEmpty(std::string& target) { return both(requireNonEmptyOption, anyText(target)); }

OptionHandler positiveInteger(int& target) {
  return [&target](const std::string& name, const std::string& value) {
    long number = 0;
    // Base 0 lets the prefix choose: "0x10" gives 16 and "010" gives 8. A number beyond int, such
    // as 3000000000, is refused here with the non-numeric message, before the cast could cut it; 0
    // and -5 get as far as the next check.
    if (safe_strtol(value.c_str(), nullptr, 0, &number) != 0 || !std::in_range<int>(number)) {
      refuseOption(text::cat(name, " option given as non-numeric string ", value));
    }
    if (number <= 0) refuseOption(name + " must be a positive integer.");
    target = static_cast<int>(number);
  };
}

OptionHandler regularFile(std::string& target) { return checkedPath(target, "file", checkRegularFile); }

OptionHandler directory(std::string& target) { return checkedPath(target, "directory", checkDirectory); }

OptionHandler both(OptionHandler first, OptionHandler second) {
  // A throw from the first keeps the second from running, which is how nonEmpty spares the target
  // on an empty value.
  return [first = std::move(first), second = std::move(second)](const std::string& name, const std::string& value) {
    first(name, value);
    second(name, value);
  };
}

}  // namespace option
