// The VM's main command queue, /vm/#/cmd: power, configuration, snapshots and screen images,
// recording and replay, the roaming-VM cache, encryption and passwords, the managed VM's
// credentials, templates, policies and packages. Every operation is one alternative of op.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kSoftOptions[] = {"default", "hard", "soft", nullptr};
constexpr const char *kFileTypes[] = {"config", "snapshot", "disk", "unknown", nullptr};
constexpr const char *kProducts[] = {"hosted", "tarn", nullptr};
constexpr const char *kSnapshotTypes[] = {
    "poweredOff", "poweredOn", "suspended", "undefined", nullptr};
constexpr const char *kAccessEntryTypes[] = {"user", "group", "token", nullptr};

// A credential choice below the one-of the caller stands in: the password itself, or a
// directory account.
constexpr DudoSchemaRow kCredentialRows[] = {
    Str(0, "password"),
    Node(0, "ad"),
      Str(1, "username"),
      Str(1, "password"),
      Str(1, "domain"),
};
constexpr DudoSchemaTable kCredential("Credential", kCredentialRows);

// The kind of authentication only: every choice is interior.
constexpr DudoSchemaRow kAuthKindRows[] = {
    Node(0, "none"),
    Node(0, "password"),
    Node(0, "ad"),
};
constexpr DudoSchemaTable kAuthKind("AuthKind", kAuthKindRows);

constexpr DudoSchemaRow kCustDataRows[] = {
    Node(0, "instCustData"),
      Node(1, "#"),
        Str(2, "name"),
        Str(2, "val"),
        Int(2, "type", "0"),
};
constexpr DudoSchemaTable kCustData("CustData", kCustDataRows);

constexpr DudoSchemaRow kPolicyStateValRows[] = {
    Node(0, "policyState"),
      Node(1, "val"),
        Call(2, DudoSchema_DeclarePolicySet),
};
constexpr DudoSchemaTable kPolicyStateVal("PolicyStateVal", kPolicyStateValRows);

