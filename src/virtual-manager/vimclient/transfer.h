// What the library needs of the program that loads it: it has no libcurl of its own.
#pragma once

#include <cstddef>

/// The size of the output and error buffers below. An error buffer may be null.
inline constexpr std::size_t kTransferTextSize = 8192;

extern "C" {

/// Returns 0 to let the transfer go on.
using TransferProgress = int (*)(void* data, double downloadTotal, double downloaded, double uploadTotal,
                                 double uploaded);

/// Sends a file with HTTP PUT. Returns 0, the system's error number for an unreadable file, or libcurl's result code.
/// After a success `progress` is called once more, with null data and the file's size for all four figures.
int curlHttpUl(const char* localPath, const char* url, const char* user, const char* password,
               TransferProgress progress, void* progressData, char* errorText);

/// Percent-encodes a text. Returns 0, or 1 if the result does not fit.
int curlEncodeUrl(const char* text, char* encoded, char* errorText);
}
