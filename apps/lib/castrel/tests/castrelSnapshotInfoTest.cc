// What a snapshot handle stores (screenshot, files, disks) and changes of its information,
// offline on the VM's snapshot dictionary, through a VM process that answers with its texts,
// and from texts that a VM process may have sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelSnapshotInfo.h"
#include "castrelTestEngine.h"
#include "diskLib.h"
#include "dumper.h"
#include "snapshotQuery.h"
#include "snapshotScreen.h"

using namespace castrel_test;

namespace {

// The two images differ so that a test can tell which checkpoint file was read. The hex escape
// ends at the P, which is no hex digit, so it stands for one byte.
const char kScreen[] = "\x89PNG screen of snapshot one";
const char kOtherScreen[] = "\x89PNG screen the VM process named";

// Reads the whole file at once. A file that cannot be read gives an empty text, so a search in it
// fails.
std::string ReadFile(const std::string &path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Saves a checkpoint file whose only content is the image, in the group and block where the
// screenshot is looked up. What is begun has to be ended from the inside out: the block, then the
// group, then the save. The written size is checked so that a short write shows here and not later
// as a wrong picture.
void WriteCheckpoint(const std::string &path, const std::string &image)
{
    Dumper *d = Dumper_Create(NULL, NULL);
    CHILD_CHECK(Dumper_BeginSave(d, 1, path.c_str(), FALSE, 0));
    CHILD_CHECK(Dumper_BeginGroup(d, "MKSRUX"));
    CHILD_CHECK(Dumper_BeginWriteBlock(d, "imageData", -1, -1, image.size(), 0));
    CHILD_CHECK(Dumper_WriteBlock(d, image.data(), image.size()) == image.size());
    CHILD_CHECK(Dumper_EndWriteBlock(d));
    CHILD_CHECK(Dumper_EndGroup(d));
    CHILD_CHECK(Dumper_EndSave(d, 1));
    Dumper_Destroy(d);
}

// The texts the tests below count on: snapshot 1 has the description "first", client flags 3 and
// one disk, snapshot 2 is its child, the current one, without a type entry or disks. The file
// names carry no folder, so reading from disk has to add it.
const char kDescriptor[] =
    "snapshot.numSnapshots = \"2\"\nsnapshot.lastUID = \"2\"\nsnapshot.current = \"2\"\n"
    "snapshot0.uid = \"1\"\nsnapshot0.filename = \"one.vmsn\"\nsnapshot0.type = \"1\"\n"
    "snapshot0.displayName = \"one\"\nsnapshot0.description = \"first\"\n"
    "snapshot0.clientFlags = \"3\"\n"
    "snapshot0.numDisks = \"1\"\nsnapshot0.disk0.fileName = \"guest.vmdk\"\n"
    "snapshot0.disk0.node = \"scsi0:0\"\n"
    "snapshot1.uid = \"2\"\nsnapshot1.parent = \"1\"\nsnapshot1.filename = \"two.vmsn\"\n"
    "snapshot1.displayName = \"two\"\nsnapshot1.numDisks = \"0\"\n";

// A VM that is off, with two snapshots: 1 powered on with a screen and a disk, 2 powered off.
struct SnapshotVM {
    // Writes the whole VM folder. The pattern is a local array because mkdtemp fills in the name
    // in place, and the name is copied into a string before the array goes away.
    explicit SnapshotVM(const std::string &dirName = "")
    {
        char pattern[] = "/tmp/castrelSnapInfoXXXXXX";
        owned = dirName.empty();
        dir = owned ? std::string(mkdtemp(pattern)) : dirName;
        cfg = dir + "/guest.rux";
        vmsd = dir + "/guest.vmsd";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be read by the next steps.
        std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"7\"\n"
                              "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"guest.vmdk\"\n";
        std::ofstream(vmsd) << kDescriptor;
        WriteCheckpoint(dir + "/one.vmsn", kScreen);
        // The descriptor does not name this checkpoint. It becomes reachable when a test gives the
        // VM texts that point to it.
        WriteCheckpoint(dir + "/other.vmsn", kOtherScreen);
        std::ofstream(dir + "/two.vmsn") << "x";
        // In-line mode leaves the disk library to the application, as the test is here.
        CHILD_CHECK(DiskLib_Init());
        // A real disk of 1 MB is made with qemu-img, which has to be on the path. The quotes keep
        // the folder's name together in the shell.
        std::string disk = "qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse '" + dir +
                           "/guest.vmdk' 1M";
        CHILD_CHECK(system(disk.c_str()) == 0);
    }
    // The folder it made goes with it; one it was given stays.
    ~SnapshotVM()
    {
        if (owned) {
            // With an error code remove_all reports a failure instead of throwing, which matters
            // in a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    // A copy would remove the same folder a second time, or while the other object still uses it,
    // so copying is ruled out.
    SnapshotVM(const SnapshotVM &) = delete;
    SnapshotVM &operator=(const SnapshotVM &) = delete;

    bool owned = false;
    std::string dir, cfg, vmsd;
};

// Looks the snapshot up by its uid, not by its place in the list. The caller releases the handle.
QuibHandle SnapshotOf(QuibHandle vm, int32 uid)
{
    QuibHandle snapshot = 0;
    CHILD_CHECK(QuibVM_GetSnapshotByUid(vm, uid, &snapshot) == QUIB_OK && snapshot != 0);
    return snapshot;
}

// Puts texts into the VM as if its process had sent them. The VM owns both strings, so the old
// ones are freed and the new ones allocated with strdup to match. Pointers read from the VM before
// this call are dead afterwards.
void SetTexts(CastrelVM *vm, const std::string &config, const std::string &vmsd)
{
    free(vm->configDictText);
    free(vm->vmsdDictText);
    vm->configDictText = strdup(config.c_str());
    vm->vmsdDictText = strdup(vmsd.c_str());
}

TEST(SnapshotInfoTest, ScreenshotsAreJobBlobs)
{
    InChild([] {
        InlineEngine engine;
        SnapshotVM fixture;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, fixture.cfg, 0, &vm) == QUIB_OK);
        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        QuibHandle one = SnapshotOf(vm, 1), two = SnapshotOf(vm, 2);
        std::string pointsElsewhere = kDescriptor;
        // Texts carry no folder: the VM process names the checkpoint by its full path.
        pointsElsewhere.replace(pointsElsewhere.find("one.vmsn"), 8, fixture.dir + "/other.vmsn");
        struct Case {
            const char *name;
            QuibHandle snapshot;
            // What a case changes in the VM stays for the cases after it, so their order matters:
            // the texts set by the third case are still there for the read by path after the loop,
            // and the host type changed by the fourth stays as well.
            std::function<void()> setUp;
            QuibError error;
            std::string image;  // empty: no results
        } cases[] = {
            {"powered on, from disk", one, [] {}, QUIB_OK, kScreen},
            {"powered off: no screen", two, [] {}, QUIB_OK, ""},
            {"from the VM process's texts", one,
             [&] { SetTexts(state, ReadFile(fixture.cfg), pointsElsewhere); }, QUIB_OK,
             kOtherScreen},
            {"a host of another type", one, [&] { state->host->hostType = 4; },
             QUIB_E_NOT_SUPPORTED, ""},
            {"a handle that is no snapshot", vm, [] {}, QUIB_E_INVALID_ARG, ""},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            c.setUp();
            QuibHandle job = QuibSnapshot_GetScreenshot(c.snapshot, 0, 0, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            // A snapshot without a screen is no error: the job ends with QUIB_OK and has no result
            // at all, not an image of length 0.
            CHILD_CHECK(QuibJob_GetNumProperties(job, JOB_RESULT_SCREEN_IMAGE_DATA) ==
                        (c.image.empty() ? 0 : 1));
            if (!c.image.empty()) {
                int32 length = 0, size = 0;
                uint8 *data = NULL;
                // A blob takes two output pointers for its one property, the length and then the
                // data. The size is a property of its own and has to agree with the length.
                CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_SCREEN_IMAGE_DATA, &length, &data,
                                               JOB_RESULT_SCREEN_IMAGE_SIZE, &size, 0) == QUIB_OK);
                // The string is built with the explicit length, because the data is plain bytes
                // and need not end in a NUL.
                CHILD_CHECK(std::string((char *)data, length) == c.image &&
                            size == (int32)c.image.size());
                free(data);
            }
            Quib_ReleaseHandle(job);
        }
        // By path: the open VM's texts, then, with the VM gone, its files.
        char *data = NULL;
        uint64 size = 0;
        CHILD_CHECK(CastrelGetSnapshotScreenshotForPath(fixture.cfg.c_str(), NULL, NULL, 1, &data,
                                                        &size) == 0);
        CHILD_CHECK(data != NULL && std::string(data, size) == kOtherScreen);
        free(data);
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(two);
        // With the last handle gone the VM is no longer open, and the same call has to go to the
        // files. Their descriptor still names one.vmsn, so the expected image changes from
        // kOtherScreen to kScreen.
        Quib_ReleaseHandle(vm);
        data = NULL;
        CHILD_CHECK(CastrelGetSnapshotScreenshotForPath(fixture.cfg.c_str(), NULL, NULL, 1, &data,
                                                        &size) == 0);
        CHILD_CHECK(data != NULL && std::string(data, size) == kScreen);
        free(data);
    });
}

TEST(SnapshotInfoTest, FilesAndDisksOfASnapshot)
{
    InChild([] {
        InlineEngine engine;
        SnapshotVM fixture;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, fixture.cfg, 0, &vm) == QUIB_OK);
        QuibHandle one = SnapshotOf(vm, 1);
        char **names = NULL;
        int32 count = 0;
        CHILD_CHECK(QuibSnapshot_GetFileNames(one, &names, &count) == QUIB_OK);
        bool checkpointListed = false;
        for (int32 i = 0; i < count; i++) {
            // The descriptor holds the bare name "one.vmsn". The list has to give it with the VM's
            // folder in front.
            checkpointListed |= std::string(names[i]) == fixture.dir + "/one.vmsn";
            free(names[i]);
        }
        // The caller owns the strings and the array that holds them, so the strings are freed one
        // by one in the loop and the array last.
        free(names);
        CHILD_CHECK(checkpointListed);
        CHILD_CHECK(QuibSnapshot_GetFileNames(vm, &names, &count) == QUIB_E_INVALID_HANDLE);

        // Device type 50 stands for the disks here and 51 is refused. The refusal comes first, so
        // the count of 1 is surely written by the second call.
        CHILD_CHECK(QuibSnapshot_GetNumDevices(one, 51, &count) == QUIB_E_INVALID_ARG);
        CHILD_CHECK(QuibSnapshot_GetNumDevices(one, 50, &count) == QUIB_OK && count == 1);
        char *file = NULL, *node = NULL;
        CHILD_CHECK(QuibSnapshot_GetDevice(one, 50, 0, &file, &node) == QUIB_OK);
        CHILD_CHECK(file != NULL && std::string(file).find("guest.vmdk") != std::string::npos);
        CHILD_CHECK(node != NULL && strcmp(node, "scsi0:0") == 0);
        free(file);
        free(node);
        // One past the disks: success, nothing.
        CHILD_CHECK(QuibSnapshot_GetDevice(one, 50, 1, &file, &node) == QUIB_OK);
        // Both pointers still held the freed strings of the call before, so finding NULL shows
        // that the call cleared them itself.
        CHILD_CHECK(file == NULL && node == NULL);
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(vm);
    });
}

