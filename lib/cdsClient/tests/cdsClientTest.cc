// Names, the progress table, proxy records, temporary files and the global start and end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cdsBulletin.h"
#include "cdsClient.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

TEST(CdsNames, EveryTableAndItsUnknownValues)
{
    struct Case {
        const char *(*name)(int);
        int value;
        const char *expected;
    } cases[] = {
        {CdsResult_ToString, 0, "CDS_SUCCESS"},
        {CdsResult_ToString, 30, "CDS_HTTP_PROXY_AUTHENTICATION_ERROR"},
        {CdsResult_ToString, 45, "CDS_COMPONENT_PAYLOAD_NOT_FOUND_ERROR"},
        {CdsResult_ToString, 46, "(unknown enum value)"},
        {CdsResult_ToString, -1, "(unknown enum value)"},
        {CdsProgress_ToString, 7, "CDS_PROGRESS_ABORTED"},
        {CdsProgress_ToString, 10, "(unknown enum value)"},
        {CdsInstallerState_ToString, 6, "CDS_INSTALLER_WOULD_DOWNGRADE"},
        {CdsInstallerState_ToString, 8, "(unknown enum value)"},
        {CdsProxyType_ToString, 2, "CDS_PROXY_SOCKS"},
        {CdsProxyType_ToString, 3, "(unknown enum value)"},
        {CdsLogLevel_ToString, 2, "WARNING"},
        {CdsLogLevel_ToString, 4, "(unknown enum value)"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.expected, c.name(c.value)) << c.value;
    }
    for (int value = 0; value <= 45; value++) {
        EXPECT_STRNE("(unknown enum value)", CdsResult_ToString(value)) << value;
    }
}

struct Reported {
    CdsBulletin *bulletin;
    CdsProgress kind;
};

std::vector<Reported> reports;

void RecordProgress(CdsClient *, CdsBulletin *bulletin, CdsProgress kind, const CdsProgressInfo *,
                    void *)
{
    reports.push_back({bulletin, kind});
}

TEST(CdsProgressTable, KeepsTheLastKindPerBulletin)
{
    reports.clear();
    CdsProgressTable *table = CdsProgressTable_New(RecordProgress, NULL);
    CdsBulletin bulletin = {};
    bulletin.id = (char *)"B1";
    EXPECT_EQ(CDS_PROGRESS_UNKNOWN, CdsProgressTable_Lookup(table, "B1"));

    CdsProgressTable_Report(table, NULL, &bulletin, CDS_PROGRESS_DOWNLOADING, NULL, NULL);
    CdsProgressTable_Report(table, NULL, &bulletin, CDS_PROGRESS_ABORTED, NULL, NULL);
    CdsProgressTable_Report(table, NULL, NULL, CDS_PROGRESS_START, NULL, NULL);

    EXPECT_EQ(CDS_PROGRESS_ABORTED, CdsProgressTable_Lookup(table, "B1"));
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(NULL, reports[2].bulletin);
    EXPECT_EQ(CDS_PROGRESS_START, reports[2].kind);
    GHashTable *map = CdsProgressTable_Free(table);
    EXPECT_EQ(1u, g_hash_table_size(map));
    g_hash_table_destroy(map);
    EXPECT_EQ(NULL, CdsProgressTable_Free(NULL));
}

TEST(CdsProxyRecord, CopiesItsStrings)
{
    char host[] = "proxy.server.example";
    CdsProxy *proxy = CdsProxy_New(CDS_PROXY_HTTP, host, 3128, NULL, "pw");
    host[0] = 'X';
    EXPECT_STREQ("proxy.server.example", proxy->host);
    EXPECT_EQ(NULL, proxy->user);
    EXPECT_STREQ("pw", proxy->password);
    CdsProxy_Free(proxy);
    CdsProxy_Free(NULL);
}

std::string TempName(const std::string &dir, int n)
{
    return dir + "/cdstmp_" + std::to_string(getpid()) + "_" + std::to_string(n);
}

// Each folder is a new one of this user alone, under a name nobody can tell beforehand.
TEST(CdsTempFiles, FoldersAreNewAndPrivate)
{
    TempDir dir;
    std::string first = TakeString(CdsUtil_MakeTempDir(dir.path().c_str()));
    std::string second = TakeString(CdsUtil_MakeTempDir(dir.path().c_str()));
    EXPECT_NE(first, second);
    for (const std::string &made : {first, second}) {
        ASSERT_EQ(dir.path() + "/cdstmp_", made.substr(0, dir.path().size() + 8)) << made;
        EXPECT_EQ(made.size(), dir.path().size() + 14) << made;
        struct stat st;
        ASSERT_EQ(0, lstat(made.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700u, st.st_mode & 07777);
        EXPECT_EQ(geteuid(), st.st_uid);
    }
    EXPECT_EQ(nullptr, CdsUtil_MakeTempDir("/nonexistent/folder"));
}

// A link planted at the next name must neither be followed nor counted as free.
TEST(CdsTempFiles, OpenNeverWritesThroughAPlantedLink)
{
    TempDir dir;
    std::string victim = dir.write("victim", "keep");
    ASSERT_EQ(0, symlink(victim.c_str(), TempName(dir.path(), 0).c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/dangling", TempName(dir.path(), 1).c_str()));

    char *path = NULL;
    FILE *file = CdsUtil_OpenTempFile(dir.path().c_str(), &path);
    ASSERT_NE(nullptr, file);
    fputs("data", file);
    fclose(file);
    EXPECT_EQ(TempName(dir.path(), 2), path);
    struct stat st;
    ASSERT_EQ(0, stat(path, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("keep", ReadFile(victim));
    g_free(path);

    EXPECT_EQ(nullptr, CdsUtil_OpenTempFile("/nonexistent/folder", NULL));
}

TEST(CdsGlobal, CountsStartsAndEnds)
{
    unsigned base = CdsClient_GlobalUseCount();
    if (base == 0) {
        CdsClient_GlobalCleanup();
        EXPECT_EQ(0u, CdsClient_GlobalUseCount());
    }
    CdsClient_GlobalInit();
    CdsClient_GlobalInit();
    EXPECT_EQ(base + 2, CdsClient_GlobalUseCount());
    CdsClient_GlobalCleanup();
    CdsClient_GlobalCleanup();
    EXPECT_EQ(base, CdsClient_GlobalUseCount());
}

}  // namespace
