#include "libqmcgen/namefilter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

namespace {

constexpr unsigned kOpenMagic = 0xdeadfefe;
constexpr int kLineSize = 400;
constexpr const char* kBlanks = " \t";

enum Level { kWarnings = 1, kResults = 2, kSteps = 3 };

[[gnu::format(printf, 3, 4)]] void say(const namefilter_s& filter, Level level, const char* pattern, ...) {
  if (filter.nf_verbosity < level) return;
  va_list arguments;
  va_start(arguments, pattern);
  std::vfprintf(stderr, pattern, arguments);
  va_end(arguments);
}

bool isOpen(const namefilter_s* filter) { return filter && filter->nf_magic == kOpenMagic; }

bool isAnchored(const namefilter_s& filter, int number, const std::string& expression) {
  const char* lack = !expression.starts_with('^') ? "start with ^"
                     : !expression.ends_with('$') ? "end with $"
                                                  : nullptr;
  if (lack) {
    say(filter, kWarnings, "namefilter ignores line %d, pattern does not %s  \"%s\"\n", number, lack,
        expression.c_str());
  }
  return !lack;
}

/// Returns 0, or the code of what keeps the line from being a rule.
int addRule(namefilter_s& filter, int number, char verdict, const char* rest) {
  const std::size_t blanks = std::strspn(rest, kBlanks);
  if (blanks == 0) {
    say(filter, kWarnings, "namefilter ignores line %d missing space after K or D \n", number);
    return EPROTO;
  }
  const char* expression = rest + blanks;
  if (filter.nf_verbosity >= kWarnings && !isAnchored(filter, number, expression)) return EPROTO;

  nf_instance_s& rule = filter.nf_regexps[filter.nf_regex_count];
  say(filter, kSteps, "namefilter compiling regex %s\n", expression);
  if (const int code = ::regcomp(&rule.nfi_compiled, expression, REG_EXTENDED | REG_NOSUB)) {
    say(filter, kWarnings, "namefilter ignores line %d, regcomp fails with  code %d on \"%s\"\n", number, code,
        expression);
    return code;
  }
  say(filter, kResults, "namefilter line %d, pattern compiled. ok \"%s\"\n", number, expression);
  rule.nfi_keep_or_drop = verdict;
  rule.nfi_input = expression;
  ++filter.nf_regex_count;
  return 0;
}

/// Reads the rules, and returns the first error among them.
int nf_read_in_nf_data(namefilter_s& filter, std::FILE* file) {
  int firstError = 0;
  char line[kLineSize];
  for (int number = 1; std::fgets(line, sizeof line, file); ++number) {
    line[std::strcspn(line, "\r\n")] = '\0';
    say(filter, kSteps, "namefilter reading line %d filter: %s\n", number, line);
    const auto verdict = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    if (verdict == '#') continue;
    if (verdict != NAMEFILTER_KEEP && verdict != NAMEFILTER_DROP) {
      say(filter, kWarnings, "namefilter ignored invalid input line %d.\n", number);
      continue;
    }
    if (filter.nf_regex_count == std::ssize(filter.nf_regexps)) {
      say(filter, kWarnings, "namefilter ignores line %d and later, too many table entries(exceeds %d)\n", number,
          filter.nf_regex_count);
      return firstError ? firstError : EPROTO;
    }
    const int error = addRule(filter, number, verdict, line + 1);
    if (!firstError) firstError = error;
  }
  return firstError;
}

}  // namespace

int namefilter_open(const char* path_in, int namefilter_verbosity, namefilter_s** nf_out) {
  std::unique_ptr<namefilter_s, decltype(&namefilter_close)> filter(new namefilter_s, namefilter_close);
  filter->nf_magic = kOpenMagic;
  filter->nf_original_path = path_in;
  filter->nf_verbosity = namefilter_verbosity;

  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path_in, "re"), std::fclose);
  if (!file) {
    say(*filter, kSteps, "namefilter open of %s Failed\n", path_in);
    return ENOENT;
  }
  const int error = nf_read_in_nf_data(*filter, file.get());
  if (error && namefilter_verbosity >= kWarnings) return error;
  *nf_out = filter.release();
  return 0;
}

namefilter_return_code namefilter_check(const namefilter_s* nf_in, const char* in_string) {
  if (!isOpen(nf_in) || !in_string) return NAMEFILTER_ERROR;
  if (*in_string == '\0') return NAMEFILTER_KEEP;
  for (const nf_instance_s& rule : std::span(nf_in->nf_regexps).first(nf_in->nf_regex_count)) {
    say(*nf_in, kSteps, "namefilter: check %s against %s \n", in_string, rule.nfi_input.c_str());
    if (::regexec(&rule.nfi_compiled, in_string, 0, nullptr, 0) != 0) continue;
    const bool drop = rule.nfi_keep_or_drop == NAMEFILTER_DROP;
    say(*nf_in, kResults, "namefilter: %s %s\n", drop ? "drop" : "keep rule", in_string);
    return drop ? NAMEFILTER_DROP : NAMEFILTER_KEEP;
  }
  say(*nf_in, kResults, "namefilter: keep, never matched %s\n", in_string);
  return NAMEFILTER_KEEP;
}

namefilter_s* namefilter_close(namefilter_s* nf) {
  if (!isOpen(nf)) return nullptr;
  for (nf_instance_s& rule : std::span(nf->nf_regexps).first(nf->nf_regex_count)) ::regfree(&rule.nfi_compiled);
  delete nf;
  return nullptr;
}
