// The component manager over the real download client, against a generated repository served
// over HTTPS and the installer stand-in: download jobs from request to installation, the
// install hook, cancelling, a proxy that asks for credentials, and repositories answering
// garbage.
#include <gtest/gtest.h>

#include <optional>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cdsClient.h"
#include "../../../../lib/cdsClient/tests/cdsRepoPeer.h"
#include "cuiComponentMgrCDS.h"
#include "cuiDownloadMgr.h"
#include "keychain.h"
#include "logCapture.h"
#include "netTestSupport.h"
#include "ordinaryAccount.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "systemConfiguration.h"
#include "testSupport.h"

using namespace ombrix::test;
using cui::ComponentList;
using cui::ComponentPtr;

namespace {

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
}

// A bulletin with one pkg component, for its own product unless one is given; the archive
// holds the installer stand-in's description and filler, so that the download takes many
// steps.
std::string Bulletin(const std::string &id, const std::string &product = "")
{
    return R"({"id": ")" + id + R"(", "summary": "Add-on )" + id +
           R"(", "products": [{"productId": ")" + (product.empty() ? "addon-" + id : product) +
           R"(", "version": "2.0.1", "arch": "i386"}],
        "components": [{"id": ")" +
           id + R"(c", "content": "ombrix/mac-pkg", "payload": ")" + id +
           R"(.pkg", "archive": "a/meta/)" + id + R"(.tar", "path": ")" + id + R"(.tar",
          "bundleId": "com.ombrix.)" +
           id + R"(", "pkgName": ")" + id + R"(.pkg",
          "product": {"productId": ")" +
           id + R"(", "version": "1.2.3", "build": 100}}]})";
}

std::string Payload(const std::string &id)
{
    return R"("a/meta/)" + id + R"(.tar": {"files": [{"name": ")" + id +
           R"(.pkg", "text": "{\"id\": \"com.ombrix.)" + id + R"(\", \"name\": \")" + id +
           R"(.pkg\", \"version\": \"1.2.3.100\", \"lines\": [\"installer:%0.5\", \"installer: The install was successful.\"]}"},
           {"name": "filler", "text": ")" +
           std::string(256 * 1024, 'x') + R"("}]})";
}

const char kIndex[] =
    R"("index": [{"name": "Ombrix", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}])";
const char kVendorIndex[] =
    R"("a/v.xml": [{"productId": "halvar", "version": "2.0.0", "url": "meta/m.gz"}])";

std::string Repository(const std::vector<std::string> &ids, const std::string &product = "")
{
    std::string payloads, bulletins;
    for (const std::string &id : ids) {
        payloads += (payloads.empty() ? "" : ",") + Payload(id);
        bulletins += (bulletins.empty() ? "" : ",") + Bulletin(id, product);
    }
    return std::string("{") + kIndex + R"(, "vendorIndexes": {)" + kVendorIndex +
           R"(}, "payloads": {)" + payloads + R"(}, "metadata": {"a/meta/m.gz": {"bulletins": [)" +
           bulletins + "]}}}";
}

// What one download request saw.
struct Request {
    std::vector<int> percents;
    std::vector<std::string> texts;
    int done = 0;
    int aborted = 0;
    bool cancelled = false;
    std::string error;

    bool Ended() const { return done + aborted > 0; }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted++;
            cancelled = c;
            error = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done++; };
    }
    cui::ProgressSlot Progress()
    {
        return [this](int percent, const utf::string &text) {
            percents.push_back(percent);
            texts.push_back(text.c_str());
        };
    }
    size_t IndexOf(const std::string &text) const
    {
        for (size_t i = 0; i < texts.size(); i++) {
            if (texts[i] == text) {
                return i;
            }
        }
        return texts.size();
    }
};

