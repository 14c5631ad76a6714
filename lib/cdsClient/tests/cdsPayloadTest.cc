// The payload pipeline against the repository peer over HTTPS: transfer, digest, extraction.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsPayload.h"
#include "cdsRepoPeer.h"
#include "cdsTarFixture.h"
#include "cdsTestClient.h"
#include "systemConfiguration.h"

namespace {

struct Event {
    CdsProgress kind;
    CdsProgressInfo info;
};

std::vector<Event> *events;

void Record(CdsClient *, CdsBulletin *, CdsProgress kind, const CdsProgressInfo *info, void *)
{
    events->push_back({kind, info != NULL ? *info : CdsProgressInfo{}});
}

std::string Sha256(const std::string &path)
{
    gchar *out = NULL;
    const char *argv[] = {"sha256sum", path.c_str(), NULL};
    g_spawn_sync(NULL, (gchar **)argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &out, NULL, NULL,
                 NULL);
    std::string digest = out != NULL ? std::string(out, 64) : "";
    g_free(out);
    return digest;
}

class CdsPayloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events = &events_;
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        CdsClient *c = client_.get();
        c->workspace = g_strdup((client_.tmpDir() + "/ws").c_str());
        mkdir(c->workspace, 0700);
        c->progressTable = CdsProgressTable_New(Record, NULL);
        c->http = CdsHttp_New(c);
        CdsHttp_SetCertificateFile(c->http, certs_.ca.certFile.c_str());
        CdsHttp_SetVerifyCert(c->http, TRUE);
    }

    void TearDown() override
    {
        CdsClient *c = client_.get();
        CdsHttp_Free(c->http);
        g_hash_table_destroy(CdsProgressTable_Free(c->progressTable));
        for (CdsBulletin *b : bulletins_) {
            for (GList *l = b->location->components; l != NULL; l = l->next) {
                CdsComponent_RemovePayloadDir(c, (CdsComponent *)l->data);
            }
            CdsBulletin_Free(b);
        }
        g_free(c->workspace);
        SCDynamicStore_ClearTestProxies();
    }

    // A payload archive served by the repository as name, made by GNU tar.
    std::string ServeArchive(const std::string &name, const std::string &file)
    {
        std::string src = client_.tmpDir() + "/src-" + name;
        EXPECT_EQ(0, system(("mkdir -p " + src + " && printf '" + file + "' > " + src +
                             "/setup.sh && tar --format=ustar -C " + src + " -cf " + repo_.root() +
                             "/" + name + " setup.sh")
                                .c_str()));
        return repo_.root() + "/" + name;
    }

    CdsBulletin *Bulletin(const std::string &id, const std::vector<std::string> &names,
                          const std::vector<std::string> &digests)
    {
        CdsBulletin *b = g_new0(CdsBulletin, 1);
        b->id = g_strdup(id.c_str());
        b->trustedSource = TRUE;
        b->location = g_new0(CdsLocation, 1);
        b->location->baseURL = g_strdup(repo_.Url("/").c_str());
        b->location->metadataDir = g_strdup("");
        for (size_t i = 0; i < names.size(); i++) {
            CdsComponent *c = g_new0(CdsComponent, 1);
            c->id = g_strdup(names[i].c_str());
            c->bulletin = b;
            c->format = g_strdup("tar");
            c->payload = g_strdup("setup.sh");
            c->pathType = CDS_PATH_RELATIVE_VENDOR;
            c->remotePath = g_strdup(names[i].c_str());
            c->secureDownload = TRUE;
            c->checksumType = CDS_CHECKSUM_SHA256;
            c->checksum = g_strdup(digests[i].c_str());
            c->packedSize = 10240;
            b->location->components = g_list_append(b->location->components, c);
            b->componentCount++;
        }
        bulletins_.push_back(b);
        return b;
    }

    // The bulletin's last report once the pipeline has nothing left to do.
    Event Download(CdsBulletin *b, CdsResult *started = NULL)
    {
        events_.clear();
        CdsResult result = CdsClient_DownloadBulletin(client_.get(), b, NULL);
        if (started != NULL) {
            *started = result;
        }
        if (result != CDS_SUCCESS) {
            return {CDS_PROGRESS_UNKNOWN, {}};
        }
        client_.Run([&] {
            return !events_.empty() && (events_.back().kind == CDS_PROGRESS_DOWNLOADED ||
                                        events_.back().kind == CDS_PROGRESS_DOWNLOAD_FAILED);
        });
        client_.Run([&] { return client_.fdCount() == 0; });
        return events_.back();
    }

    // Temporary files left in the client's temporary folder.
    int TempFiles()
    {
        int count = 0;
        GDir *dir = g_dir_open(client_.tmpDir().c_str(), 0, NULL);
        while (const char *name = g_dir_read_name(dir)) {
            count += g_str_has_prefix(name, "cdstmp_");
        }
        g_dir_close(dir);
        return count;
    }

    cdstest::TestClient client_;
    cdstest::RepoCerts certs_;
    cdstest::RepoPeer repo_{&certs_.server};
    std::vector<Event> events_;
    std::vector<CdsBulletin *> bulletins_;
};

