// File-URL coding, which lets a path of any bytes travel in a line of text.
//
// A path is coded only if it holds a character outside a small safe set, and readers accept both forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The path itself if all of it is safe, else "file://" and its coded form. There is no limit on the length.
std::string pathToUrl(std::string_view path);

/// The path that a plain or coded text stands for; nothing if an escape is malformed.
std::optional<std::string> urlToPath(std::string_view url);

/// 1 for letters, digits and "/-._", else 0.
int qm_safe_as_file_path_char(int c);

/// Codes into a buffer, without the "file://" prefix. Returns the length, or -EOVERFLOW.
int qm_translate_path_to_url(const char* in, char* out_url_buf, int out_url_buf_len, int* did_gen_url);

/// Decodes into a buffer. Returns the length, -EOVERFLOW, or -EPROTO for a malformed escape.
int qm_translate_path_from_url(const char* in_url_path, char* out_path_buf, int out_path_buf_len, int* did_url);

/// These end the process with status 1 for a malformed escape or a result of more than 4095 characters.
/// The caller frees a returned buffer.
std::string qm_path_to_url_or_exit(const std::string& in);
std::string qm_url_to_path_or_exit(const std::string& url);
char* qm_path_to_url_or_exit(const char* in);
char* qm_url_to_path_or_exit(const char* in);
