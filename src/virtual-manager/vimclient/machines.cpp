// A virtual machine's way onto a host: its folder, its registration and its start.
#include <chrono>
#include <iostream>
#include <thread>

#include "common/text.h"
#include "virtual-manager/vimclient/vimanager.h"

namespace {

constexpr char kNotRegistered[] = "Registration failed ";
constexpr int kLookupRetries = 3;
constexpr std::chrono::seconds kLookupPause{5};

std::string datastorePath(const std::string& datastore, const std::string& path) {
  return text::cat('[', datastore, "] ", path);
}

}  // namespace

int qmvm_vimanager::makeVmFolder(const std::string& host, const std::string& user, const std::string& password,
                                 const std::string& datacenter, const std::string& datastore,
                                 const std::string& folder) {
  try {
    inSession(host, user, password, kLoggedSslFailure,
              [&] { MakeDirectory(getMOR("Datacenter", datacenter), datastorePath(datastore, folder)); });
    return 0;
  } catch (const CVimException& error) {
    log_.mesg(text::cat(error.what(), LogObj::nl));
    return error.code();
  }
}

void qmvm_vimanager::MakeDirectory(VimReference datacenter, const std::string& path) {
  vim::TLX2__MakeDirectoryResponse response;
  if (!binding_.call(vim::soap_call_TLX2__MakeDirectory, m_FileManager, path, datacenter,
                     /*createParentDirectories=*/true, response)) {
    log_.mesg("mkdir: create directory NOT OK - check whether directory already exists.\n");
    throw CVimException(binding_, "Make directory failed", kMakeDirectoryFailed);
  }
  log_.mesg("mkdir: create directory OK.\n");
}

int qmvm_vimanager::registerVm(const std::string& host, const std::string& user, const std::string& password,
                               const std::string& datastore, const std::string& /*machineName*/,
                               const std::string& configurationPath) {
  std::cout << "connecting to " << VimBinding::endpointOf(host) << '\n';
  try {
    inSession(host, user, password, {.code = kSslFailed, .printed = "SSL Error"}, [&] {
      const auto required = [&](const std::string& type, const std::string& name) {
        if (VimReference found = getMOR(type, name)) return found;
        throw CVimException(text::cat("There is no ", type, " named '", name, "'."), kNotRegistered,
                            kRegistrationFailed);
      };
      VimReference folder = required("Folder", "vm");
      RegisterVM(folder, required("ResourcePool", "Resources"), datastorePath(datastore, configurationPath));
    });
    return 0;
  } catch (const CVimException& error) {
    std::cout << "Return code " << error.code() << '\n';
    log_.mesg(text::cat("Register VM Failed : ", error.what(), LogObj::nl));
    return error.code();
  }
}

void qmvm_vimanager::RegisterVM(VimReference folder, VimReference pool, const std::string& path) {
  VimReference task =
      binding_.ask(vim::soap_call_TLX2__RegisterVM_USCORETask, folder, path, /*asTemplate=*/false, pool);
  if (const auto failure = task ? awaitFailure(task) : binding_.faultString()) {
    std::cout << "Registering - NOT OK\n";
    binding_.printFault();
    throw CVimException(*failure, kNotRegistered, kRegistrationFailed);
  }
  std::cout << "Registering VM - OK\n";
}

int qmvm_vimanager::powerOnVm(const std::string& host, const std::string& user, const std::string& password,
                              const std::string& machineName) {
  try {
    bool running = false;
    inSession(host, user, password, {.code = kVimFailed}, [&] { running = powerOn(awaitMachine(machineName)); });
    return running ? 0 : kVimFailed;
  } catch (const CVimException& error) {
    std::cerr << "Return code " << error.code() << '\n';
    log_.mesg(text::cat("Power On VM Failed : ", error.what()));
    return kVimFailed;
  }
}

/// A machine that has just been registered may take a while to show in the inventory.
VimReference qmvm_vimanager::awaitMachine(const std::string& name) {
  for (int retry = 0; retry <= kLookupRetries; ++retry) {
    if (VimReference machine = getMOR("VirtualMachine", name)) return machine;
    if (retry > 0) std::this_thread::sleep_for(kLookupPause);
  }
  log_.mesg("Virtual Machine doesn't exist.Unable to power on.");
  throw CVimException(binding_, "Virtual Machine doesn't exist.Unable to power on", kVimFailed);
}

bool qmvm_vimanager::powerOn(VimReference machine) {
  VimReference task = binding_.ask(vim::soap_call_TLX2__PowerOnVM_USCORETask, machine);
  if (!task) {
    log_.mesg("Power On the VM Failed \n");
    return false;
  }
  const bool running = !awaitFailure(task);
  log_.mesg(running ? "Powered On Successfully \n" : "Power On VM Failed \n");
  return running;
}
