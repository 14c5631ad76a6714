// Run-time options, scheduling priority, tools scripts and upgrade policy, power operation
// kinds, undo points, managed updates, shared folders, printers and remote display of a VM's
// configuration.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmConfigTables.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kViewModeAtPowerOn[] = {
    "windowed", "fullscreen", "seamwork", "none", nullptr
};
constexpr const char *kMonitorType[] = {"release", "debug", "stats", "default", nullptr};
constexpr const char *kHardDiskHostBuffer[] = {"automatic", "enabled", "disabled", nullptr};
constexpr const char *kHardDiskPageAlignment[] = {"unknown", "aligned", "unaligned", nullptr};
constexpr const char *kPriorities[] = {"high", "normal", "low", "default", nullptr};
constexpr const char *kToolPoliciesUpgrade[] = {
    "manual", "upgradeAtPowerCycle", "useGlobal", nullptr
};
constexpr const char *kPowerTypes[] = {"default", "hard", "soft", nullptr};
constexpr const char *kUndopointAction[] = {
    "default", "prompt", "keep", "autoRevert", "autoCommit", nullptr
};
constexpr const char *kDeploymentPlatform[] = {"windows", "linux", "both", nullptr};

constexpr DudoSchemaRow kOptionsRows[] = {
    Node(0, "opt"),
      Str(1, "redoLogDir"),
      Str(1, "fileSearchPath"),
      Boolean(1, "exitAtPowerOff", "0"),
      Boolean(1, "fullScreenOnAllHostDisplays", "0"),
      Boolean(1, "fullScreenAtPowerOn", "0"),
      Enum(1, "viewModeAtPowerOn", kViewModeAtPowerOn, "windowed"),
      Node(1, "proxyApps"),
        Boolean(2, "publishToHost", "1"),
        Str(2, "hostPublishDirectory"),
        Boolean(2, "publishToGuest", "0"),
      Boolean(1, "exitOnCliHlt", "0"),
      Boolean(1, "enableLogging", "1"),
      Enum(1, "monitorType", kMonitorType, "default"),
      Boolean(1, "hideTypeOfReadOnlyPartitions", "0"),
      Boolean(1, "disableAcceleration", "0"),
      Boolean(1, "logVmSample", "0"),
      Boolean(1, "guiRestricted", "0"),
      Str(1, "suspendDirectory"),
      Str(1, "checkpointCptConfigName"),
      Str(1, "kvmDirectKey"),
      Int(1, "memTrimRate", "30"),
      Boolean(1, "keepGlideStartFloppy", "0"),
      Boolean(1, "legacyRepeatableResume", "0"),
      Boolean(1, "templateVM", "0"),
      Boolean(1, "allowWirelessDialog", "0"),
      Enum(1, "hardDiskHostBuffer", kHardDiskHostBuffer, "automatic"),
      Enum(1, "hardDiskPageAlignment", kHardDiskPageAlignment, "unknown"),
    Node(0, "priority"),
      Enum(1, "grabbed", kPriorities, "default"),
      Enum(1, "ungrabbed", kPriorities, "default"),
    Node(0, "toolScripts"),
      Boolean(1, "afterPowerOn", "1"),
      Boolean(1, "afterResume", "1"),
      Boolean(1, "beforeSuspend", "1"),
      Boolean(1, "beforePowerOff", "1"),
    Node(0, "toolPolicies"),
      Enum(1, "upgrade", kToolPoliciesUpgrade, "useGlobal"),
    Node(0, "toolsDeployPkg"),
      Str(1, "pendingPackage"),
    Node(0, "powerType"),
      Enum(1, "powerOff", kPowerTypes, "default"),
      Enum(1, "powerOn", kPowerTypes, "default"),
      Enum(1, "suspend", kPowerTypes, "default"),
      Enum(1, "reset", kPowerTypes, "default"),
    Boolean(0, "onlineStandby", "0"),
    Node(0, "undopoint"),
      Boolean(1, "protected", "0"),
      Boolean(1, "disabled", "0"),
      Enum(1, "action", kUndopointAction, "default"),
    Node(0, "managedUpdate"),
      Node(1, "version"),
        Int(2, "value", "1"),
        Str(2, "updateKey"),
        Node(2, "history"),
          Node(3, "#"),
            Boolean(4, "present", "0"),
            Int(4, "version", "1"),
            Str(4, "name"),
            Str(4, "description"),
            Int(4, "token", "0"),
            Str(4, "deployedDate"),
            Int(4, "deployDate", "0"),
            Int(4, "updateDate", "0"),
      Node(1, "custom"),
        Str(2, "value"),
    Boolean(0, "nvramFileExists", "0"),
    Node(0, "sharedFolder"),
      Node(1, "#"),
        Boolean(2, "present", "1"),
        Boolean(2, "enabled", "0"),
        Str(2, "hostPath"),
        Str(2, "guestName"),
        Boolean(2, "readAccess", "1"),
        Boolean(2, "writeAccess", "1"),
        OneOf(2, "expiration"),
          Node(3, "never"),
          Node(3, "session"),
        Str(2, "shareTags"),
        Boolean(2, "hostDefaultCase", "0"),
        Boolean(2, "followSymlinks", "0"),
    Node(0, "printers"),
      Boolean(1, "enabled", "0"),
      Boolean(1, "matchDefault", "1"),
      Int(1, "updateIntervalSecs", "60"),
    Node(0, "vnc"),
      Call(1, DudoSchema_DeclareVNC),
    Enum(0, "deploymentPlatform", kDeploymentPlatform, "windows"),
    Boolean(0, "hotAddDeviceEnabled", "0"),
};

// clang-format on

}  // namespace

namespace vmconfig {

extern constexpr DudoSchemaTable kOptions("VMConfigOptions", kOptionsRows);

}  // namespace vmconfig
