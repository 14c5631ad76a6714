// The shared subtrees: command status, request and job progress, requests with values,
// message lists and resource statistics.
#include "dudoSchema.h"

#include "dudoSchemaTable.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr DudoSchemaRow kCmdStatusRows[] = {
    Boolean(0, "cancel", "0"),
    Str(0, "user"),
    Flags(0, 1),
    Boolean(0, "allowCancel", "0"),
    OneOf(0, "status"),
      Node(1, "done"),
      Node(1, "inProgress"),
        Int(2, "percentDone", "-1"),
        Str(2, "statusMessage"),
      Node(1, "error"),
        Int(2, "errCode", "-1"),
        Str(2, "errMsg"),
};

// No flags are stored here, so the caller decides them; inside a request element they are 7.
// "progress" is itself an alternative of status and carries the number, whereas the command status
// keeps percentDone below inProgress. "answer" lies outside the one-of, so its path is the same
// whichever status is chosen.
constexpr DudoSchemaRow kCmdProgressRows[] = {
    Boolean(0, "allowCancel", "0"),
    OneOf(0, "status"),
      Int(1, "progress", "0"),
      Node(1, "done"),
      Node(1, "canceled"),
      Node(1, "error"),
        Str(2, "id"),
        Str(2, "text"),
        Str(2, "event"),
    Node(0, "answer"),
      Node(1, "#"),
        Str(2, "id"),
        Int(2, "choice", "-1"),
        Boolean(2, "suppress", "0"),
    Boolean(0, "cancel", "0"),
};

// The caller must have declared val first, since it is the source of the copy. The source path
// starts at the new node: from req/#/val, three steps up reach the caller's level, and "val" then
// names the caller's node. SetFlags follows Copy because it acts on the copied node and everything
// below it. The flags 7 of the first row remain stored for whatever the caller declares next at
// this level.
constexpr DudoSchemaRow kReqValRows[] = {
    Flags(0, 7),
    Node(0, "req"),
      Node(1, "#"),
        Copy(2, "val", "../../../val"),
        SetFlags(2, "val", 7),
        Call(2, DudoSchema_DeclareCmdProgress),
    Xref(0, "new", "../req/#"),
};

// The flags 7 that the field declarer stores apply to the level below #, so the level holding
// "event" keeps the caller's flags.
constexpr DudoSchemaRow kEventRows[] = {
    Node(0, "event"),
      Node(1, "#"),
        Call(2, DudoSchema_DeclareEventFields),
};

// New types go before the closing nullptr, which Enum requires as the last element.
constexpr const char *kEventTypes[] = {
    "info", "warning", "error", "question", "hint", "hintQuestion", nullptr};

// The position of the flags row matters: the rows above it keep the caller's flags, while input
// and its children get 7, as does anything the caller adds at this level afterwards. "custom" is
// the one choice type with children, a list of id and text pairs.
constexpr DudoSchemaRow kEventFieldsRows[] = {
    Str(0, "id"),
    Enum(0, "type", kEventTypes, "info"),
    Str(0, "text"),
    Str(0, "op"),
    Int(0, "seq", "0"),
    Boolean(0, "revoked", "0"),
    Boolean(0, "prompt", "1"),
    OneOf(0, "choiceType"),
      Node(1, "ok"),
      Node(1, "yesNo"),
      Node(1, "okCancel"),
      Node(1, "retryCancel"),
      Node(1, "retryAbort"),
      Node(1, "custom"),
        Node(2, "choice"),
          Node(3, "#"),
            Int(4, "id", "-1"),
            Str(4, "text"),
    Int(0, "defaultChoice", "0"),
    Int(0, "cancelChoice", "-1"),
    Flags(0, 7),
    Node(0, "input"),
      Str(1, "choice"),
      Boolean(1, "suppress", "0"),
      Str(1, "data"),
      Boolean(1, "password", "0"),
};