// The power operations from powerOn to connect.
constexpr DudoSchemaRow kPowerOpsRows[] = {
    Node(0, "powerOn"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
        Boolean(2, "startPaused", "0"),
        Boolean(2, "keepStdio", "1"),
    Node(0, "powerOff"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
    Node(0, "reset"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
    Node(0, "suspend"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
    Node(0, "resume"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
        Boolean(2, "startPaused", "0"),
        Boolean(2, "keepStdio", "1"),
    Node(0, "fastSuspend"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
    Node(0, "connect"),
      Node(1, "in"),
        Enum(2, "softOption", kSoftOptions, "default"),
};
constexpr DudoSchemaTable kPowerOps("PowerOps", kPowerOpsRows);

// setCfgState to answerMsg.
constexpr DudoSchemaRow kConfigOpsRows[] = {
    Node(0, "setCfgState"),
      Node(1, "in"),
        Node(2, "val"),
          Call(3, DudoSchema_DeclareVMConfig),
        Node(2, "remDev"),
          Node(3, "#"),
            Str(4, "key"),
            Boolean(4, "connected", "0"),
        Node(2, "ft"),
          Call(3, DudoSchema_DeclareFTConfig),
    Node(0, "reloadCfgState"),
      Node(1, "in"),
        Str(2, "cmd"),
        Int(2, "cmdRet", "0"),
        Str(2, "cmdErrText"),
    Node(0, "refreshSnapshotState"),
    Node(0, "answerMsg"),
      Node(1, "in"),
        Str(2, "choice"),
        Boolean(2, "suppress", "0"),
        Str(2, "data"),
        Boolean(2, "password", "0"),
        Str(2, "msgPath"),
};
constexpr DudoSchemaTable kConfigOps("ConfigOps", kConfigOpsRows);

// beginCreateSnapshot to getScreenshot.
constexpr DudoSchemaRow kSnapshotOpsRows[] = {
    Node(0, "beginCreateSnapshot"),
    Node(0, "createSnapshot"),
      Node(1, "in"),
        Str(2, "displayName"),
        Str(2, "description"),
        Boolean(2, "saveDeviceState", "1"),
      Node(1, "out"),
        Int(2, "snapshotUID", "0"),
    Node(0, "cancelCreateSnapshot"),
    Node(0, "revertToSnapshot"),
      Node(1, "in"),
        Int(2, "snapshotUID", "0"),
        Boolean(2, "suppressPowerOn", "0"),
      Node(1, "out"),
        Enum(2, "snapshotType", kSnapshotTypes, "undefined"),
    Node(0, "removeSnapshot"),
      Node(1, "in"),
        Node(2, "list"),
          Node(3, "#"),
            Int(4, "snapshotUID", "0"),
    Node(0, "snapshotSetInfo"),
      Node(1, "in"),
        Int(2, "snapshotUID", "0"),
        Str(2, "displayName"),
        Str(2, "description"),
        Int(2, "clientFlags", "0"),
        Node(2, "tiers"),
          Node(3, "#"),
            Int(4, "uid", "-1"),
    Node(0, "getScreenshot"),
      Node(1, "in"),
        OneOf(2, "type"),
          Node(3, "suspend"),
          Node(3, "snapshot"),
            Int(4, "snapshotUID", "0"),
      Node(1, "out"),
        Node(2, "#"),
          Binary(3, "screenshotData"),
          Int(3, "displayID", "0"),
          Boolean(3, "isPrimary", "0"),
          Int(3, "positionX", "0"),
          Int(3, "positionY", "0"),
};
constexpr DudoSchemaTable kSnapshotOps("SnapshotOps", kSnapshotOpsRows);

constexpr DudoSchemaRow kMissingFileOpsRows[] = {
    Node(0, "checkMissingFiles"),
      Node(1, "in"),
        Boolean(2, "disksRW", "0"),
      Node(1, "out"),
        Str(2, "filename"),
        Enum(2, "fileType", kFileTypes, "unknown"),
    Node(0, "supplyMissingFile"),
      Node(1, "in"),
        Str(2, "filename"),
        Enum(2, "fileType", kFileTypes, "unknown"),
        Str(2, "newFilename"),
};
constexpr DudoSchemaTable kMissingFileOps("MissingFileOps", kMissingFileOpsRows);

// snapshotClone to poweredOffConsolidate.
constexpr DudoSchemaRow kCloneOpsRows[] = {
    Node(0, "snapshotClone"),
      Node(1, "in"),
        Str(2, "newCfgFilename"),
        Str(2, "newDisplayname"),
        Boolean(2, "createDir", "1"),
        Int(2, "snapshotUID", "0"),
        Boolean(2, "linked", "0"),
    Node(0, "snapshotFork"),
      Node(1, "in"),
        Call(2, DudoSchema_DeclareClones),
      Node(1, "out"),
        Int(2, "snapshotUID", "0"),
    Node(0, "snapshotConsolidate"),
    Node(0, "snapshotSetMRU"),
      Node(1, "in"),
        Int(2, "maxItems", "4"),
        Node(2, "item"),
          Node(3, "#"),
            Int(4, "index", "0"),
            Int(4, "snapshotUID", "0"),
    Node(0, "poweredOffConsolidate"),
};
constexpr DudoSchemaTable kCloneOps("CloneOps", kCloneOpsRows);

// encryptVM to updateMVM.
constexpr DudoSchemaRow kCredentialOpsRows[] = {
    Node(0, "encryptVM"),
      Node(1, "in"),
        Str(2, "password"),
        Str(2, "cipherName", "AES-128"),
    Node(0, "decryptVM"),
      Node(1, "in"),
        Str(2, "password"),
    Node(0, "changePassword"),
      Node(1, "in"),
        Str(2, "oldPassword"),
        Str(2, "newPassword"),
    Node(0, "changePwd"),
      Node(1, "in"),
        Boolean(2, "ad", "0"),
        Str(2, "username"),
        Str(2, "domain"),
        Str(2, "oldPwd"),
        Str(2, "newPwd"),
    Node(0, "resetPwd"),
      Node(1, "in"),
        Str(2, "recKeyPath"),
        Str(2, "recKeyPwd"),
        Str(2, "newPwd"),
    Node(0, "unlockMVM"),
      Node(1, "in"),
        OneOf(2, "runtimeAuth"),
          Use(3, kCredential),
    Node(0, "setupMVM"),
      Node(1, "in"),
        Boolean(2, "upgrade", "0"),
        OneOf(2, "action"),
          Node(3, "authenticate"),
            OneOf(4, "runtimeAuth"),
              Use(5, kCredential),
          Node(3, "legacyAuthenticate"),
            OneOf(4, "authType"),
              Node(5, "none"),
              Node(5, "password"),
                Str(6, "currentPassword"),
                Str(6, "firstTimePassword"),
      Node(1, "out"),
        OneOf(2, "packageAuth"),
          Use(3, kAuthKind),
        OneOf(2, "runtimeAuth"),
          Use(3, kAuthKind),
    Node(0, "updateMVM"),
      Node(1, "in"),
        OneOf(2, "oldRuntimeAuth"),
          Use(3, kCredential),
        OneOf(2, "newRuntimeAuth"),
          Str(3, "password"),
};
constexpr DudoSchemaTable kCredentialOps("CredentialOps", kCredentialOpsRows);

// convertToMVMT to generateCustBundle.
constexpr DudoSchemaRow kTemplateOpsRows[] = {
    Node(0, "convertToMVMT"),
      Node(1, "in"),
        Str(2, "koruSession"),
        Str(2, "certificate"),
        Call(2, DudoSchema_DeclareMvmt),
      Node(1, "out"),
        Int(2, "policySetVersion", "0"),
    Node(0, "enableKORU"),
      Node(1, "in"),
        Boolean(2, "enable", "0"),
        Call(2, DudoSchema_DeclareMvmt),
    Node(0, "registerWithKORUServer"),
      Node(1, "in"),
        Str(2, "koruSession"),
        Str(2, "certificate"),
    Node(0, "loadPolicySet"),
      Node(1, "in"),
        Call(2, DudoSchema_DeclarePolicyCmdIn),
    Node(0, "savePolicySet"),
      Node(1, "in"),
        Call(2, DudoSchema_DeclarePolicyCmdIn),
        Use(2, kPolicyStateVal),
        Node(2, "serverPolicyState"),
          Int(3, "sessionLifetime", "-1"),
          Node(3, "accessListDelta"),
            Node(4, "#"),
              Boolean(5, "add", "0"),
              Enum(5, "type", kAccessEntryTypes, "user"),
              Str(5, "name"),
              Str(5, "data"),
        Node(2, "hostPolicyState"),
          Call(3, DudoSchema_DeclareHostPolicySet),
    Node(0, "publishPolicies"),
      Node(1, "in"),
        Call(2, DudoSchema_DeclarePolicyCmdIn),
    Node(0, "savePkgSettings"),
      Node(1, "in"),
        Call(2, DudoSchema_DeclarePolicyCmdIn),
        Use(2, kPolicyStateVal),
        Use(2, kCustData),
    Node(0, "registerPkg"),
      Node(1, "in"),
        Call(2, DudoSchema_DeclarePolicyCmdIn),
        Int(2, "policySetVersion", "0"),
        Str(2, "pkgName"),
        Str(2, "pkgid"),
        Boolean(2, "publishPolicies", "0"),
        Boolean(2, "preview", "0"),
        Boolean(2, "disabled", "0"),
        Str(2, "pkgProtectionKey"),
        Use(2, kCustData),
    Node(0, "packageResources"),
      Node(1, "in"),
        Str(2, "packageDirectory"),
    Node(0, "packageResourcesAndMVM"),
      Node(1, "in"),
        Str(2, "packageDirectory"),
        Int(2, "mediaSize", "0"),
        Str(2, "password"),
        Boolean(2, "pocketKORU", "0"),
        Str(2, "pocketKORUPassword"),
        Boolean(2, "packageHostPolicies", "0"),
        Boolean(2, "compress", "1"),
      Node(1, "out"),
        Str(2, "packageID"),
        Str(2, "protKeyExp"),
        Int(2, "reserveSpace", "0"),
    Node(0, "packageForPreview"),
      Node(1, "in"),
        Str(2, "packageDirectory"),
        Int(2, "snapshotUID", "0"),
        Str(2, "password"),
      Node(1, "out"),
        Str(2, "packageID"),
        Str(2, "protKeyExp"),
    Node(0, "generateCustBundle"),
      Node(1, "in"),
        Int(2, "osType", "-1"),
        Str(2, "binPath"),
        Str(2, "outputPath"),
        Str(2, "masterPath"),
        Boolean(2, "serverFul", "0"),
        Str(2, "guestTimeZone"),
        Str(2, "filesToDeleteDirName"),
        Node(2, "filesToDelete"),
          Node(3, "#"),
            Str(4, "fileName"),
      Node(1, "out"),
        Node(2, "imgCustFiles"),
          Node(3, "#"),
            Str(4, "fileName"),
        Node(2, "domainJoinData"),
          Node(3, "DJCredential"),
            Str(4, "domainName"),
            Str(4, "ouFullPath"),
            Str(4, "username"),
            Str(4, "password"),
          Str(3, "remoteDJCmdLine"),
        Str(2, "bundlePath"),
};
extern constexpr DudoSchemaTable kTemplateOps("TemplateOps", kTemplateOpsRows);

// getReplayCompat to combineRoamingVMPendingDisks.
constexpr DudoSchemaRow kReplayRoamingOpsRows[] = {
    Node(0, "getReplayCompat"),
      Node(1, "out"),
        Boolean(2, "compatible", "0"),
        Node(2, "reasons"),
          Node(3, "#"),
            Str(4, "reason"),
    Node(0, "startLogging"),
      Node(1, "in"),
        Str(2, "displayName"),
        Str(2, "description"),
      Node(1, "out"),
        Int(2, "snapshotUID", "0"),
    Node(0, "stopLogging"),
    Node(0, "goLive"),
    Node(0, "commitRoamingVMCache"),
      Node(1, "in"),
        Boolean(2, "partialCommit", "0"),
        Boolean(2, "commitDisks", "0"),
    Node(0, "discardRoamingVMCache"),
      Node(1, "in"),
        Boolean(2, "reopen", "0"),
    Node(0, "combineRoamingVMPendingDisks"),
};
constexpr DudoSchemaTable kReplayRoamingOps("ReplayRoamingOps", kReplayRoamingOpsRows);

// The operations are declared in the queue's order, which interleaves the subjects.
constexpr DudoSchemaRow kVMCommandsRows[] = {
    Node(0, "cmd"),
      Flags(1, 7),
      Node(1, "##"),
        OneOf(2, "op"),
          Use(3, kPowerOps),
          Use(3, kConfigOps),
          Use(3, kSnapshotOps),
          Use(3, kMissingFileOps),
          Use(3, kCloneOps),
          Node(3, "setRawCfgState"),
            Node(4, "in"),
              Node(5, "val"),
                Call(6, DudoSchema_DeclareRawConfig),
          Use(3, kCredentialOps),
          Use(3, kTemplateOps),
          Node(3, "createRecoveryKey"),
            Node(4, "in"),
              Str(5, "keyName"),
              Str(5, "keyDir"),
              Str(5, "password"),
            Node(4, "out"),
              Str(5, "publicKey"),
          Node(3, "changeVirtualHW"),
            Node(4, "in"),
              Int(5, "hwVersion", "0"),
              Int(5, "cfgVersion", "0"),
              Enum(5, "product", kProducts, "hosted"),
          Use(3, kReplayRoamingOps),
          Node(3, "authenticate"),
            Node(4, "in"),
              OneOf(5, "auth"),
                Use(6, kCredential),
        Call(2, DudoSchema_DeclareCmdStatus),
};
extern constexpr DudoSchemaTable kVMCommands("VMCommands", kVMCommandsRows);

// clang-format on

}  // namespace vmtree
