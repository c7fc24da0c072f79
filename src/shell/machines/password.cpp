#include "shell/machines/password.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

namespace {

/// Does nothing if standard input is no terminal.
class EchoOff {
 public:
  EchoOff() {
    termios attributes{};
    if (::tcgetattr(STDIN_FILENO, &attributes) != 0) return;
    saved_ = attributes;
    attributes.c_lflag &= ~ECHO;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
  }
  ~EchoOff() {
    if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  std::optional<termios> saved_;
};

}  // namespace

std::string readPassword(std::string_view prompt) {
  std::string password;
  {
    const EchoOff silence;  // Before the prompt, or a quick answer would still be shown.
    std::cout << prompt << std::flush;
    std::getline(std::cin, password);
  }
  std::cout << std::endl;
  return password;
}
