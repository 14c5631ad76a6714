// Whole runs of the client: a connect over HTTPS to a generated repository, a download through
// transfer, digest and extraction, an install through the installer stand-in and the install
// state it leaves; aborts at each stage of the way.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsHttp.h"
#include "cdsInstallQueue.h"
#include "cdsOperations.h"
#include "cdsPayload.h"
#include "cdsRepoPeer.h"
#include "cdsTestClient.h"
#include "gestalt.h"
#include "ordinaryAccount.h"
#include "systemConfiguration.h"

using namespace ombrix::test;
using cdstest::RepoPeer;
using cdstest::TestClient;

namespace {

struct Event {
    std::string bulletin;
    CdsProgress kind;
    CdsProgressInfo info;
};

std::vector<Event> events;
int connectedCalls = 0;

void Progress(CdsClient *, CdsBulletin *bulletin, CdsProgress kind, const CdsProgressInfo *info,
              void *)
{
    events.push_back({bulletin->id, kind, info != NULL ? *info : CdsProgressInfo{}});
}

void Connected(CdsClient *, CdsResult, void *)
{
    connectedCalls++;
}

bool Reported(const std::string &id, CdsProgress kind)
{
    for (const Event &e : events) {
        if (e.bulletin == id && e.kind == kind) {
            return true;
        }
    }
    return false;
}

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

// A pkg component whose archive holds the installer stand-in's description and some filler
// (so that verifying and unpacking take many steps).
std::string PkgBulletin(const std::string &id)
{
    return R"({"id": ")" + id +
           R"(", "products": [{"productId": "ombrixTools", "version": "2.0.1"}],
        "components": [{"id": ")" +
           id + R"(c", "content": "ombrix/mac-pkg", "payload": ")" + id +
           R"(.pkg", "archive": "a/meta/)" + id + R"(.tar", "path": ")" + id + R"(.tar",
          "bundleId": "com.ombrix.)" +
           id + R"(", "pkgName": ")" + id + R"(.pkg",
          "reboot": true, "appRestart": true,
          "product": {"productId": ")" +
           id + R"(", "version": "1.2.3", "build": 100}}]})";
}

std::string PkgPayload(const std::string &id)
{
    return R"("a/meta/)" + id + R"(.tar": {"files": [{"name": ")" + id +
           R"(.pkg", "text": "{\"id\": \"com.ombrix.)" + id + R"(\", \"name\": \")" + id +
           R"(.pkg\", \"version\": \"1.2.3.100\", \"lines\": [\"installer:%0.5\", \"installer: The install was successful.\"]}"},
           {"name": "filler", "text": ")" +
           std::string(64 * 1024, 'x') + R"("}]})";
}

