// When the document's notification-area controller runs the guest's tray updates: only while
// the VM is in Seamwork, the guest can show its tray, the VM's switch shows it on the host and
// the guest hides its own task bar; the stand-in logs each start and stop it is sent.
#include <string>
#include <vector>

#include "duiNotificationAreaMgr.h"
#include "duiSeamworkTestMgr.h"
#include "duiVM.h"

namespace {

using ombrix::test::DuiSeamworkDocumentTest;

class DuiNotificationAreaControllerTest : public DuiSeamworkDocumentTest {
protected:
    void Seamwork(bool on)
    {
        // The test manager is not the VM's own, whose change the face tells.
        vm->willChangeValueForKey("inSeamwork");
        mgr->SetOnFlag(on);
        vm->didChangeValueForKey("inSeamwork");
        ASSERT_EQ(on, vm->isInSeamwork());
    }
    size_t Count(const char *op)
    {
        size_t n = 0;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            n += line == std::string("ghi ") + op;
        }
        return n;
    }
};

TEST_F(DuiNotificationAreaControllerTest, UpdatesRunOnlyInSeamworkWithoutTheGuestsOwnTaskbar)
{
    ASSERT_NO_FATAL_FAILURE(
        MakeDocument(true, {"ombrix.test.guestState1=guest/caps/ghiFeatures/trayIcons=1"}));
    DUINotificationAreaMgr *tray = vm->notificationAreaMgr();
    ASSERT_TRUE(RunUntil([&] { return tray->canGuestDoNotificationArea(); }));
    tray->setShowNotificationAreaInSeamworkMode(true, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return tray->showsNotificationAreaInSeamworkMode(); }));
    EXPECT_FALSE(tray->isUpdating());

    ASSERT_NO_FATAL_FAILURE(Seamwork(true));
    ASSERT_TRUE(RunUntil([&] { return tray->isUpdating(); }));
    EXPECT_EQ(1u, Count("trayIconStartUpdates"));

    // The guest's own task bar holds its tray: the updates stop.
    vm->setGuestShowsTaskbarInSeamworkMode(true, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !tray->isUpdating(); }));
    EXPECT_EQ(1u, Count("trayIconStopUpdates"));
    vm->setGuestShowsTaskbarInSeamworkMode(false, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return tray->isUpdating(); }));

    // Leaving Seamwork stops them too.
    ASSERT_NO_FATAL_FAILURE(Seamwork(false));
    ASSERT_TRUE(RunUntil([&] { return !tray->isUpdating(); }));
    EXPECT_EQ(2u, Count("trayIconStartUpdates"));
    EXPECT_EQ(2u, Count("trayIconStopUpdates"));
}

}  // namespace
