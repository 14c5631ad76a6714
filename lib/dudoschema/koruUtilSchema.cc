// The host's managed-VM commands and its virtual-network command.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kKoruUtilRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "createHotFix"),
            Node(4, "in"),
              Str(5, "file"),
              Str(5, "keyFile"),
              Str(5, "configPath"),
              Str(5, "hotfixMDPath"),
              Node(5, "metadata"),
                Call(6, DudoSchema_DeclareHotfixMetadata),
          Node(3, "convertKORUMasterToVM"),
            Node(4, "in"),
              Str(5, "korumFile"),
            Node(4, "out"),
              Str(5, "configFile"),
          Node(3, "getInstancePolicies"),
            Node(4, "in"),
              Str(5, "instanceUUID"),
              Str(5, "koruSession"),
            Node(4, "out"),
              Node(5, "policy"),
                Call(6, DudoSchema_DeclarePolicyState),
          Node(3, "deleteKORU"),
            Node(4, "in"),
              Str(5, "cfgPath"),
              Str(5, "mvmtid"),
              Str(5, "koruSession"),
          Node(3, "openSession"),
            Node(4, "in"),
              Str(5, "hostname"),
              Int(5, "port", "0"),
              Boolean(5, "secure", "0"),
              Str(5, "certFilename"),
            Node(4, "out"),
              Str(5, "session"),
              Int(5, "protocolVersion", "0"),
              Boolean(5, "usesLDAP", "0"),
              Str(5, "domain"),
          Node(3, "authenticateSession"),
            Node(4, "in"),
              Str(5, "koruSession"),
              Str(5, "domain"),
              Str(5, "username"),
              Str(5, "password"),
        Call(2, DudoSchema_DeclareCmdStatus),
};

constexpr DudoSchemaRow kZirizUtilRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Node(3, "populateZiriz"),
        Call(2, DudoSchema_DeclareCmdStatus),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(KoruUtil, kKoruUtilRows)
DUDO_SCHEMA_DECLARER(ZirizUtil, kZirizUtilRows)
