// The operations that a WSDL declares, each with a request that passes its checks, for tests that call them all.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

/// From a member's name to its text.
using Members = std::map<std::string, std::string>;

/// Each operation with 1 for a number and "x" for a text, unless `better` has a value for the member's name.
std::map<std::string, Members> plausibleRequests(const std::filesystem::path& wsdl, const Members& better = {});

/// The repository service's, with better values where its checks want them.
std::map<std::string, Members> serviceRequests(const std::filesystem::path& wsdl);

/// The operation's element in the namespace of the prefix qmt, with the members in it.
std::string operationElement(const std::string& operation, const Members& members);

/// An HTTP request that carries the XML in a SOAP body, in which the prefix qmt stands for the namespace.
std::string soapRequestIn(std::string_view qmtNamespace, std::string_view body, std::string_view headers = {});
