// A grouping places a component or a table at one position in a UCI table.
#pragma once

#include <vector>

#include "libqmrepo/record/record.h"

enum UCIObjectType : int { UCI_OBJ_TYPE_TABLE, UCI_OBJ_TYPE_COMPONENT, UCI_OBJ_TYPE_UNKNOWN };

/// Names a table or a component.
struct UCIObjectRef {
  UCIObjectRef() = default;
  UCIObjectRef(UCIObjectType objectType, int objectID) : type(objectType), id(objectID) {}
  template <class Object>
  requires requires { Object::getUCIObjectType(); }
  UCIObjectRef(const Object& object) : type(Object::getUCIObjectType()), id(object.getID()) {}

  UCIObjectType getType() const { return type; }
  int getID() const { return id; }
  bool operator==(const UCIObjectRef&) const = default;

  UCIObjectType type = UCI_OBJ_TYPE_UNKNOWN;
  int id = -1;
};

/// Under one parent no child occurs twice, and no two have the same display order.
class UCIComponentGrouping : public Record<UCIComponentGrouping> {
 public:
  UCIComponentGrouping(Repo* repo, int id);
  /// A new grouping. Reads nothing.
  UCIComponentGrouping(Repo* repo, UCIObjectRef parent, UCIObjectRef child, int displayOrder)
      : Record(repo), parent_(parent), child_(child), display_order_(displayOrder) {}

  /// Whether the parent holds the child.
  bool exists() const;
  void removeFromDatabase();

  UCIObjectRef getParent() const { return parent_; }
  UCIObjectRef getChild() const { return child_; }
  /// Counted from 1.
  int getDisplayOrder() const { return display_order_; }

  UCIComponentGrouping& setParent(UCIObjectRef parent) { return set(parent_, parent); }
  UCIComponentGrouping& setChild(UCIObjectRef child) { return set(child_, child); }
  UCIComponentGrouping& setDisplayOrder(int displayOrder) { return set(display_order_, displayOrder); }

 private:
  friend Record;
  friend void getUCIChildrenForObject(Repo*, UCIObjectRef, std::vector<UCIComponentGrouping>&);
  friend void getUCIParentsForObject(Repo*, UCIObjectRef, std::vector<UCIComponentGrouping>&);
  static const RecordType<UCIComponentGrouping> kType;
  explicit UCIComponentGrouping(Repo* repo) : Record(repo) {}
  void load();
  void check() const;
  Where samePair() const;

  UCIObjectRef parent_;
  UCIObjectRef child_;
  int display_order_ = 0;
};

/// Appends in display order.
void getUCIChildrenForObject(Repo* repo, UCIObjectRef parent, std::vector<UCIComponentGrouping>& children);
void getUCIParentsForObject(Repo* repo, UCIObjectRef child, std::vector<UCIComponentGrouping>& parents);

/// Moves every child of `parent` from display order `from` on by `step` positions.
void shiftUCIChildren(QuerySite site, UCIObjectRef parent, int from, int step);
