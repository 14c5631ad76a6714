// The VM type's own properties: read from the configuration file, the VM's state, its
// property cache and its disks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "castrelTestEngine.h"
#include "castrelVMFileNames.h"
#include "castrelVMProperties.h"
#include "createParam.h"
#include "diskLib.h"
#include "keySafe.h"
#include "snapshot.h"
#include "vmhsVMCb.h"

using namespace castrel_test;

namespace {

// A stand-in for the VM's automation socket: the getters only ask whether there is one.
AsyncSocket *const kSomeSocket = (AsyncSocket *)&kSomeSocket;

// A VM opened from a configuration with the lines given, without DUDO.
struct OpenedVM {
    explicit OpenedVM(const std::string &lines)
    {
        cfg = home.dir().write("vm/guest.rux",
                               "config.version = \"8\"\nvirtualHW.version = \"7\"\n" + lines);
        CHILD_CHECK(Open(engine.host, cfg, 0, &handle) == QUIB_OK);
        vm = CastrelVMOfHandle(handle, &record);
        CHILD_CHECK(vm != NULL);
    }
    ~OpenedVM()
    {
        vm->ruxConnection->automationAsyncSocket = NULL;
        Quib_ReleaseHandle(handle);
    }
    ombrix::test::SandboxHome home;
    InlineEngine engine;
    std::string cfg;
    QuibHandle handle = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
};

std::string StringOf(QuibHandle vm, int id, QuibError *err = NULL)
{
    char *value = NULL;
    QuibError e = Quib_GetProperties(vm, id, &value, 0);
    if (err != NULL) {
        *err = e;
    }
    std::string out = value != NULL ? value : "<null>";
    free(value);
    return out;
}

// A sparse disk of 1 MiB made by the disk library, with "toolsVersion" when given.
void MakeDisk(const std::string &path, const char *toolsVersion)
{
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    p.adapterType = DISKLIB_ADAPTER_LSILOGIC;
    p.fileName = (char *)path.c_str();
    p.u.sparse.capacity = 2048;
    p.u.sparse.grainSize = 128;
    CHILD_CHECK(DiskLib_Create(&p, NULL, NULL) == DISKLIB_SUCCESS);
    if (toolsVersion != NULL) {
        DiskHandle disk = NULL;
        CHILD_CHECK(DiskLib_Open(path.c_str(), 0, NULL, &disk) == DISKLIB_SUCCESS);
        CHILD_CHECK(DiskLib_DBSet(disk, "toolsVersion", toolsVersion) == DISKLIB_SUCCESS);
        DiskLib_Close(disk);
    }
}

// expected, or for "first of 8192" the version of whichever of the disks a ("08192") and
// b ("8192") the VM's disk list names first.
std::string ExpectedVersion(QuibHandle vm, const std::string &expected)
{
    if (expected != "first of 8192") {
        return expected;
    }
    char **names = NULL;
    int32 count = 0;
    CHILD_CHECK(QuibVM_GetFileNames(vm, QUIB_VMFILES_DISKS, 8, &names, &count) == QUIB_OK);
    CHILD_CHECK(count == 3);
    std::string first;
    for (int32 i = 0; i < count; i++) {
        std::string name = names[i];
        if (first.empty() && (name.ends_with("/a.vmdk") || name.ends_with("/b.vmdk"))) {
            first = name.ends_with("/a.vmdk") ? "08192" : "8192";
        }
        free(names[i]);
    }
    free(names);
    return first;
}

}  // namespace

