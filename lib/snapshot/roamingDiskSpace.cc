// Roaming VMs: the room a run needs, estimated from the statistics of earlier runs, watched
// while the VM runs and recorded when it ends; and a drive's throughput.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "dictionary.h"
#include "file.h"
#include "fileIO.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "roamingDiskSpace.h"
#include "roamingSession.h"
#include "str.h"
#include "utilMem.h"

namespace {

const uint64 kReserve = 50ull << 20;
const int kSlots = 5;

uint64 HostFreeSpace(const char *path, Bool doNotAscend)
{
    return File_GetFreeSpace(path, doNotAscend);
}

int64 HostSeconds()
{
    return (int64)time(NULL);
}

RoamingVMDiskSpaceSources sources = {HostFreeSpace, HostSeconds, Hostinfo_SystemTimerUS};
RoamingVMDiskSpaceWatch *watch = NULL;

#define MSG_ID(id) "@&!*@*@(msg.snapshot.roamingVM.diskSpace." id ")"

void FreeWatch()
{
    if (watch != NULL) {
        free(watch->masterConfigPath);
        free(watch->shadowConfigPath);
        free(watch->cacheRoot);
        free(watch);
        watch = NULL;
    }
}

Dictionary *Load(const char *path)
{
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_Load(dict, path, 0)) {
        Dictionary_Free(dict);
        return NULL;
    }
    return dict;
}

std::string SuspendFile(const char *configPath)
{
    char *name = File_ReplaceExtension(configPath, ".vmss", 2, ".rux", ".cfg");
    std::string out = name;
    free(name);
    return out;
}

struct Averages {
    uint64 start = 0;
    uint64 runtime = 0;
    uint64 exit = 0;
};

uint64 NotNegative(int64 value)
{
    return value > 0 ? (uint64)value : 0;
}

// Slots whose four values are all 0 are runs that recorded nothing.
Averages ReadAverages(Dictionary *dict)
{
    int64 sum[4] = {0, 0, 0, 0};
    int counted = 0;
    static const char *const keys[4] = {"start", "runtime", "powerOff", "suspend"};
    for (int slot = 0; slot < kSlots; slot++) {
        int32 v[4];
        bool any = false;
        for (int k = 0; k < 4; k++) {
            v[k] = Dict_GetLongPlain(dict, 0, "roamingVM.diskStats%d.%s", slot, keys[k]);
            any = any || v[k] != 0;
        }
        if (any) {
            counted++;
            for (int k = 0; k < 4; k++) {
                sum[k] += v[k];
            }
        }
    }
    int divisor = counted > 0 ? counted : 1;
    Averages a;
    a.start = NotNegative(sum[0] / divisor);
    a.runtime = NotNegative(sum[1] / divisor);
    uint64 powerOff = NotNegative(sum[2] / divisor);
    uint64 suspend = NotNegative(sum[3] / divisor);
    a.exit = powerOff > suspend ? powerOff : suspend;
    return a;
}

void StartWatch(RoamingVMInfo *info, int endAction, uint64 freeSpace, const Averages &a)
{
    FreeWatch();  // one watch per process: a new run replaces an unfinished one
    watch = (RoamingVMDiskSpaceWatch *)Util_SafeCalloc(1, sizeof *watch);
    watch->masterConfigPath = Util_SafeStrdup(info->masterConfigPath);
    watch->shadowConfigPath = Util_SafeStrdup(info->shadowConfigPath);
    watch->cacheRoot = Util_SafeStrdup(info->cacheRoot);
    watch->endAction = endAction;
    watch->beginFree = watch->baselineFree = watch->prevFree = watch->curFree = freeSpace;
    watch->avgStart = a.start;
    watch->avgRuntime = a.runtime;
    watch->avgExit = a.exit;
    watch->reserve = kReserve;
}

#define NO_ROOM_TO_RUN                                                                        \
    "The computer does not have enough available space on the disk for this virtual machine " \
    "to run. "
#define STOPPED                                                                               \
    "This virtual machine can no longer run and has been stopped because this computer does " \
    "not have enough available space on the disk. "
#define RUNNING_OUT                                                                           \
    "The computer is running out of available space on the disk for this virtual machine to " \
    "run. "
