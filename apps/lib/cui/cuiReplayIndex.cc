/*
 * Reads one snapshot of a VM's tree through the automation API and turns it into a recording
 * entry. The reading constructor fills a Properties value from several calls, while the other is
 * handed one, and both end in Apply, which converts the time and settles the kind. A failed call
 * is logged and construction goes on, so an entry can exist with zeros and empty texts. The free
 * functions log automation failures, convert errors and turn library text into valid UTF-8.
 */
#include "cuiReplayIndex.h"

#include <glib.h>

#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelSnapshot.h"
#include "castrelWrappers.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kFlagNamed = 0x1;
const int kFlagReplay = 0x2;
const int kFlagFlagged = 0x4;
const int kFlagMarker = 0x10;

// Takes the automation library's string, which it frees.
utf::string TakeText(char *text)
{
    // The copy has to exist before the library's buffer is given back, so the order of these two
    // lines matters.
    utf::string result = RepairedText(text);
    Quib_FreeBuffer(text);
    return result;
}

}  // namespace

castrel::Error AsCastrelError(const Error &error)
{
    // The cast keeps the automation code of an error that has one; from any other kind of error
    // only the message text survives.
    auto *quib = dynamic_cast<const castrel::Error *>(&error);
    return quib != nullptr ? *quib : castrel::Error(utf::string(error.what()));
}

void LogCastrelError(const char *where, QuibError err)
{
    Warning("%s --- Castrel error %s\n", where, Quib_GetErrorName(err));
    Warning("    %s\n", Quib_GetErrorText(err, nullptr));
}

utf::string RepairedText(const char *text)
{
    if (text == nullptr) {
        return utf::string();
    }
    if (g_utf8_validate(text, -1, nullptr)) {
        return utf::string(text);
    }
    // Logs the bad bytes; the UTF-16 copy of invalid text would be fatal.
    utf::Validate(Glib::ustring(text));
    // GLib allocates the repaired text, so it is copied and then released with g_free, not with
    // the automation library's call.
    gchar *repaired = g_utf8_make_valid(text, -1);
    utf::string result(repaired);
    g_free(repaired);
    return result;
}

ReplayIndex::ReplayIndex(VM *vm, int uid) : mVM(vm), mUID(uid)
{
    const char *where = "ReplayIndex::ReplayIndex";
    Properties p;
    castrel::Handle snapshot;
    QuibHandle vmHandle = vm != nullptr ? vm->GetHandle().Get() : 0;
    QuibError err = QuibVM_GetSnapshotByUid(vmHandle, uid, snapshot.Out());
    if (err != QUIB_OK) {
        LogCastrelError(where, err);
    }
    int64 elapsed = 0;
    err =
        Quib_GetProperties(snapshot.Get(), QUIB_PROPERTY_SNAPSHOT_ELAPSED_TIME, &elapsed,
                           QUIB_PROPERTY_TIMEMARKER_BRANCHCOUNT, &p.point.brCnt,
                           QUIB_PROPERTY_TIMEMARKER_EIP, &p.point.eip, QUIB_PROPERTY_TIMEMARKER_ECX,
                           &p.point.ecx, QUIB_PROPERTY_OMBRIX_SNAPSHOT_TYPE, &p.type,
                           QUIB_PROPERTY_SNAPSHOT_CLIENT_FLAGS, &p.clientFlags, 0);
    if (err != QUIB_OK) {
        LogCastrelError(where, err);
    }
    p.elapsedMicroseconds = (uint64)elapsed;
    // An unmarked screenshot has no use for texts, so the call is skipped. Type 3 with client
    // flags 0x10 passes both this test and the next one, and gets texts and a picture path.
    if (p.type != TYPE_SCREENSHOT || (p.clientFlags & kFlagMarker) != 0) {
        char *name = nullptr;
        char *description = nullptr;
        err = Quib_GetProperties(snapshot.Get(), QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, &name,
                                 QUIB_PROPERTY_SNAPSHOT_DESCRIPTION, &description, 0);
        if (err != QUIB_OK) {
            LogCastrelError(where, err);
        }
        p.name = TakeText(name);
        p.description = TakeText(description);
    }
    if (p.type == TYPE_SCREENSHOT) {
        char *picture = nullptr;
        err = Quib_GetProperties(snapshot.Get(), QUIB_PROPERTY_SNAPSHOT_REPLAY_SCREENSHOT_PATH,
                                 &picture, 0);
        // A null path counts as a failure even when the call succeeded, and this code then
        // replaces the call's own in the log. The entry is kept, with an empty file name.
        if (picture == nullptr) {
            err = QUIB_E_INVALID_PROPERTY_VALUE;
        }
        if (err != QUIB_OK) {
            LogCastrelError(where, err);
        }
        p.fileName = TakeText(picture);
    }
    Apply(p);
}

ReplayIndex::ReplayIndex(VM *vm, int uid, const Properties &properties) : mVM(vm), mUID(uid)
{
    Apply(properties);
}

void ReplayIndex::Apply(const Properties &p)
{
    // Microseconds become seconds: 2500000 gives 2.5.
    mTime = (double)p.elapsedMicroseconds / 1000000.0;
    mBrCnt = p.point.brCnt;
    mEip = p.point.eip;
    mEcx = p.point.ecx;
    mFileName = p.type == TYPE_SCREENSHOT ? p.fileName : utf::string();
    mName = p.name;
    mDescription = p.description;
    mKind = KindOf(p.type, p.clientFlags);
}

int ReplayIndex::KindOf(int type, int clientFlags)
{
    if (type == TYPE_SCREENSHOT) {
        return (clientFlags & kFlagMarker) != 0 ? KIND_MARKER : KIND_INDEX_POINT;
    }
    // The order of the tests ranks the flags. With 0x3 the entry is KIND_REPLAY although the 0x1
    // bit is set too, and 0x5 gives KIND_NAMED.
    if ((clientFlags & kFlagReplay) != 0) {
        return KIND_REPLAY;
    }
    if ((clientFlags & kFlagNamed) != 0) {
        return KIND_NAMED;
    }
    return (clientFlags & kFlagFlagged) != 0 ? KIND_FLAGGED : KIND_PLAIN;
}

bool ReplayIndex::IsEarlier(const ReplayIndex *a, const ReplayIndex *b)
{
    // The comparison is strict, as std::sort needs: two entries with equal times are not earlier
    // than each other.
    return a->mTime < b->mTime;
}

}  // namespace cui
