// The Drover preferences over the host services: getters on the file, setters carried out into
// the file with their watch signals, and the list of VM window positions.
#include <map>
#include <memory>

#include "cuiDroverPrefs.h"
#include "cuiGlobal.h"
#include "cuiPrefsSetterTable.h"

namespace {

using D = cui::DroverPrefs;

// Adds a DroverPrefs to the services of the base fixture. It is built after the base SetUp and
// released before the base TearDown, so it exists only while those services do.
class CuiDroverPrefsTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
        CuiPrefsTest::SetUp();
        drover = std::make_unique<D>();
    }
    void TearDown() override
    {
        drover.reset();
        CuiPrefsTest::TearDown();
    }
    // VM path to index, as the tree holds the positions.
    std::map<std::string, int> Positions()
    {
        std::map<std::string, int> result;
        dudo::Ctx own = cui::NewCtx();
        own->SetCurrentPath("/user/prefState/");
        // Reads the state tree directly instead of asking the object under test. Elements are
        // keyed by their path, so two elements with the same path would count as one in the
        // result.
        for (dudo::ChildIterator it(own, "val/vmui/vmdrover/vmPos/#/"); it.IsValid(); ++it) {
            utf::string path = own[*it + "vmPath/"];
            result[path.c_str()] = own[*it + "index/"];
        }
        return result;
    }
    void Save(const std::string &vm, const char *geometry = "10,20,640,480")
    {
        // Waits for the request to finish before returning, so a run of Save calls is stored in
        // call order. A failed assertion here leaves only this helper, and the calling test goes
        // on.
        drover->SetVMPosition(vm.c_str(), D::VMPosition{geometry, false});
        ASSERT_TRUE(SettleRequests()) << vm;
    }

    std::unique_ptr<D> drover;
};

// One getter with its value on an empty file, and a file line that gives it a different value, so
// a getter that ignored the file would fail.
struct DroverGetterCase {
    const char *name;
    std::function<int(const D &)> get;
    int byDefault;
    const char *fileLine;
    int fromFile;
};

// Fills the first two members of a row. The cast to int lets getters of bool, enumeration and
// number types share one table.
#define DROVER_GET(fn) #fn, [](const D &d) { return static_cast<int>(d.fn()); }

const std::vector<DroverGetterCase> &DroverGetterCases()
{
    // The GetShowFSBar row is inverted: the file stores autohide, so "TRUE" there must read back
    // as 0.
    static const std::vector<DroverGetterCase> cases = {
        {DROVER_GET(GetQuitAction), D::QuitSuspend, "pref.vmdrover.exit.vmAction = \"poweroff\"",
         D::QuitPowerOff},
        {DROVER_GET(GetConfirmQuit), 1, "pref.vmdrover.confirmOnExit = \"FALSE\"", 0},
        {DROVER_GET(GetReturnToLibraryAfterClose), 0,
         "pref.vmdrover.returnToLibraryAfterClose = \"TRUE\"", 1},
        {DROVER_GET(GetDeviceBarToplevel), 0, "pref.vmdrover.deviceBarToplevel = \"TRUE\"", 1},
        {DROVER_GET(GetShowFSBar), 1, "pref.vmdrover.fullscreen.autohide = \"TRUE\"", 0},
        {DROVER_GET(GetWebUpdateOnStartup), 1, "pref.vmdrover.webUpdateOnStartup = \"FALSE\"", 0},
        {DROVER_GET(GetDownloadPermission), D::DownloadAsk,
         "pref.vmdrover.downloadPermission = \"deny\"", D::DownloadDeny},
        {DROVER_GET(GetDownloadRemindTimeout), 3600, "pref.vmdrover.downloadRemindTimeout = \"7\"",
         7},
        {DROVER_GET(GetDownloadConnectRetry), 600, "pref.vmdrover.downloadConnectRetry = \"8\"", 8},
        {DROVER_GET(GetDownloadBusyTimeout), 5, "pref.vmdrover.downloadBusyTimeout = \"9\"", 9},
    };
    return cases;
}

TEST_F(CuiDroverPrefsTest, AnEmptyFileGivesEveryDefault)
{
    for (const DroverGetterCase &c : DroverGetterCases()) {
        EXPECT_EQ(c.byDefault, c.get(*drover)) << c.name;
    }
    // A VM that is not in the list gives an empty position, not an error.
    D::VMPosition none = drover->GetVMPosition("/vms/none.rux");
    EXPECT_TRUE(none.geometry.empty());
    EXPECT_FALSE(none.fullscreen);
}

