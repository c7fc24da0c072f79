#include "jobtools/storegetreqlist/candidates.h"

#include <elf.h>

#include <algorithm>
#include <utility>

#include "common/options/tool.h"
#include "libqmcgen/qmfile.h"

namespace {

using Candidates = std::set<std::string>;

constexpr std::size_t kShortestScannedPath = 6;
constexpr std::size_t kShortestWord = 3;
constexpr std::size_t kLongestWord = 255;

constexpr std::string_view kInterpreterDirectories[] = {"/bin/",  "/usr/bin/",  "/usr/X11R6/bin/",
                                                        "/sbin/", "/usr/sbin/", "/usr/local/bin/"};

/// By format code.
constexpr std::string_view kClassDescriptions[] = {
    "File format is invalid",
    "File is of unknown type.",
    "File is empty.",
    "File is an ELF binary.",
    "File is a DOS binary.",
    "File is a PE binary.",
    "File is a generic ASCII text file.",
    "File is a shell script.",
    "File is a x86 boot sector.",
    "File is a unicode (UTF-16) text file.",
};

bool isPathCharacter(char c) {
  constexpr std::string_view kExcluded = "\"!'()*,<>?[]^{|}";
  return c > ' ' && c <= '~' && kExcluded.find(c) == std::string_view::npos;
}

/// Takes every run of path characters that begins with a separator and that something else ends. Returns the run
/// that nothing has ended.
std::string_view scanStrings(std::string_view bytes, Candidates& candidates) {
  // Separators are rare in a binary, and find() skips to the next one many bytes at a time.
  std::size_t slash = bytes.find('/');
  std::size_t backslash = bytes.find('\\');
  while (slash != backslash) {
    const std::string_view rest = bytes.substr(std::min(slash, backslash));
    const std::string_view run(rest.begin(), std::ranges::find_if_not(rest, isPathCharacter));
    if (run.size() == rest.size()) return run;
    if (run.size() >= kShortestScannedPath) candidates.insert(text::replaceAll(run, "\\", "/"));
    const std::size_t end = std::min(slash, backslash) + run.size();
    if (slash < end) slash = bytes.find('/', end);
    if (backslash < end) backslash = bytes.find('\\', end);
  }
  return {};
}

enum class Half { Low, High };

/// One byte of each little-endian 16-bit unit.
std::string halves(std::string_view units, Half half) {
  std::string bytes(units.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = units[2 * i + (half == Half::High)];
  return bytes;
}

/// Cuts the next word off the text.
std::string_view takeWord(std::string_view& rest, std::size_t longest = std::string_view::npos) {
  rest.remove_prefix(std::min(rest.find_first_not_of(text::kWhiteSpace), rest.size()));
  std::string_view word = rest.substr(0, longest);
  word = word.substr(0, word.find_first_of(text::kWhiteSpace));
  rest.remove_prefix(word.size());
  return word;
}

void addInEveryDirectory(std::string_view program, Candidates& candidates) {
  for (const auto directory : kInterpreterDirectories) candidates.insert(text::cat(directory, program));
}

void scanInterpreter(std::string_view script, Candidates& candidates) {
  script.remove_prefix(std::string_view("#!").size());
  const std::string_view interpreter = takeWord(script);
  if (interpreter.find('/') != std::string_view::npos) {
    candidates.emplace(interpreter);
  } else {
    addInEveryDirectory(interpreter, candidates);
  }
  if (interpreter.find("env") != std::string_view::npos && !script.starts_with('\n')) {
    addInEveryDirectory(takeWord(script), candidates);
  }
}

void scanText(std::string text, Candidates& candidates) {
  std::ranges::replace_if(
      text, [](char c) { return c == '"' || c == '\'' || c == '=' || c == '`'; }, ' ');
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view word = takeWord(rest, kLongestWord);
    if (word.starts_with('/') && word.size() >= kShortestWord) candidates.emplace(word);
    if (word == "/etc/init.d/functions") candidates.emplace("/etc/rc.d/init.d/functions");
  }
}

bool beginsElfObject(std::string_view bytes) {
  QMFileType type;
  return bytes.size() >= sizeof(Elf64_Ehdr) && getFileTypeFromContents(bytes.data(), bytes.size(), type) &&
         type.format == QM_FILE_FORMAT_BINARY_ELF;
}

Candidates scanWhole(const std::string& contents) {
  QMFileType type;
  if (!getFileTypeFromContents(contents.data(), contents.size(), type)) {
    tool::trace(2, "File type is invalid.");
    return {};
  }
  tool::trace(2, kClassDescriptions[type.format]);

  Candidates candidates;
  const char* untilNul = contents.c_str();
  switch (type.format) {
    case QM_FILE_FORMAT_BINARY_PE:
      scanStrings(halves(contents, Half::Low), candidates);
      scanStrings(halves(contents, Half::High), candidates);
      [[fallthrough]];
    case QM_FILE_FORMAT_BINARY_ELF: scanStrings(contents, candidates); break;
    case QM_FILE_FORMAT_UNICODE: scanStrings(halves(contents, Half::Low).substr(1), candidates); break;
    case QM_FILE_FORMAT_ASCII_SHELL: scanInterpreter(untilNul, candidates); [[fallthrough]];
    case QM_FILE_FORMAT_ASCII_GENERIC: scanText(untilNul, candidates); break;
    default: break;
  }
  return candidates;
}

}  // namespace

void CandidateScanner::add(std::string_view bytes) {
  if (!isElf_) {
    pending_ += bytes;
    isElf_ = beginsElfObject(pending_);
    if (isElf_) pending_.erase(0, pending_.size() - scanStrings(pending_, candidates_).size());
    return;
  }
  // What is pending is a run that the last piece did not end. Copying the whole of each piece behind it took longer
  // than the search.
  if (!pending_.empty()) {
    const auto end = std::ranges::find_if_not(bytes, isPathCharacter);
    pending_.append(bytes.begin(), end);
    if (end == bytes.end()) return;
    scanStrings(pending_ + *end, candidates_);
    bytes.remove_prefix(end - bytes.begin());
  }
  pending_ = scanStrings(bytes, candidates_);
}

Candidates CandidateScanner::finish() && {
  if (!isElf_) return scanWhole(pending_);
  tool::trace(2, kClassDescriptions[QM_FILE_FORMAT_BINARY_ELF]);
  scanStrings(pending_, candidates_);
  return std::move(candidates_);
}