// Descriptor texts a VM process sent that do not make a tree: the snapshot library's errors,
// nothing read out of bounds.
TEST(SnapshotInfoTest, HostileTextsGiveTheLibrarysErrors)
{
    InChild([] {
        InlineEngine engine;
        SnapshotVM fixture;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, fixture.cfg, 0, &vm) == QUIB_OK);
        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        // The handle is taken while the descriptor is still good. The bad texts come later, so the
        // errors come from the reads and not from a failed lookup.
        QuibHandle one = SnapshotOf(vm, 1);
        // The configuration text stays valid in all cases, which leaves the descriptor as the one
        // cause of an error.
        const std::string config = ReadFile(fixture.cfg);
        struct Case {
            const char *name;
            std::string text;
            QuibError error;  // of both reads
        } cases[] = {
            {"a huge count", "snapshot.numSnapshots = \"100000000\"\n", QUIB_E_SNAPSHOT_CONFIG},
            {"its own parent, a path out of the folder",
             "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\nsnapshot0.parent = \"1\"\n"
             "snapshot0.filename = \"../../etc/passwd\"\nsnapshot0.type = \"1\"\n",
             QUIB_E_SNAPSHOT_CONFIG},
            {"no dictionary", std::string("snapshot.numSnapshots = \"\x01\x02\xff\"\n\"\"\"", 30),
             4002},
            {"a negative disk count",
             "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\nsnapshot0.numDisks = "
             "\"-5\"\n",
             QUIB_E_SNAPSHOT_CONFIG},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            SetTexts(state, config, c.text);
            char **names = NULL;
            int32 count = 0;
            CHILD_CHECK(QuibSnapshot_GetFileNames(one, &names, &count) == c.error);
            // A failed read must leave the outputs empty, so that a caller has nothing to free and
            // no count to walk.
            CHILD_CHECK(names == NULL && count == 0);
            // The structure is cleared first because it is freed below after a read that failed,
            // when it may not have been filled in.
            SnapshotScreenImages images = {};
            CHILD_CHECK(QuibSnapshot_GetScreenshotEx(one, &images) == c.error);
            Snapshot_FreeScreenImages(&images);
        }
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(vm);
    });
}

