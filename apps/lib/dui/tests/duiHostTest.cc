// The local host's face over the tree the host services publish and the commands they run on
// real files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "../../cui/tests/cuiRemoteHostFixture.h"
#include "cfLocale.h"
#include "cuiDiskInfo.h"
#include "duiHostFixture.h"
#include "duiProgress.h"
#include "duiTrackableProxy.h"
#include "logCapture.h"
#include "testSupport.h"

namespace {

// The first guest system of the host's table with its family's key.
struct SomeGuest {
    std::string family;
    std::string key;
    std::string familyName;  // the record's "family"
};

SomeGuest FirstGuest(DUIHost *host)
{
    NSArray *families = host->guestFamilies();
    // Families without guests are passed over. With no table or no guest at all the result is
    // three empty strings, which the caller has to check.
    for (CFIndex i = 0; families != nullptr && i < families->count(); i++) {
        auto *family = static_cast<NSDictionary *>(families->objectAtIndex(i));
        auto *familyKey = static_cast<NSString *>(family->objectForKey("key"));
        NSArray *guests = host->guestOSesByFamily(familyKey);
        if (guests->count() > 0) {
            auto *guest = static_cast<DUIGuestOSInfo *>(guests->objectAtIndex(0));
            return {familyKey->UTF8String(), guest->key()->UTF8String(),
                    guest->family()->UTF8String()};
        }
    }
    return {};
}

std::string Upper(std::string text)
{
    for (char &c : text) {
        // toupper is defined for the values of unsigned char and for EOF. A plain char above 127
        // may be negative, so it is cast first.
        c = (char)std::toupper((unsigned char)c);
    }
    return text;
}

TEST_F(DuiHostTest, AGuestKeyIsFoundIgnoringCaseAndAnUnknownOneLogsOnce)
{
    SomeGuest guest = FirstGuest(face);
    ASSERT_FALSE(guest.key.empty());
    DUIGuestOSInfo *info = face->guestOSInfoForKey(String(Upper(guest.key)));
    ASSERT_NE(nullptr, info);
    // The record found through the upper-case key still carries the key in the table's own
    // spelling.
    EXPECT_EQ(guest.key, info->key()->UTF8String());
    // Key-value access has to give the same values as the direct members, numbers included.
    EXPECT_EQ(guest.key, info->valueForKey("key")->description());
    EXPECT_EQ(std::to_string(info->maxMb), info->valueForKey("maxMb")->description());

    ombrix::test::LogCapture log;
    // The log line names guestOSInfoForKey because the family lookup goes through it. An unknown
    // guest counts as "other".
    EXPECT_EQ(DUIHostFamilyOther, face->familyTypeForGuest(String("noSuchGuest")));
    EXPECT_EQ(1u, log.count("-[DUIHost guestOSInfoForKey:]: Could not find gosInfo for "
                            "guestKey 'noSuchGuest'\n"));
    EXPECT_EQ(nullptr, face->guestOSInfoForKey(nullptr));
    // The count is still one: a null key gives a null record without logging anything.
    EXPECT_EQ(1u, log.count("Could not find gosInfo"));
}

TEST_F(DuiHostTest, TheFamilyTypeFollowsTheRecordsFamily)
{
    // The position in this list is the expected family type, from 0 for windows to 4 for solaris.
    // A family that is not listed keeps the value for "other".
    const char *const names[] = {"windows", "darwin", "linux", "netware", "solaris"};
    NSArray *families = face->guestFamilies();
    ASSERT_NE(nullptr, families);
    int checked = 0;
    for (CFIndex i = 0; i < families->count(); i++) {
        auto *family = static_cast<NSDictionary *>(families->objectAtIndex(i));
        NSArray *guests =
            face->guestOSesByFamily(static_cast<NSString *>(family->objectForKey("key")));
        for (CFIndex j = 0; j < guests->count(); j++) {
            auto *guest = static_cast<DUIGuestOSInfo *>(guests->objectAtIndex(j));
            int expected = DUIHostFamilyOther;
            for (int t = 0; t < 5; t++) {
                if (guest->family()->UTF8String() == names[t]) {
                    expected = t;
                }
            }
            EXPECT_EQ(expected, face->familyTypeForGuest(guest->key()))
                << guest->key()->UTF8String();
            checked++;
        }
    }
    // Guards against a pass without any check, which an empty guest table would give.
    EXPECT_GT(checked, 0);
}

TEST_F(DuiHostTest, MemoryLimitsAreCappedAndOnlyGivenPointersWritten)
{
    const std::string limits = "cfgLimits/allVMMemoryLimit/";
    const struct {
        const char *published;
        int expected;
    } cases[] = {{"16384", 8192}, {"8193", 8192}, {"8192", 8192},
                 {"512", 512},    {"-4", -4},     {"2147483647", 8192}};
    // The maximum, the default and the per-VM limit are cut to 8192, so 8193 gives 8192 while 512
    // stays. There is no lower bound, as -4 comes through unchanged. The minimum and the host
    // limit are passed on exactly as published.
    for (const auto &c : cases) {
        SetHostNode(limits + "maxMb", c.published);
        SetHostNode(limits + "defaultMb", c.published);
        SetHostNode("cfgLimits/perVMMemoryLimit/vmLimitMb", c.published);
        SetHostNode(limits + "minMb", c.published);
        SetHostNode(limits + "hostLimitMb", c.published);
        // None of the published values is 1, so a variable that the call failed to write would
        // show up in the comparison.
        int min = 1, max = 1, def = 1, hostLimit = 1, perVM = 1;
        face->memoryLimitsMin(&min, &max, &def, &hostLimit, &perVM);
        EXPECT_EQ(c.expected, max) << c.published;
        EXPECT_EQ(c.expected, def) << c.published;
        EXPECT_EQ(c.expected, perVM) << c.published;
        EXPECT_EQ(std::atoi(c.published), min) << c.published;
        EXPECT_EQ(std::atoi(c.published), hostLimit) << c.published;
    }
    SetHostNode(limits + "minMb", "32");
    int min = 0;
    // A null pointer means that the caller does not want that limit.
    face->memoryLimitsMin(&min, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(32, min);
}

TEST_F(DuiHostTest, DevicesOfAKindAndNoDrivesGiveAnEmptyList)
{
    // Removes the devices that the services found on this machine, so that the lists below depend
    // on the one entry made here.
    Dudo_Unset(ctx, (hostRoot + "dev").c_str());
    std::string dev = NewElement(hostRoot, "dev/#");
    // The three fields are set in one transaction, so the device appears complete and not with a
    // class but no path.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    Dudo_Set(ctx, (dev + "class").c_str(), "floppy");
    Dudo_Set(ctx, (dev + "name").c_str(), "Floppy");
    Dudo_Set(ctx, (dev + "path").c_str(), "/dev/fd0");
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));

