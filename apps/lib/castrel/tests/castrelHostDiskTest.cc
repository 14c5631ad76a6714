// Disk and floppy objects of the host: created, opened, read and deleted through their
// handles, with the disk files checked by qemu-img and the floppy images byte for byte.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "castrelHostDisk.h"
#include "castrelTestEngine.h"
#include "diskLib.h"

using namespace castrel_test;

namespace {

// In-line, the application starts the disk library itself.
struct DiskEngine : InlineEngine {
    DiskEngine() { CHILD_CHECK(DiskLib_Init()); }
};

std::string Shell(const std::string &command, int *status = NULL)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    CHILD_CHECK(pipe != NULL);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    int rc = pclose(pipe);
    if (status != NULL) {
        *status = rc;
    }
    return output;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int progressEvents = 0;

void CountProgress(QuibHandle, int32 eventType, QuibHandle, void *)
{
    progressEvents += eventType == QUIB_EVENTTYPE_JOB_PROGRESS;
}

// The job's error, its new handle in *object and its error path in *errorPath.
QuibError Finish(QuibHandle job, QuibHandle *object = NULL, std::string *errorPath = NULL)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    if (object != NULL) {
        *object = 0;
        if (err == QUIB_OK) {
            CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, object, 0) == QUIB_OK);
        }
    }
    if (errorPath != NULL) {
        char *path = NULL;
        Quib_GetProperties(job, JOB_RESULT_ERROR_FILENAME, &path, 0);
        *errorPath = path != NULL ? path : "";
        free(path);
    }
    Quib_ReleaseHandle(job);
    return err;
}

QuibHandle DiskParams(const std::string &path, int32 diskType, int64 capacity)
{
    QuibHandle params = 0;
    CHILD_CHECK(QuibPropertyList_AllocPropertyList(0, &params, DEVICE_HOST_FILE, path.c_str(),
                                                   HOST_DISK_TYPE, diskType, HOST_DISK_CAPACITY,
                                                   capacity, 0) == QUIB_OK);
    return params;
}

QuibError CreateDisk(QuibHandle host, QuibHandle params, QuibHandle *object,
                     std::string *errorPath = NULL)
{
    QuibError err =
        Finish(QuibHost_CreateObject(host, QUIB_HOST_OBJECT_DISK, params, 0, CountProgress, NULL),
               object, errorPath);
    Quib_ReleaseHandle(params);
    return err;
}

int32 IntOf(QuibHandle object, int id)
{
    int32 value = -1;
    CHILD_CHECK(Quib_GetProperties(object, id, &value, 0) == QUIB_OK);
    return value;
}

std::string TextOf(QuibHandle object, int id)
{
    char *value = NULL;
    CHILD_CHECK(Quib_GetProperties(object, id, &value, 0) == QUIB_OK);
    std::string text = value != NULL ? value : "";
    free(value);
    return text;
}

TEST(CastrelHostDiskTest, CreatedDisksAreWhatQemuImgReads)
{
    struct Case {
        int32 diskType;
    } cases[] = {{1}, {2}, {3}, {4}, {8}};
    for (const Case &c : cases) {
        InChild([c] {
            ombrix::test::SandboxHome home;
            DiskEngine engine;
            std::string path = home.dir().file("disk.vmdk");
            const int64 capacity = 8 * 1024 * 1024 + 1000;  // not a whole number of sectors
            QuibHandle disk = 0;
            progressEvents = 0;
            CHILD_CHECK(CreateDisk(engine.host, DiskParams(path, c.diskType, capacity), &disk) ==
                        QUIB_OK);
            CHILD_CHECK(progressEvents > 0);
            int64 stored = 0;
            CHILD_CHECK(Quib_GetProperties(disk, HOST_DISK_CAPACITY, &stored, 0) == QUIB_OK);
            CHILD_CHECK(stored == capacity);
            CHILD_CHECK(IntOf(disk, HOST_DISK_TYPE) == c.diskType);
            CHILD_CHECK(IntOf(disk, HOST_DISK_HWVERSION) == 7);
            CHILD_CHECK(IntOf(disk, HOST_DISK_ADAPTER_TYPE) == 1);
            Quib_ReleaseHandle(disk);

            std::string descriptor = Shell("strings " + path);
            if (c.diskType == 8) {
                // qemu-img does not read this descriptor type: its extent line tells the size.
                CHILD_CHECK(descriptor.find("createType=\"zeldra\"") != std::string::npos);
                CHILD_CHECK(descriptor.find("RW 16385 ZELDRA \"disk-flat.vmdk\" 0") !=
                            std::string::npos);
            } else {
                std::string info = Shell("qemu-img info --output=json " + path);
                CHILD_CHECK(info.find("\"virtual-size\": 8389120,") != std::string::npos);
                CHILD_CHECK(info.find("\"format\": \"vmdk\"") != std::string::npos);
                int status = -1;
                Shell("qemu-img check " + path + " >/dev/null 2>&1", &status);
                CHILD_CHECK(status == 0);
            }
            CHILD_CHECK(Shell("grep -ac 'ddb.virtualHWVersion = \"7\"' " + path) == "1\n");
        });
    }
}

