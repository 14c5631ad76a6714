// The conversion's Cocoa face over a scripted converter client and the share-tool stand-in
// (found beside the VM executable of the local host), and the pairing step against the
// converter-agent stand-in.
#include "duiChallengeCode.h"
#include "duiConverter.h"

#include "cuiConverter.h"
#include "cuiConverterChallenge.h"
#include "duiHostFixture.h"
#include "file.h"
#include "foundationText.h"
#include "netTestSupport.h"
#include "pollTestLoop.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ns::String;

namespace {

using ombrix::test::Child;
using ombrix::test::TempDir;

// Records the callbacks it is sent, one line each; the quiet kind has no progress method.
class Recorder : public NSObject {
public:
    // Each handler below ends here and is registered only in the class infos of Recorder, which is
    // what makes the cast valid. The selectors return void, so the empty NSArgument stands for no
    // result.
    static NSArgument Note(id self, const std::string &line)
    {
        static_cast<Recorder *>(self)->events.push_back(line);
        return NSArgument();
    }
    // The index counts the arguments after self and the selector: in "v@:@q@", v is the result and
    // "@:" the hidden pair, so 0 is the first object, 1 the integer and 2 the user info. A nil
    // object becomes "(nil)", which lets a test tell a missing text from an empty one.
    static std::string Text(const NSInvocation &inv, size_t i)
    {
        id o = inv.arguments()[i].object;
        return o != nullptr ? o->description() : "(nil)";
    }
    // Flags, codes and byte counts are all read through the integer member, so a true cancelled
    // flag shows as 1 and a false one as 0 in the recorded line.
    static std::string Int(const NSInvocation &inv, size_t i)
    {
        return std::to_string(inv.arguments()[i].integer);
    }
    // The base set of handlers, without progress. Holding it in a function static builds the class
    // info once, on first use, and gives Class() a stable parent to refer to.
    static const NSClassInfo &Quiet()
    {
        static const NSClassInfo info(
            "DuiConverterTestQuietTarget", &NSObject::Class(),
            {{"queried:bytes:userInfo:", "v@:@q@",
              [](id self, NSInvocation &inv) {
                  return Note(self,
                              "queried " + Text(inv, 0) + "|" + Int(inv, 1) + "|" + Text(inv, 2));
              }},
             {"failed:cancelled:userInfo:", "v@:@c@",
              [](id self, NSInvocation &inv) {
                  return Note(self,
                              "failed " + Text(inv, 0) + "|" + Int(inv, 1) + "|" + Text(inv, 2));
              }},
             {"succeeded:", "v@:@",
              [](id self, NSInvocation &inv) { return Note(self, "succeeded " + Text(inv, 0)); }},
             {"pairFailed:text:userInfo:", "v@:c@@",
              [](id self, NSInvocation &inv) {
                  return Note(
                      self, "pairFailed " + Int(inv, 0) + "|" + Text(inv, 1) + "|" + Text(inv, 2));
              }},
             {"paired:result:userInfo:", "v@:@i@", [](id self, NSInvocation &inv) {
                  return Note(self,
                              "paired " + Text(inv, 0) + "|" + Int(inv, 1) + "|" + Text(inv, 2));
              }}});
        return info;
    }
    // Derives from Quiet(), so the other callbacks are inherited and only the progress selector is
    // added here.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiConverterTestTarget", &Quiet(),
            {{"progress:message:seconds:userInfo:", "v@:i@Q@", [](id self, NSInvocation &inv) {
                  return Note(self, "progress " + Int(inv, 0) + "|" + Text(inv, 1) + "|" +
                                        Int(inv, 2) + "|" + Text(inv, 3));
              }}});
        return info;
    }
    // The class is chosen per object and not per C++ type: two Recorders can differ in whether
    // they have the progress selector, which is how a test presents a target that lacks it.
    const NSClassInfo &classInfo() const override { return quiet ? Quiet() : Class(); }
    explicit Recorder(bool quiet_ = false) : quiet(quiet_) {}

    bool quiet;
    std::vector<std::string> events;
};

using ns::Sel;

