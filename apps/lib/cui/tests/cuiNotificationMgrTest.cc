#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cuiNotificationClock.h"
#include "cuiNotificationMgr.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

// 2026-01-01 00:00:00 UTC: in milliseconds far beyond 32 bits.
const time_t kPresentDay = 1767225600;

time_t gNow = kPresentDay;

time_t TestClock()
{
    return gNow;
}

// Records every emission of a manager as "added 1", "changed", ...
class SignalLog {
public:
    explicit SignalLog(cui::NotificationMgr &mgr)
    {
        Watch(mgr.notificationAdded, "added");
        Watch(mgr.notificationRemoved, "removed");
        Watch(mgr.notificationExpired, "expired");
        Watch(mgr.notificationRead, "read");
        connections.push_back(mgr.changed.connect([this] { lines.push_back("changed"); }));
    }
    ~SignalLog()
    {
        for (sigc::connection &c : connections) {
            c.disconnect();
        }
    }

    std::vector<std::string> Take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;

private:
    void Watch(sigc::signal<void, uint32_t> &signal, std::string name)
    {
        connections.push_back(signal.connect(
            [this, name](uint32_t id) { lines.push_back(name + " " + std::to_string(id)); }));
    }

    std::vector<sigc::connection> connections;
};

using Lines = std::vector<std::string>;

class CuiNotificationMgrTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        gNow = kPresentDay;
        oldClock = cui::SetNotificationClock(TestClock);
    }
    void TearDown() override { cui::SetNotificationClock(oldClock); }

    uint32_t Post(bool unread = true, time_t time = 0)
    {
        return mgr.Post(0, "title", "body", time, unread);
    }

    cui::NotificationClock oldClock = nullptr;
    cui::NotificationMgr mgr;
};

TEST_F(CuiNotificationMgrTest, IdsCountFromOneAndStartAgainAfterClear)
{
    EXPECT_EQ(1u, Post());
    EXPECT_EQ(2u, Post());
    mgr.Remove(2);
    EXPECT_EQ(3u, Post());
    mgr.Clear();
    EXPECT_EQ(0u, mgr.GetCount());
    EXPECT_EQ(1u, Post());
}

TEST_F(CuiNotificationMgrTest, PostStoresItsArgumentsAndTimeZeroMeansNow)
{
    SignalLog log(mgr);
    uint32_t now = mgr.Post(7, "Title", "Body", 0, true);
    uint32_t given = mgr.Post(-2, "T", "B", 12345, false);
    EXPECT_EQ((Lines{"added 1", "changed", "added 2", "changed"}), log.lines);

    const cui::Notification *first = mgr.Find(now);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(kPresentDay, first->GetTime());
    EXPECT_EQ(7, first->GetType());
    EXPECT_EQ(utf::string("Title"), first->GetTitle());
    EXPECT_EQ(utf::string("Body"), first->GetBody());
    EXPECT_EQ(7000u, first->GetDisplayTime());
    EXPECT_TRUE(first->CountsAsUnread());
    EXPECT_FALSE(first->IsRead());
    EXPECT_FALSE(first->IsExpired());

    const cui::Notification *second = mgr.Find(given);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(12345, second->GetTime());
    EXPECT_EQ(-2, second->GetType());
    EXPECT_FALSE(second->CountsAsUnread());
}

// Shown whatever its flag, counted only when posted unread.
TEST_F(CuiNotificationMgrTest, AnEntryPostedReadIsShownButNotCounted)
{
    uint32_t id = Post(false);
    EXPECT_EQ(1u, mgr.GetActiveCount());
    EXPECT_EQ(id, *mgr.ActiveBegin());
    EXPECT_EQ(0u, mgr.GetUnreadCount());
    EXPECT_EQ(utf::string("Message log: no unread messages"), mgr.GetTooltip());
}

TEST_F(CuiNotificationMgrTest, UnknownIdsEmitNothing)
{
    Post();
    SignalLog log(mgr);
    EXPECT_FALSE(mgr.Remove(9));
    mgr.MarkRead(9);
    mgr.Expire(9);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(nullptr, mgr.Find(9));
    EXPECT_EQ(1u, mgr.GetCount());
}

TEST_F(CuiNotificationMgrTest, RemoveAnnouncesTheEntryWhileItIsStillHeld)
{
    uint32_t id = Post();
    SignalLog log(mgr);
    bool foundInSlot = false;
    mgr.notificationRemoved.connect(
        [&](uint32_t removed) { foundInSlot = mgr.Find(removed) != nullptr; });
    EXPECT_TRUE(mgr.Remove(id));
    EXPECT_TRUE(foundInSlot);
    EXPECT_EQ((Lines{"removed 1", "changed"}), log.lines);
    EXPECT_EQ(nullptr, mgr.Find(id));
    EXPECT_EQ(0u, mgr.GetUnreadCount());
    EXPECT_EQ(0u, mgr.GetActiveCount());
}

