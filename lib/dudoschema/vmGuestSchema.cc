// What the guest reports through its tools (/vm/#/guest): network and disk information,
// identity, uptime, the tools manifest exchange, the announced capabilities, a command
// list that ejects a host CD-ROM drive, and the screen-size jobs of console clients.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kGuestInfoRows[] = {
    Node(0, "guestInfo"),
      Node(1, "config"),
        Str(2, "ip"),
        Node(2, "nicInfo"),
          Node(3, "#"),
            Str(4, "macAddress"),
            Node(4, "ipList"),
              Node(5, "#"),
                Str(6, "ipAddress"),
                Int(6, "ipAddressFamily", "0"),
                Str(6, "ipSubnetMask"),
        Node(2, "diskInfo"),
          Node(3, "#"),
            Str(4, "mountPoint"),
            Int(4, "freeBytes", "0"),
            Int(4, "totalBytes", "0"),
        Str(2, "dnsName"),
        Str(2, "buildNumber"),
        Int(2, "toolsVersion", "-1"),
        Str(2, "osNameFull"),
        Str(2, "osName"),
      Node(1, "stats"),
        Str(2, "uptime"),
      Node(1, "toolsManifestInfo"),
        Str(2, "vmCfgPath"),
        Str(2, "dataBuffer"),
        Int(2, "dataSize", "0"),
        Int(2, "vmToolsStatus", "0"),
        Boolean(2, "onInstallEvent", "0"),
        Flags(2, 7),
        Str(2, "hostManifestCacheDir"),
};
constexpr DudoSchemaTable kGuestInfo("GuestInfo", kGuestInfoRows);

constexpr DudoSchemaRow kGuestCapsRows[] = {
    Node(0, "caps"),
      Boolean(1, "resolutionSet", "0"),
      Boolean(1, "resolutionServerDaemon", "0"),
      Boolean(1, "resolutionServerUser", "0"),
      Node(1, "minResolution"),
        Int(2, "width", "0"),
        Int(2, "height", "0"),
      Boolean(1, "displayTopologySet", "0"),
      Boolean(1, "displayTopologyModesSet", "0"),
      Boolean(1, "displayGlobalOffset", "0"),
      Boolean(1, "printerSet", "0"),
      Boolean(1, "hgfsServerDaemon", "1"),
      Boolean(1, "hgfsServerUser", "0"),
      Boolean(1, "hgfsServerUpgrader", "0"),
      Boolean(1, "openUrl", "0"),
      Boolean(1, "autoUpgrade", "0"),
      Boolean(1, "upgraderParams", "0"),
      Int(1, "autoUpgradeVersion", "0"),
      Int(1, "guestTempDirectoryVersion", "0"),
      Boolean(1, "colorDepthSet", "0"),
      Node(1, "seamworkFeatures"),
        Boolean(2, "seamwork", "0"),
        Boolean(2, "seamworkActive", "0"),
        Boolean(2, "taskbar", "0"),
        Boolean(2, "startmenu", "0"),
        Boolean(2, "virtualdesk", "0"),
        Boolean(2, "workarea", "0"),
        Boolean(2, "multimon", "0"),
        Boolean(2, "sticky", "0"),
      Node(1, "ghiFeatures"),
        Boolean(2, "cmdShellAction", "0"),
        Boolean(2, "shellActionBrowse", "0"),
        Boolean(2, "shellActionRun", "0"),
        Boolean(2, "shellLocationHGFS", "0"),
        Boolean(2, "setHandler", "0"),
        Boolean(2, "setOutlookTempFolder", "0"),
        Boolean(2, "trashFolder", "0"),
        Boolean(2, "trayIcons", "0"),
        Boolean(2, "setFocusedWindow", "0"),
        Boolean(2, "getExecInfoHash", "0"),
      Node(1, "hgfsUsabilityFeatures"),
        Boolean(2, "mirrorDesktop", "0"),
        Boolean(2, "mirrorDocuments", "0"),
        Boolean(2, "mirrorMusic", "0"),
        Boolean(2, "mirrorPictures", "0"),
        Boolean(2, "createShortcut", "0"),
        Boolean(2, "mapDrive", "0"),
};
constexpr DudoSchemaTable kGuestCaps("GuestCaps", kGuestCapsRows);

// The queue node itself carries flags 7 here, not only its elements.
constexpr DudoSchemaRow kVMGuestRows[] = {
    Node(0, "guest"),
      Use(1, kGuestInfo),
      Str(1, "toolsImagePath"),
      Use(1, kGuestCaps),
      Flags(1, 7),
      Node(1, "cmd"),
        Node(2, "##"),
          OneOf(3, "op"),
            Node(4, "ejectCDROM"),
              Node(5, "in"),
                Int(6, "hostCDROMNumber", "0"),
          Call(3, DudoSchema_DeclareCmdStatus),
      // Guest jobs posted by console clients: the requested screen size.
      Node(1, "resolutionSetJob"),
        Node(2, "#"),
          Node(3, "in"),
            Int(4, "width", "0"),
            Int(4, "height", "0"),
          Boolean(3, "run", "0"),
          Str(3, "status"),
};
extern constexpr DudoSchemaTable kVMGuest("VMGuest", kVMGuestRows);

// clang-format on

}  // namespace vmtree
