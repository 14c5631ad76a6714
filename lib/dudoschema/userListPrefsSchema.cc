// The list-shaped preferences of a user, below vmui: recent items, instance views and
// searches, shared folders, USB devices and keyboard-and-mouse profiles.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "userPrefsTables.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kWizardModes[] = {"typical", "custom", nullptr};
// The nullptr marks the end of the list, so a new tag goes in front of it. The default in the Enum
// row has to be one of the tags, as "physical" is here.
constexpr const char *kInstallMedia[] = {"physical", "iso", "later", nullptr};

// The numbers are depths, so isoLocation at 4 ends up at vmWizard/mruISO/item/#/isoLocation. An
// item with nothing written reads as not present, with index -1. maxItems is a plain value beside
// the list, and no row ties the number of items to it.
constexpr DudoSchemaRow kVMWizardRows[] = {
    Node(0, "vmWizard"),
      Enum(1, "mode", kWizardModes, "typical"),
      Enum(1, "installMediaType", kInstallMedia, "physical"),
      Str(1, "physicalBackend"),
      Boolean(1, "lastPowerOnValue", "1"),
      Node(1, "mruISO"),
        Int(2, "maxItems", "10"),
        Node(2, "item"),
          Node(3, "#"),
            Boolean(4, "present", "0"),
            Int(4, "index", "-1"),
            Str(4, "isoLocation"),
      Str(1, "guestKey", "winXPPro"),
};

// Two separate trees, both starting at depth 0. In the first, an unwritten column count reads -1
// and so differs from a written 0, whereas the outer count starts at 0. In the second, owner,
// koruMaster, package, hostName, guestName and custom1 to custom9 each have an Exact flag that is
// 0 until set; the address rows come as Min and Max pairs instead.
constexpr DudoSchemaRow kInstancesRows[] = {
    Node(0, "instanceView2"),
      Int(1, "count", "0"),
      Node(1, "item"),
        Node(2, "#"),
          Str(3, "serverID"),
          Node(3, "column"),
            Int(4, "count", "-1"),
            Node(4, "item"),
              Node(5, "#"),
                Boolean(6, "present", "0"),
                Str(6, "type"),
                Int(6, "index", "0"),
                Int(6, "width", "0"),
    Node(0, "instanceSearch"),
      Node(1, "item"),
        Node(2, "#"),
          Boolean(3, "present", "0"),
          Int(3, "index", "-1"),
          Str(3, "name"),
          Str(3, "server"),
          Str(3, "owner"),
          Boolean(3, "ownerExact", "0"),
          Str(3, "koruMaster"),
          Boolean(3, "koruMasterExact", "0"),
          Str(3, "package"),
          Boolean(3, "packageExact", "0"),
          Str(3, "hostName"),
          Boolean(3, "hostNameExact", "0"),
          Str(3, "hostIPMin"),
          Str(3, "hostIPMax"),
          Str(3, "guestName"),
          Boolean(3, "guestNameExact", "0"),
          Str(3, "guestIPMin"),
          Str(3, "guestIPMax"),
          Str(3, "guestMACMin"),
          Str(3, "guestMACMax"),
          Str(3, "custom1"),
          Boolean(3, "custom1Exact", "0"),
          Str(3, "custom2"),
          Boolean(3, "custom2Exact", "0"),
          Str(3, "custom3"),
          Boolean(3, "custom3Exact", "0"),
          Str(3, "custom4"),
          Boolean(3, "custom4Exact", "0"),
          Str(3, "custom5"),
          Boolean(3, "custom5Exact", "0"),
          Str(3, "custom6"),
          Boolean(3, "custom6Exact", "0"),
          Str(3, "custom7"),
          Boolean(3, "custom7Exact", "0"),
          Str(3, "custom8"),
          Boolean(3, "custom8Exact", "0"),
          Str(3, "custom9"),
          Boolean(3, "custom9Exact", "0"),
};

// Unlike the index in vmWizard and instanceSearch, index starts at 0 here. An unwritten item
// therefore looks like the first one by its index, and only present tells them apart.
constexpr DudoSchemaRow kRecentRows[] = {
    Node(0, "mruDest"),
      Int(1, "maxItems", "8"),
      Node(1, "item"),
        Node(2, "#"),
          Boolean(3, "present", "0"),
          Int(3, "index", "0"),
          Str(3, "destString"),
          Str(3, "user"),
    Node(0, "mruATS"),
      Int(1, "maxItems", "8"),
      Node(1, "item"),
        Node(2, "#"),
          Boolean(3, "present", "0"),
          Int(3, "index", "0"),
          Str(3, "atsString"),
          Str(3, "domain"),
          Str(3, "user"),
          Boolean(3, "secure", "0"),
          Int(3, "port", "0"),
          Boolean(3, "connected", "0"),
};

// The lists differ in shape: shared folders lie below an item node, as in
// sharedFolder/item/#/vmPath, while USB devices follow directly, as in usbDev/#/deviceID. Neither
// has a present flag.
constexpr DudoSchemaRow kDevicesRows[] = {
    Node(0, "sharedFolder"),
      Int(1, "maxNum", "0"),
      Node(1, "item"),
        Node(2, "#"),
          Str(3, "vmPath"),
          Str(3, "guestName"),
          Str(3, "hostPath"),
          Boolean(3, "enabled", "0"),
    Node(0, "usbDev"),
      Node(1, "#"),
        Int(2, "deviceID", "0"),
        Int(2, "iconID", "0"),
        Boolean(2, "showInStatusbar", "1"),
};

// present defaults to 1 here, the opposite of the other lists, so a profile or mapping counts as
// present without writing it. Mappings are a list inside each profile:
// profile/#/mapping/#/fromHost.
constexpr DudoSchemaRow kKeyboardAndMouseRows[] = {
    Node(0, "keyboardAndMouse"),
      Str(1, "defaultProfileKey"),
      Node(1, "profile"),
        Node(2, "#"),
          Boolean(3, "present", "1"),
          Str(3, "profileKey"),
          Str(3, "profileName"),
          Boolean(3, "enableOSShortcuts", "1"),
          Boolean(3, "enableKeyMappings", "1"),
          Boolean(3, "languageSpecificKeyMappingsEnabled", "1"),
          Str(3, "selectedLanguage"),
          Node(3, "mapping"),
            Node(4, "#"),
              Boolean(5, "present", "1"),
              Int(5, "mappingKey", "-1"),
              Boolean(5, "enabled", "1"),
              Str(5, "fromHost"),
              Str(5, "toGuest"),
};
// clang-format on

}  // namespace

namespace userprefs {

// A constexpr object at namespace scope has internal linkage by default. extern makes these tables
// visible to other source files, while their rows stay private in the unnamed namespace.
extern constexpr DudoSchemaTable kVMWizard("PrefsVMWizard", kVMWizardRows);
extern constexpr DudoSchemaTable kInstances("PrefsInstances", kInstancesRows);
extern constexpr DudoSchemaTable kRecent("PrefsRecent", kRecentRows);
extern constexpr DudoSchemaTable kDevices("PrefsDevices", kDevicesRows);
extern constexpr DudoSchemaTable kKeyboardAndMouse("PrefsKeyboardAndMouse", kKeyboardAndMouseRows);

}  // namespace userprefs
