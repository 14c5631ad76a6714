// The console (MKS): window and grab state requests become the state, console commands are
// answered done (the fit requests as ruxGuestTopology.cc says).
//
//   ombrix.test.windowStateRefuse=1   window-state requests are refused
//   ombrix.test.cursorLocked=1        mks/cursorLocked/ is set at start
//   ombrix.test.grabUnanswered=1      grab-state requests are logged and never answered
//
// The grab request and the interface's own console commands are logged with their inputs in
// tree order:
//
//   mks grabRequest motionGrab=1 windowId=0
//
// Each value the interface writes to mks/focusState/ is logged as "focus state VALUE".
//
// The keyboard tables and keys: ruxKeyboard.cc.
#include <string.h>

#include "rux.h"

namespace rux {

namespace {

void OnWindowState(DudoUpdateInfo *updates)
{
    char element[DUDO_PATH_BUF_SIZE];
    if (Setting("ombrix.test.windowStateRefuse") == "1" &&
        ElementOf(updates, "mks/windowState/new", element)) {
        RefuseRequest(element, "mks/windowState/new", "-43", "The stand-in refuses this request");
        return;
    }
    std::string value;
    if (AnswerValueRequest(updates, "mks/windowState", &value) >= 0) {
        LogLine("window state %s\n", value.c_str());
    }
}

void OnGrabState(DudoUpdateInfo *updates)
{
    char element[DUDO_PATH_BUF_SIZE];
    if (Setting("ombrix.test.grabUnanswered") == "1" &&
        ElementOf(updates, "mks/grabState/new", element)) {
        LogLine("grab state request held\n");
        return;
    }
    std::string value;
    if (AnswerValueRequest(updates, "mks/grabState", &value) >= 0) {
        LogLine("grab state %s\n", value.c_str());
    }
}

// Console commands whose inputs the log records.
const char *const kRecordedCommands[] = {
    "grabRequest",
    "kblrSendKey",
    "sendSeamworkMouseEvent",
    "setCursorGrabAllowed",
};

void LogCommandInputs(const std::string &element, const std::string &op)
{
    bool recorded = false;
    for (const char *name : kRecordedCommands) {
        recorded = recorded || op == name;
    }
    if (!recorded) {
        return;
    }
    std::string line = "mks " + op;
    const std::string in = element + "op/" + op + "/in/";
    char child[DUDO_PATH_BUF_SIZE];
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, in.c_str(), child); r == DUDO_S_OK;
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        std::string name = child;
        if (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        char value[256] = {0};
        Dudo_Get(rux.peer.ctx, child, value, sizeof value);
        line += " " + name.substr(name.rfind('/') + 1) + "=" + value;
    }
    LogLine("%s\n", line.c_str());
}

void OnMksCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char status[DUDO_PATH_BUF_SIZE];
        char element[DUDO_PATH_BUF_SIZE];
        bool answered = false;
        if (u->action == DUDO_ACTION_SET && u->value != NULL && u->value[0] != '\0' &&
            Dudo_JoinPath(u->path, "../", element) >= 0) {
            Screen_LogMksCommand(element, u->value);
            LogCommandInputs(element, u->value);
            Display_AnswerLateFence();
            ConsoleGeometry_AnswerCommand(element, u->value);
            Movie_Answer(element, u->value);
            Keyboard_OnCommand(element, u->value);
            answered = GuestTopology_Answer(element, u->value);
        }
        if (!answered && u->action == DUDO_ACTION_SET && u->value != NULL && u->value[0] != '\0' &&
            rux.fault != "noAnswer" && Dudo_JoinPath(u->path, "../status", status) >= 0) {
            Dudo_Set(rux.peer.ctx, status, "done");
            LogLine("console command %s: done\n", u->value);
        }
    }
}

void OnFocusState(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET && u->value != NULL) {
            LogLine("focus state %s\n", u->value);
        }
    }
}

}  // namespace

DudoRet Mks_Start()
{
    DudoRet ret = Watch("mks/windowState/new", OnWindowState);
    if (ret >= 0 && Setting("ombrix.test.cursorLocked") == "1") {
        ret = SetAt("mks/cursorLocked", "1");
    }
    ret = ret < 0 ? ret : Watch("mks/grabState/new", OnGrabState);
    ret = ret < 0 ? ret : Watch("mks/focusState", OnFocusState);
    ret = ret < 0 ? ret : ConsoleGeometry_Start();
    ret = ret < 0 ? ret : Screen_Start();
    ret = ret < 0 ? ret : Keyboard_Start();
    return ret < 0 ? ret : Watch("mks/cmd/##/op", OnMksCmd);
}

}  // namespace rux
