// The model of one top-level guest window while Seamwork mode is on. It stores what the guest
// reports, announces each change, carries the host's requests to the manager and decides whether
// screen updates of the window are held back while the user drags windows.
#pragma once

#include <sigc++/sigc++.h>

#include "region.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class SeamworkMgr;
class GuestApp;

using SeamworkWindowAttribute = int;
using SeamworkWindowType = int;
using SeamworkIconType = int;

class SeamworkWindow : public virtual sigc::trackable {
public:
    enum DragType { NONE = 0, MOVE = 1, RESIZE = 2 };

    static const int64 WINDOW_UPDATE_MOVE_TIMEOUT = 600000;
    static const int64 WINDOW_UPDATE_MINIMIZE_TIMEOUT = 400000;
    static const int64 WINDOW_UPDATE_DESKTOP_SWITCH_TIMEOUT = 350000;
    static const int ATTRIBUTE_COUNT = 27;

    SeamworkWindow(SeamworkMgr *mgr, uint32 windowId);
    virtual ~SeamworkWindow();
    SeamworkWindow(const SeamworkWindow &) = delete;
    SeamworkWindow &operator=(const SeamworkWindow &) = delete;

    virtual void SetRect(const _Box &rect);
    // The window's pixels inside damage changed; null: its update state may have changed.
    virtual void Update(const _Region *damage) = 0;
    virtual void SetRegion(const _Region *shape);
    virtual void SetTitle(const utf::string &title) = 0;
    virtual void OrderAbove(SeamworkWindow *other) = 0;
    virtual bool IsAbove(const SeamworkWindow *other) = 0;
    virtual void OrderFront() = 0;
    virtual void SetAttribute(SeamworkWindowAttribute attribute, bool value);
    virtual bool GetAttribute(SeamworkWindowAttribute attribute, bool *value);
    virtual void IconChanged(SeamworkIconType type);
    virtual void SetDesktop(int desktop);
    virtual int GetDesktop();
    virtual bool IsSticky();
    virtual SeamworkWindowType GetType();
    virtual void SetType(SeamworkWindowType type);
    virtual void SetGuestApp(GuestApp *app);
    virtual _Box GetRect();

    SeamworkMgr &GetSeamworkMgr() const { return *mSeamworkMgr; }
    GuestApp *GetGuestApp() const { return mGuestApp; }
    uint32 GetWindowId() const { return mWindowId; }
    const utf::string &GetTitle() const { return mTitle; }
    const _Region *GetRegion() const { return mRegion; }
    bool IsDragging() const { return mDragging; }
    bool IsMinimized() const { return mMinimized; }
    bool IsFocused() const { return mFocused; }
    bool IsTopmost() const { return mTopmost; }
    bool IsReady() const { return mReady; }
    DragType GetLastDragType() const { return mLastDragType; }
    int64 GetLastMoveTime() const { return mLastMoveTime; }
    int64 GetLastMinimizeAttemptTime() const { return mLastMinimizeAttemptTime; }

    void SetSticky(bool sticky);
    void SetFocused(bool focused);
    void SetTopmost(bool topmost);
    void SetMinimized(bool minimized);
    void SetDragging(bool dragging);
    void RecordMove();
    void CheckDragMove(const _Region *damage);
    void SetIntersectsDragMoveRegion(bool intersects);
    void SetLastMinimizeAttemptTime(int64 time);
    bool GetBlockUpdate();
    void GetVisibleRegion(_Region *out);
    void MarkReady();
    void PrepareForRemoval();

    // For front ends that draw their own decorations.
    bool ShouldShowBorder();
    bool ShouldShowBadge();
    void GetBadgePosition(int badgeWidth, int *x, int *y);
    // Types whose windows are menus, tooltips and the like.
    bool IsTransientType();

    // The clock of the drag and blocking decisions, in microseconds; tests replace it.
    static int64 (*currentTime)();

    sigc::signal<void> destroying;
    sigc::signal<void, SeamworkWindowAttribute, bool> attributeWillChange;
    sigc::signal<void, SeamworkWindowAttribute, bool> attributeChanged;
    sigc::signal<void, SeamworkIconType> iconChanged;
    sigc::signal<void> desktopChanged;
    sigc::signal<void> stickyChanged;
    sigc::signal<void, SeamworkWindowType> typeWillChange;
    sigc::signal<void, SeamworkWindowType> typeChanged;
    sigc::signal<void> guestAppChanged;
    sigc::signal<void> draggingChanged;
    sigc::signal<void> focusedChanged;
    sigc::signal<void> topmostChanged;
    sigc::signal<void> ready;
    sigc::signal<void> minimizedChanged;
    sigc::signal<void> unminimizeRequested;
    sigc::signal<void> raiseRequested;
    sigc::signal<void> minimizeRequested;
    sigc::signal<void> maximizeRequested;
    sigc::signal<void> unmaximizeRequested;
    sigc::signal<void, uint32> hostDesktopChanged;

protected:
    // For SetTitle of a subclass.
    void StoreTitle(const utf::string &title) { mTitle = title; }

private:
    static void OnUpdateTimer(void *clientData);
    static void OnMinimizeTimer(void *clientData);
    void ResetBadgeCache();
    void DestroyRegion();

    SeamworkMgr *mSeamworkMgr;
    GuestApp *mGuestApp = nullptr;
    _Region *mRegion = nullptr;
    _Box mRect = {};
    utf::string mTitle;
    bool mDragging = false;
    bool mMinimized = false;
    bool mFocused = false;
    bool mTopmost = false;
    bool mSticky = false;
    int64 mLastMoveTime = 0;
    int64 mDraggingChangeTime = 0;
    int64 mEndDragMoveTime = 0;
    DragType mLastDragType = NONE;
    bool mIntersectsDragMoveRegion = false;
    bool mOptimizeDrags;
    int64 mLastMinimizeAttemptTime = 0;
    int mBadgeX = -1;
    int mBadgeY = -1;
    SeamworkWindowType mType = -1;
    uint32 mWindowId;
    uint8 mAttributes[ATTRIBUTE_COUNT] = {};
    int mDesktop = -1;
    bool mVerboseLogging;
    bool mReady = false;
};

}  // namespace cui
