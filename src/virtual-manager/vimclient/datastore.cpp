// Putting a file into a datastore through the host's file interface.
#include <array>
#include <cstdio>
#include <iostream>

#include "common/text.h"
#include "virtual-manager/vimclient/vimanager.h"

namespace {

using TransferText = std::array<char, kTransferTextSize>;

constexpr char kPrefix[] = "qmvm_vimanager::uploadFile: ";
constexpr int kNotEncoded = 1;

std::optional<std::string> encode(const LogObj& log, std::string_view what, const std::string& name) {
  TransferText encoded{};
  TransferText error{};
  if (curlEncodeUrl(name.c_str(), encoded.data(), error.data()) == 0) return encoded.data();
  log.mesg(text::cat("Error occured while encoding ", what, " '", name, "' - ", error.data(), '\n'));
  return std::nullopt;
}

/// Keeps the slashes.
std::optional<std::string> encodePath(const LogObj& log, const std::string& path) {
  const auto encoded = encode(log, "path", path);
  if (!encoded) return std::nullopt;
  return text::replaceAll(*encoded, "%2F", "/");
}

}  // namespace

int qmvm_vimanager::curlUploadFile(const std::string& host, const std::string& user, const std::string& password,
                                   const std::string& datacenter, const std::string& datastore,
                                   const std::string& folder, const std::string& sourceFolder,
                                   const std::string& fileName, TransferProgress progress, void* progressData) {
  const auto dsName = encode(log_, "datastore", datastore);
  if (!dsName) return kNotEncoded;
  const auto dcPath = encode(log_, "datacenter", datacenter);
  if (!dcPath) return kNotEncoded;
  const auto path = encodePath(log_, text::cat(folder, '/', fileName));
  if (!path) return kNotEncoded;

  const std::string url = text::cat("https://", host, "/folder/", *path, "?dcPath=", *dcPath, "&dsName=", *dsName);
  const std::string source = text::cat(sourceFolder, '/', fileName);
  std::cout << kPrefix << "Inside upload File\n" << kPrefix << "FileName:" << fileName;
  std::cout << kPrefix << "going to upload to " << url << '\n';

  TransferText error{};
  if (curlHttpUl(source.c_str(), url.c_str(), user.c_str(), password.c_str(), progress, progressData, error.data())) {
    std::perror("qmvm_vimanager::uploadFile: Curl upload - ");
    log_.mesg(text::cat("upload: uploadFile - curl upload ", error.data(), '\n'));
    return kUploadFailed;
  }
  std::cout << kPrefix << "Upload Success\n";
  return 0;
}
