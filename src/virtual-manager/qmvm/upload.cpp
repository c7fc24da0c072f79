// "upload", whose long form reports each quarter of the transfer to a job-output row.
#include <cstdio>

#include "common/text.h"
#include "virtual-manager/qmvm/commands.h"
#include "virtual-manager/qmvm/curl_transfer.h"
#include "virtual-manager/vimclient/vimanager.h"

namespace {

constexpr std::size_t kShortForm = 9;
constexpr std::size_t kLongForm = 14;

struct UploadProgress {
  std::string identity;
  std::string jobId;
  std::string statusPrefix;
  std::string rowId;
  int reportedQuarter = 0;
};

/// Not the callback's data, because its last call comes without any.
UploadProgress progress;

int uploadProgressCallback(void* /*data*/, double /*downloadTotal*/, double /*downloaded*/, double total, double sent) {
  const float percent = percentSent(total, sent);
  const int quarter = static_cast<int>(percent / 25);
  if (quarter <= progress.reportedQuarter) return 0;
  progress.reportedQuarter = quarter;

  const std::string status = text::cat(progress.statusPrefix, ' ', static_cast<int>(percent), '%');
  toolLog.mesg(status + LogObj::nl);
  std::printf("progress_callback: %3.2f%%, uplStatusText = %s\n", percent, status.c_str());
  // A report that fails is no reason to stop the transfer.
  updateUploadEntry({progress.identity, progress.jobId, status, "0", progress.rowId});
  return 0;
}

}  // namespace

bool isUploadForm(const Words& words) {
  return words.size() == kShortForm || (words.size() == kLongForm && words[kShortForm] == "update");
}

int uploadCommand(const Words& words) {
  const std::string password = resolvePassword("upload", words[2], words[3]);
  const bool reports = words.size() == kLongForm;
  if (reports) progress = {.identity = words[10], .jobId = words[11], .statusPrefix = words[12], .rowId = words[13]};
  return withManager([&](auto& manager) {
    return manager.curlUploadFile(words[0], words[1], password, words[4], words[5], words[6], words[7], words[8],
                                  reports ? uploadProgressCallback : nullptr, nullptr);
  });
}
