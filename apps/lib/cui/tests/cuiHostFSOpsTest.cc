// The host file system's own operations (free names, existence, VM-file checks) over a
// back-end that lists and stats real files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cuiHostFS.h"
#include "cuiTestHostFS.h"
#include "cuiHostFixture.h"
#include "testSupport.h"

namespace {

using ombrix::test::TempDir;

// Lists and stats files of this machine at once, counting the listings.
class LocalFilesFS : public cui::test::FailingHostFS {
public:
    using cui::test::FailingHostFS::FailingHostFS;

    void ListDir(const utf::string &dir, const utf::string &, const ListDirDoneSlot &done,
                 const cui::AbortSlot &abort) override
    {
        listings++;
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) {
            abort(false, cui::Error(utf::string("cannot list ") + dir));
            return;
        }
        std::vector<cui::DirEntry> entries;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                entries.push_back({e->d_type == DT_DIR ? 2 : 1, name.c_str()});
            }
        }
        closedir(d);
        done(entries);
    }
    void Stat(const utf::string &path, const StatDoneSlot &done,
              const cui::AbortSlot &abort) override
    {
        statted.push_back(path.c_str());
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            abort(false, cui::Error("no such file"));
            return;
        }
        cui::StatInfo info;
        info.size = st.st_size;
        info.isFifo = S_ISFIFO(st.st_mode);
        info.isDir = S_ISDIR(st.st_mode);
        info.isReg = S_ISREG(st.st_mode);
        info.isLnk = S_ISLNK(st.st_mode);
        done(info);
    }

    int listings = 0;
    std::vector<std::string> statted;
};

// What one operation ended with.
struct Result {
    bool aborted = false;
    bool cancelled = false;
    bool done = false;
    std::string text;
    int kind = -1;
    bool ok = false;

    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted = true;
            cancelled = c;
            text = e.what();
        };
    }
    cui::HostFS::NameDoneSlot Name()
    {
        return [this](utf::string name) {
            done = true;
            text = name.c_str();
        };
    }
    cui::HostFS::PathKindDoneSlot Kind()
    {
        return [this](int k) {
            done = true;
            kind = k;
        };
    }
    cui::HostFS::CheckVMDirDoneSlot Check()
    {
        return [this](bool o, utf::string message) {
            done = true;
            ok = o;
            text = message.c_str();
        };
    }
};

class CuiHostFSOpsTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        fs = std::make_unique<LocalFilesFS>(Local());
    }
    void TearDown() override
    {
        fs.reset();
        CuiHostModelTest::TearDown();
    }
    void Touch(const std::string &name) { dir.write(name, ""); }
    void MakeSubdir(const std::string &name) { ASSERT_EQ(0, mkdir(dir.file(name).c_str(), 0755)); }

    TempDir dir;
    std::unique_ptr<LocalFilesFS> fs;
};

TEST_F(CuiHostFSOpsTest, FindAvailablePicksTheFirstFreeName)
{
    struct Case {
        const char *what;
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        unsigned startIndex;
        const char *expected;
    };
    const Case cases[] = {
        {"base name free, index never formatted", {"Other"}, {}, 4000000000u, "VM"},
        {"base and index 1 taken give index 2", {"VM 1"}, {"VM"}, 1, "VM 2"},
        {"names differing in case are different", {"vm"}, {}, 1, "VM"},
        {"case-different candidate is free", {"VM", "vm 1"}, {}, 1, "VM 1"},
        {"a directory counts like a file", {}, {"VM", "VM 5"}, 5, "VM 6"},
        {"the highest index tried", {"VM"}, {}, 2147483646u, "VM 2147483646"},
    };
    for (const Case &c : cases) {
        TempDir folder;
        for (const std::string &f : c.files) {
            folder.write(f, "");
        }
        for (const std::string &d : c.dirs) {
            ASSERT_EQ(0, mkdir(folder.file(d).c_str(), 0755));
        }
        Result r;
        fs->listings = 0;
        fs->FindAvailable(folder.path().c_str(), "VM", "VM %d", r.Name(), r.Abort(), c.startIndex);
        EXPECT_TRUE(r.done) << c.what << ": " << r.text;
        EXPECT_EQ(c.expected, r.text) << c.what;
        EXPECT_EQ(1, fs->listings) << c.what;
    }
}

