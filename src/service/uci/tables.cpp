// UCI tables and their members. Only those of the folder "Active" can be read.
#include "service/uci/uci.h"

namespace {

/// As a folder: none. As the member to go before: the table's end.
constexpr int kNone = -1;

constexpr LookupWords kWords{
    .noun = kUciTable, .byID = "uci_table", .byName = "uci_tables", .mentionsBoth = true, .givesReason = true};

std::string nameAndID(const auto& record) { return text::cat(record.getName(), " (", record.getID(), ')'); }

/// " UCI Table TABLE RELATION UCI Component COMPONENT."
std::string membership(const UCITable& table, std::string_view relation, const UCIComponent& component) {
  return text::cat(" UCI Table ", nameAndID(table), ' ', relation, " UCI Component ", nameAndID(component), '.');
}

void append(UCITable& table, const UCIComponent& component) {
  try {
    table.appendContent(component);
  } catch (const QMDuplicateKeyException&) {
    throw clientFault(" Duplicate component key in table.", membership(table, "already has an entry for", component));
  }
}

void insert(UCITable& table, const UCIComponent& component, const UCIComponent& before) {
  try {
    table.addContentBefore(component, before);
  } catch (const QMNoMatchException&) {
    throw clientFault(" The 'before' component is not in the UCI table.",
                      membership(table, "does not have an entry for 'before'", before));
  }
}

/// A table elsewhere could never be read, filled, bound or removed. A folder that cannot be read is left to the
/// table's own check.
void requireActive(const QMFolderType& folder) {
  if (folder.isUpToDate() && folder.getName() != QMFolderType::ActiveFolder) {
    throw badRequest(text::cat("A UCI table can only be made in the folder \"", QMFolderType::ActiveFolder,
                               "\", not in \"", folder.getName(), "\" (id = ", folder.getID(), ")."));
  }
}

void storeNew(const Request& request, UCITable& table) {
  constexpr std::string_view kFailed = ": Failed to create new UCI table.";
  blamingServer(request, kFailed, [&] {
    try {
      table.checkInvariants();
      table.pushToDatabase();
    } catch (const QMDuplicateKeyException& error) {
      throw clientFault(kFailed, error.message());
    }
  });
}

}  // namespace

void toSoapUciTable(const Request& request, const UCITable& table, t__UciTable& item) {
  item.id = table.getID();
  item.name = request.copy(table.getName());
  item.displayText = request.copy(table.getDisplayText());
  item.folderId = table.getFolder().getID();
  item.isPublic = table.isPublic();
  std::vector<UCIComponent> components;
  table.getComponents(components);
  request.fill(item.components, components, toSoapUciComponent);
}

int qmt__getAllUCITables(soap* context, const char* hmac, ArrayOfUciTable& tables) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac, Blame::Server);
    request.fill(tables, request.listThrowing<UCITable>(": Failed to get UCI table list.", UCITable::getAllTables),
                 toSoapUciTable);
  });
}

int qmt__getUCITable(soap* context, const char* hmac, const char* name, int id, t__UciTable& response) {
  return serve(context, __func__, [&](Request& request) {
    toSoapUciTable(request, lookUp<UCITable>(request, hmac, id, text::orEmpty(name), kWords), response);
  });
}

int qmt__createUCITable(soap* context, const char* hmac, const char* name, const char* displayText, int folder,
                        int isPublic, t__UciTable& response) {
  return serve(context, __func__, [&](Request& request) {
    if (folder != kNone) checkRecordID(folder, "folder");
    Arguments().present(name, "table name").check();
    Arguments().present(displayText, "display text").check();
    request.identify(hmac, Blame::Server);
    rejectReservedCharacters(displayText, "displaytext", "'");

    const QMFolderType place(request.repo(), folder);
    requireActive(place);
    UCITable table(request.repo(), name, displayText);
    storeNew(request, table.setFolder(place).setPublic(isPublic != 0));
    toSoapUciTable(request, table, response);
  });
}

int qmt__addUCIComponentToTable(soap* context, const char* hmac, int componentId, int tableId, int beforeComponentId,
                                t__UciTable& response) {
  return serve(context, __func__, [&](Request& request) {
    checkRecordID(componentId, kUciComponent);
    checkRecordID(tableId, kUciTable);
    request.identify(hmac, Blame::Server);
    const auto component = loadOrReject<UCIComponent>(request, componentId, "component", kUciComponent);
    auto table = loadOrReject<UCITable>(request, tableId, "table", kUciTable);
    blamingServer(request, ": Failed to add UCI component.", text::cat(" for UCI Table id ", tableId), [&] {
      if (beforeComponentId == kNone) {
        append(table, component);
      } else {
        insert(table, component,
               loadOrReject<UCIComponent>(request, beforeComponentId, "'before' component", kUciComponent));
      }
    });
    toSoapUciTable(request, table, response);
  });
}