    NSArray *drives = face->devices(2);
    // For a valid host a kind without entries gives an empty array. Null is the answer of an
    // invalid face.
    ASSERT_NE(nullptr, drives);
    EXPECT_EQ(0, drives->count());
    DuiNoteRecorder paths(DUIHostGetCDROMHostPathDidEndNotification);
    face->findAllCDROMHostPaths();
    // Gives the loop time to deliver a late notification, without which the check for none would
    // prove little.
    AwaitLoopPasses();
    EXPECT_TRUE(paths.notes.empty());

    NSArray *floppies = face->devices(3);
    ASSERT_EQ(1, floppies->count());
    auto *entry = static_cast<NSDictionary *>(floppies->objectAtIndex(0));
    EXPECT_EQ("Floppy", entry->objectForKey("deviceName")->description());
    EXPECT_EQ("/dev/fd0", entry->objectForKey("devicePath")->description());
}

TEST_F(DuiHostTest, ANameSearchAnswersWithTheCallersObjectAHostPathWithTheFace)
{
    std::string dir = home.path() + "/vms";
    home.dir().write("vms/Disk", "");
    id caller = NSString::stringWithUTF8String("caller");
    DuiNoteRecorder names(DUIHostFindAvailableDidEndNotification);
    // The folder already holds "Disk", so the search goes on to the pattern, starting from the
    // number 2 given here, and ends at "Disk 2".
    face->findAvailableIn(String(dir), String("Disk"), String("Disk %u"), 2, caller);
    ASSERT_TRUE(RunUntil([&] { return !names.notes.empty(); }));
    ASSERT_EQ(1u, names.notes.size());
    // The caller's object comes back as the sender, compared by identity, so that each caller can
    // tell its own answer from another's. The host path search below has no such argument and
    // sends the face itself.
    EXPECT_EQ(caller, names.notes[0]->object());
    EXPECT_EQ("done", names.Info(0, "status"));
    EXPECT_EQ("Disk 2", names.Info(0, "availableName"));

    DuiNoteRecorder paths(DUIHostGetCDROMHostPathDidEndNotification);
    face->findCDROMHostPath(String("/dev/sr0"));
    ASSERT_TRUE(RunUntil([&] { return !paths.notes.empty(); }));
    EXPECT_EQ(face, paths.notes[0]->object());
    // Whether this drive exists depends on the machine, so both ends are accepted, and each must
    // bring its own entry: the device name or the error.
    std::string status = paths.Info(0, "status");
    if (status == "done") {
        EXPECT_EQ("/dev/sr0", paths.Info(0, "deviceName"));
    } else {
        EXPECT_EQ("aborted", status);
        EXPECT_NE("(nil)", paths.Info(0, DUICBInfoAbortError));
    }
}

