// What the guest and its tools report, on switches: "ombrix.test.guestStateN=REL=VALUE"
// (N = 1, 2, ...) sets the node REL below the VM root, all in one transaction once the tree is
// built. Only the guest's own reports may be set this way: nodes below "guest/caps/",
// "guest/guestInfo/", "rux/guestTools/", "rux/copypaste/cap/", "rux/dnd/cap/",
// "rux/wirelessIcon/" and what the guest publishes for integration: launch-menu changes, host
// shell action requests and the trash state. A tools manifest is four such entries below
// "guest/guestInfo/toolsManifestInfo/".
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

}  // namespace

DudoRet GuestCaps_Start()
{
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
