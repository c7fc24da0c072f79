/*
 * Turns the command line into a filled LoadSettings and the list of seed files. Options act on the
 * settings, or on the seed stream, while the line is parsed, and the settings are checked only
 * once parsing is over, so the options may come in any order. The seeds are the operands, taken in
 * threes; the stream is read only if these leave the list empty.
 */
#include "jobtools/contentload/settings.h"

#include "common/options/tool.h"
#include "jobtools/jobcontent/image_script.h"
#include "jobtools/jobcontent/lines.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmcgen/url_coding.h"

namespace {

constexpr std::size_t kWordsOfTriple = 3;

[[noreturn]] void give_up(const auto&... reason) { tool::fail(tool::name, " Error ", reason..., " Giving up."); }

/// An option that is echoed before it acts.
options::Option echoed(char letter, const char* name, const options::Valued& action) {
  // The action is captured by value, so the option may outlive the one passed in. Of the name only
  // the pointer is copied, so the text must last as long as the option.
  return {letter, {name}, [=](const std::string& value) {
            tool::trace(2, "--", name, " ", value);
            action(value);
          }};
}

options::Option number(char letter, const char* name, int& target) {
  // The target is captured by reference and written during parsing, so it must outlive the option.
  return echoed(letter, name, [=, &target](const std::string& value) {
    target = static_cast<int>(parse_number_or_exit(value, text::cat("argument -", letter, " (--", name, ") ")));
  });
}

std::string rootOf(const std::string& value) {
  std::string root = qm_url_to_path_or_exit(value);
  // For a value of slashes alone, find_last_not_of() gives npos, and npos + 1 wraps to 0, so
  // everything is erased. Thus "/img//" becomes "/img", and "/" becomes empty, which check() then
  // refuses by its length.
  root.erase(root.find_last_not_of('/') + 1);
  tool::trace(2, " Removed any trailing slash(s) giving: ", root);
  return root;
}

InputStream openSeeds(const std::string& value) {
  const std::string path = qm_url_to_path_or_exit(value);
  InputStream seeds = openInput(path);
  if (!seeds) give_up("--fileids \"", path, "\" cannot be opened.");
  return seeds;
}

void check(const LoadSettings& settings) {
  if (settings.database.empty()) give_up("option --db missing");
  if (settings.requirementFinder.empty()) give_up("option --reqlistapp  missing\n");
  if (settings.root.size() < 2) give_up("--root must be present and non-empty and not 'dangerous'.");
  if (const auto part = image_script::dangerousPart(settings.root)) {
    give_up("--root \"", *part, "\" seems dangerous to host system so is not allowed. ");
  }
  if (settings.lister.empty()) give_up("--sodeps option missing");
  if (settings.architecture.empty()) give_up("--arch option missing");
  if (settings.listerConfiguration.empty()) give_up("--sodepsconfig option missing");
  // The ID starts as -1, so a missing option ends here too.
  if (settings.familyId < 1) give_up("option --familyid contained invalid ID number");
  // With -n, no job ID is needed.
  if (settings.jobData && settings.jobId < 1) give_up("option --jobid contained invalid ID number");
}

std::vector<options::Option> optionTable(LoadSettings& settings, InputStream& seeds) {
  return {
      echoed('d', "db", options::store(settings.database)),
      echoed('f', "fileapp", storeDecoded(settings.fileWriter)),
      echoed('q', "reqlistapp", storeDecoded(settings.requirementFinder)),
      echoed('r', "root", [&](const std::string& value) { settings.root = rootOf(value); }),
      echoed(0, "sodeps", storeDecoded(settings.lister)),
      echoed(0, "arch", options::store(settings.architecture)),
      echoed(0, "sodepsconfig", storeDecoded(settings.listerConfiguration)),
      echoed('i', "fileids", [&](const std::string& value) { seeds = openSeeds(value); }),
      number('b', "base-dentry", settings.baseDentry),
      number('p', "familyid", settings.familyId),
      number('j', "jobid", settings.jobId),
      {'m', {"defaultmatch"}, [](const std::string& value) { tool::trace(2, "(ignored)   --defaultmatch ", value); }},
      {'n',
       {"nojobdata"},
       [&] {
         tool::trace(2, "-n ");
         settings.jobData = false;
       }},
      {'v', {}, options::count(tool::verbosity)},
  };
}

}  // namespace

masterlist_type build_master_list(int argc, char** argv, LoadSettings& settings) {
  // Declared before the option table, which keeps a reference to it: --fileids replaces standard
  // input with the opened file.
  InputStream seeds(stdin);
  const auto operands = options::parse(argc, argv, optionTable(settings, seeds)).operands;
  check(settings);
  if (operands.size() % kWordsOfTriple != 0) {
    tool::fail("Any file list must be in triples of path inode dentry and this set has the wrong length ", argc, " ",
               argc - operands.size());
  }
  masterlist_type list;
  for (std::size_t i = 0; i < operands.size(); i += kWordsOfTriple) {
    add_triple_entry(qm_url_to_path_or_exit(operands[i]), operands[i + 1], operands[i + 2], list);
  }
  // Operands take precedence: once they have filled the list, neither standard input nor the
  // --fileids file is read.
  if (list.empty()) read_triples(list, seeds.get(), kSeedFormat);
  return list;
}
