// Install states and the installation queue against the installer and pkgutil stand-ins,
// which live below a private $OMBRIX_ROOT.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authorization.h"
#include "cdsInstallQueue.h"
#include "cdsInstallState.h"
#include "cdsOperations.h"
#include "cdsPayload.h"
#include "cdsTestClient.h"
#include "gestalt.h"

namespace {

struct Event {
    std::string bulletin;
    CdsProgress kind;
    CdsProgressInfo info;
};

std::vector<Event> *events;

void Record(CdsClient *, CdsBulletin *bulletin, CdsProgress kind, const CdsProgressInfo *info,
            void *)
{
    events->push_back({bulletin->id, kind, info != NULL ? *info : CdsProgressInfo{}});
}

struct Part {
    std::string id;
    std::string contentType;
    std::string payloadName;
    std::string payload;  // the file's content
    bool admin = false;
    bool reboot = false;
};

class CdsInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events = &events_;
        root_ = client_.tmpDir() + "/root";
        setenv("OMBRIX_ROOT", root_.c_str(), 1);
        ASSERT_EQ(0, system(("mkdir -p " + root_ + "/usr/sbin " + root_ + "/Library/Receipts && mkdir -m 0700 " +
                             client_.tmpDir() + "/ws && cp " INSTALLER_PEER " " PKGUTIL_PEER " " +
                             root_ + "/usr/sbin/ && touch -d @1000 " + root_ +
                             "/Library/Receipts/InstallHistory.plist")
                                .c_str()));
        CdsClient *c = client_.get();
        c->workspace = g_strdup((client_.tmpDir() + "/ws").c_str());
        c->progressTable = CdsProgressTable_New(Record, NULL);
        Gestalt_SetTestSystemVersion(10, 6, 0, TRUE);
    }

    void TearDown() override
    {
        CdsClient *c = client_.get();
        CdsPkgCache_Free(c, c->pkgCache);
        CdsClientReleaseAdminRight(c);
        g_hash_table_destroy(CdsProgressTable_Free(c->progressTable));
        for (CdsBulletin *b : bulletins_) {
            CdsBulletin_Free(b);
        }
        g_list_free(c->bulletins);
        g_free(c->workspace);
        unsetenv("OMBRIX_ROOT");
        Gestalt_ResetTestSystemVersion();
        AuthorizationSetPromptHook(NULL);
    }

    // A downloaded bulletin: each part's payload is already in its payload folder.
    CdsBulletin *Bulletin(const std::string &id, const std::vector<Part> &parts)
    {
        CdsBulletin *b = g_new0(CdsBulletin, 1);
        b->id = g_strdup(id.c_str());
        b->trustedSource = TRUE;
        b->location = g_new0(CdsLocation, 1);
        for (const Part &p : parts) {
            CdsComponent *c = g_new0(CdsComponent, 1);
            c->id = g_strdup(p.id.c_str());
            c->bulletin = b;
            c->contentType = g_strdup(p.contentType.c_str());
            c->payload = g_strdup(p.payloadName.c_str());
            c->adminInstall = p.admin;
            c->rebootRequired = p.reboot;
            char *dir = CdsComponent_GetPayloadDir(client_.get(), c, TRUE);
            if (!p.payload.empty()) {
                cdstest::WriteTestFile(std::string(dir) + "/" + p.payloadName, p.payload);
            }
            g_free(dir);
            b->location->components = g_list_append(b->location->components, c);
            b->componentCount++;
        }
        bulletins_.push_back(b);
        client_.get()->bulletins = g_list_append(client_.get()->bulletins, b);
        return b;
    }

    static Part Pkg(const std::string &id, const std::string &version, const std::string &lines,
                    int exit = 0)
    {
        Part p;
        p.id = id;
        p.contentType = "ombrix/mac-pkg";
        p.payloadName = id + ".pkg";
        p.payload = R"({"id": "com.ombrix.)" + id + R"(", "name": ")" + id +
                    R"(.pkg", "version": ")" + version + R"(", "lines": [)" + lines +
                    R"(], "exit": )" + std::to_string(exit) + "}";
        return p;
    }

    static Part Exe(const std::string &id, const std::string &script)
    {
        Part p;
        p.id = id;
        p.contentType = "ombrix/mac-exe";
        p.payloadName = "run.sh";
        p.payload = "#!/bin/sh\n" + script + "\n";
        return p;
    }

    void Install(CdsBulletin *b)
    {
        CdsInstallQueue_Add(client_.get(), CdsInstallJob_New(client_.get(), b, NULL));
    }

    // Runs the queue until no job is left; the end events in order.
    std::vector<Event> RunQueue()
    {
        CdsInstallQueue_Run(client_.get());
        client_.Run([&] { return client_.get()->installQueue == NULL; });
        std::vector<Event> ends;
        for (const Event &e : events_) {
            if (e.kind == CDS_PROGRESS_INSTALLED || e.kind == CDS_PROGRESS_INSTALL_FAILED) {
                ends.push_back(e);
            }
        }
        return ends;
    }

    CdsInstallState StateOf(const char *bundleId, const char *pkgName, CdsVersion wanted,
                            uint32 build)
    {
        CdsInstallKey key = {};
        key.macPkgBundleId = (char *)bundleId;
        key.macPkgName = (char *)pkgName;
        return CdsInstallKey_GetInstallState(client_.get(), &key, &wanted, build);
    }

    cdstest::TestClient client_;
    std::string root_;
    std::vector<Event> events_;
    std::vector<CdsBulletin *> bulletins_;
};

