// Shell actions and the Outlook temporary folder against a running VM: the capabilities the
// guest tools of the VM process stand-in publish, the commands it logs, and the shared folders
// and folders of the sandboxed home that decide what the guest is told.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cuiVMGuest.h"
#include "duiSettingsFixture.h"
#include "duiVMSharedFolders.h"
#include "foundationNotificationCenter.h"
#include "foundationURL.h"
#include "logCapture.h"

namespace {

namespace fs = std::filesystem;

const char kShellCap[] = "guest/caps/ghiFeatures/cmdShellAction=1";
const char kBrowseCap[] = "guest/caps/ghiFeatures/shellActionBrowse=1";
const char kRunCap[] = "guest/caps/ghiFeatures/shellActionRun=1";
const char kShareCap[] = "guest/caps/ghiFeatures/shellLocationHGFS=1";
const char kOutlookCap[] = "guest/caps/ghiFeatures/setOutlookTempFolder=1";

// One shared folder of the ".rux", enabled and readable.
std::string ShareLines(const std::string &name, const std::string &hostPath, bool writable)
{
    return "sharedFolder.maxNum = \"1\"\n"
           "sharedFolder0.present = \"TRUE\"\n"
           "sharedFolder0.enabled = \"TRUE\"\n"
           "sharedFolder0.readAccess = \"TRUE\"\n"
           "sharedFolder0.writeAccess = \"" +
           std::string(writable ? "TRUE" : "FALSE") +
           "\"\n"
           "sharedFolder0.hostPath = \"" +
           hostPath +
           "\"\n"
           "sharedFolder0.guestName = \"" +
           name +
           "\"\n"
           "sharedFolder0.expiration = \"never\"\n";
}

class DuiVMGuestShellTest : public ombrix::test::SettingsTest {
protected:
    // A running VM whose guest has the capabilities caps (set before the host connects),
    // sharing its folders.
    void Run(const std::string &name, const std::vector<std::string> &caps,
             const std::string &shares, std::vector<std::string> switches = {})
    {
        switches.push_back("ombrix.test.hgfsEnabled=1");
        for (size_t i = 0; i < caps.size(); i++) {
            switches.push_back("ombrix.test.guestState" + std::to_string(i + 1) + "=" + caps[i]);
        }
        ASSERT_NO_FATAL_FAILURE(Open(ombrix::test::kSettingsDevices + shares, switches, name));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        ASSERT_TRUE(RunUntil([&] { return vm->sharedFolders()->alwaysConnected(); }));
    }
    cui::VMGuest *Guest() { return vm->adaptedVM()->GetGuest(); }
    // The integration commands of the ops the stand-in logged, in order.
    std::vector<std::string> Sent(const std::vector<std::string> &ops)
    {
        std::vector<std::string> sent;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            for (const std::string &op : ops) {
                if ((line + " ").compare(0, op.size() + 5, "ghi " + op + " ") == 0) {
                    sent.push_back(Sorted(line));
                }
            }
        }
        return sent;
    }
    // A logged command with its "name=value" inputs sorted: the log follows the tree's order.
    static std::string Sorted(const std::string &line)
    {
        size_t opEnd = line.find(' ', 4);
        if (opEnd == std::string::npos) {
            return line;
        }
        std::vector<std::string> inputs;
        std::string rest = line.substr(opEnd + 1);
        size_t start = 0;
        while (start < rest.size()) {
            size_t next = rest.find('=', rest.find('=', start) + 1);
            size_t end = next == std::string::npos ? rest.size() : rest.rfind(' ', next);
            inputs.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        std::sort(inputs.begin(), inputs.end());
        std::string sorted = line.substr(0, opEnd);
        for (const std::string &input : inputs) {
            sorted += " " + input;
        }
        return sorted;
    }
    static std::vector<std::string> Sorted(std::vector<std::string> lines)
    {
        for (std::string &line : lines) {
            line = Sorted(line);
        }
        return lines;
    }
    // What the step sent of the shell commands, up to the marker sent after it (the guest's
    // queue keeps their order).
    std::vector<std::string> SentBy(const std::function<void()> &step)
    {
        static int markers = 0;
        std::string marker = "ghi openGuestFile fileName=marker-" + std::to_string(++markers);
        size_t before = Sent({"guestShellAction", "openGuestFile"}).size();
        step();
        vm->runGuestApplicationWithURI(String(marker.substr(marker.find('=') + 1)));
        EXPECT_TRUE(RunUntil([&] { return Logged(bundle, marker); })) << marker;
        std::vector<std::string> sent = Sent({"guestShellAction", "openGuestFile"});
        sent.erase(sent.begin(), sent.begin() + before);
        sent.pop_back();
        return sent;
    }
    // The Outlook command the VM's face sends on the list's update notification.
    std::string OutlookCommandOnUpdate()
    {
        const std::vector<std::string> ops = {"setOutlookTempFolder", "restoreOutlookTempFolder"};
        size_t before = Sent(ops).size();
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIVMSharedFoldersUpdatedNotification, vm);
        if (!RunUntil([&] { return Sent(ops).size() > before; })) {
            return "(nothing)";
        }
        return Sent(ops).back();
    }
    static NSArray *URLs(const std::vector<std::string> &texts)
    {
        NSMutableArray *urls = NSMutableArray::array();
        for (const std::string &text : texts) {
            urls->addObject(NSURL::URLWithString(String(text)));
        }
        return urls;
    }
};

