#include "jobtools/contentload/rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "common/base64.h"
#include "common/files.h"
#include "common/options/tool.h"

namespace {

constexpr off_t kLargestFile = 20000;
/// How much of the first line decides what kind of file this is.
constexpr std::size_t kProbeLength = 200;

struct rule_section {
  std::string_view openTag;
  std::string_view closeTag;
  std::vector<rule_entry> configure_records::*rules;
};

constexpr rule_section kSections[] = {
    {"<do_not_parse>", "</do_not_parse>", &configure_records::doNotParse},
    {"<is_config_file>", "</is_config_file>", &configure_records::isConfigFile},
    {"<noadd>", "</noadd>", &configure_records::doNotAdd},
};

std::string_view probeOf(std::string_view contents) {
  return contents.substr(0, std::min(contents.find_first_of("\n\r"), kProbeLength));
}

std::optional<std::string> readRuleFile(const std::string& path) {
  const auto unable = [&](const char* what) {
    tool::say("Error: contentload unable to ", what, " configure file \"", path, "\"");
    return std::nullopt;
  };
  const auto finds = [&](const auto&... what) {
    tool::say("Error: contentload  finds configure file \"", path, "\" ", what...);
    return std::nullopt;
  };
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return unable("open");
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return unable("stat");
  if (status.st_size > kLargestFile) return finds("is too large to really be a configure file.");
  try {
    std::string contents = file.readToEnd();
    const auto nul = contents.find('\0');
    if (nul == std::string::npos) return contents;
    return finds("is  not likely to really be a configure file", nul < probeOf(contents).size() ? '.' : '!');
  } catch (const std::system_error&) {
    return finds("cannot be read properly.");
  }
}

bool isPlain(std::string_view contents) {
  const std::string_view probe = probeOf(contents);
  return probe.empty() || probe.find_first_of(" \t#") == 0 || (probe.starts_with('<') && probe.find('>') != probe.npos);
}

std::vector<std::string> linesOf(std::string_view contents) {
  auto lines = text::split(text::replaceAll(text::replaceAll(contents, "\r\n", "\n"), "\r", "\n"), '\n');
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

class RuleParser {
 public:
  explicit RuleParser(const std::string& path) : records_{path} {}

  std::optional<configure_records> parse(std::string_view contents) && {
    for (const std::string& line : linesOf(contents)) {
      ++lineNumber_;
      if (!line.starts_with('#')) parseLine(std::string(text::trim(line, " \t")));
    }
    if (open_) complain(" Error: final section never closed. ");
    if (failed_) return std::nullopt;
    return std::move(records_);
  }

 private:
  void parseLine(const std::string& line) {
    const std::string word = line.substr(0, line.find_first_of(" \t"));
    if (word.empty()) return;
    for (const rule_section& section : kSections) {
      if (word == section.openTag) return openSection(section);
      if (word == section.closeTag) return closeSection(section);
    }
    if (!open_) return complain(" Error:is being ignored, it is outside any section. ");
    auto compiled = std::make_unique<regex_t>();
    if (regcomp(compiled.get(), line.c_str(), REG_NOSUB) != 0)
      return complain(" Error: got regex compile failure on ", word);
    (records_.*open_->rules).push_back({line, {compiled.release(), {}}});
  }

  void openSection(const rule_section& section) {
    if (open_) return complain(" Error: line parse error on ", section.openTag, "  a section is already open.");
    open_ = &section;
  }

  void closeSection(const rule_section& section) {
    if (!open_) return complain(" Error: has  ", section.closeTag, "  which closes a section, but none is open.");
    if (open_ != &section) {
      return complain(" Error:  has ", section.closeTag,
                      " which closes a section a different section that that which is open ");
    }
    open_ = nullptr;
  }

  template <class... Pieces>
  void complain(const Pieces&... pieces) {
    tool::say(records_.path, " line ", lineNumber_, pieces...);
    failed_ = true;
  }

  configure_records records_;
  const rule_section* open_ = nullptr;
  int lineNumber_ = 0;
  bool failed_ = false;
};

bool anyMatches(const std::vector<rule_entry>& rules, const std::string& path) {
  return std::ranges::any_of(rules, [&](const rule_entry& rule) {
    const int result = regexec(rule.compiled.get(), path.c_str(), 0, nullptr, 0);
    if (result != 0 && result != REG_NOMATCH) {
      std::array<char, 200> reason{};
      regerror(result, rule.compiled.get(), reason.data(), reason.size());
      tool::say(" Error: Regex failure for ", rule.expression, " on ", path, "  reason: ", reason.data());
    }
    return result == 0;
  });
}

}  // namespace

void rule_entry::Release::operator()(regex_t* compiled) const {
  regfree(compiled);
  delete compiled;
}

int load_configure_records(configure_records& records) {
  const auto contents = readRuleFile(records.path);
  if (!contents) return -1;
  auto parsed = RuleParser(records.path).parse(isPlain(*contents) ? *contents : decodeBase64(*contents));
  if (!parsed) return -1;
  records = std::move(*parsed);
  return 0;
}

bool found_in_do_not_parse_list(const configure_records& records, const std::string& path) {
  return anyMatches(records.doNotParse, path);
}

bool found_in_is_config_file_list(const configure_records& records, const std::string& path) {
  return anyMatches(records.isConfigFile, path);
}

bool found_in_do_not_add_list(const configure_records& records, const std::string& path) {
  return anyMatches(records.doNotAdd, path);
}
