// Command subtrees of the VM process: the migration and snapshot grafts, record/replay
// availability, and the test, policy and hot-plug command lists.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kReplayUnsupportedReasons[] = {
    "none", "unsupportedProduct", "vsmp", "unsupportedCPU", "unsupportedGuestOS",
    "notConfigured", "HVNotEnabled", "no64bitGuestOnCPUType", "unsupportedGuestOSForCPUType",
    "apicDisabled", "conflictingOptions", "HVNotUsable", nullptr};
constexpr const char *kSnapshotKinds[] = {"drover", "reimage", "crypto", nullptr};
constexpr const char *kReplicatedDisks[] = {"user", "system", "systemAndUser", nullptr};

// The arguments of a hot add and a hot remove of the test list.
constexpr DudoSchemaRow kHotDeviceRows[] = {
    Node(0, "in"),
      Str(1, "type"),
      Int(1, "adapter", "0"),
      Int(1, "target", "0"),
      Str(1, "name"),
};
constexpr DudoSchemaTable kHotDevice("HotDevice", kHotDeviceRows);

constexpr DudoSchemaRow kRuxCommandsRows[] = {
    Node(0, "migrateState"),
      Flags(1, 7),
      Call(1, DudoSchema_DeclareMigrate),
    Node(0, "snapshot"),
      Call(1, DudoSchema_DeclareSnapshotCmds),
      Flags(1, 7),
      Boolean(1, "powerOffActionEnabled", "0"),
    Node(0, "replay"),
      Enum(1, "unsupportedReason", kReplayUnsupportedReasons, "none"),
    Node(0, "testOnly"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "hotAdd"),
              Use(5, kHotDevice),
            Node(4, "hotRemove"),
              Use(5, kHotDevice),
          Call(3, DudoSchema_DeclareCmdStatus),
    Node(0, "policy"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "recordSnapshotUID"),
              Node(5, "in"),
                Enum(6, "type", kSnapshotKinds, "drover"),
                Int(6, "uid", "-1"),
            Node(4, "setMvdiPolicies"),
              Node(5, "in"),
                Boolean(6, "revoked", "0"),
                Int(6, "cacheLifetime", "0"),
                Boolean(6, "usbAllowed", "1"),
                Int(6, "allowedUsbFamilies", "0"),
                Int(6, "blockedUsbFamilies", "0"),
                Int(6, "requestedTime", "0"),
                Boolean(6, "requestCanDefer", "0"),
                Int(6, "targetReplicationFrequency", "0"),
                Boolean(6, "userDeferrableReplication", "0"),
                Enum(6, "disksReplicated", kReplicatedDisks, "systemAndUser"),
                Boolean(6, "destroyOnCheckin", "0"),
                Boolean(6, "destroyOnInvalidSession", "0"),
          Call(3, DudoSchema_DeclareCmdStatus),
};
extern constexpr DudoSchemaTable kRuxCommands("RuxCommands", kRuxCommandsRows);

constexpr DudoSchemaRow kRuxHotplugRows[] = {
    Node(0, "hotplug"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "vcpu"),
            Node(4, "in"),
              Int(5, "num", "0"),
          Node(3, "memory"),
            Node(4, "in"),
              Int(5, "sizeMb", "0"),
          Node(3, "deviceAdd"),
            Node(4, "in"),
              Str(5, "key"),
              Node(5, "options"),
                Node(6, "#"),
                  Str(7, "key"),
                  Str(7, "value"),
          Node(3, "deviceRemove"),
            Node(4, "in"),
              Str(5, "key"),
        Call(2, DudoSchema_DeclareCmdStatus),
};
extern constexpr DudoSchemaTable kRuxHotplug("RuxHotplug", kRuxHotplugRows);

// clang-format on

}  // namespace vmtree
