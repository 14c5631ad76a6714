// The remote host file system: datastores retrieved by Load, folders searched through the
// host's datastore browser, free space and file-name splitting.
#include <string>
#include <vector>

#include "cuiFilePath.h"
#include "cuiHostFSQOR.h"
#include "cuiRemoteHostFixture.h"
#include "gmorelProperty.h"

namespace {

GObject *NewFile(GType type, const char *path)
{
    return (GObject *)g_object_new(type, "path", path, nullptr);
}

GObject *NewDatastore(const char *name, gint64 freeSpace, gint64 maxFileSize)
{
    GObject *info =
        (GObject *)g_object_new(tessel_qor_datastore_info_get_type(), "name", name, "freeSpace",
                                freeSpace, "maxFileSize", maxFileSize, nullptr);
    GObject *datastore =
        (GObject *)g_object_new(tessel_qor_datastore_get_type(), "info", info, nullptr);
    g_object_unref(info);
    return datastore;
}

struct Outcome {
    int done = 0, aborted = 0;
    bool cancelled = false;
    std::string message;
    std::vector<std::pair<int, std::string>> entries;
    int diskKind = -1;
    gint64 freeSpace = -1;
    bool largeFiles = false;
    bool Ended() const { return done + aborted > 0; }
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &error) {
            aborted++;
            cancelled = c;
            message = error.what();
        };
    }
};

class CuiHostFSQORTest : public CuiRemoteHostTest {
public:
    cui::HostFS *OpenFS()
    {
        Opening opening = Open();
        EXPECT_NE(nullptr, opening.host) << opening.message;
        return opening.host != nullptr ? opening.host->GetHostFS() : nullptr;
    }
    // The search results of a folder holding these files (taken).
    void SetFolder(const char *path, std::initializer_list<GObject *> files)
    {
        GObject *results = (GObject *)g_object_new(
            tessel_qor_host_datastore_browser_search_results_get_type(), nullptr);
        SetArray(results, "file", files);
        for (GObject *file : files) {
            g_object_unref(file);
        }
        gmorel_test_datastore_browser_set_folder(inventory->datastoreBrowser, path, results);
        g_object_unref(results);
    }
    Outcome List(cui::HostFS *fs, const char *path, const char *pattern)
    {
        Outcome outcome;
        fs->ListDir(
            path, pattern,
            [&](const std::vector<cui::DirEntry> &entries) {
                outcome.done++;
                for (const auto &entry : entries) {
                    outcome.entries.emplace_back(entry.kind, entry.path.c_str());
                }
            },
            outcome.Abort());
        EXPECT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        return outcome;
    }
    Outcome DiskInfo(cui::HostFS *fs, const char *path)
    {
        Outcome outcome;
        fs->GetDiskInfo(path, nullptr, outcome.Abort(), [&](const cui::DiskInfo *info) {
            outcome.done++;
            outcome.diskKind = info->kind;
        });
        EXPECT_TRUE(RunUntil([&] { return outcome.Ended(); }));
        return outcome;
    }
    static Outcome FreeSpace(cui::HostFS *fs, const char *name)
    {
        Outcome outcome;
        fs->GetFreeSpace(name, outcome.Abort(), [&](int64 bytes, bool large) {
            outcome.done++;
            outcome.freeSpace = bytes;
            outcome.largeFiles = large;
        });
        EXPECT_TRUE(outcome.Ended());
        return outcome;
    }
    std::vector<std::string> LastPatterns()
    {
        GObject *spec = gmorel_test_datastore_browser_get_last_spec(inventory->datastoreBrowser);
        std::vector<std::string> patterns;
        if (spec == nullptr) {
            return {"(no search)"};
        }
        for (const auto &text : gmorel::GetTextsProperty(spec, "matchPattern")) {
            patterns.push_back(text.c_str());
        }
        Glib::RefPtr<Glib::Object> details = gmorel::GetObjectProperty(spec, "details");
        EXPECT_TRUE(details && gmorel::GetBoolProperty(details->gobj(), "fileType"));
        return patterns;
    }
};

