#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cuiLazyString.h"
#include "cuiNotificationMgr.h"
#include "cuiText.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

class CuiLoadTimeTablesTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

// Name formats are stored with doubled percent signs; one pass through Format without
// arguments makes them formats, in English and in a catalogue's text alike.
TEST_F(CuiLoadTimeTablesTest, DoubledPercentFormatsNeedOnePassThroughFormat)
{
    int status = ombrix::test::RunInChild([] {
        ombrix::test::MessageCatalogue french(
            "fr", "msg.test.snapshotName = \"Instantan\xC3\xA9 %%d\"\n");
        const cui::LazyString snapshot("@&!*@*@(msg.test.snapshotName)Snapshot %%d");
        const cui::LazyString resolution("@&!*@*@(msg.test.resolution)%%u x %%u");

        utf::string format = cui::Format(snapshot.CStr());
        CHILD_REQUIRE(format == utf::string("Snapshot %d"));
        CHILD_REQUIRE(cui::Format(format.c_str(), 3) == utf::string("Snapshot 3"));

        utf::string sizeFormat = cui::Format(resolution.CStr());
        CHILD_REQUIRE(sizeFormat == utf::string("%u x %u"));
        utf::string size = cui::Format(sizeFormat.c_str(), 1024u, 768u);
        unsigned width = 0;
        unsigned height = 0;
        CHILD_REQUIRE(sscanf(size.c_str(), sizeFormat.c_str(), &width, &height) == 2);
        CHILD_REQUIRE(width == 1024 && height == 768);

        french.Use();
        utf::string localised = cui::Format(snapshot.CStr());
        CHILD_REQUIRE(localised == utf::string("Instantan\xC3\xA9 %d"));
        CHILD_REQUIRE(cui::Format(localised.c_str(), 12) == utf::string("Instantan\xC3\xA9 12"));
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "");
}

// Objects built after the tables are destroyed before them at exit, so a notification log
// kept to the end still reads its localised tooltips while it empties itself. The child
// exits normally, running every destructor under the sanitizers (a read of a destroyed
// table, a double free or a leak fails its exit status).
TEST_F(CuiLoadTimeTablesTest, TablesOutliveObjectsBuiltAfterThemAtExit)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    int status = ombrix::test::RunInChild([&fds] {
        close(fds[0]);
        {
            ombrix::test::MessageCatalogue french(
                "fr",
                "msg.cui.notificationMgr.tooltip.unreadMessages = "
                "\"Journal : %d messages non lus\"\n"
                "msg.cui.notificationMgr.tooltip.1UnreadMessage = "
                "\"Journal : 1 message non lu\"\n");
            french.Use();
            static cui::NotificationMgr kept;
            int out = fds[1];
            kept.notificationRemoved.connect([out](uint32_t id) {
                std::string line = std::to_string(id) + ": " + kept.GetTooltip().c_str() + "\n";
                (void)!write(out, line.data(), line.size());
            });
            // Read once under the locale, the texts stay localised for good.
            kept.Post(0, "title", "body", 0, true);
            CHILD_REQUIRE(kept.GetTooltip() == utf::string("Journal : 1 message non lu"));
            kept.Post(0, "title", "body", 0, true);
            kept.Post(0, "title", "body", 0, true);
            CHILD_REQUIRE(kept.GetTooltip() == utf::string("Journal : 3 messages non lus"));
        }
        exit(0);
        return 0;
    });
    close(fds[1]);
    std::string lines = ombrix::test::ReadToEnd(fds[0]);
    close(fds[0]);
    ombrix::test::ExpectChildPassed(status, "");
    // Each removal still counts itself among the unread while its slot runs.
    EXPECT_EQ(
        "1: Journal : 3 messages non lus\n"
        "2: Journal : 2 messages non lus\n"
        "3: Journal : 1 message non lu\n",
        lines);
}

}  // namespace
