// The snapshot tree of a VM (/vm/#/snapshot): its elements linked by references relative to
// each reference node, the most recently used list and the consolidation and clone markers;
// and the second declaration of the same node, which carries the snapshot commands.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kSnapshotStates[] = {
    "poweredOff", "poweredOn", "suspended", "screenshot", "undefined", nullptr};

constexpr DudoSchemaRow kSnapshotElementRows[] = {
    Int(0, "snapshotUID", "0"),
    Str(0, "displayName"),
    Str(0, "description"),
    Int(0, "createTime", "0"),
    Enum(0, "type", kSnapshotStates, "undefined"),
    Node(0, "clones"),
      Node(1, "#"),
        Str(2, "cfgFile"),
    Boolean(0, "hasIndependentDisks", "0"),
    Node(0, "replays"),
      Node(1, "#"),
        Str(2, "sessionName"),
        Str(2, "filename"),
    Node(0, "filenames"),
      Node(1, "#"),
        Str(2, "path"),
    Xref(0, "parent", "../../#"),
    Xref(0, "sibling", "../../#"),
    Xref(0, "firstChild", "../../#"),
    Int(0, "clientFlags", "0"),
    Node(0, "tiers"),
      Node(1, "#"),
        Int(2, "uid", "-1"),
};
constexpr DudoSchemaTable kSnapshotElement("SnapshotElement", kSnapshotElementRows);

// The references current and top come before the tree they point into.
constexpr DudoSchemaRow kVMSnapshotTreeRows[] = {
    Node(0, "snapshot"),
      Boolean(1, "needsConsolidate", "0"),
      Node(1, "cloneOf"),
        Node(2, "#"),
          Str(3, "cfgFile"),
      Xref(1, "current", "../tree/#"),
      Xref(1, "top", "../tree/#"),
      Node(1, "tree"),
        Node(2, "#"),
          Use(3, kSnapshotElement),
      Node(1, "mru"),
        Int(2, "maxItems", "4"),
        Node(2, "item"),
          Node(3, "#"),
            Int(4, "index", "0"),
            Int(4, "snapshotUID", "0"),
};
extern constexpr DudoSchemaTable kVMSnapshotTree("VMSnapshotTree", kVMSnapshotTreeRows);

constexpr DudoSchemaRow kVMSnapshotCmdsRows[] = {
    Node(0, "snapshot"),
      Call(1, DudoSchema_DeclareSnapshotCmds),
};
extern constexpr DudoSchemaTable kVMSnapshotCmds("VMSnapshotCmds", kVMSnapshotCmdsRows);

// clang-format on

}  // namespace vmtree
