/*
 * Joins one VM's console model to the interface's views. Signals of the dui::MKS model become
 * key-value changes on DUIMKS; calls on DUIMKS go back to the model or, for view windows, to the
 * VM's window manager. A view is registered first; transactions then find its window id in the
 * shared view map and collect geometry until commitTransaction submits it. A grab change sets off
 * a clipboard update, and while the console is present, losing the focus gives up the grab. Once
 * the model is gone, queries return neutral values and requests do nothing.
 */
#include "duiMKS.h"

#include <limits.h>
#include <math.h>

#include "appKitApplication.h"
#include "appKitScreen.h"
#include "appKitWorkspace.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiMksWindowMgr.h"
#include "cuiVM.h"
#include "dudoContext.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutRpc.h"
#include "duiCopyPaste.h"
#include "duiDnD.h"
#include "duiModelKeyLists.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "log.h"
#include "notificationCenter.h"
#include "region.h"

namespace {

// Truncates toward zero and clamps: 3.9 gives 3, -3.9 gives -3, 1e12 gives INT_MAX. NaN is tested
// first because it fails both comparisons, and the bounds are tested before the cast because
// converting an out-of-range floating value to an integer is undefined.
int32 SaturatedInt(CGFloat value)
{
    if (isnan(value)) {
        return 0;
    }
    if (value >= CGFloat(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= CGFloat(INT_MIN)) {
        return INT_MIN;
    }
    return int32(value);
}

// Adds in 64 bits so that the sum cannot wrap: start 2147483000 with length 1000 makes 2147484000,
// which is cut to INT_MAX. The result is never below start, so no lower clamp is needed.
int32 SaturatedEnd(int32 start, int32 length)
{
    int64 end = int64(start) + (length > 0 ? length : 0);
    return end > INT_MAX ? INT_MAX : int32(end);
}

utf::string Decimal(int value)
{
    return utf::string(std::to_string(value));
}

utf::string Flag(bool value)
{
    return utf::string(value ? "1" : "0");
}

}  // namespace

// Origin and size are truncated separately and then added: x 10.6 with width 5.6 gives left 10 and
// right 15, although the exact edge is 16.2.
Rect DUIRectFromNSRect(NSRect rect)
{
    const int32 x = SaturatedInt(rect.origin.x);
    const int32 y = SaturatedInt(rect.origin.y);
    return Rect{x, y, SaturatedEnd(x, SaturatedInt(rect.size.width)),
                SaturatedEnd(y, SaturatedInt(rect.size.height))};
}

// Subtracts in 64 bits, since the span from INT_MIN to INT_MAX, 4294967295, does not fit an int.
// An inverted rect keeps its negative size here, unlike in guestTopology().
NSRect DUINSRectFromRect(const Rect &rect)
{
    return NSMakeRect(rect.left, rect.top, CGFloat(int64(rect.right) - rect.left),
                      CGFloat(int64(rect.bottom) - rect.top));
}

std::vector<Rect> DUIRectsFromRegion(const _Region *region)
{
    std::vector<Rect> rects;
    if (region == nullptr) {
        return rects;
    }
    if (region->data == nullptr) {
        const _Box &b = region->extents;
        rects.push_back(Rect{b.x1, b.y1, b.x2, b.y2});
        return rects;
    }
    const _Box *boxes = Region_Boxes(region);
    for (int i = 0; i < Region_NumRects(region); i++) {
        rects.push_back(Rect{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    }
    return rects;
}

namespace dui {

MKS::MKS(VMClient *vmClient, cui::VM *vm, DUIMKS *face)
    : cui::MKS(vmClient, vm), mFace(face), mCursorCtx(cui::NewCtx())
{
    // The relative keys used by this class resolve beneath the console's path. If the watch below
    // cannot be registered, the console is still built and the current lock value is still applied
    // once.
    mCursorCtx->SetCurrentPath(GetDUDOPath());
    try {
        mCursorCtx["cursorLocked/"].Register(sigc::mem_fun(*this, &MKS::OnCursorLockedChanged),
                                             false);
    } catch (const dudo::Error &e) {
        Warning("dui::MKS: cannot watch the cursor lock: %s\n", e.what());
    }
    OnCursorLockedChanged();
}

MKS::~MKS() = default;

// A locked cursor stays where it is while the guest takes the pointer's motion.
void MKS::OnCursorLockedChanged()
{
    bool locked = false;
    try {
        // An unset key counts as unlocked, as does a DUDO error, so without a clear answer the
        // pointer keeps following the mouse.
        locked = mCursorCtx["cursorLocked/"].IsSet() && bool(mCursorCtx["cursorLocked/"]);
    } catch (const dudo::Error &) {
        locked = false;
    }
    CGAssociateMouseAndMouseCursorPosition(!locked);
}

namespace {

// Builds a command below the console's path, fills in the named inputs and starts it. The result
// slots are connected before Invoke(), so that an early answer finds them in place. A dudo::Error
// from any step ends in abort before this function returns, so callers must be ready for abort
// during their own call.
void InvokeConsoleCommand(const utf::string &consolePath, const char *operation,
                          const std::vector<std::pair<const char *, utf::string>> &inputs,
                          const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    try {
        dudoLayout::rpc::Cmd cmd = cui::GetRpcMgr()->NewCmd(consolePath + "cmd/##/", operation);
        for (const auto &[name, value] : inputs) {
            cmd.In(name) = dudo::Value(value);
        }
        if (done) {
            cmd->ConnectDone(done);
        }
        cmd->mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        cui::CallAbort(abort, false, cui::Error(e.what()));
    }
}

}  // namespace

void MKS::SendSeamworkMouseEvent(int x, int y, int dz, bool left, bool right, bool middle,
                                 bool button4, bool button5, const cui::DoneSlot &done,
                                 const cui::AbortSlot &abort)
{
    InvokeConsoleCommand(GetDUDOPath(), "sendSeamworkMouseEvent",
                         {{"x/", Decimal(x)},
                          {"y/", Decimal(y)},
                          {"dz/", Decimal(dz)},
                          {"buttonLeft/", Flag(left)},
                          {"buttonRight/", Flag(right)},
                          {"buttonMiddle/", Flag(middle)},
                          {"button4/", Flag(button4)},
                          {"button5/", Flag(button5)}},
                         done, abort);
}

void MKS::SetCursorGrabAllowed(bool allowed, const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    InvokeConsoleCommand(GetDUDOPath(), "setCursorGrabAllowed", {{"allowed/", Flag(allowed)}}, done,
                         abort);
}

void MKS::SetDelayGUIKeyUp(int milliseconds)
{
    try {
        mCursorCtx["prefs/delayGUIKeyUp/"] = dudo::Value(Decimal(milliseconds));
    } catch (const dudo::Error &) {
        // The console may be gone; the next binding change writes it again.
    }
}

}  // namespace dui

const NSClassInfo &DUIMKSViewTransaction::Class()
{
    static const NSClassInfo info("DUIMKSViewTransaction", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIMKSViewTransaction);

// Keeps both pointers without taking ownership. The map is the live one inside the DUIMKS, so that
// object must outlive this transaction.
DUIMKSViewTransaction *DUIMKSViewTransaction::initWithTransaction(
    cui::MKSWindowTransaction *transaction, const DUIMKSViewMap *map)
{
    mTransaction = transaction;
    viewMap = map;
    return this;
}

// Looked up at each call, so a view registered after the transaction began is found as well. The
// fallback 0 differs from the -1 of DUIMKS::mksWindowIDForView; the two are not interchangeable.
int DUIMKSViewTransaction::WindowOf(id view) const
{
    auto it = viewMap->find(view);
    return it != viewMap->end() ? it->second : 0;
}

void DUIMKSViewTransaction::setSourceForView(id view, NSRect rect, int screenID)
{
    mTransaction->SetSource(WindowOf(view),
                            cui::MKSWindowSource{DUIRectFromNSRect(rect), screenID});
}

void DUIMKSViewTransaction::setDestinationForView(id view, NSRect rect, int windowID, int surfaceID)
{
    mTransaction->SetDestination(WindowOf(view),
                                 cui::MKSWindowDest{DUIRectFromNSRect(rect), windowID, surfaceID});
}

void DUIMKSViewTransaction::setEnableMouseForView(id view, bool enabled)
{
    mTransaction->SetEnableMouse(WindowOf(view), enabled);
}

void DUIMKSViewTransaction::setGroupForView(id view, int groupID)
{
    mTransaction->SetGroup(WindowOf(view), groupID);
}

void DUIMKSViewTransaction::setDestClipRegionForView(id view, const _Region *region)
{
    mTransaction->SetDestClipRegion(WindowOf(view), DUIRectsFromRegion(region));
}

void DUIMKSViewTransaction::rebindView(id view)
{
    mTransaction->Rebind(WindowOf(view));
}

// Both selectors are invoked by name: invalidateAdaptation is handed to the tracker,
// onLostActiveFocus: to the focus-loss observers. The strings must stay equal to those passed to
// sel_registerName. The notification argument is ignored.
const NSClassInfo &DUIMKS::Class()
{
    static const NSClassInfo info("DUIMKS", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:",
                                    [](id self, NSInvocation &) {
                                        static_cast<DUIMKS *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }},
                                   {"onLostActiveFocus:", "v@:@", [](id self, NSInvocation &) {
                                        static_cast<DUIMKS *>(self)->onLostActiveFocus();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIMKS);

// The checks stand here because initWithVMClient calls vm->adaptedVM() without any; whoever uses
// that initializer directly must pass a valid VM.
DUIMKS *DUIMKS::mksWithVMClient(VMClient *vmClient, DUIVM *vm)
{
    if (vm == nullptr || !vm->adaptationIsValid()) {
        return nullptr;
    }
    return static_cast<DUIMKS *>((new DUIMKS)->initWithVMClient(vmClient, vm)->autorelease());
}

DUIMKS *DUIMKS::initWithVMClient(VMClient *vmClient, DUIVM *vm)
{
    return initWithVMClient(vmClient, vm->adaptedVM());
}

DUIMKS *DUIMKS::initWithVMClient(VMClient *vmClient, cui::VM *vm)
{
    mAdaptedMKS = new dui::MKS(vmClient, vm, this);
    mTracker = new Tracker(mAdaptedMKS, this, sel_registerName("invalidateAdaptation"));
    // The slots refer to this object by plain pointer, so each is tied to this trackable and is
    // dropped with it instead of outliving the object.
    const sigc::trackable &bound = DUITrackableOf(this);
    mAdaptedMKS->cooperatingChanged.connect(DUIMakeKVOChangeSlot(this, bound, "cooperating"));
    mAdaptedMKS->grabStateChanged.connect(DUIMakeKVOChangeSlot(this, bound, "grabState"));
    // Slots run in the order they were connected, so observers of "grabState" hear the change
    // before the clipboard is updated. For "present" the order is reversed: the focus-loss
    // observers are in place before the change is announced.
    mAdaptedMKS->grabStateChanged.connect(sigc::track_obj([this] { OnGrabStateChanged(); }, bound));
    mAdaptedMKS->presentChanged.connect(sigc::track_obj([this] { OnPresentChanged(); }, bound));
    mAdaptedMKS->presentChanged.connect(DUIMakeKVOChangeSlot(this, bound, "present"));
    mAdaptedMKS->windowSizeChanged.connect(DUIMakeKVOChangeSlot(this, bound, "virtualScreenSize"));
    mAdaptedMKS->guestTopologyChanged.connect(DUIMakeKVOChangeSlot(this, bound, "guestTopology"));
    mAdaptedMKS->guestHintFullScreenChanged.connect(
        DUIMakeKVOChangeSlot(this, bound, "guestHintFullScreen"));
    // Takes up the state the model already has; the signal reports only later changes.
    OnPresentChanged();
    return this;
}

// The console model tells its VM that it goes, so it must end while the VM lives.
DUIMKS::~DUIMKS()
{
    mViewMap.clear();
    ObserveFocusLoss(false);
    // Done before the model is deleted, so that a signal sent during its teardown finds no slot
    // into this half-destroyed object.
    invalidateTrackableProxy();
    delete mTracker;
    delete mAdaptedMKS;
}

void DUIMKS::invalidateAdaptation()
{
    setAdaptedMKS(nullptr);
}

// vm() is computed from mAdaptedMKS, so replacing the pointer is announced as a change of "vm".
// The previous model is not deleted here.
void DUIMKS::setAdaptedMKS(dui::MKS *mks)
{
    willChangeValueForKey("vm");
    mAdaptedMKS = mks;
    didChangeValueForKey("vm");
}

bool DUIMKS::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const char *manual : dui::DUIMKSKeys::list) {
        if (key == manual) {
            return false;
        }
    }
    return NSObject::automaticallyNotifiesObserversForKey(key);
}

DUITrackableProxy *DUIMKS::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIMKS::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

cui::MKSWindowMgr *DUIMKS::WindowMgr() const
{
    return adaptationIsValid() ? mAdaptedMKS->GetVM()->GetMKSWindowMgr() : nullptr;
}

int DUIMKS::grabState()
{
    if (!adaptationIsValid()) {
        return 0;
    }
    const int state = int(mAdaptedMKS->GetGrabState());
    if (state < 0 || state > 3) {
        Log("DUIMKS: the console's grab state %d is none of 0..3; read as 0\n", state);
        return 0;
    }
    return state;
}

// Only 2 and 3 have to pass canGrab(), so going to 0 or 1 works even when the VM may not grab or
// has no DUIVM. A refused request is dropped silently. The slots given to the model do nothing;
// the outcome shows through grabStateChanged.
void DUIMKS::setGrabState(int state)
{
    if (!adaptationIsValid()) {
        return;
    }
    if (state == 2 || state == 3) {
        DUIVM *owner = vm();
        if (owner == nullptr || !owner->canGrab()) {
            return;
        }
    }
    if (state < 0 || state > 3) {
        Log("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
        return;
    }
    mAdaptedMKS->SetGrabState(cui::MKS::GrabState(state), cui::AbortSlot(), [] {});
}

bool DUIMKS::isGrabbed()
{
    const int state = grabState();
    return state == 2 || state == 3;
}

bool DUIMKS::cooperating() const
{
    return adaptationIsValid() && mAdaptedMKS->IsCooperating();
}

void DUIMKS::setCooperating(bool value)
{
    if (adaptationIsValid() && value != mAdaptedMKS->IsCooperating()) {
        mAdaptedMKS->SetCooperating(value);
    }
}

bool DUIMKS::present()
{
    return adaptationIsValid() && mAdaptedMKS->IsPresent();
}

void DUIMKS::setFocusState(bool focused)
{
    if (present()) {
        mAdaptedMKS->SetFocusState(focused);
    }
}

NSSize DUIMKS::virtualScreenSize()
{
    if (!adaptationIsValid()) {
        return NSSize();
    }
    uint32 width = 0;
    uint32 height = 0;
    mAdaptedMKS->GetWindowSize(&width, &height);
    return NSMakeSize(width, height);
}

std::vector<NSRect> DUIMKS::guestTopology()
{
    std::vector<NSRect> rects;
    std::vector<Rect> topology;
    if (!adaptationIsValid()) {
        return rects;
    }
    mAdaptedMKS->GetGuestTopology(&topology);
    for (const Rect &r : topology) {
        // Subtracted in 64 bits, then floored at zero: left 100 and right 40 give -60, which
        // becomes a width of 0. Such a rect is kept, so positions in the result match the model's.
        const int64 width = int64(r.right) - r.left;
        const int64 height = int64(r.bottom) - r.top;
        rects.push_back(NSMakeRect(r.left, r.top, width > 0 ? width : 0, height > 0 ? height : 0));
    }
    return rects;
}

bool DUIMKS::guestHintFullScreen()
{
    return adaptationIsValid() && mAdaptedMKS->GetGuestHintFullScreen();
}

// The model VM need not be a dui::VM; the cast then yields null, and with it copyPaste() and
// dnd(), while setGrabState() refuses 2 and 3.
DUIVM *DUIMKS::vm() const
{
    auto *model = adaptationIsValid() ? dynamic_cast<dui::VM *>(mAdaptedMKS->GetVM()) : nullptr;
    return model != nullptr ? model->GetDUIVM() : nullptr;
}

DUICopyPaste *DUIMKS::copyPaste() const
{
    DUIVM *face = vm();
    return face != nullptr ? face->copyPaste() : nullptr;
}

DUIDnD *DUIMKS::dnd() const
{
    DUIVM *face = vm();
    return face != nullptr ? face->dnd() : nullptr;
}

void DUIMKS::registerView(id view, bool wantsInput)
{
    cui::MKSWindowMgr *windows = WindowMgr();
    if (windows == nullptr || view == nullptr) {
        return;
    }
    mViewMap[view] = windows->CreateMKSWindowWantsInput(wantsInput);
    // The first view registered is the one guest drags start from.
    DUIDnD *drags = dnd();
    auto *nsView = dynamic_cast<NSView *>(view);
    // Tested after the insertion, so a size of 1 means the map was empty before. A view that is
    // not an NSView is registered but not made the drag source.
    if (drags != nullptr && mViewMap.size() == 1 && nsView != nullptr) {
        drags->setView(nsView);
    }
    setCooperating(true);
}

// Destroys the console window while the iterator still gives its id, then forgets the view. If
// this view was the drag source, the source is cleared and not passed to a view that remains.
// Cooperation ends with the last view.
void DUIMKS::unregisterView(id view)
{
    cui::MKSWindowMgr *windows = WindowMgr();
    auto it = mViewMap.find(view);
    if (windows == nullptr || it == mViewMap.end()) {
        return;
    }
    windows->DestroyMKSWindow(it->second);
    mViewMap.erase(it);
    DUIDnD *drags = dnd();
    if (drags != nullptr && drags->view() == view) {
        drags->setView(nullptr);
    }
    if (mViewMap.empty()) {
        setCooperating(false);
    }
}

int DUIMKS::mksWindowIDForView(id view) const
{
    auto it = mViewMap.find(view);
    return it != mViewMap.end() ? it->second : -1;
}

NSRect DUIMKS::destinationRectForView(id view)
{
    cui::MKSWindowMgr *windows = WindowMgr();
    if (windows == nullptr) {
        return NSRect();
    }
    return DUINSRectFromRect(windows->GetDestination(mksWindowIDForView(view)).rect);
}

int DUIMKS::createWindowGroup()
{
    cui::MKSWindowMgr *windows = WindowMgr();
    return windows != nullptr ? windows->CreateMKSWindowGroup() : -1;
}

void DUIMKS::destroyWindowGroup(int groupID)
{
    if (cui::MKSWindowMgr *windows = WindowMgr()) {
        windows->DestroyMKSWindowGroup(groupID);
    }
}

DUIMKSViewTransaction *DUIMKS::beginTransaction()
{
    cui::MKSWindowMgr *windows = WindowMgr();
    cui::MKSWindowTransaction *transaction =
        windows != nullptr ? windows->BeginTransaction() : nullptr;
    if (transaction == nullptr) {
        return nullptr;
    }
    return (new DUIMKSViewTransaction)->initWithTransaction(transaction, &mViewMap);
}

void DUIMKS::commitTransaction(DUIMKSViewTransaction *transaction, id delegate, SEL abortSelector,
                               SEL doneSelector, id contextInfo)
{
    if (transaction == nullptr) {
        return;
    }
    NSHolder<DUIMKSViewTransaction> held = NSAdopt(transaction);  // the caller handed it over
    cui::MKSWindowMgr *windows = WindowMgr();
    if (windows == nullptr) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    // Read before the reset, which may destroy the wrapper. The wrapper does not own the window
    // manager's transaction, so the pointer stays usable for the commit.
    cui::MKSWindowTransaction *t = transaction->transaction();
    held.reset();
    windows->CommitTransaction(t, abort, done);
}

void DUIMKS::sendGrabRequestForView(id view, bool motionGrab, id delegate, SEL abortSelector,
                                    SEL doneSelector, id contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mAdaptedMKS->GrabRequest(mksWindowIDForView(view), motionGrab, abort, done);
}

// Input entering the guest takes the host clipboard along; input leaving it fetches the
// guest's.
void DUIMKS::OnGrabStateChanged()
{
    DUICopyPaste *clipboard = copyPaste();
    if (clipboard == nullptr) {
        return;
    }
    // The state is read anew, without regard to the previous one: a change from 2 to 3 updates the
    // remote clipboard again, and one from 0 to 1 updates the local one.
    if (isGrabbed()) {
        clipboard->updateRemoteClipboard();
    } else {
        clipboard->updateLocalClipboard();
    }
}

void DUIMKS::OnPresentChanged()
{
    ObserveFocusLoss(present());
}

// The flag makes repeated calls harmless: both presentChanged and the destructor lead here, and a
// second registration would deliver each loss twice. Three events count as a loss: the application
// resigning active, the machine going to sleep and the screen saver starting.
void DUIMKS::ObserveFocusLoss(bool observe)
{
    if (observe == mObservingFocusLoss) {
        return;
    }
    mObservingFocusLoss = observe;
    SEL lost = sel_registerName("onLostActiveFocus:");
    NSNotificationCenter *workspace = NSWorkspace::sharedWorkspace()->notificationCenter();
    auto &distributed = foundation::DistributedNotificationCenter::defaultCenter();
    if (observe) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, lost, NSApplicationDidResignActiveNotification, nullptr);
        workspace->addObserver(this, lost, NSWorkspaceWillSleepNotification, nullptr);
        // Delivered on the posting thread: the loss is handled on the main thread.
        mScreenSaverObserver = distributed.addObserver(
            [this](const std::string &, const std::string &) {
                performSelectorOnMainThread(sel_registerName("onLostActiveFocus:"), nullptr, false);
            },
            AppKitScreenSaverDidStartNotification);
        return;
    }
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    workspace->removeObserver(this);
    // This center removes by the id that addObserver returned, not by object. Its lambda holds a
    // plain this, so it has to be gone before the object is destroyed.
    distributed.removeObserver(mScreenSaverObserver);
    mScreenSaverObserver = 0;
}

// State 1 is exempt from the canGrab() test, so the VM cannot hold up the release. The model is
// checked because a call queued by the screen saver observer can still run after observing has
// stopped or the model has gone.
void DUIMKS::onLostActiveFocus()
{
    if (adaptationIsValid() && (!present() || isGrabbed())) {
        setGrabState(1);
    }
}