TEST_F(CuiHostFSQORTest, AListingGivesFoldersAsTwoAndFilesAsOne)
{
    SetFolder("[datastore1] vms", {NewFile(tessel_qor_folder_file_info_get_type(), "sub"),
                                   NewFile(tessel_qor_file_info_get_type(), "a.rux"),
                                   NewFile(tessel_qor_vm_disk_file_info_get_type(), "disk.img")});
    SetFolder("[datastore1] empty", {});
    cui::HostFS *fs = OpenFS();
    ASSERT_NE(nullptr, fs);
    const struct {
        const char *path, *pattern;
        std::vector<std::string> patternsSent;
        std::vector<std::pair<int, std::string>> entries;
    } cases[] = {
        {"[datastore1] vms", "", {}, {{2, "sub"}, {1, "a.rux"}, {1, "disk.img"}}},
        {"[datastore1] vms", "*.rux", {"*.rux"}, {{2, "sub"}, {1, "a.rux"}, {1, "disk.img"}}},
        {"[datastore1] empty", "", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.pattern);
        Outcome outcome = List(fs, c.path, c.pattern);
        EXPECT_EQ(1, outcome.done);
        EXPECT_EQ(c.entries, outcome.entries);
        EXPECT_EQ(c.patternsSent, LastPatterns());
    }
}

TEST_F(CuiHostFSQORTest, FailedSearchesReachTheAbortSlot)
{
    SetFolder("[datastore1] vms", {NewFile(tessel_qor_file_info_get_type(), "a.rux")});
    cui::HostFS *fs = OpenFS();
    ASSERT_NE(nullptr, fs);
    const char *listFailed = "Unable to load a list of files from the server";
    const struct {
        const char *name;
        bool diskInfo;
        const char *path;
        const char *fault;  // set for the next search
        bool cancelled;
        const char *message;
    } cases[] = {
        {"list without result", false, "[datastore1] none", nullptr, false, listFailed},
        {"disk without result", true, "[datastore1] none", nullptr, false, listFailed},
        {"list fault", false, "[datastore1] vms", "No permission.", false, "No permission."},
        {"disk cancelled", true, "[datastore1] vms", "Cancelled.", true, "Cancelled."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != nullptr) {
            gmorel_test_fail_next(inventory->datastoreBrowser, "search", c.fault, c.cancelled);
        }
        Outcome outcome = c.diskInfo ? DiskInfo(fs, c.path) : List(fs, c.path, "");
        EXPECT_EQ(0, outcome.done);
        EXPECT_EQ(1, outcome.aborted);
        EXPECT_EQ(c.cancelled, outcome.cancelled);
        EXPECT_NE(std::string::npos, outcome.message.find(c.message)) << outcome.message;
    }
}