TEST(SnapshotInfoTest, ChangingTheInformationOfAVMThatIsOff)
{
    InChild([] {
        InlineEngine engine;
        SnapshotVM fixture;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, fixture.cfg, 0, &vm) == QUIB_OK);
        QuibHandle one = SnapshotOf(vm, 1);
        // A NULL description and the FALSE in front of the flags both mean "keep what is there".
        // The file must therefore still have "first" and 3 afterwards, although the flags argument
        // is 0.
        QuibHandle job = QuibSnapshot_InternalOnlyChangePropertiesAsync(one, "renamed", NULL, FALSE,
                                                                        0, 0, NULL, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        std::string vmsd = ReadFile(fixture.vmsd);
        CHILD_CHECK(vmsd.find("snapshot0.displayName = \"renamed\"") != std::string::npos);
        CHILD_CHECK(vmsd.find("snapshot0.description = \"first\"") != std::string::npos);
        CHILD_CHECK(vmsd.find("snapshot0.clientFlags = \"3\"") != std::string::npos);
        char *name = NULL;
        // The handle was opened before the change and has to show the new name without being
        // opened again.
        CHILD_CHECK(Quib_GetProperties(one, QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, &name, 0) ==
                    QUIB_OK);
        CHILD_CHECK(name != NULL && strcmp(name, "renamed") == 0);
        free(name);

        // The byte 0xff does not occur in UTF-8, so the new name is refused, and the refusal
        // arrives as the job's error.
        job = QuibSnapshot_InternalOnlyChangePropertiesAsync(one, "bad \xff", NULL, FALSE, 0, 0,
                                                             NULL, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_UTF8_STRING);
        Quib_ReleaseHandle(job);
        job = QuibSnapshot_InternalOnlyChangePropertiesAsync(vm, "x", NULL, FALSE, 0, 0, NULL, NULL,
                                                             NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(job);

        // The host services' read of the tree, with and without the open VM.
        SnapshotInfo *info = NULL;
        CHILD_CHECK(QuibVM_GetSnapshotTreeObsolete(fixture.cfg.c_str(), NULL, 0, &info, TRUE) == 0);
        CHILD_CHECK(info != NULL);
        // The tree belongs to the caller. It is freed before the same pointer is used for the
        // second read.
        Snapshot_FreeSnapshotInfo(info);
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(vm);
        // A second VM folder that is never opened: the call has to read its tree from the files
        // alone.
        SnapshotVM closed;
        CHILD_CHECK(QuibVM_GetSnapshotTreeObsolete(closed.cfg.c_str(), NULL, 0, &info, TRUE) == 0);
        CHILD_CHECK(info != NULL);
        Snapshot_FreeSnapshotInfo(info);
    });
}

