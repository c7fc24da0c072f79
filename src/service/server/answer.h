// What the handlers of both SOAP daemons have in common: their way to the repository, and the answers that they throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Repo;
struct soap;

enum class Blame { Client, Server };

struct Fault {
  Blame blame;
  std::string phrase;
  /// Plain text; an empty one is not sent.
  std::string detail;
  /// If not, the phrase is the whole fault string.
  bool prefixed = true;
};

/// An answer that is an HTTP status alone. The reason goes to the log, if anywhere.
enum class HttpError { BadRequest = 400, Forbidden = 403 };

/// The fault string that goes with such a status, "HTTP Error: 403 Forbidden"; nothing for any other code.
std::optional<std::string> httpErrorString(int code);

Fault clientFault(std::string_view phrase, std::string_view detail);
Fault serverFault(std::string_view phrase, std::string_view detail = {});

/// Makes the fault the request's answer, and returns the code for the handler to return.
int answerWith(soap* context, const Fault& fault, std::string_view prefix = {});

/// The daemon's repository. Throws a Fault if the context has no handle of it.
Repo* repositoryOf(const soap* context);
