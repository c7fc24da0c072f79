// Self-extracting programs, which carry a cabinet as the raw-data resource "CABINET".
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// The resource within the bytes of a Windows executable; nothing if they are not one or hold none.
std::optional<std::string_view> findCabinetResource(std::string_view executable);

/// Expands the program's cabinet, if it has one, into the directory. False if it is damaged.
bool ExtractEmbeddedCabFile(const std::string& executable, const std::string& destination);
