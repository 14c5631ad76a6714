// The window stream: what the guest's window messages do to the window map, the z-order, the
// pending raises, the damage and the drag tracking, and the end-of-update processing.
#include <stdlib.h>

#include <algorithm>
#include <set>

#include <sigc++/adaptors/track_obj.h>

#include "cuiGuestAppMgr.h"
#include "cuiSeamworkMgr.h"
#include "cuiSeamworkWindow.h"
#include "cuiVM.h"
#include "log.h"
#include "pollRegistry.h"
#include "rect.h"
#include "unicode.h"

namespace cui {

namespace {

const int PENDING_RAISE_EXPIRY_US = 5000000;

bool HoldsText(const DynBuf &buf)
{
    return buf.size != 0;
}

bool IsValidText(const DynBuf &buf)
{
    return Unicode_IsBufferValid(buf.data, (ssize_t)buf.size, STRING_ENCODING_UTF8);
}

// The buffer's text without its terminating NUL.
utf::string ToText(const DynBuf &buf)
{
    size_t size = buf.size;
    const char *data = static_cast<const char *>(buf.data);
    while (size > 0 && data[size - 1] == '\0') {
        size--;
    }
    return utf::CreateWithLength(data, (int)size, STRING_ENCODING_UTF8);
}

struct EscapedBuffer {
    explicit EscapedBuffer(const DynBuf &buf)
        : text(Unicode_EscapeBuffer(buf.data != nullptr ? buf.data : "", (ssize_t)buf.size,
                                    STRING_ENCODING_UTF8))
    {
    }
    ~EscapedBuffer() { free(text); }
    const char *Get() const { return text != nullptr ? text : ""; }
    char *text;
};

}  // namespace

SeamworkWindow *SeamworkMgr::FindWindow(uint32 id) const
{
    auto it = mWindows.find(id);
    return it != mWindows.end() ? it->second : nullptr;
}

std::vector<SeamworkWindow *> SeamworkMgr::GetWindows() const
{
    std::vector<SeamworkWindow *> windows;
    for (const auto &entry : mWindows) {
        windows.push_back(entry.second);
    }
    return windows;
}

std::vector<SeamworkWindow *> SeamworkMgr::GetWindowsInZOrder() const
{
    std::vector<SeamworkWindow *> windows;
    for (uint32 id : mZOrder) {
        if (SeamworkWindow *window = FindWindow(id)) {
            windows.push_back(window);
        }
    }
    return windows;
}

// ---- a new window ----

void SeamworkMgr::UpdateSeamworkWindowAdd(uint32 id, const DynBuf &windowPath,
                                          const DynBuf &execPath)
{
    if (mWindows.count(id) != 0) {
        Warning("%s: Got duplicate window add for ID %u\n", "UpdateSeamworkWindowAdd", id);
        return;
    }
    SeamworkWindow *window = CreateSeamworkWindow(id);
    if (window == nullptr) {
        return;
    }
    mWindows[id] = window;
    CheckNoWindows();
    ConnectWindowRequests(window, id);
    mNewWindows.push_back(id);
    ProcessNewWindowPath(id, windowPath, execPath);
}

void SeamworkMgr::ConnectWindowRequests(SeamworkWindow *window, uint32 id)
{
    window->unminimizeRequested.connect(
        sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::UnminimizeWindow), id));
    window->raiseRequested.connect(sigc::track_obj([this, id] { RaiseWindows({id}); }, *this));
    window->minimizeRequested.connect(
        sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::MinimizeWindow), id));
    window->maximizeRequested.connect(
        sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::MaximizeWindow), id));
    window->unmaximizeRequested.connect(
        sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::UnmaximizeWindow), id));
    window->hostDesktopChanged.connect(
        sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::OnWindowHostDesktopChanged), id));
    window->stickyChanged.connect(
        [] { Warning("Warning: Sticky windows are not fully supported yet.\n"); });
    window->draggingChanged.connect(
        sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::OnWindowDraggingChanged), id));
}

void SeamworkMgr::ProcessNewWindowPath(uint32 id, const DynBuf &windowPath, const DynBuf &execPath)
{
    if (HoldsText(windowPath) && HoldsText(execPath)) {
        if (IsValidText(windowPath) && IsValidText(execPath)) {
            GetGuestAppForWindow(ToText(windowPath), ToText(execPath), id);
        } else {
            Warning(
                "%s: Got invalid UTF-8 data for window id %u: window path: '%s', executable "
                "path: '%s'\n",
                "ProcessNewWindowPath", id, EscapedBuffer(windowPath).Get(),
                EscapedBuffer(execPath).Get());
            OnGuestAppError(id);
        }
        return;
    }
    VMGuest *guest = mVM->GetGuest();
    if (guest == nullptr) {
        OnGuestAppError(id);
        return;
    }
    guest->GetGuestWindowExecutable(
        id,
        [this, id](const utf::string &path, const utf::string &exec) {
            GetGuestAppForWindow(path, exec, id);
        },
        sigc::hide(sigc::hide([this, id] { OnGuestAppError(id); })));
}

