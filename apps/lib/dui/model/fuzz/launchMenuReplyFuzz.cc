// The guest's launch-menu answers as the host takes them in and shows them: each input line
// "KEY:ENTRY,ENTRY..." is the guest's answer for the folder KEY ("+K" a folder whose key is K,
// which may be any key, its own too; any other ENTRY an application of that path); the root
// folder's key is "root". Folders are fetched level by level, at most 512 of them, and every
// application stands resolved. The host list built from the menu must mirror it, and no
// folder may lie deeper than the disk cache keeps.
#include <stdint.h>
#include <stdlib.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cuiGuestAppMgr.h"
#include "duiGuestAppList.h"
#include "foundationObject.h"
#include "foundationText.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "xdrRecords.h"

namespace {

using cui::GuestAppMgr;
using Entries = std::list<GuestAppMgr::LaunchMenuItemData>;

constexpr size_t kMaxFetches = 512;

bool Valid(const std::string &text)
{
    return Unicode_IsBufferValid(text.c_str(), ssize_t(text.size()), STRING_ENCODING_UTF8);
}

std::map<std::string, Entries> Answers(const std::string &input)
{
    std::map<std::string, Entries> answers;
    for (size_t pos = 0; pos < input.size();) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos || !Valid(line)) {
            continue;
        }
        Entries &entries = answers[line.substr(0, colon)];
        for (size_t at = colon + 1; at <= line.size();) {
            size_t comma = std::min(line.find(',', at), line.size());
            std::string text = line.substr(at, comma - at);
            at = comma + 1;
            GuestAppMgr::LaunchMenuItemData entry;
            entry.isFolder = text.compare(0, 1, "+") == 0;
            entry.localName = (entry.isFolder ? text.substr(1) : text).c_str();
            entry.key = entry.localName;
            entry.path = entry.isFolder ? "" : text.c_str();
            entries.push_back(entry);
        }
    }
    return answers;
}

// The host list against the menu, level by level.
void CheckMirrors(const GuestAppMgr::LaunchMenu *root, NSArray *list)
{
    std::vector<std::pair<const GuestAppMgr::LaunchMenu *, NSArray *>> pending = {{root, list}};
    while (!pending.empty()) {
        auto [menu, entries] = pending.back();
        pending.pop_back();
        if (menu->mDepth > GUESTAPP_CACHE_MAX_DEPTH || entries == nullptr ||
            size_t(entries->count()) != menu->mItems.size()) {
            abort();
        }
        CFIndex i = 0;
        for (const GuestAppMgr::LaunchMenuItem *item : menu->mItems) {
            auto *entry = static_cast<DUIGuestAppLaunchItem *>(entries->objectAtIndex(i++));
            if (entry->type() != item->mType ||
                entry->name()->UTF8String() != std::string(item->mData.localName.c_str())) {
                abort();
            }
            if (item->mSubmenu->mItems.empty() != (entry->children() == nullptr)) {
                abort();
            }
            if (!item->mSubmenu->mItems.empty()) {
                pending.emplace_back(item->mSubmenu, entry->children());
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::map<std::string, Entries> answers =
        Answers(std::string(reinterpret_cast<const char *>(data), size));

    GuestAppMgr::LaunchMenu root;
    std::deque<std::pair<GuestAppMgr::LaunchMenu *, std::string>> fetches = {{&root, "root"}};
    for (size_t n = 0; n < kMaxFetches && !fetches.empty(); n++) {
        auto [menu, key] = fetches.front();
        fetches.pop_front();
        auto found = answers.find(key);
        GuestAppMgr::LaunchMenuItemList folders;
        GuestAppMgr::LaunchMenuItemList pending;
        cui::TakeLaunchMenuReply(found != answers.end() ? found->second : Entries(), menu,
                                 &folders, &pending);
        for (GuestAppMgr::LaunchMenuItem *item : pending) {
            menu->mPendingItems.remove(item);
            menu->mItems.push_back(item);
        }
        if (menu->mItems.empty()) {
            menu->mItems.push_back(
                new GuestAppMgr::LaunchMenuItem(GuestAppMgr::LaunchMenuItem::EMPTY_PLACEHOLDER));
        }
        menu->mItems.sort(GuestAppMgr::CompareLaunchMenuItems);
        for (GuestAppMgr::LaunchMenuItem *folder : folders) {
            if (folder->mType != GuestAppMgr::LaunchMenuItem::FOLDER ||
                folder->mSubmenu->mDepth != menu->mDepth + 1) {
                abort();
            }
            fetches.emplace_back(folder->mSubmenu, folder->mData.key.c_str());
        }
    }
    NSAutoreleasePool pool;
    CheckMirrors(&root, DUIGuestAppLaunchItem::launchItemsWithMenu(root));
    return 0;
}
