// The VM's record/replay state. Each recording is kept as replay snapshots of the VM's own
// tree (client flags 0x2, a replay record whose log names the session, a checkpoint of the
// configuration that a revert restores, powered on). The state changes by the steps of the
// test switch ombrix.test.recordReplaySteps (a comma list), one step each time the process
// gets SIGUSR1:
//
//   record      a recording of a new session begins: its first replay snapshot, events 25, 12
//   snapshot    another replay snapshot of the session recorded, one second later: event 25
//   point       an index point of the session recorded, one second later: event 25;
//               point:marker a user marker
//   move        the position moves one second (recording: the clock runs on); no event
//   end         the recording or replay ends: event 13 or 15
//   forget      the active session's replay snapshots are deleted, the state stays: event 25
//   replay:N    the Nth recorded session (from 1) is replayed from its start: event 14;
//               replay:NAME replays a session of that name (one the tree need not hold)
//   attach, detach, marker   the debugger events 29 and 30, the time-marker event 27 of
//               an unknown marker; marker:stop reports the stop marker (kind 1, id 0)
//   devices     the cached properties were refreshed: event 26
//
// The record-state request (143) answers the position (4211) and state time (4232) in
// microseconds of the recording clock and the recording's size (4230); the runtime-property
// refresh (129) and the handle state (50) report the state word (224) and the active
// session (264).
#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "dumper.h"
#include "rux.h"
#include "snapshot.h"
#include "snapshotCreateContext.h"
#include "snapshotDelete.h"

