// The migration subtree of a VM: the command list, the migration under way and the outcome
// of the last one.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kPriorities[] = {"high", "low", "none", nullptr};
constexpr const char *kOutgoingStates[] = {"none", "ready", "precopy", "checkpt", nullptr};
constexpr const char *kIncomingStates[] = {
    "none", "init", "waiting", "precopy", "checkpt", nullptr};
constexpr const char *kMigrationKinds[] = {"none", "to", "from", "upgrade", nullptr};

// The parameters that an outgoing and an incoming migration share; they differ in the rest.
constexpr DudoSchemaRow kMigrationEndsRows[] = {
    Int(0, "type", "0"),
    Str(0, "srcIp"),
    Str(0, "dstIp"),
    Str(0, "uuid"),
    Str(0, "id"),
    Enum(0, "priority", kPriorities, "none"),
    Boolean(0, "unsharedSwap", "0"),
    Boolean(0, "checksumMemory", "0"),
    Int(0, "maxDowntime", "0"),
};
constexpr DudoSchemaTable kMigrationEnds("MigrationEnds", kMigrationEndsRows);

constexpr DudoSchemaRow kEncryptionRows[] = {
    Node(0, "encryption"),
      Boolean(1, "enabled", "0"),
      Str(1, "remoteThumbprint"),
};
constexpr DudoSchemaTable kEncryption("MigrationEncryption", kEncryptionRows);

constexpr DudoSchemaRow kMigrateRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "to"),
            Node(4, "in"),
              Use(5, kMigrationEnds),
              Boolean(5, "resumeDuringPageIn", "0"),
              Use(5, kEncryption),
              Node(5, "disk"),
                Node(6, "#"),
                  Int(7, "adapterType", "0"),
                  Int(7, "adapter", "-1"),
                  Int(7, "target", "-1"),
                  Str(7, "filename"),
                  Str(7, "parentDiskFilename"),
                  Str(7, "rdmDevice"),
                  Int(7, "transform", "0"),
              Int(5, "sharedConfig", "0"),
              Str(5, "priIp"),
              Str(5, "secIp"),
              Boolean(5, "syncConfigs", "0"),
          Node(3, "from"),
            Node(4, "in"),
              Use(5, kMigrationEnds),
              Boolean(5, "resumeDuringPageIn", "1"),
              Use(5, kEncryption),
              Int(5, "memMinToTransfer", "0"),
              Int(5, "cpuMinToTransfer", "0"),
              Int(5, "hardwareReconfig", "0"),
              Str(5, "priIp"),
              Str(5, "secIp"),
          Node(3, "start"),
            Node(4, "in"),
              Int(5, "wid", "0"),
              Str(5, "id"),
          Node(3, "cancel"),
          Node(3, "upgrade"),
            Node(4, "in"),
              Node(5, "disk"),
                Node(6, "#"),
                  Int(7, "adapter", "-1"),
                  Int(7, "target", "-1"),
                  Str(7, "filename"),
        Call(2, DudoSchema_DeclareCmdStatus),
    Int(0, "cancel", "0"),
    OneOf(0, "status"),
      Node(1, "to"),
        Str(2, "uuid"),
        Enum(2, "state", kOutgoingStates, "none"),
        Int(2, "id", "-1"),
        Int(2, "percentDone", "-1"),
      Node(1, "from"),
        Str(2, "uuid"),
        Enum(2, "state", kIncomingStates, "none"),
        Int(2, "id", "-1"),
        Int(2, "percentDone", "-1"),
      Node(1, "upgrade"),
        Int(2, "percentDone", "-1"),
    Node(0, "lastStatus"),
      Enum(1, "type", kMigrationKinds, "none"),
      Str(1, "uuid"),
      Int(1, "id", "-1"),
      Call(1, DudoSchema_DeclareCmdStatus),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(Migrate, kMigrateRows)
