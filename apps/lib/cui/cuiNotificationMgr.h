// The log of short user notifications of one VM: entries numbered from 1, stamped with the
// time, shown until their display time runs out or they are read, counted while unread,
// and announced through signals. Nothing is stored in DUDO or on disk. Main thread only.
#pragma once

#include "utfString.h"

#include <sigc++/sigc++.h>
#include <stdint.h>
#include <time.h>

#include <map>
#include <set>

namespace cui {

class Notification {
public:
    Notification(uint32_t id, int32_t type, const utf::string &title, const utf::string &body,
                 time_t time, uint32_t displayMs, bool countsAsUnread);
    virtual ~Notification() = default;

    uint32_t GetId() const { return mId; }
    // Chosen by the poster and never interpreted here.
    int32_t GetType() const { return mType; }
    utf::string GetTitle() const { return mTitle; }
    utf::string GetBody() const { return mBody; }
    time_t GetTime() const { return mTime; }
    uint32_t GetDisplayTime() const { return mDisplayMs; }
    bool IsRead() const { return mRead; }
    bool IsExpired() const { return mExpired; }
    bool CountsAsUnread() const { return mCountsAsUnread; }
    // The time stamp as localised date and time.
    utf::string GetTimeString() const;

private:
    friend class NotificationMgr;

    uint32_t mId;
    int32_t mType;
    utf::string mTitle;
    utf::string mBody;
    time_t mTime;
    uint32_t mDisplayMs;
    bool mRead = false;
    bool mExpired = false;
    bool mCountsAsUnread;
};

class NotificationMgr : public sigc::trackable {
public:
    using Entries = std::map<uint32_t, Notification *>;
    using Ids = std::set<uint32_t>;

    NotificationMgr() = default;
    // Removes every entry first, with its notificationRemoved, then one changed.
    virtual ~NotificationMgr();
    NotificationMgr(const NotificationMgr &) = delete;
    NotificationMgr &operator=(const NotificationMgr &) = delete;

    // time 0 means now. Every new entry is shown; only unread ones are counted.
    uint32_t Post(int32_t type, const utf::string &title, const utf::string &body, time_t time,
                  bool unread);
    Notification *Find(uint32_t id) const;
    // False when the log holds no entry with the id.
    bool Remove(uint32_t id);
    // Reading also ends the showing, without notificationExpired.
    void MarkRead(uint32_t id);
    void Expire(uint32_t id);
    // Expires, in ascending id order, every shown entry whose display time ran out.
    void ExpireOld();
    // Removes everything; the next post gets id 1.
    void Clear();

    utf::string GetTooltip() const;
    size_t GetCount() const { return mNotifications.size(); }
    size_t GetUnreadCount() const { return mUnread.size(); }
    size_t GetActiveCount() const { return mActive.size(); }

    Entries::const_iterator NotificationsBegin() const { return mNotifications.begin(); }
    Entries::const_iterator NotificationsEnd() const { return mNotifications.end(); }
    Ids::const_iterator ActiveBegin() const { return mActive.begin(); }
    Ids::const_iterator ActiveEnd() const { return mActive.end(); }

    sigc::signal<void, uint32_t> notificationAdded;
    // Emitted while the entry is still held: Find returns it inside the slots.
    sigc::signal<void, uint32_t> notificationRemoved;
    sigc::signal<void, uint32_t> notificationExpired;
    sigc::signal<void, uint32_t> notificationRead;
    sigc::signal<void> changed;

protected:
    // Post makes every entry here, so a subclass can make entries of its own kind.
    virtual Notification *CreateNotification(uint32_t id, int32_t type, const utf::string &title,
                                             const utf::string &body, time_t time,
                                             uint32_t displayMs, bool unread);

private:
    // Emits notificationRemoved for the entry, then deletes it unless a slot already did.
    // Returns whether this call deleted it.
    bool EmitRemovedAndDelete(uint32_t id, Notification *entry);
    // Takes the id out of the unread and shown sets; returns its entry, or null.
    Notification *Unlist(uint32_t id);

    Entries mNotifications;
    Ids mUnread;
    Ids mActive;
    uint32_t mLastId = 0;
    // Entries whose notificationRemoved is being emitted: a slot removing one of them again
    // gets no second emission.
    Ids mRemoving;
};

}  // namespace cui