// The converter client as scripted by the test: it records its calls and keeps their slots.
struct FakeClient : cui::Converter {
    // Construction and destruction are logged too, so a test can see when the converter makes its
    // client and when it lets go of it. The log must outlive the client, whose destructor still
    // writes to it.
    explicit FakeClient(std::vector<std::string> *log) : log_(log) { log_->push_back("made"); }
    ~FakeClient() override { log_->push_back("freed"); }
    void QueryPhysicalMachine(const utf::string &address, const utf::string &user,
                              const utf::string &password, const cui::AbortSlot &abort,
                              const QueryDoneSlot &done) override
    {
        log_->push_back(std::string("query ") + address.c_str() + " " + user.c_str() + " " +
                        password.c_str());
        // The slots are stored and not run, so the request stays pending until the test calls one.
        // Each new request overwrites the stored slots, so they belong to the latest call. The
        // parameter hides the member of the same name, hence this->.
        this->abort = abort;
        queryDone = done;
    }
    void ConvertPhysicalMachine(const utf::string &address, const utf::string &user,
                                const utf::string &password, const utf::string &targetDirectory,
                                const utf::string &vmName, const utf::string &networkUser,
                                const utf::string &networkPassword,
                                const utf::string &productVersion, const cui::AbortSlot &abort,
                                const cui::DoneSlot &done, const ProgressSlot &progress) override
    {
        // The network password is put in brackets so that an empty one still shows in the line, as
        // "[]".
        log_->push_back(std::string("convert ") + address.c_str() + " " + user.c_str() + " " +
                        password.c_str() + " " + targetDirectory.c_str() + " " + vmName.c_str() +
                        " " + networkUser.c_str() + " [" + networkPassword.c_str() + "] " +
                        productVersion.c_str());
        this->abort = abort;
        this->done = done;
        this->progress = progress;
    }
    void CancelConversion(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        log_->push_back("cancel");
        this->abort = abort;
        this->done = done;
    }
    utf::string GetClientAddress() override { return "192.0.2.7"; }

    std::vector<std::string> *log_;
    cui::AbortSlot abort;
    QueryDoneSlot queryDone;
    cui::DoneSlot done;
    ProgressSlot progress;
};

// A file that does not exist gives an empty string and no failure; ShareLogHas depends on this
// while the share tool has not yet written its log.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names that begin with a dot are included, so the hidden share folder counts as an entry. A
// folder that cannot be opened gives an empty list, just as an empty one does. The order is
// whatever readdir returns.
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// Each test starts a request on the converter, then plays the other side by hand: it runs the
// slots kept by the fake client and writes into the share what the agent would. The outcome is
// read from three places: the target's events, the shared call log and the folders under tmp.
class DuiConverterTest : public DuiHostTest {
protected:
    void SetUp() override
    {
        DuiHostTest::SetUp();
        // The share goes in the nearest folder every user may read down to: the test's folder
        // lies in the host services' sandbox (their temporary folder), which must be readable too.
        ASSERT_EQ(0, chmod(home.path().c_str(), 0755));
        ASSERT_EQ(0, chmod(tmp.path().c_str(), 0755));
        ASSERT_TRUE(File_CreateDirectory(tmp.file("bin").c_str()));
        ASSERT_TRUE(File_CreateDirectory(tmp.file("vms").c_str()));
        // Only the folder part of this path matters to these tests: nothing is created at
        // bin/ombrix-rux itself, while the tool is put next to it.
        SetHostNode("setup/ruxFilePath/release", tmp.file("bin/ombrix-rux"));
        // A copy is used, so ShareToolAnswers can delete the tool without touching the built one.
        // Only the contents are copied, so the execute permission has to be set afterwards.
        tmp.write("bin/halvarShareTool", ReadFile(HALVAR_SHARE_TOOL_PEER));
        ASSERT_EQ(0, chmod(tmp.file("bin/halvarShareTool").c_str(), 0755));
        setenv("OMBRIX_SHARE_TOOL_RECORD", tmp.file("share.log").c_str(), 1);
        unsetenv("OMBRIX_SHARE_TOOL_ANSWER");
        // The factory is static and thus shared by all converters in the process. The lambda
        // captures this fixture, so TearDown must take it out again before the fixture goes away.
        DUIConverter::setClientFactory(
            [this](const utf::string &host, const utf::string &user, const utf::string &pw) {
                calls.push_back(std::string("client ") + host.c_str() + " " + user.c_str() + " " +
                                pw.c_str());
                client = new FakeClient(&calls);
                return client;
            });
        converter = new DUIConverter;
        converter->setServerHostname(String("server.example"));
        converter->setServerUsername(String("admin"));
        converter->setServerPassword(String("secret"));
    }
    void TearDown() override
    {
        // The converter goes first: freeing it can still end a share, which runs the tool and
        // needs the record variable and the folders. Tests that free it early set the pointer to
        // nullptr so that it is not released twice here.
        NSRelease(converter);
        NSRelease(target);
        DUIConverter::setClientFactory(nullptr);
        unsetenv("OMBRIX_SHARE_TOOL_RECORD");
        unsetenv("OMBRIX_SHARE_TOOL_ANSWER");
        DuiHostTest::TearDown();
    }

