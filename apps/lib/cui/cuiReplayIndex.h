// One entry of a recording: a snapshot of the VM's tree that carries replay data, read once
// through the automation API. Replay snapshots (kinds 0-3) are where a replay can start;
// index points (kinds 4, 5) are screenshots taken while recording, kind 5 a user's marker.
#pragma once

#include "castrelMsg.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace castrel {
class Error;
}

namespace cui {

class Error;
class VM;

struct ReplayPoint {
    int64 brCnt = 0;
    int64 eip = 0;
    int64 ecx = 0;
};

// The two-line warning of a failed automation call made by where.
void LogCastrelError(const char *where, QuibError err);
// An automation failure as it came; any other as a plain failure.
castrel::Error AsCastrelError(const Error &error);
// Text the VM process sent, with bytes that are not UTF-8 replaced; null gives "".
utf::string RepairedText(const char *text);

class ReplayIndex {
public:
    enum Kind {
        KIND_PLAIN = 0,
        KIND_NAMED = 1,
        KIND_REPLAY = 2,
        KIND_FLAGGED = 3,
        KIND_INDEX_POINT = 4,
        KIND_MARKER = 5,
    };
    static const int TYPE_SCREENSHOT = 3;

    // What the entry's snapshot answered; values not read are 0 or empty.
    struct Properties {
        uint64 elapsedMicroseconds = 0;
        ReplayPoint point;
        int type = 0;
        int clientFlags = 0;
        utf::string fileName;
        utf::string name;
        utf::string description;
    };

    // Reads the snapshot uid of vm's tree; failures are logged and leave their values 0.
    ReplayIndex(VM *vm, int uid);
    ReplayIndex(VM *vm, int uid, const Properties &properties);

    static int KindOf(int type, int clientFlags);
    // Whether a's time is less than b's: the order of a recording's lists.
    static bool IsEarlier(const ReplayIndex *a, const ReplayIndex *b);

    double GetTime() const { return mTime; }
    int GetUID() const { return mUID; }
    int GetKind() const { return mKind; }
    utf::string GetFileName() const { return mFileName; }
    utf::string GetName() const { return mName; }
    utf::string GetDescription() const { return mDescription; }
    ReplayPoint GetReplayPoint() const { return {mBrCnt, mEip, mEcx}; }
    void Rebase(double start) { mTime -= start; }

private:
    void Apply(const Properties &properties);

    VM *mVM;
    int mUID;
    double mTime = 0.0;
    int64 mBrCnt = 0;
    int64 mEip = 0;
    int64 mEcx = 0;
    int mKind = KIND_PLAIN;
    utf::string mFileName;
    utf::string mName;
    utf::string mDescription;
};

}  // namespace cui
