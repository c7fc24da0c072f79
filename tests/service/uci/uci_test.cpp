/*
 * Takes UCI types, components and tables through creation, lookup, ordering and binding, as a user
 * without a role. The helpers create records through the service and hand back their ids, which
 * the tests use to place components in tables and to bind tables to a family or recipe. The
 * response members are shared, so a later call overwrites what an earlier one left there. Some
 * tests alter the database directly to reach states that the service calls would not produce.
 */
#include "service/jobs/fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

constexpr int kText = 1;
constexpr int kKey = 1;

// The names are copied into strings because comparing C strings would compare their addresses.
std::vector<std::string> namesOf(const auto& list) {
  return itemsOf(list, [](const auto& item) { return std::string(item.name); });
}

/// The caller has no role.
class Uci : public JobServiceTest {
 protected:
  int addComponent(const char* name, bool isPublic = true) {
    EXPECT_EQ(answer(service.createUCIComponent(eve, name, "Host name", kText, kKey, isPublic, component)), kOk);
    return component.id;
  }

  int addTable(const char* name) {
    EXPECT_EQ(answer(service.createUCITable(eve, name, "Network", kActive, 1, table)), kOk);
    return table.id;
  }

  // With `before` at -1 the component goes to the end of the table; otherwise it goes in front of
  // the component with that id, which must already be in the table.
  std::string place(int member, int into, int before = -1) {
    return answer(service.addUCIComponentToTable(eve, member, into, before, table));
  }

  const char* const eve = addUser("eve");
  t__UciType type;
  t__UciComponent component;
  t__UciTable table;
  ArrayOfUciTable tables;
  // Starts at a value that is neither of the verdicts 0 and 1 which validation gives.
  t__status result = -1;
};

TEST_F(Uci, ATypesValidatorJudgesData) {
  sql("UPDATE setting_validators SET validation_data = '[0-9]'");
  // The verdict is 0 for a match and 1 for none, while the call itself succeeds either way. The
  // pattern may match anywhere, so the digit in "a1b" is enough, and null data counts as no match.
  for (const auto& [data, expected] : {std::pair{"a1b", 0}, {"ab", 1}, {nullptr, 1}}) {
    ASSERT_EQ(answer(service.validateUCIData(eve, data, kText, result)), kOk);
    EXPECT_EQ(result, expected);
  }
  // An unknown kind of validator must end in an error, not in a verdict.
  sql("UPDATE setting_validators SET validation_type = 7");
  EXPECT_EQ(answer(service.validateUCIData(eve, "a", kText, result)),
            "Client Could not validate data. | isValid: Unknown validator type 7");
  EXPECT_THAT(answer(service.validateUCIData(eve, "a", 9, result)), StartsWith("Client Could not load UCI Type. | "));
  EXPECT_THAT(answer(service.validateUCIData("stranger", "a", kText, result)),
              StartsWith("Server: Failed to identify"));
}

TEST_F(Uci, AComponentKeepsItsValuesInOrderAndFreeOfReservedCharacters) {
  const int id = addComponent("host");
  // The repeated value shows that duplicates are kept and that the values are not sorted.
  for (const char* value : {"b_1.x", "a@?", "b_1.x"}) {
    ASSERT_EQ(answer(service.addUCIValueToComponent(eve, id, value, component)), kOk);
  }
  // The message names just the offending characters, in the order they occur: '/' and '!' are
  // reserved, while '_' and '@' pass.
  EXPECT_EQ(answer(service.addUCIValueToComponent(eve, id, "a/b_@!", component)),
            "Client Bad characters |  value contained the reserved character(s) /!");
  // Fetches the component again by name, so that the check sees what was stored and not the
  // response to the last change.
  const auto storedValues = [&] {
    EXPECT_EQ(answer(service.getUCIComponent(eve, "host", -1, component)), kOk);
    return itemsOf(component.values, [](const char* value) { return std::string(value); });
  };
  EXPECT_THAT(storedValues(), ElementsAre("b_1.x", "a@?", "b_1.x"));
  ASSERT_EQ(answer(service.clearUCIValuesForComponent(eve, id, component)), kOk);
  EXPECT_THAT(storedValues(), IsEmpty());
}