// The per-disk and per-adapter counters, alike for a host and a VM.
constexpr DudoSchemaRow kIoStatsRows[] = {
    Node(0, "disk"),
      Node(1, "#"),
        Int(2, "numReads", "-1"),
        Int(2, "numWrites", "-1"),
        Int(2, "kbRead", "-1"),
        Int(2, "kbWritten", "-1"),
    Node(0, "network"),
      Node(1, "#"),
        Int(2, "packetsRx", "-1"),
        Int(2, "packetsTx", "-1"),
        Int(2, "kbRx", "-1"),
        Int(2, "kbTx", "-1"),
};
// Sharing one table keeps these nodes identical when host and VM statistics are declared at one
// path.
constexpr DudoSchemaTable kIoStats("IoStats", kIoStatsRows);

// cpu/#/msUsage and memory's kbGranted, kbActive and kbShared also occur in kVMStatsRows with the
// same type and default; keep them alike, as both tables may be declared at one path.
constexpr DudoSchemaRow kHostStatsRows[] = {
    Node(0, "cpu"),
      Node(1, "#"),
        Int(2, "msUsage", "-1"),
    Node(0, "memory"),
      Int(1, "kbGranted", "-1"),
      Int(1, "kbActive", "-1"),
      Int(1, "kbUnreserved", "-1"),
      Int(1, "kbSwapUsed", "-1"),
      Int(1, "kbSwapUnreserved", "-1"),
      Int(1, "kbShared", "-1"),
      Int(1, "kbSharedCommon", "-1"),
      Int(1, "kbHeap", "-1"),
      Int(1, "kbHeapFree", "-1"),
      Int(1, "state", "-1"),
    Use(0, kIoStats),
    Node(0, "misc"),
      Int(1, "secUptime", "-1"),
};

// The default of -1 keeps a counter that was never set distinct from a real 0. secUptime lies
// below guest here and below misc for a host, so the two do not meet.
constexpr DudoSchemaRow kVMStatsRows[] = {
    Node(0, "guest"),
      Int(1, "secHeartbeat", "-1"),
      Int(1, "secUptime", "-1"),
    Node(0, "cpu"),
      Node(1, "#"),
        Int(2, "msUsage", "-1"),
        Int(2, "msSystem", "-1"),
        Int(2, "msWait", "-1"),
        Int(2, "msReady", "-1"),
        Int(2, "msExtra", "-1"),
        Int(2, "milGuarantee", "-1"),
    Node(0, "memory"),
      Int(1, "kbGranted", "-1"),
      Int(1, "kbActive", "-1"),
      Int(1, "kbShared", "-1"),
      Int(1, "kbSwapped", "-1"),
      Int(1, "kbSwapTgt", "-1"),
      Int(1, "kbSwapIn", "-1"),
      Int(1, "kbSwapOut", "-1"),
      Int(1, "kbVmmemctl", "-1"),
      Int(1, "kbVmmemctlTgt", "-1"),
      Int(1, "kbOverhead", "-1"),
    Use(0, kIoStats),
};

// clang-format on

}  // namespace

// CmdStatus stores flags 1 only after cancel and user, so those two keep the caller's flags and
// allowCancel and status get 1.
DUDO_SCHEMA_DECLARER(CmdStatus, kCmdStatusRows)
DUDO_SCHEMA_DECLARER(CmdProgress, kCmdProgressRows)
DUDO_SCHEMA_DECLARER(ReqVal, kReqValRows)
DUDO_SCHEMA_DECLARER(Event, kEventRows)
DUDO_SCHEMA_DECLARER(EventFields, kEventFieldsRows)
DUDO_SCHEMA_DECLARER(HostStats, kHostStatsRows)
DUDO_SCHEMA_DECLARER(VMStats, kVMStatsRows)

// A device without data fields declares nothing and leaves even a failed state untouched.
void DudoSchema_DeclareEmptyDeviceData(DudoSchemaDeclState *)
{
}
