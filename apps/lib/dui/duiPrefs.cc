#include "duiPrefs.h"

#include <cstdlib>
#include <cstring>

#include "cuiDroverPrefs.h"
#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "duiGlue.h"
#include "duiAdaptationTracker.h"
#include "duiModelKeyLists.h"
#include "foundationUserDefaults.h"
#include "locations.h"
#include "log.h"
#include "preference.h"

namespace {

DUIPrefs *gSharedPrefs = nullptr;

const char kFavoriteVMKey[] = "VMDefaultVM";

bool IsChoice(int value)
{
    return value >= 0 && value <= 2;
}

NSArgument BoolResult(bool value)
{
    return NSArgument::Object(NSNumber::numberWithBool(value));
}

NSArgument IntResult(int value)
{
    return NSArgument::Object(NSNumber::numberWithInt(value));
}

int IntArgument(NSInvocation &inv)
{
    auto *number = dynamic_cast<NSNumber *>(inv.arguments()[0].object);
    return number != nullptr ? number->intValue() : 0;
}

// "~" alone or before "/" stands for the home folder.
std::string ExpandTilde(const std::string &path)
{
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) {
        return path;
    }
    char *home = Location_UserPath("");
    std::string expanded = home != nullptr ? home : "";
    free(home);
    while (expanded.size() > 1 && expanded.back() == '/') {
        expanded.pop_back();
    }
    return expanded + path.substr(1);
}

}  // namespace

#define DUI_PREFS_SELF static_cast<DUIPrefs *>(self)

const NSClassInfo &DUIPrefs::Class()
{
    static const NSClassInfo info(
        "DUIPrefs", &NSObject::Class(),
        {{"shouldCheckWebForUpdates", "@@:",
          [](id self, NSInvocation &) {
              return BoolResult(DUI_PREFS_SELF->shouldCheckWebForUpdates());
          }},
         {"setShouldCheckWebForUpdates:", "v@:@",
          [](id self, NSInvocation &inv) {
              DUI_PREFS_SELF->setShouldCheckWebForUpdates(IntArgument(inv) != 0);
              return NSArgument();
          }},
         {"confirmQuit",
          "@@:", [](id self, NSInvocation &) { return BoolResult(DUI_PREFS_SELF->confirmQuit()); }},
         {"setConfirmQuit:", "v@:@",
          [](id self, NSInvocation &inv) {
              DUI_PREFS_SELF->setConfirmQuit(IntArgument(inv) != 0);
              return NSArgument();
          }},
         {"quitAction",
          "@@:", [](id self, NSInvocation &) { return IntResult(DUI_PREFS_SELF->quitAction()); }},
         {"setQuitAction:", "v@:@",
          [](id self, NSInvocation &inv) {
              DUI_PREFS_SELF->setQuitAction(IntArgument(inv));
              return NSArgument();
          }},
         {"debuggingEnabled", "@@:",
          [](id self, NSInvocation &) { return BoolResult(DUI_PREFS_SELF->isDebuggingEnabled()); }},
         {"setDebuggingEnabled:", "v@:@",
          [](id self, NSInvocation &inv) {
              DUI_PREFS_SELF->setDebuggingEnabled(IntArgument(inv) != 0);
              return NSArgument();
          }},
         {"gamingMouseMode", "@@:",
          [](id self, NSInvocation &) { return IntResult(DUI_PREFS_SELF->gamingMouseMode()); }},
         {"setGamingMouseMode:", "v@:@",
          [](id self, NSInvocation &inv) {
              DUI_PREFS_SELF->setGamingMouseMode(IntArgument(inv));
              return NSArgument();
          }},
         {"mksKeySequence", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(DUI_PREFS_SELF->mksKeySequence());
          }}});
    return info;
}

#undef DUI_PREFS_SELF

NS_REGISTER_CLASS(DUIPrefs);

