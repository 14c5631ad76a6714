// The VM process stand-in: its state, the tree helpers its services share, and the services.
// Each service registers its watches on the VM tree "/vm/#_RUX/" when the tree is built.
#pragma once

#include <sys/types.h>

#include <map>
#include <functional>
#include <string>
#include <vector>

#include "castrelMsg.h"
#include "castrelPropertyListCommon.h"
#include "crypto.h"
#include "keyLocator.h"
#include "peerServe.h"
#include "snapshot.h"

struct QuibCommandRequestHeader;

namespace rux {

extern const char kRoot[];

struct Options {
    bool paused = false;
    std::map<std::string, std::string> settings;
    std::string pipePath;
    int readyFd = -1;
    std::string cfgPath;
};

struct State {
    PeerDb peer;
    int listener = -1;
    std::vector<std::string> connections;
    std::string fault;
    std::string logPath;
    bool dropNow = false;
    bool stopped = false;             // powered off or suspended over the automation socket: leave
    KeyLocatorState *klState = NULL;  // opens the configuration and the VM's own files
    std::vector<pid_t> clientProcesses;  // of the hosts and automation clients that connected
};

extern Options opts;
extern State rux;

// The configuration file's "ombrix.test.*" options join the "-s" ones, which override them
// as a VM process's command-line options override its file's.
void AddConfigurationSettings();
// Notes the process at the far end of a connection the VM process accepted.
void NoteClientProcess(int fd);
// An "ombrix.test.*" (or other "-s") setting, or fallback.
std::string Setting(const std::string &key, const std::string &fallback = "");
void LogLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The bytes as lower-case hexadecimal digits, as the log shows data.
std::string HexOf(const std::string &bytes);
// The configuration's path with its extension replaced by ext (".nvram", ".vmss").
std::string CfgSibling(const char *ext);

// TEXT split at its first count ':'; the last field keeps the rest, missing ones are empty.
// TEXT split at every SEP.
std::vector<std::string> Split(const std::string &text, char sep);
std::vector<std::string> Fields(const std::string &text, size_t count);
// Settings "<prefix>1", "<prefix>2", ... up to the first one missing.
std::vector<std::string> Numbered(const char *prefix);

// Paths relative to the VM root.
DudoRet At(const char *rel, char *path);
DudoRet SetAt(const char *rel, const char *value);
std::string Text(const std::string &path);

typedef void (*Handler)(DudoUpdateInfo *updates);
DudoRet Watch(const char *rel, Handler fn);

// The element a request's "new" node names.
bool ElementOf(const DudoUpdateInfo *u, const char *newRel, char *element);
// The request's status (done, or the "answerError" fault's error), in one transaction with the
// state it changes (stateRel, when given), and the "new" node cleared.
DudoRet FinishRequest(const char *element, const char *newRel, const char *stateRel,
                      const char *stateValue);
// The request's status error with id (a DUDO code) and text.
DudoRet SetRequestError(const char *element, const char *id, const char *text);
// The same, and the "new" node cleared, in one transaction.
DudoRet RefuseRequest(const char *element, const char *newRel, const char *id, const char *text);
// Answers a value request under reqRel ("rux/execState", "mks/grabState"): its val becomes
// the state. The requested value goes to *value when given.
DudoRet AnswerValueRequest(DudoUpdateInfo *updates, const char *reqRel, std::string *value);

// The services; each Start registers its watches and writes its initial state.
DudoRet Power_Start();
std::string Power_ExecState();
// A held soft power-off is answered when its time has come.
bool Power_Pending();
void Power_RunPending();
// A change of the execution state that no DUDO request asked for (the automation socket's).
void Power_Change(const std::string &state);
// Whether the VM ran and has stopped since (powered off or suspended): nothing is left to run.
bool Power_Stopped();
DudoRet Config_Start();
DudoRet Config_Load();  // DUDO_E_KEY_MISSING until the host's key cache opens it
bool Config_Locked();
// One rux/remDev/#/ element per removable device of the loaded configuration.
DudoRet RemDev_Publish();
// The connection requests of a configuration request's element.
void RemDev_Apply(const std::string &request);
// The devices' runtime state (memory size and hot-add limits) of the loaded configuration.
DudoRet Runtime_Publish();
DudoRet Mks_Start();
// The console's keyboard tables, logged on each change, and the keys sent to the guest.
DudoRet Keyboard_Start();
void Keyboard_OnCommand(const std::string &element, const std::string &op);
// The console service on its own (ruxConsoleService.cc): ombrix-rux --console SOCKET ...
int ConsoleService_Main(int argc, char **argv);
// The guest's copy/paste and drag-and-drop agent (version 2 command queues).
DudoRet DnD_Start();
// The console's geometry nodes (with "ombrix.test.consoleGeometry"); the outputs of the
// geometry commands of a console command element, before it is answered.
DudoRet ConsoleGeometry_Start();
void ConsoleGeometry_AnswerCommand(const std::string &element, const std::string &op);
// The guest's capabilities and its tools' reports, when their switches are given.
DudoRet GuestCaps_Start();
// The guest's window and integration commands (rux/seamwork/cmd/##/,
// rux/ghIntegration/cmd/##/).
DudoRet SeamworkCmd_Start();
// A status message and the guest tools' state, when their switches are given.
DudoRet StatusBar_Start();
// The guest's screens, the display flag and the window transactions' fences.
DudoRet Display_Start();
// Answers the fence a "late" window fault held back, if any.
void Display_AnswerLateFence();
// The guest screen last painted into a console window and the part of it shown (left, top,
// right, bottom); FALSE when none was painted.
bool Display_ShownScreen(long long *screen, long long rect[4]);
DudoRet Snapshots_Start();
bool Snapshots_Pending();
void Snapshots_RunPending();
DudoRet Messages_Start();
// A message entry under msg/event/# (questions get the buttons yes and no); a default choice
// below 0 keeps the tree's.
DudoRet Messages_Post(const std::string &type, const std::string &id, const std::string &text,
                      int32 defaultChoice = -1);
DudoRet Upgrade_Start();
bool Upgrade_Pending();
void Upgrade_RunPending();
DudoRet Led_Start();
// A reset starts the LED churn of ombrix.test.ledChurn, one step per turn of the loop.
void Led_Reset();
bool Led_Pending();
void Led_RunPending();
DudoRet Security_Start();
// The automation socket in the VM's socket folder, linked from the run folder, listening
// before the host is told the VM process is ready; served once the loop runs.
// A reply to request on the automation session fd (the test faults apply).
void Automation_Reply(int fd, const QuibCommandRequestHeader *request, uint64 error,
                      const void *body, uint32 bodyLength, uint32 responseFlags = 0);
// Answers the snapshot requests (take, remove, most recent); FALSE for any other request.
bool AutomationSnapshots_Serve(int fd, const QuibCommandRequestHeader &header,
                               const std::string &message);
// The uint32 at offset of a request (0 past its end), and the text of length bytes at offset
// with its NUL, which must lie inside the request.
uint32 RequestWord(const std::string &message, size_t offset);
bool RequestText(const std::string &message, size_t offset, uint64 length, std::string *text);
// The shared-folder requests (41-45); FALSE for any other request.
bool SharedFolders_Serve(int fd, const QuibCommandRequestHeader &header,
                         const std::string &message);
// The guest's sharing state and address, when their switches are given.
DudoRet SharedFolders_Start();
// Disk properties and hot-plug requests; FALSE for any other request. Device changes wait
// for their delay and run from the main loop.
bool Devices_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);
bool Devices_Pending();
void Devices_RunPending();
bool Automation_Start();
void Automation_Serve();
size_t Automation_Sessions();
std::vector<int> Automation_SessionFds();
void Automation_Stop();
// Sends the events the test switch names once per session, after its first request (or its
// first request of the op the switch names) was answered.
void Events_AfterRequest(int fd, uint32 opCode);
// Tells every session that the guest's tools state changed (event 9).
void Events_SendToolsState();
// Tells every session the dictionaries after a snapshot change (event 25).
void Events_SendSnapshotUpdate();
// The paused event (24) with the given state, to every session.
void Events_SendPauseState(bool paused);
// The event of type with its sample body (or the body given), to every session.
void Events_SendToAll(uint32 type);
void Events_SendToAll(uint32 type, const std::string &body);
// A listening stream socket at path (an old one there is removed), or -1.
int Listen(const std::string &path);
// An exclusive lock on the folder holding path, for names that processes of one VM share;
// the lock's descriptor (-1 when the folder cannot be opened), released by Unlock.
int LockFolderOf(const std::string &path);
void Unlock(int lock);
void Security_RequestKeyCache();
void Security_Stop();
DudoRet Status_Start();
// The interface's VM model tests: suspend screens, a held suspend, the sound device logged.
DudoRet DuiModel_Start();
// False, and nothing written, without the switch.
bool DuiModel_WriteSuspendScreens(const std::string &path);
void DuiModel_HoldSuspend();
// With "ombrix.test.livePngScreens=1", the PNG image a live screenshot of display 0 or 1
// carries; FALSE without the switch.
bool DuiModel_LiveScreenPng(int display, const uint8 **bytes, size_t *size);
// The policy commands (recordSnapshotUID, setMvdiPolicies).
DudoRet PolicyCmd_Start();
// The USB devices of the test switches and their commands.
DudoRet Usb_Start();
// The USB list reply's texts: a pattern line per disconnected device, a "<USBDevice>" element
// per connected one, each as the device string "name:NAME path:PATH".
void Usb_ListTexts(std::string *patterns, std::string *devices);
// Status after a power request: running or stopped, and the switches' busy spell.
void Status_PowerChanged(const std::string &execState);
bool Status_Pending();
void Status_RunPending();

