// Drives ESX hosts and vCenter servers. A manager serves one operation, which logs in, does its work and logs out.
//
// Operations throw no CVimException: they write the reason to the log and return 0 or a VimCode.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual-manager/vimclient/log_obj.h"
#include "virtual-manager/vimclient/transfer.h"
#include "virtual-manager/vimclient/vim_binding.h"

/// The results of addESXToVCenter.
enum AddHostResult : int { kHostAdded = 0, kHostNotAdded = 1, kHostAlreadyKnown = 2 };

class qmvm_vimanager {
 public:
  ~qmvm_vimanager();

  void setLogObj(const LogObj& log) { log_ = log; }
  void unsetLogObj() { log_.close(); }

  int tryLogin(const std::string& host, const std::string& user, const std::string& password);

  int makeVmFolder(const std::string& host, const std::string& user, const std::string& password,
                   const std::string& datacenter, const std::string& datastore, const std::string& folder);

  /// The machine's name is not sent: the host reads it from the configuration file.
  int registerVm(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& datastore, const std::string& machineName, const std::string& configurationPath);

  /// Every failure gives kVimFailed.
  int powerOnVm(const std::string& host, const std::string& user, const std::string& password,
                const std::string& machineName);

  /// Creates the datacenter and the cluster if they are missing. Without a cluster name the host stands alone.
  AddHostResult addESXToVCenter(const std::string& vCenter, const std::string& datacenter, const std::string& cluster,
                                const std::string& user, const std::string& password, const std::string& esxHost,
                                const std::string& esxUser, const std::string& esxPassword,
                                const std::string& thumbprint, const std::string& forceFlag);

  /// Needs no session. Returns 0, kUploadFailed, or 1 for a name that cannot be encoded.
  int curlUploadFile(const std::string& host, const std::string& user, const std::string& password,
                     const std::string& datacenter, const std::string& datastore, const std::string& folder,
                     const std::string& sourceFolder, const std::string& fileName, TransferProgress progress,
                     void* progressData);

 private:
  /// How an operation tells that TLS cannot be set up.
  struct SslFailure {
    VimCode code;
    const char* logged = nullptr;
    const char* printed = "";
  };
  static const SslFailure kLoggedSslFailure;

  // session.cpp
  /// Work that throws leaves the session to expire.
  void inSession(const std::string& host, const std::string& user, const std::string& password,
                 const SslFailure& sslFailure, const std::function<void()>& work);
  void connect(const std::string& host, const SslFailure& sslFailure);
  void retrieve_service_content();
  void login(const std::string& user, const std::string& password);
  void logout();
  /// Prints the last call's fault, and throws it.
  [[noreturn]] void failWithFault(std::string_view message, VimCode code);

  // inventory.cpp
  /// The first object of that type and name anywhere in the inventory, or null.
  VimReference getMOR(const std::string& type, const std::string& name);
  VimReference FindByInventoryPath(VimReference searchIndex, const std::string& inventoryPath);
  const vim::TLX2__TaskInfo* GetTaskInfo(VimReference task);
  /// Waits for the task's end, and returns the message of its failure, if it failed.
  std::optional<std::string> awaitFailure(VimReference task);
  /// One property of each object of a type that the traversals reach from `start`; nothing if the call fails.
  std::optional<std::vector<vim::TLX2__ObjectContent>> retrieveProperty(
      const std::string& type, const std::string& property, VimReference start,
      std::vector<vim::TLX2__SelectionSpec*> traversals = {});

  // machines.cpp
  void MakeDirectory(VimReference datacenter, const std::string& path);
  void RegisterVM(VimReference folder, VimReference pool, const std::string& path);
  VimReference awaitMachine(const std::string& name);
  bool powerOn(VimReference machine);

  // vcenter.cpp
  VimReference hostFolderOf(const std::string& datacenterName);
  VimReference clusterIn(VimReference hostFolder, const std::string& datacenter, const std::string& name);
  AddHostResult addToCluster(VimReference cluster, const vim::TLX2__HostConnectSpec& host);
  AddHostResult addStandalone(VimReference hostFolder, const vim::TLX2__HostConnectSpec& host);
  AddHostResult awaitHost(VimReference task, std::string_view place);

  VimBinding binding_;
  VimReference m_SessionManager = nullptr;
  VimReference m_EventManager = nullptr;
  VimReference m_PropertyCollector = nullptr;
  VimReference m_FileManager = nullptr;
  VimReference m_RootFolder = nullptr;
  VimReference m_SearchIndex = nullptr;
  LogObj log_;
};
