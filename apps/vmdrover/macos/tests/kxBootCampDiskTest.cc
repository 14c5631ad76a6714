// Where the bundle of a host disk lies, and back from a bundle to the disk: by the medium's
// UUID or by the escaped device path; hostile folder names name no device. The disk registry
// and its checks: without the raw-disk tool a disk counts as checked; in an application with
// the tool's stand-in, a disk with a partition joins the library after the own VMs, once, and
// a deleted entry's disk stays out until a new search.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "appHarness.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "daFixture.h"
#include "ioRegistryFixture.h"
#include "kxLibraryAppFixture.h"
#include "kxController.h"
#include "library/kxBootCampDisk.h"
#include "library/kxLibraryEntries.h"
#include "library/kxLibraryHomeEntryViewController.h"
#include "library/kxLibraryWindowController.h"
#include "nsTextOrNil.h"
#include "vmSupportPaths.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

using ns::Text;

class KXBootCampDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto disk = registry.AddMedia("disk2", "", true, registry.AddDevice("SATA", "Internal"));
        registry.AddMedia("disk2s3", "6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87", false, disk);
        registry.AddMedia("disk2s4", "", false, disk);
        support = Text(VMBootCampSupportPath());
    }

    NSAutoreleasePool pool;
    IORegistryFixture registry;
    std::string support;
};

