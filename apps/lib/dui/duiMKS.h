// The interface's console of one VM: DUIMKS is the face the views talk to. It owns the
// dui::MKS, the console model it adapts, makes six of the model's values observable, binds
// host views to console windows whose geometry reaches the VM process in transactions, and
// asks for and gives up the input grab. It answers nothing once that model is gone.
#pragma once

#include <map>
#include <vector>

#include "appKitGeometry.h"
#include "cuiMks.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "foundationObject.h"

class DUICopyPaste;
class DUIDnD;
class DUIMKS;
class DUIVM;
struct _Region;

namespace cui {
class MKSWindowMgr;
class MKSWindowTransaction;
}  // namespace cui

namespace dui {

class MKS : public cui::MKS {
public:
    MKS(VMClient *vmClient, cui::VM *vm, DUIMKS *face);
    ~MKS() override;
    DUIMKS *GetDUIMKS() const { return mFace; }

    // Asynchronous console commands; a DUDO error while preparing one calls abort at once.
    void SendSeamworkMouseEvent(int x, int y, int dz, bool left, bool right, bool middle,
                                bool button4, bool button5, const cui::DoneSlot &done,
                                const cui::AbortSlot &abort);
    void SetCursorGrabAllowed(bool allowed, const cui::DoneSlot &done, const cui::AbortSlot &abort);
    // Writes "prefs/delayGUIKeyUp/"; a DUDO error is ignored.
    void SetDelayGUIKeyUp(int milliseconds);

private:
    void OnCursorLockedChanged();

    DUIMKS *mFace;  // not owned
    dudo::Ctx mCursorCtx;
};

}  // namespace dui

// Host views to their console window ids; keys are compared by identity and not retained.
using DUIMKSViewMap = std::map<id, int>;

// NSRect -> (left, top, right, bottom): truncated to int, saturated at the int range (NaN
// reads 0); a negative size counts as 0 and a right or bottom beyond the range is INT_MAX.
Rect DUIRectFromNSRect(NSRect rect);
NSRect DUINSRectFromRect(const Rect &rect);
// The region's boxes in order; one extents box for a region without an array, none for null.
std::vector<Rect> DUIRectsFromRegion(const _Region *region);

class DUIMKSViewTransaction : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIMKSViewTransaction *initWithTransaction(cui::MKSWindowTransaction *transaction,
                                               const DUIMKSViewMap *viewMap);
    cui::MKSWindowTransaction *transaction() const { return mTransaction; }

    // An unregistered view addresses window 0.
    void setSourceForView(id view, NSRect rect, int screenID);
    void setDestinationForView(id view, NSRect rect, int windowID, int surfaceID);
    void setEnableMouseForView(id view, bool enabled);
    void setGroupForView(id view, int groupID);
    void setDestClipRegionForView(id view, const _Region *region);
    void rebindView(id view);

private:
    int WindowOf(id view) const;

    cui::MKSWindowTransaction *mTransaction = nullptr;  // the window manager's at commit
    const DUIMKSViewMap *viewMap = nullptr;
};

class DUIMKS : public NSObject, public DUIAdaptor, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; null when vm has no model object.
    static DUIMKS *mksWithVMClient(VMClient *vmClient, DUIVM *vm);
    DUIMKS *initWithVMClient(VMClient *vmClient, DUIVM *vm);
    // Over a model VM that may have no interface VM (vm() then answers nil).
    DUIMKS *initWithVMClient(VMClient *vmClient, cui::VM *vm);

    bool adaptationIsValid() const override { return mAdaptedMKS != nullptr; }
    void invalidateAdaptation() override;
    dui::MKS *adaptedMKS() const { return mAdaptedMKS; }

    // The model's state; 0, NO, empty or a zero size once the model is gone.
    int grabState();
    // 2 and 3 only while the VM may grab; a value outside 0..3 is a programming error.
    void setGrabState(int state);
    bool isGrabbed();
    bool cooperating() const;
    void setCooperating(bool cooperating);
    bool present();
    void setFocusState(bool focused);
    NSSize virtualScreenSize();
    // Origin (left, top), sizes never negative, in the model's order.
    std::vector<NSRect> guestTopology();
    bool guestHintFullScreen();
    DUIVM *vm() const;
    // The copy-and-paste object of the console's VM; nil without a VM.
    DUICopyPaste *copyPaste() const;
    // The drag-and-drop object of the console's VM; nil without one.
    DUIDnD *dnd() const;

    void registerView(id view) { registerView(view, true); }
    void registerView(id view, bool wantsInput);
    void unregisterView(id view);
    // -1 for a view that is not registered.
    int mksWindowIDForView(id view) const;
    NSRect destinationRectForView(id view);
    int createWindowGroup();
    void destroyWindowGroup(int groupID);
    const DUIMKSViewMap &viewMap() const { return mViewMap; }

    // Owned by the caller until handed to commitTransaction, which releases it; nil once the
    // model is gone.
    DUIMKSViewTransaction *beginTransaction();
    // The delegate (a DUITrackable) gets doneSelector or abortSelector with the context.
    void commitTransaction(DUIMKSViewTransaction *transaction, id delegate, SEL abortSelector,
                           SEL doneSelector, id contextInfo);
    void sendGrabRequestForView(id view, bool motionGrab, id delegate, SEL abortSelector,
                                SEL doneSelector, id contextInfo);

    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIMKS() override;

private:
    void setAdaptedMKS(dui::MKS *mks);
    cui::MKSWindowMgr *WindowMgr() const;
    void OnGrabStateChanged();
    void OnPresentChanged();
    void ObserveFocusLoss(bool observe);
    void onLostActiveFocus();

    Tracker *mTracker = nullptr;
    dui::MKS *mAdaptedMKS = nullptr;
    DUIMKSViewMap mViewMap;
    bool mObservingFocusLoss = false;
    int mScreenSaverObserver = 0;
    DUITrackableProxySlot trackableProxyImpl;
};
