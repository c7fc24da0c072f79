// Paths as the repository stores them: plain texts that are compared byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// How many symbolic links one lookup follows before it assumes a circle; the kernel's own bound.
inline constexpr std::size_t kMostLinks = 40;

/// Drops empty and "." components, and each ".." with the component before it. Links are not considered.
std::string canonicalize_path(const std::string& path);

/// The text after the last "/", or all of it.
std::string_view lastComponent(std::string_view path);