// Values from the configuration file, with the defaults of keys it lacks.
TEST(CastrelVMPropertiesTest, ConfigurationValuesAndTheirDefaults)
{
    struct Case {
        const char *lines;
        int32 vcpus, memory;
        const char *name, *guestOS;
        Bool inTeam, needReplay, allowFT;
    } cases[] = {
        {"", 1, 32, "", "", FALSE, FALSE, FALSE},
        {"numvcpus = \"2\"\nmemsize = \"512\"\ndisplayName = \"box\"\nguestOS = \"winxppro\"\n"
         "inVMTeam = \"TRUE\"\nmonitor.needReplay = \"TRUE\"\nreplay.allowFT = \"TRUE\"\n",
         2, 512, "box", "winxppro", TRUE, TRUE, TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        InChild([&] {
            OpenedVM opened(c.lines);
            int32 vcpus = 0, memory = 0, config = 0, hardware = 0;
            Bool inTeam = TRUE, needReplay = TRUE, allowFT = TRUE;
            CHILD_CHECK(Quib_GetProperties(opened.handle, 101, &vcpus, 106, &memory, 111, &config,
                                           112, &hardware, 128, &inTeam, 226, &needReplay, 260,
                                           &allowFT, 0) == QUIB_OK);
            CHILD_CHECK(vcpus == c.vcpus && memory == c.memory);
            CHILD_CHECK(config == 8 && hardware == 7);
            CHILD_CHECK(inTeam == c.inTeam && needReplay == c.needReplay && allowFT == c.allowFT);
            CHILD_CHECK(StringOf(opened.handle, 108) == c.name);
            CHILD_CHECK(StringOf(opened.handle, 109) == c.guestOS);
            CHILD_CHECK(StringOf(opened.handle, 103) == opened.cfg);
            CHILD_CHECK(StringOf(opened.handle, 127) == opened.home.dir().file("vm/guest.ruxf"));
        });
    }
}

TEST(CastrelVMPropertiesTest, AManagedVMHasTheManagedName)
{
    InChild([] {
        OpenedVM opened("displayName = \"box\"\npolicy.vm.managedVM = \"TRUE\"\n");
        CHILD_CHECK(StringOf(opened.handle, 108) == "box");
        opened.home.dir().write("vm/guest.vmpl", "");
        CHILD_CHECK(StringOf(opened.handle, 108) == "KORU Instance");
    });
}

// Hot-add activity and memory sizes come from the running VM's cache: missing values have
// their defaults, and a VM without connection reports nothing active.
TEST(CastrelVMPropertiesTest, ValuesOfTheRunningVM)
{
    struct Case {
        const char *name;
        bool connected;
        bool cached;  // the VM process reported the values (FALSE, 256)
        Bool cpuHotAdd, devicePlug, memoryHotAdd, cpuHotRemove, memoryHotRemove;
        QuibError memoryError;
        int64 memory;
        int32 growStep;
    } cases[] = {
        {"not connected", false, true, FALSE, FALSE, FALSE, FALSE, FALSE, QUIB_OK, 0, 0},
        {"connected, nothing reported", true, false, TRUE, TRUE, TRUE, TRUE, FALSE,
         QUIB_E_VM_NOT_RUNNING, 0, 32},
        {"connected, reported", true, true, FALSE, FALSE, FALSE, FALSE, FALSE, QUIB_OK, 256, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            OpenedVM opened("");
            QuibPropertyList *cache = opened.record->propertyCache;
            if (c.cached) {
                for (int id : {234, 241, 244, 252, 246}) {
                    QuibPropertyList_SetBool(cache, id, FALSE);
                }
                QuibPropertyList_SetInt64(cache, 249, 256);
                QuibPropertyList_SetInt64(cache, 250, 256);
                QuibPropertyList_SetInteger(cache, 251, 4);
            }
            opened.vm->ruxConnection->automationAsyncSocket = c.connected ? kSomeSocket : NULL;
            CastrelHandleState *r = opened.record;
            Bool flags[5] = {TRUE, TRUE, TRUE, TRUE, TRUE};
            const int ids[5] = {234, 241, 244, 252, 246};
            for (int i = 0; i < 5; i++) {
                CHILD_CHECK(QuibVM_GetBoolProperty(r, ids[i], &flags[i]) == QUIB_OK);
            }
            CHILD_CHECK(flags[0] == c.cpuHotAdd && flags[1] == c.devicePlug &&
                        flags[2] == c.memoryHotAdd && flags[3] == c.cpuHotRemove &&
                        flags[4] == c.memoryHotRemove);
            for (int id : {249, 250}) {
                int64 memory = -1;
                CHILD_CHECK(QuibVM_GetInt64Property(r, id, &memory) == c.memoryError);
                CHILD_CHECK(memory == c.memory);
            }
            int32 step = -1;
            CHILD_CHECK(QuibVM_GetIntegerProperty(r, 251, &step) == QUIB_OK && step == c.growStep);
            Bool enabled = FALSE;
            CHILD_CHECK(QuibVM_GetBoolProperty(r, 240, &enabled) == QUIB_OK && enabled);
        });
    }
}

