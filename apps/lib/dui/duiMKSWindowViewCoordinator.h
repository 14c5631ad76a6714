// Tells the VM process, for every coordinated view, which part of which guest screen goes
// where in the view's surface: one console window transaction per redraw. A view's updates
// stay disabled from the start of a redraw until the VM process confirms it, and redraws
// asked for meanwhile collapse into one follow-up redraw.
#pragma once

#include <map>
#include <optional>

#include "appKitGeometry.h"
#include "duiMKS.h"
#include "duiTrackableProxy.h"
#include "foundationObject.h"

class DUIMKSScreen;
struct _Region;

extern const char DUIMKSCoordinatedViewWillDrawNotification[];
extern const char DUIMKSCoordinatedViewNeedsRebindingNotification[];

// What the coordinator asks of a view. The optional answers default to "not answered".
class DUIMKSRegisteredView {
public:
    virtual NSRect frame() const = 0;
    virtual int windowNumber() const = 0;
    virtual void setNeedsDisplay(bool flag) = 0;

    virtual std::optional<NSRect> visibleRect() const { return std::nullopt; }
    virtual std::optional<float> horizontalScrollerValue() const { return std::nullopt; }
    virtual std::optional<float> verticalScrollerValue() const { return std::nullopt; }
    // Each answers whether the view took the call.
    virtual bool clearView() { return false; }
    virtual bool setRedrawPending(bool) { return false; }
    virtual bool setScreenUpdatesDisabled(bool) { return false; }
    // The surface the view shows now, when it has one; made again when the view is resized.
    virtual std::optional<int> currentSurfaceID() const { return std::nullopt; }

protected:
    ~DUIMKSRegisteredView() = default;
};

class DUIMKSViewState : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSHolder<NSObject> view;  // the registered view, held while it is
    int surfaceID = 0;
    NSRect mksScreenRect;  // empty: the whole screen
    bool redrawPending = false;
    bool delayedDisplay = false;
    bool updatesDisabled = false;
    bool regionChanged = false;
    bool needsRebinding = false;
    int windowGroupID = -1;

    DUIMKSScreen *mksScreen() const { return mksScreen_.get(); }
    void setMksScreen(DUIMKSScreen *screen);
    const _Region *region() const { return region_; }
    // A pointer equal to the stored one changes nothing; the region is copied, null frees it.
    void setRegion(const _Region *region);

protected:
    ~DUIMKSViewState() override;

private:
    NSHolder<DUIMKSScreen> mksScreen_;
    _Region *region_ = nullptr;          // owned
};

class DUIMKSWindowViewCoordinator : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIMKSWindowViewCoordinator *initWithMKS(DUIMKS *mks);

    // The view must be a DUIMKSRegisteredView; it is retained while registered.
    void registerView(id view, bool wantsInput, int surfaceID, DUIMKSScreen *screen);
    void registerView(id view, int surfaceID, DUIMKSScreen *screen)
    {
        registerView(view, true, surfaceID, screen);
    }
    void unregisterView(id view);
    bool viewIsRegistered(id view) const { return viewState.count(view) != 0; }
    DUIMKSScreen *screenForView(id view) const;
    DUIMKSViewState *stateForView(id view) const;

    void setScreen(DUIMKSScreen *screen, id view);
    void setRect(NSRect rect, id view);
    void setRegion(const _Region *region, id view);
    void setWindowGroupID(int groupID, id view);
    void setUpdatesDisabled(bool disabled, id view);
    void setRedrawPending(bool pending, id view);
    bool redrawPending() const;
    void rebindView(id view);
    // NO while a redraw is pending; otherwise disables the view's updates until the next
    // completed redraw and answers YES.
    bool viewWillResize(id view);
    void redrawView(id view);
    void onSurfaceRepaintDone(id contextInfo);

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIMKSWindowViewCoordinator() override;

private:
    static DUIMKSRegisteredView *Coordinated(id view);
    void NeedsDisplay(id view);
    void ClearView(id view, DUIMKSViewState *state);
    void CommitRedraw(id view, DUIMKSViewState *state, NSRect visible, NSRect source);
    void onWorkspaceDidWake();
    void onViewWillDraw(id notification);
    void onViewNeedsRebinding(id notification);
    void onViewFrameChanged(id notification);

    NSHolder<DUIMKS> mks;
    std::map<id, NSHolder<DUIMKSViewState>> viewState;
    DUITrackableProxySlot trackableProxyImpl;
};

// Owned by the caller.
DUIMKSWindowViewCoordinator *DUICreateMKSWindowViewCoordinator(DUIMKS *mks);
