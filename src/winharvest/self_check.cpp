/*
 * Exercises buffers, the hash table, path lists, the linked list, the stack, the registry tree and
 * underscore names on small literals, and compares the results with fixed answers. Each group is a
 * function without arguments that builds its own objects and returns whether its checks held, so
 * groups share no state and may run in any order. FRunUnitTests walks the table of groups and
 * names those that returned false.
 */
#include "winharvest/self_check.h"

#include <algorithm>
#include <array>

#include "winharvest/base/file_paths.h"
#include "winharvest/base/linked_list.h"
#include "winharvest/base/progress.h"
#include "winharvest/base/simple_buffer.h"
#include "winharvest/registry/registry_tree.h"

namespace {

// The braced list is evaluated whole, left to right, before the false ones are counted, so a
// failed check does not stop later ones. A check that needs a guard must carry it inside its own
// element.
bool all(std::initializer_list<bool> checks) { return std::ranges::count(checks, false) == 0; }

bool buffersCopy() {
  SimpleBuffer hello;
  bool ok = hello.ByteSize() == 0 && hello.LengthString() == 0;
  hello.FClone("Hello");
  SimpleBuffer renamed(hello);
  // ByteSize counts the terminator and LengthString does not: 6 and 5 for Hello.
  ok &= hello.Buffer() == "Hello" && hello.ByteSize() == 6 && renamed.ByteSize() == 6;
  // The suffix overwrites as many characters as it has: of Hello only the H stays, giving H.map.
  // The original must not change with its copy, as the next copies are taken from it.
  renamed.ReplaceSuffix(".map");
  SimpleBuffer assigned("Goodbye");
  assigned = hello;
  SimpleBuffer cloned;
  cloned.FCloneBinary(hello);
  // The view needs its length, or the NUL would end it: H and a zero byte are one UTF-16 unit, low
  // byte first.
  return all({ok, renamed.Buffer() == "H.map", SimpleBuffer(hello).LengthString() == 5, assigned.Buffer() == "Hello",
              cloned.Buffer() == "Hello", cloned.UnicodeBuffer().starts_with(std::string_view("H\0", 2))});
}

bool pathsJoinAndSplit() {
  bool ok = SimpleBuffer("/tmp/Fooey").TrailingFileName() == "Fooey";
  // A backslash does not separate here, so the whole text comes back.
  ok &= SimpleBuffer("\\tmp\\Fooey").TrailingFileName() == "\\tmp\\Fooey";
  for (const char* directory : {"basedir", "basedir/"}) {
    // 7 letters, one slash and 8 letters make 16, whether neither side, one or both bring the
    // slash.
    for (const char* name : {"filename", "/filename"}) ok &= SimpleBuffer(directory, name).LengthString() == 16;
  }
  return ok;
}

bool multiStringsAppend() {
  SimpleBuffer hello;
  SimpleBuffer worldly;
  SimpleBuffer both;
  BuildMultiStringBuffer("Hello", hello);
  BuildMultiStringBuffer("Worldly", worldly);
  // Each list ends in two NULs: 5 + 2 = 7 bytes and 7 + 2 = 9. Joined, the first gives up its
  // closing NUL, which leaves 15.
  both.FEnsureByteSize(7 + 9 - 1);
  const bool ok =
      all({hello.ByteSize() == 7, worldly.ByteSize() == 9, both.FAppendMultiSz(hello), both.FAppendMultiSz(worldly)});
  // Comes after the size checks above, since it grows the list that they expect to have 7 bytes.
  AppendMultiStringBuffer(hello, worldly);
  return ok && hello.ByteSize() == both.ByteSize();
}

bool FTestMemory() {
  constexpr std::string_view kSentence = "The killer whale in the sea.";
  return all({buffersCopy(), pathsJoinAndSplit(), multiStringsAppend(),
              CombineStrings(true, {"Hello", "Worldly"}).size() == 13,
              CombineStrings(false, {"Hello", "Worldly", "Hello", "Worldly"}).size() == 24,
              FindFirstSubstringCaseInsensitive(kSentence, "WHale") == kSentence.find("whale"),
              FindFirstSubstringCaseInsensitive(kSentence, "orca") == kSentence.npos});
}

bool FTestHash() {
  HashTable table;
  // A missing key reads as an empty entry, so a lookup that fails shows up as a failed comparison
  // and no result of FindKey is dereferenced.
  const auto entry = [&](std::string_view key) { return table.FContains(key) ? *table.FindKey(key) : FilePathEntry(); };
  bool ok = table.CElem() == 0 && !table.FContains("");
  table.Set({"Hello", "World"});
  ok &= all({table.CElem() == 1, table.FContains("Hello"), entry("hello").targetPath == "World",
             entry("hello").targetFileName() == "Hello", entry("hello").securityDescriptor.empty()});
  table.Set({"Windy", "City"});
  ok &= table.CElem() == 2 && entry("windy").targetPath == "City";
  // Setting a key again replaces its entry: the count stays 2.
  table.Set({"Windy", "World"});
  ok &= table.CElem() == 2 && entry("windy").targetPath == "World";
  // The letters of Hello reversed, which must stay an entry of its own even if a hash ignores
  // their order.
  table.Set({"olleH", "Dolphin", "Shark", "Whale", "Orca"});
  const FilePathEntry mirrored = entry("olleH");
  return all({ok, table.CElem() == 3, entry("Hello").targetPath == "World", mirrored.targetPath == "Dolphin",
              mirrored.targetName == "Shark", mirrored.securityDescriptor == "Whale", mirrored.sourcePath == "Orca",
              table.entries().size() == 3});
}

bool FTestFilePath() {
  FilePaths paths;
  const bool startsEmpty = !paths.FContains("foo");
  paths.AddPath({"myName", "myPath", "myTarget", "mySecurity", "myPackage"});
  paths.AddPath({"myNameDummy", "myPathDummy", "myTargetDummy", "mySecurityDummy", "myPackageDummy"});
  FilePaths wrapped;
  // The wrapper files the entry under path and name joined, so the bare name is not found.
  AddPathWrapper({"myName", "myPath", "", "mySecurity", "myPackage"}, wrapped);
  const auto entries = wrapped.entries();
  return all(
      {startsEmpty, !paths.FContains("foo"), paths.FContains("MYNAME"), paths.FContains("myNameDummy"),
       paths.entries().size() == 2, !wrapped.FContains("myName"), wrapped.FContains("myPath/myName"),
       wrapped.GetTargetFileName("myPath/myName") == "myName",
       !entries.empty() && entries[0]->sourceFileName() == "myName" && entries[0]->targetFileName() == "myName"});
}

bool FTestLinkedList() {
  LinkedList<SimpleBuffer> list;
  const auto reads = [&](std::string_view texts) {
    return std::ranges::equal(list, text::words(texts), {}, &SimpleBuffer::Buffer);
  };
  for (const char* text : {"Hello1", "Hello2", "Hello3", "Hello4"}) list.Append(SimpleBuffer(text));
  bool ok = reads("Hello1 Hello2 Hello3 Hello4");
  // Matches by value, not by node. Hello1 is the head and Hello4 the tail, the two places where
  // the list's ends must move.
  list.DeleteMatching(SimpleBuffer("Hello1"));
  ok &= reads("Hello2 Hello3 Hello4");
  list.DeleteMatching(SimpleBuffer("Hello4"));
  return ok && reads("Hello2 Hello3");
}

bool FTestStack() {
  LinkedList<int> list;
  Stack<int> stack;
  bool ok = list.FEmpty() && list.begin() == list.end() && stack.FEmpty();
  // Insert puts each number in front, giving 94, 14, 8; Append then adds 101 at the back.
  for (const int number : {8, 14, 94}) list.Insert(number);
  list.Append(101);
  ok &= !list.FEmpty() && list.RemoveHeadItem() == 94 && std::ranges::equal(list, std::array{14, 8, 101});
  for (const int number : {25, 18, 38}) stack.Push(number);
  // Asks before each Pop, so that a stack that lost an item fails the check instead of being
  // popped while empty.
  for (const int number : {38, 18, 25}) ok &= !stack.FEmpty() && stack.Pop() == number;
  ok &= stack.FEmpty();
  stack.Push(50);
  stack.Empty();
  return ok && stack.FEmpty();
}

bool FTestRegistryNode() {
  RegistryNode node("", "", nullptr);
  node.AddTuple("Hello", {});
  return node.values().size() == 1 && node.values().front().name == "Hello";
}

bool FTestTree() {
  constexpr std::array kPaths{"One/day/in/the/park", "One/day/in/the/zoo", "One/night/again"};
  RegistryTree tree;
  const bool startsEmpty = tree.FEmpty();
  for (const char* path : kPaths) tree.EnsurePath(path, "foo");
  const auto nodes = tree.nodes();
  // The 13 path components share prefixes and make 8 nodes, listed depth first: zoo follows park
  // before night. The leaves are park, zoo and again.
  return all({startsEmpty, !tree.FEmpty(),
              std::ranges::equal(nodes, text::words("One day in the park zoo night again"), {},
                                 &RegistryNode::GetPathComponent),
              std::ranges::count_if(nodes, [](const RegistryNode* node) { return node->children().empty(); }) == 3,
              std::ranges::all_of(kPaths, [&](const char* path) { return tree.QueryPath(path) != nullptr; }),
              !tree.QueryPath("One/night/again/forever")});
}

bool FTestUnderscore() {
  // The underscore replaces the third letter of an extension or follows a shorter one, so foo.bar
  // and foo.ba give the same name.
  const auto gives = [](const char* name, const char* compressed) { return BuildUnderscoreBuffer(name) == compressed; };
  return all({gives("foo.bar", "foo.ba_"), gives("foo.ba", "foo.ba_"), gives("foo.b", "foo.b_"), gives("foo.", "foo._"),
              gives("foo", "foo._")});
}

// A group runs only if it is listed here.
constexpr std::pair<std::string_view, bool (*)()> kGroups[] = {
    {"FTestMemory", FTestMemory},     {"FTestHash", FTestHash},
    {"FTestFilePath", FTestFilePath}, {"FTestLinkedList", FTestLinkedList},
    {"FTestStack", FTestStack},       {"FTestRegistryNode", FTestRegistryNode},
    {"FTestTree", FTestTree},         {"FTestUnderscore", FTestUnderscore},
};

}  // namespace

bool FRunUnitTests() {
  bool passed = true;
  for (const auto& [name, group] : kGroups) {
    if (group()) continue;
    print("Winharvest: unit test result for ", name, ": FAILURE.\n");
    passed = false;
  }
  return passed;
}