#define MAY_NOT_CLOSE " Otherwise, this virtual machine may not be able to properly close."
#define BUTTON(id) "@&!*@*@(button.snapshot.roamingVM.diskSpace." id ")"

// Asked when there is no room to start: the session may be ended to make some.
void OfferToEndSession(RoamingVMInfo *info, int endAction)
{
    if (endAction == ROAMINGVM_END_KEEP) {
        Msg_Post(MSG_ERROR, MSG_ID("sessionWithSuspendKeep") NO_ROOM_TO_RUN "Free");
    } else if (endAction == ROAMINGVM_END_DISCARD) {
        if (Msg_Question(Msg_YesNoButtons, 0,
                         MSG_ID("sessionWithSuspendDiscard") NO_ROOM_TO_RUN
                         "Remove old and unnecessary files on the computer before starting the "
                         "virtual machine.") == 0) {
            Snapshot_SessionDiscard(info);
        }
    } else if (Msg_Question(Msg_YesNoButtons, 0,
                            MSG_ID("sessionWithSuspendCommit") NO_ROOM_TO_RUN
                            "Do you want to synchronize to the device now?") == 0) {
        Msg_Progress(-1, FALSE, MSG_ID("commitProgress") "Synchronizing virtual machine");
        Snapshot_SessionCommit(info, RoamingVMCommitProgressCb, NULL);
        Msg_Progress(101, FALSE, MSG_ID("commitProgress") "Synchronizing virtual machine");
    }
}

// The question when the VM must stop: 0 stop, 1 continue, anything else neither.
int AskToStop(int action)
{
    if (action == ROAMINGVM_END_KEEP) {
        static const Msg_String buttons[] = {{BUTTON("safeLimitKeepSuspend") "Suspend"},
                                             {BUTTON("safeLimitKeepContinue") "Continue"},
                                             {NULL}};
        return Msg_Question(buttons, 0,
                            MSG_ID("safeLimitKeep") STOPPED
                            "Suspend the virtual machine or remove old and unnecessary files on "
                            "the computer before trying to continue. What do you want to do?");
    }
    if (action == ROAMINGVM_END_DISCARD) {
        static const Msg_String buttons[] = {{BUTTON("safeLimitDiscardShutdown") "Shut Down"},
                                             {BUTTON("safeLimitDiscardContinue") "Continue"},
                                             {NULL}};
        return Msg_Question(buttons, 0,
                            MSG_ID("safeLimitDiscard") STOPPED
                            "Shut down to discard changes to the virtual machine to free up "
                            "space, or remove old and unnecessary files on the computer before "
                            "trying to continue. What do you want to do?");
    }
    static const Msg_String buttons[] = {{BUTTON("safeLimitCommitShutdown") "Shut Down"},
                                         {BUTTON("safeLimitCommitContinue") "Continue"},
                                         {NULL}};
    return Msg_Question(buttons, 0,
                        MSG_ID("safeLimitCommit") STOPPED
                        "Shut down to synchronize the virtual machine to the device to free up "
                        "space, or remove old and unnecessary files on the computer before "
                        "trying to continue. What do you want to do?");
}

void WarnRunningOut(int action)
{
    if (action == ROAMINGVM_END_KEEP) {
        Msg_Post(MSG_ERROR, MSG_ID("warningLimitKeep") RUNNING_OUT
                 "Remove old and unnecessary files on the computer to free up space or suspend "
                 "this virtual machine now." MAY_NOT_CLOSE);
    } else if (action == ROAMINGVM_END_DISCARD) {
        Msg_Post(MSG_ERROR, MSG_ID("warningLimitDiscard") RUNNING_OUT
                 "Remove old and unnecessary files on the computer or shut down to discard the "
                 "changes to this virtual machine to free up space." MAY_NOT_CLOSE);
    } else {
        Msg_Post(MSG_ERROR, MSG_ID("warningLimitCommit") RUNNING_OUT
                 "Remove old and unnecessary files on the computer or shut down to synchronize "
                 "the virtual machine to free up space." MAY_NOT_CLOSE);
    }
}

}  // namespace

