/*
 * Keeps the links that place one UCI object under another, each a row with a parent, a child and a
 * display order. An object is known by its type and id together, so the lookups by parent or child
 * match both. A link passes check() only if both ends are set, the pair is new and the order is
 * free among the parent's children. The free functions list links from either end and renumber a
 * parent's children in bulk.
 */
#include "libqmrepo/uci/groupings.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace {

constexpr std::string_view kIsChild = "component_type = ? AND component_id = ?";

Where under(UCIObjectRef parent) { return Where("parent_type = ? AND parent_id = ?", parent.type, parent.id); }

void demandSet(std::string_view role, UCIObjectRef ref) {
  // An id of 0 passes; only -1 stands for unset.
  if (ref.type != UCI_OBJ_TYPE_UNKNOWN && ref.id != -1) return;
  throw QMIncompleteException(
      text::cat("Invariant failed: ", role, " type or ID invalid - type=", toString(ref.type), ", ID=", ref.id));
}

}  // namespace

const RecordType<UCIComponentGrouping> UCIComponentGrouping::kType{
    .table = {"component_groupings",
              {{"id", &UCIComponentGrouping::id_},
               {"parent_type", &UCIComponentGrouping::parent_, &UCIObjectRef::type},
               {"parent_id", &UCIComponentGrouping::parent_, &UCIObjectRef::id},
               {"component_type", &UCIComponentGrouping::child_, &UCIObjectRef::type},
               {"component_id", &UCIComponentGrouping::child_, &UCIObjectRef::id},
               {"display_order", &UCIComponentGrouping::display_order_}}},
    .statements = {.load = QM_STMT_getComponentGrouping,
                   .insert = QM_STMT_newComponentGrouping,
                   .update = QM_STMT_newComponentGrouping},
    .loading = {.prefix = "20UCIComponentGrouping:getFromDatabase", .noMatch = "No such ID", .countsAsCheck = false},
    .pushing = {.noNewID = "Unable to get new component grouping id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

UCIComponentGrouping::UCIComponentGrouping(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

bool UCIComponentGrouping::exists() const { return anyRow("exists", QM_STMT_getComponentGroupingId, samePair()); }

void UCIComponentGrouping::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for component grouping.");
  removeRow(QM_STMT_removeComponentGrouping);
}

void UCIComponentGrouping::load() {
  demand<QMRepoException>(isStored(), loadFailure("need ID for component grouping."));
  loadFirst(Where("id = ?", id_));
}

void UCIComponentGrouping::check() const {
  demandSet("parent", parent_);
  demandSet("child", child_);
  demandUnique(samePair(), "Invariant failed: child-parent pair already exists.");
  // An order is taken only within one parent: two parents may each have a child at 1, but one
  // parent may not have two there.
  demandUnique(under(parent_).add("display_order = ?", display_order_),
               "Invariant failed: display order value already exists.");
}

// The display order plays no part, so the same child under the same parent is a duplicate even at
// another place.
Where UCIComponentGrouping::samePair() const { return under(parent_).add(kIsChild, child_.type, child_.id); }

void getUCIChildrenForObject(Repo* repo, UCIObjectRef parent, std::vector<UCIComponentGrouping>& children) {
  const auto earlier = std::ssize(children);
  UCIComponentGrouping::list(repo, "getUCIChildrenForObject", QM_STMT_getComponentGrouping, under(parent), children);
  // The vector may come with entries of the caller's, which stay in front untouched: with 2 there
  // and 3 found, only positions 2 to 4 are sorted.
  std::ranges::stable_sort(children.begin() + earlier, children.end(), {}, &UCIComponentGrouping::getDisplayOrder);
}

void getUCIParentsForObject(Repo* repo, UCIObjectRef child, std::vector<UCIComponentGrouping>& parents) {
  UCIComponentGrouping::list(repo, "getUCIParentsForObject", QM_STMT_getComponentGrouping,
                             Where(kIsChild, child.type, child.id), parents);
}

// With `from` 3 and `step` 1, orders 3 and 4 become 4 and 5 while 1 and 2 stay, which frees 3.
// check() does not run for this, so with a negative step the orders just below `from` must be free
// already.
void shiftUCIChildren(QuerySite site, UCIObjectRef parent, int from, int step) {
  const Where moved = under(parent).add("display_order >= ?", from);
  // The step is bound first, since its placeholder stands before those of the condition.
  query(std::move(site), "UPDATE component_groupings SET display_order = display_order + ?" + moved.sql(), step,
        moved.values())
      .execute();
}