TEST_F(CuiHostFSOpsTest, FindAvailableGivesUpPastTheIndexLimit)
{
    Touch("VM");
    for (unsigned start : {2147483647u, 4294967295u}) {
        Result r;
        fs->FindAvailable(dir.path().c_str(), "VM", "VM %d", r.Name(), r.Abort(), start);
        EXPECT_FALSE(r.done) << start;
        EXPECT_TRUE(r.aborted) << start;
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ("Unable to find available directory; giving up after trying 2147483647 times.",
                  r.text);
    }
}

TEST_F(CuiHostFSOpsTest, FindAvailablePassesAListingFailureOn)
{
    Result r;
    fs->FindAvailable(dir.file("missing").c_str(), "VM", "VM %d", r.Name(), r.Abort(), 1);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ("cannot list " + dir.file("missing"), r.text);
}

TEST_F(CuiHostFSOpsTest, CheckVMDirReportsTheFirstVMFile)
{
    struct Case {
        const char *what;
        std::vector<std::string> files;
        bool ok;
        const char *message;
    };
    const Case cases[] = {
        {"empty folder", {}, true, ""},
        {"other files only", {"notes.txt", "a.rux.bak", "disk.vmdk~"}, true, ""},
        {"a configuration", {"a.rux"}, false, "Existing .rux files were found"},
        {"a disk", {"disk.vmdk"}, false, "Existing .vmdk files were found"},
        {"a team", {"t.ruxa"}, false, "Existing .ruxa files were found"},
        {"a managed package", {"p.vmpl"}, false, "Existing .vmpl files were found"},
        {"suffixes compare exactly", {"A.RUX", "x.Vmdk"}, true, ""},
        {"the suffix alone is a name", {".rux"}, false, "Existing .rux files were found"},
    };
    for (const Case &c : cases) {
        TempDir folder;
        for (const std::string &f : c.files) {
            folder.write(f, "");
        }
        Result r;
        fs->CheckVMDir(folder.path().c_str(), r.Check());
        EXPECT_TRUE(r.done) << c.what;
        EXPECT_EQ(c.ok, r.ok) << c.what;
        EXPECT_EQ(c.message, r.text) << c.what;
    }
}

// Listing order decides between entries; within one entry ".rux" comes before ".vmdk".
class OrderedListingFS : public LocalFilesFS {
public:
    using LocalFilesFS::LocalFilesFS;
    void ListDir(const utf::string &, const utf::string &, const ListDirDoneSlot &done,
                 const cui::AbortSlot &) override
    {
        done(entries);
    }
    std::vector<cui::DirEntry> entries;
};

TEST_F(CuiHostFSOpsTest, CheckVMDirFollowsListingOrder)
{
    OrderedListingFS ordered(Local());
    ordered.entries = {{1, "readme"}, {1, "b.vmdk"}, {1, "a.rux"}};
    Result first;
    ordered.CheckVMDir("/any", first.Check());
    EXPECT_EQ("Existing .vmdk files were found", first.text);

    ordered.entries = {{1, "a.rux"}, {1, "b.vmdk"}};
    Result second;
    ordered.CheckVMDir("/any", second.Check());
    EXPECT_EQ("Existing .rux files were found", second.text);
}

TEST_F(CuiHostFSOpsTest, CheckVMDirOfAMissingFolderFindsNone)
{
    Result r;
    fs->CheckVMDir(dir.file("missing").c_str(), r.Check());
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ("", r.text);
}