// The request of a running VM's set-information, and what its reply does to the VM's texts.
TEST(SnapshotInfoTest, SetInformationRequestAndReply)
{
    InChild([] {
        InlineEngine engine;
        SnapshotVM fixture;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, fixture.cfg, 0, &vm) == QUIB_OK);
        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        QuibHandle one = SnapshotOf(vm, 1);
        VMPeer peer(state, vm);

        QuibPropertyList update;
        QuibPropertyList_Initialize(&update);
        const std::string newVmsd = "snapshot.numSnapshots = \"0\"\n";
        // Blob 4228 carries a configuration text and 4229 the snapshot descriptor. The lengths
        // leave out the terminator, yet the VM's copy is later compared as a C string, so the
        // reader has to add it.
        QuibPropertyList_SetBlob(&update, 4228, 3, (const uint8 *)"a=1");
        QuibPropertyList_SetBlob(&update, 4229, (int)newVmsd.size(), (const uint8 *)newVmsd.data());
        size_t size = 0;
        char *bytes = NULL;
        CHILD_CHECK(QuibPropertyList_Serialize(&update, FALSE, &size, &bytes) == QUIB_OK);
        QuibPropertyList_Clear(&update);
        // The reply's body is a 32-bit length followed by that many bytes of the serialized list.
        Bytes withTexts = Words({(uint32)size});
        withTexts.insert(withTexts.end(), bytes, bytes + size);
        free(bytes);
        Bytes cut = withTexts;
        // The last byte goes but the length word stays as it was, so the list claims one byte more
        // than the reply has.
        cut.resize(cut.size() - 1);

        struct Case {
            const char *name;
            Bytes reply;
            QuibError error;
            bool textsReplaced;
        } cases[] = {
            {"no list", Words({0}), QUIB_OK, false},
            {"three bytes", Bytes{1, 2, 3}, QUIB_E_INVALID_MESSAGE_BODY, false},
            {"list past the reply", cut, QUIB_E_INVALID_MESSAGE_BODY, false},
            {"garbage list: only logged", Bytes{4, 0, 0, 0, 9, 9, 9, 9}, QUIB_OK, false},
            {"both texts", withTexts, QUIB_OK, true},
        };
        const uint32 tiers[] = {7, 8};
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            // The texts are set again for each case, so a text left by one reply cannot pass for
            // the result of the next.
            SetTexts(state, "old config", "old vmsd");
            QuibHandle job = QuibSnapshot_InternalOnlyChangePropertiesAsync(
                one, "n", NULL, FALSE, 0, 2, tiers, NULL, NULL);
            Bytes request = peer.ReadRequest();
            // uid, own client flags, tiers, "n" and the snapshot's own description.
            CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_SET_SNAPSHOT_INFO);
            // The flags argument was 0 with FALSE before it, so the request carries the snapshot's
            // own 3. The third word is the number of tiers.
            CHILD_CHECK(At32(request, 51) == 1 && At32(request, 55) == 3 && At32(request, 59) == 2);
            // The text lengths count the terminators here: "n" gives 2 and "first" gives 6. The 8
            // is the size of the two tiers at 4 bytes each.
            CHILD_CHECK(At32(request, 63) == 2 && At32(request, 67) == 6 &&
                        At32(request, 71) == 0 && At32(request, 75) == 8);
            // Header and seven words end at 51 + 28 = 79. The texts take 79 to 86, the tiers 87 to
            // 94, so the request has 95 bytes.
            CHILD_CHECK(request.size() == 79 + 2 + 6 + 8);
            CHILD_CHECK(memcmp(request.data() + 79, "n\0first\0", 8) == 0);
            CHILD_CHECK(At32(request, 87) == 7 && At32(request, 91) == 8);
            peer.Reply(request, QUIB_OK, c.reply);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            if (c.textsReplaced) {
                CHILD_CHECK(state->vmsdDictText != NULL && state->vmsdDictText == newVmsd);
            } else if (c.error != QUIB_OK) {
                // A reply that cannot be read must not touch the text the VM already has.
                CHILD_CHECK(state->vmsdDictText != NULL &&
                            strcmp(state->vmsdDictText, "old vmsd") == 0);
            }
            Quib_ReleaseHandle(job);
        }
        Quib_ReleaseHandle(one);
        // The socket is taken off the connection before the last release, so closing the VM finds
        // no socket there to use.
        state->ruxConnection->automationAsyncSocket = NULL;
        Quib_ReleaseHandle(vm);
    });
}

}  // namespace

