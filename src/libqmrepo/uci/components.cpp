/*
 * Loads, checks and stores UCI components, each a row of uci_components with its list of values in
 * component_contents. A record without an id is looked up by name among public rows only; with
 * one, the id decides and the name must not contradict it. Loading also brings in the type and the
 * values. Storing and removing change the row and its values in one transaction, so that neither
 * is left without the other.
 */
#include "libqmrepo/uci/components.h"

#include <utility>

#include "common/text.h"
#include "libqmrepo/sqlite/transaction.h"

const RecordType<UCIComponent> UCIComponent::kType{
    .table = {"uci_components",
              {{"id", &UCIComponent::id_},
               {"name", &UCIComponent::name_},
               {"uci_type_id", &UCIComponent::uci_type_id_},
               {"setting_key_id", &UCIComponent::setting_key_id_},
               {"display_text", &UCIComponent::display_text_},
               {"is_public", &UCIComponent::is_public_}}},
    .statements = {.load = QM_STMT_getUCIComponent,
                   .insert = QM_STMT_newUCIComponent,
                   .update = QM_STMT_newUCIComponent},
    .loading = {.prefix = "12UCIComponent:getFromDatabase",
                .noMatch = "No such public name",
                .multiple = "ERROR!  Multiple results for public name key."},
    .pushing = {.unchecked = "Invariants have not been checked.",
                .noNewID = "Unable to get new UCI component id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

UCIComponent::UCIComponent(Repo* repo, int id) : Record(repo, id) { tryLoadOrPlaceholder(); }

UCIComponent::UCIComponent(Repo* repo, std::string name) : Record(repo), name_(std::move(name)) {
  tryLoadOrPlaceholder();
}

UCIComponent::UCIComponent(Repo* repo, std::string name, std::string displayText, const UCIType& type, int settingKeyId)
    : Record(repo), name_(std::move(name)), display_text_(std::move(displayText)), setting_key_id_(settingKeyId) {
  setUCIType(type);
}

void UCIComponent::getAllComponents(Repo* repo, std::vector<UCIComponent>& components) {
  list(repo, "getAllComponents", QM_STMT_getAllUCIComponentId, {}, components);
}

// A stored component that is not public does not count, even if this record holds its id.
bool UCIComponent::exists() const { return anyRow("exists", QM_STMT_getUCIComponentId, samePublicName()); }

void UCIComponent::removeFromDatabase() {
  // The values are deleted by component id, so a record known only by its name has to be loaded
  // first.
  if (!isStored()) getFromDatabase();
  Transaction transaction(repo_);
  // An empty list makes this a plain delete of the values.
  writeContents({});
  removeRow(QM_STMT_removeUCIComponent);
  transaction.commit();
  contents_.clear();
}

void UCIComponent::tryLoadOrPlaceholder() {
  // store() refuses a new record whose type still has this name, so the placeholder marks a type
  // that is not set.
  uci_type_.setName(UCI_TYPE_INVALID);
  tryLoad();
}

void UCIComponent::load() {
  if (!isStored()) {
    demand(!name_.empty(), loadFailure("Need UCI component ID or name."));
    loadOnly(samePublicName(), idAndKeyDisagree(&UCIComponent::name_));
    return;
  }
  const std::vector<UCIComponent> rows = find(Where("id = ?", id_));
  demand<QMNoMatchException>(!rows.empty(), loadFailure("No such UCI component ID"));
  demand<QMAmbiguousException>(!contradicts(name_, rows.front().name_),
                               loadFailure("id and name do not match the same entry."));
  *this = rows.front();
}

void UCIComponent::loadRelated() {
  uci_type_ = UCIType(repo_, uci_type_id_);
  demand<QMRepoException>(uci_type_.isUpToDate(), text::cat("Bad UCI Type id ", uci_type_id_));
  // Values of equal display_order come in the order of their ids, so the list does not change from
  // one load to the next.
  contents_ =
      query({repo_, "readContents: "}, QM_STMT_getUCIComponentContents,
            "SELECT content_value FROM component_contents WHERE component_id = ? ORDER BY display_order, id", id_)
          .column<std::string>();
}

void UCIComponent::check() const {
  demand<QMRepoException>(!name_.empty(), "Invariant failed - empty name.");
  // Components that are not public may share a name, even with a public one, because
  // samePublicName() passes over them.
  if (is_public_) demandUnique(samePublicName(), "Invariant failed - duplicate public name.");
}

void UCIComponent::store() {
  if (!isStored()) {
    demand(uci_type_.getName() != UCI_TYPE_INVALID, pushFailure("uci_type not set."));
    demand(setting_key_id_ != -1, pushFailure("setting_key_id not set."));
  }
  // A copy is written, so that this record never keeps the id of a row that was rolled back.
  UCIComponent written = *this;
  Transaction transaction(repo_);
  // The row comes first, as a new one gets here the id under which writeContents() files the
  // values.
  written.writeRow();
  written.writeContents(contents_);
  transaction.commit();
  id_ = written.id_;
}

// Replaces the whole stored list and numbers it from 1: for the values a and b, the old rows go,
// then a is stored with order 1 and b with 2. Needs a transaction around it, or a failed insert
// would leave the list cut short.
void UCIComponent::writeContents(const std::vector<std::string>& values) const {
  query({repo_, "writeContents: "}, QM_STMT_removeUCIComponentContents,
        "DELETE FROM component_contents WHERE component_id = ?", id_)
      .execute();
  int displayOrder = 0;
  for (const std::string& value : values) {
    query({repo_, "writeContents"}, QM_STMT_insertUCIComponentContents,
          "INSERT INTO component_contents(component_id, content_value, display_order) VALUES(?, ?, ?)", id_, value,
          ++displayOrder)
        .execute();
  }
}
