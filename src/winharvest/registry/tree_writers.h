// A registry tree as text, one function for each format.
//
// The formats that spell a root in their own way leave out keys below any but the four known roots.
#pragma once

#include <string>
#include <string_view>

#include "winharvest/registry/registry_tree.h"

/// "reg" commands that apply the tree to a running system.
std::string DumpRegTreeBatchFile(const RegistryTree& tree);
/// Four lines for each key and each value: native key path, name, type, data.
std::string DumpRegTreeDatFile(const RegistryTree& tree);
/// An INF file with one AddReg section.
std::string DumpRegTreeInfFile(const RegistryTree& tree);
/// The keys with the INF files that provide them, as XML and as pairs of lines.
std::string DumpRegTreeXMLPathsFile(const RegistryTree& tree);
std::string DumpRegTreeDataPathsFile(const RegistryTree& tree);
/// A file for the registry editor to import.
std::string DumpRegTree(const RegistryTree& tree);
/// A listing for people to read.
std::string DumpTree(const RegistryTree& tree);

/// Moves the paths in a text from c:\windows to x:\i386, where a system booted from the network has them.
std::string filterPaths(std::string_view text);