// A component manager below a private $OMBRIX_ROOT that holds the installer and pkgutil
// stand-ins, trusting the repository peer's test CA.
class ComponentMgrEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        loop.emplace();
        CdsClient_GlobalInit();
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        setenv("OMBRIX_ROOT", root.path().c_str(), 1);
        using ombrix::test::ShellQuoted;
        RunTool("mkdir -p " + ShellQuoted(root.path() + "/usr/sbin") + " " +
                ShellQuoted(root.path() + "/Library/Receipts") + " " +
                ShellQuoted(root.path() + "/tmp") + " && cp " + ShellQuoted(INSTALLER_PEER) + " " +
                ShellQuoted(PKGUTIL_PEER) + " " + ShellQuoted(root.path() + "/usr/sbin/") +
                " && touch " + ShellQuoted(root.path() + "/Library/Receipts/InstallHistory.plist"));
        ASSERT_TRUE(peer.started());
    }
    void TearDown() override
    {
        mgr.reset();
        EXPECT_EQ(std::vector<std::string>{}, Entries(ws.path())) << "no payload folder is left";
        unsetenv("OMBRIX_ROOT");
        SCDynamicStore_ClearTestProxies();
        SecKeychain_ClearTestItems();
        CdsClient_GlobalCleanup();
        loop.reset();
    }
    static cdstest::RepoCerts &certs()
    {
        static cdstest::RepoCerts certs;
        return certs;
    }
    void Make(const std::string &url)
    {
        mgr = std::make_unique<cui::ComponentMgrCDS>("halvar", "2.0.1", "/host", url.c_str(),
                                                     certs().ca.certFile.c_str(), ws.path().c_str(),
                                                     77, 1);
        mgr->connectCompleted.connect([this](cui::ConnectResult r) {
            results.push_back(r.code);
            lastMessage = r.what();
        });
    }
    void MakeRepo(const std::string &json)
    {
        std::string file = scratch.write("repo.json", json);
        using ombrix::test::ShellQuoted;
        RunTool("python3 " + ShellQuoted(cdstest::SourceRoot() + "/peers/repo/makeRepo.py") +
                " --root " + ShellQuoted(peer.root()) + " --spec " + ShellQuoted(file));
    }
    bool RunUntil(const std::function<bool()> &done)
    {
        for (int i = 0; i < 3000 && !done(); i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return done();
    }
    // Connects to the repository and waits for the end of the connect.
    bool Connect()
    {
        size_t before = results.size();
        mgr->ConnectClient();
        return RunUntil([&] { return results.size() >= before + 2; });
    }
    void Serve(const std::vector<std::string> &ids)
    {
        MakeRepo(Repository(ids));
        Make(peer.Url("/"));
        ASSERT_TRUE(Connect());
        ASSERT_EQ(cui::CONNECTION_CONNECTED, mgr->GetConnectionState()) << lastMessage;
    }
    void Download(const std::vector<std::string> &ids, Request &request)
    {
        ComponentList list;
        for (const std::string &id : ids) {
            list.push_back(mgr->GetComponent(id.c_str()));
            ASSERT_NE(nullptr, list.back()) << id;
        }
        mgr->DownloadComponents(list, request.Abort(), request.Done(), request.Progress());
    }
    cui::ComponentStatus Status(const std::string &id)
    {
        return mgr->GetComponentStatus(mgr->GetComponent(id.c_str()));
    }
    // The component's install state; a component that is not listed fails the test.
    cui::InstallState InstallState(const std::string &id)
    {
        ComponentPtr component = mgr->GetComponent(id.c_str());
        EXPECT_NE(nullptr, component) << id;
        return component != nullptr ? component->GetInstallState() : cui::INSTALL_NONE;
    }
    static std::string ForceEmbedded() { return cui::ComponentMgrForceEmbeddedPath().c_str(); }

    std::optional<OwnPollLoop> loop;
    TempDir root;
    TempDir ws;
    TempDir scratch;
    LogCapture log;
    cdstest::RepoPeer peer{&certs().server};
    std::unique_ptr<cui::ComponentMgrCDS> mgr;
    std::vector<int> results;
    std::string lastMessage;
};

