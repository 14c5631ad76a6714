/*
 * Keeps two dictionaries of screen objects in step with the console's screen manager. Its signals
 * reach Sync(), which compares the model with one dictionary and tells observers of a single
 * change. Each dictionary makes its own objects, so the same id has different ones in screens()
 * and rootedScreens(). When the manager is destroyed its callback clears the pointer, and the
 * dictionaries then keep their last content.
 */
#include "duiMKSScreenMgr.h"

#include <vector>

#include "cuiMksScreenMgr.h"
#include "duiGlue.h"

const NSClassInfo &DUIMKSScreenMgr::Class()
{
    static const NSClassInfo info("DUIMKSScreenMgr", &NSObject::Class(), {});
    return info;
}

NS_REGISTER_CLASS(DUIMKSScreenMgr);

DUIMKSScreenMgr *DUIMKSScreenMgr::initWithCUIScreenMgr(cui::MKSScreenMgr *screenMgr)
{
    mScreenMgr = screenMgr;
    // Without a manager nothing is connected: the dictionaries stay empty and the bounding box
    // zero.
    if (mScreenMgr == nullptr) {
        return this;
    }
    mScreenMgr->add_destroy_notify_callback(this, &DUIMKSScreenMgr::OnScreenMgrDestroyed);
    boost::shared_ptr<cui::MKSScreen> bounding =
        mScreenMgr->GetScreen(cui::MKSScreenMgr::kBoundingScreenId);
    if (bounding) {
        virtualBoundingScreen =
            NSHolder<DUIMKSScreen>::Adopt((new DUIMKSScreen)->initWithCUIScreenPtr(bounding));
    }
    mScreenMgr->virtualBoundsChanged.connect(
        DUIMakeKVOChangeSlot(this, mTrackable, "virtualBoundingBox"));
    // The lambda holds a bare this; tracking mTrackable makes sigc drop the slot when this object
    // goes, so no later signal reaches it.
    mScreenMgr->screensChanged.connect(sigc::track_obj([this] { SyncScreens(); }, mTrackable));
    mScreenMgr->rootedScreensChanged.connect(
        sigc::track_obj([this] { SyncRootedScreens(); }, mTrackable));
    return this;
}

DUIMKSScreenMgr::~DUIMKSScreenMgr()
{
    // Null here means the manager died first, and there is nothing left to unregister from.
    if (mScreenMgr != nullptr) {
        mScreenMgr->remove_destroy_notify_callback(this);
    }
}

void *DUIMKSScreenMgr::OnScreenMgrDestroyed(void *self)
{
    static_cast<DUIMKSScreenMgr *>(self)->mScreenMgr = nullptr;
    return nullptr;
}

DUIMKSScreen *DUIMKSScreenMgr::screenWithID(int screenID) const
{
    if (screenID == cui::MKSScreenMgr::kBoundingScreenId) {
        return virtualBoundingScreen.get();
    }
    auto it = mScreens.find(screenID);
    return it != mScreens.end() ? it->second.get() : nullptr;
}

NSRect DUIMKSScreenMgr::virtualBoundingBox() const
{
    if (virtualBoundingScreen == nullptr) {
        return NSRect();
    }
    return NSRect{virtualBoundingScreen->root(), virtualBoundingScreen->size()};
}

void DUIMKSScreenMgr::SyncScreens()
{
    Sync("screens", mScreens, false);
}

void DUIMKSScreenMgr::SyncRootedScreens()
{
    Sync("rootedScreens", mRootedScreens, true);
}

// New entries are added and gone ones removed in one change; kept screens keep their object.
void DUIMKSScreenMgr::Sync(const char *key, ScreenMap &dictionary, bool rootedOnly)
{
    if (mScreenMgr == nullptr) {
        return;
    }
    willChangeValueForKey(key);
    const cui::MKSScreenMap model =
        rootedOnly ? mScreenMgr->GetRootedScreens() : mScreenMgr->GetScreens();
    // Changes are collected first and applied after, as erasing inside the loop would break its
    // iterator. With {1, 2} held and {2, 3} in the model, 3 is added, 1 removed, and 2 keeps its
    // object.
    std::vector<std::pair<int, NSHolder<DUIMKSScreen>>> added;
    for (const auto &[screenID, screen] : model) {
        // An empty pointer in the model adds no entry, but its id still counts as present, so an
        // existing entry stays.
        if (screen && dictionary.count(screenID) == 0) {
            added.emplace_back(screenID, NSHolder<DUIMKSScreen>::Adopt(
                                             (new DUIMKSScreen)->initWithCUIScreenPtr(screen)));
        }
    }
    std::vector<int> removed;
    for (const auto &[screenID, screen] : dictionary) {
        if (model.count(screenID) == 0) {
            removed.push_back(screenID);
        }
    }
    dictionary.insert(added.begin(), added.end());
    for (int screenID : removed) {
        dictionary.erase(screenID);
    }
    didChangeValueForKey(key);
}
