// What the VM window's status bar shows, on switches: "ombrix.test.statusMsg" posts one
// status message, "ombrix.test.guestToolsStatus" (version:lastInstall:running:daemon:userProc,
// e.g. "noTools:unknown:notRunning:0:0") sets the guest tools' state nodes.
#include "rux.h"

namespace rux {

DudoRet StatusBar_Start()
{
    const std::string message = Setting("ombrix.test.statusMsg");
    const std::string tools = Setting("ombrix.test.guestToolsStatus");
    if (message.empty() && tools.empty()) {
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    if (!message.empty()) {
        ret = ret < 0 ? ret : SetAt("msg/status/#1/text", message.c_str());
    }
    if (!tools.empty()) {
        const char *const nodes[] = {
            "rux/guestTools/versionStatus", "rux/guestTools/lastInstallStatus",
            "rux/guestTools/runningStatus", "rux/guestTools/toolsAppsRunning/daemon",
            "rux/guestTools/toolsAppsRunning/userProc"};
        const std::vector<std::string> values = Fields(tools, 5);
        for (size_t i = 0; i < std::size(nodes); i++) {
            if (!values[i].empty()) {
                ret = ret < 0 ? ret : SetAt(nodes[i], values[i].c_str());
            }
        }
    }
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    LogLine("status bar: %s\n", ret < 0 || end < 0 ? "failed" : "set");
    return ret < 0 ? ret : end;
}

}  // namespace rux
