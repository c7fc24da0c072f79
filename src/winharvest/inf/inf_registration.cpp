// The directives that register libraries and programs, turned into batch commands for the system to run itself.
#include "winharvest/inf/directory_ids.h"
#include "winharvest/inf/import_inf_file.h"

namespace {

using Commands = std::vector<std::string>;

constexpr std::int32_t kDllRegisterFlag = 0x1;
constexpr std::int32_t kDllInstallFlag = 0x2;

std::string batchPath(std::string_view onSystemDrive) {
  return EncloseInQuotes(withBackslashes(ConvertWindowsToSystemRoot(onSystemDrive)));
}

std::string ifExists(std::string_view path, std::string_view command) {
  return CombineStrings(true, {"if exist", path, command});
}

std::string registerLibrary(std::string_view path, std::string_view options = "") {
  return ifExists(path, CombineStrings(true, {"regsvr32.exe /s", options, path}));
}

std::string registerProgram(std::string_view path, std::string_view arguments = "") {
  std::string command = text::cat(path, ' ', arguments.empty() ? "/RegServer" : arguments);
  // rundll32 is always there, but an image may well lack the modem library that it is told to call.
  if (startsWithIgnoringCase(ComputeTrailingFileName(path), "rundll32.exe") &&
      startsWithIgnoringCase(arguments, "modemui.dll,")) {
    command = ifExists(batchPath(joinPath("windows/system32", arguments.substr(0, arguments.find(',')))), command);
  }
  return ifExists(path, command);
}

/// For a line `directory id, subdirectory, file, flags, timeout, arguments`.
void ProcessRegDllsLine(const InfLine& line, std::string_view infName, Commands& commands) {
  const std::int32_t id = line.integer(1).value_or(0);
  const auto base = LookupStandardDirId(id) ? LookupStandardDirId(id) : LookupCustomDirId(infName, id);
  const std::string name = line.lowerField(3).value_or("");
  if (!base || name.empty()) return;
  const std::string path = batchPath(joinPath(BuildPathString(*base, withSlashes(*line.lowerField(2))), name));
  const std::string arguments = line.field(6).value_or("");
  if (name.ends_with("exe")) return commands.push_back(registerProgram(path, arguments));
  const std::int32_t flags = line.integer(4).value_or(kDllRegisterFlag);
  if (flags & kDllRegisterFlag) commands.push_back(registerLibrary(path));
  if (flags & kDllInstallFlag)
    commands.push_back(registerLibrary(path, arguments.empty() ? "/n /i" : "/n /i:" + arguments));
}

/// For a line that is one full path.
void ProcessRegOCXsLine(const InfLine& line, Commands& commands) {
  constexpr std::size_t kDriveLength = 3;
  const std::string file = *line.lowerField(1);
  if (file.size() <= kDriveLength || file.ends_with("mshta.exe")) return;
  const std::string path = batchPath(file.substr(kDriveLength));
  commands.push_back(file.ends_with("exe") ? registerProgram(path) : registerLibrary(path));
}

}  // namespace

void ImportInfFile::ExtractRegistrySettingsRegDlls(Commands& commands) {
  const auto eachLineOf = [&](std::string_view directive, const DirectiveHandler& handle) {
    NameSet processed;
    ProcessDirective(directive, DirIds::Standard, [&](const std::string&, const InfLine& naming) {
      for (const std::string& section : newSections(naming, processed)) {
        for (const InfLine& line : file_.lines(section)) handle(section, line);
      }
    });
  };
  eachLineOf("RegisterDlls",
             [&](const std::string&, const InfLine& line) { ProcessRegDllsLine(line, name_, commands); });
  eachLineOf("RegisterOCXs", [&](const std::string&, const InfLine& line) { ProcessRegOCXsLine(line, commands); });
  eachLineOf("DllReg", [&](const std::string& section, const InfLine& line) {
    commands.push_back(registerLibrary(batchPath(joinPath(FFetchFileTargetPath(section), *line.lowerField(1)))));
  });
}