// State flags read from the VM's runtime state.
TEST(CastrelVMPropertiesTest, StateFlags)
{
    InChild([] {
        OpenedVM opened("");
        CastrelVMRuntimeState *runtime = opened.vm->ruxConnection;
        runtime->powerState = CASTREL_VM_POWERED_ON | CASTREL_VM_CONFIRMED_RUNNING;
        runtime->recordReplayState = 0x2;
        Bool running = FALSE, recording = TRUE, replaying = FALSE;
        int32 power = 0, rr = 0;
        CHILD_CHECK(Quib_GetProperties(opened.handle, 196, &running, 236, &recording, 237,
                                       &replaying, 129, &power, 224, &rr, 0) == QUIB_OK);
        CHILD_CHECK(running && !recording && replaying);
        CHILD_CHECK(power == (int32)runtime->powerState && rr == 2);
        // The uptime counts from the start time the VM process reported.
        int64 uptime = -1;
        QuibPropertyList_SetInt64(opened.record->propertyCache, 205, (int64)time(NULL) - 100);
        CHILD_CHECK(Quib_GetProperties(opened.handle, 205, &uptime, 0) == QUIB_OK);
        CHILD_CHECK(uptime >= 100 && uptime < 160);
        runtime->powerState = CASTREL_VM_POWERED_OFF;
        runtime->recordReplayState = 0;
    });
}

// The snapshot cache mode takes 0 to 3; anything else is refused and changes nothing.
TEST(CastrelVMPropertiesTest, SnapshotCacheModes)
{
    InChild([] {
        OpenedVM opened("");
        CastrelHandleState *r = opened.record;
        struct Case {
            int32 mode;
            QuibError expected;
            uint32 after;
        } cases[] = {{1, QUIB_OK, 1},
                     {3, QUIB_OK, 3},
                     {4, QUIB_E_INVALID_ARG, 3},
                     {-1, QUIB_E_INVALID_ARG, 3},
                     {0, QUIB_OK, 0}};
        for (const Case &c : cases) {
            CHILD_CHECK(QuibVM_SetIntegerProperty(r, 232, c.mode) == c.expected);
            CHILD_CHECK(opened.vm->snapshotCacheMode == c.after);
            int32 read = -1;
            CHILD_CHECK(QuibVM_GetIntegerProperty(r, 232, &read) == QUIB_OK &&
                        read == (int32)c.after);
        }
    });
}

// The shares path of the guest's tools, or the old default for the guest's system.
TEST(CastrelVMPropertiesTest, SharedFoldersSharesPath)
{
    struct Case {
        const char *toolsVersion;
        const char *reported;  // NULL: not in the cache
        const char *osVersion;
        QuibError expected;
        const char *path;
    } cases[] = {
        {"8.1", NULL, "Microsoft Windows XP Professional", QUIB_OK, "\\\\.host\\Shared Folders"},
        {"8.1", "", "Ubuntu Linux 8.04", QUIB_OK, "/mnt/hgfs"},
        {"8.1", NULL, "Solaris 10", QUIB_OK, ""},
        {"8.1", "/shares", "Microsoft Windows XP Professional", QUIB_OK, "/shares"},
        {"", "/shares", "Ubuntu Linux 8.04", QUIB_OK, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.osVersion);
        InChild([&] {
            OpenedVM opened("");
            QuibPropertyList *cache = opened.record->propertyCache;
            QuibPropertyList_SetString(cache, 4500, c.toolsVersion);
            if (c.reported != NULL) {
                QuibPropertyList_SetString(cache, 4525, c.reported);
            }
            QuibPropertyList_SetString(cache, 4503, c.osVersion);
            char *value = (char *)"stale";
            QuibError err = QuibVM_GetStringProperty(opened.record, 4525, &value);
            std::string got = value != NULL ? value : "<null>";
            free(value);
            CHILD_CHECK(err == c.expected);
            CHILD_CHECK(got == c.path);
        });
    }
}