TEST(CastrelHostDiskTest, ADiskThatQemuImgMadeOpensWithItsAdapterVersionAndUuid)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        DiskEngine engine;
        std::string path = home.dir().file("made.vmdk");
        int status = -1;
        Shell("qemu-img create -q -f vmdk -o adapter_type=lsilogic,hwversion=7 " + path + " 16M",
              &status);
        CHILD_CHECK(status == 0);
        QuibHandle disk = 0;
        CHILD_CHECK(Finish(QuibHost_OpenObject(engine.host, QUIB_HOST_OBJECT_DISK, path.c_str(), 0,
                                               0, NULL, NULL),
                           &disk) == QUIB_OK);
        CHILD_CHECK(IntOf(disk, HOST_DISK_TYPE) == 1);
        CHILD_CHECK(IntOf(disk, HOST_DISK_ADAPTER_TYPE) == 2);
        CHILD_CHECK(IntOf(disk, HOST_DISK_HWVERSION) == 7);
        CHILD_CHECK(IntOf(disk, HOST_DISK_TOOLS_VERSION) == 2147483647);
        int64 capacity = 0;
        CHILD_CHECK(Quib_GetProperties(disk, HOST_DISK_CAPACITY, &capacity, 0) == QUIB_OK);
        CHILD_CHECK(capacity == 16 * 1024 * 1024);
        std::string before = TextOf(disk, HOST_DISK_UUID);

        const char *uuid = "60 00 c2 9a 0b 1c 2d 3e-4f 50 61 72 83 94 a5 b6";
        CHILD_CHECK(Quib_SetProperties(disk, HOST_DISK_UUID, uuid, 0) == QUIB_OK);
        CHILD_CHECK(TextOf(disk, HOST_DISK_UUID) == before);  // the object keeps what it read
        CHILD_CHECK(Quib_SetProperties(disk, DEVICE_HOST_FILE, "/elsewhere", 0) ==
                    QUIB_E_READ_ONLY_PROPERTY);
        CHILD_CHECK(Quib_SetProperties(disk, HOST_DISK_HWVERSION, 9, 0) ==
                    QUIB_E_READ_ONLY_PROPERTY);
        Quib_ReleaseHandle(disk);
        Shell("qemu-img info " + path + " >/dev/null 2>&1", &status);
        CHILD_CHECK(status == 0);
        CHILD_CHECK(Shell("grep -c 'ddb.uuid = \"" + std::string(uuid) + "\"' " + path) == "1\n");
    });
}

TEST(CastrelHostDiskTest, DeletingADiskRemovesItsFiles)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        DiskEngine engine;
        std::string path = home.dir().file("split.vmdk");
        QuibHandle disk = 0;
        CHILD_CHECK(CreateDisk(engine.host, DiskParams(path, 4, 4 << 20), &disk) == QUIB_OK);
        CHILD_CHECK(Shell("ls " + home.dir().file("") + " | grep -c split") != "1\n");  // extents
        CHILD_CHECK(Finish(QuibHost_DeleteObject(disk, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Shell("ls " + home.dir().file("") + " | grep -c split") == "0\n");
        CHILD_CHECK(!Quib_IsValidHandle(disk) || Quib_IsHandleDeleted(disk));
        Quib_ReleaseHandle(disk);
    });
}

