/*
 * Stores UCI types and the validators they refer to, and tests values against a validator's
 * pattern. Both kinds of record are found by id or name and follow the same course: load() builds
 * the search, and check() holds the rules for what may be pushed. A type stores only its
 * validator's id, and loading the type loads the validator with it. So a validator has to be
 * stored before a type that uses it can pass its check.
 */
#include "libqmrepo/uci/types.h"

#include <pcre.h>

#include <memory>
#include <utility>

#include "common/text.h"

namespace {

constexpr std::string_view kAmbiguous = "id and name do not match the same entry.";
constexpr std::string_view kMultiple = "ERROR!  Multiple entries for same name!";
constexpr std::string_view kDuplicateName = "Invariant failed: duplicate validator name.";
constexpr std::string_view kEmptyName = "Invariant failed: name must not be empty.";

}  // namespace

// countsAsCheck is off, so a validator that was just loaded still needs checkInvariants() before a
// push. The same holds for UCIType below.
const RecordType<UCIValidator> UCIValidator::kType{
    .table = {"setting_validators",
              {{"id", &UCIValidator::id_},
               {"name", &UCIValidator::name_},
               {"validation_type", &UCIValidator::type_},
               {"validation_data", &UCIValidator::data_}}},
    .statements = {.load = QM_STMT_getUCIValidator,
                   .insert = QM_STMT_newUCIValidator,
                   .update = QM_STMT_newUCIValidator},
    .loading = {.prefix = "12UCIValidator:getFromDatabase",
                .noMatch = "No such ID or name",
                .ambiguous = kAmbiguous,
                .multiple = kMultiple,
                .countsAsCheck = false},
    .pushing = {.noNewID = "Unable to get new UCI Validator id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

UCIValidator::UCIValidator(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

UCIValidator::UCIValidator(Repo* repo, std::string name) : Record(repo), name_(std::move(name)) { tryLoad(); }

UCIValidator::UCIValidator(Repo* repo, std::string name, UCIValidatorType type, std::string data)
    : Record(repo), name_(std::move(name)), type_(type), data_(std::move(data)) {}

// The pattern is compiled anew for each call and is not anchored: "[0-9]+" accepts "ab12", and
// only "^[0-9]+$" demands digits throughout. A validator whose type was never set or loaded throws
// here rather than refuse the value.
bool UCIValidator::isValid(const std::string& value) const {
  if (type_ != UCI_VALIDATOR_REGEX) throw QMRepoException("isValid: Unknown validator type " + toString(type_));
  const char* complaint = nullptr;
  int position = 0;
  // pcre_compile needs somewhere to put its complaint and the position, although the error below
  // quotes only the pattern. A null result is not passed to pcre_free.
  const std::unique_ptr<pcre, void (*)(void*)> pattern(pcre_compile(data_.c_str(), 0, &complaint, &position, nullptr),
                                                       pcre_free);
  // No room is given for the matched parts, as only the outcome counts. pcre_exec then returns 0
  // for a match, so 0 has to count as success. A pattern that did not compile gets an error code
  // of its own and joins the failures below.
  const int result =
      pattern ? pcre_exec(pattern.get(), nullptr, value.data(), static_cast<int>(value.size()), 0, 0, nullptr, 0)
              : PCRE_ERROR_NULL;
  // PCRE_ERROR_NOMATCH is the one negative result that is an answer. Others, such as reaching the
  // match limit, say nothing about the value and must not pass for "invalid".
  if (result < 0 && result != PCRE_ERROR_NOMATCH) throw QMRepoException("isValid: Regex error for " + data_);
  return result >= 0;
}

// Asks by the name alone, whatever id the record has.
bool UCIValidator::exists() const { return anyRow("exists", QM_STMT_getUCIValidatorId, Where("name = ?", name_)); }

void UCIValidator::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for UCI Validator object.");
  removeRow(QM_STMT_removeUCIValidator);
}

void UCIValidator::load() {
  demand<QMRepoException>(isStored() || !name_.empty(), loadFailure("need ID or name for UCI Validator."));
  // If the record has the id of one validator and the name of another, both rows match, and
  // idAndKeyDisagree() covers that case.
  loadOnly(Where("id = ? OR name = ?", id_, name_), idAndKeyDisagree(&UCIValidator::name_));
}

void UCIValidator::check() const {
  demand(!name_.empty(), kEmptyName);
  demandUnique(Where("name = ?", name_), kDuplicateName);
  // Unknown is the value a validator starts with, so this catches one whose type was never set.
  demand(type_ != UCI_VALIDATOR_UNKNOWN, "Invariant failed: validator type missing .");
}

// validator_ is no column; only validation_id_ is stored, and loadRelated() fetches the validator
// from it.
const RecordType<UCIType> UCIType::kType{
    .table = {"uci_types",
              {{"id", &UCIType::id_}, {"type_name", &UCIType::name_}, {"validation_id", &UCIType::validation_id_}}},
    .statements = {.load = QM_STMT_getUCIType, .insert = QM_STMT_newUCIType, .update = QM_STMT_newUCIType},
    .loading = {.prefix = "7UCIType:getFromDatabase",
                .noMatch = "No such ID or name.",
                .ambiguous = kAmbiguous,
                .multiple = kMultiple,
                .countsAsCheck = false},
    .pushing = {.noNewID = "Unable to get new UCI Type id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

UCIType::UCIType(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

UCIType::UCIType(Repo* repo, std::string name) : Record(repo), name_(std::move(name)) { tryLoad(); }

UCIType::UCIType(Repo* repo, std::string name, const UCIValidator& validator) : Record(repo), name_(std::move(name)) {
  // Goes through the setter so that validator_ and validation_id_ cannot differ.
  setValidator(validator);
}

void UCIType::getAllTypes(Repo* repo, std::vector<UCIType>& types) {
  list(repo, "getAllTypes", QM_STMT_getAllUCITypeId, {}, types);
}

bool UCIType::exists() const { return anyRow("exists", QM_STMT_getUCITypeId, Where("type_name = ?", name_)); }

void UCIType::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for UCI type.");
  removeRow(QM_STMT_removeUCIType);
}

void UCIType::load() {
  demand(isStored() || !name_.empty(), loadFailure("need ID or name for UCI Type."));
  loadOnly(Where("id = ? OR type_name = ?", id_, name_), idAndKeyDisagree(&UCIType::name_));
}

void UCIType::loadRelated() {
  // Relies on validation_id_ having been read from the row already. A type whose validator cannot
  // be loaded fails as a whole, so a loaded type has a validator that was read with it.
  validator_ = UCIValidator(repo_, validation_id_);
  demand<QMRepoException>(validator_.isUpToDate(), loadFailure("invalid validation_id field!"));
}

void UCIType::check() const {
  demand(!name_.empty(), kEmptyName);
  demandUnique(Where("type_name = ?", name_), kDuplicateName);
  // Without this a type could be pushed with the id of a validator that has no row, or whose
  // changes are not yet stored.
  demand(validator_.isUpToDate(), "Invariant failed: validator for UCI Type not marked 'up to date'.");
}
