// The client's interface: creation, settings by connection state, connects and their
// refusals, bulletin queries, install states, abort and the installation entry.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsHttp.h"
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

struct Report {
    std::string bulletin;
    CdsProgress kind;
};
std::vector<Report> reports;
int connectedCalls = 0;
CdsResult connectedState = CDS_UNKNOWN_ERROR;

void Progress(CdsClient *, CdsBulletin *bulletin, CdsProgress kind, const CdsProgressInfo *, void *)
{
    reports.push_back({bulletin != NULL ? bulletin->id : "", kind});
}

void Connected(CdsClient *client, CdsResult state, void *)
{
    EXPECT_EQ(state, client->state);
    connectedCalls++;
    connectedState = state;
}

bool Reported(const std::string &id, CdsProgress kind)
{
    for (const Report &r : reports) {
        if (r.bulletin == id && r.kind == kind) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> TempFiles(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
        if (strncmp(e->d_name, "cdstmp_", 7) == 0) {
            names.push_back(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
}

TEST(ClientNew, RefusesMissingPartsAndReadsTheBuild)
{
    TestClient tc;
    Gestalt_SetTestSystemVersion(10, 5, 0, TRUE);
    std::string ws = tc.tmpDir();
    // Installers run from the workspace: one that others may enter or that is no folder is
    // refused, as is one whose parent others may change.
    std::string file = ws + "/file", open = ws + "/open", shared = ws + "/shared";
    cdstest::WriteTestFile(file, "");
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ASSERT_EQ(0, chmod(open.c_str(), 0755));
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    std::string underShared = shared + "/ws", made = ws + "/new/ws";
    CdsClientOps ops = TestClient::Ops(Progress, NULL);
    struct Case {
        const char *name, *product, *version, *hostDir, *workspace;
        void (*tweak)(CdsClientOps *);
        bool made;
        uint32 build;
    } cases[] = {
        {"complete", "p", "2.0.1.77", "/h", ws.c_str(), NULL, true, 77},
        {"three numbers", "p", "2.0.1", "/h", ws.c_str(), NULL, true, 0},
        {"no product", NULL, "1.0.0", "/h", ws.c_str(), NULL, false},
        {"empty version", "p", "", "/h", ws.c_str(), NULL, false},
        {"unreadable version", "p", "x.y", "/h", ws.c_str(), NULL, false},
        {"empty host folder", "p", "1.0.0", "", ws.c_str(), NULL, false},
        {"no workspace", "p", "1.0.0", "/h", NULL, NULL, false},
        {"a file as workspace", "p", "1.0.0", "/h", file.c_str(), NULL, false},
        {"a workspace others may enter", "p", "1.0.0", "/h", open.c_str(), NULL, false},
        {"a workspace in a folder others change", "p", "1.0.0", "/h", underShared.c_str(), NULL,
         false},
        {"a workspace made with its parents", "p", "1.0.0", "/h", made.c_str(), NULL, true, 0},
        {"no progress hook", "p", "1.0.0", "/h", ws.c_str(),
         [](CdsClientOps *o) { o->progress = NULL; }, false},
        {"no removeTimer hook", "p", "1.0.0", "/h", ws.c_str(),
         [](CdsClientOps *o) { o->removeTimer = NULL; }, false},
        {"no log hook", "p", "1.0.0", "/h", ws.c_str(), [](CdsClientOps *o) { o->log = NULL; },
         true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CdsClientOps table = ops;
        if (c.tweak != NULL) {
            c.tweak(&table);
        }
        CdsClient *client = CdsClient_New(c.product, c.version, c.hostDir, c.workspace, &table);
        EXPECT_EQ(c.made, client != NULL);
        if (client != NULL) {
            EXPECT_EQ(c.build, client->build);
            EXPECT_EQ(CDS_CLIENT_NOT_CONNECTED_ERROR, client->state);
            EXPECT_TRUE(CdsClient_GetAutoCleanup(client));
        }
        CdsClient_Free(client);
    }
    struct stat st;
    ASSERT_EQ(0, lstat(made.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_TRUE(
        tc.Logged("Initializing CDS Client 1.0; product=p version=2.0.1.77 workspace=" + ws));
    EXPECT_FALSE(CdsClient_GetAutoCleanup(NULL));
    Gestalt_ResetTestSystemVersion();
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reports.clear();
        connectedCalls = 0;
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        Gestalt_SetTestSystemVersion(10, 5, 0, TRUE);  // install states from receipts only
        workspace_ = tc_.tmpDir() + "/ws";
        mkdir(workspace_.c_str(), 0700);
        CdsClientOps ops = TestClient::Ops(Progress, Connected);
        client_ = CdsClient_New("ombrixTools", "2.0.1.77", "/host", workspace_.c_str(), &ops);
        ASSERT_NE(nullptr, client_);
        ASSERT_EQ(CDS_SUCCESS, CdsClient_SetSafeTempDir(client_, tc_.tmpDir().c_str()));
        ASSERT_EQ(CDS_SUCCESS, CdsClient_SetCertificateFile(client_, certs().ca.certFile.c_str()));
        ASSERT_EQ(CDS_SUCCESS, CdsClient_SetVerifyCert(client_, TRUE));
    }
    void TearDown() override
    {
        CdsClient_Free(client_);
        EXPECT_EQ(std::vector<std::string>{}, TempFiles(tc_.tmpDir()));
        SCDynamicStore_ClearTestProxies();
        Gestalt_ResetTestSystemVersion();
    }
    static cdstest::RepoCerts &certs()
    {
        static cdstest::RepoCerts certs;
        return certs;
    }
    RepoPeer &Peer(bool https = true)
    {
        if (!peer_) {
            peer_ = std::make_unique<RepoPeer>(https ? &certs().server : NULL);
        }
        return *peer_;
    }
    void MakeRepo(const std::string &spec)
    {
        std::string file = scratch_.write("repo.json", spec);
        RunTool("python3 " + ombrix::test::ShellQuoted(cdstest::SourceRoot() + "/peers/repo/makeRepo.py") + " --root '" +
                Peer().root() + "' --spec '" + file + "'");
    }
    // Connects and waits for the connected hook.
    CdsResult Connect(const char *url)
    {
        int before = connectedCalls;
        CdsResult started = CdsClient_Connect(client_, url, NULL);
        if (started != CDS_SUCCESS) {
            return started;
        }
        EXPECT_EQ(CDS_CLIENT_NOT_CONNECTED_ERROR, client_->state);
        tc_.Run([&] { return connectedCalls > before; });
        EXPECT_EQ(before + 1, connectedCalls);
        return connectedState;
    }
    CdsBulletin *Find(const char *id)
    {
        CdsBulletin *bulletin = NULL;
        EXPECT_EQ(CDS_SUCCESS, CdsClient_FindBulletin(client_, id, &bulletin)) << id;
        return bulletin;
    }

    TestClient tc_;
    TempDir scratch_;
    std::string workspace_;
    std::unique_ptr<RepoPeer> peer_;
    CdsClient *client_ = NULL;
};

std::string Informational(const char *id, const char *product, const char *version, int build)
{
    char *text = g_strdup_printf(
        R"({"id": "%s", "website": "https://server.example/i", "products": [{"productId": "%s", "version": "%s", "build": %d}]})",
        id, product, version, build);
    std::string out = text;
    g_free(text);
    return out;
}

// One vendor, one metadata file at a/meta/m.gz holding bulletins (a JSON list's items), and a
// payload archive a/meta/pay.tar.
std::string Repository(const std::string &bulletins)
{
    return R"({
      "index": [{"name": "Ombrix", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}],
      "vendorIndexes": {"a/v.xml": [{"productId": "ombrix", "version": "2.0.0", "url": "meta/m.gz"}]},
      "payloads": {"a/meta/pay.tar": {"files": [{"name": "install.sh", "text": "#!/bin/sh\nexit 0\n", "mode": "755"}]}},
      "metadata": {"a/meta/m.gz": {"bulletins": [)" +
           bulletins + "]}}}";
}

const char kComponentBulletin[] =
    R"({"id": "comp", "products": [{"productId": "ombrixTools", "version": "2.0.1"}],
        "components": [{"id": "c1", "archive": "a/meta/pay.tar", "path": "pay.tar",
                        "product": {"productId": "ombrixTools", "version": "2.0.1"}}]})";

TEST_F(ClientTest, ConnectStatesAndTheSettingsTheyAllow)
{
    EXPECT_EQ(CDS_ARGUMENT_ERROR, CdsClient_Connect(client_, NULL, NULL));
    CdsBulletin *found = NULL;
    EXPECT_EQ(CDS_CLIENT_NOT_CONNECTED_ERROR, CdsClient_FindBulletin(client_, "comp", &found));
    MakeRepo(Repository(kComponentBulletin));

    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("/").c_str()));
    EXPECT_NE(nullptr, Find("comp"));
    EXPECT_EQ(CDS_BULLETIN_ERROR, CdsClient_FindBulletin(client_, "unknown", &found));
    EXPECT_EQ(CDS_CLIENT_ALREADY_CONNECTED_ERROR, CdsClient_SetLocale(client_, "de_DE"));
    EXPECT_EQ(CDS_CLIENT_ALREADY_CONNECTED_ERROR, CdsClient_SetCertificateFile(client_, NULL));
    EXPECT_EQ(CDS_CLIENT_ALREADY_CONNECTED_ERROR, CdsClient_SetProxy(client_, NULL));
    EXPECT_EQ(CDS_CLIENT_ALREADY_CONNECTED_ERROR,
              CdsClient_SetProxyCredentials(client_, NULL, NULL));
    EXPECT_EQ(CDS_ARGUMENT_ERROR, CdsClient_SetProxyCredentials(client_, "user", NULL));
    EXPECT_EQ(CDS_SUCCESS, CdsClient_SetSafeTempDir(client_, tc_.tmpDir().c_str()));

    // A refresh reuses the repository.
    ASSERT_EQ(CDS_SUCCESS, Connect(NULL));
    EXPECT_NE(nullptr, Find("comp"));

    Peer().SetFaults(R"({"/index.xml": {"status": 404}})");
    EXPECT_EQ(CDS_HTTP_NOT_FOUND_ERROR, Connect(NULL));
    EXPECT_EQ(CDS_HTTP_NOT_FOUND_ERROR, CdsClient_FindBulletin(client_, "comp", &found));
    EXPECT_EQ(CDS_SUCCESS, CdsClient_SetLocale(client_, "de_DE"));
    EXPECT_EQ(CDS_SUCCESS, CdsClient_SetSafeTempDir(client_, NULL));
    EXPECT_STREQ(g_get_tmp_dir(), client_->safeTmpDir);
    EXPECT_TRUE(tc_.Logged("Setting safeTempDir to system-defined default"));
    CdsClient_SetSafeTempDir(client_, tc_.tmpDir().c_str());
}

TEST_F(ClientTest, ConnectWithADownloadUnderWayIsRefusedAndAbortCleansUp)
{
    MakeRepo(Repository(kComponentBulletin));
    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("").c_str()));
    Peer().SetFaults(R"({"/a/meta/pay.tar": {"stall_after": 100}})");
    CdsBulletin *bulletin = Find("comp");
    ASSERT_EQ(CDS_SUCCESS, CdsClient_DownloadBulletin(client_, bulletin, NULL));
    tc_.Run([&] { return Reported("comp", CDS_PROGRESS_START); });

    EXPECT_EQ(CDS_PENDING_DOWNLOADS_ERROR, CdsClient_Connect(client_, NULL, NULL));
    EXPECT_TRUE(tc_.Logged("Connect failed: transfers pending"));
    EXPECT_EQ(CDS_SUCCESS, client_->state);
    EXPECT_EQ(bulletin, Find("comp"));

    EXPECT_EQ(CDS_SUCCESS, CdsClient_AbortBulletin(client_, bulletin, NULL));
    EXPECT_TRUE(Reported("comp", CDS_PROGRESS_ABORTED));
    EXPECT_TRUE(tc_.Logged("Abort bulletin comp ? YES"));
    EXPECT_EQ(0u, CdsHttp_GetActiveCount(client_->http));
    EXPECT_EQ(std::vector<std::string>{}, TempFiles(tc_.tmpDir())) << "the download file is gone";
}

TEST_F(ClientTest, BulletinsFromAnUnverifiedChannelAreListedButNotFetchedOrInstalled)
{
    Peer(false);
    MakeRepo(Repository(kComponentBulletin));
    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("").c_str()));
    CdsBulletin *bulletin = Find("comp");
    ASSERT_NE(nullptr, bulletin);
    EXPECT_EQ(CDS_HTTP_CERTIFICATE_ERROR, CdsClient_DownloadBulletin(client_, bulletin, NULL));
    EXPECT_EQ(CDS_HTTP_CERTIFICATE_ERROR, CdsClient_InstallBulletin(client_, bulletin, NULL));
    EXPECT_EQ(nullptr, client_->installQueue);
}