void SeamworkMgr::GetGuestAppForWindow(const utf::string &windowPath, const utf::string &execPath,
                                       uint32 id)
{
    GuestAppMgr *apps = mVM->GetGuestAppMgr();
    if (windowPath.empty() || apps == nullptr) {
        OnGuestAppError(id);
        return;
    }
    apps->GetGuestApp(windowPath, execPath.empty() ? windowPath : execPath,
                      sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::OnGuestAppFound), id),
                      sigc::hide(sigc::hide(
                          sigc::bind(sigc::mem_fun(*this, &SeamworkMgr::OnGuestAppError), id))));
}

void SeamworkMgr::OnGuestAppFound(GuestApp *app, uint32 id)
{
    if (SeamworkWindow *window = FindWindow(id)) {
        window->SetGuestApp(app);
    }
}

// The error itself is dropped: the window gets the default application.
void SeamworkMgr::OnGuestAppError(uint32 id)
{
    SeamworkWindow *window = FindWindow(id);
    GuestAppMgr *apps = mVM->GetGuestAppMgr();
    if (window != nullptr && apps != nullptr) {
        window->SetGuestApp(apps->GetDefaultGuestApp());
    }
}

// ---- rectangles, removal ----

// Damage is collected unvalidated and unioned once at the end of the update: a union per
// window would make an update quadratic in the windows.
void SeamworkMgr::DamageWindow(SeamworkWindow *window)
{
    const int FLUSH_BOXES = 4096;          // bounds the collection between updates
    if (window->GetRegion() == nullptr) {  // the rectangle alone, without a scratch region
        _Box box = window->GetRect();
        if (box.x1 >= box.x2 || box.y1 >= box.y2) {
            return;
        }
        _Region rect;
        Region_Init(&rect, &box, 0);
        Region_Append(mWindowDamage, &rect);
    } else {
        _Region *visible = Region_Create(nullptr, 0);
        window->GetVisibleRegion(visible);
        Region_Append(mWindowDamage, visible);
        Region_Destroy(visible);
    }
    if (Region_NumRects(mWindowDamage) >= FLUSH_BOXES) {
        FlushWindowDamage();
    }
}

// A validation that runs out of memory breaks the collection, and the union the damage.
void SeamworkMgr::FlushWindowDamage()
{
    if (Region_IsEmpty(mWindowDamage) && !Region_IsBroken(mWindowDamage)) {
        return;
    }
    Bool overlap;
    Region_Validate(mWindowDamage, &overlap);
    Region_Union(mDamage, mDamage, mWindowDamage);
    Region_Empty(mWindowDamage);
}

void SeamworkMgr::UpdateSeamworkWindowRect(uint32 id, int32 x, int32 y, int32 width, int32 height)
{
    SeamworkWindow *window = FindWindow(id);
    if (x == 0 && y == 0 && width == 0 && height == 0) {
        if (window != nullptr) {
            DamageWindow(window);
            RemoveWindow(mWindows.find(id));
            CheckNoWindows();
        }
        return;
    }
    if (window == nullptr) {
        return;
    }
    DamageWindow(window);
    // The guest's values saturate rather than wrap at the int32 limits.
    Rect saturated;
    Rect_SetXYWH(&saturated, x, y, width, height);
    _Box box = {};
    box.x1 = saturated.left;
    box.y1 = saturated.top;
    box.x2 = saturated.right;
    box.y2 = saturated.bottom;
    box.info.type = UpdateRect;
    window->SetRect(box);
    DamageWindow(window);
    bool isNew = std::find(mNewWindows.begin(), mNewWindows.end(), id) != mNewWindows.end();
    if (!isNew && Region_NotEmpty(mDragMoveRegion) && !window->IsDragging()) {
        window->SetDragging(true);
    }
    RecomputeDragMoveRegion();
}

void SeamworkMgr::RemoveWindow(std::map<uint32, SeamworkWindow *>::iterator entry)
{
    SeamworkWindow *window = entry->second;
    uint32 id = entry->first;
    RemovePendingRaise(id);
    mZOrder.remove(id);
    mZOrderDirty = true;
    mDraggingWindows.erase(id);
    mWindows.erase(entry);
    window->PrepareForRemoval();
    delete window;
}