// The tools version of a VM that is off is the largest one its disks record; of a running VM
// the one its tools report.
TEST(CastrelVMPropertiesTest, ToolsVersionFromTheDisks)
{
    struct Case {
        const char *name;
        const char *versions[3];  // of the disks a, b, c; NULL: no key
        bool poweredOn;
        const char *expected;
    } cases[] = {
        {"largest wins", {"7300", "8192", NULL}, false, "8192"},
        {"equal values: the first listed", {"08192", "8192", "7000"}, false, "first of 8192"},
        {"no disk has the key", {NULL, NULL, NULL}, false, "<null>"},
        {"running: the tools' own", {"7300", "8192", NULL}, true, "9000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            DiskLib_Init();
            Snapshot_Init(FALSE);
            std::string lines = "scsi0.present = \"TRUE\"\n";
            const char *names[3] = {"a", "b", "c"};
            for (int i = 0; i < 3; i++) {
                std::string disk = "scsi0:" + std::to_string(i);
                lines += disk + ".present = \"TRUE\"\n" + disk + ".fileName = \"" + names[i] +
                         ".vmdk\"\n";
            }
            OpenedVM opened(lines);
            for (int i = 0; i < 3; i++) {
                MakeDisk(opened.home.dir().file(std::string("vm/") + names[i] + ".vmdk"),
                         c.versions[i]);
            }
            if (c.poweredOn) {
                opened.vm->ruxConnection->powerState = CASTREL_VM_POWERED_ON;
                QuibPropertyList_SetString(opened.record->propertyCache, 4500, "9000");
            }
            CHILD_CHECK(StringOf(opened.handle, 4500) ==
                        ExpectedVersion(opened.handle, c.expected));
            opened.vm->ruxConnection->powerState = CASTREL_VM_POWERED_OFF;
        });
    }
}

// Getters clear their output and refuse what they do not know; setters of other ids are
// refused as unknown.
TEST(CastrelVMPropertiesTest, Refusals)
{
    InChild([] {
        OpenedVM opened("");
        CastrelHandleState *r = opened.record;
        int32 number = 5;
        CHILD_CHECK(QuibVM_GetIntegerProperty(r, 9999, &number) == QUIB_E_INVALID_ARG &&
                    number == 0);
        char *text = (char *)"stale";
        CHILD_CHECK(QuibVM_GetStringProperty(r, 9999, &text) == QUIB_E_INVALID_ARG && text == NULL);
        CHILD_CHECK(QuibVM_GetBoolProperty(r, 240, NULL) == QUIB_E_INVALID_ARG);
        int64 wide = 7;
        CHILD_CHECK(QuibVM_GetInt64Property(NULL, 249, &wide) == QUIB_E_INVALID_ARG && wide == 0);
        CHILD_CHECK(QuibVM_SetBoolProperty(r, 196, TRUE) == QUIB_E_UNRECOGNIZED_PROPERTY);
        CHILD_CHECK(QuibVM_SetBoolProperty(r, 240, FALSE) == QUIB_OK);
        CHILD_CHECK(QuibVM_SetBoolProperty(r, 245, TRUE) == QUIB_OK);
        // Outside a working copy there is no command to write the instance id into.
        CHILD_CHECK(QuibVM_SetStringProperty(r, 220, "id") == 7004);
        CHILD_CHECK(QuibVM_SetBoolProperty(r, 254, TRUE) == 7004);
    });
}

TEST(CastrelVMPropertiesTest, LastUIMessage)
{
    InChild([] {
        OpenedVM opened("");
        CastrelHandleState *r = opened.record;
        CHILD_CHECK(QuibVM_SetLastUIMessage(r, "msg.a", "first") == QUIB_OK);
        CHILD_CHECK(QuibVM_SetLastUIMessage(r, "msg.b", "second") == QUIB_OK);
        CHILD_CHECK(StringOf(opened.handle, 130) == "msg.b");
        CHILD_CHECK(StringOf(opened.handle, 131) == "second");
    });
}

