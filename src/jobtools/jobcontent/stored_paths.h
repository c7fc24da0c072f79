// Paths as the repository stores them: plain texts that are compared byte by byte.
#pragma once

#include <string>
#include <string_view>

#include "libqmcgen/path_names.h"

/// Drops empty and "." components, and each ".." with the component before it. Links are not considered.
std::string canonicalize_path(const std::string& path);

/// The text after the last "/", or all of it.
std::string_view lastComponent(std::string_view path);