namespace rux {

namespace {

#define OP_REFRESH_RUNTIME_PROPERTIES 129
#define OP_GET_RECORD_STATE 143

const int32 kStateLive = 0;
const int32 kStateRecording = 1;
const int32 kStateReplaying = 2;
const int kReplayClientFlags = 0x2;
const int kPoweredOnType = 1;
const int kScreenshotType = 3;
const int kMarkerClientFlags = 0x10;
const int64 kSecond = 1000000;
const int64 kBytesPerSnapshot = 4096;

struct Session {
    std::string name;
    int firstUid = 0;
    int64 startUs = 0;
    int snapshots = 0;
};

struct RecordState {
    int32 state = kStateLive;
    std::string active;
    int64 clockUs = kSecond;  // the recording clock, never 0 so that starts show
    int64 positionUs = 0;
    std::vector<Session> sessions;
    size_t nextStep = 0;
};

RecordState rr;
volatile sig_atomic_t stepsAsked = 0;

void OnStepSignal(int)
{
    stepsAsked = stepsAsked + 1;
}

Session *ActiveSession()
{
    for (Session &s : rr.sessions) {
        if (s.name == rr.active) {
            return &s;
        }
    }
    return NULL;
}

// A replay snapshot (or with type 3 an index point) at the clock: a new log (and session)
// without base, else base's. A session's later replay snapshots carry their number, as
// "Recording 1 (2)".
bool TakeReplaySnapshot(const Session *base, Session *made, int type = kPoweredOnType,
                        int clientFlags = kReplayClientFlags)
{
    std::string name = "Recording " + std::to_string(rr.sessions.size() + (base == NULL));
    if (base != NULL && type != kScreenshotType) {
        name += " (" + std::to_string(base->snapshots + 1) + ")";
    }
    char *checkpoint = NULL;
    SnapshotCreateContext *ctx = NULL;
    SnapshotError err = Snapshot_BeginCreate(opts.cfgPath.c_str(), rux.klState, NULL, name.c_str(),
                                             "", type, clientFlags, &checkpoint, &ctx);
    if (SNAPSHOT_IS_SUCCESS(err) && type != kScreenshotType) {
        err = Recording_WriteCheckpoint(checkpoint);
    }
    free(checkpoint);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = Snapshot_AddVPlay(ctx, (uint64)rr.clockUs, 0, 0, 0, base == NULL, base == NULL,
                                base != NULL ? base->firstUid : 0);
    }
    int uid = ctx != NULL ? Snapshot_CreateContextGetUID(ctx) : 0;
    // The library names a new session after its log.
    std::string session = SNAPSHOT_IS_SUCCESS(err) && ctx->node->vplays[0].sessionName != NULL
                              ? ctx->node->vplays[0].sessionName
                              : "";
    if (ctx != NULL) {
        SnapshotError end = Snapshot_EndCreate(ctx, SNAPSHOT_IS_SUCCESS(err), FALSE, &uid);
        err = SNAPSHOT_IS_SUCCESS(err) ? end : err;
    }
    LogLine("recording: replay snapshot %d at %lld us: %s\n", uid, (long long)rr.clockUs,
            Snapshot_Err2String(err));
    if (SNAPSHOT_IS_SUCCESS(err) && made != NULL) {
        made->name = session;
        made->firstUid = uid;
        made->startUs = rr.clockUs;
        made->snapshots = 1;
    }
    return SNAPSHOT_IS_SUCCESS(err);
}

void Record()
{
    Session session;
    if (!TakeReplaySnapshot(NULL, &session)) {
        return;
    }
    rr.sessions.push_back(session);
    rr.state = kStateRecording;
    rr.active = session.name;
    rr.positionUs = rr.clockUs;
    Events_SendSnapshotUpdate();
    Events_SendToAll(12);
}

void Snapshot()
{
    Session *session = ActiveSession();
    rr.clockUs += kSecond;
    if (session == NULL || !TakeReplaySnapshot(session, NULL)) {
        return;
    }
    session->snapshots++;
    rr.positionUs = rr.clockUs;
    Events_SendSnapshotUpdate();
}

// An index point of the session (a marker with the marker flag), one second later.
void Point(bool marker)
{
    Session *session = ActiveSession();
    rr.clockUs += kSecond;
    if (session == NULL ||
        !TakeReplaySnapshot(session, NULL, kScreenshotType, marker ? kMarkerClientFlags : 0)) {
        return;
    }
    rr.positionUs = rr.clockUs;
    Events_SendSnapshotUpdate();
}

void Replay(const std::string &which)
{
    char *end = NULL;
    unsigned long index = strtoul(which.c_str(), &end, 10);
    bool numbered = !which.empty() && *end == '\0';
    if (numbered && (index == 0 || index > rr.sessions.size())) {
        LogLine("recording: no session %s to replay\n", which.c_str());
        return;
    }
    const Session *session = numbered ? &rr.sessions[index - 1] : NULL;
    rr.state = kStateReplaying;
    rr.active = session != NULL ? session->name : which;
    rr.positionUs = session != NULL ? session->startUs : 0;
    Events_SendToAll(14);
}

void End()
{
    if (rr.state == kStateLive) {
        return;
    }
    uint32 event = rr.state == kStateRecording ? 13 : 15;
    rr.state = kStateLive;
    rr.active.clear();
    Events_SendToAll(event);
}

// The session's first snapshot with the later ones, its children.
void Forget()
{
    Session *session = ActiveSession();
    if (session == NULL || session->snapshots == 0) {
        return;
    }
    SnapshotError err =
        Snapshot_Delete(opts.cfgPath.c_str(), rux.klState, NULL, &session->firstUid, 1, TRUE, TRUE);
    LogLine("recording: session %s deleted: %s\n", session->name.c_str(), Snapshot_Err2String(err));
    session->snapshots = 0;
    Events_SendSnapshotUpdate();
}

// The marker's kind and id, both 64-bit.
std::string MarkerBody(int64 kind, int64 id)
{
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    QuibPropertyList_SetInt64(&list, 4221, kind);
    QuibPropertyList_SetInt64(&list, 4233, id);
    return Automation_ListBody(&list);
}

void RunStep(const std::string &step)
{
    LogLine("recording: step %s\n", step.c_str());
    std::vector<std::string> parts = Fields(step, 2);
    if (parts[0] == "record") {
        Record();
    } else if (parts[0] == "snapshot") {
        Snapshot();
    } else if (parts[0] == "point") {
        Point(parts[1] == "marker");
    } else if (parts[0] == "move") {
        rr.positionUs += kSecond;
        rr.clockUs = rr.state == kStateRecording ? rr.positionUs : rr.clockUs;
    } else if (parts[0] == "end") {
        End();
    } else if (parts[0] == "forget") {
        Forget();
    } else if (parts[0] == "replay") {
        Replay(parts[1]);
    } else if (parts[0] == "attach") {
        Events_SendToAll(29);
    } else if (parts[0] == "detach") {
        Events_SendToAll(30);
    } else if (parts[0] == "devices") {
        Events_SendToAll(26);
    } else if (parts[0] == "marker" && parts[1] == "stop") {
        Events_SendToAll(27, MarkerBody(1, 0));
    } else if (parts[0] == "marker" && parts[1].find('/') != std::string::npos) {
        // marker:KIND/ID
        Events_SendToAll(27,
                         MarkerBody(strtoll(parts[1].c_str(), NULL, 10),
                                    strtoll(parts[1].c_str() + parts[1].find('/') + 1, NULL, 10)));
    } else if (parts[0] == "marker") {
        Events_SendToAll(27);
    }
}

std::string RecordStateBody()
{
    const Session *session = ActiveSession();
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    QuibPropertyList_SetInt64(&list, 4211, rr.positionUs);
    QuibPropertyList_SetInt64(&list, 4232, rr.positionUs);
    QuibPropertyList_SetInt64(&list, 4230,
                              session != NULL ? session->snapshots * kBytesPerSnapshot : 0);
    return Automation_ListBody(&list);
}

std::string RuntimeBody()
{
    QuibPropertyList list;
    QuibPropertyList_Initialize(&list);
    QuibPropertyList_SetInteger(&list, 129, Power_ExecState() == "poweredOn" ? 0x8 : 0x4);
    Recording_AddState(&list);
    return Automation_ListBody(&list);
}

}  // namespace

