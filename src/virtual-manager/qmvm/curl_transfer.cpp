#include "virtual-manager/qmvm/curl_transfer.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "common/text.h"

namespace {

constexpr char kUnknownError[] = "An unknown error occured.";
constexpr long kFirstRedirection = 300;

/// A transfer handle, with libcurl's global state for as long as it lives.
class CurlHandle {
 public:
  CurlHandle() {
    curl_global_init(CURL_GLOBAL_ALL);
    handle_ = curl_easy_init();
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() {
    curl_easy_cleanup(handle_);
    curl_global_cleanup();
  }

  explicit operator bool() const { return handle_ != nullptr; }
  void set(CURLoption option, auto value) { curl_easy_setopt(handle_, option, value); }

  CURLcode perform() {
    if (const CURLcode result = curl_easy_perform(handle_)) return result;
    // libcurl takes a redirection for a success, though nothing was stored.
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status < kFirstRedirection ? CURLE_OK : CURLE_HTTP_RETURNED_ERROR;
  }

 private:
  CURL* handle_;
};

struct ProgressListener {
  TransferProgress callback;
  void* data;
};

int failure(int result, const char* message, char* errorText) {
  if (errorText) std::snprintf(errorText, kTransferTextSize, "%s", message);
  return result;
}

int curlDefaultProgress(void* /*data*/, double /*downloadTotal*/, double /*downloaded*/, double total, double sent) {
  std::printf("progress_callback: %3.2f%%\n", percentSent(total, sent));
  return 0;
}

int forwardProgress(void* listener, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t total,
                    curl_off_t sent) {
  const auto [callback, data] = *static_cast<ProgressListener*>(listener);
  return callback(data, static_cast<double>(downloadTotal), static_cast<double>(downloaded), static_cast<double>(total),
                  static_cast<double>(sent));
}

std::size_t curlReadFile(char* buffer, std::size_t size, std::size_t count, void* stream) {
  auto* file = static_cast<std::FILE*>(stream);
  const std::size_t read = std::fread(buffer, size, count, file);
  return std::ferror(file) ? CURL_READFUNC_ABORT : read;
}

/// libcurl's protocol trace without the credentials, which for HTTP/2 it also repeats in its own remarks.
int trace(CURL* /*handle*/, curl_infotype type, char* data, std::size_t size, void* /*unused*/) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  const char* mark = type == CURLINFO_TEXT ? "* " : type == CURLINFO_HEADER_IN ? "< " : "> ";
  for (const std::string& line : text::words({data, size}, "\r\n")) {
    const bool secret = text::lower(line).find("authorization:") != std::string::npos;
    if (!secret && !line.starts_with("Server auth using")) std::cerr << text::cat(mark, line, '\n');
  }
  return 0;
}

void verifyServer(CurlHandle& curl) {
  curl.set(CURLOPT_SSL_VERIFYPEER, 1L);
  curl.set(CURLOPT_SSL_VERIFYHOST, 2L);
  // The SOAP calls honour this variable; libcurl alone does not.
  if (const char* authorities = std::getenv("SSL_CERT_FILE")) curl.set(CURLOPT_CAINFO, authorities);
}

}  // namespace

float percentSent(double total, double sent) {
  const auto percent = total > 0 ? static_cast<float>(sent / total * 100) : 0;
  return percent + 0.5 > 100 ? 100 : percent;
}

int curlHttpUl(const char* localPath, const char* url, const char* user, const char* password,
               TransferProgress progress, void* progressData, char* errorText) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(localPath, "rb"), std::fclose);
  struct stat status {};
  if (!file || ::fstat(fileno(file.get()), &status) != 0) return failure(errno, std::strerror(errno), errorText);
  CurlHandle curl;
  if (!curl) return failure(1, kUnknownError, errorText);

  ProgressListener listener{progress ? progress : curlDefaultProgress, progressData};
  verifyServer(curl);
  curl.set(CURLOPT_VERBOSE, 1L);
  curl.set(CURLOPT_DEBUGFUNCTION, trace);
  curl.set(CURLOPT_URL, url);
  curl.set(CURLOPT_USERPWD, text::cat(user, ':', password).c_str());
  curl.set(CURLOPT_FAILONERROR, 1L);
  curl.set(CURLOPT_UPLOAD, 1L);
  curl.set(CURLOPT_READFUNCTION, curlReadFile);
  curl.set(CURLOPT_READDATA, file.get());
  curl.set(CURLOPT_INFILESIZE_LARGE, curl_off_t{status.st_size});
  curl.set(CURLOPT_XFERINFOFUNCTION, forwardProgress);
  curl.set(CURLOPT_XFERINFODATA, &listener);
  curl.set(CURLOPT_NOPROGRESS, 0L);
  if (const CURLcode result = curl.perform()) return failure(result, curl_easy_strerror(result), errorText);

  const auto size = static_cast<double>(status.st_size);
  listener.callback(nullptr, size, size, size, size);
  return 0;
}

int curlEncodeUrl(const char* text, char* encoded, char* errorText) {
  const std::unique_ptr<char, void (*)(void*)> escaped(curl_escape(text, 0), curl_free);
  if (!escaped || std::strlen(escaped.get()) >= kTransferTextSize) return failure(1, kUnknownError, errorText);
  std::strcpy(encoded, escaped.get());
  return 0;
}