TEST_F(DuiVMGuestShellTest, ShellActionsFollowTheGuestsCapabilities)
{
    const std::string work = home.dir().file("Work");
    fs::create_directories(work);
    const std::string shares = ShareLines("Work", work, true);
    const std::vector<std::string> locations = {"x-ombrix-share://Work/a%20b.txt",
                                                "file:///Users/bob/c.txt"};
    const std::string browseBoth =
        "ghi guestShellAction actionURI=x-ombrix-action:///browse targetURI= "
        "locationURIs/#1/locationURI=x-ombrix-share://Work/a%20b.txt "
        "locationURIs/#2/locationURI=file:///Users/bob/c.txt";
    const std::string runFileOnly =
        "ghi guestShellAction actionURI=x-ombrix-action:///run targetURI=C:/Editor.exe "
        "locationURIs/#1/locationURI=file:///Users/bob/c.txt";
    using Lines = std::vector<std::string>;
    const struct Case {
        const char *name;
        std::vector<std::string> caps;
        bool canOpenShare;
        Lines browse;  // "browse", no target, both locations
        Lines run;     // "run" of an editor, both locations
    } cases[] = {
        {"all",
         {kShellCap, kBrowseCap, kRunCap, kShareCap},
         true,
         {browseBoth},
         {"ghi guestShellAction actionURI=x-ombrix-action:///run targetURI=C:/Editor.exe "
          "locationURIs/#1/locationURI=x-ombrix-share://Work/a%20b.txt "
          "locationURIs/#2/locationURI=file:///Users/bob/c.txt"}},
        {"noShareScheme",
         {kShellCap, kBrowseCap, kRunCap},
         false,
         {"ghi guestShellAction actionURI=x-ombrix-action:///browse targetURI= "
          "locationURIs/#1/locationURI=file:///Users/bob/c.txt"},
         {runFileOnly}},
        {"noRun", {kShellCap, kBrowseCap, kShareCap}, true, {browseBoth}, {}},
        {"noShellActions", {kBrowseCap, kRunCap, kShareCap}, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Run(c.name, c.caps, shares));
        EXPECT_EQ(c.canOpenShare, vm->canOpenGuestSharedFolder());
        EXPECT_EQ(Sorted(c.browse), SentBy([&] {
                      vm->performGuestShellAction(String("browse"), nullptr, URLs(locations));
                  }));
        EXPECT_EQ(Sorted(c.run), SentBy([&] {
                      vm->performGuestShellAction(String("run"), String("C:/Editor.exe"),
                                                  URLs(locations));
                  }));
        EXPECT_EQ(Lines{}, SentBy([&] {
                      vm->performGuestShellAction(String("open"), nullptr, URLs(locations));
                  }))
            << "a verb the guest does not know";

        ombrix::test::LogCapture log;
        DUIVMSharedFolderProxy *folder = vm->sharedFolders()->sharedFolderForKey(String("Work"));
        ASSERT_NE(nullptr, folder);
        Lines opened = SentBy([&] { vm->openGuestSharedFolder(folder); });
        if (c.canOpenShare) {
            EXPECT_EQ(
                Sorted(Lines{"ghi guestShellAction actionURI=x-ombrix-action:///browse targetURI= "
                             "locationURIs/#1/locationURI=x-ombrix-share://Work/"}),
                opened);
        } else {
            EXPECT_EQ(Lines{}, opened);
            EXPECT_TRUE(
                log.contains("-[DUIVM openGuestSharedFolder:]: Can't open shared folder "
                             "in the guest - insufficient capabilities.\n"))
                << log.text();
        }
    }
}

