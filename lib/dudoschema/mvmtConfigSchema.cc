// A managed-VM template's own configuration and the records of the packages built from it.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kInteractivity[] = {"progressBar", "nonInteractive", "interactive", nullptr};

constexpr DudoSchemaRow kMvmtConfigRows[] = {
    Str(0, "mvmtID"),
    Node(0, "clientVersion"),
      Str(1, "drover"),
    Boolean(0, "showApplianceControls", "0"),
    Boolean(0, "allowVMs", "1"),
    Str(0, "creatorID"),
    Str(0, "requiredCreatorID"),
    Str(0, "hostPoliciesID"),
    Str(0, "requiredHostPoliciesID"),
    Boolean(0, "uncompressedPackages", "0"),
    Boolean(0, "skipTakingInitialReimage", "0"),
    Str(0, "deployedDiskType"),
    Str(0, "recoveryKeyPath"),
    Boolean(0, "needsPublish", "1"),
    Enum(0, "instanceCustomizationInteractivity", kInteractivity, "nonInteractive"),
    Boolean(0, "enableDhcpDomain", "0"),
    Node(0, "pkg"),
      Node(1, "#"),
        Call(2, DudoSchema_DeclarePackage),
    Node(0, "pkgSettings"),
      Node(1, "instanceCust"),
        Boolean(2, "enabled", "0"),
        Boolean(2, "remoteJoinEnabled", "0"),
        Str(2, "remoteJoinCommand"),
        Str(2, "remoteJoinPassword"),
    Node(0, "policySet"),
      Str(1, "token"),
};

constexpr DudoSchemaRow kPackageRows[] = {
    Str(0, "pkgid"),
    Str(0, "name"),
    Str(0, "outputDir"),
    Int(0, "createTime", "0"),
    Str(0, "notes"),
    Str(0, "cfgPath"),
    Boolean(0, "compress", "1"),
    Int(0, "mediaType", "0"),
    Int(0, "mediaSize", "0"),
    Int(0, "pkgType", "0"),
    Int(0, "pkgSize", "0"),
    Str(0, "diskLabel"),
    Int(0, "pkgComponents", "0"),
    Boolean(0, "instCust", "0"),
    Boolean(0, "reimage", "0"),
    Boolean(0, "eula", "0"),
    Str(0, "overrides"),
    Str(0, "platform"),
    Boolean(0, "disabled", "0"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(MvmtConfig, kMvmtConfigRows)
DUDO_SCHEMA_DECLARER(Package, kPackageRows)
