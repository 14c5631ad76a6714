// The console (MKS): window and grab state requests become the state, console commands are
// answered done.
//
//   ombrix.test.windowStateRefuse=1   window-state requests are refused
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
    std::string value;
    if (AnswerValueRequest(updates, "mks/grabState", &value) >= 0) {
        LogLine("grab state %s\n", value.c_str());
    }
}

void OnMksCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char status[DUDO_PATH_BUF_SIZE];
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action == DUDO_ACTION_SET && u->value != NULL && u->value[0] != '\0' &&
            Dudo_JoinPath(u->path, "../", element) >= 0) {
            Screen_LogMksCommand(element, u->value);
            ConsoleGeometry_AnswerCommand(element, u->value);
            Movie_Answer(element, u->value);
        }
        if (u->action == DUDO_ACTION_SET && u->value != NULL && u->value[0] != '\0' &&
            rux.fault != "noAnswer" && Dudo_JoinPath(u->path, "../status", status) >= 0) {
            Dudo_Set(rux.peer.ctx, status, "done");
            LogLine("console command %s: done\n", u->value);
        }
    }
}

}  // namespace

DudoRet Mks_Start()
{
    DudoRet ret = Watch("mks/windowState/new", OnWindowState);
    ret = ret < 0 ? ret : Watch("mks/grabState/new", OnGrabState);
    ret = ret < 0 ? ret : ConsoleGeometry_Start();
    return ret < 0 ? ret : Watch("mks/cmd/##/op", OnMksCmd);
}

}  // namespace rux