TEST_F(DuiVMGuestShellTest, NoFolderHasNoURLAndIsLoggedNotOpened)
{
    ASSERT_NO_FATAL_FAILURE(Run("vm1", {kShellCap, kBrowseCap, kShareCap}, ""));
    ASSERT_TRUE(vm->canOpenGuestSharedFolder());
    ombrix::test::LogCapture log;
    EXPECT_EQ(std::vector<std::string>{}, SentBy([&] { vm->openGuestSharedFolder(nullptr); }));
    EXPECT_TRUE(
        log.contains("-[DUIVM openGuestSharedFolder:]: Can't open shared folder in the "
                     "guest - invalid URL for ''.\n"))
        << log.text();
}

TEST_F(DuiVMGuestShellTest, AnApplicationRunsByItsURIAndNothingGoesOnceTheVMIsGone)
{
    ASSERT_NO_FATAL_FAILURE(Run("vm1", {kShellCap, kRunCap}, ""));
    EXPECT_EQ(std::vector<std::string>{"ghi openGuestFile fileName=C:/Program Files/a b.exe"},
              SentBy([&] { vm->runGuestApplicationWithURI(String("C:/Program Files/a b.exe")); }));
    delete vm->adaptedVM();
    ASSERT_FALSE(vm->adaptationIsValid());
    // Nothing reaches a guest, and nothing breaks.
    vm->runGuestApplicationWithURI(String("C:/a.exe"));
    vm->performGuestShellAction(String("run"), String("C:/a.exe"), URLs({"file:///a"}));
    vm->openGuestSharedFolder(nullptr);
    vm->updateOutlookTempFolder(nullptr);
    EXPECT_FALSE(vm->canOpenGuestSharedFolder());
}

