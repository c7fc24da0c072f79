// Passwords are asked for, never taken from the command line, where every user could read them.
#pragma once

#include <string>
#include <string_view>

/// Prompts on standard output and reads one whole line of standard input, which a terminal does not echo.
/// The end of the input is an empty password.
std::string readPassword(std::string_view prompt);
