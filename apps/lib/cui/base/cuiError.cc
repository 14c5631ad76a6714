/*
 * Turns DUDO result codes into text for the user and builds the slots through which an operation
 * reports how it ended. Each abort report made here passes through CallAbort, so the test for
 * empty and blocked slots stands in one place. The slots built here hold copies of the slot they
 * are given: blocking the caller's own slot afterwards does not silence them.
 */
#include "cuiError.h"

#include <string>

#include "cuiText.h"
#include "dudolib.h"
#include "log.h"

namespace cui {

Error::~Error() = default;

NullPointerError::~NullPointerError() = default;

namespace {

struct DudoCodeText {
    int code;
    const char *message;
};

// Messages stay unlocalised here and are looked up when a row is used, so the table does not
// depend on the locale. The search is linear, so order is free, but a code needs a row to avoid
// the logged "Internal error".
const DudoCodeText kDudoCodeTexts[] = {
    {-64, "@&!*@*@(msg.cui.dudoerror.pathTooLong)The virtual machine path is too long"},
    {-63,
     "@&!*@*@(msg.cui.dudoerror.cacheConflict)The roaming virtual machine has a cache "
     "conflict"},
    {-62,
     "@&!*@*@(msg.cui.dudoerror.corruptCache)The roaming virtual machine has a corrupt "
     "cache"},
    {-61,
     "@&!*@*@(msg.cui.dudoerror.sessionConflict)The roaming virtual machine has a session "
     "conflict"},
    {-60, "@&!*@*@(msg.cui.dudoerror.vmlocked)The virtual machine appears to be in use"},
    {-58, "@&!*@*@(msg.cui.dudoerror.corruptrux)RUX file is corrupt"},
    {-55, "@&!*@*@(msg.cui.dudoerror.fileNotFound)File not found"},
    {-53,
     "@&!*@*@(msg.cui.dudoerror.deviceNotAllowed)The virtual device can only be used on "
     "the host"},
    {-51, "@&!*@*@(msg.cui.dudoerror.noPeer)Cannot find a valid peer process to connect to"},
    {-50, "@&!*@*@(msg.cui.dudoerror.inProgres)The requested operation is already in progress"},
    {-48, "@&!*@*@(msg.cui.cancelled)Operation cancelled"},
    {-46, "@&!*@*@(msg.cui.dudoerror.peerFailed)Failed to launch peer process"},
    {-45, "@&!*@*@(msg.cui.dudoerror.peerConnect)Failed to connect to peer process"},
    {-41, "@&!*@*@(msg.cui.dudoerror.timeOut)The operation has timed out"},
    {-37, "@&!*@*@(msg.cui.dudoerror.noPermission)No permission to perform this operation"},
    {-16, "@&!*@*@(msg.cui.dudoerror.invalidPath)Invalid path"},
    {-7, "@&!*@*@(msg.cui.dudoerror.memory)Not enough memory"},
    {-5, "@&!*@*@(msg.cui.dudoerror.alreadyExist)File or directory already exists"},
};

const char kCancelled[] = "@&!*@*@(msg.cui.cancelled)Operation cancelled";

}  // namespace

void CallAbort(const AbortSlot &abort, bool cancelled, const Error &error)
{
    if (!abort.empty() && !abort.blocked()) {
        abort(cancelled, error);
    }
}

utf::string GetDudoErrorText(int code, const utf::string &detail)
{
    const char *generic = Dudo_GetErrorText(code);
    // A detail that only repeats the English text is dropped in favour of the localised row: -7
    // with "Not enough memory" goes on to the table, -7 with "The disk said no" returns at once.
    if (!detail.empty() && detail != utf::string(generic)) {
        return detail;
    }
    for (const DudoCodeText &row : kDudoCodeTexts) {
        if (row.code == code) {
            return GetLocalString(row.message);
        }
    }
    // The user sees only "Internal error", so the log alone keeps what the code meant.
    Log("Internal DUDO error: %s\n", generic);
    return GetLocalString("@&!*@*@(msg.cui.dudoerror.internalError)Internal error");
}

void ReportCancelled(const AbortSlot &abort)
{
    CallAbort(abort, true, Error(GetLocalString(kCancelled)));
}

DoneSlot MakeCancelSlot(const AbortSlot &abort)
{
    return [abort] { ReportCancelled(abort); };
}

AbortSlot MakeLoggingAbortSlot(const char *format, const AbortSlot &abort)
{
    // Copied because the slot may be called long after the caller's format buffer is gone.
    std::string kept(format);
    return [kept, abort](bool cancelled, const Error &error) {
        if (!cancelled) {
            Log(kept.c_str(), error.what());
        }
        // Outside the condition, so cancellations are forwarded too; a failure is logged even when
        // abort is empty.
        CallAbort(abort, cancelled, error);
    };
}

AbortSlot MakeWarningAbortSlot(const char *format, const AbortSlot &abort)
{
    std::string kept(format);
    return [kept, abort](bool cancelled, const Error &error) {
        if (!cancelled) {
            Warning(kept.c_str(), error.what());
        }
        CallAbort(abort, cancelled, error);
    };
}

}  // namespace cui