TEST_F(CuiNotificationMgrTest, ReadingEndsTheShowingWithoutExpiry)
{
    uint32_t id = Post();
    SignalLog log(mgr);
    mgr.MarkRead(id);
    EXPECT_EQ((Lines{"read 1", "changed"}), log.Take());
    EXPECT_TRUE(mgr.Find(id)->IsRead());
    EXPECT_FALSE(mgr.Find(id)->IsExpired());
    EXPECT_EQ(0u, mgr.GetUnreadCount());
    EXPECT_EQ(0u, mgr.GetActiveCount());

    // A read entry can still be expired directly; that only sets its flag.
    mgr.Expire(id);
    EXPECT_EQ((Lines{"expired 1", "changed"}), log.Take());
    EXPECT_TRUE(mgr.Find(id)->IsExpired());
}

TEST_F(CuiNotificationMgrTest, AnExpiredEntryStaysUnreadUntilRead)
{
    uint32_t id = Post();
    mgr.Expire(id);
    EXPECT_EQ(0u, mgr.GetActiveCount());
    EXPECT_EQ(1u, mgr.GetUnreadCount());
    mgr.MarkRead(id);
    EXPECT_EQ(0u, mgr.GetUnreadCount());
}

// With whole seconds and 7000 ms an entry expires at the first call 8 s after its stamp,
// for present-day stamps (whose milliseconds do not fit in 32 bits) as for small ones.
TEST_F(CuiNotificationMgrTest, ExpireOldWaitsOutTheDisplayTime)
{
    struct Case {
        time_t stamp;
        time_t now;
        bool expired;
    };
    const Case cases[] = {
        {kPresentDay, kPresentDay + 7, false},
        {kPresentDay, kPresentDay + 8, true},
        {kPresentDay, kPresentDay, false},
        {kPresentDay, kPresentDay - 100, false},
        {1, 8, false},
        {1, 9, true},
        {4294967, 4294967 + 7, false},
        {4294967, 4294967 + 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stamp << " at " << c.now);
        cui::NotificationMgr local;
        uint32_t id = local.Post(0, "t", "b", c.stamp, true);
        gNow = c.now;
        local.ExpireOld();
        EXPECT_EQ(c.expired, local.Find(id)->IsExpired());
        EXPECT_EQ(c.expired ? 0u : 1u, local.GetActiveCount());
        EXPECT_EQ(1u, local.GetUnreadCount());
    }
}

TEST_F(CuiNotificationMgrTest, ExpireOldGoesInAscendingIdsWithOneChangePerEntry)
{
    Post(true, kPresentDay - 20);
    Post(true, kPresentDay - 1);
    Post(true, kPresentDay - 9);
    Post(true, kPresentDay - 30);
    SignalLog log(mgr);
    mgr.ExpireOld();
    EXPECT_EQ((Lines{"expired 1", "changed", "expired 3", "changed", "expired 4", "changed"}),
              log.lines);
    EXPECT_EQ(2u, *mgr.ActiveBegin());
}

TEST_F(CuiNotificationMgrTest, TooltipFollowsTheUnreadCount)
{
    struct Case {
        int unread;
        int read;
        const char *tooltip;
    };
    const Case cases[] = {
        {0, 0, "Message log: no messages"},       {0, 2, "Message log: no unread messages"},
        {1, 0, "Message log: 1 unread message"},  {1, 3, "Message log: 1 unread message"},
        {2, 0, "Message log: 2 unread messages"}, {3, 1, "Message log: 3 unread messages"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tooltip);
        cui::NotificationMgr local;
        for (int i = 0; i < c.read; i++) {
            local.MarkRead(local.Post(0, "t", "b", 0, true));
        }
        for (int i = 0; i < c.unread; i++) {
            local.Post(0, "t", "b", 0, true);
        }
        EXPECT_EQ(utf::string(c.tooltip), local.GetTooltip());
    }
}

