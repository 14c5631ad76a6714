// Remembered shared-folder states and the launch-menu hot key.
#include <algorithm>

#include "cuiPrefs.h"

#include "cuiText.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutReq.h"
#include "dudovmcfg.h"
#include "vm_assert.h"

namespace cui {

namespace {

const char kFolderCount[] = "val/vmui/sharedFolder/maxNum/";

utf::string FolderItem(int index)
{
    return Format("val/vmui/sharedFolder/item/#%d/", index);
}

}  // namespace

// The stored count may be anything the preferences file said; the mapping keeps no more
// items than its list bound, so the walk stops there too.
int Prefs::FindSharedFolder(const SharedFolder &folder, int &count) const
{
    count = std::clamp(ReadInt(kFolderCount, 0), 0, DUDOVMCFG_MAX_LIST_COUNT);
    for (int i = 0; i < count; i++) {
        utf::string item = FolderItem(i);
        if (ReadText((item + "vmPath/").c_str()) == folder.vmPath &&
            ReadText((item + "guestName/").c_str()) == folder.guestName &&
            ReadText((item + "hostPath/").c_str()) == folder.hostPath) {
            return i;
        }
    }
    return -1;
}

void Prefs::SetSharedFolderEnabled(const SharedFolder &folder, bool enabled)
{
    int count = 0;
    int index = FindSharedFolder(folder, count);
    if (index >= 0 && ReadBool((FolderItem(index) + "enabled/").c_str(), false) == enabled) {
        return;
    }
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        utf::string item = FolderItem(index >= 0 ? index : count);
        if (index < 0) {
            req.In(kFolderCount) = count + 1;
            req.In(item + "vmPath/") = folder.vmPath;
            req.In(item + "guestName/") = folder.guestName;
            req.In(item + "hostPath/") = folder.hostPath;
        }
        req.In(item + "enabled/") = enabled;
        Submit(req,
               sigc::bind(sigc::mem_fun(*this, &Prefs::SetSharedFolderEnabled), folder, enabled));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

void Prefs::SetSeamworkLaunchMenuHotkey(unsigned int keyCode, const HotKeyModifiers &mods,
                                        bool flag)
{
    utf::string text = Format("%u,%u,%u", keyCode, HotKeyModifiersToMask(mods), flag ? 1u : 0u);
    try {
        dudoLayout::rpc::Req req = NewPrefsReq();
        req.In("val/vmui/seamworkHelperLaunchMenuHotkey") = text;
        Submit(req, sigc::bind(sigc::mem_fun(*this, &Prefs::SetSeamworkLaunchMenuHotkey), keyCode,
                               mods, flag));
    } catch (const dudo::Error &e) {
        DUDO_FAULT(e, prefsread::kFault);
    }
}

}  // namespace cui
