// The guest tools as the VM process sees them, tools upgrade jobs, the statistics trees,
// background jobs, security exchanges, the wireless indicator and the streaming counters.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "vmTreeTables.h"

namespace vmtree {

using namespace dudorow;

// clang-format off

constexpr const char *kToolsRunning[] = {
    "notRunning", "running", "scriptExecuting", "unknown", nullptr};
constexpr const char *kToolsVersions[] = {
    "noTools", "oldTools", "ok", "notAvailable", "unmanaged", "unknown", nullptr};
constexpr const char *kInstallOutcomes[] = {"success", "failure", "unknown", nullptr};

constexpr DudoSchemaRow kRuxToolsRows[] = {
    Node(0, "guestTools"),
      Int(1, "installStatus", "0"),
      Int(1, "installError", "0"),
      Node(1, "installState"),
        OneOf(2, "val"),
          Node(3, "none"),
          Node(3, "initiated"),
            Boolean(4, "prompt", "1"),
            Str(4, "customPath"),
        Call(2, DudoSchema_DeclareReqVal),
      Str(1, "customPath"),
      Enum(1, "runningStatus", kToolsRunning, "notRunning"),
      Enum(1, "versionStatus", kToolsVersions, "unknown"),
      Boolean(1, "installerActive", "0"),
      Node(1, "toolsAppsRunning"),
        Int(2, "daemon", "0"),
        Int(2, "ui", "0"),
        Int(2, "userProc", "0"),
        Int(2, "upgrader", "0"),
        Int(2, "sso", "0"),
        Int(2, "hgfs", "0"),
      Enum(1, "lastInstallStatus", kInstallOutcomes, "unknown"),
      Node(1, "vmsupport"),
        Flags(2, 7),
        Int(2, "hgCmd", "0"),
        Int(2, "gStatus", "0"),
      Node(1, "deployPkgState"),
        Int(2, "state", "0"),
        Int(2, "errorCode", "0"),
        Int(2, "errorMsgSize", "0"),
        Str(2, "errorMsg"),
      Node(1, "currentStatus"),
        Flags(2, 7),
        Boolean(2, "hgfsEnabled", "0"),
        Str(2, "guestTempDirectory"),
        Str(2, "guestConfDirectory"),
        Boolean(2, "seamworkActive", "0"),
      Node(1, "backupProtocol"),
        Flags(2, 7),
        Node(2, "event"),
          Node(3, "#"),
            Str(4, "value"),
        Str(2, "request"),
        Str(2, "response"),
      Boolean(1, "displayOffEvent", "0"),
    Node(0, "upgradeJob"),
      Flags(1, 7),
      Node(1, "#"),
        Boolean(2, "run", "0"),
        Call(2, DudoSchema_DeclareCmdProgress),
    Node(0, "mstat"),
      Node(1, "#"),
        Node(2, "#"),
          Int(3, "value", "0"),
    Node(0, "plm"),
      Node(1, "#"),
        Node(2, "#"),
          Node(3, "meta"),
            Node(4, "#"),
              Int(5, "snum", "0"),
              Str(5, "desc"),
          Node(3, "values"),
            Int(4, "count", "0"),
            Binary(4, "valarray"),
};
extern constexpr DudoSchemaTable kRuxTools("RuxTools", kRuxToolsRows);

constexpr DudoSchemaRow kRuxJobsRows[] = {
    Node(0, "backgroundJob"),
      Node(1, "#"),
        Int(2, "progress", "-1"),
        Str(2, "id"),
        Str(2, "text"),
        Boolean(2, "allowCancel", "0"),
        Flags(2, 7),
        Boolean(2, "cancel", "0"),
    Node(0, "security"),
      Str(1, "publicKey"),
      Flags(1, 7),
      Node(1, "keyLocatorCacheRequest"),
        Boolean(2, "toggle", "0"),
        Str(2, "data"),
      Node(1, "passwordChangeStart"),
        Boolean(2, "toggle", "0"),
        Str(2, "oldPassword"),
        Str(2, "newPassword"),
      Node(1, "passwordChangeComplete"),
        Boolean(2, "toggle", "0"),
        Boolean(2, "succeeded", "0"),
};
extern constexpr DudoSchemaTable kRuxJobs("RuxJobs", kRuxJobsRows);

constexpr DudoSchemaRow kRuxWirelessRows[] = {
    Node(0, "wirelessIcon"),
      Int(1, "iconClicked", "0"),
};
extern constexpr DudoSchemaTable kRuxWireless("RuxWireless", kRuxWirelessRows);

constexpr DudoSchemaRow kRuxStreamRows[] = {
    Node(0, "stream"),
      Int(1, "buffered", "0"),
      Int(1, "rcSize", "0"),
      Int(1, "rcDownloadRate", "0"),
};
extern constexpr DudoSchemaTable kRuxStream("RuxStream", kRuxStreamRows);

// clang-format on

}  // namespace vmtree
