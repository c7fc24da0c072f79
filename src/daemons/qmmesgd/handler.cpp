/*
 * Runs a handler's steps and turns the outcome into its return code: SOAP_OK if they finish, the
 * status itself for an HttpError, and otherwise a fault, which blames the server unless the steps
 * threw their own.
 */
#include "daemons/qmmesgd/handler.h"

#include <stdsoap2.h>

#include "libqmrepo/exceptions.h"

int handle(soap* context, const std::function<void()>& steps) {
  constexpr std::string_view kUnforeseen = "Failed to serve the request.";
  try {
    steps();
    return SOAP_OK;
  } catch (const Fault& fault) {
    return answerWith(context, fault);
  } catch (const HttpError& status) {
    return static_cast<int>(status);
  } catch (const QMRepoException& error) {
    return answerWith(context, serverFault(kUnforeseen, error.message()));
  } catch (const std::exception& error) {
    return answerWith(context, serverFault(kUnforeseen, error.what()));
  }
}