TEST(CastrelHostDiskTest, CreationRefusals)
{
    struct Case {
        int32 diskType;
        int32 adapterType;
        QuibError expected;
    } cases[] = {
        {0, 1, QUIB_E_INVALID_ARG},
        {9, 1, QUIB_E_INVALID_ARG},
        {14, 1, QUIB_E_INVALID_ARG},
        {11, 1, QUIB_E_INVALID_ARG},  // a raw map without its device
        {10, 1, QUIB_E_MISSING_REQUIRED_PROPERTY},
        {5, 1, QUIB_E_NOT_SUPPORTED},
        {12, 1, QUIB_E_NOT_SUPPORTED},
        {1, 6, QUIB_E_UNRECOGNIZED_PROPERTY},
        {1, 4, QUIB_E_UNRECOGNIZED_PROPERTY},
    };
    InChild([&cases] {
        ombrix::test::SandboxHome home;
        DiskEngine engine;
        std::string path = home.dir().file("refused.vmdk");
        for (const Case &c : cases) {
            QuibHandle params = DiskParams(path, c.diskType, 1 << 20);
            CHILD_CHECK(QuibPropertyList_AppendProperties(params, HOST_DISK_ADAPTER_TYPE,
                                                          c.adapterType, 0) == QUIB_OK);
            QuibHandle disk = 0;
            std::string errorPath;
            CHILD_CHECK(CreateDisk(engine.host, params, &disk, &errorPath) == c.expected);
            CHILD_CHECK(disk == 0);
            CHILD_CHECK(errorPath == path);
            CHILD_CHECK(!Exists(path));
        }
        CHILD_CHECK(QuibHost_CreateObject(0, QUIB_HOST_OBJECT_DISK, 0, 0, NULL, NULL) == 0);
        CHILD_CHECK(Finish(QuibHost_CreateObject(engine.host, 3, 0, 0, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
    });
}

// A descriptor the disk library cannot read fails the open with its translated error, the
// path as the error's file name; bad database entries get the open's own codes.
TEST(CastrelHostDiskTest, HostileDiskFilesGiveTheDiskLibraryErrorWithThePath)
{
    const std::string good =
        "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
        "createType=\"monolithicFlat\"\nRW 2048 FLAT \"flat.bin\" 0\n";
    struct Case {
        const char *name;
        std::string descriptor;
        QuibError expected;  // 0: any translated disk-library error
    } cases[] = {
        {"garbage", std::string("\x7f\x01\xff garbage \x00\x02", 14), 0},
        {"noExtent", "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n", 0},
        {"unknownAdapter", good + "ddb.adapterType = \"scsi9\"\nddb.virtualHWVersion = \"7\"\n",
         QUIB_E_HOST_DISK_UNKNOWN_TYPE},
        {"noVersion", good + "ddb.adapterType = \"LSILOGIC\"\n", QUIB_E_HOST_DISK_INVALID_VALUE},
        {"badVersion", good + "ddb.adapterType = \"ide\"\nddb.virtualHWVersion = \"x\"\n",
         QUIB_E_HOST_DISK_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        InChild([&c] {
            ombrix::test::SandboxHome home;
            DiskEngine engine;
            home.dir().write("flat.bin", std::string(2048 * 512, '\0'));
            std::string path = home.dir().write(std::string(c.name) + ".vmdk", c.descriptor);
            QuibHandle disk = 0;
            std::string errorPath;
            QuibError err = Finish(QuibHost_OpenObject(engine.host, QUIB_HOST_OBJECT_DISK,
                                                       path.c_str(), 0, 0, NULL, NULL),
                                   &disk, &errorPath);
            CHILD_CHECK(err != QUIB_OK && disk == 0);
            CHILD_CHECK(c.expected == 0 || err == c.expected);
            CHILD_CHECK(errorPath == path);
        });
    }
}

TEST(CastrelHostDiskTest, ASpelledAdapterInCapitalsIsLsiLogic)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        DiskEngine engine;
        home.dir().write("flat.bin", std::string(2048 * 512, '\0'));
        std::string path =
            home.dir().write("caps.vmdk",
                             "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                             "createType=\"monolithicFlat\"\nRW 2048 FLAT \"flat.bin\" 0\n"
                             "ddb.adapterType = \"LSILOGIC\"\nddb.virtualHWVersion = \"4\"\n"
                             "ddb.thinProvisioned = \"1\"\n");
        QuibHandle disk = 0;
        CHILD_CHECK(Finish(QuibHost_OpenObject(engine.host, QUIB_HOST_OBJECT_DISK, path.c_str(), 0,
                                               0, NULL, NULL),
                           &disk) == QUIB_OK);
        CHILD_CHECK(IntOf(disk, HOST_DISK_ADAPTER_TYPE) == 2);
        CHILD_CHECK(IntOf(disk, HOST_DISK_HWVERSION) == 4);
        CHILD_CHECK(IntOf(disk, HOST_DISK_TYPE) == 2);
        Quib_ReleaseHandle(disk);
    });
}

TEST(CastrelHostDiskTest, ARawMapOnALoopDevice)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a loop device needs root";
    }
    InChild([] {
        ombrix::test::SandboxHome home;
        std::string backing = home.dir().write("backing.img", std::string(4 << 20, '\0'));
        int status = -1;
        std::string device = Shell("losetup -f --show " + backing + " 2>/dev/null", &status);
        if (status != 0 || device.rfind("/dev/loop", 0) != 0) {
            return;  // no loop devices in this sandbox
        }
        device.pop_back();
        DiskEngine engine;
        std::string path = home.dir().file("raw.vmdk");
        QuibHandle params = DiskParams(path, 10, 4 << 20);
        CHILD_CHECK(QuibPropertyList_AppendProperties(params, HOST_DISK_DEVICE_PATH, device.c_str(),
                                                      0) == QUIB_OK);
        QuibHandle disk = 0;
        QuibError err = CreateDisk(engine.host, params, &disk);
        std::string text = Shell("cat " + path + " 2>/dev/null");
        if (disk != 0) {
            CHILD_CHECK(TextOf(disk, HOST_DISK_DEVICE_PATH) == device);
            CHILD_CHECK(Finish(QuibHost_DeleteObject(disk, NULL, NULL)) == QUIB_OK);
            Quib_ReleaseHandle(disk);
        }
        Shell("losetup -d " + device);
        // This host's disk library has no raw-map extents: then the refusal is its own, and
        // nothing is left behind.
        CHILD_CHECK(err == QUIB_OK || err == QUIB_E_DISK_NOTSUPPORTED);
        CHILD_CHECK(err != QUIB_OK || text.find(device) != std::string::npos);
        CHILD_CHECK(!Exists(path));
    });
}

