#include "libqmrepo/encryption.h"

#include <utility>

std::string QMBasicObfuscation::encrypt(std::string data) {
  constexpr int kAlphabetSize = '~' - '!' + 1;
  for (char& c : data) {
    if (c >= '!' && c <= '~') c = static_cast<char>('!' + (c - '!' + kAlphabetSize / 2) % kAlphabetSize);
  }
  return data;
}

std::string QMBasicObfuscation::decrypt(std::string data) { return encrypt(std::move(data)); }
