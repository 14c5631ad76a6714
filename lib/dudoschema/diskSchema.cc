// How a disk is to be created, and the host's disk command list. The creation parameters
// store no flags; the command list gives flags 7 below cmd.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// The controller types a new disk can be given; "other" exists only in the list for reporting an
// existing disk.
constexpr const char *kCreateCtlrTypes[] = {"ide", "scsi", nullptr};
// "other" is also the default of getDiskInfo's ctlrType, so it has to stay in this list.
constexpr const char *kInfoCtlrTypes[] = {"ide", "scsi", "other", nullptr};
// Enum looks at the last element of the array, so a new adapter goes before nullptr; a list
// without that end does not compile as part of a table.
constexpr const char *kScsiAdapterTypes[] = {"buslogic", "lsilogic", "lsisas1068", "pvscsi",
                                             nullptr};

// clang-format off

// The partitions of a host disk.
constexpr DudoSchemaRow kPartitionsRows[] = {
    Node(0, "partition"),
      Node(1, "#"),
        Boolean(2, "accessible", "0"),
        Int(2, "start", "0"),
        Int(2, "size", "0"),
        Str(2, "type"),
};
// Used in two places, as an alternative of accessType and as the output of getDiskPartitions, so a
// change to a row shows up in both.
constexpr DudoSchemaTable kPartitions("Partitions", kPartitionsRows);

// How a disk on a host device uses it.
constexpr DudoSchemaRow kAccessTypeRows[] = {
    OneOf(0, "accessType"),
      Node(1, "wholeDisk"),
      Use(1, kPartitions),
};
// The level 0 row of kPartitions lands at level 1 here, which makes "partition" the second
// alternative beside "wholeDisk". Below a device node the full path is then
// accessType/partition/#/start.
constexpr DudoSchemaTable kAccessType("AccessType", kAccessTypeRows);

// There is no enclosing node: the rows land directly at the caller's path, which is createDisk/in
// for the command list. With no flags row, they take the caller's flags, 7 in that case. The
// "file" at level 0 is a string and separate from hostif/file, which is an alternative holding the
// size and layout of a file-backed disk.
constexpr DudoSchemaRow kDiskCreateParamsRows[] = {
    Str(0, "file"),
    Boolean(0, "createDir", "1"),
    Enum(0, "ctlrType", kCreateCtlrTypes, "ide"),
    Enum(0, "scsiAdapterType", kScsiAdapterTypes, "buslogic"),
    Boolean(0, "legacy", "0"),
    Boolean(0, "progress", "0"),
    Str(0, "vmPath"),
    Int(0, "hwVersion", "0"),
    Boolean(0, "hostAlignedGeometry", "0"),
    OneOf(0, "hostif"),
      Node(1, "file"),
        Int(2, "size", "0"),
        Boolean(2, "zeldra", "0"),
        Boolean(2, "flat", "0"),
        Boolean(2, "mono", "0"),
      Node(1, "device"),
        Str(2, "hostdev"),
        Use(2, kAccessType),
};

// The inputs of the commands that name a disk and the VM it belongs to.
constexpr DudoSchemaRow kDiskOfVMRows[] = {
    Str(0, "file"),
    Str(0, "vmPath"),
};
// A row added here becomes an input of every command that uses the table, from getDiskInfo to
// convertHwVersion. defragmentDisk writes out its own file and vmPath and would not follow.
constexpr DudoSchemaTable kDiskOfVM("DiskOfVM", kDiskOfVMRows);

// cloneDisk and renameDisk take the same inputs.
constexpr DudoSchemaRow kNewFileRows[] = {
    Node(0, "in"),
      Str(1, "file"),
      Str(1, "newFile"),
      Str(1, "vmPath"),
};
// Unlike kDiskOfVM, this table brings its own "in" node, so it is used at level 4, directly below
// the command. Using it below an "in" row would give in/in/file.
constexpr DudoSchemaTable kNewFile("NewFile", kNewFileRows);

// Flags 7 are stored at level 1, so cmd itself keeps the caller's flags and everything from ##
// down gets 7. Each command is an alternative of op, with its inputs below "in" and any results
// below "out". The status call stands at level 2, beside op, and must stay last there: it leaves
// flags 1 stored at that level, and a later row at level 2 would get 1 instead of 7.
constexpr DudoSchemaRow kDiskUtilRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "getDiskInfo"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
            Node(4, "out"),
              Int(5, "hwVersion", "-1"),
              Boolean(5, "legacy", "0"),
              Enum(5, "ctlrType", kInfoCtlrTypes, "other"),
              Int(5, "capacity", "0"),
              Int(5, "toolsVersion", "0"),
              Int(5, "numLinks", "0"),
              Boolean(5, "encryptedDesc", "0"),
              Boolean(5, "encryptedData", "0"),
              Node(5, "filesInChain"),
                Node(6, "#"),
                  Str(7, "file"),
              OneOf(5, "hostif"),
                Node(6, "file"),
                  Boolean(7, "flat", "0"),
                  Boolean(7, "mono", "0"),
                  Int(7, "freeSpace", "0"),
                  Int(7, "spaceUsed", "0"),
                  Boolean(7, "bottomEmpty", "0"),
                Node(6, "device"),
                  Str(7, "hostdev"),
                  Use(7, kAccessType),
                Int(6, "other", "0"),
          Node(3, "getDiskSpaceForClone"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
              Int(5, "createType", "0"),
            Node(4, "out"),
              Int(5, "bytesNeeded", "0"),
              Int(5, "bytesFree", "0"),
          Node(3, "createDisk"),
            Node(4, "in"),
              Call(5, DudoSchema_DeclareDiskCreateParams),
          Node(3, "cloneDisk"),
            Use(4, kNewFile),
          Node(3, "renameDisk"),
            Use(4, kNewFile),
          Node(3, "getDiskPartitions"),
            Node(4, "in"),
              Str(5, "hostdev"),
            Node(4, "out"),
              Use(5, kPartitions),
          Node(3, "defragmentDisk"),
            Node(4, "in"),
              Str(5, "file"),
              Str(5, "node"),
              Str(5, "cfgFile"),
              Str(5, "vmPath"),
              Boolean(5, "progress", "0"),
              Int(5, "threshold", "0"),
          Node(3, "shrinkDisk"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
              Int(5, "shrinkMode", "0"),
          Node(3, "migrateDisk"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
              Int(5, "createType", "0"),
          Node(3, "growDisk"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
              Int(5, "capacity", "0"),
              Boolean(5, "updateGeometry", "0"),
          Node(3, "unlinkDisk"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
          Node(3, "reparentDisk"),
            Node(4, "in"),
              Str(5, "child"),
              Str(5, "parent"),
          Node(3, "convertHwVersion"),
            Node(4, "in"),
              Use(5, kDiskOfVM),
              Int(5, "hwVersion", "-1"),
          Node(3, "adminAddHostDisks"),
            Node(4, "in"),
              Int(5, "uacParam", "0"),
        Call(2, DudoSchema_DeclareCmdStatus),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(DiskCreateParams, kDiskCreateParamsRows)
DUDO_SCHEMA_DECLARER(DiskUtil, kDiskUtilRows)