TEST_F(CuiHostFSQORTest, OnlyAListedVirtualDiskHasDiskInfo)
{
    SetFolder("[datastore1] vms/disk.img",
              {NewFile(tessel_qor_vm_disk_file_info_get_type(), "disk.img"),
               NewFile(tessel_qor_file_info_get_type(), "other")});
    SetFolder("[datastore1] vms/a.rux", {NewFile(tessel_qor_file_info_get_type(), "a.rux"),
                                         NewFile(tessel_qor_vm_disk_file_info_get_type(), "d")});
    SetFolder("[datastore1] vms/gone.img", {});
    cui::HostFS *fs = OpenFS();
    ASSERT_NE(nullptr, fs);
    const struct {
        const char *path;
        const char *message;  // null: done
    } cases[] = {
        {"[datastore1] vms/disk.img", nullptr},
        {"[datastore1] vms/a.rux", "File [datastore1] vms/a.rux is not a virtual disk"},
        {"[datastore1] vms/gone.img", "Disk file [datastore1] vms/gone.img was not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Outcome outcome = DiskInfo(fs, c.path);
        if (c.message == nullptr) {
            EXPECT_EQ(1, outcome.done);
            EXPECT_EQ(0, outcome.diskKind);
        } else {
            EXPECT_EQ(1, outcome.aborted);
            EXPECT_FALSE(outcome.cancelled);
            EXPECT_EQ(c.message, outcome.message);
        }
        EXPECT_EQ(std::vector<std::string>{}, LastPatterns());
    }
}

TEST_F(CuiHostFSQORTest, FreeSpaceAndLargeFilesByDatastore)
{
    const gint64 fourGiB = 4294967296LL;
    GObject *system = inventory->hostSystems[0];
    GObject *exact = NewDatastore("exact", 100, fourGiB);
    GObject *above = NewDatastore("above", 200, fourGiB + 1);
    GObject *sharedFirst = NewDatastore("shared", 1, fourGiB + 1);
    GObject *sharedLast = NewDatastore("shared", 2, fourGiB);
    SetArray(system, "datastore", {exact, above, sharedFirst, sharedLast});
    for (GObject *o : {exact, above, sharedFirst, sharedLast}) {
        g_object_unref(o);
    }
    cui::HostFS *fs = OpenFS();
    ASSERT_NE(nullptr, fs);
    const struct {
        const char *name;
        gint64 freeSpace;
        bool large;
    } cases[] = {{"exact", 100, false}, {"above", 200, true}, {"shared", 2, false}};
    for (const auto &c : cases) {
        Outcome outcome = FreeSpace(fs, c.name);
        EXPECT_EQ(1, outcome.done) << c.name;
        EXPECT_EQ(c.freeSpace, outcome.freeSpace) << c.name;
        EXPECT_EQ(c.large, outcome.largeFiles) << c.name;
    }
    for (const char *name : {"datastore1", "Exact", ""}) {
        Outcome outcome = FreeSpace(fs, name);
        EXPECT_EQ(1, outcome.aborted) << name;
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(std::string("The datastore ") + name + " could not be found", outcome.message);
    }
}

// A server that lists no datastores, or answers the retrieval without a result, fails the
// opening.
TEST_F(CuiHostFSQORTest, AHostWithoutDatastoresDoesNotOpen)
{
    for (bool withResult : {false, true}) {
        SCOPED_TRACE(withResult ? "an empty list" : "no result");
        if (withResult) {
            hosts.onMade = nullptr;
            SetArray(inventory->hostSystems[0], "datastore", {});
        } else {
            hosts.onMade = [this] { gmorel_test_session_answer_next_retrieve(Session(), nullptr); };
        }
        Opening opening = Open();
        EXPECT_EQ(nullptr, opening.host);
        EXPECT_TRUE(opening.aborted);
        EXPECT_FALSE(opening.cancelled);
        EXPECT_EQ("Unable to load datastores from this host", opening.message);
    }
}

TEST_F(CuiHostFSQORTest, AFailedDatastoreRetrievalFailsTheOpening)
{
    hosts.onMade = [this] { gmorel_test_fail_next(Session(), "retrieve", "No access.", false); };
    Opening opening = Open();
    EXPECT_EQ(nullptr, opening.host);
    EXPECT_TRUE(opening.aborted);
    EXPECT_EQ(1, hosts.made);
    EXPECT_EQ("No access.", opening.message);
}

TEST(CuiHostFSQORSplitTest, FileNamesSplitIntoDirectoryBaseAndExtension)
{
    cui::FilePathPosix posix;
    cui::FilePathWin32 win32;
    const struct {
        const cui::FilePath *syntax;
        const char *path, *dir, *base, *extension;
    } cases[] = {
        {&posix, "/vms/a/b.c.rux", "/vms/a", "b.c", "rux"},
        {&posix, "/vms/a/name", "/vms/a", "name", ""},
        {&posix, "/vms/dir.d/name", "/vms/dir.d", "name", ""},
        {&posix, "/vms/a/trailing.", "/vms/a", "trailing", ""},
        {&win32, "C:\\vms\\x.y\\disk.img", "C:\\vms\\x.y", "disk", "img"},
    };
    for (const auto &c : cases) {
        utf::string dir, base, extension;
        cui::HostFSQOR::SplitFileName(*c.syntax, c.path, &dir, &base, &extension);
        EXPECT_EQ(c.dir, dir) << c.path;
        EXPECT_EQ(c.base, base) << c.path;
        EXPECT_EQ(c.extension, extension) << c.path;
    }
    utf::string dir, base, extension;
    EXPECT_THROW(cui::HostFSQOR::SplitFileName(posix, "", &dir, &base, &extension), cui::Error);
}

TEST_F(CuiHostFSQORTest, ParseFileNameAnswersAtOnceInTheHostsSyntax)
{
    cui::HostFS *fs = OpenFS();
    ASSERT_NE(nullptr, fs);
    std::vector<std::string> parts;
    fs->ParseFileName(
        "[datastore1] vms\\a.rux",
        [&](const utf::string &dir, const utf::string &base, const utf::string &extension) {
            parts = {dir.c_str(), base.c_str(), extension.c_str()};
        },
        cui::AbortSlot());
    EXPECT_EQ((std::vector<std::string>{"[datastore1] vms", "a", "rux"}), parts);

    // An empty path fails through the abort slot, not by an exception.
    Outcome outcome;
    fs->ParseFileName(
        "", [&](const utf::string &, const utf::string &, const utf::string &) { outcome.done++; },
        outcome.Abort());
    EXPECT_EQ(0, outcome.done);
    EXPECT_EQ(1, outcome.aborted);
}

}  // namespace