// A property list's reply body (its length, then its bytes; the list is cleared) and a file's
// whole text.
std::string Automation_ListBody(QuibPropertyList *list);
// The configuration's and the snapshot descriptor's texts (4228, 4229) as blobs.
void Automation_AddDictionaryTexts(QuibPropertyList *list);
// The guest's screen size (with "ombrix.test.virtualScreen").
DudoRet Screen_Start();
// A width x height PNG image, 24 bits a pixel, each pixel 0xRRGGBB from pixel(x, y); FALSE
// when it cannot be made.
bool Screen_EncodePng(unsigned width, unsigned height,
                      const std::function<uint32_t(unsigned x, unsigned y)> &pixel,
                      std::string *png);
// Keystroke and screen-capture requests; FALSE for others.
bool Screen_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);
// Logs the values of a resolution or monitor-layout command at element (a path ending in '/').
void Screen_LogMksCommand(const std::string &element, const std::string &op);
// Answers the guest's fit requests at element and follows them with its monitor layout;
// FALSE for other ops.
bool GuestTopology_Answer(const std::string &element, const std::string &op);
// Writes the outputs and state of the movie commands at element; FALSE for other ops.
bool Movie_Answer(const std::string &element, const std::string &op);
// A file of the VM, created afresh with the configuration's encryption; FALSE (logged) when it
// cannot be written.
bool Power_WriteVMFile(const std::string &path, const std::string &text);
// A guest screen saved with the suspended state: its image's bytes and its place.
struct SuspendScreen {
    const uint8 *bytes;
    size_t size;
    uint16 displayId;
    uint16 isPrimary;
    int32 x, y;
};
// The suspend state file, a checkpoint whose console group holds the screens (their count, then
// each image and its place), created with the configuration's encryption; FALSE (logged) when it
// cannot be written.
bool Power_WriteScreensStateFile(const std::string &path,
                                 const std::vector<SuspendScreen> &screens);