void RoamingVMSetDiskSpaceSources(const RoamingVMDiskSpaceSources *s)
{
    sources = s != NULL
                  ? *s
                  : RoamingVMDiskSpaceSources{HostFreeSpace, HostSeconds, Hostinfo_SystemTimerUS};
}

const RoamingVMDiskSpaceWatch *RoamingVMGetDiskSpaceWatch(void)
{
    return watch;
}

void RoamingVMCommitProgressCb(void *, int percent)
{
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    Msg_Progress(percent, FALSE, MSG_ID("commitProgress") "Synchronizing virtual machine");
}

SnapshotError Snapshot_BeginRoamingVMDiskSpaceCheck(RoamingVMInfo *info, int endAction)
{
    if (info == NULL || !Snapshot_IsRoamingVM(info->masterConfigPath)) {
        return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    Dictionary *master = Load(info->masterConfigPath);
    if (master == NULL) {
        return SnapshotMakeError(SNAPSHOTERR_MASTERCORRUPT, 0);
    }
    Dictionary *shadow = NULL;
    if (File_Exists(info->shadowConfigPath) && (shadow = Load(info->shadowConfigPath)) == NULL) {
        Dictionary_Free(master);
        return SnapshotMakeError(SNAPSHOTERR_SHADOWCORRUPT, 0);
    }
    Averages a = ReadAverages(shadow != NULL ? shadow : master);
    int sessions = Dict_GetLongPlain(master, 0, "roamingVM.session.count");
    Dictionary_Free(master);
    if (shadow != NULL) {
        Dictionary_Free(shadow);
    }
    uint64 needed = a.start + a.exit + kReserve + 60 * a.runtime;
    uint64 freeSpace = sources.freeSpace(".", FALSE);
    if (freeSpace >= needed) {
        StartWatch(info, endAction, freeSpace, a);
        return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    if (sessions == 0) {
        Msg_Post(MSG_ERROR, MSG_ID("noSession") NO_ROOM_TO_RUN
                 "Remove old and unnecessary files on the computer before starting the virtual "
                 "machine.");
        return SnapshotMakeError(SNAPSHOTERR_MEM, 0);
    }
    if (File_Exists(SuspendFile(info->shadowConfigPath).c_str())) {
        StartWatch(info, endAction, freeSpace, a);  // the suspended session may resume
        return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    OfferToEndSession(info, endAction);
    return SnapshotMakeError(SNAPSHOTERR_MEM, 0);
}

void Snapshot_ResetRoamingVMDiskSpaceBaseline(void)
{
    if (watch == NULL) {
        return;
    }
    uint64 freeSpace = sources.freeSpace(watch->cacheRoot, TRUE);
    int64 now = sources.secondsNow();
    watch->baselineFree = watch->prevFree = watch->curFree = freeSpace;
    watch->baselineTime = watch->prevTime = watch->curTime = now;
}

namespace {

// Bytes per second consumed between an earlier measurement and the latest.
uint64 Rate(uint64 earlierFree, int64 earlierTime)
{
    if (earlierFree <= watch->curFree || watch->curTime == earlierTime) {
        return 0;
    }
    return (earlierFree - watch->curFree) / (uint64)(watch->curTime - earlierTime);
}

void Measure()
{
    watch->curFree = sources.freeSpace(watch->cacheRoot, TRUE);
    watch->curTime = sources.secondsNow();
}

}  // namespace

Bool Snapshot_CheckRoamingVMDiskSpace(Bool *powerOff)
{
    if (watch == NULL) {
        return FALSE;
    }
    watch->prevFree = watch->curFree;
    watch->prevTime = watch->curTime;
    Measure();
    uint64 rate = (Rate(watch->baselineFree, watch->baselineTime) +
                   Rate(watch->prevFree, watch->prevTime) + watch->avgRuntime) /
                  3;
    uint64 stop = watch->avgExit + watch->reserve + 60 * rate;
    uint64 warning = watch->avgExit + watch->reserve + 600 * rate;
    while (watch->curFree < stop) {
        int answer = AskToStop(watch->endAction);
        if (answer == 0) {
            if (powerOff != NULL) {
                *powerOff = watch->endAction != ROAMINGVM_END_KEEP;
            }
            return TRUE;
        }
        if (answer != 1) {
            return FALSE;
        }
        Measure();
        if (watch->curFree >= stop) {
            return FALSE;
        }
    }
    if (watch->curFree < warning) {
        WarnRunningOut(watch->endAction);
    }
    return FALSE;
}

SnapshotError Snapshot_FinishRoamingVMDiskSpaceCheck(void)
{
    static const char name[] = "Snapshot_FinishRoamingVMDiskSpaceCheck";
    if (watch == NULL || !Snapshot_IsRoamingVM(watch->masterConfigPath)) {
        FreeWatch();
        return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    }
    Measure();
    uint64 start =
        watch->beginFree > watch->baselineFree ? watch->beginFree - watch->baselineFree : 0;
    uint64 runtime = watch->baselineFree > watch->prevFree && watch->prevTime != watch->baselineTime
                         ? (watch->baselineFree - watch->prevFree) /
                               (uint64)(watch->prevTime - watch->baselineTime)
                         : 0;
    uint64 end = watch->prevFree > watch->curFree ? watch->prevFree - watch->curFree : 0;
    Dictionary *shadow = Load(watch->shadowConfigPath);
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    if (shadow == NULL) {
        err = SnapshotMakeError(SNAPSHOTERR_SHADOWCORRUPT, 0);
    } else {
        int slot = Dict_GetLongPlain(shadow, 0, "roamingVM.diskStats.oldestDiskStats");
        slot = slot >= 0 && slot < kSlots ? slot : 0;
        bool suspended = File_Exists(SuspendFile(watch->shadowConfigPath).c_str());
        Dict_SetLongPlain(shadow, (int32)start, "roamingVM.diskStats%d.start", slot);
        Dict_SetLongPlain(shadow, (int32)runtime, "roamingVM.diskStats%d.runtime", slot);
        Dict_SetLongPlain(shadow, (int32)end, "roamingVM.diskStats%d.%s", slot,
                          suspended ? "suspend" : "powerOff");
        Dict_SetLongPlain(shadow, (slot + 1) % kSlots, "roamingVM.diskStats.oldestDiskStats");
        if (!Dictionary_WriteSync(shadow, watch->shadowConfigPath)) {
            Log("ROAMINGVM:  %s: Unable to update shadow config file\n", name);
            err = SnapshotMakeError(SNAPSHOTERR_SHADOWWRITE, 0);
        }
        Dictionary_Free(shadow);
    }
    FreeWatch();
    return err;
}

namespace {

const size_t kSpeedBlock = 64 * 1024;

// A new test file beside path: unbuffered first, buffered when the drive refuses that.
bool OpenSpeedFile(const std::string &dir, bool unbuffered, FileIODescriptor *fd, std::string *file,
                   int *number)
{
    for (;; *number += 23) {
        *file = dir + "/ombrix-speedtest-" + std::to_string(*number) + ".tmp";
        int access = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_SYNC |
                     (unbuffered ? FILEIO_OPEN_UNBUFFERED : 0);
        FileIOResult r = FileIO_Open(fd, file->c_str(), access, FILEIO_OPEN_CREATE_SAFE);
        if (r == FILEIO_SUCCESS) {
            return true;
        }
        if (r == FILEIO_OPEN_ERROR_EXIST) {
            continue;
        }
        if (!unbuffered) {
            Warning("Speed test: Unable to test: %d\n", r);
            return false;
        }
        Warning("Speed test: Unbuf open failed; retrying buffered\n");
        unbuffered = false;
    }
}

bool EndsWriting(FileIOResult r)
{
    return r == FILEIO_WRITE_ERROR_FBIG || r == FILEIO_WRITE_ERROR_NOSPC ||
           r == FILEIO_WRITE_ERROR_DQUOT;
}

}  // namespace

Bool Snapshot_TestDriveSpeed(const char *path, int durationMs, int readPercent, int *kbps)
{
    static const char name[] = "Snapshot_TestDriveSpeed";
    if (path == NULL || kbps == NULL || durationMs < 0 || readPercent < 0 || readPercent > 100) {
        return FALSE;
    }
    char *dirPart = NULL;
    File_GetPathName(path, &dirPart, NULL);
    std::string dir = dirPart != NULL && *dirPart != '\0' ? dirPart : ".";
    free(dirPart);
    Log("ROAMINGVM:  %s: Beginning test (%d ms) for %s\n", name, durationMs, path);
    uint8 *buf = (uint8 *)aligned_alloc(4096, kSpeedBlock);
    memset(buf, 1, kSpeedBlock);
    bool unbuffered = true;
    int number = 7;
    Bool ok = FALSE;
    for (;;) {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        std::string file;
        if (!OpenSpeedFile(dir, unbuffered, &fd, &file, &number)) {
            break;
        }
        VmTimeType t0 = sources.timerUS();
        VmTimeType end = t0 + (VmTimeType)durationMs * 1000;
        VmTimeType writeEnd = t0 * readPercent / 100 + end * (100 - readPercent) / 100;
        uint64 written = 0;
        bool retry = false;
        bool failed = false;
        do {
            size_t done = 0;
            FileIOResult r = FileIO_Write(&fd, buf, kSpeedBlock, &done);
            if (r == FILEIO_SUCCESS) {
                written += done;
            } else if (EndsWriting(r)) {
                break;
            } else if (written == 0 && unbuffered) {
                Warning("Speed test: first unbuf write failed; retrying buffered\n");
                retry = true;
                break;
            } else {
                Warning("Speed test: write failed with code %d\n", r);
                failed = true;
                break;
            }
        } while (sources.timerUS() < writeEnd);
        VmTimeType now = sources.timerUS();
        uint64 total = written;
        if (!retry && !failed) {
            Log("ROAMINGVM:  %s: %d bytes written in %d msec\n", name, (int)written,
                (int)((now - t0) / 1000));
        }
        if (!retry && !failed && readPercent > 0) {
            VmTimeType readStart = now;
            uint64 read = 0;
            FileIO_Seek(&fd, 0, FILEIO_SEEK_BEGIN);
            while (sources.timerUS() < end) {
                size_t got = 0;
                FileIOResult r = FileIO_Read(&fd, buf, kSpeedBlock, &got);
                read += got;
                if (r == FILEIO_READ_ERROR_EOF || got == 0) {
                    break;
                }
                if (r != FILEIO_SUCCESS) {
                    Log("ROAMINGVM:  %s: read failed with code %d\n", name, r);
                    failed = true;
                    break;
                }
            }
            now = sources.timerUS();
            total += read;
            if (!failed) {
                Log("ROAMINGVM:  %s: %d bytes read in %d msec\n", name, (int)read,
                    (int)((now - readStart) / 1000));
                Log("ROAMINGVM:  %s: %d bytes read+written in %d msec\n", name, (int)total,
                    (int)((now - t0) / 1000));
            }
        }
        FileIO_Close(&fd);
        File_UnlinkNoFollowIfExists(file.c_str());
        if (retry) {
            unbuffered = false;
            number += 23;
            continue;
        }
        if (!failed) {
            // A test cut short within a millisecond counts as one millisecond.
            VmTimeType ms = (now - t0) / 1000 > 0 ? (now - t0) / 1000 : 1;
            *kbps = (int)((total / 1024) * 1000 / (uint64)ms);
            Log("ROAMINGVM:  %s: %d KBps\n", name, *kbps);
            ok = TRUE;
        }
        break;
    }
    free(buf);
    return ok;
}

Bool Snapshot_RoamingVMDriveIsFast(const char *configPath, Bool checkRoaming)
{
    if (checkRoaming) {
        RoamingVMInfo *info = NULL;
        SnapshotError err = Snapshot_InitRoamingVMCache(configPath, FALSE, &info);
        if (!SNAPSHOT_IS_SUCCESS(err) || info == NULL) {
            return TRUE;
        }
        Snapshot_FreeRoamingVMInfo(info);
    }
    for (int durationMs : {500, 1000, 1000}) {
        int kbps = 0;
        if (!Snapshot_TestDriveSpeed(configPath, durationMs, 0, &kbps)) {
            return FALSE;
        }
        if (kbps > 2500) {
            return TRUE;
        }
    }
    return FALSE;
}