TEST_F(CdsPayloadTest, ComponentsAreFetchedVerifiedAndUnpackedOverHttps)
{
    std::string a = Sha256(ServeArchive("a.tar", "echo a"));
    std::string b = Sha256(ServeArchive("b.tar", "echo b"));
    CdsBulletin *bulletin = Bulletin("two", {"a.tar", "b.tar"}, {a, b});
    CdsResult again = CDS_SUCCESS;
    ASSERT_EQ(CDS_SUCCESS, CdsClient_DownloadBulletin(client_.get(), bulletin, NULL));
    again = CdsClient_DownloadBulletin(client_.get(), bulletin, NULL);
    EXPECT_EQ(CDS_BULLETIN_DOWNLOAD_IN_PROGRESS_ERROR, again);
    client_.Run([&] { return !events_.empty() && events_.back().kind == CDS_PROGRESS_DOWNLOADED; });
    EXPECT_EQ(CDS_PROGRESS_START, events_.front().kind);
    int last = -1;
    for (const Event &e : events_) {
        if (e.kind == CDS_PROGRESS_DOWNLOADING) {
            EXPECT_GT(e.info.value0, last);
            last = e.info.value0;
        }
    }
    EXPECT_EQ(100, last);
    for (GList *l = bulletin->location->components; l != NULL; l = l->next) {
        char *path = NULL;
        ASSERT_TRUE(CdsComponent_HasPayload(client_.get(), (CdsComponent *)l->data, &path));
        struct stat st;
        ASSERT_EQ(0, stat(((CdsComponent *)l->data)->payloadDir, &st));
        EXPECT_EQ(0700u, st.st_mode & 0777);
        g_free(path);
    }
    EXPECT_EQ(0, TempFiles());

    // The payloads are there now: no transfer at all.
    repo_.SetFaults(R"({"/a.tar": {"status": 404}, "/b.tar": {"status": 404}})");
    EXPECT_EQ(CDS_PROGRESS_DOWNLOADED, Download(bulletin).kind);
}

TEST_F(CdsPayloadTest, StageFailuresReportTheirResultAndLeaveNothingBehind)
{
    std::string digest = Sha256(ServeArchive("ok.tar", "echo ok"));
    cdstest::WriteTestFile(repo_.root() + "/evil.tar",
                           cdstest::TarMember("../escaped", '0', "x") + std::string(1024, '\0'));
    std::string evil = Sha256(repo_.root() + "/evil.tar");
    gchar *upperText = g_ascii_strup(digest.c_str(), -1);
    std::string upper = upperText;
    g_free(upperText);
    struct {
        const char *name;
        CdsBulletin *bulletin;
        CdsResult result;
    } cases[] = {
        {"not found", Bulletin("missing", {"none.tar"}, {digest}), CDS_HTTP_NOT_FOUND_ERROR},
        {"digest mismatch", Bulletin("mismatch", {"ok.tar"}, {std::string(64, '0')}),
         CDS_COMPONENT_CHECKSUM_ERROR},
        {"upper-case digest", Bulletin("upper", {"ok.tar"}, {upper}), CDS_COMPONENT_CHECKSUM_ERROR},
        {"hostile archive", Bulletin("evil", {"evil.tar"}, {evil}), CDS_ARCHIVE_ERROR},
        {"bigger than packedSize", Bulletin("size", {"ok.tar"}, {digest}),
         CDS_COMPONENT_SIZE_ERROR},
    };
    ((CdsComponent *)cases[4].bulletin->location->components->data)->packedSize = 100;
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        Event end = Download(t.bulletin);
        EXPECT_EQ(CDS_PROGRESS_DOWNLOAD_FAILED, end.kind);
        EXPECT_EQ(t.result, end.info.value0);
        EXPECT_EQ(0, TempFiles());
    }
    EXPECT_NE(0, access((client_.get()->workspace + std::string("/escaped")).c_str(), F_OK));
    CdsComponent *hostile = (CdsComponent *)cases[3].bulletin->location->components->data;
    EXPECT_EQ(nullptr, hostile->payloadDir) << "a failed extraction removes its folder";

    CdsBulletin *untrusted = Bulletin("untrusted", {"ok.tar"}, {digest});
    untrusted->trustedSource = FALSE;
    EXPECT_EQ(CDS_HTTP_CERTIFICATE_ERROR,
              CdsClient_DownloadBulletin(client_.get(), untrusted, NULL));
    CdsBulletin *infoOnly = Bulletin("info", {}, {});
    EXPECT_EQ(CDS_BULLETIN_INFO_ONLY_ERROR,
              CdsClient_DownloadBulletin(client_.get(), infoOnly, NULL));
}

