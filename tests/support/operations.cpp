/*
 * Scans a WSDL line by line into a map from each operation to sample member values, then writes
 * such an entry as an XML element and wraps it in a SOAP envelope behind HTTP headers. The scan
 * needs each element's name and type on one line.
 */
#include "support/operations.h"

#include <regex>
#include <sstream>

#include "common/files.h"
#include "common/text.h"

std::map<std::string, Members> plausibleRequests(const std::filesystem::path& wsdl, const Members& better) {
  const std::regex element(R"re(<element name="(\w+)"(?: type="([\w:]+)")?)re");
  std::map<std::string, Members> found;
  Members* members = nullptr;
  bool inRequest = false;
  std::istringstream lines(readFile(wsdl));
  for (std::string line; std::getline(lines, line);) {
    // Any other comment line ends the request section, so the elements after it are skipped.
    if (text::trim(line).starts_with("<!--")) inRequest = text::trim(line) == "<!-- operation request element -->";
    std::smatch match;
    if (!inRequest || !std::regex_search(line, match, element)) continue;
    // An element without a type opens an operation, and the typed ones that follow become its
    // members. The pointer stays good because std::map never moves its entries.
    if (!match[2].matched) {
      members = &found[match[1]];
    } else if (const auto value = better.find(match[1]); value != better.end()) {
      members->insert(*value);
    } else {
      members->emplace(match[1], match[2] == "xsd:string" ? "x" : "1");
    }
  }
  return found;
}

std::map<std::string, Members> serviceRequests(const std::filesystem::path& wsdl) {
  return plausibleRequests(wsdl, {{"objType", "recipe"},
                                  {"PXEEthAddr", "00:11:22:33:44:55"},
                                  {"BMCEthAddr", "00:11:22:33:44:56"},
                                  {"PXEIPAddr", "10.0.0.1"},
                                  {"BMCIPAddr", "10.0.0.2"},
                                  {"stackInstruction", "addPathname:/bin"},
                                  {"instruction", "addPathname"},
                                  {"permissions", ""}});
}

std::string operationElement(const std::string& operation, const Members& members) {
  std::string body = text::cat("<qmt:", operation, '>');
  // Values go in unescaped, so they must already be valid XML, and members come in name order.
  for (const auto& [name, value] : members) body += text::cat('<', name, '>', value, "</", name, '>');
  return text::cat(body, "</qmt:", operation, '>');
}

std::string soapRequestIn(std::string_view qmtNamespace, std::string_view body, std::string_view headers) {
  const std::string envelope =
      text::cat(R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" xmlns:qmt=")", qmtNamespace, "\">",
                "<e:Body>", body, "</e:Body></e:Envelope>");
  // The length counts the envelope alone. Each extra header must bring its own line end, since the
  // blank line follows directly.
  return text::cat("POST / HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: ", envelope.size(), "\r\n", headers,
                   "\r\n", envelope);
}