TEST_F(CdsInstallTest, PackageInstallsThroughTheInstallerAndIsThenDetected)
{
    CdsClient *c = client_.get();
    ASSERT_EQ(CDS_SUCCESS, CdsPkgCache_New(c, &c->pkgCache));
    EXPECT_EQ(CDS_INSTALLED_NONE, StateOf("com.ombrix.tools", NULL, {1, 2, 3}, 100));

    Part tools =
        Pkg("tools", "1.2.3.100",
            R"("installer:%0.5", "installer:%1.0", "installer: The install was successful.")");
    tools.reboot = true;
    CdsBulletin *b = Bulletin("b1", {tools, Exe("helper", "exit 0")});
    CdsComponent *first = (CdsComponent *)b->location->components->data;
    std::vector<Event> ends = (Install(b), RunQueue());
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(CDS_PROGRESS_INSTALLED, ends[0].kind);
    EXPECT_EQ(CDS_INSTALLER_SUCCESS, ends[0].info.value1);
    EXPECT_EQ(1, ends[0].info.value2) << "rebootRequired of any component";
    std::vector<int> percents;
    for (const Event &e : events_) {
        if (e.kind == CDS_PROGRESS_INSTALLING) {
            percents.push_back(e.info.value0);
        }
    }
    EXPECT_EQ((std::vector<int>{-1, 52, 100, -1}), percents);
    EXPECT_EQ(nullptr, first->payloadDir) << "autoCleanup removes the payload folder";

    struct {
        CdsVersion wanted;
        uint32 build;
        CdsInstallState state;
    } cases[] = {
        {{1, 2, 3}, 100, CDS_INSTALLED_MATCH},
        {{1, 2, 3}, 200, CDS_INSTALLED_OLDER},
        {{1, 2, 2}, 999, CDS_INSTALLED_NEWER},
        {{1, 3, 0}, 0, CDS_INSTALLED_OLDER},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(t.state, StateOf("com.ombrix.tools", NULL, t.wanted, t.build));
    }
    EXPECT_EQ(1, client_.CountContaining("Querying package database for \"com.ombrix.tools\""))
        << "one package query per cache";
    EXPECT_TRUE(client_.Logged("Using cached lookup of database entry for \"com.ombrix.tools\""));
}

