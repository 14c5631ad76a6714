// Shared files and shared permissions given to a tree: which items count as shared, and a
// tree made shared after a shared folder, a private or sticky one changing nothing, and links
// inside the tree never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "foundationText.h"
#include "foundationValues.h"
#include "testSupport.h"
#include "vmSharedPermissions.h"

using ns::String;

namespace {

// The permission bits of the item itself; -1 when there is none, -2 for a link.
int ModeOf(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    return S_ISLNK(st.st_mode) ? -2 : (int)(st.st_mode & 07777);
}

std::string Made(const ombrix::test::TempDir &dir, const std::string &rel, mode_t mode)
{
    const std::string path = dir.write(rel, "x");
    EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
    return path;
}

std::string Folder(const ombrix::test::TempDir &dir, const std::string &rel, mode_t mode)
{
    const std::string path = dir.file(rel);
    EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
    return path;
}

std::string Link(const ombrix::test::TempDir &dir, const std::string &rel,
                 const std::string &target)
{
    const std::string path = dir.file(rel);
    EXPECT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
    return path;
}

TEST(VMSharedPermissionsTest, SharedMeansReadAndWriteForEveryoneOnTheItemItself)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    const std::string shared = Made(dir, "shared", 0666);
    Made(dir, "private", 0644);
    Made(dir, "everyoneButExecute", 0766);
    Made(dir, "noGroupWrite", 0646);
    Folder(dir, "open", 0777);
    Folder(dir, "sticky", 01777);
    Folder(dir, "closed", 0755);
    Link(dir, "linkToShared", shared);
    Link(dir, "linkToOpen", dir.file("open"));
    Link(dir, "dangling", dir.file("nothing"));
    const struct {
        const char *name;
        bool shared;
    } cases[] = {
        {"shared", true},        {"private", false},      {"everyoneButExecute", true},
        {"noGroupWrite", false}, {"open", true},          {"sticky", false},
        {"closed", false},       {"linkToShared", false}, {"linkToOpen", false},
        {"dangling", false},     {"nothing", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.shared, isSharedFileAtPath(String(dir.file(c.name)))) << c.name;
    }
    EXPECT_FALSE(isSharedFileAtPath(nullptr));
}

// A bundle below a model folder: folders, a plain file, an executable, and links that lead out
// of the tree to a private folder and file, or nowhere.
class SharedTree {
public:
    explicit SharedTree(mode_t parentMode)
    {
        Folder(dir, "parent", parentMode);
        Folder(dir, "open", 0777);
        Folder(dir, "outside", 0700);
        Made(dir, "outside/secret", 0600);
        Folder(dir, "parent/VM.ombrixvm", 0755);
        Made(dir, "parent/VM.ombrixvm/VM.rux", 0644);
        Made(dir, "parent/VM.ombrixvm/run.sh", 0700);
        Folder(dir, "parent/VM.ombrixvm/disks", 0700);
        Made(dir, "parent/VM.ombrixvm/disks/VM.vmdk", 0600);
        Link(dir, "parent/VM.ombrixvm/outFile", dir.file("outside/secret"));
        Link(dir, "parent/VM.ombrixvm/disks/outDir", dir.file("outside"));
        Link(dir, "parent/VM.ombrixvm/dangling", dir.file("nothing"));
        Link(dir, "parent/alias.ombrixvm", dir.file("parent/VM.ombrixvm"));
        Link(dir, "openLink", dir.file("open"));
    }
    std::map<std::string, int> modes() const
    {
        std::map<std::string, int> modes;
        for (const char *rel : {"parent/VM.ombrixvm", "parent/VM.ombrixvm/VM.rux",
                                "parent/VM.ombrixvm/run.sh", "parent/VM.ombrixvm/disks",
                                "parent/VM.ombrixvm/disks/VM.vmdk", "parent/VM.ombrixvm/outFile",
                                "parent/VM.ombrixvm/disks/outDir", "parent/VM.ombrixvm/dangling",
                                "parent/alias.ombrixvm", "outside", "outside/secret"}) {
            modes[rel] = ModeOf(dir.file(rel));
        }
        return modes;
    }

    ombrix::test::TempDir dir;
};

TEST(VMSharedPermissionsTest, ATreeTakesTheSharedPermissionsOfASharedModelOnly)
{
    NSAutoreleasePool pool;
    const std::map<std::string, int> untouched = SharedTree(0755).modes();
    std::map<std::string, int> sharedTree = untouched;
    for (const char *folder : {"parent/VM.ombrixvm", "parent/VM.ombrixvm/disks"}) {
        sharedTree[folder] = 0777;
    }
    sharedTree["parent/VM.ombrixvm/VM.rux"] = 0666;
    sharedTree["parent/VM.ombrixvm/run.sh"] = 0777;
    sharedTree["parent/VM.ombrixvm/disks/VM.vmdk"] = 0666;
    std::map<std::string, int> topOnly = untouched;
    topOnly["parent/VM.ombrixvm"] = 0777;

    struct Row {
        const char *what;
        mode_t parentMode;
        const char *path;
        const char *model;
        bool recursive;
        const std::map<std::string, int> &expected;
    };
    const Row rows[] = {
        {"a shared model", 0777, "parent/VM.ombrixvm", "parent", true, sharedTree},
        {"the shared modes, not the model's bits", 0776, "parent/VM.ombrixvm", "parent", true,
         sharedTree},
        {"without recursion", 0777, "parent/VM.ombrixvm", "parent", false, topOnly},
        {"a sticky model like /tmp", 01777, "parent/VM.ombrixvm", "parent", true, untouched},
        {"a private model", 0755, "parent/VM.ombrixvm", "parent", true, untouched},
        {"a link to a shared model", 0755, "parent/VM.ombrixvm", "openLink", true, untouched},
        {"a path that is a link", 0777, "parent/alias.ombrixvm", "parent", true, untouched},
        {"a missing path", 0777, "parent/none.ombrixvm", "parent", true, untouched},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SharedTree tree(row.parentMode);
        setSharedPermissions(String(tree.dir.file(row.path)), String(tree.dir.file(row.model)),
                             row.recursive);
        const std::map<std::string, int> modes = tree.modes();
        for (const auto &[rel, mode] : row.expected) {
            EXPECT_EQ(mode, modes.at(rel)) << rel << " is " << std::oct << modes.at(rel);
        }
        EXPECT_EQ(-1, ModeOf(tree.dir.file("parent/none.ombrixvm"))) << "nothing is made";
    }
    SharedTree tree(0777);
    setSharedPermissions(nullptr, String(tree.dir.file("parent")), true);
    setSharedPermissions(String(tree.dir.file("parent/VM.ombrixvm")), nullptr, true);
    EXPECT_EQ(untouched, tree.modes());
}

}  // namespace
