// The host side of the database: the host services' switches under /appdata and the host tree
// /host2/#, whose own nodes are declared here and whose other subtrees are mounted by their
// declarers. Every node takes the caller's flags except the command lists, flags 7 below cmd.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kRemoteCapsRows[] = {
    Node(0, "remoteCaps"),
      Boolean(1, "editSettings", "0"),
      Boolean(1, "newVM", "0"),
      Boolean(1, "registerVM", "0"),
      Boolean(1, "unregisterVM", "0"),
      Boolean(1, "deleteVM", "0"),
      Boolean(1, "snapshot", "0"),
      Boolean(1, "remoteCDROM", "0"),
      Boolean(1, "defaultCDROMRaw", "0"),
      Boolean(1, "editVMPrivateAccess", "0"),
      Boolean(1, "preTRQ4Disks", "0"),
      Boolean(1, "editVMRunAsUser", "0"),
      Boolean(1, "editVMStartupShutdown", "0"),
      Boolean(1, "networkName", "0"),
      Boolean(1, "sharedFolders", "0"),
};
constexpr DudoSchemaTable kRemoteCaps("RemoteCaps", kRemoteCapsRows);

constexpr DudoSchemaRow kPackageCmdRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "createPackage"),
            Node(4, "in"),
              Str(5, "packageName"),
              Str(5, "packageDir"),
              Str(5, "configFileName"),
              Str(5, "mvmDisplayName"),
              Str(5, "koruGUID"),
              Int(5, "mediaType", "0"),
              Int(5, "mediaSize", "0"),
              Str(5, "diskLabel"),
              Boolean(5, "packageWinInstaller", "1"),
              Boolean(5, "packageLinInstaller", "1"),
              Boolean(5, "packageWinDrover", "1"),
              Boolean(5, "packageLin32Drover", "1"),
              Boolean(5, "packageLin64Drover", "1"),
              Boolean(5, "pocketKORU", "0"),
              Int(5, "reserveSpace", "0"),
            Node(4, "out"),
              Int(5, "numDisks", "0"),
              Int(5, "compressedSize", "0"),
        Call(2, DudoSchema_DeclareCmdStatus),
};
constexpr DudoSchemaTable kPackageCmd("PackageCmd", kPackageCmdRows);

constexpr DudoSchemaRow kFloppyCmdRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "createFloppy"),
            Node(4, "in"),
              Str(5, "file"),
              Int(5, "sizeInBytes", "-1"),
        Call(2, DudoSchema_DeclareCmdStatus),
};
constexpr DudoSchemaTable kFloppyCmd("FloppyCmd", kFloppyCmdRows);

constexpr DudoSchemaRow kMemoryCmdRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "getVmMaxMb"),
            Node(4, "in"),
              Int(5, "hostMemForVms", "0"),
              Int(5, "minVmMemPct", "0"),
            Node(4, "out"),
              Int(5, "vmMaxMb", "0"),
        Call(2, DudoSchema_DeclareCmdStatus),
};
constexpr DudoSchemaTable kMemoryCmd("MemoryCmd", kMemoryCmdRows);

// The host's own command list: setHostSettings takes a copy of the host's settings.
constexpr DudoSchemaRow kHostCmdRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "setHostSettings"),
            Node(4, "in"),
              Copy(5, "val", "../../../../../../settingsState/val"),
              SetFlags(5, "val", 7),
        Call(2, DudoSchema_DeclareCmdStatus),
};
constexpr DudoSchemaTable kHostCmd("HostCmd", kHostCmdRows);

constexpr DudoSchemaRow kUtilRows[] = {
    Node(0, "util"),
      Node(1, "KORU"),
        Call(2, DudoSchema_DeclareKoruUtil),
      Node(1, "package"),
        Use(2, kPackageCmd),
      Node(1, "file"),
        Call(2, DudoSchema_DeclareFileUtil),
      Node(1, "disk"),
        Call(2, DudoSchema_DeclareDiskUtil),
      Node(1, "floppy"),
        Use(2, kFloppyCmd),
      Node(1, "cdrom"),
        Call(2, DudoSchema_DeclareCdromUtil),
      Node(1, "vm"),
        Call(2, DudoSchema_DeclareVMUtil),
      Node(1, "access"),
        Call(2, DudoSchema_DeclareAccessUtil),
      Node(1, "memory"),
        Use(2, kMemoryCmd),
      Node(1, "printer"),
        Call(2, DudoSchema_DeclarePrinterUtil),
      Node(1, "ziriz"),
        Call(2, DudoSchema_DeclareZirizUtil),
};
constexpr DudoSchemaTable kUtil("Util", kUtilRows);

constexpr DudoSchemaRow kHostRows[] = {
    Node(0, "appdata"),
      Node(1, "Ombrix"),
        Node(2, "VMHS"),
          Boolean(3, "singleUser", "0"),
          Boolean(3, "ruxRestrictedMode", "0"),
        Node(2, "vmui"),
          Str(3, "mode"),
    Node(0, "host2"),
      Node(1, "#"),
        Str(2, "uuid"),
        Node(2, "settingsState"),
          Node(3, "val"),
            Call(4, DudoSchema_DeclareHostSettings),
          Call(3, DudoSchema_DeclareReqVal),
        Use(2, kHostCmd),
        Node(2, "cfgLimits"),
          Call(3, DudoSchema_DeclareCfgLimits),
        Node(2, "info"),
          Call(3, DudoSchema_DeclareHostInfo),
        Node(2, "dev"),
          Node(3, "#"),
            Call(4, DudoSchema_DeclareHostDevice),
        Node(2, "vms"),
          Call(3, DudoSchema_DeclareHostVMs),
        Use(2, kRemoteCaps),
        Node(2, "setup"),
          Call(3, DudoSchema_DeclareHostSetup),
        Use(2, kUtil),
        Node(2, "config"),
          Call(3, DudoSchema_DeclareHostConfig),
        Call(2, DudoSchema_DeclareZirizState),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(Host, kHostRows)