TEST_F(DuiVMGuestShellTest, TheOutlookFolderIsMappedIntoAWritableShareOrRestored)
{
    const std::string docs = home.dir().file("Documents");
    const std::string outlook = docs + "/Outlook Temp";
    const std::string set = "ghi setOutlookTempFolder path=x-ombrix-share://Docs/Outlook%20Temp";
    const std::string restore = "ghi restoreOutlookTempFolder";
    enum Layout { FOLDER, PARENT_ONLY, FILE_AS_FOLDER, FILE_AS_PARENT };
    const struct Case {
        const char *name;
        Layout layout;
        std::string shareName;
        std::string sharePath;
        bool writable;
        std::string sent;
        std::string logged;  // empty: none of the reasons
    } cases[] = {
        {"folderInWritableShare", FOLDER, "Docs", docs, true, set, ""},
        {"parentInWritableShare", PARENT_ONLY, "Docs", docs, true, set, ""},
        {"folderInReadOnlyShare", FOLDER, "Docs", docs, false, restore,
         "Shared folder 'Docs' (containing '" + outlook +
             "') is not writable, can't use it for the Outlook temp folder.\n"},
        {"parentInReadOnlyShare", PARENT_ONLY, "Docs", docs, false, restore,
         "Shared folder 'Docs' (containing '" + docs +
             "') is not writable, can't use it for the parent of the Outlook temp folder.\n"},
        {"noShareCoversIt", FOLDER, "Other", home.dir().file("Other"), true, restore, ""},
        {"noShareCoversTheParent", PARENT_ONLY, "Other", home.dir().file("Other"), true, restore,
         ""},
        {"aFileInPlaceOfTheFolder", FILE_AS_FOLDER, "Docs", docs, true, restore,
         "Path '" + outlook + "' is not a directory, can't use it for the Outlook temp folder.\n"},
        {"aFileInPlaceOfTheParent", FILE_AS_PARENT, "Home", home.dir().path(), true, restore,
         "Path '" + docs +
             "' is not a directory, can't use it as the parent of the Outlook temp folder.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(docs);
        fs::remove_all(home.dir().file("Other"));
        fs::create_directories(home.dir().file("Other"));
        switch (c.layout) {
            case FOLDER:
                fs::create_directories(outlook);
                break;
            case PARENT_ONLY:
                fs::create_directories(docs);
                break;
            case FILE_AS_FOLDER:
                home.dir().write("Documents/Outlook Temp", "x");
                break;
            case FILE_AS_PARENT:
                home.dir().write("Documents", "x");
                break;
        }
        ASSERT_NO_FATAL_FAILURE(
            Run(c.name, {kOutlookCap}, ShareLines(c.shareName, c.sharePath, c.writable)));
        ombrix::test::LogCapture log;
        EXPECT_EQ(c.sent, OutlookCommandOnUpdate());
        if (c.logged.empty()) {
            EXPECT_FALSE(log.contains("Outlook temp folder")) << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        // Made only where a writable share holds its parent.
        bool made = c.layout == PARENT_ONLY && c.sent == set;
        EXPECT_EQ(made || c.layout == FOLDER, fs::is_directory(outlook));
    }
}

TEST_F(DuiVMGuestShellTest, TheOutlookFolderFollowsTheCapabilityAndANewFace)
{
    const std::string docs = home.dir().file("Documents");
    fs::create_directories(docs + "/Outlook Temp");
    const std::vector<std::string> ops = {"setOutlookTempFolder", "restoreOutlookTempFolder"};
    const std::string set = "ghi setOutlookTempFolder path=x-ombrix-share://Docs/Outlook%20Temp";
    // The capability comes once the guest focuses window 7.
    ASSERT_NO_FATAL_FAILURE(Run("vm1", {}, ShareLines("Docs", docs, true),
                                {std::string("ombrix.test.guestStep1=7:") + kOutlookCap}));

    // Without the capability nothing is sent, whatever asks.
    vm->updateOutlookTempFolder(nullptr);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMSharedFoldersUpdatedNotification, vm);
    EXPECT_EQ(std::vector<std::string>{}, SentBy([] {}));
    EXPECT_EQ(std::vector<std::string>{}, Sent(ops));

    bool focused = false;
    Guest()->SetFocusedWindow(7, cui::AbortSlot(), [&] { focused = true; });
    ASSERT_TRUE(RunUntil([&] { return focused && !Sent(ops).empty(); }));
    SentBy([] {});
    // Each of the triggers (the capability, the list it makes) tells the same.
    std::vector<std::string> sent = Sent(ops);
    EXPECT_EQ(std::vector<std::string>(sent.size(), set), sent);

    // A face made for the running VM tells the guest at once.
    DUIVM *second = Face(bundle);
    EXPECT_TRUE(RunUntil([&] { return Sent(ops).size() > sent.size(); }));
    EXPECT_EQ(set, Sent(ops).back());
    pool->drain();
    delete second->adaptedVM();
    NSRelease(second);
}

}  // namespace
