/*
 * Stores validators, types, components and tables through the repository's objects, then reads
 * them back through the same objects or, where only the rows tell, through raw SQL. The fixture
 * stores one validator and one type first, and the components that its helper makes use that type.
 * Some expected messages contain row ids, such as type 1 or table 1, so the order in which a test
 * stores its records matters.
 */
#include <gmock/gmock.h>

#include "libqmrepo/uci/tables.h"
#include "support/each.h"
#include "support/records.h"

namespace {

using testing::ElementsAre;

struct UCI : RepositoryTest {
  // The component is not made public, so several may share a name and a look-up by name passes
  // over them.
  UCIComponent component(const char* name) { return checkedAndPushed(UCIComponent(repo, name, "label", type, 1)); }
  UCITable table(const char* name) { return checkedAndPushed(UCITable(repo, name, "title").setPublic(true)); }

  static std::vector<std::string> namesIn(const UCITable& table) {
    std::vector<UCIComponent> components;
    table.getComponents(components);
    return each(components, &UCIComponent::getName);
  }

  // Positions are listed by row id, not by position, so the text shows which row was renumbered:
  // rows stored as a, c, b and shown as a, b, c give "1,3,2".
  std::string orders() const {
    return sql("SELECT group_concat(display_order) FROM (SELECT * FROM component_groupings ORDER BY id)");
  }

  // Must stay declared before the type, which is initialised from it and needs it stored.
  UCIValidator validator = checkedAndPushed(UCIValidator(repo, "FREE_TEXT", UCI_VALIDATOR_REGEX, ".*"));
  UCIType type = checkedAndPushed(UCIType(repo, "TEXT", validator));
};

TEST_F(UCI, AnyMatchIsValidAndABadPatternIsARepositoryError) {
  EXPECT_TRUE(UCIType(repo, "TEXT").getValidator().isValid(""));
  // A pattern is searched for, not matched against the whole value: "[0-9]" finds the 1 in "a1b".
  // Only the anchors of the next pattern, which setData leaves in the validator, make "not" fail
  // where "no" passes.
  EXPECT_TRUE(validator.setData("[0-9]").isValid("a1b"));
  EXPECT_TRUE(validator.setData("^(yes|no)$").isValid("no"));
  EXPECT_FALSE(validator.isValid("not"));
  EXPECT_EQ(thrownBy([&] { validator.setData("(").isValid("x"); }), "isValid: Regex error for (");
  EXPECT_EQ(thrownBy([&] { UCIValidator(repo).isValid("x"); }), "isValid: Unknown validator type 0");
}

TEST_F(UCI, ATypeNeedsAFreeNameAndAStoredValidator) {
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(UCIType(repo, "TEXT", validator)),
            "Invariant failed: duplicate validator name.");
  EXPECT_EQ(checkFailure<QMIncompleteException>(UCIType(repo, "NEW", UCIValidator(repo))),
            "Invariant failed: validator for UCI Type not marked 'up to date'.");
  // Stored while its type can still be loaded; only the id is needed once the validator is gone.
  const int id = component("c").getID();
  validator.removeFromDatabase();
  std::vector<UCIType> types;
  EXPECT_EQ(thrownBy([&] { UCIType::getAllTypes(repo, types); }),
            "7UCIType:getFromDatabase: invalid validation_id field!");
  EXPECT_EQ(loadFailure(UCIComponent(repo, id)), "Bad UCI Type id 1");
}

TEST_F(UCI, OnlyPublicComponentsAreFoundByNameAndKeepTheirValuesInOrder) {
  const UCIComponent hidden = component("colour");
  UCIComponent missing(repo, "colour");
  // The name belongs to a component that is not public, so nothing was loaded and the object still
  // lacks a type.
  EXPECT_EQ(thrownBy<QMIncompleteException>([&] { checkedAndPushed(missing); }), "pushToDatabase: uci_type not set.");
  checkedAndPushed(missing.setUCIType(type).setSettingKeyID(1).setPublic(true).setContents({"red", "blue", "red"}));

  UCIComponent found(repo, "colour");
  std::vector<std::string> values;
  found.getContents(values);
  EXPECT_THAT(values, ElementsAre("red", "blue", "red"));
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(UCIComponent(hidden).setPublic(true)),
            "Invariant failed - duplicate public name.");
  // The id is that of a stored row with another name, and the load refuses to choose between the
  // two.
  EXPECT_EQ(loadFailure<QMAmbiguousException>(UCIComponent(hidden).setName("other")),
            "12UCIComponent:getFromDatabase: id and name do not match the same entry.");
  found.removeFromDatabase();
  // The hidden component remains, and the values of the removed one have gone with it.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM uci_components UNION ALL SELECT COUNT(*) FROM component_contents"), "1\n0");
}

