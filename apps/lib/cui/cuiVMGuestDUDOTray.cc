// The guest's tray icons: once the guest sends them, every element under
// "rux/ghIntegration/trayIcons/" is indexed by its key and announced when it changes.
#include <limits.h>

#include "cuiGlobal.h"
#include "cuiText.h"
#include "cuiVMGuestDUDO.h"
#include "dudoError.h"
#include "hexDigit.h"
#include "log.h"

namespace cui {

namespace {

const char kTrayIcons[] = "rux/ghIntegration/trayIcons/";

enum TrayAction { TRAY_CHANGED = 0, TRAY_DELETED = 1 };

}  // namespace

// Hex digits only: no sign, no "0x", nothing beyond int.
bool VMGuestDUDO::ParseTrayIconPath(const utf::string &prefix, const utf::string &path, int *id,
                                    utf::string *rest)
{
    const std::string &p = path.c_str();
    const std::string &pre = prefix.c_str();
    if (p.empty() || p[0] != '/' || p.compare(0, pre.size(), pre) != 0) {
        return false;
    }
    size_t pos = pre.size();
    if (pos >= p.size() || p[pos] != '#') {
        return false;
    }
    pos++;
    long long value = 0;
    size_t start = pos;
    for (; pos < p.size() && HexDigitValue(p[pos]) >= 0; pos++) {
        value = value * 16 + HexDigitValue(p[pos]);
        if (value > INT_MAX) {
            return false;
        }
    }
    if (pos == start || pos >= p.size() || p[pos] != '/') {
        return false;
    }
    *id = int(value);
    *rest = utf::string(p.substr(pos + 1));
    return true;
}

utf::string VMGuestDUDO::GetTrayIconKey(const utf::string &itemPath)
{
    dudo::ProxyContext iconID = mCtx[itemPath + "iconID/"];
    if (iconID.IsSet()) {
        return utf::string(iconID);
    }
    for (const auto &entry : mTrayIcons) {
        if (entry.second == itemPath) {
            return entry.first;
        }
    }
    return utf::string();
}

void VMGuestDUDO::UpdateToNotificationAreaAction(const utf::string &prefix,
                                                 const DudoUpdateInfo *record,
                                                 std::map<int, int> *actions)
{
    const char *path = record->path != nullptr ? record->path : "";
    int id;
    utf::string rest;
    if (!ParseTrayIconPath(prefix, path, &id, &rest)) {
        Warning("%s: Invalid path '%s'\n", "UpdateToNotificationAreaAction", path);
        return;
    }
    auto found = actions->emplace(id, TRAY_CHANGED).first;
    if (record->action != DUDO_ACTION_UNSET) {
        return;
    }
    if (rest.empty()) {
        found->second = TRAY_DELETED;
    } else if (found->second != TRAY_DELETED) {
        Warning("%s: Ignoring request to unset DUDO node '%s' on non-deleted tray item #%d\n",
                "UpdateToNotificationAreaAction", rest.c_str(), id);
    }
}

void VMGuestDUDO::OnTrayIconsChanged(DudoUpdateInfo *updates)
{
    utf::string prefix = mCtx->GetCurrentPath() + kTrayIcons;
    std::map<int, int> actions;
    if (updates != nullptr) {
        for (const DudoUpdateInfo *record = updates; record != nullptr; record = record->next) {
            UpdateToNotificationAreaAction(prefix, record, &actions);
        }
    } else {
        for (dudo::ChildIterator it = mCtx[prefix + "#/"].Iterate(); it.IsValid(); ++it) {
            int id;
            utf::string rest;
            if (ParseTrayIconPath(prefix, mCtx->GetAbsPath(*it), &id, &rest)) {
                actions[id] = TRAY_CHANGED;
            }
        }
    }
    for (const auto &entry : actions) {
        utf::string itemPath = prefix + Format("#%x/", unsigned(entry.first));
        utf::string key = GetTrayIconKey(itemPath);
        if (key.empty()) {
            continue;
        }
        if (entry.second == TRAY_CHANGED) {
            mTrayIcons[key] = itemPath;
        } else {
            mTrayIcons.erase(key);
        }
        trayIconChanged.emit(key);
    }
}

// A second start registers no second watch, which would announce every change twice.
void VMGuestDUDO::StartTrayIconWatch(const DoneSlot &done)
{
    if (!mTrayIconsWatched) {
        Node(kTrayIcons)
            .RegisterWithArgs(sigc::mem_fun(*this, &VMGuestDUDO::OnTrayIconsChanged), true);
        mTrayIconsWatched = true;
    }
    OnTrayIconsChanged(nullptr);
    done();
}

std::vector<uint8> VMGuestDUDO::GetTrayIconPNGData(const utf::string &key)
{
    auto found = mTrayIcons.find(key);
    if (found == mTrayIcons.end()) {
        return std::vector<uint8>();
    }
    return mCtx[found->second + "pngData/"].GetBinary();
}

utf::string VMGuestDUDO::GetTrayIconTooltip(const utf::string &key)
{
    auto found = mTrayIcons.find(key);
    return found == mTrayIcons.end() ? utf::string()
                                     : utf::string(mCtx[found->second + "tooltip/"]);
}

utf::string VMGuestDUDO::GetTrayIconBlacklistKey(const utf::string &key)
{
    auto found = mTrayIcons.find(key);
    return found == mTrayIcons.end() ? utf::string()
                                     : utf::string(mCtx[found->second + "blacklistKey/"]);
}

}  // namespace cui
