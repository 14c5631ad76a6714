// Recordings rebuilt from a list of snapshot records as the VM process may report them: each
// record files one entry under its session, every recording is then arranged (one without a
// replay snapshot is dropped), and the lookups and time texts are asked at every entry's time
// and at odd ones. Every arranged recording keeps sorted lists that start at 0, its markers
// among its index points, an end no earlier than its last snapshot, and answers with uids it
// holds.
//
// Input: per record 12 bytes: a session byte (values above 3 give no session: skipped), a
// type byte, a client-flags byte, a uid byte and the elapsed time, 8 bytes little-endian
// microseconds; records past the 256th are ignored.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "cuiRecording.h"
#include "cuiReplayIndex.h"
#include "cuiReplayMgr.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const size_t kRecordSize = 12;
// Every entry's time is looked up and formatted: past 256 records an input only repeats what
// fewer reach, at a cost that grows with the square of the count.
const size_t kMaxRecords = 256;

void Check(bool holds)
{
    if (!holds) {
        abort();
    }
}

bool Sorted(const std::vector<cui::ReplayIndex *> &entries)
{
    for (size_t i = 1; i < entries.size(); i++) {
        if (entries[i]->GetTime() < entries[i - 1]->GetTime()) {
            return false;
        }
    }
    return true;
}

void CheckUid(const cui::Recording &recording, int uid)
{
    Check(uid == -1 || recording.HasEntry(uid));
}

void CheckRecording(const cui::Recording &recording)
{
    const auto &snapshots = recording.GetSnapshots();
    const auto &points = recording.GetIndexPoints();
    Check(!snapshots.empty() && snapshots.front()->GetTime() == 0.0);
    Check(Sorted(snapshots) && Sorted(points) && Sorted(recording.GetMarkers()));
    std::set<const cui::ReplayIndex *> pointSet(points.begin(), points.end());
    for (const cui::ReplayIndex *marker : recording.GetMarkers()) {
        Check(pointSet.count(marker) == 1 && marker->GetKind() == cui::ReplayIndex::KIND_MARKER);
    }
    Check(recording.GetEndTime() >= snapshots.back()->GetTime());
    std::vector<double> times = {-1.0, NAN, INFINITY, recording.GetEndTime() + 0.5};
    for (const auto *list : {&snapshots, &points}) {
        for (const cui::ReplayIndex *entry : *list) {
            times.push_back(entry->GetTime());
        }
    }
    for (double t : times) {
        CheckUid(recording, recording.SnapshotAtTime(t));
        CheckUid(recording, recording.MarkerAtTime(t));
        CheckUid(recording, recording.NextSnapshotAfter(t));
        CheckUid(recording, recording.GetPreviousSnapshotForTime(t));
        const cui::ReplayIndex *before = recording.GetIndexPointBefore(t);
        Check(points.empty() ? before == nullptr : pointSet.count(before) == 1);
        Check(strlen(cui::ReplayMgr::FormatTime(t).c_str()) == 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::map<std::string, std::unique_ptr<cui::Recording>> recordings;
    size = std::min(size, kMaxRecords * kRecordSize);
    for (size_t at = 0; at + kRecordSize <= size; at += kRecordSize) {
        const uint8_t *r = data + at;
        if (r[0] > 3) {
            continue;
        }
        cui::ReplayIndex::Properties p;
        p.type = r[1];
        p.clientFlags = r[2];
        memcpy(&p.elapsedMicroseconds, r + 4, 8);
        std::unique_ptr<cui::Recording> &recording = recordings[std::string(1, 'A' + r[0])];
        if (!recording) {
            recording = std::make_unique<cui::Recording>(nullptr);
        }
        recording->AddEntry(std::make_unique<cui::ReplayIndex>(nullptr, r[3], p));
    }
    for (auto it = recordings.begin(); it != recordings.end();) {
        try {
            it->second->ArrangeEntries();
            CheckRecording(*it->second);
            ++it;
        } catch (const std::runtime_error &) {
            Check(it->second->GetSnapshots().empty());
            it = recordings.erase(it);
        }
    }
    return 0;
}
