#include "winharvest/base/simple_buffer.h"

#include <stdexcept>

#include "winharvest/base/strings.h"

SimpleBuffer::SimpleBuffer(std::string_view first, std::string_view second) : SimpleBuffer(joinPath(first, second)) {}

std::string SimpleBuffer::UnicodeBuffer() const { return widen(bytes_); }
std::string_view SimpleBuffer::TrailingFileName() const { return ::TrailingFileName(Buffer()); }

void SimpleBuffer::FEnsureByteSize(std::size_t size) {
  if (size > bytes_.size()) bytes_.assign(size, '\0');
}

void SimpleBuffer::FClone(std::string_view text) {
  FEnsureByteSize(text.size() + 1);
  bytes_[text.copy(bytes_.data(), text.size())] = '\0';
}

void SimpleBuffer::FCloneBinary(const SimpleBuffer& other) {
  FEnsureByteSize(other.ByteSize());
  bytes_.replace(0, other.ByteSize(), other.bytes_);
}

bool SimpleBuffer::FAppendMultiSz(const SimpleBuffer& other) {
  std::size_t end = 0;
  while (end < bytes_.size() && bytes_[end] != '\0') end += std::string_view(&bytes_[end]).size() + 1;
  if (end >= bytes_.size() || end + other.ByteSize() > bytes_.size()) return false;
  bytes_.replace(end, other.ByteSize(), other.bytes_);
  return true;
}

void SimpleBuffer::ReplaceSuffix(std::string_view suffix) {
  if (suffix.empty()) return;
  if (bytes_.size() <= suffix.size()) throw std::length_error("Insufficient buffer size for replace suffix");
  suffix.copy(&bytes_[bytes_.size() - 1 - suffix.size()], suffix.size());
}

bool SimpleBuffer::operator==(const SimpleBuffer& other) const { return CompareStrings(Buffer(), other.Buffer()) == 0; }

void BuildMultiStringBuffer(std::string_view text, SimpleBuffer& list) {
  list = SimpleBuffer();
  list.FEnsureByteSize(text.size() + 2);
  list.FClone(text);
}

void AppendMultiStringBuffer(SimpleBuffer& list, const SimpleBuffer& other) {
  if (other.ByteSize() == 0) return;
  SimpleBuffer both;
  both.FEnsureByteSize(list.ByteSize() + other.ByteSize() - 1);
  if (both.FAppendMultiSz(list) && both.FAppendMultiSz(other)) list = both;
}
