// Bounded copying, number conversion that reports its errors, tokens and shell quoting.
#pragma once

#include <cstddef>
#include <string>

/// Copies at most `copy_amount` characters, and always terminates `out` within `out_len` bytes.
char* safe_strncpy(char* out, std::size_t out_len, const char* in, std::size_t copy_amount);

/// strtol with a status: 0, EINVAL if there is no digit (nothing is stored), or ERANGE (the extreme is stored).
/// Characters after the number are no error; `end_number_out`, which may be null, receives their position.
int safe_strtol(const char* str_in, char** end_number_out, int number_base, long* value_out);
int safe_strtoll(const char* str_in, char** end_number_out, int number_base, long long* value_out);

/// Delivers the token at `start_index` (0 at first) and returns where to go on, or npos after the last token.
std::size_t getATokenFromAString(const std::string& string_in, std::size_t start_index, std::string& token_out,
                                 const std::string& separator);

/// The text as one word of a POSIX shell's command line.
std::string escapeAndWrapSingleQuote(const std::string& inputString);
/// The same word, quoted only if the shell would read more into it than the text.
std::string shellWord(const std::string& text);