TEST_F(ClientTest, InstallEntryRefusals)
{
    MakeRepo(Repository(std::string(kComponentBulletin) + "," +
                        Informational("info", "ombrixTools", "2.0.1", 77)));
    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("").c_str()));
    EXPECT_EQ(CDS_BULLETIN_INFO_ONLY_ERROR, CdsClient_InstallBulletin(client_, Find("info"), NULL));
    // Not downloaded: no payload.
    EXPECT_EQ(CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR,
              CdsClient_InstallBulletin(client_, Find("comp"), NULL));
    GList *list = g_list_append(g_list_append(NULL, Find("info")), Find("comp"));
    EXPECT_EQ(CDS_BULLETIN_INFO_ONLY_ERROR, CdsClient_InstallBulletins(client_, list, NULL));
    g_list_free(list);
    EXPECT_EQ(nullptr, client_->installQueue);
    EXPECT_EQ(CDS_ARGUMENT_ERROR, CdsClient_InstallBulletins(client_, NULL, NULL));
}

TEST_F(ClientTest, InformationalBulletinsKeyOnTheClientsProduct)
{
    // The client is ombrixTools 2.0.1 build 77.
    struct Case {
        const char *id, *product, *version;
        int build;
        CdsResult result;
        CdsInstallState state;
    } cases[] = {
        {"higherBuild", "ombrixTools", "2.0.1", 78, CDS_SUCCESS, CDS_INSTALLED_OLDER},
        {"lowerBuild", "ombrixTools", "2.0.1", 76, CDS_SUCCESS, CDS_INSTALLED_NEWER},
        {"same", "ombrixTools", "2.0.1", 77, CDS_SUCCESS, CDS_INSTALLED_MATCH},
        {"newer", "ombrixTools", "2.0.2", 1, CDS_SUCCESS, CDS_INSTALLED_OLDER},
        {"older", "ombrixTools", "2.0.0", 99, CDS_SUCCESS, CDS_INSTALLED_NEWER},
        {"otherProduct", "ombrixToolsX", "2.0.1", 77, CDS_BULLETIN_INFO_ONLY_ERROR,
         CDS_INSTALLED_NEWER},
    };
    std::string bulletins;
    for (const Case &c : cases) {
        bulletins +=
            (bulletins.empty() ? "" : ",") + Informational(c.id, c.product, c.version, c.build);
    }
    MakeRepo(Repository(bulletins));
    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("").c_str()));
    for (const Case &c : cases) {
        CdsInstallState state = CDS_INSTALLED_UNKNOWN;
        EXPECT_EQ(c.result, CdsClient_GetBulletinInstallState(client_, Find(c.id), &state)) << c.id;
        EXPECT_EQ(c.state, state) << c.id;
    }
}

