#include "cuiMksScreenMgrDUDO.h"

#include <limits.h>
#include <string.h>

#include "cuiText.h"
#include "log.h"

namespace cui {

MKSScreen::~MKSScreen() = default;
MKSScreenMgr::~MKSScreenMgr() = default;

MKSScreenDUDO::MKSScreenDUDO(const dudo::Ctx &mgrCtx, int id, const utf::string &path)
    : mCtx(mgrCtx->Clone(9)), mId(id)
{
    mCtx->SetCurrentPath(path);
    mCtx["size/"].Register(
        [this] {
            int32 width, height;
            GetSize(width, height);
            sizeChanged.emit();
        },
        true);
    mCtx["root/"].Register(
        [this] {
            int32 x, y;
            GetRoot(x, y);
            rootChanged.emit();
        },
        true);
    mCtx["flags/hasRoot/"].Register(
        [this] {
            HasRoot();
            hasRootChanged.emit();
        },
        false);
    mCtx["flags/isPrimary/"].Register(
        [this] {
            IsPrimary();
            isPrimaryChanged.emit();
        },
        false);
    mCtx->Register(
        path,
        [this] {
            IsPresent();
            presentChanged.emit();
        },
        false);
}

MKSScreenDUDO::~MKSScreenDUDO() = default;

void MKSScreenDUDO::GetSize(int32 &width, int32 &height)
{
    if (IsPresent()) {
        // Both are read before either cache changes, so a failed read keeps the pair.
        int32 newWidth = mCtx["size/width/"];
        int32 newHeight = mCtx["size/height/"];
        mWidth = newWidth;
        mHeight = newHeight;
    }
    width = mWidth;
    height = mHeight;
}

void MKSScreenDUDO::GetRoot(int32 &x, int32 &y)
{
    if (IsPresent()) {
        int32 newX = mCtx["root/x/"];
        int32 newY = mCtx["root/y/"];
        mRootX = newX;
        mRootY = newY;
    }
    x = mRootX;
    y = mRootY;
}

bool MKSScreenDUDO::IsPresent()
{
    mPresent = mCtx->IsSet(mCtx->GetCurrentPath());
    return mPresent;
}

bool MKSScreenDUDO::HasRoot()
{
    if (IsPresent()) {
        mHasRoot = mCtx["flags/hasRoot/"];
    }
    return mHasRoot;
}

bool MKSScreenDUDO::IsPrimary()
{
    if (IsPresent()) {
        mIsPrimary = mCtx["flags/isPrimary/"];
    }
    return mIsPrimary;
}

MKSVirtualBoundingScreen::~MKSVirtualBoundingScreen() = default;

void MKSVirtualBoundingScreen::GetSize(int32 &width, int32 &height)
{
    width = Rect_SaturatedWidth(&mBounds);
    height = Rect_SaturatedHeight(&mBounds);
}

void MKSVirtualBoundingScreen::GetRoot(int32 &x, int32 &y)
{
    x = mBounds.left;
    y = mBounds.top;
}

bool ParseScreenPath(const utf::string &base, const char *path, int &id, utf::string &subPath)
{
    const size_t baseLen = base.length();
    if (path[0] != '/' || strncmp(path, base.c_str(), baseLen) != 0 || path[baseLen] != '#' ||
        path[baseLen + 1] == '\0') {
        return false;
    }
    // Digits only: a sign, blanks or a value past INT_MAX would name another screen.
    const char *p = path + baseLen + 1;
    long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) {
            return false;
        }
    }
    if (*p != '/') {
        return false;
    }
    id = static_cast<int>(value);
    subPath = p + 1;
    return true;
}

MKSScreenMgrDUDO::MKSScreenMgrDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath)
    : mBoundingScreen(new MKSVirtualBoundingScreen), mCtx(vmCtx->Clone(9))
{
    mCtx->SetCurrentPath(vmPath + "mks/");
    mCtx["screen/"].RegisterWithArgs(sigc::mem_fun(*this, &MKSScreenMgrDUDO::OnScreensChanged),
                                     true);
    OnScreensChanged(nullptr);
}

MKSScreenMgrDUDO::~MKSScreenMgrDUDO() = default;

Rect MKSScreenMgrDUDO::GetVirtualBounds()
{
    return mBoundingScreen->GetBounds();
}

