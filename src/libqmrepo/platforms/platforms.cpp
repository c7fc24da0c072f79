/*
 * Keeps the platform tree as rows that each point to their parent, and answers questions about it
 * by query. The upward walk reads one row per ancestor, and isParentOf, isWithin and the loop
 * check all rest on it. The downward walk is recursive, with one query per node. Both walks carry
 * the ids on their current route, so that a stored cycle ends in an exception and not in an
 * endless walk.
 */
#include "libqmrepo/platforms/platforms.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "libqmrepo/record/loaded.h"

namespace {

constexpr std::string_view kFindChildren = "15QMPlatformGraph:findChildren";
/// NONE is no label, and matches nothing.
constexpr std::string_view kSameNameOrLabel = "name = ? OR (label = ? AND label != 0)";

// The path holds the ids between the start and the current node. With {5, 3} in it, entering 8
// gives {5, 3, 8}, while entering 5 again throws.
void enter(std::vector<int>& path, int id, std::string_view operation) {
  if (std::ranges::find(path, id) != path.end()) {
    throw QMRepoException(text::cat(operation, ": Platform Graph has a loop at id ", id));
  }
  path.push_back(id);
}

}  // namespace

const RecordType<QMPlatformGraph> QMPlatformGraph::kType{
    .table = {"platform_graph",
              {{"id", &QMPlatformGraph::id_},
               {"name", &QMPlatformGraph::name_},
               {"parent_id", &QMPlatformGraph::parent_id_},
               {"label", &QMPlatformGraph::label_}}},
    .statements = {.load = QM_STMT_getPlatformGraph,
                   .insert = QM_STMT_newPlatformGraph,
                   .update = QM_STMT_newPlatformGraph},
    .loading = {.prefix = "15QMPlatformGraph:getFromDatabase",
                .noMatch = "No such ID, name, or label",
                .ambiguous = "ID, name, and/or label do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name or label!"},
    .pushing = {.noNewID = "Unable to get new Platform Graph id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

QMPlatformGraph::QMPlatformGraph(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

QMPlatformGraph::QMPlatformGraph(Repo* repo, std::string name) : Record(repo), name_(std::move(name)) { tryLoad(); }

QMPlatformGraph::QMPlatformGraph(Repo* repo, QMPlatformLabel label) : Record(repo), label_(label) { tryLoad(); }

QMPlatformGraph::QMPlatformGraph(Repo* repo, std::string name, int parentID, QMPlatformLabel label)
    : Record(repo), parent_id_(parentID), name_(std::move(name)), label_(label) {}

void QMPlatformGraph::getAllNodes(Repo* repo, std::vector<QMPlatformGraph>& nodes) {
  list(repo, "getAllNodes", QM_STMT_getAllPlatformGraphId, {}, nodes);
}

bool QMPlatformGraph::exists() const {
  // The id plays no part, so a node that is already stored finds itself.
  return anyRow("exists", QM_STMT_getPlatformGraphId, Where(kSameNameOrLabel, name_, label_));
}

void QMPlatformGraph::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for platform graph object.");
  removeRow(QM_STMT_removePlatformGraph);
}

void QMPlatformGraph::findParents(std::vector<QMPlatformGraph>& parents) const {
  std::vector<int> path;
  // The next id comes from the parent pushed last, so entries that the caller already had in the
  // vector do not affect the walk.
  for (int id = parent_id_; libqmrepoValidRecordId(id); id = parents.back().parent_id_) {
    enter(path, id, "findParents");
    QMPlatformGraph parent(repo_);
    // A parent that cannot be found ends the walk without an error, and the ancestors collected so
    // far stay in the list.
    if (!parent.setID(id).loadIfStored()) return;
    parents.push_back(std::move(parent));
  }
}

void QMPlatformGraph::findChildren(std::vector<QMPlatformGraph>& children) const { descend({}, children); }

// The path is taken by value, so each branch extends its own copy. If node 1 has the children 2
// and 3, node 3 starts with {1}, not {1, 2}; a shared path would mix up siblings.
void QMPlatformGraph::descend(std::vector<int> path, std::vector<QMPlatformGraph>& descendants) const {
  enter(path, id_, kFindChildren);
  std::vector<QMPlatformGraph> children;
  list(repo_, kFindChildren, QM_STMT_getPlatformGraph, Where("parent_id = ?", id_), children);
  for (const QMPlatformGraph& child : children) {
    descendants.push_back(child);
    child.descend(path, descendants);
  }
}

bool QMPlatformGraph::isParentOf(const QMPlatformGraph& child) const {
  std::vector<QMPlatformGraph> ancestors;
  child.findParents(ancestors);
  // The walk starts from the parent id that `child` holds in memory, which may not be stored yet;
  // from there on it follows stored rows.
  return std::ranges::find(ancestors, id_, &QMPlatformGraph::getID) != ancestors.end();
}

bool QMPlatformGraph::isWithin(QMPlatformLabel root) const {
  // A node's own label is compared first, so the labelled root is looked up only when that fails.
  return label_ == root || loaded<QMPlatformGraph>(repo_, root).isParentOf(*this);
}

void QMPlatformGraph::load() {
  demand(isStored() || !name_.empty() || hasLabel(), loadFailure("need ID, name, or label for Platform Graph."));
  // One matching key is enough for the query, so the row found may still disagree with another
  // key. Given id 9, which has no row, and the name of node 4, it finds node 4, and the id test
  // rejects it.
  loadOnly(Where(text::cat("id = ? OR ", kSameNameOrLabel), id_, name_, label_), [this](const QMPlatformGraph& first) {
    return (isStored() && first.id_ != id_) || contradicts(name_, first.name_) ||
           (hasLabel() && first.label_ != label_);
  });
}

void QMPlatformGraph::check() const {
  demand(!name_.empty(), "Invariant failed - name is empty.");
  demand(label_ == QM_PLATFORM_LABEL_TOP || QMPlatformGraph(repo_, parent_id_).isUpToDate(),
         text::cat("Invariant failed - Parent ID ", parent_id_, " does not exist."));
  demandUnique(Where("name = ?", name_), "Invariant failed - duplicate name.");
  if (hasLabel()) demandUnique(Where("label = ?", label_), "Invariant failed - duplicate label.");
  // Catches a move below one's own descendant before it is stored. If node 5 is to get parent 8,
  // and 8 is stored under 5, the ancestors are 8, then 5, so node 5 finds itself.
  demand(!isParentOf(*this), "QMPlatformGraph object cannot be a *-parent of itself - would create loop.");
}
