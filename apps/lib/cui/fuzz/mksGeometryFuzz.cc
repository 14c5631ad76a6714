// Values of the VM process in the console's geometry nodes and the guest's tools nodes, one
// per line of input, then the readers of the view clip, console windows, recordings and VNC
// error, and the VM's status-bar message that reads the tools' states: nothing may stop the
// program.
#include <stdint.h>

#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiVM.h"
#include "cuiVMGuestDUDO.h"
#include "dudoContext.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";

// One node per line of input, in this order.
const char *const kNodes[] = {
    "mks/view/clip/x",
    "mks/view/clip/y",
    "mks/view/clip/width",
    "mks/view/clip/height",
    "mks/consoles/local/#1/uiWindow",
    "mks/consoles/local/#1/mksWindow",
    "mks/consoles/local/#2/uiWindow",
    "mks/consoles/local/#2/mksWindow",
    "mks/recordings/#1/status",
    "mks/vnc/lastError",
    "rux/guestTools/versionStatus",
    "rux/guestTools/lastInstallStatus",
    "rux/guestTools/runningStatus",
    "rux/guestTools/installState/val",
    "rux/guestTools/toolsAppsRunning/daemon",
    "rux/guestTools/toolsAppsRunning/userProc",
};

void ReadAll(cui::MKS &mks, cui::VMGuest &guest)
{
    try {
        mks.GetViewClip();
    } catch (const dudo::Error &) {
        // Refused values reach the caller as a DUDO error.
    }
    mks.GetMKSWindow(0);
    mks.GetMKSWindow(7);
    mks.GetNumRecordings();
    mks.GetVNCLastError();
    guest.GetToolsVersionStatus();
    guest.GetToolsLastInstallStatus();
    guest.GetToolsRunningStatus();
    guest.GetToolsInstallInitiated();
    try {
        guest.GetToolsDaemonRunning();
        guest.GetToolsUserProcRunning();
    } catch (const dudo::Error &) {
        // A flag that is no number reaches the caller as a DUDO error.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    for (size_t pos = 0; pos <= input.size() && lines.size() < std::size(kNodes);) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        lines.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    for (size_t i = 0; i < lines.size(); i++) {
        db.Set(kVM + kNodes[i], lines[i]);
    }
    cui::VM vm(kVM.c_str());
    cui::MKS mks(nullptr, &vm);
    cui::VMGuestDUDO guest(cui::NewCtx(), kVM.c_str());
    ReadAll(mks, guest);
    return 0;
}
