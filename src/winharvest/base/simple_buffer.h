// A block of an exact size that holds a NUL-terminated text, or a list of them that ends with an empty one.
//
// It does not grow by itself: an append that does not fit fails and changes nothing.
#pragma once

#include <string>
#include <string_view>

class SimpleBuffer {
 public:
  SimpleBuffer() = default;
  explicit SimpleBuffer(std::string_view text) { FClone(text); }
  /// The two joined as a path.
  SimpleBuffer(std::string_view first, std::string_view second);
  /// Copies the first text only, whereas assignment copies every byte.
  SimpleBuffer(const SimpleBuffer& other) : SimpleBuffer(other.Buffer()) {}
  SimpleBuffer& operator=(const SimpleBuffer&) = default;

  /// The text, up to the first NUL.
  std::string_view Buffer() const { return bytes_.c_str(); }
  /// The whole block in UTF-16LE.
  std::string UnicodeBuffer() const;
  std::string_view TrailingFileName() const;
  std::size_t ByteSize() const { return bytes_.size(); }
  std::size_t LengthString() const { return Buffer().size(); }

  /// Makes the block at least this large. Growing loses the text.
  void FEnsureByteSize(std::size_t size);
  void FClone(std::string_view text);
  void FCloneBinary(const SimpleBuffer& other);
  /// Adds the other's list of texts to this one's.
  bool FAppendMultiSz(const SimpleBuffer& other);
  /// Overwrites the end of the block, short of its last byte. Throws std::length_error if the suffix is longer.
  void ReplaceSuffix(std::string_view suffix);

  /// Equal texts, ignoring case.
  bool operator==(const SimpleBuffer& other) const;

 private:
  std::string bytes_;
};

/// Makes `list` a list of the one text.
void BuildMultiStringBuffer(std::string_view text, SimpleBuffer& list);
void AppendMultiStringBuffer(SimpleBuffer& list, const SimpleBuffer& other);
