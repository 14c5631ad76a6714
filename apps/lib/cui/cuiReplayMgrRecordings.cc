// The manager's recordings by session name, and the session names of replay snapshots.
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelSnapshot.h"
#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "log.h"

namespace cui {

// Throws castrel::Error on failure, so a returned handle comes from a successful lookup.
castrel::Handle ReplayMgr::GetSnapshotHandle(int uid)
{
    castrel::Handle snapshot;
    QuibError err = QuibVM_GetSnapshotByUid(mHandle.Get(), uid, snapshot.Out());
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
    return snapshot;
}

// Failures are logged, not thrown. The library allocates the name, so each path out has to release
// it with Quib_FreeBuffer.
utf::string ReplayMgr::GetRecordingSessionName(const castrel::Handle &snapshot)
{
    const char *where = "ReplayMgr::GetRecordingSessionName";
    char *name = nullptr;
    QuibError err =
        Quib_GetProperties(snapshot.Get(), QUIB_PROPERTY_SNAPSHOT_SESSION_NAME, &name, 0);
    if (err != QUIB_OK) {
        LogCastrelError(where, err);
        Quib_FreeBuffer(name);
        return utf::string();
    }
    if (name == nullptr || name[0] == '\0') {
        // The replay file names the session when the snapshot has no name for it; the
        // library answers an absent name as empty.
        Quib_FreeBuffer(name);
        name = nullptr;
        err = Quib_GetProperties(snapshot.Get(), QUIB_PROPERTY_SNAPSHOT_LOG_PATH, &name, 0);
        // A successful call without a value is turned into an error so that it is logged too.
        if (err == QUIB_OK && name == nullptr) {
            err = QUIB_E_INVALID_PROPERTY_VALUE;
        }
        if (err != QUIB_OK) {
            LogCastrelError(where, err);
        }
    }
    utf::string result = RepairedText(name);
    Quib_FreeBuffer(name);
    return result;
}

// Catches the lookup's exception and answers an empty name, which lets RebuildRecordings skip one
// bad snapshot and go on with its walk.
utf::string ReplayMgr::GetRecordingSessionName(int uid)
{
    try {
        return GetRecordingSessionName(GetSnapshotHandle(uid));
    } catch (const castrel::Error &e) {
        Warning("ReplayMgr::GetRecordingSessionName(%d) --- Castrel error %s\n", uid,
                Quib_GetErrorName(e.GetCode()));
        Warning("    %s\n", e.what());
        return utf::string();
    }
}

// The map keeps ownership. The pointer is dead after ClearRecordings, which runs in each update,
// so look it up again instead of storing it.
Recording *ReplayMgr::FindRecording(const utf::string &name)
{
    auto it = mRecordings.find(name);
    return it != mRecordings.end() ? it->second : nullptr;
}

// Reads the session name from the library again and answers empty unless a recording is held under
// it.
utf::string ReplayMgr::FindRecordingName(int uid)
{
    utf::string name = GetRecordingSessionName(uid);
    return mRecordings.count(name) != 0 ? name : utf::string();
}

Recording *ReplayMgr::GetRecordingForSnapshot(int uid)
{
    utf::string name = FindRecordingName(uid);
    return name.empty() ? nullptr : FindRecording(name);
}

void ReplayMgr::ClearRecordings()
{
    // Disconnected before the recording it listens to is deleted.
    mActiveRecordingConn.disconnect();
    for (auto &[name, recording] : mRecordings) {
        delete recording;
    }
    mRecordings.clear();
    // The active name goes too, so a caller that needs it must copy it first, as
    // OnUpdateCastrelDone does.
    mActiveRecording.clear();
    mLastRecording.clear();
}

}  // namespace cui