// A checkpoint the VM process writes for a snapshot of the running VM: the configuration as it
// stands, which a revert puts back.
SnapshotError Recording_WriteCheckpoint(const char *path);
// Record/replay, time-marker, tier-list and snapshot-information requests; FALSE for others.
bool RecordReplay_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);
// Replay speed, replay state and time markers as the replay manager sends them, logged;
// FALSE for others and for the speed, which RecordReplay_Serve answers.
bool ReplayControl_Serve(int fd, const QuibCommandRequestHeader &header,
                         const std::string &message);
// The record-state request (143) and the runtime-property refresh (129); FALSE for others.
bool Recording_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);
// Takes the step signal (SIGUSR1); the steps it asked for run from the main loop.
void Recording_Start();
void Recording_RunPending();
// The state word (224) and the active session (264).
void Recording_AddState(QuibPropertyList *list);
// Pause (122) and unpause (123); FALSE for others. The state starts as "-P" asks.
bool Pause_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);
bool Pause_IsPaused();
// Tools installation (25) and its cancel (26); FALSE for others.
bool Tools_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);
// Fault-tolerance register, unregister and control (118-120); FALSE for others.
bool FaultTolerance_Serve(int fd, const QuibCommandRequestHeader &header,
                          const std::string &message);
// The secondary of the test switch, when one is set.
DudoRet FaultTolerance_Start();
// Reload (31): records the body (ruxTeam.cc).
bool Team_Serve(int fd, const QuibCommandRequestHeader &header, const std::string &message);

}  // namespace rux