SnapshotError Recording_WriteCheckpoint(const char *path)
{
    Dumper *d = Dumper_Create(NULL, NULL);
    if (d == NULL) {
        return SnapshotMakeError(SNAPSHOTERR_DUMPER, 0);
    }
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_DUMPER, 0);
    if (Dumper_BeginSave(d, 1, path, FALSE, 0)) {
        if (Dumper_BeginGroup(d, "Snapshot")) {
            err = Snapshot_DumpConfig(opts.cfgPath.c_str(), rux.klState, NULL, d);
            if (!Dumper_EndGroup(d) && SNAPSHOT_IS_SUCCESS(err)) {
                err = SnapshotMakeError(SNAPSHOTERR_DUMPER, 0);
            }
        }
        if (!Dumper_EndSave(d, 1) && SNAPSHOT_IS_SUCCESS(err)) {
            err = SnapshotMakeError(SNAPSHOTERR_DUMPER, 0);
        }
    }
    Dumper_Destroy(d);
    return err;
}

void Recording_AddState(QuibPropertyList *list)
{
    QuibPropertyList_SetInteger(list, 224, rr.state);
    QuibPropertyList_SetString(list, 264, rr.active.c_str());
}

void Recording_Start()
{
    struct sigaction action = {};
    action.sa_handler = OnStepSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, NULL);
}

void Recording_RunPending()
{
    std::vector<std::string> steps;
    std::stringstream list(Setting("ombrix.test.recordReplaySteps"));
    for (std::string step; std::getline(list, step, ',');) {
        steps.push_back(step);
    }
    while (stepsAsked > 0) {
        stepsAsked = stepsAsked - 1;
        if (rr.nextStep < steps.size()) {
            RunStep(steps[rr.nextStep++]);
        } else {
            LogLine("recording: no step left\n");
        }
    }
}

bool Recording_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message)
{
    (void)message;
    std::string body;
    switch (header.opCode) {
        case OP_GET_RECORD_STATE:
            body = RecordStateBody();
            break;
        case OP_REFRESH_RUNTIME_PROPERTIES:
            body = RuntimeBody();
            break;
        default:
            return false;
    }
    Automation_Reply(fd, &header, QUIB_OK, body.data(), (uint32)body.size());
    return true;
}

}  // namespace rux
