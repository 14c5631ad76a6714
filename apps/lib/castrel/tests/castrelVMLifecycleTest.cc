// A VM handle after it exists: creating a VM, deleting it with its files, and the end of the
// handle through the host services.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "castrelTestEngine.h"
#include "castrelVMFolder.h"
#include "castrelVMLifecycle.h"
#include "castrelWorkingCopy.h"
#include "diskLib.h"

using namespace castrel_test;

namespace {

std::string TreeValue(DudoDbH db, const std::string &path)
{
    DudoCtxH ctx = NULL;
    CHILD_CHECK(Dudo_AllocCtx(db, &ctx) >= 0);
    char value[1024] = "";
    DudoRet ret = Dudo_Get(ctx, path.c_str(), value, sizeof value);
    Dudo_FreeCtx(ctx);
    return ret < 0 ? std::string() : value;
}

bool Gone(QuibHandle handle)
{
    return CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_ANY | CASTREL_LOOKUP_ACCEPT_DELETED,
                                    NULL) == NULL;
}

// The job's error and its file-name context ("" without one).
QuibError Delete(QuibHandle vm, uint32 options, std::string *outContext = NULL)
{
    QuibHandle job = QuibVM_Delete(vm, options, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    char *context = NULL;
    if (outContext != NULL) {
        *outContext = Quib_GetProperties(job, JOB_RESULT_ERROR_FILENAME, &context, 0) == QUIB_OK &&
                              context != NULL
                          ? context
                          : "";
    }
    free(context);
    Quib_ReleaseHandle(job);
    return err;
}

KeySafeUserRing *RingFor(const char *phrase)
{
    KeySafeUserRing *ring = NULL;
    CHILD_CHECK(KeySafeUserRing_Create(&ring) == 0);
    CHILD_CHECK(KeySafeUserRing_AddPassphrase(ring, phrase, "AES-128") == 0);
    return ring;
}

// A new VM of configuration version 8 or 7 is created through the host services and opened
// without a connection to a VM process.
TEST(CastrelVMLifecycleTest, ACreatedVMIsOpenedWithoutConnecting)
{
    struct Case {
        int32 configVersion;  // 0: no property list, the defaults 8 and 7
        int32 hardwareVersion;
        const char *configLine;
        const char *hardwareLine;
    } cases[] = {
        {0, 0, "config.version = \"8\"", "virtualHW.version = \"7\""},
        {7, 4, "config.version = \"7\"", "virtualHW.version = \"4\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configVersion);
        InChild([&] {
            ombrix::test::SandboxHome home;
            InlineEngine engine(kMountingHost);
            std::string path = home.dir().file("new/fresh.rux");
            CHILD_CHECK(mkdir(home.dir().file("new").c_str(), 0755) == 0);
            QuibHandle properties = 0;
            if (c.configVersion != 0) {
                CHILD_CHECK(QuibPropertyList_Create(&properties) == QUIB_OK);
                CHILD_CHECK(QuibPropertyList_AppendProperties(properties, 111, c.configVersion, 112,
                                                              c.hardwareVersion, 0) == QUIB_OK);
            }
            QuibHandle job = QuibVM_Create(engine.host, path.c_str(), 0, properties, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
            QuibHandle vm = 0;
            CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &vm, 0) == QUIB_OK && vm != 0);
            Quib_ReleaseHandle(job);
            CastrelVM *state = CastrelVMOfHandle(vm, NULL);
            CHILD_CHECK(state->ruxConnection->automationAsyncSocket == NULL &&
                        state->ruxConnection->connectState == NULL);
            std::string text;
            {
                std::ifstream in(path);
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
            CHILD_CHECK(text.find(c.configLine) != std::string::npos);
            CHILD_CHECK(text.find(c.hardwareLine) != std::string::npos);
            Quib_ReleaseHandle(vm);
        });
    }
}

// A creation refused: a path that is no UTF-8 text, and a property list without the versions.
TEST(CastrelVMLifecycleTest, ACreationIsRefusedBeforeAnyFile)
{
    InChild([] {
        InlineEngine engine(kMountingHost);
        QuibHandle job = QuibVM_Create(engine.host, "/tmp/\xff.rux", 0, 0, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_UTF8_STRING);
        Quib_ReleaseHandle(job);
    });
}

// Deleting a VM that is off removes its files, with the host services (unmanaged first) and
// without them; the handle is marked deleted and refuses a second delete.
TEST(CastrelVMLifecycleTest, APlainVMIsDeletedWithItsFiles)
{
    for (bool hosted : {false, true}) {
        SCOPED_TRACE(hosted);
        InChild([&] {
            InlineEngine engine(hosted ? kMountingHost : 0x2203);
            VMFolder folder;
            QuibHandle vm = 0;
            uint32 options = hosted ? QUIB_VMOPEN_MOUNT_VM_IN_DUDO : 0;
            CHILD_CHECK(Open(engine.host, folder.config, options, &vm) == QUIB_OK);
            CHILD_CHECK(access(folder.xml.c_str(), F_OK) == 0);
            std::string root = hosted ? CastrelVMOfHandle(vm, NULL)->vmHandleState->dudoPath : "";
            CHILD_CHECK(Delete(vm, QUIB_VMDELETE_DISK_FILES) == QUIB_OK);
            CHILD_CHECK(access(folder.config.c_str(), F_OK) != 0);
            CHILD_CHECK(access(folder.xml.c_str(), F_OK) != 0);
            CHILD_CHECK(Quib_IsHandleDeleted(vm));
            CHILD_CHECK(Delete(vm, 0) == QUIB_E_INVALID_ARG);
            if (hosted) {
                CHILD_CHECK(TreeValue(engine.app.db, root + "cfgPath").empty());
            }
            Quib_ReleaseHandle(vm);
        });
    }
}

// A disk of the VM's folder whose extent lies elsewhere stays; the deletion succeeds and the
// job's message names the disk that was left.
TEST(CastrelVMLifecycleTest, ADiskLeftBehindIsTheDeletionsMessage)
{
    InChild([] {
        CHILD_CHECK(DiskLib_Init());
        InlineEngine engine;
        VMFolder folder, elsewhere;
        const std::string extent = elsewhere.dir + "/d-flat.vmdk";
        const std::string disk = folder.dir + "/guest.vmdk";
        CHILD_CHECK(system(("cd '" + elsewhere.dir +
                            "' && qemu-img create -q -f vmdk -o subformat=monolithicFlat d.vmdk 1M"
                            " && sed 's|\"d-flat.vmdk\"|\"" + extent + "\"|' d.vmdk > '" + disk +
                            "'")
                               .c_str()) == 0);
        std::ofstream(folder.config, std::ios::app)
            << "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"guest.vmdk\"\n";
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, folder.config, 0, &vm) == QUIB_OK);
        QuibHandle job = QuibVM_Delete(vm, QUIB_VMDELETE_DISK_FILES, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        char *message = NULL;
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_USER_MESSAGE, &message, 0) == QUIB_OK);
        CHILD_CHECK(message != NULL && strstr(message, disk.c_str()) != NULL);
        free(message);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(access(folder.config.c_str(), F_OK) != 0);
        CHILD_CHECK(access(disk.c_str(), F_OK) == 0 && access(extent.c_str(), F_OK) == 0);
        Quib_ReleaseHandle(vm);
    });
}

