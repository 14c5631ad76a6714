// The last groups of a VM's configuration: managed-VM identity, encryption state and the data
// file keys, which no peer may read, appliance view, record and replay, seamless windows,
// folder redirection, notification area, readme files, streaming and rolling snapshot tiers.
#include "dudoSchemaTable.h"
#include "vmConfigTables.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kManagedVM[] = {"UNKNOWN", "TRUE", "FALSE", nullptr};
constexpr const char *kLogoType[] = {"png", "bmp", nullptr};

constexpr DudoSchemaRow kManagedRows[] = {
    Node(0, "policy"),
      Node(1, "vm"),
        Boolean(2, "setupComplete", "0"),
        Enum(2, "managedVM", kManagedVM, "UNKNOWN"),
        Boolean(2, "managedVMTemplate", "0"),
        Str(2, "mvmtid"),
        Str(2, "instanceid"),
    Str(0, "cryptoState"),
    // Keys that exist only in the process that sets them: no peer reads, sets or unsets them.
    Block(0, 0),
      Str(0, "dataFileKey"),
      Str(0, "parentDataFileKeys"),
    EndBlock(0),
    Node(0, "applianceView"),
      Boolean(1, "enabled", "0"),
      Boolean(1, "internal", "0"),
      Int(1, "port", "80"),
      Boolean(1, "showAtPowerOn", "0"),
      Node(1, "coverPage"),
        Str(2, "name"),
        Str(2, "author"),
        Str(2, "version"),
        Str(2, "text"),
        Str(2, "logo"),
        Enum(2, "logoType", kLogoType, "png"),
    Node(0, "vmi"),
      Boolean(1, "present", "0"),
    Node(0, "replay"),
      Boolean(1, "supported", "1"),
      Int(1, "sessionMaxMB", "0"),
    Node(0, "ft"),
      Boolean(1, "enabled", "0"),
      Str(1, "uuid"),
    Node(0, "seamwork"),
      Boolean(1, "showTaskbar", "0"),
      Boolean(1, "showBorders", "1"),
      Boolean(1, "showBadges", "1"),
      Boolean(1, "enableLaunchMenu", "1"),
      Boolean(1, "useCustomColor", "0"),
      Str(1, "customColor", "#c0c0c0"),
      Boolean(1, "wasCapable", "0"),
    Node(0, "hgfsUsability"),
      Boolean(1, "mapRootShare", "0"),
      Boolean(1, "linkRootShare", "0"),
      Node(1, "redirectShellFolder"),
        Node(2, "#"),
          Str(3, "name"),
          Boolean(3, "enabled", "0"),
    Node(0, "notificationArea"),
      Boolean(1, "enabled", "1"),
      Int(1, "numItems", "0"),
      Node(1, "item"),
        Node(2, "#"),
          Str(3, "id"),
          Boolean(3, "visible", "1"),
    Node(0, "readme"),
      Node(1, "#"),
        Str(2, "fileName"),
    Node(0, "vassert"),
      Boolean(1, "enabled", "0"),
      Str(1, "logFile"),
    Node(0, "stream"),
      Boolean(1, "persistReadCaches", "0"),
      Boolean(1, "deleteAtPowerOff", "0"),
    Block(0, 7),
      Node(0, "snapshot"),
        Node(1, "rollingTier"),
          Node(2, "#"),
            Int(3, "index", "0"),
            Int(3, "uid", "0"),
            Int(3, "interval", "0"),
            Int(3, "baseTier", "0"),
            Int(3, "baseTierInterval", "0"),
            Int(3, "maximum", "0"),
            Boolean(3, "recording", "0"),
            Boolean(3, "replaying", "0"),
            Boolean(3, "live", "0"),
            Int(3, "clientFlags", "0"),
            Str(3, "displayName"),
            Str(3, "description"),
        Int(1, "numRollingTiers", "0"),
    EndBlock(0),
    Str(0, "keyboardAndMouseProfile"),
    Boolean(0, "skipAntivirusCheck", "0"),
    Node(0, "xpMode"),
      Boolean(1, "enabled", "0"),
};

// clang-format on

}  // namespace

namespace vmconfig {

extern constexpr DudoSchemaTable kManaged("VMConfigManaged", kManagedRows);

}  // namespace vmconfig
