// The VM process's identity and state below /vm/#/rux: device data, versions, capabilities,
// client connections, the request/value pairs of the raw configuration, the configuration and
// the execution state, fault tolerance, remote devices, run-time attributes and process ids.
//
// A pair's requests take their parameters beside the copied val: the walk moves into req/#,
// where the request/value declarer left flags 7, declares param and moves back.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kProductFamilies[] = {"hosted", "tarn", nullptr};
constexpr const char *kGuestOSStatus[] = {"notFound", "unknown", nullptr};
constexpr const char *kProcessKinds[] = {"unknown", "trq", "hollin", "tarn", nullptr};
constexpr const char *kConnectionSources[] = {"authd", "vncport", "unknown", nullptr};
constexpr const char *kExecStates[] = {
    "poweredOff", "poweredOn", "suspended", "fastSuspended", nullptr};
constexpr const char *kSoftOptions[] = {"default", "hard", "soft", nullptr};
constexpr const char *kFTStatus[] = {"none", "sync", "running", nullptr};
constexpr const char *kSecondaryReasons[] = {
    "starting", "divergence", "reset", "disconnected", "partial_hw_failure", "user_initiated",
    nullptr};
constexpr const char *kRemoteConnections[] = {"disconnected", "connected", nullptr};
constexpr const char *kRemoteDevStatus[] = {
    "untried", "present", "recoverableError", "unrecoverableError", nullptr};

constexpr DudoSchemaRow kRuxIdentityRows[] = {
    Node(0, "vigor"),
      Call(1, DudoSchema_DeclareEmptyDeviceData),
      Call(1, DudoSchema_DeclarePowerPolicies),
      Call(1, DudoSchema_DeclareHotButton),
    Int(0, "cfgVersion", "1"),
    Int(0, "hwVersion", "1"),
    Enum(0, "productCompatibility", kProductFamilies, "hosted"),
    Str(0, "logFilename"),
    Boolean(0, "readOnlyCfg", "0"),
    Block(0, 7),
      Str(0, "localMksOwner"),
    EndBlock(0),
    Enum(0, "gosInstalledStatus", kGuestOSStatus, "unknown"),
    Enum(0, "type", kProcessKinds, "unknown"),
    Node(0, "caps"),
      Boolean(1, "softExecStateChange", "0"),
      Boolean(1, "forceAutoRevert", "0"),
      Boolean(1, "hasIndependentDisks", "0"),
      Boolean(1, "runningDiskState", "0"),
      Boolean(1, "hasSuspendedDisk", "0"),
    Node(0, "connections"),
      Node(1, "#"),
        Str(2, "username"),
        Str(2, "ipAddress"),
        Enum(2, "source", kConnectionSources, "authd"),
        Int(2, "connectedTime", "0"),
        Int(2, "lastInputTime", "0"),
    Block(0, 7),
      Boolean(0, "allowHeadless", "0"),
      Boolean(0, "restrictedMode", "0"),
      Node(0, "autodetect"),
        Node(1, "#"),
          Str(2, "hostdev"),
    EndBlock(0),
    Node(0, "chkptState"),
      Node(1, "val"),
        Str(2, "lastSnapshotTime"),
        Node(2, "item"),
          Node(3, "#"),
            Boolean(4, "present", "1"),
            Int(4, "ix", "-1"),
    Node(0, "rawCfgState"),
      Node(1, "val"),
        Call(2, DudoSchema_DeclareRawConfig),
      Call(1, DudoSchema_DeclareReqVal),
      Move(1, "req/#"),
        Node(1, "param"),
          Str(2, "cmdPath"),
      Move(1, "../.."),
};
extern constexpr DudoSchemaTable kRuxIdentity("RuxIdentity", kRuxIdentityRows);

// At cfgState, whose val holds the VM configuration.
constexpr DudoSchemaRow kRuxCfgRequestRows[] = {
    Call(0, DudoSchema_DeclareReqVal),
    Move(0, "req/#"),
      Node(0, "param"),
        Node(1, "remDev"),
          Node(2, "#"),
            Str(3, "key"),
            Boolean(3, "connected", "0"),
        Str(1, "cmdPath"),
    Move(0, "../.."),
};
extern constexpr DudoSchemaTable kRuxCfgRequest("RuxCfgRequest", kRuxCfgRequestRows);

constexpr DudoSchemaRow kRuxExecutionRows[] = {
    Node(0, "execState"),
      Enum(1, "val", kExecStates, "poweredOff"),
      Call(1, DudoSchema_DeclareReqVal),
      Move(1, "req/#"),
        Node(1, "param"),
          Boolean(2, "reset", "0"),
          Boolean(2, "startPaused", "0"),
          Boolean(2, "keepStdio", "1"),
          Enum(2, "softOption", kSoftOptions, "default"),
          Boolean(2, "lockOut", "0"),
          Str(2, "cmdPath"),
      Move(1, "../.."),
    Node(0, "ft"),
      Block(1, 7),
        Node(1, "cfg"),
          Call(2, DudoSchema_DeclareFTConfig),
        Node(1, "cmd"),
          Boolean(2, "failover", "0"),
        Int(1, "role", "-1"),
        Str(1, "uuid"),
      EndBlock(1),
      Node(1, "out"),
        Enum(2, "status", kFTStatus, "none"),
        Enum(2, "needSecondaryReason", kSecondaryReasons, "starting"),
    Node(0, "remDev"),
      Node(1, "#"),
        Str(2, "key"),
        Node(2, "connectState"),
          Enum(3, "val", kRemoteConnections, "disconnected"),
          Call(3, DudoSchema_DeclareReqVal),
        Enum(2, "status", kRemoteDevStatus, "untried"),
    Node(0, "runtimeState"),
      Node(1, "xpMode"),
        Boolean(2, "active", "0"),
      Node(1, "dev"),
        Node(2, "#"),
          Str(3, "key"),
          OneOf(3, "class"),
            Node(4, "memory"),
              Int(5, "sizeMb", "0"),
              Node(5, "hotadd"),
                Int(6, "maxSizeMb", "0"),
                Int(6, "growStepMb", "0"),
            Node(4, "nic"),
              OneOf(5, "emulation"),
                Node(6, "vlance"),
                Node(6, "ruxnet"),
                Node(6, "e1000"),
                Node(6, "ruxnet3"),
                  Boolean(7, "upt", "0"),
};
extern constexpr DudoSchemaTable kRuxExecution("RuxExecution", kRuxExecutionRows);

constexpr DudoSchemaRow kRuxProcessIdsRows[] = {
    Int(0, "id", "-1"),
    Int(0, "pid", "-1"),
};
extern constexpr DudoSchemaTable kRuxProcessIds("RuxProcessIds", kRuxProcessIdsRows);

// clang-format on

}  // namespace vmtree
