// Making a vCenter server manage an ESX host.
#include <iostream>

#include "common/text.h"
#include "virtual-manager/vimclient/vimanager.h"

AddHostResult qmvm_vimanager::addESXToVCenter(const std::string& vCenter, const std::string& datacenter,
                                              const std::string& cluster, const std::string& user,
                                              const std::string& password, const std::string& esxHost,
                                              const std::string& esxUser, const std::string& esxPassword,
                                              const std::string& thumbprint, const std::string& forceFlag) {
  vim::TLX2__HostConnectSpec host;
  host.hostName = esxHost;
  host.sslThumbprint = thumbprint;
  host.userName = esxUser;
  host.password = esxPassword;
  host.force = forceFlag == "true";

  const char* phase = "vCenter";
  const auto succeeds = [&](const auto& step) {
    try {
      step();
      return true;
    } catch (const CVimException& error) {
      log_.mesg(text::cat("Exception in vCenter-ESX registration : ", error.what(), "--for ", phase, '\n'));
    } catch (const std::exception&) {
      log_.mesg("An Exception occurred \n");
    }
    return false;
  };

  std::cout << "connecting to " << VimBinding::endpointOf(vCenter) << '\n';
  const bool loggedIn = succeeds([&] {
    connect(vCenter, {.code = kVimFailed});
    log_.mesg("Attempting to login to vCenter\n");
    login(user, password);
  });
  if (!loggedIn) return kHostNotAdded;

  AddHostResult result = kHostNotAdded;
  succeeds([&] {
    VimReference hostFolder = hostFolderOf(datacenter);
    if (cluster.empty()) {
      result = addStandalone(hostFolder, host);
    } else {
      VimReference target = clusterIn(hostFolder, datacenter, cluster);
      phase = "esxHost";
      result = addToCluster(target, host);
    }
  });
  succeeds([&] { logout(); });  // Its failure does not undo what was done.
  return result;
}

VimReference qmvm_vimanager::hostFolderOf(const std::string& datacenterName) {
  VimReference datacenter = getMOR("Datacenter", datacenterName);
  if (!datacenter) {
    datacenter = binding_.ask(vim::soap_call_TLX2__CreateDatacenter, m_RootFolder, datacenterName);
    log_.mesg(datacenter ? "Datacenter creation success\n" : "Datacenter creation failed\n");
  }
  if (!datacenter) {
    std::cout << "\n Datacenter creation failed\n";
    binding_.printFault();
  } else if (VimReference folder = binding_.ask(vim::soap_call_TLX2__FindChild, m_SearchIndex, datacenter, "host")) {
    return folder;
  }
  log_.mesg("HostFolder MOR is null \n");
  throw CVimException(binding_, "Host Folder Exception:", kHostFolderFailed);
}

VimReference qmvm_vimanager::clusterIn(VimReference hostFolder, const std::string& datacenter,
                                       const std::string& name) {
  constexpr char kFailed[] = "create-cluster-exception:";
  if (VimReference found = FindByInventoryPath(m_SearchIndex, text::cat(datacenter, "/host/", name))) {
    if (found->type == "ClusterComputeResource") return found;
    log_.mesg(
        "A server side non-cluster type object with similar name already exists."
        "Try with a different name for cluster\n");
    throw CVimException(binding_, kFailed, kClusterFailed);
  }
  vim::TLX2__ClusterConfigSpecEx spec;
  spec.vmSwapPlacement = "vmDirectory";
  spec.drsConfig.enabled = false;
  VimReference created = binding_.ask(vim::soap_call_TLX2__CreateClusterEx, hostFolder, name, spec);
  log_.mesg(created ? "Created Cluster in vCenter - OK \n" : "Create Cluster in vCenter - FAILED \n");
  if (!created) failWithFault(kFailed, kClusterFailed);
  return created;
}

AddHostResult qmvm_vimanager::addToCluster(VimReference cluster, const vim::TLX2__HostConnectSpec& host) {
  VimReference task = binding_.ask(vim::soap_call_TLX2__AddHost_USCORETask, cluster, host, /*asConnected=*/true);
  if (task) return awaitHost(task, "Cluster");
  log_.mesg("Add Host to Cluster in vCenter - FAILED \n ");
  binding_.printFault();
  return kHostNotAdded;
}

AddHostResult qmvm_vimanager::addStandalone(VimReference hostFolder, const vim::TLX2__HostConnectSpec& host) {
  VimReference task =
      binding_.ask(vim::soap_call_TLX2__AddStandaloneHost_USCORETask, hostFolder, host, /*addConnected=*/true);
  if (task) return awaitHost(task, "Datacenter");
  log_.mesg("Add Stand Alone Host to Datacenter in vCenter - FAILED \n ");
  throw CVimException(binding_, "add-host-exception:", kAddHostFailed);
}

AddHostResult qmvm_vimanager::awaitHost(VimReference task, std::string_view place) {
  const auto failure = awaitFailure(task);
  if (!failure) {
    log_.mesg("Successfully installed vCenter agent on ESX host \n");
    log_.mesg(text::cat("Add Host to ", place, " in vCenter - OK \n "));
    return kHostAdded;
  }
  if (failure->find("already exists") != std::string::npos) {
    log_.mesg(text::cat("Fault Message:", *failure, '\n'));
    return kHostAlreadyKnown;
  }
  log_.mesg(text::cat("Failed to install vCenter agent on ESX host: ", *failure, '\n'));
  return kHostNotAdded;
}
