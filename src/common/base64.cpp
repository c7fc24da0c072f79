/*
 * Decodes in one call; the input's length is room enough, as four characters give at most three
 * bytes.
 */
#include "common/base64.h"

extern "C" {
#include <b64/cdecode.h>
}

std::string decodeBase64(std::string_view coded) {
  std::string plain(coded.size(), '\0');
  base64_decodestate state;
  base64_init_decodestate(&state);
  plain.resize(base64_decode_block(coded.data(), static_cast<int>(coded.size()), plain.data(), &state));
  return plain;
}