// A component failing first must not leave the bulletin's download alive once the others end.
TEST_F(CdsPayloadTest, AnEarlyFailureStillFreesTheDownloadWhenTheRestEnds)
{
    std::string digest = Sha256(ServeArchive("ok.tar", "echo ok"));
    CdsBulletin *b = Bulletin("early", {"gone.tar", "ok.tar"}, {digest, digest});
    CdsComponent *gone = (CdsComponent *)b->location->components->data;
    gone->pathType = CDS_PATH_ABSOLUTE;
    g_free(gone->remotePath);
    gone->remotePath = g_strdup(("file://" + client_.tmpDir() + "/gone.tar").c_str());
    events_.clear();
    ASSERT_EQ(CDS_SUCCESS, CdsClient_DownloadBulletin(client_.get(), b, NULL));
    std::vector<void *> jobs;
    CdsHttp_FindActiveTransfer(
        client_.get()->http,
        [](CdsHttp *, void *hookData, void *seen) {
            ((std::vector<void *> *)seen)->push_back(hookData);
            return (Bool)FALSE;
        },
        &jobs);
    ASSERT_EQ(1u, jobs.size()) << "the file:// transfer ends at once, the https one runs";
    ASSERT_STREQ("early", CdsClientDownloadBulletinId(jobs[0]));
    client_.Run(
        [&] { return CdsHttp_GetActiveCount(client_.get()->http) == 0 && client_.fdCount() == 0; });
    EXPECT_EQ(1, std::count_if(events_.begin(), events_.end(), [](const Event &e) {
                  return e.kind == CDS_PROGRESS_DOWNLOAD_FAILED;
              }));
    CdsComponent *ok = (CdsComponent *)b->location->components->next->data;
    EXPECT_TRUE(CdsComponent_HasPayload(client_.get(), ok, NULL)) << "the other one completed";
    EXPECT_EQ(nullptr, CdsClientDownloadBulletinId(jobs[0])) << "the download was never freed";
    EXPECT_EQ(0, TempFiles());
}

// Descriptor hooks whose calls the test makes one at a time, picking the file by its size.
struct Turns {
    struct Entry {
        int fd;
        CdsFdCallback callback;
        void *data;
    };
    static std::vector<Entry> entries;
    static Bool Add(int fd, int, Bool, CdsFdCallback callback, void *data)
    {
        entries.push_back({fd, callback, data});
        return TRUE;
    }
    static void Remove(int fd, int, Bool, CdsFdCallback callback, void *data)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->fd == fd && it->callback == callback && it->data == data) {
                entries.erase(it);
                return;
            }
        }
    }
    // Runs the readable call of a job reading a file of this size; false when none waits.
    static bool Turn(off_t size)
    {
        for (const Entry &e : entries) {
            struct stat st;
            if (fstat(e.fd, &st) == 0 && st.st_size == size) {
                Entry chosen = e;
                chosen.callback(chosen.data);
                return true;
            }
        }
        return false;
    }
};
std::vector<Turns::Entry> Turns::entries;

