#include "tools/velkaqm/request.h"

#include <cstdlib>

#include "common/options/getopt_table.h"
#include "common/options/tool.h"
#include "tools/velkaqm/module.h"

namespace {

constexpr char kUsage[] = R"(: [OPTION]
 -h, --help                          Prints this menu
 -v, --verbose                       Enables debuging information

Requireed Family Information
 -N, --family-name=FAMILY_NAME       Family name
 -V, --family-version=FAMILY_VERSION Family release version
 -A, --family-arch=FAMILY_ARCH       Family processor architecture

Optional Configuration Information
 -d, --db                            Database location
 -r, --rule                          Use rule module to set exclusions
 -u, --user                          Specify different username
 -l, --long                          long format for list options
 -C, --conflicts                     List all conflicting packages
 -P, --packages                      List all family packages
 -R, --rules                         List available rules modules
 -X, --exclusions                    List current package exclusions
)";

struct HelpWanted {};

}  // namespace

std::optional<VelkaRequest> parseVelkaRequest(int argc, char** argv) {
  using enum VelkaRequest::Mode;
  VelkaRequest request;
  const char* user = std::getenv("USER");
  request.user = user ? user : "root";

  const std::string usage = text::cat("Usage ", programName(), kUsage);
  const auto refuse = [&] { tool::fail(usage); };
  const auto refuseValue = [&](const std::string&) { refuse(); };
  const auto select = [&](VelkaRequest::Mode mode) { return [&request, mode] { request.mode = mode; }; };
  const auto give = [](std::optional<std::string>& target) {
    return [&target](const std::string& value) { target = value; };
  };
  const std::vector<options::Option> table = {
      {'d', {"db"}, options::store(request.database)},
      {'N', {"family-name"}, give(request.familyName)},
      {'V', {"family-ver"}, give(request.familyVersion)},
      {'A', {"family-arch"}, give(request.familyArch)},
      {'T', {}, refuseValue},
      {'D', {}, refuseValue},
      {'r', {"rule"}, give(request.moduleFile)},
      {'u', {"user"}, options::store(request.user)},
      {'l', {"long"}, options::set(request.longFormat)},
      {'C', {"conflicts"}, select(Conflicts)},
      {'P', {"packages"}, select(Packages)},
      {'R', {"rules"}, select(Modules)},
      {'X', {"exclusions"}, select(Exclusions)},
      {'v', {"verbose"}, options::count(request.verbosity)},
      {'h', {"help"}, [] { throw HelpWanted(); }},
  };
  try {
    options::parse(argc, argv, table, refuse);
  } catch (const HelpWanted&) {
    tool::say(usage);
    return std::nullopt;
  }
  return request;
}
