#include "winharvest/registry/tree_writers.h"

#include <array>

#include "libqmcgen/url_coding.h"

namespace {

using text::cat;

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kProviderDirectory = "/WindowsPackageINFs/";

std::string eachNode(const RegistryTree& tree, std::string (*dumpNode)(const RegistryNode&)) {
  std::string out;
  for (const RegistryNode* node : tree.nodes()) out += dumpNode(*node);
  return out;
}

std::string windowsPath(const RegistryNode& node) { return withBackslashes(node.GetFullPath()); }

struct RootedKey {
  const RegistryRoot* root = nullptr;
  std::string subkey = {};
};

RootedKey splitRoot(const RegistryNode& node) {
  const std::string path = windowsPath(node);
  const std::size_t separator = path.find('\\');
  for (const RegistryRoot& root : kRegistryRoots) {
    if (startsWithIgnoringCase(path, root.name))
      return {&root, separator == path.npos ? "" : path.substr(separator + 1)};
  }
  return {};
}

std::string hex8(std::uint32_t number) { return text::format("%08x", number); }

std::string hexBytes(std::string_view bytes, std::string_view separator = "") {
  std::vector<std::string> digits;
  for (const unsigned char byte : bytes) digits.push_back(text::format("%02x", byte));
  return text::join(digits, separator);
}

/// Bytes between commas, in lines of at most 80 characters that are broken only between units.
std::string byteList(std::string_view bytes, std::size_t column, std::size_t unit = 1) {
  constexpr std::size_t kLastStartColumn = 73;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += unit) {
    if (column > kLastStartColumn) {
      out += "\\\r\n  ";
      column = 2;
    }
    out += hexBytes(bytes.substr(at, unit), ",");
    if (at + unit < bytes.size()) out += ',';
    column += 3 * unit;
  }
  return out;
}

/// A multi-string as the "reg" command takes it.
std::string zeroSeparated(const RegistryValue& value) {
  std::vector<std::string> texts = value.texts();
  for (std::string& text : texts) text = filterPaths(text);
  return text::join(texts, "\\0") + "\\0\\0";
}

std::string onDriveX(std::string_view text) {
  std::string out(text);
  for (std::size_t colon = 1; (colon = out.find(":\\", colon)) != out.npos; ++colon) {
    if (out[colon - 1] == 'c' || out[colon - 1] == 'C') out[colon - 1] = 'x';
  }
  return out;
}

// The batch file

std::string batchEscaped(std::string_view text) { return escaped(escaped(text, "\"", '\\'), "%", '%'); }

std::string batchText(std::string_view text) {
  return cat('"', batchEscaped(filterPaths(text)), text.ends_with('\\') ? "\\\"" : "\"");
}

std::string batchData(const RegistryValue& value) {
  switch (value.kind) {
    case DataKindDword: return "/d 0x" + hex8(value.dword);
    case DataKindBinary: return "/d " + hexBytes(value.data);
    case DataKindMultiString: return cat("/d \"", batchEscaped(zeroSeparated(value)), '"');
    case DataKindNone: return "";
    default: return "/d " + batchText(value.text());
  }
}

std::string batchNode(const RegistryNode& node) {
  constexpr std::string_view kQuietly = " 1>NUL 2>NUL\r\n";
  const std::string key = EncloseInQuotes(batchEscaped(windowsPath(node)));
  if (node.children().empty() && node.values().empty()) {
    return cat("reg query ", key, kQuietly, "if errorlevel 1 reg add ", key, " /f", kQuietly);
  }
  std::string out;
  for (const auto& [name, value] : node.values()) {
    out += cat("reg add ", key, " /f", name.empty() ? " /ve" : " /v " + batchText(name), " /t ",
               kDataKinds[value.kind].name, ' ', batchData(value), kQuietly);
  }
  return out;
}

// The data file

std::string datData(const RegistryValue& value) {
  switch (value.kind) {
    case DataKindDword: return text::format("0x%x", value.dword);
    case DataKindBinary: return hexBytes(value.data);
    case DataKindMultiString: return value.text().empty() ? "" : zeroSeparated(value);
    default: return filterPaths(value.text());
  }
}

std::string datNode(const RegistryNode& node) {
  const RootedKey key = splitRoot(node);
  if (!key.root) return "";
  const auto record = [&](std::string_view name, const RegistryValue& value) {
    return cat(key.root->nativePath, key.subkey.empty() ? "" : "\\", key.subkey, '\n',
               name.empty() ? "QMDEFAULTNAME" : name, '\n', kDataKinds[value.kind].name, '\n', datData(value), '\n');
  };
  std::string out = record("", {DataKindString});
  for (const auto& [name, value] : node.values()) out += record(name, value);
  return out;
}

// The INF file

std::string infText(std::string_view text) { return cat('"', escaped(text, "\"", '"'), '"'); }

std::string infData(const RegistryValue& value) {
  switch (value.kind) {
    case DataKindDword: return "0x" + hex8(value.dword);
    case DataKindBinary: return "\\\r\n  " + byteList(value.data, 2);
    case DataKindMultiString: {
      std::vector<std::string> texts = value.texts();
      if (texts.empty()) texts.emplace_back();
      for (std::string& text : texts) text = "\\\r\n    " + infText(text);
      return text::join(texts, ",");
    }
    case DataKindNone: return "";
    default: return infText(value.text());
  }
}