class CuiDroverPrefsFileTest : public CuiDroverPrefsTest {
protected:
    std::string InitialFile() override
    {
        std::string text;
        // Puts the lines of all rows into one file. The three download times have the distinct
        // values 7, 8 and 9, so a getter that read a neighbour's key would show up.
        for (const DroverGetterCase &c : DroverGetterCases()) {
            text += std::string(c.fileLine) + "\n";
        }
        return text +
               "pref.vmdrover.vmPos0.index = \"0\"\n"
               "pref.vmdrover.vmPos0.vmPath = \"/vms/a.rux\"\n"
               "pref.vmdrover.vmPos0.geometry = \"1,2,3,4\"\n"
               "pref.vmdrover.vmPos0.fullscreen = \"TRUE\"\n";
    }
};

TEST_F(CuiDroverPrefsFileTest, EachFileKeyReachesItsGetter)
{
    for (const DroverGetterCase &c : DroverGetterCases()) {
        EXPECT_EQ(c.fromFile, c.get(*drover)) << c.name;
    }
    D::VMPosition a = drover->GetVMPosition("/vms/a.rux");
    EXPECT_EQ("1,2,3,4", std::string(a.geometry.c_str()));
    EXPECT_TRUE(a.fullscreen);
}

struct DroverSetterCase {
    const char *name;
    std::function<void(D &)> set;
    const char *fileLine;
    // A pointer to member, so the table names a signal without an object; the loop applies it to
    // the current drover.
    sigc::signal<void> D::*signal;
};

#define DROVER_SET(fn, arg) #fn, [](D & d) { d.fn(arg); }

// Setters do not compare: the same value again sends another request.
TEST_F(CuiDroverPrefsTest, EachSetterWritesItsFileLineAndSignalsOnce)
{
    // Each row must change the stored value, or its signal would not fire. SetShowFSBar(true) is
    // already the default and counts as a change only because the row before it stored false, so
    // these two rows must keep their order.
    const DroverSetterCase cases[] = {
        {DROVER_SET(SetQuitAction, D::QuitDisconnect),
         "pref.vmdrover.exit.vmAction = \"disconnect\"", &D::quitActionChanged},
        {DROVER_SET(SetConfirmQuit, false), "pref.vmdrover.confirmOnExit = \"FALSE\"",
         &D::confirmQuitChanged},
        {DROVER_SET(SetReturnToLibraryAfterClose, true),
         "pref.vmdrover.returnToLibraryAfterClose = \"TRUE\"",
         &D::returnToLibraryAfterCloseChanged},
        {DROVER_SET(SetDeviceBarToplevel, true), "pref.vmdrover.deviceBarToplevel = \"TRUE\"",
         &D::deviceBarToplevelChanged},
        {DROVER_SET(SetShowFSBar, false), "pref.vmdrover.fullscreen.autohide = \"TRUE\"",
         &D::showFSBarChanged},
        {DROVER_SET(SetShowFSBar, true), "pref.vmdrover.fullscreen.autohide = \"FALSE\"",
         &D::showFSBarChanged},
        {DROVER_SET(SetWebUpdateOnStartup, false), "pref.vmdrover.webUpdateOnStartup = \"FALSE\"",
         &D::webUpdateOnStartupChanged},
        {DROVER_SET(SetDownloadPermission, D::DownloadAllow),
         "pref.vmdrover.downloadPermission = \"allow\"", &D::downloadPermissionChanged},
    };
    for (const DroverSetterCase &c : cases) {
        int count = 0;
        sigc::connection conn = ((*drover).*c.signal).connect([&count] { count++; });
        c.set(*drover);
        ASSERT_TRUE(SettleRequests()) << c.name;
        EXPECT_TRUE(FileHas(c.fileLine)) << c.name;
        EXPECT_EQ(1, count) << c.name;
        // The request has to be looked for before it settles. The count staying at 1 shows that
        // the signal follows a change of the stored value, not the call.
        c.set(*drover);
        EXPECT_FALSE(Idle()) << c.name;
        ASSERT_TRUE(SettleRequests()) << c.name;
        EXPECT_EQ(1, count) << c.name;
        // The slot refers to this iteration's count. Both SetShowFSBar rows use the same signal,
        // so a slot left connected would write to a variable that no longer exists.
        conn.disconnect();
    }
    EXPECT_TRUE(drover->GetShowFSBar());
    // The tree holds the opposite of the getter: a shown bar is stored as autohide 0.
    EXPECT_EQ("0", Get("/user/prefState/val/vmui/vmdrover/autohideFSBar"));
}

