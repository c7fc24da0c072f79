// The tree of operating-system platforms. A family's OS text names its node, and the node's ancestors tell whether
// the family is a Linux or a Windows one.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

/// At most one node has each label but NONE.
enum QMPlatformLabel : int {
  QM_PLATFORM_LABEL_NONE,
  QM_PLATFORM_LABEL_TOP,  ///< the root, which alone needs no parent
  QM_PLATFORM_LABEL_LINUX,
  QM_PLATFORM_LABEL_WINDOWS,
};

/// One node. Found by its id, its name or its label.
class QMPlatformGraph : public Record<QMPlatformGraph> {
 public:
  explicit QMPlatformGraph(Repo* repo) : Record(repo) {}
  QMPlatformGraph(Repo* repo, int id);
  QMPlatformGraph(Repo* repo, std::string name);
  QMPlatformGraph(Repo* repo, QMPlatformLabel label);
  /// A new node. Reads nothing.
  QMPlatformGraph(Repo* repo, std::string name, int parentID, QMPlatformLabel label);

  static void getAllNodes(Repo* repo, std::vector<QMPlatformGraph>& nodes);

  /// Whether a node with this name or this label is stored.
  bool exists() const;
  /// The children stay, without a parent.
  void removeFromDatabase();

  // checkInvariants lets no cycle in. If other means have stored one, these three throw when they meet it.

  /// Appends the ancestors, nearest first.
  void findParents(std::vector<QMPlatformGraph>& parents) const;
  /// Appends the descendants, each before its own.
  void findChildren(std::vector<QMPlatformGraph>& children) const;
  /// At any depth; no node is its own parent.
  bool isParentOf(const QMPlatformGraph& child) const;
  /// Whether this is the node with the label or one below it, as a Windows edition is within
  /// QM_PLATFORM_LABEL_WINDOWS. Throws if no node has the label.
  bool isWithin(QMPlatformLabel root) const;

  int getParentID() const { return parent_id_; }
  const std::string& getName() const { return name_; }
  QMPlatformLabel getLabel() const { return label_; }

  QMPlatformGraph& setParentID(int parentID) { return set(parent_id_, parentID); }
  QMPlatformGraph& setName(const std::string& name) { return set(name_, name); }
  QMPlatformGraph& setLabel(QMPlatformLabel label) { return set(label_, label); }

 private:
  friend Record;
  static const RecordType<QMPlatformGraph> kType;
  void load();
  void check() const;
  bool hasLabel() const { return label_ != QM_PLATFORM_LABEL_NONE; }
  void descend(std::vector<int> path, std::vector<QMPlatformGraph>& descendants) const;

  int parent_id_ = -1;
  std::string name_;
  QMPlatformLabel label_ = QM_PLATFORM_LABEL_NONE;
};