// An archive read to 100% has not yet ended: the bulletin completes only once every archive
// has, and no download file stays behind.
TEST_F(CdsPayloadTest, AComponentCountsAsUnpackedOnlyOnceItsArchiveEnded)
{
    // One member and no end records: its last record is read before the reader sees the end.
    std::string open = cdstest::TarMember("setup.sh", '0', "echo a");
    std::string ended = cdstest::TarMember("setup.sh", '0', "echo b") + std::string(1024, '\0');
    ASSERT_EQ(1024u, open.size());
    ASSERT_EQ(2048u, ended.size());
    std::string openPath = cdstest::WriteTestFile(repo_.root() + "/open.tar", open);
    std::string endedPath = cdstest::WriteTestFile(repo_.root() + "/ended.tar", ended);
    CdsBulletin *b =
        Bulletin("open", {"open.tar", "ended.tar"}, {Sha256(openPath), Sha256(endedPath)});
    for (GList *l = b->location->components; l != NULL; l = l->next) {
        CdsComponent *c = (CdsComponent *)l->data;
        c->pathType = CDS_PATH_ABSOLUTE;
        std::string url = "file://" + repo_.root() + "/" + c->remotePath;
        g_free(c->remotePath);
        c->remotePath = g_strdup(url.c_str());
    }
    CdsClient *client = client_.get();
    client->addFd = Turns::Add;
    client->removeFd = Turns::Remove;
    events_.clear();
    ASSERT_EQ(CDS_SUCCESS, CdsClient_DownloadBulletin(client, b, NULL));
    // The first archive's digest (two calls), then its header and its last record.
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(Turns::Turn(1024)) << i;
    }
    while (Turns::Turn(2048)) {
    }
    EXPECT_TRUE(std::none_of(events_.begin(), events_.end(), [](const Event &e) {
        return e.kind == CDS_PROGRESS_DOWNLOADED;
    })) << "complete while an archive was still being read";
    while (Turns::Turn(1024)) {
    }
    client->addFd = cdstest::TestClient::Ops(NULL, NULL).addFd;
    client->removeFd = cdstest::TestClient::Ops(NULL, NULL).removeFd;
    EXPECT_TRUE(Turns::entries.empty());
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(CDS_PROGRESS_DOWNLOADED, events_.back().kind);
    EXPECT_EQ(0, TempFiles());
    for (GList *l = b->location->components; l != NULL; l = l->next) {
        EXPECT_TRUE(CdsComponent_HasPayload(client, (CdsComponent *)l->data, NULL));
    }
}

TEST_F(CdsPayloadTest, PayloadNamesStayInsideTheirFolder)
{
    CdsBulletin *b = Bulletin("names", {"x.tar"}, {""});
    CdsComponent *c = (CdsComponent *)b->location->components->data;
    char *dir = CdsComponent_GetPayloadDir(client_.get(), c, TRUE);
    ASSERT_NE(nullptr, dir);
    cdstest::WriteTestFile(std::string(dir) + "/setup.sh", "x");
    ASSERT_EQ(0, symlink("/bin/sh", (std::string(dir) + "/link").c_str()));
    ASSERT_EQ(0, symlink("/bin", (std::string(dir) + "/bin").c_str()));
    struct {
        const char *payload;
        bool present;
    } cases[] = {
        {"setup.sh", true}, {"../../bin/sh", false}, {"/bin/sh", false}, {"link", false},
        {"bin/sh", false},  {"./setup.sh", false},   {"", false},
    };
    for (const auto &t : cases) {
        g_free(c->payload);
        c->payload = g_strdup(t.payload);
        EXPECT_EQ(t.present, (bool)CdsComponent_HasPayload(client_.get(), c, NULL)) << t.payload;
    }
    g_free(dir);
}