std::string Zeros()
{
    return std::string(QUIB_BLANK_FLOPPY_BYTES, '\0');
}

QuibError CreateFloppy(QuibHandle host, const std::string &path, QuibHandle *object)
{
    QuibHandle params = 0;
    CHILD_CHECK(QuibPropertyList_AllocPropertyList(0, &params, DEVICE_HOST_FILE, path.c_str(), 0) ==
                QUIB_OK);
    QuibError err = Finish(
        QuibHost_CreateObject(host, QUIB_HOST_OBJECT_FLOPPY_IMAGE, params, 0, NULL, NULL), object);
    Quib_ReleaseHandle(params);
    return err;
}

TEST(CastrelHostDiskTest, BlankFloppyImages)
{
    struct Case {
        const char *name;
        std::string before;  // "-": no file
        QuibError expected;
    } cases[] = {
        {"new", "-", QUIB_OK},
        {"blankSizedJunk", std::string(QUIB_BLANK_FLOPPY_BYTES, 'j'), QUIB_OK},
        {"smaller", "keep me", QUIB_E_FILE_ALREADY_EXISTS},
        {"larger", std::string(QUIB_BLANK_FLOPPY_BYTES + 1, 'k'), QUIB_E_FILE_ALREADY_EXISTS},
    };
    for (const Case &c : cases) {
        InChild([&c] {
            ombrix::test::SandboxHome home;
            DiskEngine engine;
            std::string zeros = home.dir().write("zeros", Zeros());
            std::string path =
                c.before == "-" ? home.dir().file("a.flp") : home.dir().write("a.flp", c.before);
            QuibHandle floppy = 0;
            CHILD_CHECK(CreateFloppy(engine.host, path, &floppy) == c.expected);
            if (c.expected != QUIB_OK) {
                std::string kept = home.dir().write("kept", c.before);
                CHILD_CHECK(system(("cmp -s " + kept + " " + path).c_str()) == 0);
                CHILD_CHECK(floppy == 0);
                return;
            }
            CHILD_CHECK(system(("cmp -s " + zeros + " " + path).c_str()) == 0);
            CHILD_CHECK(TextOf(floppy, DEVICE_HOST_FILE) == path);
            int32 none = 0;
            CHILD_CHECK(Quib_GetProperties(floppy, HOST_DISK_TYPE, &none, 0) != QUIB_OK);
            CHILD_CHECK(Finish(QuibHost_DeleteObject(floppy, NULL, NULL)) == QUIB_OK);
            CHILD_CHECK(!Exists(path));
            Quib_ReleaseHandle(floppy);
        });
    }
}

