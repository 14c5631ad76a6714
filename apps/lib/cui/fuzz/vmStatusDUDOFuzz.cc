// Texts and numbers of the VM process in the watched nodes of a VM's tree, then every getter
// of the local status back-end and a busy progress over them: a value that does not convert
// may throw dudo::Error or cui::Error, nothing may stop the program.
#include <stdint.h>

#include <string>
#include <vector>

#include "cuiProgressVMStatusDUDO.h"
#include "cuiVM.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

// The trailing slash matters: node paths such as "rux/pid" are appended to it as they stand.
const std::string kVM = "/vm/#abc/";

// One node per line of input, in this order.
const char *const kNodes[] = {
    "status",
    "status/busy/progress",
    "status/busy/text",
    "rux/cfgVersion",
    "rux/hwVersion",
    "rux/cfgState/val/name",
    "rux/cfgState/val/vnc/port",
    "rux/cfgState/val/seamwork/customColor",
    "rux/cfgState/val/replay/sessionMaxMB",
    "rux/cfgState/val/opt/memTrimRate",
    "rux/cfgState/val/productCompatibility",
    "rux/connections/#1/connectedTime",
    "rux/connections/#1/lastInputTime",
    "rux/cfgState/val/snapshot/rollingTier/#1/index",
    "rux/cfgState/val/snapshot/rollingTier/#2/index",
    "rux/cfgState/val/dev/#1/class",
    "rux/cfgState/val/dev/#1/present",
    "rux/cfgState/val/opt/proxyApps/hostPublishDirectory",
    "rux/localMksOwner",
    "rux/pid",
};

// Runs one read and swallows a cui::Error, so that a getter refusing its value does not keep the
// getters after it from running.
template <class F>
void Try(F f)
{
    try {
        f();
    } catch (const cui::Error &) {
    }
}

// Results are dropped on purpose: what counts is that each getter returns or throws an error that
// is caught.
void ReadAll(cui::VMStatusDUDO &s)
{
    Try([&] { s.GetState(); });
    Try([&] { s.GetName(); });
    Try([&] { s.GetPid(); });
    Try([&] { s.GetVncPort(); });
    Try([&] { s.GetSeamworkCustomColor(); });
    Try([&] { s.GetWasGuestSeamworkCapable(); });
    Try([&] { s.GetReplaySessionMaxMB(); });
    Try([&] { s.GetMemTrimRate(); });
    Try([&] { s.GetProductCompatibility(); });
    Try([&] { s.GetConnections(); });
    Try([&] { s.GetRollingSnapshotTiers(); });
    // One Try surrounds the whole loop, so a device class that throws also ends the reads of the
    // classes after it.
    Try([&] {
        for (int c = 0; c <= cui::VMStatus::DEV_CDROM; c++) {
            s.GetDevicePaths(cui::VMStatus::DeviceClass(c));
        }
    });
    Try([&] { s.HasRawDisks(); });
    Try([&] { s.GetHostPublishDirectory(true); });
    Try([&] { s.GetUndoPointAction(); });
    Try([&] { s.GetExecutionMode(); });
    Try([&] { s.GetGuestOSInstalledStatus(); });
    Try([&] { s.GetNotificationAreaItems(); });
    Try([&] { s.GetReadmeFiles(); });
    Try([&] {
        for (int op = 0; op <= 6; op++) {
            s.GetPowerType(op);
        }
    });
    Try([&] { s.GetAutoStartStop(cui::VMStatus::AUTO_STOP); });
    Try([&] { s.GetDeploymentPlatform(); });
    Try([&] { s.GetToolsUpgradePolicy(); });
    Try([&] {
        int a = 0;
        int b = 0;
        s.GetPriority(&a, &b);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    // The comma expression yields true after the call, so the static's initialiser runs
    // Unicode_Init once per process, however many inputs follow.
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    // Made on the first input and never deleted; later inputs reuse the same database.
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    // Locals are destroyed in reverse order, so this one, declared before the VM, the status and
    // the progress, outlives them all.
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    // With <= an empty piece counts as a line too: empty input gives one empty line, and "7\n"
    // gives "7" and "", because pos 2 still equals the size. An empty line therefore writes an
    // empty value to its node instead of leaving the node alone.
    for (size_t pos = 0; pos <= input.size() && lines.size() < std::size(kNodes);) {
        size_t end = input.find('\n', pos);
        // Without a further newline the line runs to the end of the input; pos then becomes size +
        // 1, which ends the loop.
        end = end == std::string::npos ? input.size() : end;
        lines.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    cui::VM vm(kVM.c_str());
    try {
        cui::VMStatusDUDO status(db.root, &vm);
        cui::progress::ProgressVMStatusDUDO::Ref busy(
            new cui::progress::ProgressVMStatusDUDO(kVM.c_str()));
        // The loop above stops at the size of kNodes, so the index stays in range; nodes beyond
        // the last line are not written here. Writing after both objects are built makes the
        // values reach them as changes, not as initial state.
        for (size_t i = 0; i < lines.size(); i++) {
            db.Set(kVM + kNodes[i], lines[i]);
        }
        // The watches and the busy progress see the values on the next turns.
        cuifuzz::Turn();
        // The getters come after the turns, so they run once the queued changes have been handled.
        ReadAll(status);
        busy->Cancel();
        busy->Finish();
    } catch (const cui::Error &) {
    }
    return 0;
}