TEST_F(CuiDroverPrefsTest, NinePositionsWithRoomForEightReuseTheOldest)
{
    for (int n = 1; n <= 9; n++) {
        Save("/vms/vm" + std::to_string(n) + ".rux");
    }
    std::map<std::string, int> positions = Positions();
    ASSERT_EQ(8u, positions.size());
    EXPECT_EQ(0u, positions.count("/vms/vm1.rux"));
    for (int n = 2; n <= 9; n++) {
        // Each save puts its VM at index 0 and moves the others back by one, so vm9 ends at 0 and
        // vm2 at 7. Index 8 would fall to vm1, which has lost its place.
        EXPECT_EQ(9 - n, positions["/vms/vm" + std::to_string(n) + ".rux"]) << n;
    }
    EXPECT_TRUE(drover->GetVMPosition("/vms/vm1.rux").geometry.empty());
    EXPECT_EQ("10,20,640,480", std::string(drover->GetVMPosition("/vms/vm9.rux").geometry.c_str()));
    // The file holds the same eight, read back by the dictionary reader.
    std::map<std::string, std::string> inFile;
    // Asks for entry numbers 0 to 8, one more than can be stored. Keying by path keeps the checks
    // independent of which entry number a VM was given.
    for (int n = 0; n < 9; n++) {
        const std::string prefix = "pref.vmdrover.vmPos" + std::to_string(n) + ".";
        inFile[PrefsFileValue(PrefsFile(), (prefix + "vmPath").c_str())] =
            PrefsFileValue(PrefsFile(), (prefix + "index").c_str());
    }
    EXPECT_EQ("0", inFile["/vms/vm9.rux"]);
    EXPECT_EQ("7", inFile["/vms/vm2.rux"]);
    EXPECT_EQ(0u, inFile.count("/vms/vm1.rux"));
    EXPECT_EQ(1u, inFile.count("(unset)"));  // the ninth entry number
}

TEST_F(CuiDroverPrefsTest, SavingAListedVMMovesItFirstAndKeepsTheOlderOnes)
{
    Save("/vms/a.rux");
    Save("/vms/b.rux");
    Save("/vms/c.rux");
    Save("/vms/d.rux");
    // Before this call the order is d 0, c 1, b 2, a 3. Moving b to 0 pushes back only those that
    // were ahead of it, d to 1 and c to 2, while a keeps 3. Save is not used because it always
    // stores fullscreen as false.
    drover->SetVMPosition("/vms/b.rux", D::VMPosition{"5,5,800,600", true});
    ASSERT_TRUE(SettleRequests());
    std::map<std::string, int> positions = Positions();
    EXPECT_EQ((std::map<std::string, int>{
                  {"/vms/b.rux", 0}, {"/vms/d.rux", 1}, {"/vms/c.rux", 2}, {"/vms/a.rux", 3}}),
              positions);
    D::VMPosition b = drover->GetVMPosition("/vms/b.rux");
    EXPECT_EQ("5,5,800,600", std::string(b.geometry.c_str()));
    EXPECT_TRUE(b.fullscreen);
}

class CuiDroverNoRoomTest : public CuiDroverPrefsTest {
protected:
    std::string InitialFile() override { return "pref.vmdrover.maxVMPos = \"0\"\n"; }
};

// Neither room for a new element nor an old one to reuse: nothing is stored.
TEST_F(CuiDroverNoRoomTest, NoRoomAndNoStoredPositionStoresNothing)
{
    // Makes sure the limit from the file has arrived, since an empty list proves nothing about the
    // limit otherwise.
    ASSERT_EQ("0", Get("/user/prefState/val/vmui/vmdrover/maxVMPos"));
    drover->SetVMPosition("/vms/a.rux", D::VMPosition{"1,1,1,1", false});
    // Idle right after the call means that no request was sent; the loop passes then give any
    // deferred work time to appear.
    EXPECT_TRUE(Idle());
    AwaitLoopPasses(5);
    EXPECT_TRUE(Positions().empty());
}

TEST_F(CuiDroverPrefsTest, ADestroyedObjectReissuesNothing)
{
    prefs->SetGrabOnKeyPress(true);
    drover->SetConfirmQuit(false);  // waits for the first request
    // Destroys the object while its setter is still waiting. TearDown resets the pointer again,
    // which does nothing on an empty one.
    drover.reset();
    ASSERT_TRUE(RunUntil([&] { return FileHas("pref.grabOnKeyPress = \"TRUE\""); }));
    ASSERT_TRUE(SettleRequests());
    // The line must stay absent, so the loop gets extra passes in which a leftover retry could
    // still run.
    AwaitLoopPasses(20);
    EXPECT_FALSE(FileHas("pref.vmdrover.confirmOnExit = \"FALSE\""));
}

}  // namespace