std::string infNode(const RegistryNode& node) {
  const RootedKey key = splitRoot(node);
  if (!key.root) return "";
  std::string out;
  for (const auto& [name, value] : node.values()) {
    out += cat(key.root->abbreviation, ',', infText(key.subkey), ',', infText(name), ",0x",
               hex8(kDataKinds[value.kind].infFlags), ',', infData(value), kCrLf);
  }
  return out;
}

// The lists of providers

std::string xmlPathsNode(const RegistryNode& node) {
  if (node.providers().empty()) return "";
  std::array<char, 4096> url{};
  int encoded = 0;
  qm_translate_path_to_url(windowsPath(node).c_str(), url.data(), url.size(), &encoded);
  std::string out = cat("\t<RegistryPath>\n", namedXmlTag(2, "RegPath", "r", url.data()), "\t\t<ProviderList>\n");
  for (const std::string& name : node.providers())
    out += namedXmlTag(2, "Provider", "p", cat(kProviderDirectory, name));
  return out + "\t\t</ProviderList>\n\t</RegistryPath>\n";
}

std::string dataPathsNode(const RegistryNode& node) {
  std::string out;
  for (const std::string& name : node.providers()) out += cat(windowsPath(node), '\n', kProviderDirectory, name, '\n');
  return out;
}

// The registry editor's file

std::string editorValue(const NameValuePair& pair) {
  const RegistryValue& value = pair.value;
  std::string start = pair.name.empty() ? "@=" : cat('"', pair.name, "\"=");
  const auto listed = [&](std::string_view type, std::size_t unit) {
    return cat(start, type, byteList(value.stored(), start.size() + type.size(), unit));
  };
  switch (value.kind) {
    case DataKindDword: return cat(start, "dword:", hex8(value.dword));
    case DataKindBinary: return listed("hex:", 1);
    case DataKindExpandString: return listed("hex(2):", 2);
    case DataKindMultiString: return listed("hex(7):", 2);
    case DataKindNone: return start;
    default: return cat(start, '"', escaped(value.text(), "\\", '\\'), '"');
  }
}

std::string editorNode(const RegistryNode& node) {
  std::string out = cat('[', windowsPath(node), ']', kCrLf);
  for (const NameValuePair& pair : node.values()) out += cat(editorValue(pair), kCrLf);
  return cat(out, kCrLf);
}

// The listing

std::string dumpRows(std::string_view bytes) {
  constexpr std::size_t kRow = 16;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += kRow) {
    std::string row(bytes.substr(at, kRow));
    std::string digits = hexBytes(row, " ");
    if (row.size() >= kRow / 2) digits.insert(3 * kRow / 2 - 1, " -");
    for (char& c : row) c = static_cast<signed char>(c) < ' ' ? '.' : c;
    out += text::format("\r\n%08zx   %-51s%s", at, digits.c_str(), row.c_str());
  }
  return out;
}

std::string listingData(const RegistryValue& value) {
  switch (value.kind) {
    case DataKindDword: return text::format("0x%x", value.dword);
    case DataKindBinary: return dumpRows(value.data);
    default: return text::join(value.texts(), "\r\n                   ");
  }
}

std::string listingNode(const RegistryNode& node) {
  std::string out = cat("Key Name:          ", node.GetFullPath(), kCrLf);
  out += cat("Class Name:        ", node.GetInfFileName(), kCrLf);
  int number = 0;
  for (const auto& [name, value] : node.values()) {
    out += cat("Value ", number++, kCrLf);
    out += cat("  Name:            ", name.empty() ? "<NO NAME>" : name, kCrLf);
    out += cat("  Type:            ", kDataKinds[value.kind].name, kCrLf);
    out += cat("  Data:            ", listingData(value), kCrLf, kCrLf);
  }
  return cat(out, kCrLf);
}

}  // namespace

std::string filterPaths(std::string_view text) {
  std::string out;
  for (const std::string_view directory : {"c:\\windows", "c:\\win"}) {
    for (std::size_t at; (at = FindFirstSubstringCaseInsensitive(text, directory)) != text.npos;) {
      out += onDriveX(text.substr(0, at)) + "x:\\i386";
      text.remove_prefix(at + directory.size());
    }
  }
  return out + onDriveX(text);
}

std::string DumpRegTreeBatchFile(const RegistryTree& tree) { return eachNode(tree, batchNode); }
std::string DumpRegTreeDatFile(const RegistryTree& tree) { return eachNode(tree, datNode); }

std::string DumpRegTreeInfFile(const RegistryTree& tree) {
  return "[version]\r\n"
         "signature=\"$Windows NT$\"\r\n"
         "ClassGUID={00000000-0000-0000-0000-000000000000}\r\n"
         "LayoutFile=layout.inf\r\n"
         "\r\n"
         "[DummySection]\r\n"
         "AddReg = DummyRegSection.AddReg\r\n"
         "\r\n"
         "[DummyRegSection.AddReg]\r\n" +
         eachNode(tree, infNode);
}

std::string DumpRegTreeXMLPathsFile(const RegistryTree& tree) {
  return cat("<InfRegistryPathsFile>\n", eachNode(tree, xmlPathsNode), "</InfRegistryPathsFile>\n");
}

std::string DumpRegTreeDataPathsFile(const RegistryTree& tree) { return eachNode(tree, dataPathsNode); }

std::string DumpRegTree(const RegistryTree& tree) {
  return "Windows Registry Editor Version 5.00\r\n\r\n" + eachNode(tree, editorNode);
}

std::string DumpTree(const RegistryTree& tree) { return eachNode(tree, listingNode); }
