// What a managed-VM instance records about itself beside the administrator's policies.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kValueTypes[] = {"none", "obfuscated", nullptr};
constexpr const char *kLogLevels[] = {"mute", "terse", "normal", "verbose", nullptr};

constexpr DudoSchemaRow kInstanceMetadataRows[] = {
    Str(0, "packageid"),
    Str(0, "instanceid"),
    Boolean(0, "needsRuntimeCryptoSetup", "1"),
    Boolean(0, "needsPolicyUpdate", "0"),
    Boolean(0, "needsMACSetup", "1"),
    Boolean(0, "needsUpgrade", "0"),
    Boolean(0, "policiesFinalized", "0"),
    Node(0, "currentAuthentication"),
      OneOf(1, "auth"),
        Call(2, DudoSchema_DeclareAuthMethod),
      Node(1, "recovery"),
        Boolean(2, "useRecovery", "0"),
        Str(2, "recoveryKey"),
      Boolean(1, "hasPocketKORUDeploymentPassword", "0"),
    Node(0, "goofyCryptoSupport"),
      Str(1, "authWithNoEnc"),
      Str(1, "pocketKORUDeploySafe"),
      Str(1, "pocketKORUDeployChallenge"),
      Str(1, "encWithNoAuth"),
    Boolean(0, "revoked", "0"),
    Str(0, "session"),
    Boolean(0, "serverConnected", "1"),
    Node(0, "cache"),
      Str(1, "instanceData"),
    Node(0, "imgCustData"),
      Boolean(1, "requiredFlag", "0"),
      Int(1, "snapshotUID", "-1"),
      Boolean(1, "vistaGuest", "0"),
      Boolean(1, "interactiveCust", "0"),
      Boolean(1, "hideGuestDuringCust", "0"),
      Str(1, "miniSetupState"),
      Int(1, "miniSetupPercentageDone", "0"),
      Node(1, "imgCustState"),
        Node(2, "#"),
          Str(3, "name"),
          Int(3, "status", "0"),
          Str(3, "description"),
      Node(1, "imgCustFiles"),
        Node(2, "#"),
          Str(3, "fileName"),
      Str(1, "adminPassword"),
      Node(1, "domainJoinData"),
        Node(2, "DJCredential"),
          Str(3, "domainName"),
          Str(3, "ouFullPath"),
          Str(3, "username"),
          Str(3, "password"),
        Str(2, "remoteDJCmdLine"),
      Node(1, "dynamicValues"),
        Node(2, "#"),
          Str(3, "name"),
          Str(3, "value"),
          Enum(3, "type", kValueTypes, "none"),
      Str(1, "finalizationExe"),
      Str(1, "resolvedComputerName"),
      Str(1, "resolvedOwnerName"),
      Str(1, "resolvedMACAddress"),
    Int(0, "revertToInstalledSnapshotUID", "-1"),
    Int(0, "droverSnapshotUID", "-1"),
    Int(0, "postDiskSetupSnapshotUID", "-1"),
    Boolean(0, "previewDeployment", "0"),
    Node(0, "guestQuarantine"),
      Enum(1, "logLevel", kLogLevels, "normal"),
    Int(0, "spaceNeededToDeploy", "0"),
    Boolean(0, "compressed", "0"),
    Node(0, "authLockout"),
      Boolean(1, "blocked", "0"),
      Int(1, "wrongAttempts", "0"),
      Int(1, "lockoutTime", "0"),
    Node(0, "devices"),
      Node(1, "#"),
        Boolean(2, "lastConnected", "0"),
        Boolean(2, "lastAccess", "1"),
    Str(0, "lastADUser"),
    Str(0, "lastADDomain"),
    Str(0, "reportedGuestIp"),
    Str(0, "reportedMAC"),
    Str(0, "reportedName"),
    Int(0, "requestedTime", "0"),
    Boolean(0, "requestCanDefer", "0"),
};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(InstanceMetadata, kInstanceMetadataRows)
