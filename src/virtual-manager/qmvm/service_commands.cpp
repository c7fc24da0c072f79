// The commands that talk to no host: the record of uploads in the repository, the driver packages, and "mesg".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <tuple>

#include "common/options/tool.h"
#include "service/client/repo_session.h"
#include "virtual-manager/qmvm/commands.h"

namespace {

/// The number, in any of C's notations, with which the word begins, or 0. One that does not fit never wraps round.
template <class Number = std::int32_t>
Number leadingNumber(const std::string& word) {
  using Limits = std::numeric_limits<Number>;
  return static_cast<Number>(
      std::clamp<long long>(std::strtoll(word.c_str(), nullptr, 0), Limits::min(), Limits::max()));
}

xsd__unsignedLong completionTime(const std::string& word) {
  return word == "-1" ? static_cast<xsd__unsignedLong>(std::time(nullptr)) : leadingNumber<xsd__unsignedLong>(word);
}

void printPackage(int number, const t__PackageInfo& package) {
  using text::orEmpty;
  std::cout << "\nData Set: " << number << "\nID: " << package.id << "\nName: " << orEmpty(package.name)
            << "\nVersion: " << orEmpty(package.version) << "\nArch: " << orEmpty(package.arch)
            << "\nOS: " << orEmpty(package.os) << "\nCategory Type: " << orEmpty(package.categorytype)
            << "\nDentry Name: " << orEmpty(package.dentryname);
}

}  // namespace

int updateUploadEntry(const Words& words) {
  RepoSession session;
  qmt__jobOutputsResponse response{};
  const int code = session.proxy().updateJobOutputs(words[0].c_str(), leadingNumber(words[1]), leadingNumber(words[4]),
                                                    words[2].c_str(), completionTime(words[3]), response);
  return code == SOAP_OK && response.status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

int addUploadEntry(const Words& words) {
  const auto& [server, user, datacenter, datastore, status] =
      std::tie(words[2], words[3], words[4], words[5], words[6]);
  RepoSession session;
  qmt__jobOutputsResponse response{};
  const int code =
      session.proxy().addJobOutputs(words[0].c_str(), leadingNumber(words[1]), datastore.c_str(), datacenter.c_str(),
                                    server.c_str(), user.c_str(), "VMDK", status.c_str(), response);
  if (code != SOAP_OK || response.status != 0) {
    toolLog.mesg(text::cat("addUploadEntry: Unable to perform add upload entry. status = ", int{response.status},
                           ", retval = ", code, ", entryId = ", response.id, '\n'));
    if (std::FILE* log = toolLog.getFILEObj()) soap_print_fault(session.proxy().soap, log);
    return EXIT_FAILURE;
  }
  toolLog.mesg(text::cat("addUploadEntry: add upload entry created successfully. entryId = ", response.id, '\n'));
  std::cout << "entryID = " << response.id;
  return EXIT_SUCCESS;
}

int uploadDoAllCommand(const Words& words) {
  std::map<std::string_view, std::string> given;
  for (auto word = words.begin(); const char* key : {"hmac", "jobId", "serverName", "user", "passwdSrc", "passwdInput",
                                                     "dsName", "dcName", "srcDirPath", "vmxFileName", "ignoreVal"}) {
    given[key] = *word++;
  }
  const std::string& mode = given["ignoreVal"];
  if (mode != "ignore-errors" && mode != "catch-errors") tool::fail("upload-do-all: invalid value '", mode, "'...");

  if (given["passwdSrc"] != kFromEnvironment) given["passwdInput"].clear();
  for (const auto& [key, value] : given) std::cout << key << ": " << value << '\n';

  const int status = addUploadEntry(
      {given["hmac"], given["jobId"], given["serverName"], given["user"], given["dcName"], given["dsName"], "BEGINS"});
  // An error that is caught does not reach the caller.
  return mode == "catch-errors" ? EXIT_SUCCESS : status;
}

int packageCommand(const Words& /*words*/) {
  RepoSession session;
  qmt__ArrayOfPackageInfoResponse response{};
  if (session.proxy().getPackagesInfo("qmadmin/users", /*familyID=*/-1, "Drivers", response) != SOAP_OK) {
    tool::fail(" soapStatus != SOAP_OK ");
  }
  std::cout << "Total entries:" << response.packages.__size;
  for (int i = 0; i < response.packages.__size; ++i) printPackage(i + 1, response.packages.__ptr[i]);
  return EXIT_SUCCESS;
}

int logMesg(const Words& words) {
  std::cout << "in logMesg\nlogMesg: msgType = " << words[0] << ", msgSubType = " << words[1]
            << ", objId = " << leadingNumber(words[2]) << ", msg = " << words[3] << '\n';
  return EXIT_SUCCESS;
}
