// How a VM is to be created, and the host's VM command list. The creation parameters store no
// flags; the command list gives flags 7 below cmd.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

constexpr const char *kFileTypes[] = {"unknown", "text", "vmdk", nullptr};
constexpr const char *kRuntimeAuths[] = {"none", "password", "ad", nullptr};
constexpr const char *kLegacyAuths[] = {"none", "password", nullptr};

// clang-format off

constexpr DudoSchemaRow kVMCreateParamsRows[] = {
    Str(0, "file"),
    Boolean(0, "createDir", "0"),
    Node(0, "access"),
      Boolean(1, "private", "1"),
    Int(0, "flags", "0"),
    Str(0, "user"),
    Str(0, "runAsUser"),
    Str(0, "password"),
    Node(0, "cfgVal"),
      Call(1, DudoSchema_DeclareVMConfig),
    Node(0, "disks"),
      Node(1, "#"),
        Call(2, DudoSchema_DeclareDiskCreateParams),
};

constexpr DudoSchemaRow kVMUtilRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "checkVmFileAvailability"),
            Node(4, "in"),
              Str(5, "operationType"),
              Boolean(5, "onlyCheck", "0"),
              Boolean(5, "isFlat", "0"),
              Str(5, "subBasename"),
              Int(5, "appendNum", "0"),
              Str(5, "cfgDatastore"),
              Str(5, "cfgFileName"),
              Node(5, "datastore"),
                Node(6, "#"),
                  Str(7, "name"),
              Node(5, "disk"),
                Node(6, "#"),
                  Str(7, "hostIndepPath"),
                  Int(7, "diskSize", "0"),
            Node(4, "out"),
              Int(5, "appendNum", "0"),
              Node(5, "datastore"),
                Node(6, "#"),
                  Str(7, "rootPath"),
              Str(5, "cfgPath"),
          Node(3, "readVMCfg"),
            Node(4, "in"),
              Str(5, "file"),
            Node(4, "out"),
              Node(5, "cfgVal"),
                Call(6, DudoSchema_DeclareVMConfig),
          Node(3, "createVMCfg"),
            Node(4, "in"),
              Str(5, "file"),
              Boolean(5, "createDir", "1"),
              Node(5, "access"),
                Boolean(6, "private", "1"),
              OneOf(5, "account"),
                Node(6, "interactive"),
                Node(6, "system"),
                Node(6, "user"),
                  Str(7, "name"),
                  Str(7, "pass"),
              Node(5, "cfgVal"),
                Call(6, DudoSchema_DeclareVMConfig),
          Node(3, "createVM"),
            Node(4, "in"),
              Call(5, DudoSchema_DeclareVMCreateParams),
            Node(4, "out"),
              Str(5, "cfgHash"),
          Node(3, "deleteVM"),
            Node(4, "in"),
              Str(5, "cfgPath"),
              Str(5, "exportedKeyCache"),
              Int(5, "flags", "0"),
          Node(3, "deployVM"),
            Node(4, "in"),
              Str(5, "vmName"),
              Str(5, "directory"),
              Str(5, "cfgFile"),
              Int(5, "flags", "0"),
              Node(5, "files"),
                Node(6, "#"),
                  Str(7, "name"),
                  Enum(7, "type", kFileTypes, "unknown"),
              Node(5, "nfcParams"),
                Str(6, "clientSecret"),
                Str(6, "serverSecret"),
            Node(4, "out"),
              Node(5, "nfcParams"),
                Int(6, "portnum", "-1"),
              Str(5, "cfgHash"),
          Node(3, "manageVM"),
            Node(4, "in"),
              Str(5, "cfgPath"),
              Int(5, "flags", "0"),
              Str(5, "exportedKeyCache"),
            Node(4, "out"),
              Str(5, "vmPath"),
              OneOf(5, "nextStep"),
                Node(6, "none"),
                Node(6, "unlockMVM"),
                  Enum(7, "runtimeAuth", kRuntimeAuths, "none"),
                Node(6, "updateMVM"),
                  Enum(7, "oldRuntimeAuth", kRuntimeAuths, "none"),
                  Enum(7, "newRuntimeAuth", kRuntimeAuths, "none"),
                OneOf(6, "setupMVM"),
                  Node(7, "authenticate"),
                    Enum(8, "runtimeAuth", kRuntimeAuths, "none"),
                  Node(7, "legacyUnlock"),
                    Enum(8, "currAuth", kLegacyAuths, "none"),
        Call(2, DudoSchema_DeclareCmdStatus),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(VMCreateParams, kVMCreateParamsRows)
DUDO_SCHEMA_DECLARER(VMUtil, kVMUtilRows)
