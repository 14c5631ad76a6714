// The pieces that the policy sets are built from: the header, the policy server, the package
// settings and the signatures of resource files.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kCryptoLevels[] = {"clear", "partial", "encrypted", nullptr};
constexpr const char *kDiskFormats[] = {"sparse", "flat", "sparseCompressed", nullptr};

constexpr DudoSchemaRow kPolicyHeaderRows[] = {
    Call(0, DudoSchema_DeclarePolicyServer),
    Node(0, "support"),
      Str(1, "mvmtid"),
      Str(1, "masterName"),
      Int(1, "version", "4"),
      Int(1, "genID", "0"),
      Boolean(1, "mvdiKORU", "0"),
      Boolean(1, "pocketKORU", "0"),
};

constexpr DudoSchemaRow kPolicyServerRows[] = {
    Node(0, "policyServer"),
      Boolean(1, "useServer", "0"),
      Str(1, "hostname"),
      Int(1, "port", "443"),
      Boolean(1, "secure", "1"),
      Str(1, "certHash"),
};

constexpr DudoSchemaRow kPkgSettingsRows[] = {
    Enum(0, "pkgCrypto", kCryptoLevels, "partial"),
    Enum(0, "runtimeCrypto", kCryptoLevels, "partial"),
    Boolean(0, "revertToInstall", "0"),
    Node(0, "imgCustSettings"),
      Node(1, "options"),
        Boolean(2, "changeSID", "1"),
        Boolean(2, "useHostTimeZone", "1"),
      Node(1, "userData"),
        Boolean(2, "acceptEula", "1"),
        Str(2, "fullName"),
        Str(2, "orgName"),
        Str(2, "computerName"),
        Str(2, "productID"),
      Node(1, "miniSetupCmds"),
        Node(2, "#"),
          Str(3, "cmdLine"),
      Node(1, "domainJoinData"),
        Boolean(2, "joinDomain", "0"),
        Str(2, "workgroupName"),
        Str(2, "domainName"),
        Str(2, "ouFullPath"),
        Str(2, "domainAdmin"),
        Str(2, "domainAdminPassword"),
        Str(2, "remoteDomainCmdLine"),
      Node(1, "gosLoginData"),
        Str(2, "gosUsername"),
        Str(2, "gosPassword"),
    Enum(0, "deployedDiskFormat", kDiskFormats, "sparseCompressed"),
    Node(0, "customEULA"),
      Boolean(1, "enabled", "0"),
      Str(1, "path"),
};

constexpr DudoSchemaRow kResourceSignaturesRows[] = {
    Node(0, "sig"),
      Node(1, "#"),
        Str(2, "fsPath"),
        Str(2, "bsPath"),
        Str(2, "filehash"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(PolicyHeader, kPolicyHeaderRows)
DUDO_SCHEMA_DECLARER(PolicyServer, kPolicyServerRows)
DUDO_SCHEMA_DECLARER(PkgSettings, kPkgSettingsRows)
DUDO_SCHEMA_DECLARER(ResourceSignatures, kResourceSignaturesRows)