void SeamworkMgr::CheckNoWindows()
{
    Poll_CB_RTimeRemove(OnNoWindowsTimer, this, FALSE);
    if (mOn && mWindows.empty()) {
        noWindows.emit();
    }
}

// ---- shape, title, state, attributes ----

void SeamworkMgr::UpdateSeamworkWindowRegion(uint32 id, const _Region *region)
{
    if (SeamworkWindow *window = FindWindow(id)) {
        DamageWindow(window);
        window->SetRegion(region);
    }
}

void SeamworkMgr::UpdateSeamworkWindowTitle(uint32 id, const DynBuf &title)
{
    SeamworkWindow *window = FindWindow(id);
    if (window == nullptr) {
        return;
    }
    if (HoldsText(title) && IsValidText(title)) {
        window->SetTitle(ToText(title));
        return;
    }
    Warning("%s: Got invalid UTF-8 data for the window title: '%s'\n", "UpdateSeamworkWindowTitle",
            EscapedBuffer(title).Get());
}

void SeamworkMgr::UpdateSeamworkWindowState(uint32 id, uint32 state)
{
    SeamworkWindow *window = FindWindow(id);
    if (window == nullptr) {
        return;
    }
    window->SetMinimized((state & 1) != 0);
    if (window->IsMinimized()) {
        RemovePendingRaise(id);
    }
    window->SetFocused((state & 2) != 0);
    window->SetTopmost((state & 4) != 0);
}

void SeamworkMgr::UpdateSeamworkWindowAttr(uint32 id, uint32 attribute, uint32 value)
{
    if (SeamworkWindow *window = FindWindow(id)) {
        window->SetAttribute((SeamworkWindowAttribute)attribute, value != 0);
    }
}

void SeamworkMgr::UpdateSeamworkWindowType(uint32 id, uint32 type)
{
    if (SeamworkWindow *window = FindWindow(id)) {
        window->SetType((SeamworkWindowType)type);
    }
}

void SeamworkMgr::UpdateSeamworkWindowIcon(uint32 id, uint32 iconType)
{
    if (SeamworkWindow *window = FindWindow(id)) {
        window->IconChanged((SeamworkIconType)iconType);
    }
}

void SeamworkMgr::UpdateSeamworkWindowDesktop(uint32 id, int32 desktop)
{
    SeamworkWindow *window = FindWindow(id);
    if (window == nullptr) {
        return;
    }
    if (desktop == -1) {
        window->SetSticky(true);
        return;
    }
    window->SetDesktop(desktop);
    window->SetSticky(false);
}

// ---- z-order and the end of an update ----

void SeamworkMgr::UpdateSeamworkZOrder(const uint32 *windows, uint32 count)
{
    mZOrder.assign(windows, windows + count);
    mZOrderDirty = true;
}

void SeamworkMgr::OnUpdateComplete(_Region *damage)
{
    bool raised = MatchPendingRaises();
    bool shown = ShowNewWindows();
    if (raised || shown || mZOrderDirty) {
        mZOrderDirty = false;
        UpdateZOrder();
    }
    FlushWindowDamage();
    // From the top down, each window gets what is left of the damage within it.
    RegionHandOut handOut;
    Region_HandOutStart(&handOut, damage);
    _Region *part = Region_Create(nullptr, 0);
    _Region *visible = Region_Create(nullptr, 0);
    for (auto it = mZOrder.begin(); it != mZOrder.end() && Region_NotEmpty(damage); ++it) {
        SeamworkWindow *window = FindWindow(*it);
        if (window == nullptr) {
            continue;
        }
        window->GetVisibleRegion(visible);
        Region_HandOutPart(&handOut, part, visible);
        if (Region_IsEmpty(part)) {
            continue;
        }
        window->CheckDragMove(part);
        window->Update(part);
        Region_HandOutTake(&handOut, part);
    }
    Region_Destroy(visible);
    Region_Destroy(part);
}

bool SeamworkMgr::ShowNewWindows()
{
    if (mNewWindows.empty()) {
        return false;
    }
    for (auto it = mNewWindows.rbegin(); it != mNewWindows.rend(); ++it) {
        if (SeamworkWindow *window = FindWindow(*it)) {
            window->MarkReady();
            if (!window->IsMinimized()) {
                window->OrderFront();
            }
        }
    }
    mNewWindows.clear();
    return true;
}

