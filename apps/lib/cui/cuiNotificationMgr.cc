/*
 * Keeps the entries in an owning map, with two id sets beside it for those unread and those still
 * shown. Post, MarkRead and Expire update these first, then emit their own signal and changed; a
 * removed entry stays in the map until its notificationRemoved slots have run. Slots may call back
 * into the manager, so removal looks the entry up again after emitting instead of relying on an
 * earlier iterator.
 */
#include "cuiNotificationMgr.h"

#include "cuiLazyString.h"
#include "cuiNotificationClock.h"
#include "cuiText.h"

#include <vector>

namespace cui {

namespace {

// Built in this order at load, before any catalogue; localised when first read.
const LazyString kTooltip1Unread(
    "@&!*@*@(msg.cui.notificationMgr.tooltip.1UnreadMessage)Message log: 1 unread message");
const LazyString kTooltipUnread(
    "@&!*@*@(msg.cui.notificationMgr.tooltip.unreadMessages)Message log: %d unread messages");
const LazyString kTooltipNoneUnread(
    "@&!*@*@(msg.cui.notificationMgr.tooltip.noUnreadMessages)Message log: no unread messages");
const LazyString kTooltipEmpty(
    "@&!*@*@(msg.cui.notificationMgr.tooltip.noMessages)Message log: no messages");

const uint32_t kDisplayMs = 7000;

time_t SystemClock()
{
    return time(nullptr);
}

NotificationClock gClock = SystemClock;

time_t Now()
{
    return gClock();
}

// Milliseconds in 128 bits, so that no time value can wrap.
bool DisplayTimeRanOut(const Notification &entry, time_t now)
{
    __int128 nowMs = static_cast<__int128>(now) * 1000;
    __int128 endMs = static_cast<__int128>(entry.GetTime()) * 1000 + entry.GetDisplayTime();
    // An entry stamped 100 with 7000 ms ends at 107000, so it is still shown at 107 and has run
    // out at 108.
    return nowMs > endMs;
}

}  // namespace

NotificationClock SetNotificationClock(NotificationClock clock)
{
    NotificationClock old = gClock;
    // gClock is never null, so Now needs no check; passing the returned clock back restores it.
    gClock = clock != nullptr ? clock : SystemClock;
    return old;
}

Notification::Notification(uint32_t id, int32_t type, const utf::string &title,
                           const utf::string &body, time_t time, uint32_t displayMs,
                           bool countsAsUnread)
    : mId(id),
      mType(type),
      mTitle(title),
      mBody(body),
      mTime(time),
      mDisplayMs(displayMs),
      mCountsAsUnread(countsAsUnread)
{
}

utf::string Notification::GetTimeString() const
{
    return FormatTime(static_cast<int64>(mTime), true, true);
}

NotificationMgr::~NotificationMgr()
{
    Clear();
}

Notification *NotificationMgr::CreateNotification(uint32_t id, int32_t type,
                                                  const utf::string &title, const utf::string &body,
                                                  time_t time, uint32_t displayMs, bool unread)
{
    return new Notification(id, type, title, body, time, displayMs, unread);
}

uint32_t NotificationMgr::Post(int32_t type, const utf::string &title, const utf::string &body,
                               time_t time, bool unread)
{
    if (time == 0) {
        time = Now();
    }
    uint32_t id = ++mLastId;
    mNotifications[id] = CreateNotification(id, type, title, body, time, kDisplayMs, unread);
    if (unread) {
        mUnread.insert(id);
    }
    mActive.insert(id);
    // The entry is already in the map and the sets, so slots can find, read or even remove it; its
    // id is returned in that case too.
    notificationAdded.emit(id);
    changed.emit();
    return id;
}

Notification *NotificationMgr::Find(uint32_t id) const
{
    auto it = mNotifications.find(id);
    return it == mNotifications.end() ? nullptr : it->second;
}

bool NotificationMgr::EmitRemovedAndDelete(uint32_t id, Notification *entry)
{
    // While the id is in mRemoving, a slot calling Remove for it returns at once, and one calling
    // Clear deletes the entry without a second signal.
    mRemoving.insert(id);
    notificationRemoved.emit(id);
    mRemoving.erase(id);
    // A slot may have removed the entry or cleared the log meanwhile.
    auto it = mNotifications.find(id);
    // After a Clear inside a slot the numbering restarts, so the id may belong to a newer entry;
    // hence the pointer is compared too.
    if (it == mNotifications.end() || it->second != entry) {
        return false;
    }
    mNotifications.erase(it);
    Unlist(id);
    delete entry;
    return true;
}

Notification *NotificationMgr::Unlist(uint32_t id)
{
    mUnread.erase(id);
    mActive.erase(id);
    return Find(id);
}

bool NotificationMgr::Remove(uint32_t id)
{
    // Unlisted first, so the counts the slots see no longer include the entry.
    Notification *entry = Unlist(id);
    if (entry == nullptr) {
        return false;
    }
    if (mRemoving.count(id) != 0) {
        return true;
    }
    // False means that a slot's Clear deleted the entry, and that Clear emitted changed itself.
    if (EmitRemovedAndDelete(id, entry)) {
        changed.emit();
    }
    return true;
}

void NotificationMgr::MarkRead(uint32_t id)
{
    Notification *entry = Unlist(id);
    if (entry == nullptr) {
        return;
    }
    entry->mRead = true;
    notificationRead.emit(id);
    changed.emit();
}

void NotificationMgr::Expire(uint32_t id)
{
    // mUnread is left alone: an expired entry still counts as unread until it is read or removed.
    mActive.erase(id);
    Notification *entry = Find(id);
    if (entry == nullptr) {
        return;
    }
    entry->mExpired = true;
    notificationExpired.emit(id);
    changed.emit();
}

void NotificationMgr::ExpireOld()
{
    // Expire erases from mActive and runs slots, so the ids are gathered before the first one
    // expires.
    std::vector<uint32_t> due;
    for (uint32_t id : mActive) {
        Notification *entry = Find(id);
        if (entry != nullptr && DisplayTimeRanOut(*entry, Now())) {
            due.push_back(id);
        }
    }
    for (uint32_t id : due) {
        Expire(id);
    }
}

void NotificationMgr::Clear()
{
    // Entries that slots post meanwhile are not walked, so a slot posting on every removal
    // cannot keep the walk going; they go with the rest below.
    uint32_t lastAtStart = mLastId;
    auto it = mNotifications.begin();
    while (it != mNotifications.end() && it->first <= lastAtStart) {
        uint32_t id = it->first;
        if (mRemoving.count(id) != 0) {
            // Its own removal is under way further up: it is deleted, not announced again.
            delete it->second;
            it = mNotifications.erase(it);
            continue;
        }
        EmitRemovedAndDelete(id, it->second);
        // Slots may have changed the map, so the walk resumes by id: after 3 comes the lowest id
        // above 3.
        it = mNotifications.upper_bound(id);
    }
    // Entries posted during the walk go without a notificationRemoved.
    for (auto &[id, entry] : mNotifications) {
        delete entry;
    }
    mNotifications.clear();
    mUnread.clear();
    mActive.clear();
    mLastId = 0;
    changed.emit();
}

utf::string NotificationMgr::GetTooltip() const
{
    size_t unread = GetUnreadCount();
    if (unread >= 2) {
        // The format's %d takes an int, hence the cast from size_t.
        return Format(kTooltipUnread.CStr(), static_cast<int>(unread));
    }
    if (unread == 1) {
        return kTooltip1Unread.Get();
    }
    return GetCount() != 0 ? kTooltipNoneUnread.Get() : kTooltipEmpty.Get();
}

}  // namespace cui
