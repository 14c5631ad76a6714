// Values of the VM process in the console nodes the interface's console face reads, one per
// line of input, then every getter of the face and its screens, and two coordinated redraws
// of a view on each screen (the model VM has no console windows, so no transaction opens). Nothing
// may stop the program; the face's answers stay in range and no view is left with its updates
// disabled once it is unregistered.
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "appKitBackend.h"
#include "appKitView.h"
#include "cuiMksScreenMgrDUDO.h"
#include "cuiVM.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiMKSWindowViewCoordinator.h"
#include "duiTopology.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmLayout.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";

// One node per line of input, in this order.
const char *const kNodes[] = {
    "mks/present",
    "mks/grabState/val",
    "mks/windowSize/width",
    "mks/windowSize/height",
    "mks/guestTopology/#1/positionX",
    "mks/guestTopology/#1/positionY",
    "mks/guestTopology/#1/width",
    "mks/guestTopology/#1/height",
    "mks/guestHints/fullscreen",
    "mks/cursorLocked",
    "mks/screen/#0/size/width",
    "mks/screen/#0/size/height",
    "mks/screen/#0/root/x",
    "mks/screen/#0/root/y",
    "mks/screen/#0/flags/hasRoot",
    "mks/screen/#1/size/width",
    "mks/screen/#1/size/height",
    "mks/screen/#1/root/x",
    "mks/screen/#1/root/y",
    "mks/window/#0/dest/rect/top",
};

// The display's updates as the window server last heard of them: a layer over headless.
std::atomic<bool> updatesDisabled{false};

void SetScreenUpdatesEnabled(bool enabled)
{
    updatesDisabled = !enabled;
    AppKit_HeadlessBackend()->SetScreenUpdatesEnabled(enabled);
}

void InstallWindowServer()
{
    static AppKitBackendOps ops = [] {
        AppKitBackendOps o = *AppKit_HeadlessBackend();
        o.name = "mksNodesFuzz";
        o.SetScreenUpdatesEnabled = SetScreenUpdatesEnabled;
        return o;
    }();
    AppKit_InstallBackend(&ops);
}

class FuzzView : public NSView, public DUIMKSRegisteredView {
public:
    NSRect frame() const override { return NSView::frame(); }
    int windowNumber() const override { return 1; }
    void setNeedsDisplay(bool flag) override { NSView::setNeedsDisplay(flag); }
    std::optional<NSRect> visibleRect() const override
    {
        NSRect f = frame();
        return NSMakeRect(0, 0, f.size.width / 2, f.size.height);
    }
};

void ReadAll(DUIMKS *mks, DUIMKSScreenMgr *screens)
{
    const int state = mks->grabState();
    if (state < 0 || state > 3) {
        __builtin_trap();
    }
    mks->isGrabbed();
    mks->cooperating();
    mks->present();
    mks->virtualScreenSize();
    mks->guestHintFullScreen();
    const std::vector<NSRect> topology = mks->guestTopology();
    for (const NSRect &r : topology) {
        if (r.size.width < 0 || r.size.height < 0) {
            __builtin_trap();
        }
    }
    // The fit-guest manager compares requests with the guest's monitors in any order.
    const std::vector<NSRect> reversed(topology.rbegin(), topology.rend());
    if (!VMTopologiesAreEqual(topology, reversed) ||
        DUITopologyToRects(topology).size() != topology.size()) {
        __builtin_trap();
    }
    screens->virtualBoundingBox();
    for (const auto &[id, screen] : screens->screens()) {
        screen->size();
        screen->root();
        screen->hasRoot();
        screen->isPrimary();
        screen->isPresent();
    }
}

void RedrawEveryScreen(DUIMKS *mks, DUIMKSScreenMgr *screens)
{
    DUIMKSWindowViewCoordinator *coordinator = DUICreateMKSWindowViewCoordinator(mks);
    std::vector<FuzzView *> views;
    std::vector<DUIMKSScreen *> shown = {screens->screenWithID(-1)};
    for (const auto &[id, screen] : screens->screens()) {
        shown.push_back(screen.get());
    }
    for (DUIMKSScreen *screen : shown) {
        auto *view = new FuzzView;
        view->initWithFrame(NSMakeRect(0, 0, 33, 17));
        views.push_back(view);
        coordinator->registerView(view, 1, screen);
        coordinator->redrawView(view);
        coordinator->redrawView(view);
    }
    for (FuzzView *view : views) {
        coordinator->unregisterView(view);
        view->release();
    }
    coordinator->release();
    if (updatesDisabled) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), InstallWindowServer(), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    NSAutoreleasePool pool;
    db.Set(kVM + "cfgPath", "/vms/a/a.rux");
    std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    for (size_t pos = 0; pos <= input.size() && lines.size() < std::size(kNodes);) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        lines.push_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    cui::VM vm(kVM.c_str());
    cui::MKSScreenMgrDUDO screenModel(db.root, kVM.c_str());
    auto *mks = (new DUIMKS)->initWithVMClient(nullptr, &vm);
    auto *screens = (new DUIMKSScreenMgr)->initWithCUIScreenMgr(&screenModel);
    for (size_t i = 0; i < lines.size(); i++) {
        db.Set(kVM + kNodes[i], lines[i]);
    }
    // The signals see the values on the next turns.
    cuifuzz::Turn();
    ReadAll(mks, screens);
    RedrawEveryScreen(mks, screens);
    screens->release();
    mks->release();
    return 0;
}
