// How the values of secure settings are stored.
//
// The one scheme there is keeps a value from a passing glance, and from nobody who can read the repository.
#pragma once

#include <string>

struct QMEncryptionKey {};

/// The base leaves every text as it is.
class QMEncryptionScheme {
 public:
  virtual ~QMEncryptionScheme() = default;
  virtual void setKey(QMEncryptionKey& /*key*/) {}
  virtual std::string encrypt(std::string data) { return data; }
  virtual std::string decrypt(std::string data) { return data; }
};

/// ROT47, which takes no key and is its own inverse.
class QMBasicObfuscation : public QMEncryptionScheme {
 public:
  std::string encrypt(std::string data) override;
  std::string decrypt(std::string data) override;
};
