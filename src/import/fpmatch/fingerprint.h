// A fingerprint file describes families by their landmarks: files of the system tree with known MD5 checksums.
//
//     <Platform name="Windows">
//       <Family name="Server" version="2003" arch="i386">
//         <Landmark><Name>windows/system32/kernel32.dll</Name><Checksum>0cc175b9...</Checksum></Landmark>
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/Logger.h>

#include <optional>
#include <string>

/// Null, with the reason logged, if the file cannot be read or parsed.
Poco::AutoPtr<Poco::XML::Document> loadFingerprintFile(const std::string& path, Poco::Logger& logger);

/// "PLATFORM-NAME-VERSION-ARCH" of the first family all of whose landmarks are in the tree. Throws ToolFailure if
/// there are landmarks to look for and no tree.
std::optional<std::string> matchFingerprint(const Poco::XML::Document& document, const std::string& importDir,
                                            Poco::Logger& logger);
