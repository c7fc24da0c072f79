/*
 * Checks how file types, kernels, kernel modules and library load names are recognized from bytes.
 * Most inputs are tiny images built by hand, with just the header fields that the checks need;
 * real ones come from the assembler and from a library of the staged build.
 */
#include "libqmcgen/qmfile.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/programs.h"

using namespace std::string_literals;

namespace {

// 512 bytes, with the boot signature in the last two.
std::string bootSector() { return std::string(510, '\0') + "\x55\xAA"; }

/// A native 32-bit image with one section.
std::string peImage(const std::string& section) {
  constexpr std::size_t kHeader = 64;
  // The image is 302 bytes long, and whatever is not set below stays zero, including the two bytes
  // that complete the signature after "PE".
  std::string image = "MZ" + std::string(300, '\0');
  // Byte 60 of the DOS header holds the offset of the PE header, here 64.
  image[60] = kHeader;
  image.replace(kHeader, 2, "PE");
  image[kHeader + 6] = 1;
  // The optional header's size. The section table starts after it, at 64 + 24 + 96 = 184, where
  // the section name is written below.
  image[kHeader + 20] = 96;
  // Two fields at once, low byte first: the characteristics 0x0102, then 0x010B, which marks a
  // 32-bit optional header.
  image.replace(kHeader + 22, 4, "\x02\x01\x0B\x01");
  // The subsystem field; 1 means native.
  image[kHeader + 24 + 68] = 1;
  return image.replace(kHeader + 24 + 96, section.size(), section);
}

TEST(FileType, TheLeadingBytesDecide) {
  // Three bytes of text are too few, four are enough. The 0xFF bytes after MZ give an offset that
  // leads to no PE header, so the file counts as DOS. The PE image cut at 87 bytes ends inside the
  // characteristics at 86. Both 18-byte ELF headers end in 0, 2: as big-endian that is type 2, an
  // executable, but as little-endian 512, which is invalid.
  const struct {
    std::string bytes;
    QMFileFormat format;
    bool valid;
  } cases[] = {
      {"", QM_FILE_FORMAT_EMPTY, true},
      {"abc", QM_FILE_FORMAT_INVALID, false},
      {"abcd", QM_FILE_FORMAT_ASCII_GENERIC, true},
      {"#!/bin/sh", QM_FILE_FORMAT_ASCII_SHELL, true},
      {"\xFF\xFEMZ", QM_FILE_FORMAT_UNICODE, true},
      {"GIF89a", QM_FILE_FORMAT_UNKNOWN, true},
      {bootSector(), QM_FILE_FORMAT_X86_BOOTSECTOR, true},
      {"MZ" + std::string(62, '\xFF'), QM_FILE_FORMAT_BINARY_DOS, true},
      {peImage("").substr(0, 87), QM_FILE_FORMAT_BINARY_PE, false},
      {"\177ELF\1\2\0\0\0\0\0\0\0\0\0\0\0\2"s, QM_FILE_FORMAT_BINARY_ELF, true},
      {"\177ELF\1\1\0\0\0\0\0\0\0\0\0\0\0\2"s, QM_FILE_FORMAT_BINARY_ELF, false},
      {"\177ELF\2\1", QM_FILE_FORMAT_BINARY_ELF, false},
  };
  for (const auto& [bytes, format, valid] : cases) {
    QMFileType type;
    EXPECT_EQ(getFileTypeFromContents(bytes.data(), bytes.size(), type), valid) << bytes;
    EXPECT_EQ(type.format, format) << bytes;
  }
}

TEST(FileType, KernelsAndModulesNeedBothContentsAndPath) {
  const TemporaryFile object;
  // The assembler reads its source from standard input. The cases below read the object file, so
  // the test stops here if it was not made.
  ASSERT_EQ(capture({.arguments = {"as", "-o", object.path()}}, ".section .modinfo\n.byte 0\n").status, 0);
  // Pairs share either bytes or path to show that neither is enough: the boot sector is no kernel
  // outside /boot, and the same x.sys is no module once its section is .text.
  const struct {
    std::string path, bytes;
    bool kernel, module;
  } cases[] = {
      {"/boot/vmlinuz-6", bootSector(), true, false},       {"/vmlinuz-6", bootSector(), false, false},
      {"/x.ko", readFile(object.path()), false, true},      {"/system32/ntoskrnl.exe", peImage("INIT"), true, false},
      {"/drivers/x.sys", peImage("INITKDBG"), false, true}, {"/drivers/x.sys", peImage(".text"), false, false},
  };
  for (const auto& [path, bytes, kernel, module] : cases) {
    EXPECT_EQ(isKernel(path, bytes.data(), bytes.size(), QM_FILE_OS_UNKNOWN), kernel) << path;
    EXPECT_EQ(isKernelModule(path, bytes.data(), bytes.size(), QM_FILE_OS_UNKNOWN), module) << path;
  }
}

TEST(FileType, OurOwnLibraryTellsItsLoadNameUnlessItIsCut) {
  const std::string library = readFile(stagedPath("lib/libqmtiming.so"));
  std::string name;
  EXPECT_TRUE(getLibraryLoadName(library.data(), library.size(), name));
  EXPECT_EQ(name, "libqmtiming.so.0");
  // name still holds the earlier result, so the check after this shows that a failure clears it.
  EXPECT_FALSE(getLibraryLoadName(library.data(), library.size() / 2, name));
  EXPECT_EQ(name, "");
}

}  // namespace