TEST_F(ComponentMgrEndToEnd, JobDownloadedAndInstalled)
{
    ASSERT_NO_FATAL_FAILURE(Serve({"first"}));
    ComponentPtr first = mgr->GetComponent("first");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(cui::Component::KIND_DOWNLOADABLE, first->GetKind());
    EXPECT_EQ(cui::INSTALL_NONE, first->GetInstallState());
    EXPECT_GT(dynamic_cast<cui::ComponentCDS &>(*first).GetSize(), 256u * 1024);
    EXPECT_NE(nullptr, mgr->GetComponent("halvar")) << "the default entries stay";
    std::vector<std::string> started, installed;
    mgr->componentDownloadStarted.connect(
        [&](ComponentPtr c) { started.push_back(c->GetID().c_str()); });
    mgr->componentInstalled.connect(
        [&](ComponentPtr c) { installed.push_back(c->GetID().c_str()); });

    Request request;
    Download({"first"}, request);
    EXPECT_EQ("Queuing download", request.texts.at(0));
    EXPECT_EQ(1u, mgr->GetDownloadingComponents().size());
    ASSERT_TRUE(RunUntil([&] { return request.Ended(); }));
    EXPECT_EQ(1, request.done) << request.error;
    EXPECT_EQ(0, request.aborted);
    EXPECT_EQ(std::vector<std::string>{"first"}, started);
    EXPECT_EQ(std::vector<std::string>{"first"}, installed);

    // The percent is undetermined (-1) when the installation starts, after the download
    // reached 100.
    size_t downloaded = request.IndexOf("Downloaded Add-on first");
    size_t installing = request.IndexOf("Preparing Add-on first");
    ASSERT_LT(downloaded, installing);
    EXPECT_EQ(100, request.percents[downloaded]);
    EXPECT_EQ(-1, request.percents[installing]);
    EXPECT_EQ("Finished preparing Add-on first", request.texts.back());
    EXPECT_EQ(100, request.percents.back());
    for (size_t i = 1; i < downloaded; i++) {
        EXPECT_LE(request.percents[i], 100);
        EXPECT_GE(request.percents[i], -1);
    }

    ComponentPtr after = mgr->GetComponent("first");
    EXPECT_EQ(cui::INSTALL_SAME, after->GetInstallState());
    EXPECT_EQ(cui::STATUS_NONE, mgr->GetComponentStatus(after));
    EXPECT_EQ("Not currently downloading first", mgr->GetComponentStatusText(after));
    EXPECT_EQ(100, mgr->GetComponentProgress(after));
    EXPECT_TRUE(mgr->GetDownloadingComponents().empty());
    EXPECT_TRUE(
        log.contains("CleanupFinishedInstalls: Finished installing first, Same version "
                     "installed"));
    struct stat st;
    ASSERT_EQ(0, lstat(ForceEmbedded().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ComponentMgrEndToEnd, TwoRequestsShareOneDownload)
{
    ASSERT_NO_FATAL_FAILURE(Serve({"first"}));
    Request a, b;
    Download({"first"}, a);
    Download({"first"}, b);
    ASSERT_TRUE(RunUntil([&] { return a.Ended() && b.Ended(); }));
    EXPECT_EQ(1, a.done) << a.error;
    EXPECT_EQ(1, b.done) << b.error;
    EXPECT_EQ(1u, log.count("Download has begun for firstc."));
    EXPECT_EQ(1u, log.count("CleanupFinishedInstalls: Finished installing first"));
    EXPECT_EQ("Finished preparing Add-on first", b.texts.back());
}

// With one download at a time, the first component waits downloaded until the second one is
// downloaded too; only then are both installed.
TEST_F(ComponentMgrEndToEnd, InstallOnlyOnceTheWholeJobIsDownloaded)
{
    ASSERT_NO_FATAL_FAILURE(Serve({"first", "second"}));
    Request request;
    Download({"first", "second"}, request);
    ASSERT_TRUE(RunUntil([&] { return request.Ended(); }));
    EXPECT_EQ(1, request.done) << request.error;
    size_t firstDownloaded = request.IndexOf("Downloaded Add-on first");
    size_t secondDownloaded = request.IndexOf("Downloaded Add-on second");
    size_t firstInstalling = std::min(request.IndexOf("Preparing Add-on first"),
                                      request.IndexOf("Queued preparation of Add-on first"));
    ASSERT_LT(secondDownloaded, request.texts.size());
    EXPECT_LT(firstDownloaded, secondDownloaded);
    EXPECT_LT(secondDownloaded, firstInstalling);
    EXPECT_LT(request.percents[firstDownloaded], 100) << "the second one is not done";
    EXPECT_EQ(cui::INSTALL_SAME, InstallState("first"));
    EXPECT_EQ(cui::INSTALL_SAME, InstallState("second"));
}

struct HookCase {
    const char *name;
    enum { PROCEED, REFUSE, BLOCKED } answer;
    int done;
    bool cancelled;
    const char *error;
    cui::InstallState state;
};

void PrintTo(const HookCase &c, std::ostream *os)
{
    *os << c.name;
}

class InstallHookAnswer : public ComponentMgrEndToEnd,
                          public testing::WithParamInterface<HookCase> {};

TEST_P(InstallHookAnswer, HoldsTheInstallationUntilItAnswers)
{
    const HookCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Serve({"first"}));
    std::vector<std::string> asked;
    cui::AbortSlot refuse;
    cui::DoneSlot proceed;
    mgr->installHook = [&](const ComponentList &list, cui::AbortSlot abort, cui::DoneSlot done) {
        for (const ComponentPtr &component : list) {
            asked.push_back(component->GetID().c_str());
        }
        refuse = abort;
        proceed = done;
    };
    if (c.answer == HookCase::BLOCKED) {
        mgr->installHook.block();
    }
    Request request;
    Download({"first"}, request);
    if (c.answer != HookCase::BLOCKED) {
        ASSERT_TRUE(RunUntil([&] { return !asked.empty(); }));
        EXPECT_EQ(std::vector<std::string>{"first"}, asked);
        EXPECT_EQ(cui::STATUS_INSTALLING, Status("first"));
        // Without the hook the installation would have been queued by now.
        EXPECT_EQ(request.texts.size(), request.IndexOf("Preparing Add-on first"));
        EXPECT_EQ(request.texts.size(), request.IndexOf("Queued preparation of Add-on first"));
        EXPECT_FALSE(request.Ended());
        if (c.answer == HookCase::PROCEED) {
            proceed();
        } else {
            refuse(false, cui::Error("Quit first"));
        }
    }
    ASSERT_TRUE(RunUntil([&] { return request.Ended(); }));
    EXPECT_EQ(c.done, request.done);
    EXPECT_EQ(1 - c.done, request.aborted);
    EXPECT_EQ(c.cancelled, request.cancelled);
    EXPECT_EQ(c.error, request.error);
    EXPECT_EQ(c.state, InstallState("first"));
    EXPECT_TRUE(mgr->GetDownloadingComponents().empty());
    // A refused installation leaves the downloaded payload cached until the cache is cleaned.
    EXPECT_EQ(0, mgr->CleanupCache());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InstallHookAnswer,
    testing::Values(HookCase{"Proceed", HookCase::PROCEED, 1, false, "", cui::INSTALL_SAME},
                    HookCase{"Refuse", HookCase::REFUSE, 0, false, "Quit first", cui::INSTALL_NONE},
                    HookCase{"Blocked", HookCase::BLOCKED, 0, true, "Operation cancelled",
                             cui::INSTALL_NONE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ComponentMgrEndToEnd, CancelOfRunningJobsLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Serve({"first", "second"}));
    peer.SetFaults(R"({"/a/meta/first.tar": {"stall_after": 4096}})");
    Request a, b;
    Download({"first"}, a);
    Download({"second"}, b);  // queued behind the first
    ASSERT_TRUE(RunUntil([&] { return log.contains("Download has begun for firstc."); }));
    EXPECT_EQ(2u, mgr->GetDownloadingComponents().size());

    int done = 0, changed = 0;
    mgr->componentsChanged.connect([&] { changed++; });
    mgr->CancelDownloads(
        {mgr->GetComponent("first"), mgr->GetComponent("second")}, {}, [&] { done++; }, true,
        "User cancelled download");
    EXPECT_EQ(1, done);
    EXPECT_EQ(1, changed);
    for (Request *r : {&a, &b}) {
        EXPECT_EQ(1, r->aborted);
        EXPECT_TRUE(r->cancelled);
        EXPECT_EQ("User cancelled download", r->error);
    }
    EXPECT_TRUE(mgr->GetDownloadingComponents().empty());
    EXPECT_EQ(cui::STATUS_NONE, Status("first"));

    // The client settles; nothing of either download stays and a fresh request works.
    peer.SetFaults("{}");
    Request again;
    Download({"second"}, again);
    ASSERT_TRUE(RunUntil([&] { return again.Ended(); }));
    EXPECT_EQ(1, again.done) << again.error;
    EXPECT_EQ(0, a.done + b.done);
}

TEST_F(ComponentMgrEndToEnd, RequestWithNothingToDownloadEndsDone)
{
    ASSERT_NO_FATAL_FAILURE(Serve({"first"}));
    Request request;
    mgr->DownloadComponents({}, request.Abort(), request.Done(), request.Progress());
    EXPECT_EQ(1, request.done);
    EXPECT_EQ(0, request.aborted);
    EXPECT_EQ(std::vector<std::string>{"Queuing download"}, request.texts);
    EXPECT_TRUE(mgr->GetDownloadingComponents().empty());
}

// A refetch that the client refuses while a download runs leaves the manager connected, with
// the running download still listed.
TEST_F(ComponentMgrEndToEnd, RefetchRefusedForPendingWorkStaysConnected)
{
    ASSERT_NO_FATAL_FAILURE(Serve({"first"}));
    peer.SetFaults(R"({"/a/meta/first.tar": {"stall_after": 4096}})");
    Request request;
    Download({"first"}, request);
    ASSERT_TRUE(RunUntil([&] { return log.contains("Download has begun for firstc."); }));

    size_t before = results.size();
    mgr->ConnectClient();
    EXPECT_TRUE(log.contains("Attempted to refresh metadata, but CDS_PENDING_DOWNLOADS_ERROR"));
    EXPECT_EQ(cui::CONNECTION_CONNECTED, mgr->GetConnectionState());
    EXPECT_EQ((std::vector<int>{0, 0}), std::vector<int>(results.begin() + before, results.end()));
    ASSERT_NE(nullptr, mgr->GetComponent("first")) << "the bulletins are listed again";
    EXPECT_EQ(1u, mgr->GetDownloadingComponents().size());
    EXPECT_FALSE(request.Ended());

    peer.SetFaults("{}");
    mgr->CancelDownloads({mgr->GetComponent("first")}, {}, {}, true, "User cancelled download");
    EXPECT_EQ(1, request.aborted);
}

// The marker file for the file-system add-on's installer: created, or truncated when it is
// this user's regular file; a planted link and another user's file are left as they are.
TEST_F(ComponentMgrEndToEnd, ForceEmbeddedMarkerNeverFollowsALink)
{
    struct Case {
        const char *name;
        enum { ABSENT, OWN, LINK, FOREIGN } plant;
        bool root;  // needs root to plant
    } cases[] = {
        {"absent", Case::ABSENT, false},
        {"own file", Case::OWN, false},
        {"planted link", Case::LINK, false},
        {"another user's file", Case::FOREIGN, true},
    };
    std::vector<std::string> ids;
    for (const Case &c : cases) {
        ids.push_back(std::string("m") + std::to_string(ids.size()));
    }
    ASSERT_NO_FATAL_FAILURE(Serve(ids));
    std::string marker = ForceEmbedded();
    std::string target = scratch.write("target", "keep me");
    for (size_t i = 0; i < ids.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.root && geteuid() != 0) {
            continue;
        }
        unlink(marker.c_str());
        if (c.plant == Case::OWN || c.plant == Case::FOREIGN) {
            scratch.write("plant", "stale");
            ASSERT_EQ(0, rename(scratch.file("plant").c_str(), marker.c_str()));
        }
        if (c.plant == Case::FOREIGN) {
            ASSERT_EQ(0, chown(marker.c_str(), 65534, 65534));
        }
        if (c.plant == Case::LINK) {
            ASSERT_EQ(0, symlink(target.c_str(), marker.c_str()));
        }
        Request request;
        Download({ids[i]}, request);
        ASSERT_TRUE(RunUntil([&] { return request.Ended(); }));
        EXPECT_EQ(1, request.done) << request.error;

        struct stat st;
        ASSERT_EQ(0, lstat(marker.c_str(), &st));
        EXPECT_EQ(c.plant == Case::LINK, S_ISLNK(st.st_mode));
        EXPECT_EQ("keep me", ReadFile(target));
        EXPECT_EQ(c.plant == Case::FOREIGN ? "stale" : "",
                  c.plant == Case::LINK ? "" : ReadFile(marker));
    }
    unlink(marker.c_str());
}

struct GarbageCase {
    const char *name;
    // Made when the case runs: every start of the binary registers the cases.
    std::string (*repository)();
    std::string faults;
    int code;        // ConnectResult code
    CdsResult text;  // whose text the result carries
};

void PrintTo(const GarbageCase &c, std::ostream *os)
{
    *os << c.name;
}

class GarbageRepository : public ComponentMgrEndToEnd,
                          public testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageRepository, FailsTheConnectWithItsCode)
{
    const GarbageCase &c = GetParam();
    MakeRepo(c.repository());
    peer.SetFaults(c.faults);
    Make(peer.Url("/"));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(c.code, results.back());
    EXPECT_EQ(cui::GetCdsResultText(c.text).c_str(), lastMessage);
    EXPECT_EQ(cui::CONNECTION_NONE, mgr->GetConnectionState());
    EXPECT_EQ(14u, mgr->GetComponents().size()) << "only the default entries";
    EXPECT_EQ(nullptr, mgr->GetComponent("first"));

    // Nothing is downloaded, and a second connect runs to its end as well.
    Request request;
    mgr->DownloadComponents({mgr->GetComponent("halvar")}, request.Abort(), request.Done(),
                            request.Progress());
    EXPECT_EQ(1, request.aborted);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(c.code, results.back());
}

