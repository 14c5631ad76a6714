// The snapshot command list of a VM and its stunned indicator, and the clone list of a fork.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kClonesRows[] = {
    Node(0, "clones"),
      Node(1, "#"),
        Str(2, "displayName"),
        Str(2, "cfgFile"),
    Boolean(0, "disconnectRemovable", "0"),
};

// The command level keeps flags 7 and the status part the 1 of the command status: neither is
// restored, and stunned, back at the graft level, has the graft's flags.
constexpr DudoSchemaRow kSnapshotCmdsRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "take"),
            Node(4, "in"),
              Str(5, "displayName"),
              Str(5, "description"),
              Boolean(5, "saveDeviceState", "1"),
            Node(4, "out"),
              Int(5, "snapshotUID", "0"),
          Node(3, "consolidate"),
          Node(3, "stun"),
          Node(3, "unstun"),
          Node(3, "fork"),
            Node(4, "in"),
              Call(5, DudoSchema_DeclareClones),
            Node(4, "out"),
              Int(5, "snapshotUID", "0"),
          Node(3, "startLogging"),
            Node(4, "in"),
              Str(5, "displayName"),
              Str(5, "description"),
            Node(4, "out"),
              Int(5, "snapshotUID", "0"),
          Node(3, "stopLogging"),
          Node(3, "goLive"),
        Call(2, DudoSchema_DeclareCmdStatus),
    Boolean(0, "stunned", "0"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(Clones, kClonesRows)
DUDO_SCHEMA_DECLARER(SnapshotCmds, kSnapshotCmdsRows)