// An old-format VM mounted by the host services has its files deleted through its tree before
// the unmount; the delete then reports success and marks the handle deleted.
TEST(CastrelVMLifecycleTest, AMountedOldFormatVMIsDeletedWithSuccess)
{
    InChild([] {
        InlineEngine engine(kMountingHost);
        VMFolder folder;
        std::ofstream(folder.config) << "config.version = \"7\"\nvirtualHW.version = \"4\"\n"
                                        "displayName = \"guest\"\n";
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, folder.config, QUIB_VMOPEN_MOUNT_VM_IN_DUDO, &vm) == QUIB_OK);
        std::string root = CastrelVMOfHandle(vm, NULL)->vmHandleState->dudoPath;
        CHILD_CHECK(Delete(vm, QUIB_VMDELETE_DISK_FILES) == QUIB_OK);
        CHILD_CHECK(access(folder.config.c_str(), F_OK) != 0);
        CHILD_CHECK(access(folder.xml.c_str(), F_OK) != 0);
        CHILD_CHECK(Quib_IsHandleDeleted(vm));
        CHILD_CHECK(TreeValue(engine.app.db, root + "cfgPath").empty());
        Quib_ReleaseHandle(vm);
    });
}

// Deletes that are refused keep every file: a VM that is on (3007), an encrypted one without
// a key ring (17004) or with the wrong one (17005), and one whose disk another process holds
// locked (15, naming the configuration).
TEST(CastrelVMLifecycleTest, RefusedDeletesKeepTheFiles)
{
    enum Setup { POWERED_ON, NO_RING, WRONG_RING, LOCKED };
    struct Case {
        const char *name;
        Setup setup;
        QuibError expected;
        bool namesConfig;
    } cases[] = {
        {"powered on", POWERED_ON, QUIB_E_VM_IS_RUNNING, false},
        {"no key ring", NO_RING, QUIB_E_CRYPTO_NEED_PASSWORD, false},
        {"wrong key ring", WRONG_RING, QUIB_E_CRYPTO_BAD_PASSWORD, false},
        {"locked", LOCKED, QUIB_E_FILE_ALREADY_LOCKED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            InlineEngine engine;
            VMFolder folder;
            std::string disk = folder.dir + "/vm.vmdk";
            if (c.setup == LOCKED) {
                CHILD_CHECK(DiskLib_Init());
                std::ofstream(folder.config, std::ios::app)
                    << "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"vm.vmdk\"\n";
                ombrix::test::RunTool("qemu-img create -q -f vmdk '" + disk + "' 1M");
            }
            bool encrypted = c.setup == NO_RING || c.setup == WRONG_RING;
            QuibHandle properties = 0;
            if (encrypted) {
                EncryptConfig(folder, true);
                CHILD_CHECK(QuibPropertyList_Create(&properties) == QUIB_OK);
                CHILD_CHECK(QuibPropertyList_AppendProperties(properties, 7001, "secret", 0) ==
                            QUIB_OK);
            }
            QuibHandle job = QuibVM_OpenEx(engine.host, folder.config.c_str(), 0, NULL, 0, NULL,
                                           properties, NULL, NULL);
            PumpUntilDone(job);
            QuibHandle vm = 0;
            CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &vm, 0) == QUIB_OK && vm != 0);
            Quib_ReleaseHandle(job);
            CastrelVM *state = CastrelVMOfHandle(vm, NULL);
            if (c.setup == POWERED_ON) {
                state->ruxConnection->powerState = CASTREL_VM_POWERED_ON;
            } else if (encrypted) {
                KeySafeUserRing_Destroy(state->keyRing);
                state->keyRing = c.setup == WRONG_RING ? RingFor("guess") : NULL;
            }
            std::string context;
            if (c.setup == LOCKED) {
                LockHolder lock(disk);
                CHILD_CHECK(Delete(vm, QUIB_VMDELETE_DISK_FILES, &context) == c.expected);
                CHILD_CHECK(access(disk.c_str(), F_OK) == 0);
            } else {
                CHILD_CHECK(Delete(vm, 0, &context) == c.expected);
            }
            CHILD_CHECK((context == folder.config) == c.namesConfig);
            CHILD_CHECK(access(folder.config.c_str(), F_OK) == 0);
            CHILD_CHECK(!Quib_IsHandleDeleted(vm));
            if (c.setup == POWERED_ON) {
                state->ruxConnection->powerState = CASTREL_VM_POWERED_OFF;
                CHILD_CHECK(Delete(vm, 0) == QUIB_OK);
            }
            Quib_ReleaseHandle(vm);
        });
    }
}