boost::shared_ptr<MKSScreen> MKSScreenMgrDUDO::GetScreen(int id)
{
    if (id == kBoundingScreenId) {
        return mBoundingScreen;
    }
    auto it = mScreens.find(id);
    return it == mScreens.end() ? boost::shared_ptr<MKSScreen>() : it->second;
}

void MKSScreenMgrDUDO::OnScreensChanged(DudoUpdateInfo *updates)
{
    const utf::string base = mCtx->GetCurrentPath() + "screen/";
    Actions actions;
    if (updates != nullptr) {
        for (DudoUpdateInfo *u = updates; u != nullptr; u = u->next) {
            UpdateToScreenAction(base, *u, actions);
        }
    } else {
        CollectExistingScreens(base, actions);
    }

    bool rootedChanged = false;
    for (const auto &[id, action] : actions) {
        auto it = mScreens.find(id);
        if (action == ScreenAction::Delete) {
            if (it != mScreens.end()) {
                rootedChanged |= it->second->HasRoot();
                mScreens.erase(it);
            }
            continue;
        }
        if (it == mScreens.end()) {
            auto screen = boost::shared_ptr<MKSScreen>(
                new MKSScreenDUDO(mCtx, id, Format("%s#%d/", base.c_str(), id)));
            screen->hasRootChanged.connect(
                sigc::mem_fun(*this, &MKSScreenMgrDUDO::UpdateRootedScreens));
            it = mScreens.emplace(id, screen).first;
        }
        rootedChanged |= it->second->HasRoot();
    }
    screensChanged.emit();
    if (rootedChanged) {
        UpdateRootedScreens();
    }
}

void MKSScreenMgrDUDO::CollectExistingScreens(const utf::string &base, Actions &actions)
{
    for (dudo::ChildIterator it = mCtx["screen/#/"].Iterate(); it.IsValid(); ++it) {
        int id = -1;
        utf::string subPath;
        ParseScreenPath(base, mCtx->GetAbsPath(*it).c_str(), id, subPath);
        if (id != -1) {
            actions[id] = ScreenAction::Update;
        }
    }
}

void MKSScreenMgrDUDO::UpdateToScreenAction(const utf::string &base, const DudoUpdateInfo &change,
                                            Actions &actions)
{
    int id = -1;
    utf::string subPath;
    if (!ParseScreenPath(base, change.path, id, subPath)) {
        Warning("%s: Invalid path '%s'\n", "UpdateToScreenAction", change.path);
        return;
    }
    auto [entry, inserted] = actions.emplace(id, ScreenAction::Update);
    if (change.action != DUDO_ACTION_UNSET) {
        entry->second = ScreenAction::Update;
    } else if (!subPath.empty()) {
        if (entry->second != ScreenAction::Delete) {
            Warning("%s: Ignoring request to unset DUDO node '%s' on non-deleted screen #%d",
                    "UpdateToScreenAction", subPath.c_str(), id);
        }
    } else {
        entry->second = ScreenAction::Delete;
    }
}

void MKSScreenMgrDUDO::UpdateRootedScreens()
{
    MKSScreenMap rooted;
    for (const auto &[id, screen] : mScreens) {
        if (screen->HasRoot()) {
            rooted.emplace(id, screen);
        }
    }
    mRootedScreens.swap(rooted);
    rootedScreensChanged.emit();
    UpdateVirtualBounds();
}

void MKSScreenMgrDUDO::UpdateVirtualBounds()
{
    std::vector<Rect> rects;
    for (const auto &[id, screen] : mRootedScreens) {
        int32 x, y, width, height;
        screen->GetRoot(x, y);
        screen->GetSize(width, height);
        Rect r;
        Rect_SetXYWH(&r, x, y, width, height);
        rects.push_back(r);
    }
    const Rect bounds = GetBoundingRect(rects);
    Rect old = mBoundingScreen->GetBounds();
    if (Rect_IsEqual(&bounds, &old)) {
        return;
    }
    int32 oldWidth, oldHeight, newWidth, newHeight;
    mBoundingScreen->GetSize(oldWidth, oldHeight);
    mBoundingScreen->SetBounds(bounds);
    mBoundingScreen->GetSize(newWidth, newHeight);
    if (newWidth != oldWidth || newHeight != oldHeight) {
        mBoundingScreen->sizeChanged.emit();
    }
    if (bounds.left != old.left || bounds.top != old.top) {
        mBoundingScreen->rootChanged.emit();
    }
    virtualBoundsChanged.emit();
}

}  // namespace cui
