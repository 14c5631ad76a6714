// Getting Started names of a VM are opened only as documents: a regular, not executable
// file, a relative name inside the VM's folder with no ".." and no link leading out; folders,
// applications and programs are never opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "library/kxLibraryEntryViewController.h"
#include "testSupport.h"

namespace {

void Write(const std::string &path, mode_t mode)
{
    std::ofstream(path) << "text\n";
    chmod(path.c_str(), mode);
}

TEST(KXLibraryReadmeTest, OnlyDocumentsInsideTheVMAreOpened)
{
    ombrix::test::TempDir dir;
    const std::string vm = dir.path() + "/vm1.ombrixvm";
    const std::string outside = dir.path() + "/outside.txt";
    mkdir(vm.c_str(), 0755);
    mkdir((vm + "/docs").c_str(), 0755);
    mkdir((vm + "/Tool.app").c_str(), 0755);
    Write(vm + "/readme.txt", 0644);
    Write(vm + "/docs/guide.pdf", 0644);
    Write(vm + "/setup.sh", 0755);
    Write(outside, 0644);
    symlink(outside.c_str(), (vm + "/link.txt").c_str());
    symlink("docs/guide.pdf", (vm + "/inner.pdf").c_str());

    struct Case {
        std::string name;
        std::string opened;  // empty: not opened
    };
    const Case cases[] = {
        {"readme.txt", vm + "/readme.txt"},
        {"docs/guide.pdf", vm + "/docs/guide.pdf"},
        {"inner.pdf", vm + "/docs/guide.pdf"},
        {outside, outside},
        {"../outside.txt", ""},
        {"docs/../readme.txt", ""},
        {"link.txt", ""},
        {"setup.sh", ""},
        {vm + "/setup.sh", ""},
        {"Tool.app", ""},
        {"docs", ""},
        {"missing.txt", ""},
        {"", ""},
        {"/bin/sh", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.opened, KXLibraryReadmePathToOpen(vm, c.name));
    }
}

}  // namespace