    // Starts a conversion with the target as it is at the time of the call, so a test that wants
    // another target must replace it first. A null user or password is passed on as nil, not as an
    // empty string.
    void Convert(const std::string &vmPath, const char *user = "pcuser",
                 const char *password = "pw")
    {
        converter->convertPhysicalMachineWithHostname(
            String("pc.example"), user != nullptr ? String(user) : nullptr,
            password != nullptr ? String(password) : nullptr, String(vmPath), target,
            Sel("failed:cancelled:userInfo:"), Sel("succeeded:"),
            Sel("progress:message:seconds:userInfo:"), String("ctx"));
    }
    // Gives an empty string when the converter has no share, so tests check for that before they
    // take the path apart. The path must be fetched before the converter is released.
    std::string SharePath() const
    {
        NSDictionary *info = converter->shareInfo();
        return info != nullptr ? info->objectForKey("sharePath")->description() : "";
    }
    // The agent's part: the VM folder it copies into the share.
    void WriteAgentVM(const std::string &name)
    {
        // The folder and the .rux file inside it carry the same name. The tests pass "x", the last
        // part of the chosen path, which is also the VM name the client is given.
        std::string dir = SharePath() + "/" + name;
        ASSERT_TRUE(File_CreateDirectory(dir.c_str()));
        std::ofstream(dir + "/" + name + ".rux") << "config.version = \"8\"\n";
    }
    // Waits for the share tool to record the line.
    bool ShareLogHas(const std::string &line)
    {
        // The tool is a separate process, so its line may appear after the call that started it
        // has returned. The log is read again every 20 ms for up to 10 seconds. The match is on a
        // substring, so the beginning of a line is enough.
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadFile(tmp.file("share.log")).find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir tmp;
    std::vector<std::string> calls;
    // Not owned: the converter frees it, after which this pointer must not be used. It stays null
    // until a request gets far enough to need a client.
    FakeClient *client = nullptr;
    DUIConverter *converter = nullptr;
    Recorder *target = new Recorder;
};

const char kHostMessage[] = "You must enter a valid hostname or IP address.";
const char kUserMessage[] = "You must enter a user name.";
// The text contains the user name, so it fits only cases whose user is "pcuser", as in both
// password rows below.
const char kPasswordMessage[] =
    "You must enter a password. If you have not set a password for the user \"pcuser\", set a "
    "password for this user on the PC you are trying to convert, and use that password.";

// The row with an empty user and an empty password expects the user message, which pins the order
// host, user, password. Each row makes a query and a conversion, hence two equal failures, and the
// empty call log shows that not even a client was made.
TEST_F(DuiConverterTest, EntriesAreCheckedInOrderBeforeAnythingElse)
{
    const struct {
        const char *host, *user, *password, *message;
    } cases[] = {
        {nullptr, nullptr, nullptr, kHostMessage},
        {"", "pcuser", "pw", kHostMessage},
        {"pc.example", "", "", kUserMessage},
        {"pc.example", nullptr, "pw", kUserMessage},
        {"pc.example", "pcuser", "", kPasswordMessage},
        {"pc.example", "pcuser", nullptr, kPasswordMessage},
    };
    for (const auto &c : cases) {
        // Keeps a null entry as nil instead of turning it into an empty string, because both forms
        // must be refused with the same message.
        auto str = [](const char *t) { return t != nullptr ? String(t) : nullptr; };
        target->events.clear();
        converter->queryPhysicalMachineWithHostname(str(c.host), str(c.user), str(c.password),
                                                    target, Sel("failed:cancelled:userInfo:"),
                                                    Sel("queried:bytes:userInfo:"), String("ctx"));
        converter->convertPhysicalMachineWithHostname(
            str(c.host), str(c.user), str(c.password), String(tmp.file("vms/x")), target,
            Sel("failed:cancelled:userInfo:"), Sel("succeeded:"),
            Sel("progress:message:seconds:userInfo:"), String("ctx"));
        std::string failed = std::string("failed ") + c.message + "|0|ctx";
        EXPECT_EQ(std::vector<std::string>({failed, failed}), target->events) << c.message;
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(nullptr, converter->shareInfo());
    EXPECT_TRUE(Entries(tmp.file("vms")).empty());
    EXPECT_EQ(nullptr, DUIConverter::checkForValidHostname(String("h"), String("u"), String("p")));
}

TEST_F(DuiConverterTest, QueryReportsTheMachineOrTheFailure)
{
    converter->queryPhysicalMachineWithHostname(
        String("pc.example"), String("pcuser"), String("pw"), target,
        Sel("failed:cancelled:userInfo:"), Sel("queried:bytes:userInfo:"), String("ctx"));
    ASSERT_NE(nullptr, client);
    // The converter holds the target while a request is pending. The exact count is not assumed,
    // only that it is above the test's own reference and falls by one once the answer has been
    // delivered.
    int held = target->retainCount();
    EXPECT_GT(held, 1);
    // The size is larger than 32 bits can hold: cut to 32 bits, 5000000000 would arrive as
    // 705032704, so the expected line also proves that the count passes through at full width.
    client->queryDone(cui::Converter::MachineInfo{"winNetEnterprise", 5000000000ULL});
    EXPECT_EQ(held - 1, target->retainCount());

    converter->queryPhysicalMachineWithHostname(
        String("pc.example"), String("pcuser"), String("pw"), target,
        Sel("failed:cancelled:userInfo:"), Sel("queried:bytes:userInfo:"), String("ctx"));
    // The first argument becomes the cancelled flag, so this failure ends in "|1|ctx", while the
    // refused entries of the test above end in "|0|ctx".
    client->abort(true, cui::Error("Unable to connect to remote PC"));
    EXPECT_EQ(std::vector<std::string>({"queried winNetEnterprise|5000000000|ctx",
                                        "failed Unable to connect to remote PC|1|ctx"}),
              target->events);
    // One client, made from the server properties on the first request.
    EXPECT_EQ(
        std::vector<std::string>({"client server.example admin secret", "made",
                                  "query pc.example pcuser pw", "query pc.example pcuser pw"}),
        calls);
}

TEST_F(DuiConverterTest, TheAgentsVMIsTakenOverAndMovedToTheBundle)
{
    // Both spellings must lead to the same place: newVMPath is vms/x with or without the extension
    // in the chosen path, and the finished VM is vms/x.ombrixvm.
    for (const char *chosen : {"vms/x.ombrixvm", "vms/x"}) {
        SCOPED_TRACE(chosen);
        target->events.clear();
        // The first pass leaves its bundle behind; without this the second would start with the
        // destination already there and could read the old file as its own result.
        File_DeleteDirectoryTree(tmp.file("vms/x.ombrixvm").c_str());
        Convert(tmp.file(chosen));
        std::string share = SharePath();
        ASSERT_FALSE(share.empty()) << testing::PrintToString(target->events);
        std::string name = share.substr(share.rfind('/') + 1);
        EXPECT_EQ(tmp.file("vms"), share.substr(0, share.rfind('/')));
        EXPECT_EQ(0u, name.find(".ombrixMigration"));
        EXPECT_EQ(tmp.file("vms/x"),
                  converter->shareInfo()->objectForKey("newVMPath")->description());
        struct stat info;
        // lstat looks at the entry itself, so a link to a suitable folder would not pass for the
        // share. The mask 07777 drops the file type bits and keeps the sticky bit: 01777 lets
        // every user write, but not remove entries that belong to others.
        ASSERT_EQ(0, lstat(share.c_str(), &info));
        EXPECT_EQ(01777u, info.st_mode & 07777);
        EXPECT_TRUE(ShareLogHas("share " + share + " " + name + " 1777"));
        EXPECT_EQ("convert pc.example pcuser pw \\\\192.0.2.7\\" + name + " x Guest [] halvar2x",
                  calls.back());

        // The two calls differ in what becomes of the text: code -1 delivers its message, while 50
        // delivers nil in its place. The seconds are passed on in both.
        client->progress(-1, "Cloning the disks", 0);
        client->progress(50, "not shown", 120);
        // Must come before done(), which moves the VM before it returns; the checks below run with
        // no waiting in between.
        WriteAgentVM("x");
        client->done();

        EXPECT_EQ(std::vector<std::string>({"progress -1|Cloning the disks|0|ctx",
                                            "progress 50|(nil)|120|ctx", "succeeded ctx"}),
                  target->events);
        EXPECT_EQ("config.version = \"8\"\n", ReadFile(tmp.file("vms/x.ombrixvm/x.rux")));
        EXPECT_TRUE(Entries(share).empty());
    }
}

TEST_F(DuiConverterTest, ProgressOfAnyCodeReachesOnlyATargetThatTakesIt)
{
    NSRelease(target);
    target = new Recorder(true);
    Convert(tmp.file("vms/x"));
    ASSERT_NE(nullptr, client);
    // Covers codes on both sides of 0 to 100 as well as its ends. None may leave an event, so the
    // single event expected after done() has to be the failed move.
    for (int code : {-1, -2, -5, 0, 100, 1000}) {
        client->progress(code, "text", 7);
    }
    client->done();
    // The agent wrote nothing: the move fails.
    ASSERT_EQ(1u, target->events.size());
    EXPECT_NE(std::string::npos, target->events[0].find("was unable to move the migrated files"))
        << target->events[0];
}

TEST_F(DuiConverterTest, AVMThatIsALinkIsNotMoved)
{
    Convert(tmp.file("vms/x"));
    ASSERT_NE(nullptr, client);
    ASSERT_TRUE(File_CreateDirectory(tmp.file("elsewhere").c_str()));
    tmp.write("elsewhere/keep", "mine");
    // The link sits exactly where the agent's VM folder would be and leads to a real folder, so a
    // move that followed links would find something to take.
    ASSERT_EQ(0, symlink(tmp.file("elsewhere").c_str(), (SharePath() + "/x").c_str()));
    client->done();
    ASSERT_EQ(1u, target->events.size());
    EXPECT_NE(std::string::npos, target->events[0].find("was unable to move")) << target->events[0];
    EXPECT_NE(0, access(tmp.file("vms/x.ombrixvm").c_str(), F_OK));
    // Freeing the converter deletes the share with the link still in it. The file behind the link
    // must survive, which shows that the deletion removes the link and does not descend through
    // it.
    NSRelease(converter);
    converter = nullptr;
    EXPECT_EQ("mine", ReadFile(tmp.file("elsewhere/keep")));
}

TEST_F(DuiConverterTest, FreeingTheConverterEndsAndDeletesTheShare)
{
    Convert(tmp.file("vms/x"));
    std::string share = SharePath();
    ASSERT_FALSE(share.empty());
    std::string name = share.substr(share.rfind('/') + 1);
    ASSERT_TRUE(ShareLogHas("share " + share));
    WriteAgentVM("x");
    // Taken while the conversion is pending, so it includes the converter's reference to the
    // target.
    int held = target->retainCount();
    NSRelease(converter);
    converter = nullptr;
    // The last call is the client's destruction, so no cancel request was sent after the
    // conversion. The target is told nothing either: its event list stays empty to the end.
    EXPECT_EQ("freed", calls.back());
    EXPECT_EQ(held - 1, target->retainCount());  // the unfinished conversion let go of it
    EXPECT_NE(0, access(share.c_str(), F_OK));
    EXPECT_TRUE(ShareLogHas("unshare " + name));
    EXPECT_TRUE(target->events.empty());
}

// Each row sets what the tool answers, or takes the tool away, and tells whether sharing must
// succeed. A refusal must reach the target once, leave no folder behind and stop before the client
// is asked to convert.
TEST_F(DuiConverterTest, ShareToolAnswers)
{
    const char kRefused[] = "was unable to share a folder to receive your migrated PC.";
    const struct {
        const char *answer;  // nullptr: the tool's own
        bool removeTool;
        const char *failure;
    } cases[] = {
        {nullptr, false, nullptr},  {"0 shared", false, nullptr}, {"1", false, kRefused},
        {"empty", false, kRefused}, {"flood", false, kRefused},   {nullptr, true, kRefused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer != nullptr ? c.answer : c.removeTool ? "no tool" : "default");
        if (c.answer != nullptr) {
            setenv("OMBRIX_SHARE_TOOL_ANSWER", c.answer, 1);
        } else {
            unsetenv("OMBRIX_SHARE_TOOL_ANSWER");
        }
        // This row has to be the last: the tool is not put back, so a row after it would fail for
        // want of the tool.
        if (c.removeTool) {
            unlink(tmp.file("bin/halvarShareTool").c_str());
        }
        // Freeing the previous converter ends its share and deletes the folder. That is why a
        // successful row finds exactly one entry in vms, its own share, and a refused row finds
        // none.
        NSRelease(converter);
        converter = new DUIConverter;
        target->events.clear();
        Convert(tmp.file("vms/x"));
        if (c.failure == nullptr) {
            EXPECT_TRUE(target->events.empty());
            EXPECT_EQ(1u, Entries(tmp.file("vms")).size());
            continue;
        }
        ASSERT_EQ(1u, target->events.size());
        EXPECT_NE(std::string::npos, target->events[0].find(c.failure)) << target->events[0];
        // "|0|ctx" is six characters long: the refusal is reported as a failure and not as a
        // cancellation, with the caller's user info.
        EXPECT_EQ("|0|ctx", target->events[0].substr(target->events[0].size() - 6));
        EXPECT_EQ(nullptr, converter->shareInfo());
        EXPECT_TRUE(Entries(tmp.file("vms")).empty());
        // The converters of the successful rows log "freed" after their "convert" when they are
        // released, so a last line beginning with "convert" could only come from this row.
        EXPECT_NE("convert", calls.empty() ? "" : calls.back().substr(0, 7));
    }
}

TEST_F(DuiConverterTest, TheNearestReadableAncestorShares)
{
    ASSERT_TRUE(File_CreateDirectoryHierarchy(tmp.file("open/closed/inner").c_str()));
    // Mode 0700 shuts other users out of closed and so of everything below it. The search from
    // open/closed/inner must therefore pass over both and stop at open, whatever the mode of
    // inner.
    ASSERT_EQ(0, chmod(tmp.file("open/closed").c_str(), 0700));
    ASSERT_TRUE(File_CreateDirectoryHierarchy(tmp.file("open/wide").c_str()));
    ASSERT_EQ(0, chmod(tmp.file("open/wide").c_str(), 0755));
    const struct {
        const char *dir, *shared;
    } cases[] = {
        {"open/wide", "open/wide"},
        {"open/closed/inner", "open"},
        {"open/closed", "open"},
        {"open/missing", "open"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tmp.file(c.shared), DUIConverter::findShareableDirectory(tmp.file(c.dir)))
            << c.dir;
    }
    // The same choice seen through a whole conversion: the VM is meant for the closed folder, but
    // the share is made in open, where another user can reach it.
    Convert(tmp.file("open/closed/inner/x"));
    std::string share = SharePath();
    EXPECT_EQ(tmp.file("open"), share.substr(0, share.rfind('/')));
}

TEST_F(DuiConverterTest, CancelReportsThroughItsOwnSelectors)
{
    // No conversion has been started, so the request goes straight to the client. The contexts c1
    // and c2 show which request an answer belongs to, since the second cancel replaces the slots
    // of the first.
    converter->cancelConversionWithCallbackTarget(target, Sel("failed:cancelled:userInfo:"),
                                                  Sel("succeeded:"), String("c1"));
    client->done();
    converter->cancelConversionWithCallbackTarget(target, Sel("failed:cancelled:userInfo:"),
                                                  Sel("succeeded:"), String("c2"));
    client->abort(false, cui::Error("No conversion to cancel"));
    EXPECT_EQ(std::vector<std::string>({"succeeded c1", "failed No conversion to cancel|0|c2"}),
              target->events);
}

// Here the pairing call talks to a real child process over the loopback address, and its answer is
// delivered by the poll loop. SetUp obtains the loop and TearDown releases it, so Pair can be
// called more than once in a test.
class DuiChallengeCodeTest : public testing::Test {
protected:
    void SetUp() override { poll_ = ombrix::test::SharedPollLoop(); }
    void TearDown() override
    {
        NSRelease(target);
        poll_->Release(poll_);
    }
    void Pair(const std::vector<std::string> &agentArgs, int typed)
    {
        std::vector<std::string> argv = {CONVERTER_AGENT_PEER, "--code", "4711"};
        argv.insert(argv.end(), agentArgs.begin(), agentArgs.end());
        Child agent(argv);
        // The agent prints its port as its first line. Waiting for the line end makes sure the
        // number is complete before it is parsed: from "port 50123" the first five characters are
        // skipped and atoi reads 50123.
        ASSERT_TRUE(agent.WaitFor("\n"));
        int port = atoi(agent.output().c_str() + strlen("port "));
        DUIChallengeCodeVerify(String("127.0.0.1"), uint16(port), typed, target,
                               Sel("pairFailed:text:userInfo:"), Sel("paired:result:userInfo:"),
                               String("ctx"));
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The answer arrives only while the loop is run on this thread. After 30 seconds the wait
        // ends with no event, and the caller's check for exactly one event fails. The agent lives
        // until this method returns, so the wait must happen here.
        while (target->events.empty() && std::chrono::steady_clock::now() < limit) {
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 100000);
        }
    }

    NSAutoreleasePool pool;
    IDudoPoll *poll_ = nullptr;
    Recorder *target = new Recorder;
};

// The agent expects 4711: the right code gives result 0, a wrong one 1 and an HTTP status of 500
// gives 3. A closed connection takes the failure selector instead; its text is not pinned, so only
// the start of the line is compared.
TEST_F(DuiChallengeCodeTest, ResultsAndFailuresReachTheirSelectors)
{
    const struct {
        std::vector<std::string> agentArgs;
        int typed;
        const char *prefix;
    } cases[] = {
        {{}, 4711, "paired 127.0.0.1|0|ctx"},
        {{}, 1234, "paired 127.0.0.1|1|ctx"},
        {{"--status", "500"}, 4711, "paired 127.0.0.1|3|ctx"},
        {{"--close"}, 4711, "pairFailed 0|"},
    };
    for (const auto &c : cases) {
        target->events.clear();
        int before = target->retainCount();
        Pair(c.agentArgs, c.typed);
        ASSERT_EQ(1u, target->events.size()) << c.prefix;
        EXPECT_EQ(0u, target->events[0].find(c.prefix)) << target->events[0];
        // Whichever selector was used, the reference held on the target during the exchange must
        // be gone by the time the event has been seen.
        EXPECT_EQ(before, target->retainCount());
    }
}

// Tries both edges: 0 and 3 are accepted, while -1 and 4, the next values outside, and the
// smallest int are turned into a failure. The report is made before the call returns, so neither
// an agent nor the poll loop is involved.
TEST_F(DuiChallengeCodeTest, OnlyKnownResultsReachTheResultSelector)
{
    const struct {
        int result;
        const char *event;
    } cases[] = {
        {0, "paired server.example|0|ctx"},
        {3, "paired server.example|3|ctx"},
        {-1, "pairFailed 0|The PC gave an unexpected answer.|ctx"},
        {4, "pairFailed 0|The PC gave an unexpected answer.|ctx"},
        {INT32_MIN, "pairFailed 0|The PC gave an unexpected answer.|ctx"},
    };
    for (const auto &c : cases) {
        target->events.clear();
        DUIChallengeCodeReportResult(target, Sel("pairFailed:text:userInfo:"),
                                     Sel("paired:result:userInfo:"), String("ctx"),
                                     String("server.example"), c.result);
        EXPECT_EQ(std::vector<std::string>({c.event}), target->events) << c.result;
    }
}

}  // namespace
