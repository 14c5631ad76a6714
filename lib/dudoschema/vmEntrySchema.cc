// The children of a VM element that are no large subtrees of their own: the host link, the
// overall state, the host services' markers, messages, the console graft, activity indicators,
// stored credentials and the key-locator cache.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kEntryStates[] = {
    "offline", "launch", "mount", "online", "unmount", "undefined", nullptr};
constexpr const char *kLedStates[] = {"off", "on", "disconnected", nullptr};
constexpr const char *kLedDevices[] = {
    "generic", "floppy", "disk", "cdrom", "scsi", "serial", "parallel", "nic", "usb", "sound",
    "ssl", nullptr};
constexpr const char *kBusyOpTypes[] = {"none", "state", "job", nullptr};

constexpr DudoSchemaRow kVMStateRows[] = {
    Xref(0, "host", "/host2/#"),
    Str(0, "cfgPath"),
    OneOf(0, "status"),
      Node(1, "stopped"),
      Node(1, "running"),
      Node(1, "busy"),
        Str(2, "op"),
        Boolean(2, "allowCancel", "0"),
        Block(2, 7),
          Boolean(2, "cancel", "0"),
        EndBlock(2),
        Int(2, "progress", "0"),
        Str(2, "text"),
      Node(1, "waitingForInput"),
    Node(0, "vmhsBusy"),
      Node(1, "#"),
        Str(2, "cmdName"),
    Enum(0, "vmstate", kEntryStates, "undefined"),
    Boolean(0, "perVmRuxRestrictedMode", "0"),
};
extern constexpr DudoSchemaTable kVMState("VMState", kVMStateRows);

constexpr DudoSchemaRow kVMDisplayRows[] = {
    Node(0, "msg"),
      Call(1, DudoSchema_DeclareEvent),
      Node(1, "status"),
        Node(2, "#"),
          Str(3, "text"),
    Node(0, "mks"),
      Call(1, DudoSchema_DeclareMKS),
    Node(0, "led"),
      Node(1, "cpu"),
        Node(2, "#"),
          Int(3, "id", "0"),
          Int(3, "mhz", "0"),
      Node(1, "dev"),
        Node(2, "#"),
          Str(3, "key"),
          Enum(3, "state", kLedStates, "off"),
          Enum(3, "type", kLedDevices, "generic"),
};
extern constexpr DudoSchemaTable kVMDisplay("VMDisplay", kVMDisplayRows);

constexpr DudoSchemaRow kVMPresenceRows[] = {
    Boolean(0, "present", "0"),
    Boolean(0, "ruxMounted", "0"),
    Boolean(0, "ruxDisconnectError", "0"),
};
extern constexpr DudoSchemaTable kVMPresence("VMPresence", kVMPresenceRows);

constexpr DudoSchemaRow kVMUserRows[] = {
    Node(0, "user"),
      Node(1, "cmd"),
        Flags(2, 7),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "set"),
              Node(5, "in"),
                Str(6, "username"),
                Str(6, "password"),
                OneOf(6, "cipher"),
                  Node(7, "null"),
                Boolean(6, "check", "0"),
            Node(4, "unset"),
            Node(4, "check"),
              Node(5, "out"),
                Boolean(6, "valid", "0"),
          Call(3, DudoSchema_DeclareCmdStatus),
      Str(1, "username"),
    Str(0, "busyOp"),
      Enum(1, "type", kBusyOpTypes, "none"),
    // Peers may not even read the cache.
    Block(0, 0),
      Str(0, "keyLocatorCache"),
    EndBlock(0),
};
extern constexpr DudoSchemaTable kVMUser("VMUser", kVMUserRows);

// clang-format on

}  // namespace vmtree
