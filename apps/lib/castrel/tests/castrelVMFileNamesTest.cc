// A VM's file names by kind: the kinds in bit order, the files that exist only, the old
// configuration versions, and the arguments that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castrelTestEngine.h"
#include "castrelVMFileNames.h"
#include "diskLib.h"
#include "snapshot.h"

using namespace castrel_test;

namespace {

std::vector<std::string> Names(QuibHandle vm, uint32 kinds, int32 version, QuibError *outErr)
{
    char **names = NULL;
    int32 count = -1;
    *outErr = QuibVM_GetFileNames(vm, kinds, version, &names, &count);
    std::vector<std::string> out;
    for (int32 i = 0; i < count; i++) {
        out.push_back(names[i]);
        free(names[i]);
    }
    CHILD_CHECK((count > 0) == (names != NULL));
    free(names);
    return out;
}

struct FileNamesVM {
    explicit FileNamesVM(const std::string &extra = "")
    {
        // As the host services' start does.
        CHILD_CHECK(DiskLib_Init());
        Snapshot_Init(FALSE);
        cfg = home.dir().write("vm/guest.rux",
                               "config.version = \"8\"\n"
                               "virtualHW.version = \"7\"\n"
                               "scsi0.present = \"TRUE\"\n"
                               "scsi0:0.present = \"TRUE\"\n"
                               "scsi0:0.fileName = \"a.vmdk\"\n"
                               "scsi0:1.present = \"TRUE\"\n"
                               "scsi0:1.fileName = \"b.vmdk\"\n" +
                                   extra);
        dir = home.dir().file("vm");
        for (const char *disk : {"a.vmdk", "b.vmdk"}) {
            CHILD_CHECK(
                system(("qemu-img create -q -f vmdk '" + dir + "/" + disk + "' 1M").c_str()) == 0);
        }
        CHILD_CHECK(Open(engine.host, cfg, 0, &handle) == QUIB_OK);
    }
    ~FileNamesVM() { Quib_ReleaseHandle(handle); }
    ombrix::test::SandboxHome home;
    InlineEngine engine;
    std::string cfg, dir;
    QuibHandle handle = 0;
};

void Print(const std::vector<std::string> &names)
{
    for (const std::string &n : names) {
        fprintf(stderr, "  %s\n", n.c_str());
    }
}

}  // namespace

// Configuration (with the XML store the open wrote), disks and logs follow each other in bit
// order; files that do not exist (the second kept log, a suspended state) are left out, and
// a log beyond "log.keepold" is not named.
TEST(CastrelVMFileNamesTest, KindsAreListedInBitOrder)
{
    InChild([] {
        FileNamesVM v;
        v.home.dir().write("vm/guest.vmsd", ".encoding = \"UTF-8\"\n");
        v.home.dir().write("vm/ombrix.log", "");
        v.home.dir().write("vm/ombrix-0.log", "");
        v.home.dir().write("vm/ombrix-2.log", "");
        v.home.dir().write("vm/ombrix-3.log", "");
        std::string d = v.dir + "/";
        struct Case {
            uint32 kinds;
            std::vector<std::string> expected;
        } cases[] = {
            {0x1, {v.cfg, d + "guest.ruxf", d + "guest.vmsd"}},
            {0x2, {d + "a.vmdk", d + "b.vmdk"}},
            {0x4, {d + "ombrix.log", d + "ombrix-0.log", d + "ombrix-2.log"}},
            {0x8, {}},
            {0x4 | 0x2 | 0x1,
             {v.cfg, d + "guest.ruxf", d + "guest.vmsd", d + "a.vmdk", d + "b.vmdk",
              d + "ombrix.log", d + "ombrix-0.log", d + "ombrix-2.log"}},
            {0, {}},
        };
        for (const Case &c : cases) {
            QuibError err = QUIB_OK;
            std::vector<std::string> got = Names(v.handle, c.kinds, 8, &err);
            if (err != QUIB_OK || got != c.expected) {
                fprintf(stderr, "kinds 0x%x: error %d\n", c.kinds, (int)err);
                Print(got);
                _exit(1);
            }
        }
    });
}

// "log.keepold" = 0 keeps no predecessor; a relative "log.filename" is taken in the folder.
TEST(CastrelVMFileNamesTest, LogKeysNameTheLogFiles)
{
    InChild([] {
        FileNamesVM v("log.keepold = \"0\"\nlog.filename = \"run.log\"\n");
        v.home.dir().write("vm/run.log", "");
        v.home.dir().write("vm/run-0.log", "");
        QuibError err = QUIB_OK;
        std::vector<std::string> got = Names(v.handle, 0x4, 8, &err);
        CHILD_CHECK(err == QUIB_OK);
        CHILD_CHECK(got == std::vector<std::string>{v.dir + "/run.log"});
    });
}

TEST(CastrelVMFileNamesTest, RefusedCalls)
{
    InChild([] {
        FileNamesVM v;
        QuibError err = QUIB_OK;
        for (uint32 kinds : {0u, 0x1u, 0xfu}) {
            CHILD_CHECK(Names(v.handle, kinds, 6, &err).empty() &&
                        err == QUIB_E_INVALID_PROPERTY_VALUE);
        }
        int32 count = 0;
        char **names = NULL;
        CHILD_CHECK(QuibVM_GetFileNames(v.handle, 1, 8, NULL, &count) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibVM_GetFileNames(v.handle, 1, 8, &names, NULL) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibVM_GetFileNames(v.engine.host, 1, 8, &names, &count) ==
                    QUIB_E_INVALID_HANDLE);
        unlink(v.cfg.c_str());
        CHILD_CHECK(Names(v.handle, 0x2, 8, &err).empty() && err == QUIB_E_INVALID_HANDLE);
    });
}
