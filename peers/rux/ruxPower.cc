// Power: requests written into rux/execState/new change the execution state. A suspend saves
// the state file, a checkpoint holding a PNG picture of the guest's screen, and records it in
// the configuration, where the host finds the VM suspended; a power-on resumes from it and
// clears it. Power-off writes the NVRAM file. Both files are written through the snapshot library,
// encrypted with the VM's own key when the configuration is encrypted. Migration commands are
// answered done.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dumper.h"
#include "encFile.h"
#include "rux.h"
#include "ruxPattern.h"
#include "snapshot.h"
#include "snapshotInt.h"
#include "snapshotQuery.h"

namespace rux {

bool Power_WriteVMFile(const std::string &path, const std::string &text)
{
    EncFile *file = NULL;
    SnapshotError err = Snapshot_RUXEncFileCreate(opts.cfgPath.c_str(), rux.klState, NULL,
                                                  path.c_str(), TRUE, &file);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        LogLine("cannot create %s: %s\n", path.c_str(), Snapshot_Err2String(err));
        return false;
    }
    size_t written = 0;
    bool ok = EncFile_Write(file, text.data(), text.size(), &written) == FILEIO_SUCCESS &&
              written == text.size();
    ok = EncFile_Close(file) == 0 && ok;
    if (!ok) {
        LogLine("cannot write %s\n", path.c_str());
    }
    return ok;
}

namespace {

// The configuration's "nvram" file, beside it unless absolute.
std::string NvramPath()
{
    char path[DUDO_PATH_BUF_SIZE];
    std::string name;
    if (At("rux/cfgState/val/nvramFileName", path) >= 0) {
        name = Text(path);
    }
    if (name.empty()) {
        return CfgSibling(".nvram");
    }
    if (name[0] == '/') {
        return name;
    }
    size_t slash = opts.cfgPath.rfind('/');
    return slash == std::string::npos ? name : opts.cfgPath.substr(0, slash + 1) + name;
}

// The state file is created with the configuration's encryption, as the VM's other files.
void *OpenStateFile(Dumper *dumper, const char *path, Bool, int, void *)
{
    return Snapshot_RUXDumperOpen(opts.cfgPath.c_str(), rux.klState, NULL, path, TRUE, dumper)
               ? dumper->handle
               : NULL;
}

bool WriteScreen(Dumper *d, int32 i, const SuspendScreen &s)
{
    const char *block = i == 0 ? "imageData" : "checkpoint.mks.screenshot";
    return Dumper_BeginWriteBlock(d, block, i == 0 ? -1 : i, -1, s.size, 0) &&
           Dumper_WriteBlock(d, s.bytes, s.size) == s.size && Dumper_EndWriteBlock(d) &&
           Dumper_WriteItem(d, "checkpoint.mks.displayTopology.displayId", i, -1, &s.displayId,
                            2) &&
           Dumper_WriteItem(d, "checkpoint.mks.displayTopology.isPrimary", i, -1, &s.isPrimary,
                            2) &&
           Dumper_WriteItem(d, "checkpoint.mks.displayTopology.positionX", i, -1, &s.x, 4) &&
           Dumper_WriteItem(d, "checkpoint.mks.displayTopology.positionY", i, -1, &s.y, 4);
}

// The picture of the guest's screen a suspend saves: the pattern of the screen last shown in a
// console window, the part shown; the console's first screen at 640 x 480 when none was.
std::string SuspendPicture()
{
    long long screen = 0, r[4] = {0, 0, 640, 480};
    Display_ShownScreen(&screen, r);
    std::string png;
    const bool ok = Screen_EncodePng(
        unsigned(std::max(0LL, r[2] - r[0])), unsigned(std::max(0LL, r[3] - r[1])),
        [&](unsigned x, unsigned y) {
            return TestPatternPixel(screen, r[0] + x, r[1] + y) & 0xFFFFFFu;
        },
        &png);
    LogLine("suspend picture: %s\n",
            ok ? (std::to_string(r[2] - r[0]) + " x " + std::to_string(r[3] - r[1]) +
                  " of screen " + std::to_string(screen))
                     .c_str()
               : "none");
    return ok ? png : std::string();
}

void Suspend()
{
    std::string vmss = CfgSibling(".vmss");
    std::string screen = Setting("ombrix.test.suspendScreen");
    if (screen.empty() && Setting("ombrix.test.suspendScreens") != "none") {
        screen = SuspendPicture();
    }
    const SuspendScreen primary = {(const uint8 *)screen.data(), screen.size(), 0, 1, 0, 0};
    bool written = DuiModel_WriteSuspendScreens(vmss) ||
                   (screen.empty() ? Power_WriteVMFile(vmss, "suspended\n")
                                   : Power_WriteScreensStateFile(vmss, {primary}));
    if (!written) {
        return;
    }
    SnapshotError err =
        Snapshot_SetVMState(opts.cfgPath.c_str(), rux.klState, NULL, vmss.c_str(), FALSE);
    LogLine("suspend state recorded: %s\n", Snapshot_Err2String(err));
}

bool HasSuspendState()
{
    SnapshotInfo *info = NULL;
    SnapshotError err = Snapshot_GetSnapshotInfo(opts.cfgPath.c_str(), rux.klState, NULL, &info);
    bool suspended = SNAPSHOT_IS_SUCCESS(err) && info->hasSuspendState;
    Snapshot_FreeSnapshotInfo(info);
    return suspended;
}

// A power-on of a suspended VM resumes from its state file, which is then spent.
void ResumeIfSuspended()
{
    if (!HasSuspendState()) {
        return;
    }
    SnapshotError err = Snapshot_SetVMState(opts.cfgPath.c_str(), rux.klState, NULL, NULL, FALSE);
    LogLine("resumed: %s\n", Snapshot_Err2String(err));
    if (SNAPSHOT_IS_SUCCESS(err)) {
        unlink(CfgSibling(".vmss").c_str());
    }
}

// ombrix.test.revertInUse=N: the first N power-off requests (a revert of the running VM
// begins with one) are refused as "in use" (-60).
bool RefuseAsInUse(const char *element)
{
    static int refused = 0;
    if (refused >= atoi(Setting("ombrix.test.revertInUse", "0").c_str())) {
        return false;
    }
    refused++;
    LogLine("power-off refused as in use (%d)\n", refused);
    RefuseRequest(element, "rux/execState/new", "-60", "The virtual machine appears to be in use");
    return true;
}

// The files are in place before the host hears of the new state.
void WriteStateFiles(const std::string &state)
{
    if (state == "poweredOff") {
        Power_WriteVMFile(NvramPath(), "nvram\n");
    } else if (state == "suspended") {
        DuiModel_HoldSuspend();
        Suspend();
    } else if (state == "poweredOn" && Power_ExecState() != "poweredOn") {
        ResumeIfSuspended();
    }
}

// ombrix.test.softPowerOffHeldMs=N: a soft power-off stays in progress for N ms, as a guest
// shutting down would, and is then answered.
struct HeldPowerOff {
    std::string element;
    std::chrono::steady_clock::time_point due;
};
std::optional<HeldPowerOff> heldSoftPowerOff;

bool HoldSoftPowerOff(const char *element)
{
    long long ms = atoll(Setting("ombrix.test.softPowerOffHeldMs", "0").c_str());
    if (ms <= 0) {
        return false;
    }
    LogLine("soft power-off held\n");
    heldSoftPowerOff =
        HeldPowerOff{element, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)};
    return true;
}

