// The commands that are one operation on an ESX host or a vCenter server.
#include <cstdlib>

#include "common/options/tool.h"
#include "virtual-manager/qmvm/commands.h"
#include "virtual-manager/vimclient/vimanager.h"

namespace {

/// The password itself, or "passwd-from-env:NAME", which keeps it out of the process list.
std::string passwordWord(const std::string& word) {
  const std::string prefix = text::cat(kFromEnvironment, ':');
  return word.starts_with(prefix) ? resolvePassword("addtovcenter", kFromEnvironment, word.substr(prefix.size()))
                                  : word;
}

const char* outcomeLine(int addHostResult) {
  if (addHostResult == kHostAdded) return "Add ESX host to vCenter Success \n";
  if (addHostResult == kHostAlreadyKnown) return "ESX Host is already registered to vCenter\n";
  return "Add ESX host to vCenter Failed \n";
}

}  // namespace

std::string resolvePassword(std::string_view command, std::string_view source, const std::string& input) {
  if (source == "passwd-from-line") return input;
  const bool isVariable = source == kFromEnvironment;
  if (const char* value = isVariable ? std::getenv(input.c_str()) : nullptr) return value;
  // Behind a mistyped source, the input may well be the password.
  tool::fail(command, ": invalid password-src '", source, "' or password-input '", isVariable ? input : "", "'.");
}

int withManager(const std::function<int(qmvm_vimanager&)>& operation) {
  qmvm_vimanager manager;
  manager.setLogObj(toolLog);
  const int result = operation(manager);
  manager.unsetLogObj();
  return result;
}

int tryLoginCommand(const Words& words) {
  const std::string password = resolvePassword("try-login", words[2], words[3]);
  return withManager([&](auto& manager) { return manager.tryLogin(words[0], words[1], password); });
}

int mkdirCommand(const Words& words) {
  const std::string password = resolvePassword("mkdir", words[2], words[3]);
  const int result = withManager(
      [&](auto& manager) { return manager.makeVmFolder(words[0], words[1], password, words[4], words[5], words[6]); });
  toolLog.mesg(result == 0 ? "mkdir: directory creation is successful.\n"
                           : "mkdir: problem in creating a directory.\n");
  return result;
}

int registerVm(const Words& words) {
  const std::string password = resolvePassword("registerVm", words[2], words[3]);
  const int result = withManager(
      [&](auto& manager) { return manager.registerVm(words[0], words[1], password, words[4], "", words[5]); });
  toolLog.mesg(result == 0 ? "REGISTER VM - VM registration is successful.\n"
                           : "REGISTER VM - problem while registering VM.\n");
  return result;
}

int powerOnVmCommand(const Words& words) {
  const std::string password = resolvePassword("power-on-vm", words[2], words[3]);
  return withManager([&](auto& manager) { return manager.powerOnVm(words[0], words[1], password, words[4]); });
}

int addToVCenterCommand(const Words& words) {
  const std::string vCenterPassword = passwordWord(words[4]);
  const std::string hostPassword = passwordWord(words[7]);
  const int result = withManager([&](auto& manager) {
    return manager.addESXToVCenter(words[0], words[1], words[2], words[3], vCenterPassword, words[5], words[6],
                                   hostPassword, words[8], words[9]);
  });
  toolLog.mesg(outcomeLine(result));
  return result;
}
