// The VM process's USB devices, its device events and the USB command list (usbCmd/##).
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kUSBStorageKinds[] = {"disk", "cdrom", nullptr};

constexpr DudoSchemaRow kRuxUSBRows[] = {
    Node(0, "usbDev"),
      Node(1, "#"),
        Call(2, DudoSchema_DeclareUSBDevice),
        Boolean(2, "present", "1"),
        Node(2, "connectState"),
          OneOf(3, "val"),
            Node(4, "disconnected"),
            Node(4, "connected"),
              Int(5, "port", "0"),
              Str(5, "portName"),
              Int(5, "reason", "0"),
              Str(5, "pattern"),
    Boolean(0, "usbDevEvent", "0"),
    Boolean(0, "usbDevInit", "0"),
    Node(0, "usbCmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "connectByPattern"),
            Node(4, "in"),
              Str(5, "pattern"),
              Boolean(5, "sticky", "1"),
              Boolean(5, "autoclean", "1"),
              Boolean(5, "persistent", "0"),
            Node(4, "out"),
              Call(5, DudoSchema_DeclareUSBDevice),
              Int(5, "status", "-1"),
          Node(3, "disconnectByPattern"),
            Node(4, "in"),
              Str(5, "pattern"),
            Node(4, "out"),
              Call(5, DudoSchema_DeclareUSBDevice),
              Int(5, "status", "-1"),
          Node(3, "getPersistentPatterns"),
            Node(4, "out"),
              Str(5, "patterns"),
          Node(3, "usbStorageHotplug"),
            Node(4, "in"),
              Str(5, "fileName"),
              Enum(5, "deviceType", kUSBStorageKinds, "disk"),
              Boolean(5, "readOnly", "1"),
          Node(3, "smartCardEmulation"),
            Node(4, "in"),
              Call(5, DudoSchema_DeclareUSBDevice),
              Boolean(5, "insert", "1"),
        Call(2, DudoSchema_DeclareCmdStatus),
};
extern constexpr DudoSchemaTable kRuxUSB("RuxUSB", kRuxUSBRows);

// clang-format on

}  // namespace vmtree