// The host services hand a VM's new key ring to its open handle, which keeps it (and lets the
// ring it replaces go).
TEST(CastrelVMPropertiesTest, TheHostServicesHandTheKeyRingToTheOpenVM)
{
    InChild([] {
        OpenedVM opened("");
        void *ring = (void *)1;
        CHILD_CHECK(Quib_GetProperties(opened.handle, 7000, &ring, 0) == QUIB_OK && ring == NULL);
        KeySafeUserRing *first = NULL, *second = NULL;
        CHILD_CHECK(KeySafeUserRing_Create(&first) == KEYSAFE_SUCCESS);
        CHILD_CHECK(KeySafeUserRing_Create(&second) == KEYSAFE_SUCCESS);
        CHILD_CHECK(VMHSVMUpdateCastrelKeyForVM(opened.cfg.c_str(), first) == DUDO_S_OK);
        CHILD_CHECK(Quib_GetProperties(opened.handle, 7000, &ring, 0) == QUIB_OK && ring == first);
        CHILD_CHECK(VMHSVMUpdateCastrelKeyForVM(opened.cfg.c_str(), second) == DUDO_S_OK);
        CHILD_CHECK(opened.vm->keyRing == second);
        CHILD_CHECK(QuibVM_GetPtrProperty(opened.record, 7001, &ring) == QUIB_E_INVALID_ARG);
    });
}

// In a working copy the assertion switch goes into the setCfgState command; the instance id
// reads from the VM's tree, empty while unset.
TEST(CastrelVMPropertiesTest, WorkingCopyValuesGoIntoTheCommand)
{
    InChild([] {
        HostedVM hosted;
        CastrelHandleState *record = NULL;
        CHILD_CHECK(CastrelVMOfHandle(hosted.handle, &record) != NULL);
        CHILD_CHECK(StringOf(hosted.handle, 220) == "");
        Bool vassert = TRUE;
        CHILD_CHECK(Quib_GetProperties(hosted.handle, 254, &vassert, 0) == QUIB_OK && !vassert);

        DudoCtxH command = NULL;
        char element[DUDO_PATH_BUF_SIZE], absolute[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(Dudo_CloneCtx(record->dudoContext, 7, &command) >= 0);
        CHILD_CHECK(Dudo_BeginTransaction(command) >= 0 &&
                    Dudo_SetCurrentPath(command, record->dudoPath) >= 0 &&
                    Dudo_NewArrayIndex(command, "cmd/##", element) >= 0 &&
                    Dudo_GetAbsPath(command, element, absolute) >= 0 &&
                    Dudo_SetCurrentPath(command, absolute) >= 0 &&
                    Dudo_Set(command, "op", "setCfgState") >= 0);
        std::string node = std::string(absolute) + "op/setCfgState/";
        record->writeContext = command;
        record->writePath = strdup(node.c_str());

        CHILD_CHECK(QuibVM_SetBoolProperty(record, 254, TRUE) == QUIB_OK);
        Bool enabled = FALSE, disabled = TRUE;
        CHILD_CHECK(Dudo_GetBool(command, (node + "in/val/vassert/enabled").c_str(), &enabled) >=
                        0 &&
                    enabled);
        CHILD_CHECK(Dudo_GetBool(command, (node + "in/val/guestIsolation/vassertDisable").c_str(),
                                 &disabled) >= 0 &&
                    !disabled);
        Dudo_EndTransaction(command, FALSE);
        record->writeContext = NULL;
        free(record->writePath);
        record->writePath = NULL;
        Dudo_FreeCtx(command);
    });
}

// The resource group is kept by the handle and handed to the host services for the VM
// process's next start. A VM the host services do not manage cannot take it: the handle keeps
// the group, and the caller hears that it reaches no start.
TEST(CastrelVMPropertiesTest, ResourceGroup)
{
    InChild([] {
        HostedVM hosted;
        CHILD_CHECK(QuibVM_SetResourceGroup(hosted.handle, "/batch") == QUIB_OK);
        CHILD_CHECK(StringOf(hosted.handle, 198) == "/batch");
        CHILD_CHECK(QuibVM_SetResourceGroup(hosted.handle, "/interactive") == QUIB_OK);
        CHILD_CHECK(StringOf(hosted.handle, 198) == "/interactive");
        CHILD_CHECK(QuibVM_SetResourceGroup(hosted.engine.host, "/batch") == QUIB_E_INVALID_ARG);
    });
    InChild([] {
        HostedVM::Options unmounted;
        unmounted.openOptions = 0;
        HostedVM hosted(unmounted);
        CHILD_CHECK(QuibVM_SetResourceGroup(hosted.handle, "/batch") == QUIB_E_DUDO_NOT_MOUNTED);
        CHILD_CHECK(StringOf(hosted.handle, 198) == "/batch");
    });
}