TEST_F(Uci, TheListsHoldEveryTypeAndEveryComponent) {
  ArrayOfUciType types;
  ASSERT_EQ(answer(service.getAllUCITypes(eve, types)), kOk);
  EXPECT_EQ(text::join(namesOf(types), "\n"), sql("SELECT type_name FROM uci_types ORDER BY id"));

  addComponent("shared");
  // Another user's view is not tested here; the point is that a component which is not public is
  // still listed.
  addComponent("own", /*isPublic=*/false);
  ArrayOfUciComponent components;
  ASSERT_EQ(answer(service.getAllUCIComponents(eve, components)), kOk);
  const auto describe = [](auto& c) { return text::cat(c.name, '|', c.displayText, '|', c.isPublic); };
  EXPECT_THAT(itemsOf(components, describe), ElementsAre("shared|Host name|1", "own|Host name|0"));
}

TEST_F(Uci, CreationsThatBreakARuleAreRefused) {
  addComponent("host");
  // A private component may share its name with a public one. It takes a second public "host" to
  // break the rule.
  addComponent("host", /*isPublic=*/false);
  EXPECT_EQ(answer(service.createUCIComponent(eve, "host", "", kText, kKey, 1, component)),
            "Server: Failed to create new UCI component. | Invariant failed - duplicate public name. for name 'host'.");
  // Type 9 and key 999 are both without a record, and it is the key that gets reported.
  EXPECT_EQ(answer(service.createUCIComponent(eve, "a", "", 9, 999, 1, component)),
            "Client Invalid setting key ID. | No available setting key record exists for setting key (id = 999).");

  addTable("net");
  EXPECT_EQ(answer(service.createUCITable(eve, "net", "", kActive, 1, table)),
            "Client: Failed to create new UCI table. | Invariant failed - duplicate public name.");
  EXPECT_EQ(answer(service.createUCITable(eve, "a", "", -1, 1, table)),
            "Server: Failed to create new UCI table. | Invariant failed - folder ID not up to date with repository.");
  EXPECT_EQ(answer(service.createUCITable(eve, "a", "", kDeleted, 1, table)),
            "Client: Bad request parameter. | A UCI table can only be made in the folder \"Active\", not in "
            "\"Deleted\" (id = 3).");
  EXPECT_EQ(answer(service.createUCITable(eve, "a", "b:", kActive, 1, table)),
            "Client Bad characters |  displaytext contained the reserved character(s) ':'");
}

TEST_F(Uci, ALookupSaysWhatItDidNotFind) {
  // A null name together with the id -1 means that nothing was given to search by.
  EXPECT_EQ(answer(service.getUCIType(eve, nullptr, -1, type)),
            "Client: Bad request parameter. | Neither name nor id specified.");
  EXPECT_EQ(answer(service.getUCIType(eve, "x", 0, type)),
            "ClientNo matching UCI type. | No available uci_type record exists for uci_type (id = 0).  "
            "7UCIType:getFromDatabase: No such ID or name.");
  // Neither the id nor the name finds a record, and the message tells of both attempts.
  EXPECT_EQ(answer(service.getUCIComponent(eve, "x", 7, component)),
            "ClientNo matching UCI component. | No available UCI component record exists for UCI component (id = 7)."
            "No available uci_components record exists for name 'x'.");
  EXPECT_EQ(answer(service.getUCITable(eve, "x", -1, table)),
            "ClientNo matching UCI table. | No available uci_tables record exists for name 'x'.  "
            "8UCITable:getFromDatabase: No such ID or name for folder_id = 1");

  addTable("one");
  addTable("two");
  // Name and id each find a table, but id 1 belongs to "one", so the contradiction is refused
  // instead of one of them winning.
  EXPECT_THAT(answer(service.getUCITable(eve, "two", 1, table)),
              StartsWith("ClientName and ID specified, but they do not match. | UCI table id 1 and name two do not"));
  // For a type the id decides: 1 is found although no type is called "x", and the differing name
  // is not held against it.
  ASSERT_EQ(answer(service.getUCIType(eve, "x", kText, type)), kOk);
  EXPECT_STREQ(type.name, "UCI_TYPE_TEXT");
}

