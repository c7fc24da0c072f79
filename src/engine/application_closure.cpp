#include "engine/application_closure.h"

#include <map>
#include <set>
#include <utility>

#include "common/text.h"

namespace {

/// A node is an application's position in the family's list.
class AppClosureGraph {
 public:
  explicit AppClosureGraph(const std::vector<QMAppInfo>& family) : family_(family), nodes_(family.size()) {
    for (std::size_t node = 0; node < family.size(); ++node) {
      byID_.emplace(family[node].appId, node);
      byName_.emplace(text::lower(family[node].name), node);
    }
  }

  std::vector<QMAppInfo> closureOf(const std::set<int>& wanted) && {
    for (std::size_t node = 0; node < family_.size(); ++node) {
      if (wanted.contains(family_[node].appId)) select(node);
    }
    // The list grows while it is walked.
    for (std::size_t next = 0; next < selected_.size(); ++next) selectNeedsOf(selected_[next]);
    for (const std::size_t node : selected_) {
      if (!nodes_[node].visited) visit(node);
    }
    return std::move(ordered_);
  }

 private:
  struct Node {
    std::set<std::size_t> needs;
    bool selected = false;
    bool visited = false;
    bool emitted = false;
  };

  /// True for the first call on a flag.
  static bool mark(bool& flag) { return !std::exchange(flag, true); }

  void select(std::size_t node) {
    if (mark(nodes_[node].selected)) selected_.push_back(node);
  }

  void selectNeedsOf(std::size_t node) {
    const auto need = [&](const auto& index, const auto& key) {
      const auto found = index.find(key);
      if (found == index.end()) return;
      select(found->second);
      nodes_[node].needs.insert(found->second);
    };
    const QMAppInfo& application = family_[node];
    need(byID_, application.parent);
    if (application.requires_.empty()) return;
    for (const std::string& name : text::split(text::lower(application.requires_), ':')) need(byName_, name);
  }

  /// Only a node that is reached as a need is marked, so the one at which a cycle is entered comes out first.
  void visit(std::size_t node) {
    for (const std::size_t needed : nodes_[node].needs) {
      if (mark(nodes_[needed].visited)) visit(needed);
    }
    if (mark(nodes_[node].emitted)) ordered_.push_back(family_[node]);
  }

  const std::vector<QMAppInfo>& family_;
  std::vector<Node> nodes_;
  std::map<int, std::size_t> byID_;
  std::map<std::string, std::size_t> byName_;
  std::vector<std::size_t> selected_;
  std::vector<QMAppInfo> ordered_;
};

}  // namespace

std::vector<QMAppInfo> applicationClosure(const std::vector<QMAppInfo>& family, const std::vector<int>& wanted) {
  return AppClosureGraph(family).closureOf({wanted.begin(), wanted.end()});
}
