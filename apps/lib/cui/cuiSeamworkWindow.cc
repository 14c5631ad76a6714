#include "cuiSeamworkWindow.h"

#include <algorithm>

#include "cuiSeamworkMgr.h"
#include "hostinfo.h"
#include "log.h"
#include "pollRegistry.h"
#include "preference.h"

namespace cui {

namespace {

int64 TimeOfDay()
{
    VmTimeType now = 0;
    Hostinfo_GetTimeOfDay(&now);
    return now;
}

// Window types without a border or a badge: none known yet, and the transient kinds.
bool IsOneOf(SeamworkWindowType type, std::initializer_list<SeamworkWindowType> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

int64 (*SeamworkWindow::currentTime)() = TimeOfDay;

SeamworkWindow::SeamworkWindow(SeamworkMgr *mgr, uint32 windowId)
    : mSeamworkMgr(mgr),
      mTitle("(none)"),
      mOptimizeDrags(Preference_GetBool(TRUE, "seamwork.optimizeDrags")),
      mWindowId(windowId),
      mVerboseLogging(Preference_GetBool(FALSE, "pref.seamwork.verboseLogging"))
{
}

SeamworkWindow::~SeamworkWindow()
{
    destroying.emit();
    destroying.clear();
    // Already done by PrepareForRemoval, unless the window was never the manager's.
    Poll_CB_RTimeRemove(OnUpdateTimer, this, FALSE);
    Poll_CB_RTimeRemove(OnMinimizeTimer, this, FALSE);
    DestroyRegion();
}

void SeamworkWindow::SetRect(const _Box &rect)
{
    if (mDragging) {
        bool sameSize =
            rect.x2 - rect.x1 == mRect.x2 - mRect.x1 && rect.y2 - rect.y1 == mRect.y2 - mRect.y1;
        if (sameSize) {
            RecordMove();
        } else {
            mLastDragType = RESIZE;
        }
    }
    mRect = rect;
    ResetBadgeCache();
}

void SeamworkWindow::SetRegion(const _Region *shape)
{
    if (shape != nullptr) {
        if (mRegion == nullptr) {
            mRegion = Region_Create(nullptr, 0);
        }
        Region_Copy(mRegion, shape);
    } else {
        DestroyRegion();
    }
    ResetBadgeCache();
}

void SeamworkWindow::SetAttribute(SeamworkWindowAttribute attribute, bool value)
{
    if (attribute < 0 || attribute >= ATTRIBUTE_COUNT) {
        return;
    }
    attributeWillChange.emit(attribute, value);
    mAttributes[attribute] = value ? 3 : 2;
    attributeChanged.emit(attribute, value);
}

bool SeamworkWindow::GetAttribute(SeamworkWindowAttribute attribute, bool *value)
{
    if (attribute < 0 || attribute >= ATTRIBUTE_COUNT || (mAttributes[attribute] & 2) == 0) {
        return false;
    }
    *value = (mAttributes[attribute] & 1) != 0;
    return true;
}

void SeamworkWindow::IconChanged(SeamworkIconType type)
{
    iconChanged.emit(type);
}

void SeamworkWindow::SetDesktop(int desktop)
{
    if (desktop == mDesktop) {
        return;
    }
    mDesktop = desktop;
    desktopChanged.emit();
    Update(nullptr);
}

int SeamworkWindow::GetDesktop()
{
    return IsSticky() ? mSeamworkMgr->GetActiveDesktop() : mDesktop;
}

bool SeamworkWindow::IsSticky()
{
    return mSticky;
}

SeamworkWindowType SeamworkWindow::GetType()
{
    return mType;
}

void SeamworkWindow::SetType(SeamworkWindowType type)
{
    if (type == mType) {
        return;
    }
    typeWillChange.emit(type);
    mType = type;
    typeChanged.emit(type);
}

void SeamworkWindow::SetGuestApp(GuestApp *app)
{
    if (app != mGuestApp) {
        mGuestApp = app;
        guestAppChanged.emit();
    }
}

_Box SeamworkWindow::GetRect()
{
    return mRect;
}

void SeamworkWindow::SetSticky(bool sticky)
{
    if (sticky != mSticky) {
        mSticky = sticky;
        stickyChanged.emit();
    }
}

void SeamworkWindow::SetFocused(bool focused)
{
    if (focused != mFocused) {
        mFocused = focused;
        focusedChanged.emit();
    }
}

void SeamworkWindow::SetTopmost(bool topmost)
{
    if (topmost != mTopmost) {
        mTopmost = topmost;
        topmostChanged.emit();
    }
}

void SeamworkWindow::SetMinimized(bool minimized)
{
    if (minimized != mMinimized) {
        mMinimized = minimized;
        minimizedChanged.emit();
        Update(nullptr);
    }
}

// ---- drags ----

void SeamworkWindow::RecordMove()
{
    mLastDragType = MOVE;
    mLastMoveTime = currentTime();
    Poll_CB_RTimeRemove(OnUpdateTimer, this, FALSE);
    Poll_CB_RTime(OnUpdateTimer, this, (int)WINDOW_UPDATE_MOVE_TIMEOUT, FALSE, nullptr);
}

void SeamworkWindow::CheckDragMove(const _Region *damage)
{
    if (!mDragging && currentTime() - mDraggingChangeTime >= WINDOW_UPDATE_MOVE_TIMEOUT) {
        return;
    }
    const _Box &e = damage->extents;
    auto within = [](int32 v, int32 lo, int32 hi) { return v >= lo && v <= hi; };
    bool xInside = within(mRect.x1, e.x1, e.x2) || within(mRect.x2, e.x1, e.x2);
    bool yInside = within(mRect.y1, e.y1, e.y2) || within(mRect.y2, e.y1, e.y2);
    if (xInside && yInside) {
        RecordMove();
    }
}

void SeamworkWindow::SetDragging(bool dragging)
{
    DragType previous = mLastDragType;
    if (!dragging) {
        mLastDragType = NONE;
    }
    if (dragging == mDragging) {
        return;
    }
    mDragging = dragging;
    mDraggingChangeTime = currentTime();
    if (previous == MOVE) {
        mEndDragMoveTime = mDraggingChangeTime;
    }
    draggingChanged.emit();
    Update(nullptr);
}

void SeamworkWindow::SetIntersectsDragMoveRegion(bool intersects)
{
    if (intersects != mIntersectsDragMoveRegion) {
        mIntersectsDragMoveRegion = intersects;
        Update(nullptr);
    }
}

void SeamworkWindow::GetVisibleRegion(_Region *out)
{
    if (mRegion != nullptr) {
        Region_Copy(out, mRegion);
        Region_Translate(out, mRect.x1, mRect.y1);
    } else {
        _Box box = mRect;
        Region_Reset(out, &box);
    }
}

// ---- update blocking ----

void SeamworkWindow::SetLastMinimizeAttemptTime(int64 time)
{
    if (time == mLastMinimizeAttemptTime) {
        return;
    }
    mLastMinimizeAttemptTime = time;
    Poll_CB_RTimeRemove(OnMinimizeTimer, this, FALSE);
    Poll_CB_RTime(OnMinimizeTimer, this, (int)WINDOW_UPDATE_MINIMIZE_TIMEOUT, FALSE, nullptr);
}

bool SeamworkWindow::GetBlockUpdate()
{
    static const char OP[] = "GetBlockUpdate";
    if (!mOptimizeDrags) {
        return false;
    }
    int64 now = currentTime();
    auto decide = [&](bool answer, const char *format) {
        if (mVerboseLogging) {
            Log(format, OP, (int)answer);
        }
        return answer;
    };
    if (IsMinimized()) {
        return decide(true, "%s: Returning true due to 'IsMinimized()'\n");
    }
    int active = mSeamworkMgr->GetActiveDesktop();
    int desktop = GetDesktop();
    if (active != desktop && !IsSticky()) {
        if (mVerboseLogging) {
            Log("%s: Returning true due to 'GetSeamworkMgr().GetActiveDesktop() (%d) != "
                "GetDesktop() (%d)'\n",
                OP, active, desktop);
        }
        return true;
    }
    int64 switchTime = mSeamworkMgr->GetLastDesktopSwitchTime();
    if (now - switchTime < WINDOW_UPDATE_DESKTOP_SWITCH_TIMEOUT) {
        if (mVerboseLogging) {
            Log("%s: Returning true due to 'now - GetSeamworkMgr().GetLastDesktopSwitchTime() < "
                "WINDOW_UPDATE_DESKTOP_SWITCH_TIMEOUT'\n",
                OP);
            Log("%s: now = %lld, LastDesktopSwitchTime = %lld, difference = %lld, timeout = %u\n",
                OP, (long long)now, (long long)switchTime, (long long)(now - switchTime),
                (unsigned)WINDOW_UPDATE_DESKTOP_SWITCH_TIMEOUT);
        }
        return true;
    }
    if (now - mLastMinimizeAttemptTime < WINDOW_UPDATE_MINIMIZE_TIMEOUT) {
        return decide(true,
                      "%s: Returning true due to 'now - GetLastMinimizeAttemptTime() < "
                      "WINDOW_UPDATE_MINIMIZE_TIMEOUT'\n");
    }
    if (now - mEndDragMoveTime < WINDOW_UPDATE_MOVE_TIMEOUT) {
        return decide(true,
                      "%s: Returning true due to 'now - mEndDragMoveTime < "
                      "WINDOW_UPDATE_MOVE_TIMEOUT'\n");
    }
    if (IsDragging() && GetLastDragType() == MOVE) {
        return decide(now - mLastMoveTime < WINDOW_UPDATE_MOVE_TIMEOUT,
                      "%s: In if (IsDragging() && GetLastDragType() == MOVE), testing 'now - "
                      "GetLastMoveTime() < WINDOW_UPDATE_MOVE_TIMEOUT', returning %d\n");
    }
    return decide(mIntersectsDragMoveRegion,
                  "%s: In else case, testing 'mIntersectsDragMoveRegion', returning %d\n");
}

void SeamworkWindow::OnUpdateTimer(void *clientData)
{
    static_cast<SeamworkWindow *>(clientData)->Update(nullptr);
}

void SeamworkWindow::OnMinimizeTimer(void *clientData)
{
    static_cast<SeamworkWindow *>(clientData)->Update(nullptr);
}

// ---- life ----

void SeamworkWindow::MarkReady()
{
    if (!mReady) {
        mReady = true;
        ready.emit();
    }
}

void SeamworkWindow::PrepareForRemoval()
{
    Poll_CB_RTimeRemove(OnUpdateTimer, this, FALSE);
    Poll_CB_RTimeRemove(OnMinimizeTimer, this, FALSE);
    DestroyRegion();
    SetDragging(false);
    SetFocused(false);
}

// ---- decorations ----

bool SeamworkWindow::ShouldShowBorder()
{
    return mSeamworkMgr->GetShowBorders() && mType != 10;
}

bool SeamworkWindow::ShouldShowBadge()
{
    return mSeamworkMgr->GetShowBadges() && mRect.x2 - mRect.x1 > 199 && mRect.y2 - mRect.y1 > 99 &&
           !IsOneOf(mType, {-1, 3, 4, 5, 7, 9, 10});
}

bool SeamworkWindow::IsTransientType()
{
    return IsOneOf(mType, {-1, 3, 4, 9});
}

void SeamworkWindow::GetBadgePosition(int badgeWidth, int *x, int *y)
{
    if (mBadgeX == -1 || mBadgeY == -1) {
        int width = mRect.x2 - mRect.x1;
        int top = 5;
        int left = 0;
        int span = width;
        if (mRegion != nullptr && Region_NumRects(mRegion) > 0) {
            const _Box *first =
                Region_NumRects(mRegion) == 1 ? &mRegion->extents : &Region_Boxes(mRegion)[0];
            left = first->x1;
            top = first->y1 + 5;
            span = std::min(width, first->x2 - first->x1);
        }
        int badgeX = span < badgeWidth + 140 ? left + (span - badgeWidth) / 2
                                             : std::max(left + 120, span - badgeWidth - 120);
        // Keep the badge inside a window wider than the badge.
        if (width > badgeWidth && badgeX + badgeWidth > width) {
            badgeX = width - badgeWidth;
        }
        if (width > badgeWidth && badgeX < 0) {
            badgeX = 0;
        }
        mBadgeX = badgeX;
        mBadgeY = top;
    }
    *x = mBadgeX;
    *y = mBadgeY;
}

void SeamworkWindow::DestroyRegion()
{
    if (mRegion != nullptr) {
        Region_Destroy(mRegion);
        mRegion = nullptr;
    }
}

void SeamworkWindow::ResetBadgeCache()
{
    mBadgeX = -1;
    mBadgeY = -1;
}

}  // namespace cui