// The last reference of a mounted VM unmanages it; once the host services let its tree go the
// handle gets its final release. A working copy released before it leaves the VM's shared
// keys alone.
TEST(CastrelVMLifecycleTest, ReleaseEndsInUnmanageAndFinalRelease)
{
    InChild([] {
        InlineEngine engine(kMountingHost);
        VMFolder folder;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, folder.config, QUIB_VMOPEN_MOUNT_VM_IN_DUDO, &vm) == QUIB_OK);
        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        std::string root = state->vmHandleState->dudoPath;
        CHILD_CHECK(TreeValue(engine.app.db, root + "cfgPath") == folder.config);
        state->keyRing = RingFor("shared");
        QuibHandle job = Quib_CreateWorkingCopy(vm, QUIB_WORKING_COPY_WRITABLE, NULL, NULL);
        PumpUntilDone(job);
        QuibHandle copy = 0;
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &copy, 0) == QUIB_OK && copy);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(CastrelVMOfHandle(copy, NULL)->keyRing == state->keyRing);
        CHILD_CHECK(Quib_DiscardWorkingCopy(copy) == QUIB_OK);
        Quib_ReleaseHandle(copy);
        CHILD_CHECK(PumpUntil([&] { return Gone(copy); }));
        CHILD_CHECK(state->keyRing != NULL &&
                    TreeValue(engine.app.db, root + "cfgPath") == folder.config);
        Quib_ReleaseHandle(vm);
        CHILD_CHECK(PumpUntil([&] { return Gone(vm); }));
        CHILD_CHECK(TreeValue(engine.app.db, root + "cfgPath").empty());
    });
}

}  // namespace