TEST_F(CuiHostFSOpsTest, ValidateExistenceTellsWhatAPathIs)
{
    Touch("file");
    MakeSubdir("sub");
    ASSERT_EQ(0, symlink(dir.file("file").c_str(), dir.file("link").c_str()));
    struct Case {
        const char *what;
        std::string path;
        std::string base;
        int kind;
        std::string statted;
    };
    const Case cases[] = {
        {"absolute file", dir.file("file"), "/nowhere", cui::HostFS::PATH_FILE, dir.file("file")},
        {"absolute folder with trailing slash", dir.file("sub") + "/", "/nowhere",
         cui::HostFS::PATH_DIR, dir.file("sub")},
        {"relative name below the base", "file", dir.path(), cui::HostFS::PATH_FILE,
         dir.file("file")},
        {"relative path below the base", "sub/../link", dir.path(), cui::HostFS::PATH_LINK,
         dir.file("link")},
        {"missing file", "missing", dir.path(), cui::HostFS::PATH_NONE, dir.file("missing")},
    };
    for (const Case &c : cases) {
        Result r;
        fs->statted.clear();
        fs->ValidateExistence(c.path.c_str(), c.base.c_str(), r.Kind(), r.Abort());
        EXPECT_TRUE(r.done) << c.what << ": " << r.text;
        EXPECT_FALSE(r.aborted) << c.what;
        EXPECT_EQ(c.kind, r.kind) << c.what;
        EXPECT_EQ(std::vector<std::string>{c.statted}, fs->statted) << c.what;
    }
}

TEST_F(CuiHostFSOpsTest, ValidateExistenceRefusesAFifo)
{
    ASSERT_EQ(0, mkfifo(dir.file("pipe").c_str(), 0600));
    Result r;
    fs->ValidateExistence("pipe", dir.path().c_str(), r.Kind(), r.Abort());
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ("The path specifies an unknown filesystem type.", r.text);
}

// A back-end whose stat command cannot be built.
class ThrowingStatFS : public LocalFilesFS {
public:
    using LocalFilesFS::LocalFilesFS;
    void Stat(const utf::string &, const StatDoneSlot &, const cui::AbortSlot &) override
    {
        throw cui::Error(message);
    }
    utf::string message;
};

TEST_F(CuiHostFSOpsTest, ValidateExistenceReportsAnErrorWhilePreparing)
{
    ThrowingStatFS throwing(Local());
    for (const char *message : {"Host gone", ""}) {
        throwing.message = message;
        Result r;
        throwing.ValidateExistence("/a", "/", r.Kind(), r.Abort());
        EXPECT_TRUE(r.aborted) << message;
        EXPECT_EQ(
            *message != '\0' ? message : "Could not determine existence with the given paths.",
            r.text);
    }
}

TEST_F(CuiHostFSOpsTest, HostOperatingSystemDecidesRootAndRefusedCharacters)
{
    EXPECT_EQ("/", fs->GetRootPath());
    EXPECT_EQ("", fs->GetInvalidFileNameChars(true));
    EXPECT_EQ("", fs->GetInvalidFileNameChars(false));

    SetHostNode("info/os/type/", "win32");
    EXPECT_EQ("C:\\", fs->GetRootPath());
    EXPECT_EQ("\"*?<>|", fs->GetInvalidFileNameChars(true));
    EXPECT_EQ("\"\\/:*?<>|", fs->GetInvalidFileNameChars(false));
}

TEST_F(CuiHostFSOpsTest, RemoteConsolePathSitsBesideTheProgramUnlessSet)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string exe(self, n);
    std::string expected = exe.substr(0, exe.rfind('/')) + "/ombrix-remotemks";
    EXPECT_EQ(expected, std::string(fs->GetRemoteMKSPath().c_str()));

    fs->SetRemoteMKSPath("/opt/console");
    EXPECT_EQ("/opt/console", fs->GetRemoteMKSPath());
}

// The host's answers choose the path syntax: a host reporting Windows still gives the
// console beside this program.
TEST_F(CuiHostFSOpsTest, RemoteConsolePathOfAWindowsHost)
{
    SetHostNode("info/os/type/", "win32");
    std::string path = fs->GetRemoteMKSPath().c_str();
    EXPECT_NE(std::string::npos, path.find("ombrix-remotemks")) << path;
}

}  // namespace