// Another user races the client for its workspace in a shared sticky folder (like /tmp): it
// plants its own folder or a link at the workspace's name, and tries to write into every
// folder it can open there. A payload folder is given out only inside this user's private
// workspace, and the other user never writes a file where an installer would run.
TEST_F(CdsPayloadTest, AnotherUserRacingForTheWorkspaceNeverReachesAPayloadFolder)
{
    struct passwd *other = getpwnam("nobody");
    if (geteuid() != 0 || other == NULL) {
        GTEST_SKIP() << "another user needs root";
    }
    const std::string shared = client_.tmpDir() + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, chmod(client_.tmpDir().c_str(), 0755));
    const std::string workspace = shared + "/ws", own = shared + "/others";
    CdsClient *client = client_.get();
    g_free(client->workspace);
    client->workspace = g_strdup(workspace.c_str());

    int stop[2], report[2];
    ASSERT_EQ(0, pipe(stop));
    ASSERT_EQ(0, pipe(report));
    pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        close(stop[1]);
        close(report[0]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        if (setgid(other->pw_gid) != 0 || setuid(other->pw_uid) != 0) {
            _exit(2);
        }
        mkdir(own.c_str(), 0777);
        unsigned long planted = 0, breaches = 0;
        char byte;
        for (unsigned long round = 0; round < 20000000 && read(stop[0], &byte, 1) < 0; round++) {
            // Its own folder, or a link to one, at the workspace's name.
            if ((round % 2 == 0 ? mkdir(workspace.c_str(), 0777)
                                : symlink(own.c_str(), workspace.c_str())) == 0) {
                planted++;
            }
            DIR *dir = opendir(workspace.c_str());
            if (dir == NULL) {
                continue;
            }
            struct stat st;
            bool theirs = fstat(dirfd(dir), &st) == 0 && st.st_uid != other->pw_uid;
            while (struct dirent *e = readdir(dir)) {
                std::string file = workspace + "/" + e->d_name + "/setup.sh";
                int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0777);
                if (fd >= 0) {
                    breaches += theirs;
                    close(fd);
                }
            }
            closedir(dir);
        }
        unsigned long counts[2] = {planted, breaches};
        _exit(write(report[1], counts, sizeof counts) == (ssize_t)sizeof counts ? 0 : 3);
    }
    close(stop[0]);
    close(report[1]);

    CdsBulletin *b = Bulletin("race", {"x.tar"}, {"setup.sh"});
    CdsComponent *c = (CdsComponent *)b->location->components->data;
    int given = 0, refused = 0;
    for (int i = 0; i < 400; i++) {
        char *dir = CdsComponent_GetPayloadDir(client, c, TRUE);
        struct stat ws, st;
        if (dir == NULL) {
            // Refused only when what holds the name is not this user's private folder.
            ASSERT_EQ(0, lstat(workspace.c_str(), &ws));
            EXPECT_TRUE(!S_ISDIR(ws.st_mode) || ws.st_uid != geteuid() ||
                        (ws.st_mode & 077) != 0);
            refused++;
        } else {
            ASSERT_EQ(0, lstat(workspace.c_str(), &ws));
            EXPECT_TRUE(S_ISDIR(ws.st_mode));
            EXPECT_EQ(geteuid(), ws.st_uid);
            EXPECT_EQ(0700u, ws.st_mode & 07777);
            ASSERT_EQ(0, lstat(dir, &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(geteuid(), st.st_uid);
            EXPECT_EQ(0700u, st.st_mode & 07777);
            EXPECT_EQ(workspace + "/", std::string(dir).substr(0, workspace.size() + 1));
            cdstest::WriteTestFile(std::string(dir) + "/setup.sh", "payload");
            EXPECT_TRUE(CdsComponent_HasPayload(client, c, NULL));
            EXPECT_EQ("payload", ombrix::test::ReadFile(std::string(dir) + "/setup.sh"));
            EXPECT_EQ(CDS_SUCCESS, CdsComponent_RemovePayloadDir(client, c));
            given++;
        }
        // The name is free again for both sides after the other's plant, and now and then
        // after this user's own workspace.
        if (dir == NULL || i % 4 == 0) {
            std::error_code ec;
            std::filesystem::remove_all(workspace, ec);
        }
        g_free(dir);
    }
    close(stop[1]);
    unsigned long counts[2] = {0, 0};
    EXPECT_EQ((ssize_t)sizeof counts, read(report[0], counts, sizeof counts));
    close(report[0]);
    int status = -1;
    ASSERT_EQ(racer, waitpid(racer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(0u, counts[1]) << "the other user wrote into a folder of this user's";
    EXPECT_EQ(400, given + refused);
    EXPECT_GT(given, 0);
    RecordProperty("planted", (int)counts[0]);
}

}  // namespace