// The repository of one good bulletin with one level replaced by the file given.
std::string WithGarbage(const std::string &path, const std::string &text)
{
    std::string bulletins = path == "a/meta/m.gz" ? "" : Bulletin("first");
    return std::string("{") + (path == "index.xml" ? "" : std::string(kIndex) + ", ") +
           R"("vendorIndexes": {)" + (path == "a/v.xml" ? "" : kVendorIndex) +
           R"(}, "payloads": {)" + Payload("first") + R"(}, "files": {")" + path + R"(": )" + text +
           R"(}, "metadata": {)" +
           (bulletins.empty() ? "" : R"("a/meta/m.gz": {"bulletins": [)" + bulletins + "]}") + "}}";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, GarbageRepository,
    testing::Values(
        GarbageCase{"Index", [] { return WithGarbage("index.xml", R"("\u0001garbage<<")"); }, "{}",
                    cui::ConnectResult::CONNECT_OTHER, CDS_METADATA_XML_ERROR},
        GarbageCase{"VendorIndex",
                    [] { return WithGarbage("a/v.xml", R"("<vendorIndex><metadataList>")"); },
                    "{}", cui::ConnectResult::CONNECT_OTHER, CDS_VENDOR_XML_ERROR},
        GarbageCase{"MetadataWithoutSchemaVersion",
                    [] {
                        return WithGarbage("a/meta/m.gz",
                                           R"("<metadataResponse>x</metadataResponse>")");
                    },
                    "{}", cui::ConnectResult::CONNECT_OTHER, CDS_INVALID_SCHEMA_VERSION_ERROR},
        GarbageCase{"MetadataNoDocument", [] { return Repository({"first"}); },
                    R"({"/a/meta/m.gz": {"status": 200}})", cui::ConnectResult::CONNECT_OTHER,
                    CDS_BULLETIN_XML_ERROR},
        GarbageCase{"ServerFailure", [] { return Repository({"first"}); },
                    R"({"/a/v.xml": {"status": 503}})", cui::ConnectResult::CONNECT_SERVER,
                    CDS_HTTP_SERVER_FAILURE_ERROR}),
    [](const auto &info) { return std::string(info.param.name); });

