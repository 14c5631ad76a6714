// The open hot-fix files and the metadata of one hot fix.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kRequestTypes[] = {"password", nullptr};
constexpr const char *kResponseTypes[] = {"denied", "approved", nullptr};

constexpr DudoSchemaRow kHotfixRows[] = {
    Node(0, "hotfix"),
      Node(1, "#"),
        Str(2, "hotfixPath"),
        Str(2, "metaDataPath"),
        Str(2, "configPath"),
        Node(2, "hotfixState"),
          Call(3, DudoSchema_DeclareHotfixMetadata),
};

constexpr DudoSchemaRow kHotfixMetadataRows[] = {
    Str(0, "masterID"),
    Str(0, "masterName"),
    Int(0, "version", "3"),
    Str(0, "username"),
    Str(0, "email"),
    Str(0, "hostname"),
    Str(0, "hostid"),
    Int(0, "genID", "0"),
    Str(0, "cfgPath"),
    Int(0, "shadowLevel", "0"),
    Node(0, "request"),
      Enum(1, "type", kRequestTypes, "password"),
      Int(1, "time", "0"),
      Str(1, "data"),
      Str(1, "comments"),
    Node(0, "response"),
      Enum(1, "type", kResponseTypes, "denied"),
      Int(1, "time", "0"),
      Str(1, "data"),
      Str(1, "newChallenge"),
      Int(1, "sentTime", "0"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(Hotfix, kHotfixRows)
DUDO_SCHEMA_DECLARER(HotfixMetadata, kHotfixMetadataRows)
