#include <iostream>

#include "common/text.h"
#include "virtual-manager/vimclient/vimanager.h"

const qmvm_vimanager::SslFailure qmvm_vimanager::kLoggedSslFailure{kSslFailed, "SSL initialization - NOT OK\n"};

qmvm_vimanager::~qmvm_vimanager() { std::cout << "Destructing the ViManager\n"; }

int qmvm_vimanager::tryLogin(const std::string& host, const std::string& user, const std::string& password) {
  try {
    inSession(host, user, password, kLoggedSslFailure, [] {});
    return 0;
  } catch (const CVimException& error) {
    log_.mesg(text::cat("Try Login Failed: ", error.what(), LogObj::nl));
    return error.code();
  }
}

void qmvm_vimanager::inSession(const std::string& host, const std::string& user, const std::string& password,
                               const SslFailure& sslFailure, const std::function<void()>& work) {
  connect(host, sslFailure);
  login(user, password);
  work();
  logout();
}

void qmvm_vimanager::connect(const std::string& host, const SslFailure& sslFailure) {
  if (!binding_.aimAt(host)) {
    if (sslFailure.logged) log_.mesg(sslFailure.logged);
    std::cout << sslFailure.printed;
    failWithFault("SSL failed", sslFailure.code);
  }
  retrieve_service_content();
}

void qmvm_vimanager::retrieve_service_content() {
  constexpr char kFailed[] = "RetrieveServiceContent failed";
  vim::TLX2__ManagedObjectReference instance;
  instance.type = instance.__item = "ServiceInstance";
  vim::TLX2__RetrieveServiceContentResponse response{};
  if (!binding_.call(vim::soap_call_TLX2__RetrieveServiceContent, &instance, response)) {
    std::cout << "Retrieve call failed\n";
    failWithFault(kFailed, kServiceContentFailed);
  }
  const auto required = [&](VimReference reference) {
    if (!reference) throw CVimException("The service content is incomplete.", kFailed, kServiceContentFailed);
    return reference;
  };
  const vim::TLX2__ServiceContent& content = response.returnval;
  m_SessionManager = required(content.sessionManager);
  m_EventManager = required(content.eventManager);
  m_PropertyCollector = required(content.propertyCollector);
  m_RootFolder = required(content.rootFolder);
  m_FileManager = required(content.fileManager);
  m_SearchIndex = required(content.searchIndex);
}

void qmvm_vimanager::login(const std::string& user, const std::string& password) {
  vim::TLX2__LoginResponse response;
  if (!binding_.call(vim::soap_call_TLX2__Login, m_SessionManager, user, password, response)) {
    throw CVimException(binding_, "Login failed", kLoginFailed);
  }
  std::cout << "User session created\n";
}

void qmvm_vimanager::logout() {
  vim::TLX2__LogoutResponse response;
  if (binding_.call(vim::soap_call_TLX2__Logout, m_SessionManager, response)) return;
  std::cout << "log out failed\n";
  failWithFault("Logout failed", kLogoutFailed);
}

void qmvm_vimanager::failWithFault(std::string_view message, VimCode code) {
  binding_.printFault();
  throw CVimException(binding_, message, code);
}