DUIPrefs *DUIPrefs::sharedPrefs()
{
    if (gSharedPrefs == nullptr) {
        gSharedPrefs = (new DUIPrefs)->init();
    }
    return gSharedPrefs;
}

DUIPrefs *DUIPrefs::init()
{
    if (gSharedPrefs != nullptr) {
        Log("DUIPrefs: init called twice!\n");
        release();
        // The caller owns what init answers, as it would have owned the receiver.
        return static_cast<DUIPrefs *>(gSharedPrefs->retain());
    }
    mTracker = new Tracker();
    mPrefs = new cui::Prefs();
    mDroverPrefs = new cui::DroverPrefs();
    mPrefs->webUpdateEnabledChanged.connect(
        DUIMakeKVOChangeSlot(this, *mTracker, "shouldCheckWebForUpdates"));
    mDroverPrefs->confirmQuitChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "confirmQuit"));
    mDroverPrefs->quitActionChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, "quitAction"));
    mPrefs->releaseDebuggingEnabledChanged.connect(
        DUIMakeKVOChangeSlot(this, *mTracker, "debuggingEnabled"));
    mPrefs->gamingMouseModeChanged.connect(
        DUIMakeKVOChangeSlot(this, *mTracker, "gamingMouseMode"));
    mEnableNewFullScreen = Preference_GetBool(TRUE, "enableNewFullScreen");
    mEnableFullScreenTitleBarFeature = Preference_GetBool(TRUE, "halvar.showFullScreenTitleBar");
    return this;
}

DUIPrefs::~DUIPrefs()
{
    delete mDroverPrefs;
    delete mPrefs;
    delete mTracker;
}

void DUIPrefs::bringUp()
{
    cui::SetPrefs(mPrefs);
    cui::SetDroverPrefs(mDroverPrefs);
}

bool DUIPrefs::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const char *manual : dui::DUIPrefsKeys::list) {
        if (key == manual) {
            return false;
        }
    }
    return NSObject::automaticallyNotifiesObserversForKey(key);
}

bool DUIPrefs::shouldCheckWebForUpdates() const
{
    return mPrefs->GetShouldCheckWebForUpdates();
}

void DUIPrefs::setShouldCheckWebForUpdates(bool value)
{
    mPrefs->SetShouldCheckWebForUpdates(value);
}

bool DUIPrefs::confirmQuit() const
{
    return mDroverPrefs->GetConfirmQuit();
}

void DUIPrefs::setConfirmQuit(bool value)
{
    mDroverPrefs->SetConfirmQuit(value);
}

int DUIPrefs::quitAction() const
{
    return mDroverPrefs->GetQuitAction();
}

void DUIPrefs::setQuitAction(int action)
{
    if (IsChoice(action)) {
        mDroverPrefs->SetQuitAction(static_cast<cui::DroverPrefs::QuitAction>(action));
    }
}

bool DUIPrefs::isDebuggingEnabled() const
{
    return mPrefs->GetDebuggingEnabled();
}

void DUIPrefs::setDebuggingEnabled(bool value)
{
    mPrefs->SetDebuggingEnabled(value);
}

int DUIPrefs::gamingMouseMode() const
{
    return mPrefs->GetGamingMouseMode();
}

void DUIPrefs::setGamingMouseMode(int mode)
{
    if (IsChoice(mode)) {
        mPrefs->SetGamingMouseMode(mode);
    }
}

NSString *DUIPrefs::mksKeySequence() const
{
    return DUINSStringFromUtf(mPrefs->GetHotKeySequence());
}

NSString *DUIPrefs::pathOfFavoriteVM() const
{
    auto *path = dynamic_cast<NSString *>(
        NSUserDefaults::standardUserDefaults()->objectForKey(kFavoriteVMKey));
    if (path == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String(ExpandTilde(path->UTF8String()).c_str());
}

void DUIPrefs::setPathOfFavoriteVM(NSString *path)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(path, kFavoriteVMKey);
    defaults->synchronize();
}