TEST_F(ClientTest, ProductInstallStateNeedsTheProductTableNotAConnection)
{
    CdsVersion version = {1, 0, 0};
    CdsInstallState state = CDS_INSTALLED_NEWER;
    EXPECT_EQ(CDS_UNKNOWN_PRODUCT_ERROR,
              CdsClient_GetProductInstallState(client_, "ombrixTools", &version, 0, &state));
    CdsProduct records[2] = {};
    records[0].productId = (char *)"other";
    records[1].productId = (char *)"ombrixTools";
    records[1].installKey.rpmPkgName = (char *)"ombrix-tools";  // no Mac key: unknown
    ASSERT_EQ(CDS_SUCCESS, CdsClient_SetProducts(client_, records, 2));
    EXPECT_EQ(CDS_UNKNOWN_ERROR,
              CdsClient_GetProductInstallState(client_, "absent", &version, 0, &state));
    EXPECT_EQ(CDS_SUCCESS,
              CdsClient_GetProductInstallState(client_, "ombrixTools", &version, 0, &state));
    EXPECT_EQ(CDS_INSTALLED_UNKNOWN, state);
    ASSERT_EQ(CDS_SUCCESS, CdsClient_SetProducts(client_, NULL, 0));
    EXPECT_EQ(CDS_UNKNOWN_PRODUCT_ERROR,
              CdsClient_GetProductInstallState(client_, "ombrixTools", &version, 0, &state));
}

TEST_F(ClientTest, AbortAfterInstalledStopsNothingAndStillReports)
{
    MakeRepo(Repository(kComponentBulletin));
    ASSERT_EQ(CDS_SUCCESS, Connect(Peer().Url("").c_str()));
    CdsBulletin *bulletin = Find("comp");
    CdsProgressTable_Report(client_->progressTable, client_, bulletin, CDS_PROGRESS_INSTALLED, NULL,
                            NULL);
    EXPECT_EQ(CDS_SUCCESS, CdsClient_AbortBulletin(client_, bulletin, NULL));
    EXPECT_TRUE(tc_.Logged("Aborting bulletin comp, action = CDS_PROGRESS_INSTALLED"));
    EXPECT_EQ(0, tc_.CountContaining("Aborting download"));
    EXPECT_EQ(CDS_PROGRESS_ABORTED, reports.back().kind);
}

}  // namespace
