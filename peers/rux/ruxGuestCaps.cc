// What the guest and its tools report, on switches: "ombrix.test.guestStateN=REL=VALUE"
// (N = 1, 2, ...) sets the node REL below the VM root, all in one transaction once the tree is
// built. Only the guest's own reports may be set this way: nodes below "guest/caps/",
// "guest/guestInfo/", "rux/guestTools/", "rux/copypaste/cap/", "rux/dnd/cap/",
// "rux/wirelessIcon/" and what the guest publishes for integration: launch-menu changes, host
// shell action requests, the trash state and the tray icons. A tools manifest is four such
// entries below "guest/guestInfo/toolsManifestInfo/".
//
// A tools installation request (rux/guestTools/installState/req/#/) becomes the state and is
// logged "tools install request val=VALUE" with " prompt=P customPath=PATH" when initiated.
#include <string.h>

#include <string>

#include "rux.h"

namespace rux {

namespace {

// clang-format off
const char *const kGuestReports[] = {
    "guest/caps/",
    "guest/guestInfo/",
    "rux/guestTools/",
    "rux/copypaste/cap/",
    "rux/dnd/cap/",
    "rux/wirelessIcon/",
    "rux/ghIntegration/launchMenu/",
    "rux/ghIntegration/hostShellActions/",
    "rux/ghIntegration/trashFolder/",
    "rux/ghIntegration/trayIcons/",
};
// clang-format on

bool IsGuestReport(const std::string &rel)
{
    for (const char *prefix : kGuestReports) {
        if (rel.compare(0, strlen(prefix), prefix) == 0) {
            return rel.find("..") == std::string::npos;
        }
    }
    return false;
}

const char kInstallNew[] = "rux/guestTools/installState/new";

std::string TextBelow(const char *element, const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    return Dudo_JoinPath(element, rel, path) < 0 ? std::string() : Text(path);
}

void OnInstallRequest(DudoUpdateInfo *updates)
{
    char element[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, kInstallNew, element)) {
        return;
    }
    std::string val = TextBelow(element, "val");
    std::string line = "tools install request val=" + val;
    if (val == "initiated") {
        line += " prompt=" + TextBelow(element, "val/initiated/prompt") +
                " customPath=" + TextBelow(element, "val/initiated/customPath");
    }
    LogLine("%s\n", line.c_str());
    FinishRequest(element, kInstallNew, "rux/guestTools/installState/val", val.c_str());
}

}  // namespace

DudoRet GuestCaps_Start()
{
    DudoRet watched = Watch(kInstallNew, OnInstallRequest);
    if (watched < 0) {
        return watched;
    }
    std::vector<std::string> entries = Numbered("ombrix.test.guestState");
    if (entries.empty()) {
        return DUDO_S_OK;
    }
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    for (const std::string &entry : entries) {
        size_t equals = entry.find('=');
        std::string rel = entry.substr(0, equals);
        if (equals == std::string::npos || !IsGuestReport(rel)) {
            LogLine("guest state: refused %s\n", entry.c_str());
            continue;
        }
        ret = ret < 0 ? ret : SetAt(rel.c_str(), entry.substr(equals + 1).c_str());
    }
    DudoRet end = Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
    LogLine("guest state: %s\n", ret < 0 || end < 0 ? "failed" : "set");
    return ret < 0 ? ret : end;
}

}  // namespace rux