TEST_F(UCI, AComponentWhoseValuesCannotBeWrittenIsNotStored) {
  // Makes the write of the values fail, which must undo the component's own row too and leave the
  // object with id -1.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON component_contents BEGIN SELECT RAISE(ABORT, 'full'); END");
  UCIComponent colour(repo, "colour", "label", type, 1);
  colour.setContents({"red"}).checkInvariants();
  EXPECT_THROW(colour.pushToDatabase(), QMRepoException);
  EXPECT_EQ(colour.getID(), -1);
  EXPECT_EQ(sql("SELECT id FROM uci_components"), "");
}

TEST_F(UCI, ATableKeepsItsOrderWithoutGaps) {
  UCITable form = table("form");
  const UCIComponent a = component("a"), b = component("b"), c = component("c");
  form.appendContent(a);
  form.appendContent(c);
  form.addContentBefore(b, c);
  EXPECT_THAT(namesIn(UCITable(repo, "form")), ElementsAre("a", "b", "c"));

  // The refused insertion must not have moved anything, which the positions checked next confirm.
  EXPECT_EQ(thrownBy<QMDuplicateKeyException>([&] { form.addContentBefore(c, a); }),
            "Invariant failed: child-parent pair already exists.");
  EXPECT_EQ(orders(), "1,3,2");
  // Closes the gap: c moves from 3 to 2 and b from 2 to 1.
  form.removeContent(a);
  EXPECT_EQ(orders(), "2,1");
  EXPECT_EQ(thrownBy<QMNoMatchException>([&] { form.addContentBefore(a, a); }),
            "addContentBefore: Unable to find 'before' component!");
  EXPECT_EQ(thrownBy<QMNoMatchException>([&] { form.removeContent(a); }),
            "removeContent: Unable to find component to remove!");
  std::vector<UCIComponentGrouping> parents;
  b.getParentTables(parents);
  EXPECT_THAT(each(parents, &UCIComponentGrouping::getParent), ElementsAre(UCIObjectRef(form)));
}

TEST_F(UCI, InnerTablesAreFlattenedAndACycleEndsInAnError) {
  UCITable outer = table("outer"), middle = table("middle"), shared = table("shared");
  shared.appendContent(component("s"));
  middle.appendContent(shared);
  outer.appendContent(middle);
  outer.appendContent(component("o"));
  outer.appendContent(shared);
  // The shared table is reached through the middle one and directly, so "s" comes twice; a
  // repeated table is not a loop.
  EXPECT_THAT(namesIn(outer), ElementsAre("s", "o", "s"));
  // Closes the circle from outer through middle and shared back to outer, which was stored first
  // and so has id 1.
  shared.appendContent(outer);
  EXPECT_EQ(thrownBy([&] { namesIn(outer); }), "getComponents: Tables form a loop at table id 1");
}

TEST_F(UCI, TablesOutsideTheActiveFolderAreNeitherListedNorDuplicates) {
  table("form");
  UCITable twin(repo, "form", "title");
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(twin.setPublic(true)), "Invariant failed - duplicate public name.");
  // In another folder the twin no longer clashes with the public "form", but a load that names no
  // folder looks in folder 1 and misses it.
  const int id = checkedAndPushed(twin.setFolder(QMFolderType(repo, "Deleted"))).getID();
  EXPECT_EQ(loadFailure<QMNoMatchException>(UCITable(repo, id)),
            "8UCITable:getFromDatabase: No such ID or name for folder_id = 1");
  std::vector<UCITable> tables;
  UCITable::getAllTables(repo, tables);
  EXPECT_THAT(each(tables, &UCITable::getID), ElementsAre(1));
}

}  // namespace
