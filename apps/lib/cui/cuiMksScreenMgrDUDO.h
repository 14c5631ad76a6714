// The guest's monitors over the VM process's "mks/screen/#N/" nodes. The manager only reads;
// each screen watches its own node and reads the database whenever it is asked, answering
// from its last values once its node is gone.
#pragma once

#include <map>

#include "cuiMksScreenMgr.h"
#include "dudoProxy.h"

namespace cui {

class MKSScreenDUDO : public MKSScreen {
public:
    // path: the screen's absolute node; mgrCtx is cloned, so the screen's watches end with it.
    MKSScreenDUDO(const dudo::Ctx &mgrCtx, int id, const utf::string &path);
    ~MKSScreenDUDO() override;

    int GetID() override { return mId; }
    void GetSize(int32 &width, int32 &height) override;
    void GetRoot(int32 &x, int32 &y) override;
    bool IsPresent() override;
    bool HasRoot() override;
    bool IsPrimary() override;

private:
    dudo::Ctx mCtx;
    int32 mId;
    int32 mWidth = 0;
    int32 mHeight = 0;
    int32 mRootX = 0;
    int32 mRootY = 0;
    bool mHasRoot = false;
    bool mIsPrimary = false;
    bool mPresent = true;
};

class MKSVirtualBoundingScreen : public MKSScreen {
public:
    ~MKSVirtualBoundingScreen() override;

    int GetID() override { return MKSScreenMgr::kBoundingScreenId; }
    // Each side 0 when the bounds are empty along it, INT32_MAX when it overflows.
    void GetSize(int32 &width, int32 &height) override;
    void GetRoot(int32 &x, int32 &y) override;
    bool IsPresent() override { return true; }
    bool HasRoot() override { return true; }
    bool IsPrimary() override { return false; }

    const Rect &GetBounds() const { return mBounds; }
    void SetBounds(const Rect &bounds) { mBounds = bounds; }

private:
    Rect mBounds = {0, 0, 0, 0};
};

// What one batch of changes does to one screen id.
enum class ScreenAction { Update = 0, Delete = 1 };

// Reads the screen id of an absolute path base + "#N/..." into id and the text after its
// "/" into subPath. Ids outside 0..INT32_MAX, signs and anything but digits before the "/"
// do not parse.
bool ParseScreenPath(const utf::string &base, const char *path, int &id, utf::string &subPath);

class MKSScreenMgrDUDO : public MKSScreenMgr {
public:
    // Watches vmPath + "mks/screen/" on a clone of vmCtx and enumerates the screens there.
    MKSScreenMgrDUDO(const dudo::Ctx &vmCtx, const utf::string &vmPath);
    ~MKSScreenMgrDUDO() override;

    Rect GetVirtualBounds() override;
    boost::shared_ptr<MKSScreen> GetScreen(int id) override;
    MKSScreenMap GetScreens() override { return mScreens; }
    MKSScreenMap GetRootedScreens() override { return mRootedScreens; }

private:
    using Actions = std::map<int, ScreenAction>;

    void OnScreensChanged(DudoUpdateInfo *updates);
    void CollectExistingScreens(const utf::string &base, Actions &actions);
    void UpdateToScreenAction(const utf::string &base, const DudoUpdateInfo &change,
                              Actions &actions);
    void UpdateRootedScreens();
    void UpdateVirtualBounds();

    MKSScreenMap mScreens;
    MKSScreenMap mRootedScreens;
    boost::shared_ptr<MKSVirtualBoundingScreen> mBoundingScreen;
    dudo::Ctx mCtx;
};

}  // namespace cui
