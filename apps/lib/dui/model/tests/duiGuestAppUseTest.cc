// A guest application's uses on a running VM, with the Docker program the host's template
// carries: the first use publishes the application's proxy bundle and starts its Docker, the
// last one quits it as the main application does, and a use that comes while it quits starts
// it again once it has ended, only if the use is still there.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "duiGuestApp.h"
#include "duiGuestAppMgr.h"
#include "duiProxyAppPublisher.h"
#include "duiSettingsFixture.h"
#include "testSupport.h"
#include "vmProcess.h"

namespace {

using ombrix::test::kSettingsDevices;
using ombrix::test::SettingsTest;

// A VM identifier of its own: other tests' VMs end their VM's proxy processes by identifier.
const char kUuidLine[] = "uuid.bios = \"56 4d 24 0a 11 22 33 44-55 66 77 88 99 aa bb cc\"\n";
const char kSeamwork[] = "ombrix.test.guestState1=guest/caps/seamworkFeatures/seamwork=1";
const char kWord[] = "file:///c:/program%20files/word/winword.exe";

class DuiGuestAppUseTest : public SettingsTest {
protected:
    void TearDown() override
    {
        NSRelease(last);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            if (auto *apps = dynamic_cast<dui::GuestAppMgr *>(vm->adaptedVM()->GetGuestAppMgr())) {
                apps->GetProxyAppMgr()->terminateVMProxyApps();
            }
        }
        SettingsTest::TearDown();
    }
    // A running VM and its application of kWord, as the guest names it.
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(Open(std::string(kSettingsDevices) + kUuidLine, {kSeamwork}));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_TRUE(RunUntil([&] { return vm->adaptedVM()->GetGuest()->GetCanSeamwork(); }));
        bool ended = false;
        vm->guestAppMgr()->adaptedGuestAppMgr()->GetGuestApp(
            "/menu/Word", kWord,
            [&](cui::GuestApp *found) {
                app = dynamic_cast<dui::GuestApp *>(found);
                ended = true;
            },
            [&](bool, const cui::Error &e) {
                ADD_FAILURE() << e.what();
                ended = true;
            });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
        ASSERT_NE(nullptr, app);
    }
    // The lines of the Docker logs of the VM's bundles (only this application's are
    // published) that start with the prefix.
    size_t Logged(const std::string &prefix)
    {
        NSString *folder = vm->guestAppMgr()->guestAppPublishDirectory();
        std::error_code ec;
        size_t count = 0;
        for (const auto &entry : std::filesystem::directory_iterator(
                 folder != nullptr ? folder->UTF8String() : "", ec)) {
            std::istringstream log(
                ombrix::test::ReadFile(entry.path().string() + "/Contents/Records/log"));
            for (std::string line; std::getline(log, line);) {
                count += line.compare(0, prefix.size(), prefix) == 0;
            }
        }
        return count;
    }
    VMProcess *Current() { return app->GetPeer()->proxyAppProcess(); }
    // Waits for a live Docker other than the last one, until it listens (it logged its
    // start), and keeps it as the last.
    bool WaitForLaunch()
    {
        bool up = Turn([&] {
            VMProcess *p = Current();
            return p != nullptr && p != last && p->isValid();
        });
        if (!up) {
            return false;
        }
        NSRetain(Current());
        NSRelease(last);
        last = Current();
        const std::string start = "start " + std::to_string(last->pid()) + " ";
        return Turn([&] { return Logged(start) == 1; });
    }
    // Waits for the last Docker's end as its observers hear it.
    bool WaitForDeath()
    {
        return last != nullptr && Turn([&] { return !last->isValid() && Current() != last; });
    }

    dui::GuestApp *app = nullptr;
    VMProcess *last = nullptr;  // retained
};

TEST_F(DuiGuestAppUseTest, UsesStartAndQuitTheDocker)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // + a use, - a use given back, w a new Docker up, d its end; s and c stop and continue
    // the Docker, so that a use comes while its quit is on the way.
    struct Case {
        const char *name;
        const char *steps;
        size_t starts;
        bool runningAtEnd;
    } cases[] = {
        {"the first use starts it, the last quits it", "+w+--d", 1, false},
        {"a use while it quits starts it again after its end", "+ws-+cdw", 2, true},
        {"quitting it again after the relaunch", "-d", 0, false},
        {"a use given back while it quits", "+ws-+-cd", 1, false},
    };
    for (const Case &c : cases) {
        const size_t starts = Logged("start ");
        const size_t quits = Logged("quit QfMA");
        size_t ended = 0;
        for (const char *s = c.steps; *s != '\0'; s++) {
            switch (*s) {
                case '+':
                    app->AddUse();
                    break;
                case '-':
                    app->RemoveUse();
                    break;
                case 'w':
                    ASSERT_TRUE(WaitForLaunch()) << c.name << ": no Docker was started";
                    break;
                case 'd':
                    ASSERT_TRUE(WaitForDeath()) << c.name << ": the Docker outlived its uses";
                    ended++;
                    break;
                case 's':
                    ASSERT_EQ(0, kill(last->pid(), SIGSTOP));
                    break;
                case 'c':
                    ASSERT_EQ(0, kill(last->pid(), SIGCONT));
                    break;
            }
        }
        // A relaunch, had one been due, has happened by now.
        Wait(0.5);
        EXPECT_EQ(c.starts, Logged("start ") - starts) << c.name;
        // Each end was the main application's quit, not a kill.
        EXPECT_TRUE(Turn([&] { return Logged("quit QfMA") - quits == ended; })) << c.name;
        EXPECT_EQ(c.runningAtEnd, Current() != nullptr && Current()->isValid()) << c.name;
        EXPECT_EQ(c.runningAtEnd ? 1u : 0u, app->GetUseCount()) << c.name;
    }
}

}  // namespace