TEST_F(KXBootCampDiskTest, TheBundleIsNamedByTheUUIDElseByTheEscapedDevicePath)
{
    const struct {
        const char *device;
        bool temporary;
        const char *folder;
    } cases[] = {
        {"/dev/disk2s3", false, "6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87"},
        {"/dev/disk2s3", true, "6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87_temp"},
        {"/dev/disk2s4", false, "%2Fdev%2Fdisk2s4"},
        {"/dev/disk9", true, "%2Fdev%2Fdisk9_temp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        NSDictionary *info = KXBootCampBundleInfo(String(c.device), c.temporary);
        const std::string parent = support + "/" + c.folder;
        EXPECT_EQ(parent,
                  TextOrNil(NSDictionary::objectOfClassForKey<NSString>(info, "parentDir")));
        EXPECT_EQ("Boot Camp partition",
                  TextOrNil(NSDictionary::objectOfClassForKey<NSString>(info, "namePrefix")));
        EXPECT_EQ(parent + "/Boot Camp partition.ombrixvm",
                  TextOrNil(KXBootCampBundleURL(String(c.device), c.temporary)));
    }
}

TEST_F(KXBootCampDiskTest, ABundleGivesItsDeviceAndHostileFoldersGiveNone)
{
    const struct {
        std::string below;  // below the support folder
        const char *device;
    } cases[] = {
        {"/6A2F0C38-0C4E-4B1B-9C5A-3E2D1F0A9B87/Boot Camp partition.ombrixvm", "/dev/disk2s3"},
        {"/%2Fdev%2Fdisk2s4/Boot Camp partition.ombrixvm", "/dev/disk2s4"},
        {"//%2fdev%2fdisk7/Boot Camp partition.ombrixvm", "/dev/disk7"},  // lower-case escapes
        {"/%2Fdev%2Fdisk2s4", "/dev/disk2s4"},
        {"/00000000-0000-0000-0000-000000000000/x.ombrixvm", "(nil)"},  // no such medium
        {"/%2Fdev%2F..%2Fetc%2Fpasswd/x.ombrixvm", "(nil)"},
        {"/%2Fetc%2Fpasswd/x.ombrixvm", "(nil)"},
        {"/%2Fdev%2Fdisk1%00x/x.ombrixvm", "(nil)"},
        {"/%2Fdev%2F/x.ombrixvm", "(nil)"},
        {"/%2Fdev%2Fdisk1%2Fx/x.ombrixvm", "(nil)"},
        {"/%2Fdev%2Fdisk1%2", "(nil)"},              // a cut escape stays as it is
        {"/../%2Fdev%2Fdisk1/x.ombrixvm", "(nil)"},  // outside the support folder
        {"", "(nil)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.below);
        EXPECT_EQ(c.device, TextOrNil(KXBootCampDevicePathFromURL(String(support + c.below))));
    }
    EXPECT_EQ("(nil)",
              TextOrNil(KXBootCampDevicePathFromURL(String("/Users/x/%2Fdev%2Fdisk2s4/b"))));
    EXPECT_EQ("(nil)", TextOrNil(KXBootCampDevicePathFromURL(nullptr)));
    EXPECT_TRUE(KXBootCampDisk::isBootCampPath(KXBootCampBundleURL(String("/dev/disk2s4"), false)));
}

// Counts the two notifications of the checks.
class CheckCounter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXBootCampCheckCounter", &NSObject::Class(),
            {{"heard:", "v@:@", [](id o, NSInvocation &inv) {
                  auto *self = static_cast<CheckCounter *>(o);
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  (n->name() == KXBootCampDiskDoneNotification ? self->done : self->allDone)++;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    CheckCounter()
    {
        for (const char *name :
             {KXBootCampDiskDoneNotification, KXBootCampDiskAllDisksDoneNotification}) {
            NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("heard:"),
                                                               name, nullptr);
        }
    }
    ~CheckCounter() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int done = 0;
    int allDone = 0;
};

// No host, so no tool: the check still ends, without a partition, and the end of all checks
// comes.
TEST_F(KXBootCampDiskTest, ADiskIsRegisteredOnceAndWithoutTheToolCountsAsCheckedWithout)
{
    NSString *url = KXBootCampBundleURL(String("/dev/disk2s4"), false);
    KXBootCampDisk *disk = KXBootCampDisk::bootCampDiskForFileURL(url);
    ASSERT_NE(nullptr, disk);
    EXPECT_EQ(disk, KXBootCampDisk::bootCampDiskForFileURL(
                        KXBootCampBundleURL(String("/dev/disk2s4"), false)));
    EXPECT_EQ("/dev/disk2s4", TextOrNil(disk->diskPath()));
    EXPECT_TRUE(disk->bootCampCheckIsPending());
    EXPECT_EQ(nullptr,
              KXBootCampDisk::bootCampDiskForFileURL(String(support + "/%2Fetc%2Fpasswd/b")));
    CheckCounter counter;
    disk->checkForBootCamp();
    EXPECT_EQ(1, counter.done);
    EXPECT_EQ(1, counter.allDone);
    EXPECT_FALSE(disk->hasBootCampPartition());
    EXPECT_FALSE(disk->bootCampCheckIsPending());
    EXPECT_FALSE(KXBootCampDisk::isBootCampCheckPending());
    EXPECT_FALSE(KXBootCampDisk::isBootCampAvailable());
}

// An application process with two own VMs in its library.
class KXBootCampDiskAppTest : public kxLibraryTest::KXLibraryAppTest {};

using ombrix::test::AppNotificationReporter;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

// Counts the changes of the Home page's Boot Camp availability.
class AvailabilityWatcher : public NSObject {
public:
    void observeValueForKeyPath(const std::string &keyPath, id) override
    {
        changes += keyPath == "isBootCampAvailable";
    }
    int changes = 0;
};

// The library's entries as "vm" for an own VM and "bootcamp" for a Boot Camp partition.
std::string Library()
{
    std::string kinds;
    for (const NSHolder<VMLibraryEntry> &entry :
         KXController::sharedController()->libraryEntries()->libraryEntries()) {
        kinds +=
            std::string(kinds.empty() ? "" : " ") + (entry->isBootCampEntry() ? "bootcamp" : "vm");
    }
    return kinds;
}

TEST_F(KXBootCampDiskAppTest, ADiskWithAPartitionJoinsTheLibraryOnceAndADeletedOneWaitsForASearch)
{
    const std::vector<std::string> vms = {MakeVM("vm1"), MakeVM("vm2")};
    const std::string table = app.writeHome("rawdisk-table", "/dev/disk5s2 0\n/dev/disk6 1\n");
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch(vms);
        RunLoopUntil([] {
            return KXController::sharedController()->libraryEntries() != nullptr &&
                   !KXBootCampDisk::isBootCampCheckPending();
        });
        AppReport("launched: " + Library());
        // The Home page, shown meanwhile, tells its observers; a new disk counts while its
        // check is pending.
        KXLibraryHomeEntryViewController *home =
            KXLibraryWindowController::instance()->welcomeInfoViewController();
        AvailabilityWatcher watcher;
        home->addObserver(&watcher, "isBootCampAvailable");
        const bool before = home->isBootCampAvailable();
        KXBootCampDisk *found = KXBootCampDisk::bootCampDiskForFileURL(
            KXBootCampBundleURL(String("/dev/disk5s2"), false));
        KXBootCampDisk *none = KXBootCampDisk::bootCampDiskForFileURL(
            KXBootCampBundleURL(String("/dev/disk6"), false));
        auto check = [](std::vector<KXBootCampDisk *> disks) {
            for (KXBootCampDisk *disk : disks) {
                disk->checkForBootCamp();
            }
            RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
        };
        AppNotificationReporter reporter;
        reporter.listen(KXBootCampDiskAllDisksDoneNotification);
        check({found, none});
        home->removeObserver(&watcher, "isBootCampAvailable");
        AppReport(std::string("checked: ") + Library() + ", partition " +
                  (found->hasBootCampPartition() ? "yes" : "no") + "/" +
                  (none->hasBootCampPartition() ? "yes" : "no") + ", home " +
                  (before ? "yes" : "no") + " then " +
                  (home->isBootCampAvailable() ? "yes" : "no") +
                  (watcher.changes > 0 ? ", told" : ", not told"));
        check({found});
        AppReport("again: " + Library());
        // Deleted from the library window: its bundle does not exist, so nothing is asked.
        KXLibraryWindowController *window = KXLibraryWindowController::instance();
        window->selectEntry(
            KXController::sharedController()->libraryEntries()->libraryEntries().back().get());
        window->onDeleteVM(nullptr);
        RunLoopUntil([] { return Library() == "vm vm"; });
        check({found});
        AppReport("ignored: " + Library());
        KXBootCampDisk::checkDisksForBootCampWithListReset(true);
        RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
        check({found});
        AppReport("after a new search: " + Library());
        NSNotificationCenter::defaultCenter()->removeObserver(&reporter);
    });
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    std::vector<std::string> reported = Reported(run);
    // The search of the host's own disks may end more than once; its lines are not counted.
    EXPECT_EQ((std::vector<std::string>{
                  "launched: vm vm", "posted kxBootCampDiskAllDisksDone",
                  "checked: vm vm bootcamp, partition yes/no, home no then yes, told",
                  "posted kxBootCampDiskAllDisksDone", "again: vm vm bootcamp",
                  "posted kxBootCampDiskAllDisksDone", "ignored: vm vm"}),
              std::vector<std::string>(reported.begin(),
                                       reported.begin() + std::min<size_t>(7, reported.size())))
        << Dump(run);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ("after a new search: vm vm bootcamp", reported.back()) << Dump(run);
}

// A host disk of the I/O registry with a partition by the tool's table: the launch's check
// lists it after the own VMs, once.
TEST_F(KXBootCampDiskAppTest, AHostDiskWithAPartitionIsListedAfterTheOwnVMsAtLaunchOnce)
{
    const std::vector<std::string> vms = {MakeVM("vm1"), MakeVM("vm2")};
    const std::string table = app.writeHome("rawdisk-table", "/dev/disk3 0\n/dev/disk4 1\n");
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    app.beforeChain = [] {
        // The child's host: two fixed whole disks, kept for the child's life.
        auto *registry = new IORegistryFixture;
        auto *arbitration = new DADiskArbitrationFixture;
        for (const char *bsd : {"disk3", "disk4"}) {
            auto media = registry->AddMedia(bsd, "", true, registry->AddDevice("SATA", "Internal"));
            media->Set(kIOMediaRemovableKey, kCFBooleanFalse);
            media->Set(kIOMediaEjectableKey, kCFBooleanFalse);
            auto &disk = arbitration->AddDisk(bsd);
            disk.size = 64ull << 20;
            disk.mediaName = std::string("Disk ") + bsd;
        }
    };
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch(vms);
        RunLoopUntil([] {
            return KXController::sharedController()->libraryEntries() != nullptr &&
                   !KXBootCampDisk::isBootCampCheckPending() && Library() != "vm vm";
        });
        KXLibraryEntries *store = KXController::sharedController()->libraryEntries();
        const std::string url = Text(store->libraryEntries().back()->url());
        AppReport(Library() + ", " + url.substr(Text(VMBootCampSupportPath()).size()));
        KXBootCampDisk::checkDisksForBootCampWithListReset(false);
        RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
        AppReport("again: " + Library());
        // The library window's search with the entry there: it is selected, and the disks are
        // checked again.
        KXLibraryWindowController *window = KXLibraryWindowController::instance();
        window->selectEntry(store->libraryEntries().front().get());
        window->onFindBootCampPartitions(nullptr);
        VMLibraryEntry *bootCamp = store->libraryEntries().back().get();
        AppReport(
            std::string("search: selected ") +
            (window->selectedEntries().size() == 1 && window->selectedEntries().front() == bootCamp
                 ? "the partition"
                 : "another") +
            ", checking " + (KXBootCampDisk::isBootCampCheckPending() ? "again" : "nothing"));
        RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
    });
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "vm vm bootcamp, /%2Fdev%2Fdisk3/Boot Camp partition.ombrixvm",
                  "again: vm vm bootcamp", "search: selected the partition, checking again"}),
              Reported(run));
}

}  // namespace