TEST_F(CdsInstallTest, InstallStateSourcesAndFallbacks)
{
    CdsClient *c = client_.get();
    std::string receipt = root_ + "/Library/Receipts/old.pkg/Contents/Info.plist";
    ASSERT_EQ(0, system(("mkdir -p " + root_ + "/Library/Receipts/old.pkg/Contents").c_str()));
    cdstest::WriteTestFile(receipt, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><string>2.0.0</string></dict></plist>)");
    ASSERT_EQ(CDS_SUCCESS, CdsPkgCache_New(c, &c->pkgCache));
    // Not in the package database, but its receipt is there.
    EXPECT_EQ(CDS_INSTALLED_MATCH, StateOf("com.ombrix.old", "old.pkg", {2, 0, 0}, 0));
    EXPECT_EQ(CDS_INSTALLED_NONE, StateOf("com.ombrix.old", "../old.pkg", {2, 0, 0}, 0));
    CdsInstallKey msiOnly = {};
    msiOnly.msiProductCode = (char *)"{0}";
    CdsVersion v = {1, 0, 0};
    EXPECT_EQ(CDS_INSTALLED_UNKNOWN, CdsInstallKey_GetInstallState(c, &msiOnly, &v, 0));

    // A package whose id the shell would have read as a command.
    std::string marker = "ombrix-shell-ran";  // in the working folder: ids hold no "/"
    std::string evil = "com.ombrix.x;touch " + marker;
    ASSERT_EQ(0, system(("mkdir -p " + root_ + "/var/db/ombrix-pkgutil && echo 3.0.0 > '" + root_ +
                         "/var/db/ombrix-pkgutil/" + evil + "' && touch " + root_ +
                         "/Library/Receipts/InstallHistory.plist")
                            .c_str()));
    EXPECT_EQ(CDS_INSTALLED_MATCH, StateOf(evil.c_str(), NULL, {3, 0, 0}, 0));
    EXPECT_TRUE(client_.Logged("Install database has changed - reinitializing the cache!"));
    EXPECT_NE(0, access(marker.c_str(), F_OK)) << "no shell between the client and pkgutil";
    unlink(marker.c_str());

    // 10.5: no cache, receipts only.
    CdsPkgCache_Free(c, c->pkgCache);
    Gestalt_SetTestSystemVersion(10, 5, 8, TRUE);
    ASSERT_EQ(CDS_SUCCESS, CdsPkgCache_New(c, &c->pkgCache));
    EXPECT_EQ(nullptr, c->pkgCache);
    EXPECT_EQ(CDS_INSTALLED_NONE, StateOf(evil.c_str(), NULL, {3, 0, 0}, 0));
    EXPECT_EQ(CDS_INSTALLED_MATCH, StateOf("com.ombrix.old", "old.pkg", {2, 0, 0}, 0));

    Gestalt_SetTestSystemVersion(10, 6, 0, TRUE);
    unlink((root_ + "/Library/Receipts/InstallHistory.plist").c_str());
    EXPECT_EQ(CDS_INSTALLER_ERROR, CdsPkgCache_New(c, &c->pkgCache));
}

TEST_F(CdsInstallTest, FailuresReportTheirCauseAndTheQueueGoesOn)
{
    Part escape = Exe("escape", "exit 0");
    escape.payloadName = "../../bin/sh";
    escape.payload = "";
    Part linked = Exe("linked", "");
    linked.payload = "";
    Part unknown = Exe("unknown", "exit 0");
    unknown.contentType = "ombrix/other";
    CdsBulletin *untrusted = Bulletin("untrusted", {Exe("u", "exit 0")});
    untrusted->trustedSource = FALSE;
    struct {
        CdsBulletin *bulletin;
        CdsResult result;
        int state;
        int exitCode;
    } cases[] = {
        {Bulletin("exit3", {Exe("e", "exit 3")}), CDS_BULLETIN_INSTALL_ERROR, CDS_INSTALLER_FAILED,
         3},
        {Bulletin("killed", {Exe("k", "kill -9 $$")}), CDS_BULLETIN_INSTALL_ERROR,
         CDS_INSTALLER_TERMINATED, 9},
        {Bulletin("second", {Exe("a", "exit 0"), Exe("b", "exit 4"), Exe("c", "exit 0")}),
         CDS_BULLETIN_INSTALL_ERROR, CDS_INSTALLER_FAILED, 4},
        {Bulletin("escape", {escape}), CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR, 0, 0},
        {Bulletin("linked", {linked}), CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR, 0, 0},
        {Bulletin("unknown", {unknown}), CDS_COMPONENT_CONTENT_ERROR, 0, 0},
        {untrusted, CDS_HTTP_CERTIFICATE_ERROR, 0, 0},
    };
    // A payload that is a link to a program outside its folder.
    CdsComponent *link = (CdsComponent *)bulletins_[5]->location->components->data;
    ASSERT_EQ(0, symlink("/bin/true", (std::string(link->payloadDir) + "/run.sh").c_str()));
    for (const auto &t : cases) {
        Install(t.bulletin);
    }
    CdsInstallQueue_Run(client_.get());
    std::vector<Event> ends = RunQueue();
    ASSERT_EQ(G_N_ELEMENTS(cases), ends.size());
    for (size_t i = 0; i < ends.size(); i++) {
        SCOPED_TRACE(ends[i].bulletin);
        EXPECT_EQ(cases[i].bulletin->id, ends[i].bulletin);
        EXPECT_EQ(CDS_PROGRESS_INSTALL_FAILED, ends[i].kind);
        EXPECT_EQ(cases[i].result, ends[i].info.value0);
        EXPECT_EQ(cases[i].state, ends[i].info.value1);
        EXPECT_EQ(cases[i].exitCode, ends[i].info.value2);
    }
    EXPECT_TRUE(client_.Logged("Deferring install for exit3 while another install completes."));
    EXPECT_EQ(0, client_.CountContaining("Beginning next install in bulletin: c"));
}