void SeamworkMgr::UpdateZOrder()
{
    // The stack the guest reports, once per window (a repeated ID keeps its first place).
    std::vector<SeamworkWindow *> stack;
    std::set<uint32> seen;
    for (uint32 id : mZOrder) {
        SeamworkWindow *window = FindWindow(id);
        if (window == nullptr || window->IsMinimized() || !seen.insert(id).second) {
            continue;
        }
        stack.push_back(window);
    }
    // From the bottom upwards, so each window goes above one whose place is final.
    for (size_t i = stack.size(); i > 1; i--) {
        SeamworkWindow *above = stack[i - 2];
        SeamworkWindow *below = stack[i - 1];
        if (!above->IsAbove(below)) {
            DamageWindow(above);
            above->OrderAbove(below);
        }
    }
    OnZOrderUpdated();
}

// ---- raising windows ----

void SeamworkMgr::AddPendingRaise(uint32 id)
{
    mPendingRaises.insert(id);
    Poll_CB_RTimeRemove(OnPendingRaisesExpired, this, FALSE);
    Poll_CB_RTime(OnPendingRaisesExpired, this, PENDING_RAISE_EXPIRY_US, FALSE, nullptr);
}

void SeamworkMgr::RemovePendingRaise(uint32 id)
{
    if (mPendingRaises.size() == 1 && mPendingRaises.count(id) != 0) {
        ClearPendingRaises();
    } else {
        mPendingRaises.erase(id);
    }
}

void SeamworkMgr::ClearPendingRaises()
{
    mPendingRaises.clear();
    Poll_CB_RTimeRemove(OnPendingRaisesExpired, this, FALSE);
}

void SeamworkMgr::OnPendingRaisesExpired(void *clientData)
{
    static_cast<SeamworkMgr *>(clientData)->ClearPendingRaises();
}

void SeamworkMgr::RaiseWindows(const std::list<uint32> &windows)
{
    for (uint32 id : windows) {
        AddPendingRaise(id);
    }
    if (MatchPendingRaises()) {
        UpdateZOrder();
        return;
    }
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->SetSeamworkTopWindowGroup(windows, AbortSlot(), DoneSlot());
    }
}

void SeamworkMgr::ClearAndRaiseWindows(const std::list<uint32> &windows)
{
    ClearPendingRaises();
    RaiseWindows(windows);
}

bool SeamworkMgr::MatchPendingRaises()
{
    std::set<uint32> remaining = mPendingRaises;
    std::vector<SeamworkWindow *> raised;
    for (auto it = mZOrder.begin(); it != mZOrder.end() && !remaining.empty(); ++it) {
        SeamworkWindow *window = FindWindow(*it);
        if (window == nullptr) {
            continue;
        }
        bool requested = mPendingRaises.count(*it) != 0;
        if (!requested && window->IsTopmost()) {
            continue;
        }
        if (!requested) {
            break;
        }
        // A repeated ID was raised at its first place already.
        if (remaining.erase(*it) != 0) {
            raised.push_back(window);
        }
    }
    if (!remaining.empty()) {
        return false;
    }
    if (raised.empty()) {
        ClearPendingRaises();
        return false;
    }
    for (auto it = raised.rbegin(); it != raised.rend(); ++it) {
        (*it)->OrderFront();
        DamageWindow(*it);
    }
    ClearPendingRaises();
    return true;
}

// ---- drag tracking ----

void SeamworkMgr::OnWindowDraggingChanged(uint32 id)
{
    if (mResettingDrags) {
        return;
    }
    SeamworkWindow *window = FindWindow(id);
    if (window != nullptr && window->IsDragging()) {
        mDraggingWindows[id] = window;
    } else {
        mResettingDrags = true;
        for (auto &entry : mWindows) {
            entry.second->SetDragging(false);
        }
        mDraggingWindows.clear();
        mResettingDrags = false;
    }
    RecomputeDragMoveRegion();
}

void SeamworkMgr::RecomputeDragMoveRegion()
{
    bool wasEmpty = Region_IsEmpty(mDragMoveRegion);
    Region_Empty(mDragMoveRegion);
    for (auto &entry : mDraggingWindows) {
        if (entry.second->GetLastDragType() != SeamworkWindow::NONE) {
            _Box box = entry.second->GetRect();
            Region_OpRect(mDragMoveRegion, mDragMoveRegion, &box, Region_Union);
        }
    }
    // An empty region left every flag false already (windows start without it).
    if (wasEmpty && Region_IsEmpty(mDragMoveRegion)) {
        return;
    }
    for (auto &entry : mWindows) {
        _Box box = entry.second->GetRect();
        entry.second->SetIntersectsDragMoveRegion(Region_RectIn(mDragMoveRegion, &box) != 0);
    }
}

void SeamworkMgr::CancelWindowTimers()
{
    ClearPendingRaises();
    Poll_CB_RTimeRemove(OnDesktopRefresh, this, FALSE);
}

}  // namespace cui
