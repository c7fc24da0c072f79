/*
 * Stores UCI tables and edits the ordered list of what each one holds. The list is not kept in the
 * object: each call that needs it reads the groupings again through children(), which first
 * demands that the table be up to date. An insertion or a removal finds its position in that copy,
 * then moves the later entries in the database within one transaction. getComponents() descends
 * through inner tables and loads each of them by its id.
 */
#include "libqmrepo/uci/tables.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "libqmrepo/sqlite/transaction.h"

// Only folder_id_ is a column. folder_ follows from it in loadRelated(), so a change of folder has
// to set both, as setFolder() does.
const RecordType<UCITable> UCITable::kType{
    .table = {"uci_tables",
              {{"id", &UCITable::id_},
               {"name", &UCITable::name_},
               {"display_text", &UCITable::display_text_},
               {"folder_id", &UCITable::folder_id_},
               {"is_public", &UCITable::is_public_}}},
    .statements = {.load = QM_STMT_getUCITable, .insert = QM_STMT_newUCITable, .update = QM_STMT_newUCITable},
    .loading = {.prefix = "8UCITable:getFromDatabase",
                .ambiguous = "id and name do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name!"},
    .pushing = {.noNewID = "Unable to get new UCI Table id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

UCITable::UCITable(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

UCITable::UCITable(Repo* repo, std::string name) : Record(repo), name_(std::move(name)) { tryLoad(); }

UCITable::UCITable(Repo* repo, std::string name, std::string displayText)
    : Record(repo), name_(std::move(name)), display_text_(std::move(displayText)) {}

void UCITable::getAllTables(Repo* repo, std::vector<UCITable>& tables) {
  list(repo, "getAllTables", QM_STMT_getAllUCITableId,
       Where("folder_id IN (SELECT id FROM folders WHERE name = ?)", QMFolderType::ActiveFolder), tables);
}

// The id plays no part: after setName() this asks about the new name.
bool UCITable::exists() const {
  return anyRow("exists", QM_STMT_getUCITableId, Where("name = ? AND folder_id = ?", name_, folder_id_));
}

void UCITable::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for UCI Table object.");
  removeRow(QM_STMT_removeUCITable);
}

// An inner table is handed over as one reference and is not opened, unlike in getComponents().
void UCITable::getContents(std::vector<UCIObjectRef>& contents) const {
  for (const UCIComponentGrouping& grouping : children("getContents")) contents.push_back(grouping.getChild());
}

void UCITable::getComponents(std::vector<UCIComponent>& components) const { collect({}, components); }

void UCITable::appendContent(UCIObjectRef content) {
  // The siblings come in display order, so the last one has the highest position: after 1, 2, 3
  // the content goes to 4.
  const auto siblings = children("appendContent");
  place(content, siblings.empty() ? 1 : siblings.back().getDisplayOrder() + 1);
}

void UCITable::addContentBefore(UCIObjectRef content, UCIObjectRef before) {
  const auto siblings = children("addContentBefore");
  const auto next = std::ranges::find(siblings, before, &UCIComponentGrouping::getChild);
  // Positions count from 1; a 0 is what a grouping holds before it is given one, and is treated
  // like a missing entry.
  demand<QMNoMatchException>(next != siblings.end() && next->getDisplayOrder() != 0,
                             "addContentBefore: Unable to find 'before' component!");
  Transaction transaction(repo_);
  // The shift comes first because two children may not share a position. With A, B, C at 1, 2, 3,
  // adding X before B moves B and C to 3 and 4. `next` belongs to the copy read earlier, so it
  // still says 2, which is where X goes.
  shiftUCIChildren({repo_, "addContentBefore: "}, *this, next->getDisplayOrder(), +1);
  place(content, next->getDisplayOrder());
  transaction.commit();
}

void UCITable::removeContent(UCIObjectRef content) {
  auto siblings = children("removeContent");
  const auto leaving = std::ranges::find(siblings, content, &UCIComponentGrouping::getChild);
  demand<QMNoMatchException>(leaving != siblings.end(), "removeContent: Unable to find component to remove!");
  Transaction transaction(repo_);
  // The entry has to go before the others close up, or its follower would land on a position still
  // taken. Removing B from A, B, C at 1, 2, 3 shifts from 3 on by -1, and C ends at 2.
  leaving->removeFromDatabase();
  shiftUCIChildren({repo_, "removeContent: "}, *this, leaving->getDisplayOrder() + 1, -1);
  transaction.commit();
}

void UCITable::load() {
  demand(isStored() || !name_.empty(), loadFailure("need ID or name for UCI Table."));
  // A table that is not public is matched by its id alone. A record with the id of one table and
  // the name of another, public one in the same folder matches both rows, hence
  // idAndKeyDisagree().
  loadOnly(Where("id = ? OR (name = ? AND is_public > 0)", id_, name_).add("folder_id = ?", folder_id_),
           idAndKeyDisagree(&UCITable::name_), text::cat("No such ID or name for folder_id = ", folder_id_));
}

void UCITable::check() const {
  demand<QMRepoException>(!name_.empty(), "Invariant failed - empty name.");
  // Names have to be unique only where a lookup by name must find a single table. Private tables,
  // and those in other folders, may share one.
  if (is_public_ && folder_.getName() == QMFolderType::ActiveFolder) {
    demandUnique(Where("name = ? AND is_public > 0 AND folder_id = ?", name_, folder_id_),
                 "Invariant failed - duplicate public name.");
  }
  demand(folder_.isUpToDate(), "Invariant failed - folder ID not up to date with repository.");
}

// `operation` serves only to begin the error message with the caller's name.
std::vector<UCIComponentGrouping> UCITable::children(std::string_view operation) const {
  demand<QMRepoException>(isUpToDate(), text::cat(operation, ": Table is not up to date with the database!"));
  std::vector<UCIComponentGrouping> groupings;
  getUCIChildrenForObject(repo_, *this, groupings);
  return groupings;
}

void UCITable::place(UCIObjectRef content, int displayOrder) {
  UCIComponentGrouping grouping(repo_, *this, content, displayOrder);
  // A new grouping has read nothing, so this check is what refuses a content that the table
  // already holds.
  grouping.checkInvariants();
  grouping.pushToDatabase();
}

// `path` is a copy for each call, so only a table inside itself counts as a loop: 1 holding 2
// holding 1 throws, while a table 4 held by both 2 and 3 is walked twice. Components appended
// before a failure stay in the list.
void UCITable::collect(std::vector<int> path, std::vector<UCIComponent>& components) const {
  const auto require = [](bool holds, std::string_view fault, int number) {
    if (!holds) throw QMRepoException(text::cat("getComponents: ", fault, number));
  };
  require(std::ranges::find(path, id_) == path.end(), "Tables form a loop at table id ", id_);
  path.push_back(id_);
  for (const UCIComponentGrouping& grouping : children("getComponents")) {
    const UCIObjectRef child = grouping.getChild();
    if (child.type == UCI_OBJ_TYPE_COMPONENT) {
      UCIComponent component(repo_, child.id);
      require(component.isUpToDate(), "Bad child component id ", child.id);
      components.push_back(std::move(component));
    } else {
      require(child.type == UCI_OBJ_TYPE_TABLE, "Unknown Component Group type ", child.type);
      // The inner table is looked up in the folder "Active", where every new record starts; one
      // that lies elsewhere ends the walk with the error below.
      const UCITable table(repo_, child.id);
      require(table.isUpToDate(), "Bad child table id ", child.id);
      table.collect(path, components);
    }
  }
}