std::string Repository(const std::vector<std::string> &ids)
{
    std::string payloads, bulletins;
    for (const std::string &id : ids) {
        payloads += (payloads.empty() ? "" : ",") + PkgPayload(id);
        bulletins += (bulletins.empty() ? "" : ",") + PkgBulletin(id);
    }
    return R"({
      "index": [{"name": "Ombrix", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}],
      "vendorIndexes": {"a/v.xml": [{"productId": "ombrix", "version": "2.0.0", "url": "meta/m.gz"}]},
      "payloads": {)" +
           payloads + R"(},
      "metadata": {"a/meta/m.gz": {"bulletins": [)" +
           bulletins + "]}}}";
}

// A client made by CdsClient_New below a private $OMBRIX_ROOT that holds the installer and
// pkgutil stand-ins, on the system version given.
class EndToEnd : public ::testing::Test {
protected:
    void Start(int minor)
    {
        events.clear();
        connectedCalls = 0;
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        root_ = tc_.tmpDir() + "/root";
        workspace_ = tc_.tmpDir() + "/ws";
        tmp_ = tc_.tmpDir() + "/tmp";
        setenv("OMBRIX_ROOT", root_.c_str(), 1);
        RunTool("mkdir -p " + root_ + "/usr/sbin " + root_ + "/Library/Receipts " + tmp_ +
                " && mkdir -m 0700 " + workspace_ + " && cp " + ombrix::test::ShellQuoted(INSTALLER_PEER) + " " + ombrix::test::ShellQuoted(PKGUTIL_PEER) + " " + root_ +
                "/usr/sbin/ && touch -d @1000 " + root_ + "/Library/Receipts/InstallHistory.plist");
        Gestalt_SetTestSystemVersion(10, minor, 0, TRUE);
        CdsClientOps ops = TestClient::Ops(Progress, Connected);
        client_ = CdsClient_New("ombrixTools", "2.0.1.77", "/host", workspace_.c_str(), &ops);
        ASSERT_NE(nullptr, client_);
        ASSERT_EQ(CDS_SUCCESS, CdsClient_SetSafeTempDir(client_, tmp_.c_str()));
        ASSERT_EQ(CDS_SUCCESS, CdsClient_SetCertificateFile(client_, certs().ca.certFile.c_str()));
        ASSERT_EQ(CDS_SUCCESS, CdsClient_SetVerifyCert(client_, TRUE));
    }
    void TearDown() override
    {
        CdsClient_Free(client_);
        EXPECT_EQ(std::vector<std::string>{}, Entries(tmp_)) << "no download file is left";
        SCDynamicStore_ClearTestProxies();
        Gestalt_ResetTestSystemVersion();
        unsetenv("OMBRIX_ROOT");
    }
    static cdstest::RepoCerts &certs()
    {
        static cdstest::RepoCerts certs;
        return certs;
    }
    void Serve(const std::vector<std::string> &ids)
    {
        std::string file = scratch_.write("repo.json", Repository(ids));
        RunTool("python3 " + ombrix::test::ShellQuoted(cdstest::SourceRoot() + "/peers/repo/makeRepo.py") + " --root '" +
                peer_.root() + "' --spec '" + file + "'");
        int before = connectedCalls;
        ASSERT_EQ(CDS_SUCCESS, CdsClient_Connect(client_, peer_.Url("/").c_str(), NULL));
        tc_.Run([&] { return connectedCalls > before; });
        ASSERT_EQ(CDS_SUCCESS, client_->state);
    }
    CdsBulletin *Find(const char *id)
    {
        CdsBulletin *bulletin = NULL;
        EXPECT_EQ(CDS_SUCCESS, CdsClient_FindBulletin(client_, id, &bulletin)) << id;
        return bulletin;
    }
    void Download(const char *id)
    {
        ASSERT_EQ(CDS_SUCCESS, CdsClient_DownloadBulletin(client_, Find(id), NULL));
        tc_.Run([&] {
            return Reported(id, CDS_PROGRESS_DOWNLOADED) ||
                   Reported(id, CDS_PROGRESS_DOWNLOAD_FAILED);
        });
        ASSERT_TRUE(Reported(id, CDS_PROGRESS_DOWNLOADED));
    }
    CdsInstallState State(const char *id)
    {
        CdsInstallState state = CDS_INSTALLED_UNKNOWN;
        EXPECT_EQ(CDS_SUCCESS, CdsClient_GetBulletinInstallState(client_, Find(id), &state));
        return state;
    }
    const Event *Last(const std::string &id)
    {
        for (auto e = events.rbegin(); e != events.rend(); ++e) {
            if (e->bulletin == id) {
                return &*e;
            }
        }
        return NULL;
    }

    TestClient tc_;
    TempDir scratch_;
    RepoPeer peer_{&certs().server};
    std::string root_, workspace_, tmp_;
    CdsClient *client_ = NULL;
};

class DownloadInstallMatch : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(DownloadInstallMatch, DownloadedInstalledThenMatch)
{
    Start(GetParam());
    Serve({"tools"});
    CdsBulletin *bulletin = Find("tools");
    ASSERT_TRUE(bulletin->trustedSource);
    EXPECT_EQ(CDS_INSTALLED_NONE, State("tools"));

    Download("tools");
    CdsComponent *component = (CdsComponent *)bulletin->location->components->data;
    char *payload = NULL;
    ASSERT_TRUE(CdsComponent_HasPayload(client_, component, &payload));
    struct stat st;
    ASSERT_EQ(0, stat(component->payloadDir, &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    g_free(payload);

    ASSERT_EQ(CDS_SUCCESS, CdsClient_InstallBulletin(client_, bulletin, NULL));
    tc_.Run([&] { return client_->installQueue == NULL; });
    const Event *end = Last("tools");
    ASSERT_NE(nullptr, end);
    ASSERT_EQ(CDS_PROGRESS_INSTALLED, end->kind);
    EXPECT_EQ(CDS_INSTALLER_SUCCESS, end->info.value1);
    EXPECT_EQ(1, end->info.value2) << "rebootRequired";
    EXPECT_EQ(0, end->info.value3) << "hostServicesRestart";
    EXPECT_EQ(1, end->info.value4) << "appRestart";
    EXPECT_EQ(nullptr, component->payloadDir) << "autoCleanup removed the payload";
    EXPECT_EQ(std::vector<std::string>{}, Entries(workspace_));

    EXPECT_EQ(CDS_INSTALLED_MATCH, State("tools"));
    EXPECT_EQ(GetParam() >= 6 ? 1 : 0,
              tc_.CountContaining("Querying package database for \"com.ombrix.tools\""));
    EXPECT_EQ(GetParam() >= 6 ? 1 : 2,
              tc_.CountContaining("Querying receipts folder for \"tools.pkg\""));
}

INSTANTIATE_TEST_SUITE_P(SystemVersions, DownloadInstallMatch, ::testing::Values(6, 5),
                         [](const auto &info) {
                             return info.param >= 6 ? std::string("PackageDatabase")
                                                    : std::string("Receipts");
                         });

struct AbortCase {
    const char *name;
    const char *fault;      // for the payload transfer
    const char *stageLine;  // logged once the stage runs
    const char *cleanLine;  // logged when the stage sees the abort; NULL: at once
};

void PrintTo(const AbortCase &c, std::ostream *os)
{
    *os << c.name;
}

class AbortAtStage : public EndToEnd, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortAtStage, LeavesNothingAndAllowsAFreshDownload)
{
    const AbortCase &c = GetParam();
    Start(6);
    Serve({"tools"});
    if (c.fault != NULL) {
        peer_.SetFaults(c.fault);
    }
    CdsBulletin *bulletin = Find("tools");
    ASSERT_EQ(CDS_SUCCESS, CdsClient_DownloadBulletin(client_, bulletin, NULL));
    tc_.Run([&] { return tc_.CountContaining(c.stageLine) > 0; });

    EXPECT_EQ(CDS_PENDING_DOWNLOADS_ERROR, CdsClient_Connect(client_, NULL, NULL));
    ASSERT_EQ(CDS_SUCCESS, CdsClient_AbortBulletin(client_, bulletin, NULL));
    EXPECT_EQ(CDS_PROGRESS_ABORTED, Last("tools")->kind);
    if (c.cleanLine != NULL) {
        tc_.Run([&] { return tc_.Logged(c.cleanLine); });
    }
    EXPECT_EQ(0u, CdsHttp_GetActiveCount(client_->http));
    EXPECT_EQ(std::vector<std::string>{}, Entries(tmp_)) << "no download file is left";
    EXPECT_EQ(std::vector<std::string>{}, Entries(workspace_)) << "no payload folder is left";
    EXPECT_FALSE(Reported("tools", CDS_PROGRESS_DOWNLOADED));
    EXPECT_FALSE(Reported("tools", CDS_PROGRESS_DOWNLOAD_FAILED));

    // Nothing of the aborted download is in the way of the next one.
    peer_.SetFaults("{}");
    Download("tools");
    EXPECT_EQ(CDS_SUCCESS, CdsClient_CleanupCache(client_));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, AbortAtStage,
    ::testing::Values(AbortCase{"Transfer", R"({"/a/meta/tools.tar": {"stall_after": 4096}})",
                                "Download has begun for toolsc.", NULL},
                      AbortCase{"Verify", NULL, "Checksum verification has begun for ",
                                "Bulletin was aborted during checksum"},
                      AbortCase{"Unpack", NULL, "Extraction has begun for ",
                                "Bulletin was aborted during tar extraction"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EndToEnd, AbortOfAQueuedInstallKeepsItFromRunning)
{
    Start(6);
    Serve({"first", "second"});
    Download("first");
    Download("second");
    GList *list = g_list_append(g_list_append(NULL, Find("first")), Find("second"));
    ASSERT_EQ(CDS_SUCCESS, CdsClient_InstallBulletins(client_, list, NULL));
    g_list_free(list);
    ASSERT_EQ(2u, g_list_length(client_->installQueue));
    EXPECT_EQ(CDS_PENDING_INSTALLS_ERROR, CdsClient_Connect(client_, NULL, NULL));

    ASSERT_EQ(CDS_SUCCESS, CdsClient_AbortBulletin(client_, Find("second"), NULL));
    EXPECT_EQ(1u, g_list_length(client_->installQueue));
    tc_.Run([&] { return client_->installQueue == NULL; });
    EXPECT_EQ(CDS_PROGRESS_INSTALLED, Last("first")->kind);
    EXPECT_EQ(CDS_PROGRESS_ABORTED, Last("second")->kind);
    EXPECT_FALSE(Reported("second", CDS_PROGRESS_INSTALLING));
    EXPECT_EQ(CDS_INSTALLED_MATCH, State("first"));
    EXPECT_EQ(CDS_INSTALLED_NONE, State("second")) << "its installer never ran";

    // The aborted bulletin's payload stays cached until the cache is cleaned.
    EXPECT_EQ(1u, Entries(workspace_).size());
    EXPECT_EQ(CDS_SUCCESS, CdsClient_CleanupCache(client_));
    EXPECT_EQ(std::vector<std::string>{}, Entries(workspace_));
}

TEST_F(EndToEnd, AbortOfARunningInstallDropsItsJobAndTheNextOneRuns)
{
    Start(6);
    Serve({"first", "second"});
    Download("first");
    Download("second");
    GList *list = g_list_append(g_list_append(NULL, Find("first")), Find("second"));
    ASSERT_EQ(CDS_SUCCESS, CdsClient_InstallBulletins(client_, list, NULL));
    g_list_free(list);

    // The first installer's percent line reaches a job that was aborted; its watch goes on
    // without it and the second bulletin installs.
    ASSERT_EQ(CDS_SUCCESS, CdsClient_AbortBulletin(client_, Find("first"), NULL));
    EXPECT_TRUE(tc_.Logged("Aborting installation"));
    tc_.Run([&] { return client_->installQueue == NULL; });
    EXPECT_EQ(1, tc_.CountContaining("(first) is ABORTED"));
    EXPECT_EQ(CDS_PROGRESS_ABORTED, Last("first")->kind);
    EXPECT_EQ(CDS_PROGRESS_INSTALLED, Last("second")->kind);
    EXPECT_EQ(CDS_INSTALLED_MATCH, State("second"));
}

}  // namespace