// The tooltip texts are tables built before any catalogue: English until a catalogue is
// loaded, its texts afterwards. In a child, since the texts stay localised for good.
TEST_F(CuiNotificationMgrTest, TooltipTextsAreLocalisedWhenTheCatalogueArrives)
{
    int status = ombrix::test::RunInChild([this] {
        ombrix::test::MessageCatalogue french(
            "fr",
            "msg.cui.notificationMgr.tooltip.noMessages = \"Journal : aucun message\"\n"
            "msg.cui.notificationMgr.tooltip.unreadMessages = "
            "\"Journal : %d messages non lus\"\n");
        CHILD_REQUIRE(mgr.GetTooltip() == utf::string("Message log: no messages"));
        french.Use();
        CHILD_REQUIRE(mgr.GetTooltip() == utf::string("Journal : aucun message"));
        Post();
        CHILD_REQUIRE(mgr.GetTooltip() == utf::string("Message log: 1 unread message"));
        Post();
        CHILD_REQUIRE(mgr.GetTooltip() == utf::string("Journal : 2 messages non lus"));
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

TEST_F(CuiNotificationMgrTest, DestructionRemovesEveryEntryInOrderThenChangesOnce)
{
    auto local = std::make_unique<cui::NotificationMgr>();
    local->Post(0, "t", "b", 0, true);
    local->Post(0, "t", "b", 0, false);
    local->MarkRead(local->Post(0, "t", "b", 0, true));
    SignalLog log(*local);
    cui::NotificationMgr *dying = local.get();
    local->notificationRemoved.connect(
        [&](uint32_t id) { EXPECT_NE(nullptr, dying->Find(id)) << id; });
    local.reset();
    EXPECT_EQ((Lines{"removed 1", "removed 2", "removed 3", "changed"}), log.lines);
}

// Slots of notificationRemoved may remove or clear again; every entry is announced once and
// deleted once (the sanitizer run sees a second delete).
TEST_F(CuiNotificationMgrTest, RemovedSlotsMayRemoveOrClearAgain)
{
    struct Case {
        const char *name;
        bool viaClear;  // else Remove(1)
        std::function<void(cui::NotificationMgr &, uint32_t)> slot;
        Lines expected;
        size_t left;
    };
    const Case cases[] = {
        {"remove the same id",
         false,
         [](cui::NotificationMgr &m, uint32_t id) { m.Remove(id); },
         {"removed 1", "changed"},
         2},
        {"remove the next id",
         false,
         [](cui::NotificationMgr &m, uint32_t id) {
             if (id == 1) {
                 m.Remove(2);
             }
         },
         {"removed 1", "removed 2", "changed", "changed"},
         1},
        {"clear during remove",
         false,
         [](cui::NotificationMgr &m, uint32_t id) {
             if (id == 1) {
                 m.Clear();
             }
         },
         {"removed 1", "removed 2", "removed 3", "changed"},
         0},
        {"clear during clear",
         true,
         [](cui::NotificationMgr &m, uint32_t id) {
             if (id == 2) {
                 m.Clear();
             }
         },
         {"removed 1", "removed 2", "removed 3", "changed", "changed"},
         0},
        {"remove later ids during clear",
         true,
         [](cui::NotificationMgr &m, uint32_t id) { m.Remove(id + 1); },
         {"removed 1", "removed 2", "removed 3", "changed", "changed", "changed"},
         0},
        {"post during clear",
         true,
         [](cui::NotificationMgr &m, uint32_t) { m.Post(0, "t", "b", 0, true); },
         {"removed 1", "added 4", "changed", "removed 2", "added 5", "changed", "removed 3",
          "added 6", "changed", "changed"},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cui::NotificationMgr local;
        for (int i = 0; i < 3; i++) {
            local.Post(0, "t", "b", 0, true);
        }
        SignalLog log(local);
        local.notificationRemoved.connect([&](uint32_t id) { c.slot(local, id); });
        if (c.viaClear) {
            local.Clear();
        } else {
            EXPECT_TRUE(local.Remove(1));
        }
        EXPECT_EQ(c.expected, log.Take());
        EXPECT_EQ(c.left, local.GetCount());
        EXPECT_EQ(nullptr, local.Find(1));
        EXPECT_LE(local.GetUnreadCount(), local.GetCount());
        EXPECT_LE(local.GetActiveCount(), local.GetCount());
        local.notificationRemoved.clear();
    }
}

// Post makes its entries through the virtual slot.
TEST_F(CuiNotificationMgrTest, SubclassesMakeTheirOwnEntries)
{
    struct Tagged : cui::Notification {
        using cui::Notification::Notification;
    };
    struct TaggingMgr : cui::NotificationMgr {
        cui::Notification *CreateNotification(uint32_t id, int32_t type, const utf::string &title,
                                              const utf::string &body, time_t time,
                                              uint32_t displayMs, bool unread) override
        {
            return new Tagged(id, type, title, body, time, displayMs, unread);
        }
    };
    TaggingMgr local;
    uint32_t id = local.Post(3, "t", "b", 0, false);
    EXPECT_NE(nullptr, dynamic_cast<Tagged *>(local.Find(id)));
    EXPECT_EQ(3, local.Find(id)->GetType());
    EXPECT_EQ(kPresentDay, local.Find(id)->GetTime());
}

}  // namespace