TEST_F(DuiHostTest, AFailedNameSearchIsAborted)
{
    DuiNoteRecorder names(DUIHostFindAvailableDidEndNotification);
    id caller = NSString::stringWithUTF8String("caller");
    face->findAvailableIn(String(home.path() + "/missing"), String("Disk"), String("Disk %u"), 1,
                          caller);
    ASSERT_TRUE(RunUntil([&] { return !names.notes.empty(); }));
    EXPECT_EQ(caller, names.notes[0]->object());
    // A missing folder may count as an error or as an empty folder, and the test allows both. An
    // abort has to be a failure and not a cancellation, hence the flag "0".
    std::string status = names.Info(0, "status");
    if (status == "aborted") {
        EXPECT_EQ("0", names.Info(0, DUICBInfoAbortCancelled));
    } else {
        EXPECT_EQ("Disk", names.Info(0, "availableName"));  // a missing folder holds nothing
    }
}

// A delegate that records the selectors the disk operations perform.
class DiskDelegate : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        // The handlers count and ignore the argument. The tests read the results from the
        // dictionary that they passed in themselves.
        static const NSClassInfo info("DuiHostTestDiskDelegate", &NSObject::Class(),
                                      {{"diskDone:", "v@:@",
                                        [](id self, NSInvocation &) {
                                            static_cast<DiskDelegate *>(self)->dones++;
                                            return NSArgument();
                                        }},
                                       {"diskAborted:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<DiskDelegate *>(self)->aborts++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy_); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy_); }
    int dones = 0;
    int aborts = 0;

protected:
    // Invalidated before the proxy member goes, so that an operation still under way cannot
    // perform a selector on a dead delegate.
    ~DiskDelegate() override { invalidateTrackableProxy(); }

private:
    DUITrackableProxySlot proxy_;
};

bool HaveQemuImg()
{
    // The shell's "command -v" ends with 0 if the program is found on the path. Its output is
    // discarded.
    return std::system("command -v qemu-img >/dev/null") == 0;
}

TEST_F(DuiHostTest, DiskInformationOfADiskMadeByQemuImg)
{
    if (!HaveQemuImg()) {
        GTEST_SKIP() << "qemu-img is not installed";
    }
    std::string disk = home.path() + "/d.vmdk";
    ASSERT_EQ(0, std::system(("qemu-img create -q -f vmdk '" + disk + "' 1G").c_str()));
    auto *delegate = new DiskDelegate;
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    // Read before the operation starts. An equal count afterwards shows that the operation gave
    // back the reference it held while running.
    int held = context->retainCount();
    // The abort selector comes before the done selector here, while convertDisk takes them the
    // other way round. Both have the same type, so the compiler does not notice a swap.
    face->getDiskInfo(String(disk), delegate, sel_registerName("diskAborted:"),
                      sel_registerName("diskDone:"), context);
    // Waits for either end, so a failed operation stops the wait at once, and the next check then
    // prints the dictionary with its error.
    ASSERT_TRUE(RunUntil([&] { return delegate->dones + delegate->aborts > 0; }));
    ASSERT_EQ(1, delegate->dones) << context->description();
    EXPECT_EQ(held, context->retainCount());
    auto *info = static_cast<NSDictionary *>(context->objectForKey("diskInfo"));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("0", info->objectForKey("diskType")->description());
    // The 1G given to qemu-img is 2^30 = 1073741824 bytes.
    EXPECT_EQ(std::to_string(1LL << 30), info->objectForKey("capacityB")->description());
    for (const char *key : {"busType", "isLegacy", "toolsVersion", "hwVersion", "isFlat", "isMono",
                            "freeSpaceB", "spaceUsedB"}) {
        EXPECT_NE(nullptr, info->objectForKey(key)) << key;
    }

    face->getDiskSpaceForClone(String(disk), delegate, sel_registerName("diskAborted:"),
                               sel_registerName("diskDone:"), context);
    // The same delegate is used again and its counters go on, so the second end is a sum above one
    // and two dones in all.
    ASSERT_TRUE(RunUntil([&] { return delegate->dones + delegate->aborts > 1; }));
    EXPECT_EQ(2, delegate->dones);
    EXPECT_NE(nullptr, context->objectForKey("bytesNeeded"));
    EXPECT_NE(nullptr, context->objectForKey("bytesFree"));
    EXPECT_EQ(held, context->retainCount());
    delegate->release();
}

TEST_F(DuiHostTest, DiskInformationOfAFileThatIsNoDiskIsAborted)
{
    // The name has a disk's extension, but the content is plain text: it is the content that must
    // make the query fail.
    std::string notDisk = home.dir().write("notADisk.vmdk", "hello\n");
    auto *delegate = new DiskDelegate;
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    int held = context->retainCount();
    face->getDiskInfo(String(notDisk), delegate, sel_registerName("diskAborted:"),
                      sel_registerName("diskDone:"), context);
    ASSERT_TRUE(RunUntil([&] { return delegate->dones + delegate->aborts > 0; }));
    EXPECT_EQ(1, delegate->aborts);
    EXPECT_EQ(nullptr, context->objectForKey("diskInfo"));
    EXPECT_NE(nullptr, context->objectForKey(DUICBInfoAbortError));
    // An abort has to give the dictionary back just as a done does.
    EXPECT_EQ(held, context->retainCount());
    delegate->release();
}

// The face of a host opened over a remote connection, made by the windows' host manager.
class DuiRemoteHostTest : public CuiRemoteHostTest {
protected:
    void SetUp() override
    {
        CuiRemoteHostTest::SetUp();
        mgr = (new DUIHostMgr)->init();
        cui::Host::Params params;
        params.cnx = cnx;
        params.hostSystem = inventory->hostSystems[0];
        params.session = (GObject *)Session();
        // The cast checks that the windows' manager made its own kind of host for the remote
        // connection too, since the plain model host has no face.
        auto *host = dynamic_cast<dui::Host *>(mgr->adaptedHostMgr()->CreateHost(&params));
        ASSERT_NE(nullptr, host);
        // Not retained: the manager keeps the host and its face alive until TearDown.
        face = host->GetDUIHost();
    }
    void TearDown() override
    {
        // The manager and the pooled objects go before the base fixture takes down the connection
        // that the host uses.
        NSRelease(mgr);
        pool.drain();
        CuiRemoteHostTest::TearDown();
    }

    NSAutoreleasePool pool;
    DUIHostMgr *mgr = nullptr;
    DUIHost *face = nullptr;
};

// Each disk operation of the face that the remote file system does not offer is refused
// through the delegate; reaching the operation would end the process, so each runs in a child
// that exits 0 only for the refusal.
TEST_F(DuiRemoteHostTest, DiskOperationsARemoteHostDoesNotOfferAreRefused)
{
    // Confirms that the host under test has no path in the services' tree, which sets it apart
    // from the local one.
    ASSERT_EQ("", face->adaptedHost()->GetDUDOPath());
    NSString *disk = NSString::stringWithUTF8String("[datastore1] vm/vm.vmdk");
    SEL aborted = sel_registerName("diskAborted:");
    SEL done = sel_registerName("diskDone:");
    const struct {
        const char *caller;
        // Starts the one operation under test with the delegate and the dictionary that the child
        // process has made.
        std::function<void(DiskDelegate *, NSMutableDictionary *)> drive;
    } cases[] = {
        {"DUIHost::getDiskSpaceForClone (GetDiskSpaceForClone)",
         [&](DiskDelegate *d, NSMutableDictionary *context) {
             face->getDiskSpaceForClone(disk, d, aborted, done, context);
         }},
        {"DUIHost::convertDisk (ConvertHwVersion)",
         [&](DiskDelegate *d, NSMutableDictionary *context) {
             // The done selector comes first in this call, the reverse of getDiskSpaceForClone
             // above.
             face->convertDisk(disk, 7, nullptr, d, done, aborted, context);
         }},
    };
    for (const auto &c : cases) {
        // The statement runs in a child process, so a crash there fails this one case and spares
        // the rest. What the child changes does not reach the parent, so all checks are made
        // inside it and come back as the exit code. _Exit skips destructors and exit handlers,
        // which leaves the teardown to the parent.
        EXPECT_EXIT(
            {
                auto *delegate = new DiskDelegate;
                NSMutableDictionary *context = NSMutableDictionary::dictionary();
                int held = context->retainCount();
                c.drive(delegate, context);
                RunUntil([&] { return delegate->dones + delegate->aborts > 0; });
                id error = context->objectForKey(DUICBInfoAbortError);
                std::string text = error != nullptr ? error->description() : "(none)";
                if (delegate->aborts != 1 || delegate->dones != 0 ||
                    context->retainCount() != held ||
                    text.find("not available") == std::string::npos ||
                    text.find("remote host") == std::string::npos) {
                    // A wait that ran out of time ends up here as well, with both counters at 0.
                    // The line tells which operation failed and what the error said.
                    fprintf(stderr, "%s: aborts %d, dones %d, error %s\n", c.caller,
                            delegate->aborts, delegate->dones, text.c_str());
                    std::_Exit(1);
                }
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "")
            << c.caller;
    }
}

TEST(DuiHostDiskInfoTest, ExtraKeysOnlyForFileDisksAndUnknownTypesRefused)
{
    // Kinds 0 to 2 and controller types 0 to 2 are accepted. A value outside either range, whether
    // negative, one too high or the largest int, gives no dictionary at all. The last flag is set
    // for kind 0 alone.
    const struct {
        int kind;
        int ctlrType;
        bool known;
        bool extraKeys;
    } cases[] = {
        {0, 0, true, true},   {0, 2, true, true},    {1, 1, true, false},
        {2, 0, true, false},  {3, 0, false, false},  {-1, 0, false, false},
        {0, 3, false, false}, {0, -1, false, false}, {1, 2147483647, false, false},
    };
    NSAutoreleasePool pool;
    for (const auto &c : cases) {
        cui::FileDiskInfo info;
        info.kind = c.kind;
        info.ctlrType = c.ctlrType;
        // 2^40 does not fit in 32 bits: cut to an int it would become 0, so the comparison below
        // shows that the full width is kept.
        info.capacity = 1LL << 40;
        NSMutableDictionary *dict = DUIHostDiskInfoDictionary(info);
        ASSERT_EQ(c.known, dict != nullptr) << c.kind << " " << c.ctlrType;
        if (dict == nullptr) {
            // A refused record has nothing more to check, and the lines below would follow a null
            // pointer.
            continue;
        }
        EXPECT_EQ(std::to_string(c.kind), dict->objectForKey("diskType")->description());
        EXPECT_EQ(std::to_string(c.ctlrType), dict->objectForKey("busType")->description());
        EXPECT_EQ(std::to_string(1LL << 40), dict->objectForKey("capacityB")->description());
        for (const char *key : {"isFlat", "isMono", "freeSpaceB", "spaceUsedB"}) {
            EXPECT_EQ(c.extraKeys, dict->objectForKey(key) != nullptr) << key << " " << c.kind;
        }
    }
}

TEST_F(DuiHostTest, CompanionProgramsLieBesideTheVMExecutable)
{
    std::string executable = Get(hostRoot + "setup/ruxFilePath/release");
    ASSERT_FALSE(executable.empty());
    // The folder without its final slash, which is put back when the expected paths are built.
    std::string dir = executable.substr(0, executable.rfind('/'));
    const struct {
        // A pointer to a member function, so that the table can name each getter and the loop can
        // call it on the face.
        NSString *(DUIClientHost::*getter)();
        const char *name;
    } cases[] = {
        {&DUIClientHost::halvarStartMenuFilePath, "Ombrix Halvar Start Menu.app"},
        {&DUIClientHost::halvarDaemonFilePath, "Ombrix Halvar Helper.app"},
        {&DUIClientHost::halvarShareToolFilePath, "halvarShareTool"},
        {&DUIClientHost::rawDiskCreatorFilePath, "ombrix-rawdiskCreator"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dir + "/" + c.name, (face->*c.getter)()->UTF8String());
    }
    std::string keymaps = face->languageSpecificKeyMappingResourceDirectory()->UTF8String();
    // Only the end of the path is compared, as the part before it depends on where the folder
    // lies.
    EXPECT_EQ(
        "/languageSpecificMacToWinKeymap",
        keymaps.substr(keymaps.size() - std::string("/languageSpecificMacToWinKeymap").size()));
}

TEST_F(DuiHostTest, AHostTreeWithMissingNodesGivesNeutralValues)
{
    for (const char *node : {"setup/ruxFilePath", "cfgLimits", "info/logCpuNum",
                             "info/supports64Bit", "dev", "setup/product/uiVersion"}) {
        // The nodes go after the face was made, so the getters have to cope with a tree that loses
        // parts while the host is in use.
        Dudo_Unset(ctx, (hostRoot + node).c_str());
    }
    EXPECT_EQ("", face->halvarShareToolFilePath()->UTF8String());
    int min = 7, max = 7;
    // What min and max hold afterwards is not checked: the call just has to return when the limits
    // are gone.
    face->memoryLimitsMin(&min, &max, nullptr, nullptr, nullptr);
    EXPECT_FALSE(face->capSMPGuest());
    EXPECT_FALSE(face->cap64BitGuest());
    int config = 0, hw = 0;
    face->getDefaultVMConfigVersion(&config, &hw);
    ASSERT_NE(nullptr, face->devices(2));
    // The host is still valid, so a missing device tree gives an empty list and not null.
    EXPECT_EQ(0, face->devices(2)->count());
}

TEST_F(DuiHostTest, DefaultsOfTheHost)
{
    // This rule holds while the node is published. When it is missing the face answers false, as
    // the previous test expects, although an empty text differs from "1" too.
    EXPECT_EQ(Get(hostRoot + "info/logCpuNum") != "1", face->capSMPGuest());
    EXPECT_EQ(Get(hostRoot + "info/supports64Bit") == "1", face->cap64BitGuest());
    // Both start at -1, so a value above 0 shows that the call has written them.
    int config = -1, hw = -1;
    face->getDefaultVMConfigVersion(&config, &hw);
    EXPECT_GT(config, 0);
    EXPECT_GT(hw, 0);
    EXPECT_NE(nullptr, face->progressMgr());
    // Key-value access has to give the same object, not an equal copy, so that whoever binds to it
    // follows the same progress manager.
    EXPECT_EQ(face->progressMgr(), face->valueForKey("progressMgr"));
    EXPECT_FALSE(face->defaultVMPath()->UTF8String().empty());
    EXPECT_EQ(face->defaultVMPath()->UTF8String(),
              face->valueForKey("defaultVMPath")->description());
}

TEST_F(DuiHostTest, AnInvalidFaceAnswersEmptyValuesAndStartsNothing)
{
    // Keeps the face alive after its manager is gone. It is released at the end of the test, once
    // the last call on it has been made.
    face->retain();
    cui::SetHostMgr(nullptr);
    mgr->release();
    mgr = nullptr;
    ASSERT_FALSE(face->adaptationIsValid());

    EXPECT_EQ(nullptr, face->guestFamilies());
    EXPECT_EQ(nullptr, face->guestOSesByFamily(String("windows")));
    EXPECT_EQ(nullptr, face->guestOSInfoForKey(String("winXPPro")));
    EXPECT_EQ(DUIHostFamilyOther, face->familyTypeForGuest(String("winXPPro")));
    EXPECT_FALSE(face->capSMPGuest());
    EXPECT_FALSE(face->cap64BitGuest());
    // Texts come back empty and not null, so callers can use them unchecked, while arrays, records
    // and the progress manager come back null.
    EXPECT_EQ("", face->defaultVMPath()->UTF8String());
    EXPECT_EQ("", face->updateURL()->UTF8String());
    EXPECT_EQ("", face->halvarDaemonFilePath()->UTF8String());
    EXPECT_EQ("", face->languageSpecificKeyMappingResourceDirectory()->UTF8String());
    EXPECT_EQ(nullptr, face->progressMgr());
    EXPECT_EQ(nullptr, face->devices(2));
    // Any value that the calls would not write by chance will do. All five have to be 7 still when
    // the face declines to answer.
    int limits[5] = {7, 7, 7, 7, 7};
    face->memoryLimitsMin(&limits[0], &limits[1], &limits[2], &limits[3], &limits[4]);
    int config = 7, hw = 7;
    face->getDefaultVMConfigVersion(&config, &hw, true);
    for (int value : limits) {
        EXPECT_EQ(7, value);
    }
    // With both values untouched this is 7 + 7 - 7 = 7.
    EXPECT_EQ(7, config + hw - 7);

    DuiNoteRecorder paths(DUIHostGetCDROMHostPathDidEndNotification);
    DuiNoteRecorder names(DUIHostFindAvailableDidEndNotification);
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    // The dictionary is passed to several calls below. If one of them took a reference for an
    // operation that never starts, the count at the end would be higher.
    int held = context->retainCount();
    face->findCDROMHostPath(String("/dev/sr0"));
    face->findAllCDROMHostPaths();
    face->findAvailableIn(String("/tmp"), String("a"), String("a%u"), 1, context);
    // With no delegate and no selectors there is nobody to tell, so these calls can be judged by
    // the count of the dictionary alone.
    face->getDiskInfo(String("/tmp/x.vmdk"), nullptr, nullptr, nullptr, context);
    face->getDiskSpaceForClone(String("/tmp/x.vmdk"), nullptr, nullptr, nullptr, context);
    face->convertDisk(String("/tmp/x.vmdk"), 7, nullptr, nullptr, nullptr, nullptr, context);
    face->setDefaultVMPath(String("/tmp"));
    EXPECT_EQ(held, context->retainCount());
    EXPECT_TRUE(paths.notes.empty());
    EXPECT_TRUE(names.notes.empty());
    face->release();
}

TEST(DuiShippedKeyMappingsTest, TheFirstRunInstallsTheBundlesFilesAndKeepsTheHostsOwn)
{
    NSAutoreleasePool pool;
    // The target folder lies under this temporary home, which keeps the real user's files out of
    // the test.
    ombrix::test::SandboxHome sandbox;
    const std::string german = "/com.apple.keylayout.German.csv";
    const std::string folder =
        sandbox.path() +
        "/Library/Application Support/Ombrix Halvar/languageSpecificMacToWinKeymap";
    const std::string shipped =
        ombrix::test::ReadFile(DUI_RESOURCE_DIR "/languageSpecificMacToWinKeymap" + german);
    // An empty text would also come from a file that could not be read, and two such texts would
    // compare equal further down.
    ASSERT_FALSE(shipped.empty());
    // Lists what is installed, leaving out names that begin with a dot, and with them the folder's
    // entries for itself and its parent. A folder that does not exist gives the same empty set as
    // an empty one.
    auto entries = [&] {
        std::set<std::string> names;
        if (DIR *d = opendir(folder.c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (e->d_name[0] != '.') {
                    names.insert(e->d_name);
                }
            }
            closedir(d);
        }
        return names;
    };

    // A bundle without the files installs nothing.
    CFBundleSetMainBundleResourcesForTesting(sandbox.path().c_str());
    DUIInstallShippedKeyMappings();
    EXPECT_EQ(std::set<std::string>{}, entries());

    CFBundleSetMainBundleResourcesForTesting(DUI_RESOURCE_DIR);
    DUIInstallShippedKeyMappings();
    EXPECT_EQ(shipped, ombrix::test::ReadFile(folder + german));
    // The set must hold exactly this one name, so extra files would be noticed too. substr(1)
    // drops the leading slash that the constant carries for building paths.
    EXPECT_EQ(std::set<std::string>{german.substr(1)}, entries());

    // The host's own version stays; a file taken away comes back on the next run.
    {
        // The temporary stream is closed at the end of the statement, so the edit is on disk
        // before the installer runs again.
        std::ofstream(folder + german, std::ios::trunc) << "edited\n";
    }
    DUIInstallShippedKeyMappings();
    EXPECT_EQ("edited\n", ombrix::test::ReadFile(folder + german));
    // The file has to be really gone, otherwise its return on the next run would prove nothing.
    ASSERT_EQ(0, unlink((folder + german).c_str()));
    DUIInstallShippedKeyMappings();
    EXPECT_EQ(shipped, ombrix::test::ReadFile(folder + german));
    EXPECT_EQ(std::set<std::string>{german.substr(1)}, entries());
    // The override applies to the whole process, so it is cleared before other tests run.
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

}  // namespace
