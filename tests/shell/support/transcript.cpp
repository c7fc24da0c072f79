#include "shell/support/transcript.h"

#include <cstdlib>
#include <regex>
#include <span>
#include <stdexcept>
#include <utility>

#include "common/paths.h"
#include "common/text.h"

namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kLineEnd = "¶";

struct Outcome {
  Lines output;
  Lines errors;
  int status = 0;
};

struct Step {
  int lineNumber = 0;
  /// The comments before the command, and the command, as the file has them.
  std::string source;
  std::string prompt;
  std::string command;
  Outcome expected;
};

Lines linesOf(std::string_view stream) {
  Lines lines = text::split(stream, '\n');
  if (lines.back().empty()) {
    lines.pop_back();
  } else {
    lines.back() += "{no newline}";
  }
  return lines;
}

// ---- The file ----

std::string expectedLine(std::string_view line) {
  if (line.ends_with(kLineEnd)) line.remove_suffix(kLineEnd.size());
  return std::string(line.substr(2));
}

/// The last step has no command: it holds what follows the last one that has.
std::vector<Step> parse(const std::string& file) {
  static const std::regex kCommand(R"((\w*\$|sql>) (.*))");
  std::vector<Step> steps;
  Step next;
  int number = 0;
  for (const std::string& line : linesOf(file)) {
    ++number;
    if (std::smatch parts; std::regex_match(line, parts, kCommand)) {
      steps.push_back({number, std::exchange(next.source, "") + line + '\n', parts[1], parts[2], {}});
    } else if (line.empty() || line.starts_with('#')) {
      next.source += line + '\n';
    } else if (steps.empty()) {
      throw std::runtime_error(text::cat("line ", number, " comes before the first command"));
    } else if (line.starts_with("> ")) {
      steps.back().source += line + '\n';
      steps.back().command += '\n' + line.substr(2);
    } else if (line.starts_with("  ")) {
      steps.back().expected.output.push_back(expectedLine(line));
    } else if (line.starts_with("! ")) {
      steps.back().expected.errors.push_back(expectedLine(line));
    } else if (line.starts_with("? ")) {
      steps.back().expected.status = std::stoi(line.substr(2));
    } else {
      throw std::runtime_error(text::cat("line ", number, " has no known prefix"));
    }
  }
  steps.push_back(next);
  return steps;
}

std::string render(std::string_view prefix, const Lines& lines) {
  std::string rendered;
  for (const std::string& line : lines) {
    const bool needsEnd = line.empty() || line.ends_with(' ') || line.ends_with(kLineEnd);
    rendered += text::cat(prefix, line, needsEnd ? kLineEnd : "", '\n');
  }
  return rendered;
}

std::string render(const Outcome& outcome) {
  return render("  ", outcome.output) + render("! ", outcome.errors) +
         (outcome.status == 0 ? "" : text::cat("? ", outcome.status, '\n'));
}

// ---- Comparing ----

bool lineMatches(const std::string& expected, const std::string& actual) {
  if (expected == actual) return true;
  if (expected.find('{') == std::string::npos) return false;
  static const std::regex kSpecial(R"([\\^$.|?*+()[\]{}])");
  std::string pattern = std::regex_replace(expected, kSpecial, R"(\$&)");
  pattern = text::replaceAll(pattern, R"(\{n\})", R"(-?\d+)");
  pattern = text::replaceAll(pattern, R"(\{time\})", R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})");
  pattern = text::replaceAll(pattern, R"(\{\*\})", ".*");
  return std::regex_match(actual, std::regex(pattern));
}

bool linesMatch(std::span<const std::string> expected, std::span<const std::string> actual) {
  for (; !expected.empty() && expected.front() != "..."; expected = expected.subspan(1), actual = actual.subspan(1)) {
    if (actual.empty() || !lineMatches(expected.front(), actual.front())) return false;
  }
  if (expected.empty()) return actual.empty();
  for (std::size_t skipped = 0; skipped <= actual.size(); ++skipped) {
    if (linesMatch(expected.subspan(1), actual.subspan(skipped))) return true;
  }
  return false;
}

bool matches(const Outcome& expected, const Outcome& actual) {
  return expected.status == actual.status && linesMatch(expected.output, actual.output) &&
         linesMatch(expected.errors, actual.errors);
}

}  // namespace

ShellTest::ShellTest() : ServiceTest(newRepository()) {}

Captured ShellTest::shell(const std::string& line, const std::string& user) const {
  Command command = installation.command({"qmsh"}, user);
  command.arguments = {"bash", "-c", line};
  command.directory = workingFolder_.path();
  command.environment["PATH"] = text::cat(paths::installed("bin").native(), ':', text::orEmpty(std::getenv("PATH")));
  command.environment["TZ"] = "UTC0";
  command.environment["LC_ALL"] = "C";
  return capture(command);
}

void ShellTest::play(const std::string& transcript) {
  const auto outcomeOf = [&](const Step& step) -> Outcome {
    if (step.prompt.empty()) return {};
    if (step.prompt == "sql>") {
      const std::string rows = sql(step.command);
      return {.output = rows.empty() ? Lines{} : text::split(rows, '\n'), .errors = {}};
    }
    const std::string user = step.prompt.substr(0, step.prompt.size() - 1);
    const Captured result = shell(step.command, user.empty() ? "qmadmin" : user);
    return {linesOf(result.output), linesOf(result.errors), result.status};
  };

  const std::filesystem::path path = sourcePath("tests/shell") / transcript;
  const bool recording = std::getenv("QM_RECORD") != nullptr;
  std::string recorded;
  for (const Step& step : parse(readFile(path))) {
    const Outcome actual = outcomeOf(step);
    const bool same = matches(step.expected, actual);
    recorded += step.source + render(same ? step.expected : actual);
    if (same || recording) continue;
    ADD_FAILURE_AT(path.c_str(), step.lineNumber) << step.prompt << ' ' << step.command << "\n--- expected\n"
                                                  << render(step.expected) << "--- actual\n"
                                                  << render(actual);
  }
  if (recording) writeFile(path, recorded);
}