namespace {

// A running VM's snapshot information goes to its process, which writes it and answers with
// both texts: the VM's tree, and the handle, follow the reply.
TEST(SnapshotInfoTest, SetInformationOfARunningVMRefreshesTheTreeFromTheReply)
{
    InChild([] {
        StandIn rux;
        // The descriptor has to lie beside the configuration under the same base name: "guest.rux"
        // would give "guest.vmsd". It is written before the VM is opened, so the open already
        // finds snapshot 1.
        std::string vmsd = rux.cfg.substr(0, rux.cfg.rfind('.')) + ".vmsd";
        std::ofstream(vmsd) << "snapshot.numSnapshots = \"1\"\nsnapshot.lastUID = \"1\"\n"
                               "snapshot0.uid = \"1\"\nsnapshot0.filename = \"a.vmsn\"\n"
                               "snapshot0.displayName = \"before\"\n";
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        CastrelVM *state = CastrelVMOfHandle(vm, NULL);
        // Makes sure that the VM is connected to its process. Without the socket the change could
        // take the way of a VM that is off, and the test would show nothing about the reply.
        CHILD_CHECK(state->ruxConnection->automationAsyncSocket != NULL);
        QuibHandle one = SnapshotOf(vm, 1);
        // With TRUE in front of them the flags are meant to change, so 0x4 is sent. The
        // description is given too and replaces whatever was there.
        QuibHandle job = QuibSnapshot_InternalOnlyChangePropertiesAsync(one, "after", "now", TRUE,
                                                                        0x4, 0, NULL, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        Quib_ReleaseHandle(job);
        CHILD_CHECK(ReadFile(vmsd).find("snapshot0.displayName = \"after\"") != std::string::npos);
        // The log line is written by the VM process, which shows that the change went through it
        // and was not made by the test's own side.
        CHILD_CHECK(ReadFile(rux.home.dir().file("vm/ombrix.log"))
                        .find("automation: snapshot 1 info \"after\" flags 0x4") !=
                    std::string::npos);
        // The descriptor in memory must hold the new description as well: it comes from the reply,
        // not from reading the file again.
        CHILD_CHECK(state->vmsdDictText != NULL &&
                    strstr(state->vmsdDictText, "snapshot0.description = \"now\"") != NULL);
        char *name = NULL;
        CHILD_CHECK(Quib_GetProperties(one, QUIB_PROPERTY_SNAPSHOT_DISPLAYNAME, &name, 0) ==
                    QUIB_OK);
        CHILD_CHECK(name != NULL && strcmp(name, "after") == 0);
        free(name);
        Quib_ReleaseHandle(one);
        Quib_ReleaseHandle(vm);
    });
}

}  // namespace
