// A list and a stack of values, over the standard list.
#pragma once

#include <algorithm>
#include <list>
#include <stdexcept>

template <typename T>
class LinkedList {
 public:
  bool FEmpty() const { return values_.empty(); }
  void DestroyList() { values_.clear(); }
  void Append(const T& value) { values_.push_back(value); }
  void Insert(const T& value) { values_.push_front(value); }

  /// Removes the first equal value, if there is one.
  void DeleteMatching(const T& value) {
    if (const auto match = std::find(begin(), end(), value); match != end()) values_.erase(match);
  }

  T RemoveHeadItem() {
    if (FEmpty()) throw std::out_of_range("Empty linked list");
    T head = values_.front();
    values_.pop_front();
    return head;
  }

  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

 private:
  std::list<T> values_;
};

template <typename T>
class Stack {
 public:
  bool FEmpty() const { return values_.FEmpty(); }
  void Empty() { values_.DestroyList(); }
  void Push(const T& value) { values_.Insert(value); }
  T Pop() { return values_.RemoveHeadItem(); }

 private:
  LinkedList<T> values_;
};