// A broken bulletin is passed over; the others of its document are listed.
TEST_F(ComponentMgrEndToEnd, BrokenBulletinIsLeftOut)
{
    std::string broken = R"({"id": "broken", "products": [{"productId": "halvar"}]})";
    MakeRepo(std::string("{") + kIndex + R"(, "vendorIndexes": {)" + kVendorIndex +
             R"(}, "payloads": {)" + Payload("first") +
             R"(}, "metadata": {"a/meta/m.gz": {"bulletins": [)" + Bulletin("first") + ", " +
             broken + "]}}}");
    Make(peer.Url("/"));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(cui::CONNECTION_CONNECTED, mgr->GetConnectionState());
    EXPECT_NE(nullptr, mgr->GetComponent("first"));
    EXPECT_EQ(nullptr, mgr->GetComponent("broken"));
    EXPECT_EQ(15u, mgr->GetComponents().size());
}

struct ProxyCase {
    const char *name;
    bool listener;
    int asked;
    bool done;
};

void PrintTo(const ProxyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProxyCredentials : public ComponentMgrEndToEnd,
                         public testing::WithParamInterface<ProxyCase> {};

// tinyproxy refuses the CONNECT without credentials (407): the download manager asks once;
// with the credentials stored the retry connects and the product is fetched. Without a
// listener the waiting request ends with the not-connected error.
TEST_P(ProxyCredentials, AskedOnceThenTheRetryConnects)
{
    const ProxyCase &c = GetParam();
    MakeRepo(Repository({"first"}, "halvar"));
    HeldPort held;  // tinyproxy binds it again and listens; nobody else can take it meanwhile
    const int port = held.port();
    std::string config = scratch.write(
        "tinyproxy.conf", "Port " + std::to_string(port) +
                              "\nListen 127.0.0.1\nAllow 127.0.0.1\nConnectPort " +
                              std::to_string(peer.port()) + "\nBasicAuth proxyuser s3cr3t-pw\n" +
                              "LogFile \"" + scratch.file("proxy.log") + "\"\n");
    Child proxy({"tinyproxy", "-d", "-c", config});
    ASSERT_TRUE(RunUntil([&] { return PortAccepts(port); }));
    SCDictionaryRef proxies = SCDictionary_Create();
    SCDictionary_SetNumber(proxies, kSCPropNetProxiesHTTPSEnable, 1);
    SCDictionary_SetString(proxies, kSCPropNetProxiesHTTPSProxy, "127.0.0.1");
    SCDictionary_SetNumber(proxies, kSCPropNetProxiesHTTPSPort, port);
    SCDynamicStore_SetTestProxies(proxies);
    SCDictionary_Release(proxies);

    Make(peer.Url("/"));
    cui::DownloadMgr downloads(mgr.get());
    downloads.SetUserPermission(cui::DownloadMgr::PERMISSION_ALLOW);
    int asked = 0;
    cui::DoneSlot pendingRetry;
    if (c.listener) {
        downloads.proxyAuthRequired.connect([&](cui::AbortSlot, cui::DoneSlot retry) {
            asked++;
            SecKeychain_AddTestInternetPassword("127.0.0.1", (uint16)port,
                                                kSecProtocolTypeHTTPSProxy, "proxyuser", 9,
                                                "s3cr3t-pw", 9);
            pendingRetry = retry;
        });
    }
    Request request;
    downloads.FetchProduct(cui::PRODUCT_HALVAR, request.Abort(), request.Done(), request.Progress(),
                           cui::DownloadMgr::FETCH_CONNECT, {});
    // The answer comes from a later turn of the run loop, as a dialog's would.
    ASSERT_TRUE(RunUntil([&] {
        if (pendingRetry) {
            cui::DoneSlot retry = pendingRetry;
            pendingRetry = {};
            retry();
        }
        return request.Ended();
    }));
    EXPECT_EQ(c.asked, asked);
    EXPECT_EQ(c.done ? 1 : 0, request.done) << request.error;
    if (c.done) {
        EXPECT_EQ(cui::INSTALL_SAME, InstallState("first"));
    } else {
        EXPECT_EQ(std::string("Unable to connect to update server. ") +
                      cui::GetCdsResultText(CDS_HTTP_PROXY_AUTHENTICATION_ERROR).c_str(),
                  request.error);
        EXPECT_EQ(cui::CONNECTION_NONE, mgr->GetConnectionState());
    }
    EXPECT_EQ(0u, log.count("s3cr3t-pw"));
}

INSTANTIATE_TEST_SUITE_P(Listeners, ProxyCredentials,
                         testing::Values(ProxyCase{"Listener", true, 1, true},
                                         ProxyCase{"NoListener", false, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
