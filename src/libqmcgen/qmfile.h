// What a file is, judged by its contents alone. Malformed or cut contents give false, never an error.
#pragma once

#include <cstddef>
#include <string>

enum QMFileFormat {
  QM_FILE_FORMAT_INVALID,
  QM_FILE_FORMAT_UNKNOWN,
  QM_FILE_FORMAT_EMPTY,
  QM_FILE_FORMAT_BINARY_ELF,
  QM_FILE_FORMAT_BINARY_DOS,
  QM_FILE_FORMAT_BINARY_PE,
  QM_FILE_FORMAT_ASCII_GENERIC,
  QM_FILE_FORMAT_ASCII_SHELL,
  QM_FILE_FORMAT_X86_BOOTSECTOR,
  QM_FILE_FORMAT_UNICODE,
};

enum QMFileLayout { QM_FILE_LAYOUT_INVALID, QM_FILE_LAYOUT_UNKNOWN, QM_FILE_LAYOUT_32_BIT, QM_FILE_LAYOUT_64_BIT };

enum QMFileByteOrder {
  QM_FILE_BYTE_ORDER_INVALID,
  QM_FILE_BYTE_ORDER_UNKNOWN,
  QM_FILE_BYTE_ORDER_LSB,
  QM_FILE_BYTE_ORDER_MSB,
};

enum QMFileLoadType {
  QM_FILE_LOAD_TYPE_INVALID,
  QM_FILE_LOAD_TYPE_UNKNOWN,
  QM_FILE_LOAD_TYPE_NONE,
  QM_FILE_LOAD_TYPE_RELOCATEABLE,
  QM_FILE_LOAD_TYPE_EXECUTABLE,
  QM_FILE_LOAD_TYPE_LIBRARY,
  QM_FILE_LOAD_TYPE_CORE,
};

enum QMFileOS { QM_FILE_OS_UNKNOWN, QM_FILE_OS_ESX, QM_FILE_OS_LINUX, QM_FILE_OS_WINDOWS };

struct QMFileType {
  QMFileFormat format = QM_FILE_FORMAT_INVALID;
  QMFileLayout layout = QM_FILE_LAYOUT_INVALID;
  QMFileByteOrder byteOrder = QM_FILE_BYTE_ORDER_INVALID;
  QMFileLoadType loadType = QM_FILE_LOAD_TYPE_INVALID;

  bool isValid() const;
  void markInvalid() { *this = {}; }
  void markUnknown();
  bool operator==(const QMFileType&) const = default;
};

/// Classifies by the leading bytes, and returns whether `type` came out valid. One to three bytes do not.
bool getFileTypeFromContents(const void* fileContents, std::size_t contentSize, QMFileType& type);

/// `pathname` is the file's path in its operating system's tree. With QM_FILE_OS_UNKNOWN the contents decide the OS.
bool isKernel(const std::string& pathname, const void* fileContents, std::size_t contentSize, QMFileOS os);
bool isKernelModule(const std::string& pathname, const void* fileContents, std::size_t contentSize, QMFileOS os);

/// The DT_SONAME of an ELF shared library.
bool getLibraryLoadName(const void* fileContents, std::size_t contentSize, std::string& loadname);