TEST_F(CdsInstallTest, PrivilegedInstallsEndAtTheirOutput)
{
    // Root holds the right at once; others confirm through the prompt.
    AuthorizationSetPromptHook([](const char *, const char *) -> Bool { return TRUE; });
    Part noAdmin =
        Pkg("na", "1.0.0", R"("installer: This package requires authentication to install.")");
    noAdmin.admin = true;
    Part silent = Pkg("silent", "1.0.0", R"("installer:%0.5")");
    silent.admin = true;
    Install(Bulletin("noAdmin", {noAdmin}));
    Install(Bulletin("silent", {silent}));
    CdsInstallQueue_Run(client_.get());
    EXPECT_NE(nullptr, client_.get()->authorization);
    std::vector<Event> ends = RunQueue();
    ASSERT_EQ(2u, ends.size());
    EXPECT_EQ(CDS_BULLETIN_INSTALL_ERROR, ends[0].info.value0);
    EXPECT_EQ(CDS_INSTALLER_NOT_ADMIN, ends[0].info.value1);
    EXPECT_EQ(1, ends[0].info.value2);
    // No end line and no process to wait for: the end of the output ends the watch.
    EXPECT_EQ(CDS_INSTALLER_FAILED, ends[1].info.value1);
    EXPECT_EQ(-1, ends[1].info.value2);
    EXPECT_EQ(0, client_.fdCount());
    EXPECT_EQ(nullptr, client_.get()->authorization) << "released after the last bulletin";
}

// Freeing the client ends the installer watches it holds, whether the job is still queued or was
// dropped by an abort while its installer went on: no timer is left to fire into the freed client.
TEST_F(CdsInstallTest, FreeingTheClientEndsItsInstallerWatches)
{
    struct {
        const char *name;
        bool abortFirst;
    } cases[] = {{"running", false}, {"aborted", true}};
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        std::string pidFile = client_.tmpDir() + "/" + t.name + ".pid";
        CdsBulletin *b = Bulletin(t.name, {Exe(std::string(t.name) + "c",
                                               "echo $$ >" + pidFile + ".new && mv " + pidFile +
                                                   ".new " + pidFile + " && exec sleep 60")});
        CdsClientOps ops = cdstest::TestClient::Ops(Record, NULL);
        CdsClient *client =
            CdsClient_New("ombrix", "1.2.3", "/host", (client_.tmpDir() + "/ws").c_str(), &ops);
        ASSERT_NE(nullptr, client);
        CdsInstallJob *job = CdsInstallJob_New(client, b, NULL);
        CdsInstallQueue_Add(client, job);
        CdsInstallQueue_Run(client);
        ASSERT_TRUE(job->running);
        ASSERT_NE(nullptr, job->process);
        if (t.abortFirst) {
            CdsClientAbortInstalls(client, b);
            CdsInstallJobOnInstaller(job, CDS_INSTALLER_RUNNING, 10, -1);  // drops the job
            ASSERT_EQ(nullptr, client->installQueue);
        }
        struct stat st;
        ASSERT_TRUE(client_.Run([&] { return stat(pidFile.c_str(), &st) == 0; }));
        FILE *f = fopen(pidFile.c_str(), "r");
        ASSERT_NE(nullptr, f);
        int pid = 0;
        ASSERT_EQ(1, fscanf(f, "%d", &pid));
        fclose(f);
        ASSERT_EQ(0, kill(pid, 0));
        CdsClient_Free(client);
        // A watch left in place fires into the freed client while the loop waits here.
        EXPECT_TRUE(client_.Run([&] { return kill(pid, 0) != 0 && errno == ESRCH; }))
            << "the installer is ended and reaped";
    }
}

}  // namespace