TEST_F(Uci, ATableKeepsItsOrder) {
  const int net = addTable("net");
  const int a = addComponent("a");
  const int b = addComponent("b");
  const int c = addComponent("c");
  // The order grows from b to b, a and then, with c put in front of a, to b, c, a. The refused
  // calls in between must leave no mark on it.
  ASSERT_EQ(place(b, net), kOk);
  EXPECT_EQ(place(a, net, c),
            "Client The 'before' component is not in the UCI table. |  UCI Table net (1) does not have an entry for "
            "'before' UCI Component c (3).");
  // Unlike -1, an id of 0 does not mean the end of the table and is refused.
  EXPECT_THAT(place(a, net, 0), StartsWith("Client Invalid 'before' component ID."));
  ASSERT_EQ(place(a, net), kOk);
  ASSERT_EQ(place(c, net, a), kOk);
  EXPECT_EQ(place(a, net),
            "Client Duplicate component key in table. |  UCI Table net (1) already has an entry for UCI Component a "
            "(1).");
  // Adding a component twice is refused with `before` as well, though by a different check than at
  // the end of the table, hence the other message.
  EXPECT_EQ(place(a, net, b),
            "Server: Failed to add UCI component. | Invariant failed: child-parent pair already exists. for UCI Table "
            "id 1");

  // Such a table is refused now, but a repository may still hold one.
  sql("INSERT INTO uci_tables (name, display_text, folder_id, is_public) VALUES ('hidden', 'Network', 3, 1)");
  ASSERT_EQ(answer(service.getAllUCITables(eve, tables)), kOk);
  // The table in the folder for deleted ones is left out.
  ASSERT_THAT(namesOf(tables), ElementsAre("net"));
  EXPECT_THAT(namesOf(tables.__ptr->components), ElementsAre("b", "c", "a"));

  // The table still refers to the deleted components, so listing it must fail instead of returning
  // a table that looks empty.
  sql("DELETE FROM uci_components");
  EXPECT_THAT(answer(service.getAllUCITables(eve, tables)), StartsWith("Server"));
}

TEST_F(Uci, ARecipeListsItsOwnTablesInTheOrderOfBinding) {
  const int first = addTable("first");
  const int second = addTable("second");
  // Bound to the family and not to the recipe, this table must not turn up in the recipe's list.
  ASSERT_EQ(answer(service.bindUCITableToFamily(eve, addTable("general"), family.id(), result)), kOk);
  // The second table is bound first, so the order of binding differs from that of the ids and the
  // names.
  for (const int id : {second, first}) ASSERT_EQ(answer(service.bindUCITableToRecipe(eve, id, kWeb, result)), kOk);
  EXPECT_EQ(sql("SELECT family_id, src_type, dest_type, enforcement FROM dependencies WHERE domain = 16 LIMIT 1"),
            "1|32|128|2");
  EXPECT_THAT(answer(service.bindUCITableToRecipe(eve, first, kWeb, result)),
              HasSubstr("Server: Failed to create new dependency for recipe and UCI. | pushToDatabase: Dependency"));
  EXPECT_THAT(answer(service.bindUCITableToFamily(eve, first, 9, result)), StartsWith("Client Could not load family."));

  ASSERT_EQ(answer(service.getUCITablesForRecipe(eve, kWeb, tables)), kOk);
  EXPECT_THAT(namesOf(tables), ElementsAre("second", "first"));
  // With a target type other than that of a UCI table, the listing fails and reports the type it
  // found, instead of skipping the dependency.
  sql("UPDATE dependencies SET dest_type = 4");
  EXPECT_EQ(answer(service.getUCITablesForRecipe(eve, kWeb, tables)),
            "Client Unexpected dependency type. |  Expected QM_DEP_TYPE_UCI_TABLE, but found dependency type 4");
}

}  // namespace