TEST(CastrelHostDiskTest, OpeningAndDeletingFloppyImages)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        DiskEngine engine;
        std::string path = home.dir().write("b.flp", Zeros());
        QuibHandle floppy = 0;
        CHILD_CHECK(Finish(QuibHost_OpenObject(engine.host, QUIB_HOST_OBJECT_FLOPPY_IMAGE,
                                               path.c_str(), 0, 0, NULL, NULL),
                           &floppy) == QUIB_OK);
        unlink(path.c_str());
        std::string errorPath;
        CHILD_CHECK(Finish(QuibHost_DeleteObject(floppy, NULL, NULL), NULL, &errorPath) ==
                    QUIB_E_FILE_ACCESS_ERROR);
        CHILD_CHECK(errorPath == path);
        Quib_ReleaseHandle(floppy);

        CHILD_CHECK(Finish(QuibHost_OpenObject(engine.host, QUIB_HOST_OBJECT_FLOPPY_IMAGE,
                                               home.dir().file("").c_str(), 0, 0, NULL, NULL),
                           NULL, &errorPath) == QUIB_E_FILE_NOT_FOUND);
        CHILD_CHECK(Finish(QuibHost_OpenObject(engine.host, QUIB_HOST_OBJECT_FLOPPY_IMAGE,
                                               "\xff\xfe", 0, 0, NULL, NULL)) ==
                    QUIB_E_INVALID_UTF8_STRING);
        CHILD_CHECK(Finish(QuibHost_OpenObject(engine.host, 7, path.c_str(), 0, 0, NULL, NULL)) ==
                    QUIB_E_INVALID_ARG);
    });
}

TEST(CastrelHostDiskTest, CreateTypesTranslateToDiskTypes)
{
    struct Case {
        int32 createType;
        int32 diskType;
    } cases[] = {{1, 0},   {2, 1},  {3, 2},  {4, 5},   {5, 0},   {6, 0},  {7, 3},   {8, 4},
                 {9, 6},   {10, 7}, {11, 8}, {12, 8},  {13, 8},  {14, 8}, {15, 10}, {16, 10},
                 {17, 11}, {18, 8}, {19, 8}, {20, 12}, {21, 13}, {22, 0}, {23, 0},  {24, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.diskType, CastrelHostDiskTypeFromCreateType(c.createType)) << c.createType;
    }
}

}  // namespace
