// Filters that keep or drop names by the first matching rule of a file.
//
// A rule is "K" or "D", a blank and an anchored POSIX extended regular expression; "#" begins a comment. A name that
// no rule matches is kept.
#pragma once

#include <regex.h>

#include <array>
#include <string>

enum namefilter_return_code { NAMEFILTER_KEEP = 'K', NAMEFILTER_DROP = 'D', NAMEFILTER_ERROR = 'E' };

struct nf_instance_s {
  char nfi_keep_or_drop = NAMEFILTER_KEEP;
  std::string nfi_input;
  regex_t nfi_compiled{};
};

struct namefilter_s {
  unsigned nf_magic = 0;
  std::string nf_original_path;
  int nf_regex_count = 0;
  int nf_verbosity = 0;
  std::array<nf_instance_s, 20> nf_regexps;
};

/// Returns 0 and the new filter; or ENOENT, EPROTO for a malformed rule, or regcomp's code.
/// Malformed rules count as errors only at a verbosity above 0. Below that they are passed over in silence.
int namefilter_open(const char* path_in, int namefilter_verbosity, namefilter_s** nf_out);

namefilter_return_code namefilter_check(const namefilter_s* nf_in, const char* in_string);

/// Releases the filter and returns null, to be assigned to the caller's variable.
namefilter_s* namefilter_close(namefilter_s* nf);