// A helper VM's run (the configuration's "helperTest.line<N>" keys): a while after the
// power-on, so that the host has seen the VM on, the lines go into the log and the guest
// powers the VM off.
std::optional<std::chrono::steady_clock::time_point> helperRunDue;

void StartHelperRun()
{
    if (!Setting("helperTest.line0").empty() && !helperRunDue) {
        helperRunDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    }
}

void RunHelper()
{
    if (!helperRunDue || std::chrono::steady_clock::now() < *helperRunDue) {
        return;
    }
    helperRunDue.reset();
    for (int i = 0;; i++) {
        const std::string line = Setting("helperTest.line" + std::to_string(i));
        if (line.empty()) {
            break;
        }
        LogLine("%s\n", line.c_str());
    }
    Power_Change("poweredOff");
}

// Whether the VM has been on since the process started.
bool ran = false;

void NoteExecState()
{
    std::string state = Power_ExecState();
    ran |= state == "poweredOn" || state == "fastSuspended";
}

// ombrix.test.forgedRequest=MODE:PATH: once powered on, the process posts a power request of
// its own that names the command PATH, as a process meddling with commands that are not its
// VM's would: "error" answers it as failed, "unset" names the command and takes the request
// back.
void PostForgedRequest()
{
    std::vector<std::string> fields = Fields(Setting("ombrix.test.forgedRequest"), 2);
    if (fields[0].empty() || fields[1].empty()) {
        return;
    }
    DudoCtxH ctx = rux.peer.ctx;
    char element[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    At("rux/execState/req/#forged/", element);
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret >= 0) {
        Dudo_JoinPath(element, "param/cmdPath", path);
        ret = Dudo_Set(ctx, path, fields[1].c_str());
    }
    if (ret >= 0 && fields[0] == "error") {
        ret = SetRequestError(element, "-1", "forged by another VM's process");
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    ret = ret < 0 ? ret : end;
    if (ret >= 0 && fields[0] == "unset") {
        ret = Dudo_Unset(ctx, element);
    }
    LogLine("forged request %s for %s: %s\n", fields[0].c_str(), fields[1].c_str(),
            Dudo_GetErrorText(ret));
}

void OnPowerRequest(DudoUpdateInfo *updates)
{
    DudoCtxH ctx = rux.peer.ctx;
    char element[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, "rux/execState/new", element) || rux.fault == "noAnswer") {
        return;
    }
    char path[DUDO_PATH_BUF_SIZE];
    char val[64] = "";
    Bool reset = FALSE;
    Dudo_JoinPath(element, "val", path);
    Dudo_Get(ctx, path, val, sizeof val);
    Dudo_JoinPath(element, "param/reset", path);
    Dudo_GetBool(ctx, path, &reset);
    Dudo_JoinPath(element, "status", path);
    Dudo_Set(ctx, path, "progress");
    LogLine("power request %s%s\n", val, reset ? " (reset)" : "");
    char softOption[16] = "";
    Dudo_JoinPath(element, "param/softOption", path);
    if (Dudo_Get(ctx, path, softOption, sizeof softOption) >= 0 && softOption[0] != '\0') {
        LogLine("power request option %s\n", softOption);
    }
    if (Config_Locked()) {
        Security_RequestKeyCache();
    }
    std::string state = val;
    if (state == "poweredOff" && !reset && RefuseAsInUse(element)) {
        return;
    }
    // ombrix.test.powerOffUnanswered=1: a power-off request stays in progress for good.
    if (state == "poweredOff" && !reset && Setting("ombrix.test.powerOffUnanswered") == "1") {
        LogLine("power-off left unanswered\n");
        return;
    }
    if (state == "poweredOff" && !reset && strcmp(softOption, "soft") == 0 &&
        HoldSoftPowerOff(element)) {
        return;
    }
    if (state == "poweredOff" && reset) {
        state = "poweredOn";
        Led_Reset();
    }
    if (rux.fault != "answerError") {
        WriteStateFiles(state);
    }
    FinishRequest(element, "rux/execState/new", "rux/execState/val", state.c_str());
    if (state == "poweredOn") {
        PostForgedRequest();
        StartHelperRun();
    }
    NoteExecState();
    Status_PowerChanged(Power_ExecState());
}

void OnMigrateCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char status[DUDO_PATH_BUF_SIZE];
        if (u->action == DUDO_ACTION_SET && u->value != NULL && strcmp(u->value, "from") == 0 &&
            Dudo_JoinPath(u->path, "../status", status) >= 0) {
            Dudo_Set(rux.peer.ctx, status, "done");
            LogLine("migration from: done\n");
        }
    }
}

}  // namespace

bool Power_WriteScreensStateFile(const std::string &path, const std::vector<SuspendScreen> &screens)
{
    const int32 count = int32(screens.size());
    Dumper *d = Dumper_Create(&OpenStateFile, NULL);
    bool ok = d != NULL && Dumper_BeginSave(d, 1, path.c_str(), FALSE, 0) &&
              Dumper_BeginGroup(d, "MKSRUX") &&
              Dumper_WriteItem(d, "checkpoint.mks.numScreenshots", -1, -1, &count, 4);
    for (int32 i = 0; ok && i < count; i++) {
        ok = WriteScreen(d, i, screens[size_t(i)]);
    }
    ok = ok && Dumper_EndGroup(d) && Dumper_EndSave(d, 1);
    if (d != NULL) {
        Dumper_Destroy(d);
    }
    if (!ok) {
        LogLine("cannot write %s\n", path.c_str());
    }
    return ok;
}

bool Power_Pending()
{
    return heldSoftPowerOff.has_value() || helperRunDue.has_value();
}

void Power_RunPending()
{
    RunHelper();
    if (!heldSoftPowerOff || std::chrono::steady_clock::now() < heldSoftPowerOff->due) {
        return;
    }
    std::string element = heldSoftPowerOff->element;
    heldSoftPowerOff.reset();
    LogLine("held soft power-off answered\n");
    WriteStateFiles("poweredOff");
    FinishRequest(element.c_str(), "rux/execState/new", "rux/execState/val", "poweredOff");
    NoteExecState();
    Status_PowerChanged(Power_ExecState());
}

std::string Power_ExecState()
{
    char path[DUDO_PATH_BUF_SIZE];
    At("rux/execState/val", path);
    return Text(path);
}

void Power_Change(const std::string &state)
{
    LogLine("power change %s\n", state.c_str());
    WriteStateFiles(state);
    SetAt("rux/execState/val", state.c_str());
    NoteExecState();
    Status_PowerChanged(Power_ExecState());
}

bool Power_Stopped()
{
    std::string state = Power_ExecState();
    return ran && (state == "poweredOff" || state == "suspended");
}

DudoRet Power_Start()
{
    // A VM started to resume is suspended until the resume is answered.
    DudoRet ret = SetAt("rux/execState/val", HasSuspendState() ? "suspended" : "poweredOff");
    ret = ret < 0 ? ret : SetAt("status", "stopped");
    ret = ret < 0 ? ret : Watch("rux/execState/new", OnPowerRequest);
    return ret < 0 ? ret : Watch("rux/migrateState/cmd/##/op", OnMigrateCmd);
}

}  // namespace rux
