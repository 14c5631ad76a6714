// Cloning, range copies, growing and converting whole disks, checked against the data a
// third-party disk-image tool reads from the same files, and against kills mid-operation.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bitvector.h"
#include "chain.h"
#include "changeTracker.h"
#include "createParam.h"
#include "diskClone.h"
#include "diskReplace.h"
#include "encryption.h"
#include "file.h"
#include "keySafe.h"
#include "logCapture.h"
#include "sectorCipher.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Single quotes keep spaces and shell characters in a path literal. The text itself must hold no
// single quote, and a wildcard has to stay outside the quotes to be expanded.
std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

// Drops the detail part of an error, for checks where only the kind of failure matters.
uint32 Category(DiskLibError err)
{
    return DISKLIB_ERR_CATEGORY(err);
}

// In 512-byte sectors these are 128 to 255, 2000 to 2007 and 6144 to 6343, so with 128-sector
// grains they touch grains 1, 15, 48 and 49. Several tests count on these places and on the first
// pattern byte, so a change here has to be followed there.
constexpr const char *kWrites =
    "-c 'write -P 0xab 64k 64k' -c 'write -P 0x5c 1000k 4k' -c 'write -P 0x11 3M 100k'";

// Every test runs between its own library init and exit and in its own directory. The usual path
// is a raw reference, a disk made from it by the peer tool, an operation of the library, and a
// comparison of the result with the reference.
class DiskCloneTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    std::string Path(const std::string &name) { return dir_.file(name); }

    // A raw reference of size with data at a few places, some not grain aligned.
    std::string Raw(const std::string &name, const std::string &size = "4M")
    {
        // The size must reach past 3M + 100k, or the last write of the pattern would not fit.
        std::string raw = Path(name);
        RunTool("qemu-img create -q -f raw " + Quote(raw) + " " + size);
        RunTool("qemu-io -f raw " + std::string(kWrites) + " " + Quote(raw) + " >/dev/null");
        return raw;
    }
    // The reference converted by the peer tool into a disk of subformat.
    std::string Qemu(const std::string &raw, const std::string &name, const std::string &subformat)
    {
        std::string disk = Path(name);
        RunTool("qemu-img convert -f raw -O vmdk -o subformat=" + subformat + " " + Quote(raw) +
                " " + Quote(disk));
        return disk;
    }
    // A failed open is reported but does not end the test, so callers that can go on without a
    // disk test for NULL. The default flag opens the parents too; with flags 0 a child comes as
    // its top link alone.
    DiskHandle Open(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskHandle h = NULL;
        EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), (DiskLibError)DISKLIB_SUCCESS)
            << path;
        return h;
    }
    bool Opens(const std::string &path)
    {
        DiskHandle h = NULL;
        if (!DISKLIB_IS_SUCCESS(DiskLib_Open(path.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h))) {
            return false;
        }
        DiskLib_Close(h);
        return true;
    }
    // The peer tool's verdict that both images show the same data.
    void ExpectSame(const std::string &a, const std::string &b, const std::string &bFormat = "raw")
    {
        // The tool's error output is folded into its normal output, so a failing comparison prints
        // the reason it gave.
        std::string out;
        EXPECT_EQ(RunCommand("qemu-img compare -f vmdk -F " + bFormat + " " + Quote(a) + " " +
                                 Quote(b) + " 2>&1",
                             &out),
                  0)
            << out;
    }
    void ExpectCheckClean(const std::string &image)
    {
        std::string out;
        EXPECT_EQ(RunCommand("qemu-img check -f vmdk " + Quote(image) + " 2>&1", &out), 0) << out;
    }
    // Opens the source with its parents and makes a full clone, with everything but type and name
    // left zero for the library to complete from the source. The clone's error is returned only
    // after the close, so a failed or cancelled clone must still leave a source handle that closes
    // without error.
    DiskLibError CloneTo(const std::string &source, const std::string &dest, int32 type,
                         DiskLibProgressFunc progress = NULL, void *data = NULL)
    {
        DiskHandle h = Open(source);
        if (h == NULL) {
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        DiskLibCreateParam p = {};
        p.createType = type;
        // The parameter only borrows the characters of dest, which outlives the call.
        p.fileName = (char *)dest.c_str();
        DiskLibError err = DiskLib_CloneEx(h, &p, progress, data);
        EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
        return err;
    }
    // Lists the directory in the order ls gives, so two lists can be compared as they are to show
    // that an operation added or removed nothing. Names starting with a dot are not listed.
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        std::string out = CommandOutput("ls -1 " + Quote(dir_.path()));
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            // A last line without a newline ends at the end of the text.
            end = end == std::string::npos ? out.size() : end;
            names.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
    // Opens only the top link, which is enough for reading its database.
    std::string DBGet(const std::string &path, const char *key)
    {
        DiskHandle h = Open(path, 0);
        // Starts as NULL, so a lookup that stores nothing does not pass on a wild pointer.
        char *value = NULL;
        DiskLib_DBGet(h, key, &value);
        DiskLib_Close(h);
        return TakeString(value);
    }
    // Everything the disk shows, read through the library.
    std::string OurData(const std::string &path)
    {
        DiskHandle h = Open(path);
        if (h == NULL) {
            // An empty result never equals a reference with data, so a failed open also fails the
            // caller's comparison.
            return "";
        }
        // The capacity is in sectors; a 4 MiB disk has 8192 and gives 4194304 bytes. Zero filling
        // gives the read a buffer of the full size.
        std::string data(((DiskChain *)h->chain)->capacity * 512, '\0');
        EXPECT_EQ(DiskLib_Read(h, 0, data.size() / 512, &data[0], NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        DiskLib_Close(h);
        return data;
    }
    // The new disk holds no data of its own, so all it shows comes from the parent.
    std::string EmptyChild(const std::string &parent, const std::string &child)
    {
        RunTool("qemu-img create -q -f vmdk -b " + Quote(parent) + " -F vmdk " + Quote(child));
        return child;
    }
    // A parent with 1 MiB of data and a child that overwrites half of it and adds 512 KiB.
    std::string Chain(const std::string &base, const std::string &child)
    {
        RunTool("qemu-img create -q -f vmdk " + Quote(base) + " 4M");
        // The parent has pattern 1 from 0 to 1M. The child below writes pattern 2 from 512k to
        // 1536k, so the chain shows 1, then 2, then zeros, and the first 512k can only come from
        // the parent.
        RunTool("qemu-io -f vmdk -c 'write -P 1 0 1M' " + Quote(base) + " >/dev/null");
        EmptyChild(base, child);
        RunTool("qemu-io -f vmdk -c 'write -P 2 512k 1M' " + Quote(child) + " >/dev/null");
        return child;
    }
    uint64 Capacity(const std::string &path)
    {
        DiskHandle h = Open(path, 0);
        // A disk that does not open counts as capacity 0, which no caller expects.
        uint64 c = h != NULL ? ((DiskChain *)h->chain)->capacity : 0;
        DiskLib_Close(h);
        return c;
    }

    TempDir dir_;
};

// Pairs the peer tool's name of a form with the library's number for it, so one loop can make a
// source with the one and request a destination with the other.
struct Form {
    const char *subformat;
    int32 createType;
};
// Tests look for "Sparse" in the name to decide whether the peer's consistency check applies. The
// stream form does not contain it and is compared by its data only.
const Form kForms[] = {
    {"monolithicSparse", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE},
    {"monolithicFlat", DISKLIB_CREATETYPE_MONOLITHIC_FLAT},
    {"streamOptimized", DISKLIB_CREATETYPE_STREAM_OPTIMIZED},
    {"twoGbMaxExtentSparse", DISKLIB_CREATETYPE_2GBMAX_SPARSE},
    {"twoGbMaxExtentFlat", DISKLIB_CREATETYPE_2GBMAX_FLAT},
};

// Goes through all 25 pairs of source and destination form. Each result is compared with the raw
// reference and with the peer's conversion, so an error common to source and clone still shows
// against the reference.
TEST_F(DiskCloneTest, FullCloneBetweenSparseFlatAndStreamFormsMatchesThePeer)
{
    std::string raw = Raw("ref.raw");
    for (const Form &from : kForms) {
        std::string source = Qemu(raw, std::string("src-") + from.subformat + ".vmdk", from.subformat);
        for (const Form &to : kForms) {
            SCOPED_TRACE(std::string(from.subformat) + " -> " + to.subformat);
            // Both forms are part of the name, so no clone meets the files of an earlier pair.
            std::string dest = Path(std::string("dst-") + from.subformat + "-" + to.subformat + ".vmdk");
            ASSERT_EQ(CloneTo(source, dest, to.createType), (DiskLibError)DISKLIB_SUCCESS);
            ExpectSame(dest, raw);
            // The peer's own conversion of the same source shows the same data.
            std::string theirs = Path("theirs.vmdk");
            // The peer's output uses one name for every pair, so the last one goes first with all
            // its extent files. The wildcard stands outside the quotes for the shell to expand it,
            // and the semicolon lets the conversion run whatever rm returns.
            RunTool("rm -f " + Quote(dir_.path()) + "/theirs*; qemu-img convert -f vmdk -O vmdk -o subformat=" +
                    to.subformat + " " + Quote(source) + " " + Quote(theirs));
            ExpectSame(dest, theirs, "vmdk");
            if (std::string(to.subformat).find("Sparse") != std::string::npos) {
                ExpectCheckClean(dest);
            }
            // Reads the type back with the peer tool, which shows that the descriptor names the
            // requested form and not merely that the data is right.
            EXPECT_EQ(RunToolLine("qemu-img info -f vmdk --output=json " + Quote(dest) +
                                  " | grep -o '\"create-type\": \"[A-Za-z]*\"'"),
                      std::string("\"create-type\": \"") + to.subformat + "\"");
        }
    }
}

// The I/O managers here cannot reserve space ahead of a sparse extent's data; a clone into
// a new sparse disk tells of no failure for that.
TEST_F(DiskCloneTest, FullCloneLogsNoFailureThatDidNotHappen)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    for (int32 type : {DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, DISKLIB_CREATETYPE_2GBMAX_SPARSE}) {
        SCOPED_TRACE(type);
        std::string dest = Path("dst-" + std::to_string(type) + ".vmdk");
        // Capturing starts after the source was made and covers this clone only, so a message of
        // the other type cannot fail this round.
        LogCapture log;
        ASSERT_EQ(CloneTo(source, dest, type), (DiskLibError)DISKLIB_SUCCESS);
        // The clone succeeds either way; what matters here is that the log does not speak of a
        // failure the caller never saw.
        EXPECT_FALSE(log.contains("failed")) << log.text();
        ExpectSame(dest, raw);
        ExpectCheckClean(dest);
    }
}

TEST_F(DiskCloneTest, CloneKeepsTheDatabaseAndTakesTheSourceContentId)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    DiskHandle h = Open(source);
    // Two entries with different fates: the clone carries toolsInstallType over, but leaves
    // thinProvisioned out.
    ASSERT_EQ(DiskLib_DBSet(h, "toolsInstallType", "4"), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_DBSet(h, "thinProvisioned", "1"), (DiskLibError)DISKLIB_SUCCESS);
    // Read after the database changes and before the close, as the descriptor belongs to the open
    // chain.
    uint32 sourceCid = ((DiskChain *)h->chain)->top->desc->cid;
    char *sourceUuid = NULL;
    DiskLib_DBGet(h, "uuid", &sourceUuid);
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
    std::string dest = Path("dst.vmdk");
    p.fileName = (char *)dest.c_str();
    ASSERT_EQ(DiskLib_CloneEx(h, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    // Completed in place: the source's adapter and capacity.
    EXPECT_EQ(p.adapterType, DISKLIB_ADAPTER_IDE);
    // 4 MiB / 512 = 8192 sectors; the caller had left the capacity at zero.
    EXPECT_EQ(p.u.monolithicFlat.capacity, 8192u);
    EXPECT_EQ(DBGet(dest, "toolsInstallType"), "4");
    EXPECT_EQ(DBGet(dest, "deletable"), "true");
    EXPECT_EQ(DBGet(dest, "thinProvisioned"), "(null)");
    // The clone is a disk of its own and needs its own identity, while its content ID below stays
    // that of the source because the data is the same.
    EXPECT_NE(DBGet(dest, "uuid"), TakeString(sourceUuid));
    DiskHandle d = Open(dest, 0);
    EXPECT_EQ(((DiskChain *)d->chain)->top->desc->cid, sourceCid);
    // All bits set means that there is no parent: a full clone stands alone.
    EXPECT_EQ(((DiskChain *)d->chain)->top->desc->parentCid, 0xFFFFFFFFu);
    DiskLib_Close(d);
}

TEST_F(DiskCloneTest, ChildCloneCopiesOnlyTheTopLinkBelowTheSameParent)
{
    std::string base = Path("base.vmdk");
    std::string child = Chain(base, Path("child.vmdk"));
    // Kept to show that cloning a child does not write to the parent both children now share.
    std::string before = ReadFile(base);

    DiskHandle h = Open(child);
    DiskLibCreateParam p = {};
    p.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    std::string copy = Path("copy.vmdk");
    p.fileName = (char *)copy.c_str();
    // DiskLib_Clone copies the top link only and sets the copy below the same parent, unlike
    // DiskLib_CloneEx, which flattens the whole chain.
    ASSERT_EQ(DiskLib_Clone(h, &p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    ExpectSame(copy, child, "vmdk");
    EXPECT_EQ(ReadFile(base), before);
    // Only the child's own grains: the copy holds about 1 MiB, not the parent's data too.
    std::string map = RunTool("qemu-img map -f vmdk --output=json " + Quote(copy));
    // The child's own write starts at 512k = 524288 and is 1 MiB = 1048576 bytes long. Depth 0
    // means the data lies in the copy itself.
    EXPECT_NE(map.find("\"start\": 524288, \"length\": 1048576, \"depth\": 0, \"present\": true"),
              std::string::npos)
        << map;
    // Depth 1 is the first 512k, still read from the parent. If the whole chain had been copied,
    // this entry would be missing.
    EXPECT_NE(map.find("\"depth\": 1"), std::string::npos) << map;
}

TEST_F(DiskCloneTest, RefusedClonesCreateNothing)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    std::string child = EmptyChild(source, Path("child.vmdk"));
    // One refusal: full chooses between DiskLib_CloneEx and DiskLib_Clone, openFlags decides
    // whether the parents are open, and line is a part of the message the log must hold.
    struct Case {
        const char *name;
        std::string source;
        uint32 openFlags;
        bool full;
        int32 type;
        int32 tracking;
        uint32 category;
        const char *line;
    };
    // Each entry is wrong in one respect only. The partial chain is a real child opened with flags
    // 0, so its parent is missing from the handle, and tracking type 4 is one above the highest
    // value that other clones here use.
    Case cases[] = {
        {"child clone of a root", source, DISKLIB_OPEN_PARENTS, false,
         DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1, DISKLIB_INVAL,
         "Cannot CloneChild a link with no parent!"},
        {"partial chain", child, 0, true, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 1,
         DISKLIB_PARTIALCHAIN, "Failed to clone"},
        {"type out of range", source, 0, true, 25, 1, DISKLIB_INVAL, "Invalid type (25)"},
        {"type without a clone path", source, 0, true, DISKLIB_CREATETYPE_VPC_SPARSE, 1,
         DISKLIB_NOTSUPPORTED, "has no clone path"},
        {"tracking type out of range", source, 0, true, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, 4,
         DISKLIB_INVAL, "Requested change tracking type 4 is not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list is taken before the open and compared after the close, so files that exist only
        // while the source is open do not count.
        std::vector<std::string> before = Files();
        DiskHandle h = Open(c.source, c.openFlags);
        DiskLibCreateParam p = {};
        p.createType = c.type;
        p.changeTracking = c.tracking;
        std::string dest = Path("never.vmdk");
        p.fileName = (char *)dest.c_str();
        LogCapture log;
        DiskLibError err = c.full ? DiskLib_CloneEx(h, &p, NULL, NULL) : DiskLib_Clone(h, &p, NULL, NULL);
        // The category alone would not tell the refusals apart, as three of them are
        // DISKLIB_INVAL; the log line shows which check answered.
        EXPECT_EQ(Category(err), c.category);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        DiskLib_Close(h);
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(DiskCloneTest, ClonesStartOrCarryChangeTracking)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    // Clones with a chosen tracking value. The custom type cannot be completed from the source
    // alone, so it gets one flat extent covering all 8192 sectors of the reference.
    auto clone = [&](const std::string &from, const std::string &to, int32 tracking,
                     int32 type = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE) {
        DiskHandle h = Open(from);
        DiskLibCreateParam p = {};
        p.createType = type;
        p.changeTracking = tracking;
        p.fileName = (char *)to.c_str();
        // Declared outside the if, because the parameter keeps pointers to both the extent and its
        // file name until the clone returns.
        DiskLibExtentCreateParam flat = {};
        std::string flatFile = to + "-c001";
        if (type == DISKLIB_CREATETYPE_CUSTOM) {
            flat.backingFile = (char *)flatFile.c_str();
            flat.perm = 2;
            flat.length = 8192;
            flat.create = TRUE;
            flat.type = DISKLIB_EXTENT_FLAT;
            p.u.custom.numExtents = 1;
            p.u.custom.extents = &flat;
        }
        DiskLibError err = DiskLib_CloneEx(h, &p, NULL, NULL);
        DiskLib_Close(h);
        return err;
    };
    // A disk that does not open counts as not tracking, which fails the checks that expect a
    // tracker.
    auto tracks = [&](const std::string &path) {
        DiskHandle h = Open(path);
        bool active = h != NULL && DiskLib_BlockTrackIsActive(h);
        DiskLib_Close(h);
        return active;
    };
    auto trackFile = [](const std::string &path) {
        return TakeString(ChangeTrackerFileName(path.c_str()));
    };
    // 0 and 3 without a tracking source: none.
    for (int32 tracking : {0, 1, 3}) {
        std::string dest = Path("none" + std::to_string(tracking) + ".vmdk");
        ASSERT_EQ(clone(source, dest, tracking), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_FALSE(tracks(dest));
        EXPECT_FALSE(File_Exists(trackFile(dest).c_str()));
    }
    // 2: a new tracker.
    std::string tracked = Path("tracked.vmdk");
    // The tracked clone then serves as the tracking source for the next group.
    ASSERT_EQ(clone(source, tracked, 2), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(tracks(tracked));
    EXPECT_TRUE(File_Exists(trackFile(tracked).c_str()));
    ExpectSame(tracked, raw);
    // From a tracking source, 0 and 3 track as well; 3 carries the source's tracking state.
    for (int32 tracking : {0, 3}) {
        std::string dest = Path("carried" + std::to_string(tracking) + ".vmdk");
        LogCapture log;
        ASSERT_EQ(clone(tracked, dest, tracking), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_TRUE(tracks(dest));
        // The message would mean that the tracker was started afresh in the clone instead of being
        // taken over.
        EXPECT_FALSE(log.contains("Re-initializing change tracking")) << log.text();
    }
    // A type without tracking refuses a request for it before creating anything.
    std::vector<std::string> files = Files();
    LogCapture log;
    EXPECT_EQ(Category(clone(source, Path("custom.vmdk"), 2, DISKLIB_CREATETYPE_CUSTOM)),
              (uint32)DISKLIB_INVAL);
    // The newline at the end of the text pins the number: without it, a message about type 10 or
    // 19 would match as well.
    EXPECT_TRUE(log.contains("Change tracking not supported for disk type 1\n")) << log.text();
    EXPECT_EQ(Files(), files);
}

// Damage may make an operation fail or may go unnoticed, so the test does not prescribe which. It
// demands that a copy shows what its source shows, that a failed grow leaves the disk's bytes
// alone, and that no extra files stay behind.
TEST_F(DiskCloneTest, DamagedSourcesFailWithoutChangesOrLeftovers)
{
    std::string raw = Raw("ref.raw");
    struct Case {
        const char *name;
        const char *damage;  // a shell command on the file '$F'
    };
    // The truncations cut the file at 100K and at 12K. The two dd commands use conv=notrunc, so
    // they overwrite a few bytes in place, the first at offset 128 * 512 + 4 = 65540, and keep the
    // rest of the file. The garbage header still starts with KDMV, so looking at those four bytes
    // alone would not reveal it.
    Case cases[] = {
        {"truncated in its grains", "truncate -s 100K \"$F\""},
        {"truncated in its metadata", "truncate -s 12K \"$F\""},
        {"grain table entry past the end",
         "printf '\\377\\377\\377\\000' | dd of=\"$F\" bs=1 seek=$((128 * 512 + 4)) conv=notrunc "
         "status=none"},
        {"garbage header", "printf 'KDMVxxxxxxxxxxxxxxxx' | dd of=\"$F\" bs=1 conv=notrunc status=none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string disk = Qemu(raw, "disk.vmdk", "monolithicSparse");
        // F is set in the same shell that runs the command, which is how the damage text finds the
        // file.
        RunTool(std::string("F=") + Quote(disk) + "; " + c.damage);
        // Taken after the damage, since the damaged bytes are what a failed operation must
        // preserve.
        std::string before = ReadFile(disk);
        std::vector<std::string> files = Files();
        DiskHandle h = NULL;
        DiskLibError err = DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h);
        if (DISKLIB_IS_SUCCESS(err)) {
            DiskLibCreateParam p = {};
            p.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
            std::string dest = Path("copy.vmdk");
            p.fileName = (char *)dest.c_str();
            DiskLibError cloned = DiskLib_CloneEx(h, &p, NULL, NULL);
            DiskLib_Close(h);
            if (DISKLIB_IS_SUCCESS(cloned)) {
                // What the damaged disk shows, the copy shows.
                EXPECT_TRUE(OurData(dest) == OurData(disk));
                // A successful copy goes away again, or it would count as a leftover in the
                // comparison of names below.
                RunTool("rm -f " + Quote(dir_.path()) + "/copy*");
            }
        }
        // 20000 sectors is above the reference's 8192, so a refusal comes from the damage and not
        // from the size.
        DiskLibError grown = DiskLib_Grow(disk.c_str(), NULL, 20000, FALSE, NULL, NULL);
        DiskLibConvertState *state = NULL;
        DiskLibCreateParam target = {};
        target.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
        DiskLibError converted = DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL, &state);
        if (DISKLIB_IS_SUCCESS(converted)) {
            // A conversion that got through has its finished copy waiting under a temporary name;
            // aborting removes the copy and ends the state.
            DiskLib_ConvertAbort(state);
        }
        // A grow that succeeds does change the file, so the bytes are compared only after a
        // failure.
        if (!DISKLIB_IS_SUCCESS(grown)) {
            EXPECT_EQ(ReadFile(disk), before);
        }
        // Lock entries are no part of what is tested and go before the names are compared.
        RunTool("rm -rf " + Quote(dir_.path()) + "/*.lck");
        EXPECT_EQ(Files(), files);
        RunTool("rm -rf " + Quote(dir_.path()) + "/disk*");
    }
}

// Counts progress calls and cancels by returning false. With stopAt 3 the calls see 1 < 3 and 2 <
// 3 and go on; the third sees 3 < 3 and stops.
struct CancelAt {
    int calls = 0;
    int stopAt;
    static Bool Progress(void *data, uint64, uint64)
    {
        CancelAt *c = (CancelAt *)data;
        return ++c->calls < c->stopAt;
    }
};

TEST_F(DiskCloneTest, CancelledCloneRemovesItsDestination)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    for (const Form &to : kForms) {
        SCOPED_TRACE(to.subformat);
        std::vector<std::string> before = Files();
        // A new counter for each form, as calls keeps its value from one clone to the next. Every
        // form must make at least three progress calls, or the clone would end before it is
        // cancelled.
        CancelAt cancel;
        cancel.stopAt = 3;
        EXPECT_EQ(Category(CloneTo(source, Path("c.vmdk"), to.createType, CancelAt::Progress,
                                   &cancel)),
                  (uint32)DISKLIB_CANCELLED);
        // This covers extent and temporary files as well as the descriptor, whose name alone would
        // not show a forgotten extent.
        EXPECT_EQ(Files(), before);
    }
}

TEST_F(DiskCloneTest, ClonedSizeOfAFlatDiskIsItsCapacity)
{
    std::string raw = Raw("ref.raw");
    std::string flat = Qemu(raw, "flat.vmdk", "monolithicFlat");
    std::string sparse = Qemu(raw, "sparse.vmdk", "monolithicSparse");
    DiskHandle h = Open(flat);
    uint64 size = 0;
    ASSERT_EQ(DiskLib_GetClonedSize(h, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, &size),
              (DiskLibError)DISKLIB_SUCCESS);
    // All 4194304 bytes count although most of them are zero: a flat source does not tell which
    // grains hold data.
    EXPECT_EQ(size, 4u << 20);
    EXPECT_EQ(Category(DiskLib_GetClonedSize(h, 0, NULL)), (uint32)DISKLIB_INVAL);
    DiskLib_Close(h);
    // A sparse disk: its grains with data, its metadata and the safety margin.
    h = Open(sparse);
    ASSERT_EQ(DiskLib_GetClonedSize(h, 0, &size), (DiskLibError)DISKLIB_SUCCESS);
    uint64 grains = 1 + 1 + 2;  // 64k at 64k, 4k at 1000k, 100k at 3M spans two grains
    uint64 margin = DiskLib_Tunables()->createSpaceSafetyMargin;
    // Four grains make 512 sectors, to which the margin is added; the result is in bytes. The
    // metadata has no fixed size here, so the upper bound allows it less than 1024 sectors, or 512
    // KiB. Counting the whole capacity would exceed that by far.
    EXPECT_GE(size, (grains * 128 + margin) * 512);
    EXPECT_LT(size, (grains * 128 + margin + 1024) * 512);
    DiskLib_Close(h);
}

// Keeps every pair of numbers in order of arrival and never asks to stop, so the copy runs to its
// end.
struct ProgressLog {
    std::vector<std::pair<uint64, uint64>> calls;
    static Bool Record(void *data, uint64 done, uint64 total)
    {
        ((ProgressLog *)data)->calls.emplace_back(done, total);
        return TRUE;
    }
};

TEST_F(DiskCloneTest, CopyDataChecksRangesAndCopiesInPieces)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    std::string dest = Path("dst.vmdk");
    // The destination starts empty, so data found in it later came from the copy.
    RunTool("qemu-img create -q -f vmdk " + Quote(dest) + " 4M");
    DiskHandle s = Open(source);
    DiskHandle d = Open(dest);
    // A descriptor is given as source start, count and destination start, all in sectors; both
    // disks have 8192.
    struct Case {
        const char *name;
        std::vector<DiskLibCopyDescriptor> copies;
        uint32 category;
    };
    // The overlaps are on one side only: sources 0 to 9 and 5 to 14, then destinations 100 to 109
    // and 105 to 114. Ranges that merely touch are accepted. 8190 + 10 = 8200 passes the end,
    // while the wrapping start plus 10 comes out as 5, which a check of the sum alone would take
    // for a valid end.
    Case cases[] = {
        {"overlapping sources", {{0, 10, 100}, {5, 10, 200}}, DISKLIB_INVAL},
        {"overlapping destinations", {{0, 10, 100}, {50, 10, 105}}, DISKLIB_INVAL},
        {"adjacent ranges", {{0, 10, 100}, {10, 10, 110}}, DISKLIB_SUCCESS},
        {"beyond the source", {{8190, 10, 0}}, DISKLIB_INVAL},
        {"beyond the destination", {{0, 10, 8190}}, DISKLIB_INVAL},
        {"wrapping start", {{~0ull - 4, 10, 0}}, DISKLIB_INVAL},
        {"none", {}, DISKLIB_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list is a success with nothing to do, and its data pointer may be null.
        EXPECT_EQ(Category(DiskLib_CopyData(s, d, c.copies.data(), (int)c.copies.size(), NULL,
                                            NULL, NULL)),
                  c.category);
    }
    // 300 sectors: two whole pieces with a progress call each, then 44 without one.
    DiskLibCopyDescriptor one = {128, 300, 4000};
    ProgressLog progress;
    ASSERT_EQ(DiskLib_CopyData(s, d, &one, 1, NULL, ProgressLog::Record, &progress),
              (DiskLibError)DISKLIB_SUCCESS);
    // Both numbers are bytes: 128 * 512 = 65536 and 300 * 512 = 153600. The first is the size of
    // the piece just copied and not a running sum, which is why it repeats.
    std::vector<std::pair<uint64, uint64>> expected = {{65536, 153600}, {65536, 153600}};
    EXPECT_EQ(progress.calls, expected);
    std::vector<char> a(300 * 512), b(300 * 512);
    ASSERT_EQ(DiskLib_Read(s, 128, 300, a.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_Read(d, 4000, 300, b.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(a == b);
    // Sector 128 is byte 64k, where the first pattern starts. Without this check, two buffers of
    // zeros would also compare equal. The cast matters where char is signed, since 0xab would then
    // be negative on one side only.
    EXPECT_EQ(a[0], (char)0xab);
    DiskLib_Close(s);
    DiskLib_Close(d);
}


// Lists the positions of the set bits in rising order. Each search starts one past the last hit,
// and a search that finds nothing ends the loop, so an empty map gives an empty list.
std::vector<uint32> SetBits(const BitVector *bits)
{
    std::vector<uint32> set;
    for (uint32 at = 0, i = 0; BitVector_NextBit(bits, at, TRUE, &i); at = i + 1) {
        set.push_back(i);
    }
    return set;
}

TEST_F(DiskCloneTest, AllocatedChunksFollowTheGrainsThatHoldData)
{
    std::string raw = Raw("ref.raw");
    std::string disk = Qemu(raw, "disk.vmdk", "monolithicSparse");
    std::string flat = Qemu(raw, "flat.vmdk", "monolithicFlat");
    DiskHandle h = Open(disk);
    uint64 chunk = 0;
    BitVector *bits = NULL;
    // A first of 0 with a count of 0 is accepted, and so is 0 with a count of 1 further down; both
    // give the allocation of this disk.
    ASSERT_EQ(DiskLib_GetAllocatedChunks(h, 0, 0, &chunk, &bits), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(chunk, 128u);
    // 64k at 64k, 4k at 1000k, 100k at 3M: grains 1, 15, 48 and 49.
    EXPECT_EQ(SetBits(bits), (std::vector<uint32>{1, 15, 48, 49}));
    // The caller owns the map and frees it before the variable is used for the next call.
    BitVector_Free(bits);
    struct Range {
        int first, count;
    };
    // A start past the disk's only link, a count larger than there is, and negative values. The
    // first shows that a count of 0 does not excuse a bad start.
    for (Range r : {Range{1, 0}, Range{0, 2}, Range{-1, 1}, Range{0, -1}}) {
        SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
        EXPECT_EQ(Category(DiskLib_GetAllocatedChunks(h, r.first, r.count, &chunk, &bits)),
                  (uint32)DISKLIB_INVAL);
        // bits still held the address of the freed map before the first round, so the failed call
        // must have cleared it; otherwise a caller could free it again.
        EXPECT_EQ(bits, nullptr);
    }
    // Chunk sizes that are no power of two, or none, are refused before anything changes.
    BitVector *map = BitVector_Alloc(128);
    BitVector_SetRange(map, 2, 1, TRUE);
    for (uint64 bad : {0ull, 3ull, 96ull}) {
        // The map already names a chunk with data, so a call that did its work before checking the
        // size would lose grain 1 and show up in the checks below.
        EXPECT_EQ(Category(DiskLib_InvalidateChunks(h, 0, 1, NULL, NULL, bad, map)),
                  (uint32)DISKLIB_INVAL);
    }
    // Caller chunks of 64 sectors: chunk 2 lies in grain 1, which goes.
    ASSERT_EQ(DiskLib_InvalidateChunks(h, 0, 1, NULL, NULL, 64, map), (DiskLibError)DISKLIB_SUCCESS);
    BitVector_Free(map);
    ASSERT_EQ(DiskLib_GetAllocatedChunks(h, 0, 1, &chunk, &bits), (DiskLibError)DISKLIB_SUCCESS);
    // The caller's chunk 2 is sectors 128 to 191, only half of grain 1, but the grain is given up
    // as a whole. The other grains stay.
    EXPECT_EQ(SetBits(bits), (std::vector<uint32>{15, 48, 49}));
    BitVector_Free(bits);
    DiskLib_Close(h);
    std::string expected = ReadFile(raw);
    // Bytes 65536 to 131071 are grain 1, which now reads as zeros because there is no parent
    // below.
    std::fill(expected.begin() + 65536, expected.begin() + 131072, '\0');
    EXPECT_TRUE(OurData(disk) == expected);
    ExpectCheckClean(disk);

    h = Open(flat);
    ASSERT_EQ(DiskLib_GetAllocatedChunks(h, 0, 1, &chunk, &bits), (DiskLibError)DISKLIB_SUCCESS);
    // A flat disk has no grains of its own but reports in the same unit.
    EXPECT_EQ(chunk, 128u);
    BitVector_Free(bits);
    DiskLib_Close(h);
}

// Growing.

struct GrowCase {
    const char *subformat;
    uint64 newCapacity;
    uint64 expected;  // sparse forms end on a whole grain
};

TEST_F(DiskCloneTest, GrowKeepsDataForEveryGrowableForm)
{
    std::string raw = Raw("ref.raw");
    GrowCase cases[] = {
        {"monolithicSparse", 12000, 12032},
        {"monolithicFlat", 12000, 12000},
        {"twoGbMaxExtentSparse", 12000, 12032},
        {"twoGbMaxExtentFlat", 12000, 12000},
    };
    for (const GrowCase &c : cases) {
        SCOPED_TRACE(c.subformat);
        std::string disk = Qemu(raw, std::string("g-") + c.subformat + ".vmdk", c.subformat);
        // A value set by hand and easy to recognise, so that finding it after the grow means it
        // was kept and not made anew.
        std::string uuid = "60 00 A8 3b 01 02 03 04-05 06 07 08 09 0a 0b 0c";
        DiskHandle h = Open(disk, 0);
        ASSERT_EQ(DiskLib_DBSet(h, "uuid", uuid.c_str()), (DiskLibError)DISKLIB_SUCCESS);
        // The content ID must survive too: growing adds zeros and changes no existing data, and a
        // child disk knows its parent by this number.
        uint32 cid = ((DiskChain *)h->chain)->top->desc->cid;
        DiskLib_Close(h);
        ASSERT_EQ(DiskLib_Grow(disk.c_str(), NULL, c.newCapacity, FALSE, NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        // 12000 / 128 = 93.75, so the sparse forms go up to 94 grains, or 94 * 128 = 12032
        // sectors; the flat forms take 12000 as it is.
        EXPECT_EQ(Capacity(disk), c.expected);
        std::string grown = Path("grown.raw");
        // The expected result is the old reference made longer by truncate, which fills the new
        // part with zeros.
        RunTool("cp " + Quote(raw) + " " + Quote(grown) + " && truncate -s " +
                std::to_string(c.expected * 512) + " " + Quote(grown));
        ExpectSame(disk, grown);
        // The peer's reading of the size comes from the files, independent of what the library
        // reports as the capacity.
        EXPECT_EQ(RunToolLine("qemu-img info -f vmdk --output=json " + Quote(disk) +
                              " | grep -o '\"virtual-size\": [0-9]*' | head -1"),
                  "\"virtual-size\": " + std::to_string(c.expected * 512));
        if (std::string(c.subformat).find("Sparse") != std::string::npos) {
            ExpectCheckClean(disk);
        }
        EXPECT_EQ(DBGet(disk, "uuid"), uuid);
        h = Open(disk, 0);
        // A new handle is needed, as the one that gave the old number was closed before the grow.
        EXPECT_EQ(((DiskChain *)h->chain)->top->desc->cid, cid);
        DiskLib_Close(h);
        // The grow works on files with temporary names, and none of them may be left once it is
        // done.
        for (const std::string &name : Files()) {
            EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
        }
    }
}

// Shows that a split sparse disk whose last extent is full grows by adding a file. The existing
// extents must keep every byte, so only the descriptor and the new extent are written.
TEST_F(DiskCloneTest, GrowAppendsNumberedExtentsAndLeavesTheOldOnes)
{
    uint64 extentSize = DiskLib_Tunables()->twoGBSparseExtentSize;
    // Extents of 4096 sectors are 2 MiB, so a small disk already has several. The tunable is
    // shared by the whole process, so the old value is kept and put back at the end.
    DiskLib_Tunables()->twoGBSparseExtentSize = 4096;
    std::string raw = Raw("ref.raw", "6M");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    std::string disk = Path("split.vmdk");
    ASSERT_EQ(CloneTo(source, disk, DISKLIB_CREATETYPE_2GBMAX_SPARSE),
              (DiskLibError)DISKLIB_SUCCESS);
    std::vector<std::string> before;
    for (int i = 1; i <= 3; i++) {
        // 6 MiB / 2 MiB gives exactly three full extents, numbered from 1; the vector counts from
        // 0, hence the i - 1 below.
        before.push_back(ReadFile(Path("split-s00" + std::to_string(i) + ".vmdk")));
    }
    ASSERT_FALSE(File_Exists(Path("split-s004.vmdk").c_str()));
    // The new capacity is 16384 sectors, one extent more than before. That makes s004 necessary
    // and leaves nothing for an s005.
    ASSERT_EQ(DiskLib_Grow(disk.c_str(), NULL, 4 * 4096, FALSE, NULL, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_TRUE(File_Exists(Path("split-s004.vmdk").c_str()));
    EXPECT_FALSE(File_Exists(Path("split-s005.vmdk").c_str()));
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(ReadFile(Path("split-s00" + std::to_string(i) + ".vmdk")), before[i - 1]);
    }
    EXPECT_EQ(Capacity(disk), 4u * 4096);
    DiskLib_Tunables()->twoGBSparseExtentSize = extentSize;
}

// A grow killed after making its new extent and before switching the descriptor leaves that
// file behind; the next grow passes over it and leaves it as it is.
TEST_F(DiskCloneTest, AnExtentLeftByAKilledGrowDoesNotBlockTheNext)
{
    uint64 extentSize = DiskLib_Tunables()->twoGBSparseExtentSize;
    DiskLib_Tunables()->twoGBSparseExtentSize = 4096;
    std::string raw = Raw("ref.raw", "4M");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    std::string disk = Path("split.vmdk");
    ASSERT_EQ(CloneTo(source, disk, DISKLIB_CREATETYPE_2GBMAX_SPARSE),
              (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_FALSE(File_Exists(Path("split-s003.vmdk").c_str()));
    // 4 MiB fills two extents, so s003 is the very name the grow would pick next.
    std::string leftover = dir_.write("split-s003.vmdk", "left by a killed grow");
    ASSERT_EQ(DiskLib_Grow(disk.c_str(), NULL, 3 * 4096, FALSE, NULL, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(ReadFile(leftover), "left by a killed grow");
    // The grow needs just one more extent and gives it the next free number, so the names in the
    // descriptor need not be consecutive.
    EXPECT_TRUE(File_Exists(Path("split-s004.vmdk").c_str()));
    EXPECT_EQ(Capacity(disk), 3u * 4096);
    std::string expected = ReadFile(raw);
    // The old 8192 sectors keep their data and the third extent reads as zeros; text from the
    // leftover file would show up here if the disk had taken it in.
    expected.resize(3 * 4096 * 512, '\0');
    EXPECT_TRUE(OurData(disk) == expected);
    ExpectCheckClean(disk);
    DiskLib_Tunables()->twoGBSparseExtentSize = extentSize;
}

TEST_F(DiskCloneTest, GrowKeepsOrRecomputesTheGeometry)
{
    std::string raw = Raw("ref.raw");
    for (Bool recompute : {FALSE, TRUE}) {
        SCOPED_TRACE(recompute ? "recomputed" : "kept");
        std::string disk = Qemu(raw, recompute ? "r.vmdk" : "k.vmdk", "monolithicFlat");
        DiskHandle h = Open(disk, 0);
        // 4 heads and 32 sectors are stored by hand, so a kept geometry can be told from a
        // computed one.
        ASSERT_EQ(DiskLib_DBSet(h, "geometry.heads", "4"), (DiskLibError)DISKLIB_SUCCESS);
        ASSERT_EQ(DiskLib_DBSet(h, "geometry.sectors", "32"), (DiskLibError)DISKLIB_SUCCESS);
        DiskLib_Close(h);
        uint64 capacity = 100000;
        ASSERT_EQ(DiskLib_Grow(disk.c_str(), NULL, capacity, recompute, NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        DiskGeometry geo = {};
        DiskGeo_FromCapacity(DISKLIB_ADAPTER_IDE, capacity, FALSE, &geo);
        uint32 heads = recompute ? geo.heads : 4;
        uint32 sectors = recompute ? geo.sectors : 32;
        EXPECT_EQ(DBGet(disk, "geometry.heads"), std::to_string(heads));
        EXPECT_EQ(DBGet(disk, "geometry.sectors"), std::to_string(sectors));
        // With the kept geometry only the cylinders follow the size: 100000 / 4 / 32 = 781, the
        // remainder being dropped. When recomputing, all three values come from the library's own
        // function for this adapter and capacity.
        EXPECT_EQ(DBGet(disk, "geometry.cylinders"),
                  std::to_string(recompute ? geo.cylinders : capacity / heads / sectors));
    }
}

TEST_F(DiskCloneTest, RefusedGrowsChangeNothing)
{
    std::string raw = Raw("ref.raw");
    std::string sparse = Qemu(raw, "s.vmdk", "monolithicSparse");
    std::string stream = Qemu(raw, "so.vmdk", "streamOptimized");
    std::string child = EmptyChild(sparse, Path("child.vmdk"));
    struct Case {
        const char *name;
        std::string disk;
        uint64 capacity;
        uint32 category;
        const char *line;
    };
    // Growing to the same size is refused just like shrinking. The text of the first entry runs on
    // to its last newline, so it pins the end of the message too.
    Case cases[] = {
        {"same capacity", sparse, 8192, DISKLIB_INVAL,
         "capacity needs to be bigger than : 8192 (8192)\n.\n"},
        {"smaller", sparse, 100, DISKLIB_INVAL, "capacity needs to be bigger than : 8192 (100)"},
        {"child", child, 20000, DISKLIB_PARTIALCHAIN, "Cannot grow child disk."},
        {"stream", stream, 20000, DISKLIB_INVAL,
         "Grow operation not implemented for createType = streamOptimized"},
        {"missing", Path("none.vmdk"), 20000, DISKLIB_FILENOTFOUND, "Unable to open disk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The missing disk has no bytes to compare, and the empty string later skips that check.
        std::string before = File_Exists(c.disk.c_str()) ? ReadFile(c.disk) : "";
        std::vector<std::string> files = Files();
        LogCapture log;
        DiskLibError err = DiskLib_Grow(c.disk.c_str(), NULL, c.capacity, FALSE, NULL, NULL);
        EXPECT_EQ(Category(err), c.category) << DiskLib_Err2String(err);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // The general line must appear next to the specific one, so a reader of the log sees both
        // that the grow failed and why.
        EXPECT_TRUE(log.contains("Failed to grow disk")) << log.text();
        EXPECT_EQ(Files(), files);
        if (!before.empty()) {
            EXPECT_EQ(ReadFile(c.disk), before);
        }
    }
    EXPECT_EQ(Category(DiskLib_Grow(NULL, NULL, 1, FALSE, NULL, NULL)), (uint32)DISKLIB_INVAL);
}

// Converting.

TEST_F(DiskCloneTest, ConversionLeavesTheDiskUntilItsCommit)
{
    std::string raw = Raw("ref.raw");
    for (const Form &from : kForms) {
        // A stream-optimized disk is left out as a source but remains a target, which makes four
        // sources times five targets.
        for (const Form &to : kForms) {
            if (from.createType == DISKLIB_CREATETYPE_STREAM_OPTIMIZED) {
                continue;
            }
            SCOPED_TRACE(std::string(from.subformat) + " -> " + to.subformat);
            std::string disk = Qemu(raw, "disk.vmdk", from.subformat);
            std::string before = ReadFile(disk);
            DiskLibCreateParam target = {};
            target.createType = to.createType;
            target.adapterType = DISKLIB_ADAPTER_LSILOGIC;
            // The hint only borrows the characters of disk, which lives to the end of the round.
            target.hintFile = (char *)disk.c_str();
            DiskLibConvertState *state = NULL;
            ASSERT_EQ(DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL, &state),
                      (DiskLibError)DISKLIB_SUCCESS);
            ASSERT_NE(state, nullptr);
            // The conversion so far has only built a copy beside the disk. For flat and split
            // sources the file compared here is the descriptor, so it also shows that no extent
            // was switched yet.
            EXPECT_EQ(ReadFile(disk), before);
            // The copy is already complete and readable under its temporary name; the commit only
            // has to swap names and not to copy data.
            ExpectSame(disk + "-converttmp", raw);
            // The commit replaces the disk by the copy and ends the state, which must not be used
            // afterwards.
            ASSERT_EQ(DiskLib_ConvertCommit(state), (DiskLibError)DISKLIB_SUCCESS);
            ExpectSame(disk, raw);
            EXPECT_EQ(RunToolLine("qemu-img info -f vmdk --output=json " + Quote(disk) +
                                  " | grep -o '\"create-type\": \"[A-Za-z]*\"'"),
                      std::string("\"create-type\": \"") + to.subformat + "\"");
            for (const std::string &name : Files()) {
                EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
            }
            // Extents carry the disk's own names again.
            if (to.createType == DISKLIB_CREATETYPE_MONOLITHIC_FLAT) {
                EXPECT_TRUE(File_Exists(Path("disk-flat.vmdk").c_str()));
            }
            // The next round makes its source under the same name, so extents of another form have
            // to be gone first.
            RunTool("rm -rf " + Quote(dir_.path()) + "/disk*");
        }
    }
}

TEST_F(DiskCloneTest, AbortAndFailedConversionsLeaveOnlyTheDisk)
{
    std::string raw = Raw("ref.raw");
    std::string disk = Qemu(raw, "disk.vmdk", "monolithicFlat");
    std::vector<std::string> files = Files();
    DiskLibCreateParam target = {};
    target.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
    target.adapterType = DISKLIB_ADAPTER_IDE;
    DiskLibConvertState *state = NULL;
    ASSERT_EQ(DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL, &state),
              (DiskLibError)DISKLIB_SUCCESS);
    // Aborting takes the place of the commit: it removes the copy and ends the state, and the disk
    // stays as it was.
    EXPECT_EQ(DiskLib_ConvertAbort(state), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Files(), files);

    // Not enough room: refused before any file is written.
    uint64 margin = DiskLib_Tunables()->createSpaceSafetyMargin;
    // A margin no volume can offer makes the space check fail without filling the disk. The old
    // value returns right after the call, before any check and before the next conversion.
    DiskLib_Tunables()->createSpaceSafetyMargin = 1ull << 50;
    LogCapture log;
    EXPECT_EQ(Category(DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL, &state)),
              (uint32)DISKLIB_NOSPACE);
    DiskLib_Tunables()->createSpaceSafetyMargin = margin;
    // After a failed start there is nothing to commit or abort, so the state has to come back as
    // NULL even though the variable held an old pointer.
    EXPECT_EQ(state, nullptr);
    EXPECT_TRUE(log.contains("failed to convert (13) Not enough disk space for conversion"))
        << log.text();
    EXPECT_EQ(Files(), files);

    // A clone that fails after creating the temporary disk removes it.
    target.createType = DISKLIB_CREATETYPE_CUSTOM;
    // The single extent has 10 sectors where the source has 8192, so the failure comes from the
    // sizes and not from the custom type as such.
    DiskLibExtentCreateParam shortExtent = {};
    shortExtent.backingFile = (char *)"x.bin";
    shortExtent.perm = 2;
    shortExtent.length = 10;
    shortExtent.create = TRUE;
    shortExtent.type = DISKLIB_EXTENT_FLAT;
    target.u.custom.numExtents = 1;
    target.u.custom.extents = &shortExtent;
    EXPECT_EQ(Category(DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL, &state)),
              (uint32)DISKLIB_INVAL);
    EXPECT_EQ(state, nullptr);
    // The conversion may give the extent a temporary file name while it works, but the caller's
    // structure must show its own name again, on failure too.
    EXPECT_STREQ(shortExtent.backingFile, "x.bin");
    EXPECT_EQ(Files(), files);
}

TEST_F(DiskCloneTest, LeftoverTemporariesGoOnlyWhenTheyAreNotTheOnlyCopy)
{
    std::string raw = Raw("ref.raw");
    std::string disk = Qemu(raw, "disk.vmdk", "monolithicSparse");
    // Neither file is a valid disk. The disk itself opens, so both are known to be superfluous and
    // may be removed.
    dir_.write("disk.vmdk-converttmp", "half a disk");
    dir_.write("disk.vmdk-parenttmp", "half a parent");
    DiskLibCreateParam target = {};
    target.createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
    target.adapterType = DISKLIB_ADAPTER_IDE;
    DiskLibConvertState *state = NULL;
    {
        LogCapture log;
        ASSERT_EQ(DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL, &state),
                  (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_TRUE(log.contains("Convert: temporary target disk '" + disk +
                                 "-converttmp' already exists. Removing.\n"))
            << log.text();
        EXPECT_TRUE(log.contains("Convert: temporary parent disk '" + disk +
                                 "-parenttmp' already exists. Removing.\n"));
    }
    // The log tells of the intention; this shows that the file is really gone. The other name has
    // been taken by the new copy.
    EXPECT_FALSE(File_Exists((disk + "-parenttmp").c_str()));
    ASSERT_EQ(DiskLib_ConvertCommit(state), (DiskLibError)DISKLIB_SUCCESS);

    // The disk itself no longer opens: a leftover copy may be all there is, and it stays.
    std::string copy = Qemu(raw, "disk.vmdk-converttmp", "monolithicSparse");
    std::string copyBytes = ReadFile(copy);
    // Now the roles are swapped: the disk is unreadable and the file with the temporary name is a
    // complete image. Removing it as before would destroy the only good data.
    RunTool("echo broken > " + Quote(disk));
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLibConvertInt(disk.c_str(), NULL, &target, NULL, NULL,
                                                      &state)));
    EXPECT_EQ(ReadFile(copy), copyBytes);
}

TEST_F(DiskCloneTest, ConvertingAChildKeepsItsParent)
{
    std::string base = Path("base.vmdk");
    std::string child = Chain(base, Path("child.vmdk"));
    std::string expected = Path("expected.raw");
    // The peer tool flattens the chain into a raw file before the conversion, as the result can no
    // longer be compared with the old child afterwards.
    RunTool("qemu-img convert -O raw " + Quote(child) + " " + Quote(expected));
    DiskHandle h = Open(child, 0);
    uint32 cid = ((DiskChain *)h->chain)->top->desc->cid;
    uint32 parentCid = ((DiskChain *)h->chain)->top->desc->parentCid;
    // Copied into a string, since the descriptor's text belongs to the chain that is closed on the
    // next line.
    std::string hint = ((DiskChain *)h->chain)->top->desc->parentFileNameHint;
    DiskLib_Close(h);

    DiskLibCreateParam target = {};
    target.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
    target.adapterType = DISKLIB_ADAPTER_IDE;
    DiskLibConvertState *state = NULL;
    ASSERT_EQ(DiskLibConvertInt(child.c_str(), NULL, &target, NULL, NULL, &state),
              (DiskLibError)DISKLIB_SUCCESS);
    // A conversion of a child may need a temporary parent, but it is gone before the caller
    // decides on commit or abort.
    EXPECT_FALSE(File_Exists((child + "-parenttmp").c_str()));
    ASSERT_EQ(DiskLib_ConvertCommit(state), (DiskLibError)DISKLIB_SUCCESS);
    h = Open(child, 0);
    DiskLibDescriptor *desc = ((DiskChain *)h->chain)->top->desc;
    // Content ID, parent content ID and parent name together tie a child to its parent. If one
    // changed, the chain would no longer open or a disk below this one would lose its parent.
    EXPECT_EQ(desc->cid, cid);
    EXPECT_EQ(desc->parentCid, parentCid);
    EXPECT_STREQ(desc->parentFileNameHint, hint.c_str());
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_2GBMAX_SPARSE);
    DiskLib_Close(h);
    // The peer tool follows the parent name by itself, so equal data shows that the link works
    // outside this library too.
    ExpectSame(child, expected);
    for (const std::string &name : Files()) {
        EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
    }
}

TEST_F(DiskCloneTest, ReencryptStartChoosesTheTargetForm)
{
    std::string raw = Raw("ref.raw");
    // override is the type the caller asks for, with 0 for no request, and expected is the type
    // found after the commit.
    struct Case {
        const char *subformat;
        int32 override;
        int32 expected;
    };
    // Without a request the target keeps the form of the source. A request for the stream form
    // ends as a monolithic sparse disk.
    Case cases[] = {
        {"monolithicFlat", 0, DISKLIB_CREATETYPE_MONOLITHIC_FLAT},
        {"twoGbMaxExtentFlat", 0, DISKLIB_CREATETYPE_2GBMAX_FLAT},
        {"twoGbMaxExtentSparse", 0, DISKLIB_CREATETYPE_2GBMAX_SPARSE},
        {"monolithicFlat", DISKLIB_CREATETYPE_STREAM_OPTIMIZED, DISKLIB_CREATETYPE_MONOLITHIC_SPARSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.subformat) + " " + std::to_string(c.override));
        std::string disk = Qemu(raw, "disk.vmdk", c.subformat);
        DiskLibCreateParam override = {};
        override.createType = c.override;
        DiskLibConvertState *state = NULL;
        ASSERT_EQ(DiskLib_ReencryptStart(disk.c_str(), NULL, NULL,
                                         c.override != 0 ? &override : NULL, NULL, NULL, &state),
                  (DiskLibError)DISKLIB_SUCCESS);
        ASSERT_EQ(DiskLib_ReencryptCommit(state), (DiskLibError)DISKLIB_SUCCESS);
        DiskHandle h = Open(disk, 0);
        EXPECT_EQ(((DiskChain *)h->chain)->top->desc->createType, c.expected);
        DiskLib_Close(h);
        // Compressed grains outside a stream: only this library reads them.
        EXPECT_TRUE(OurData(disk) == ReadFile(raw));
        RunTool("rm -rf " + Quote(dir_.path()) + "/disk*");
    }
}

// Makes a key ring with a single passphrase. The caller owns it and destroys it once no call needs
// it any more.
KeySafeUserRing *PassphraseRing(const char *passphrase)
{
    KeySafeUserRing *ring = nullptr;
    EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
    EXPECT_EQ(KeySafeUserRing_AddPassphrase(ring, passphrase, "AES-128"), KEYSAFE_SUCCESS);
    return ring;
}

TEST_F(DiskCloneTest, ReencryptionMovesTheDiskToTheNewKey)
{
    std::string raw = Raw("ref.raw");
    std::string disk = Path("disk.vmdk");
    KeySafeUserRing *first = PassphraseRing("first");
    KeySafeUserRing *second = PassphraseRing("second");
    // Opens the disk with one ring and compares all its data. It gives 0 for a full match and
    // otherwise the error category plus 100, so neither an error nor wrong data after a successful
    // read can be taken for a match.
    auto opensWith = [&](KeySafeUserRing *ring) {
        DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, ring);
        DiskHandle h = NULL;
        DiskLibError err = DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, params, &h);
        std::string data;
        if (DISKLIB_IS_SUCCESS(err)) {
            data.assign(((DiskChain *)h->chain)->capacity * 512, '\0');
            err = DiskLib_Read(h, 0, data.size() / 512, &data[0], NULL, NULL);
            DiskLib_Close(h);
        }
        DiskLib_EncryptionParamsFree(params);
        std::string expected = ReadFile(raw);
        // After a grow the disk is larger than the reference, and the part beyond it must read as
        // zeros. Taking the larger size also keeps the reference whole when the open failed and
        // data is empty.
        expected.resize(std::max(expected.size(), data.size()), '\0');
        return DISKLIB_IS_SUCCESS(err) && data == expected ? 0u : DISKLIB_ERR_CATEGORY(err) + 100;
    };
    // Plain to the first key, then from the first key to the second. A split disk's extents
    // get the disk's names back, or the next conversion would find its copy's names taken.
    for (const char *subformat : {"twoGbMaxExtentSparse", "monolithicSparse"}) {
        SCOPED_TRACE(subformat);
        RunTool("rm -f " + Quote(dir_.path()) + "/disk*");
        Qemu(raw, "disk.vmdk", subformat);
        // Each step holds the ring that opens the disk now and the ring it moves to; NULL stands
        // for a plain disk. The second step starts from the result of the first.
        KeySafeUserRing *steps[][2] = {{NULL, first}, {first, second}};
        for (auto &step : steps) {
            DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
            DiskLib_EncryptionParamsSetKeySafe(params, step[1]);
            DiskLibConvertState *state = NULL;
            ASSERT_EQ(DiskLib_ReencryptStart(disk.c_str(), step[0], params, NULL, NULL, NULL,
                                             &state),
                      (DiskLibError)DISKLIB_SUCCESS);
            // The parameters go before the commit, so whatever the commit needs has to be held by
            // the state.
            DiskLib_EncryptionParamsFree(params);
            ASSERT_EQ(DiskLib_ReencryptCommit(state), (DiskLibError)DISKLIB_SUCCESS);
            EXPECT_EQ(opensWith(step[1]), 0u);
            for (const std::string &name : Files()) {
                EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
            }
        }
    }
    // The disk now belongs to the second ring alone. The 100 is the offset that opensWith adds to
    // a failure.
    EXPECT_EQ(opensWith(first), 100u + DISKLIB_NEEDKEY);
    DiskHandle h = NULL;
    EXPECT_EQ(Category(DiskLib_Open(disk.c_str(), 0, NULL, &h)), (uint32)DISKLIB_NEEDKEY);
    // Growing it needs its key, and leaves nothing behind without one.
    std::vector<std::string> files = Files();
    EXPECT_EQ(Category(DiskLib_Grow(disk.c_str(), NULL, 20000, FALSE, NULL, NULL)),
              (uint32)DISKLIB_NEEDKEY);
    // The refused grow may leave lock entries, which are not counted as leftovers here.
    RunTool("rm -rf " + Quote(dir_.path()) + "/*.lck");
    EXPECT_EQ(Files(), files);
    ASSERT_EQ(DiskLib_Grow(disk.c_str(), second, 20000, FALSE, NULL, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    // Reads the old data and the grown part, so the new grains too have to be covered by the same
    // key.
    EXPECT_EQ(opensWith(second), 0u);
    KeySafeUserRing_Destroy(first);
    KeySafeUserRing_Destroy(second);
}

// An encrypted child's key safe holds its parents' data keys besides its own, under a key ID
// none of them has, and the chain reads through with one ring.
TEST_F(DiskCloneTest, EncryptedChildCarriesItsParentsKeys)
{
    std::string raw = Raw("ref.raw");
    std::string base = Qemu(raw, "base.vmdk", "monolithicSparse");
    KeySafeUserRing *ring = PassphraseRing("first");
    DiskLibEncryptionParams *keys = DiskLib_EncryptionParamsCreate(1);
    DiskLib_EncryptionParamsSetKeySafe(keys, ring);
    // base <- mid <- top, the two children encrypted
    std::vector<uint32> keyIds;
    // Creates an encrypted child and notes its key ID. An ASSERT in here ends only the lambda and
    // not the test, which is why the number of IDs is checked before they are used.
    auto makeChild = [&](const std::string &parentPath, const char *name) {
        DiskHandle parent = NULL;
        ASSERT_EQ(DiskLib_Open(parentPath.c_str(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY,
                               keys, &parent),
                  (DiskLibError)DISKLIB_SUCCESS);
        DiskLibCreateParam param = {};
        // Fills the parameter from the parent, including an allocated file name that is freed
        // below.
        ASSERT_EQ(DiskLib_GetCreateParam(parent, Path(name).c_str(), &param),
                  (DiskLibError)DISKLIB_SUCCESS);
        param.encryption = keys;
        EXPECT_EQ(DiskLib_CreateChild(parent, &param, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        // The same parameters are used for every disk here, so the create call must not leave its
        // list of parent keys in them.
        EXPECT_EQ(keys->keyList, nullptr);
        free(param.fileName);
        DiskLib_Close(parent);
        DiskHandle child = NULL;
        // Opened without I/O and without parents, since only the key ID is wanted.
        ASSERT_EQ(DiskLib_Open(Path(name).c_str(), DISKLIB_OPEN_NO_IO, keys, &child),
                  (DiskLibError)DISKLIB_SUCCESS);
        int32 keyId = 0;
        EXPECT_EQ(DiskLib_GetKeyID(child, &keyId), (DiskLibError)DISKLIB_SUCCESS);
        keyIds.push_back((uint32)keyId);
        DiskLib_Close(child);
    };
    makeChild(base, "mid.vmdk");
    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(Path("mid.vmdk").c_str(), DISKLIB_OPEN_PARENTS, keys, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    // 128 sectors at 256 are grain 2, where the reference has no data. The marks are stored under
    // mid's key, so reading them through top shows that this key was found.
    std::string marks(128 * 512, 'm');
    ASSERT_EQ(DiskLib_Write(h, 256, 128, marks.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_Close(h);
    makeChild(Path("mid.vmdk"), "top.vmdk");
    ASSERT_EQ(keyIds.size(), 2u);
    EXPECT_NE(keyIds[0], keyIds[1]);

    // The top link alone yields both keys.
    DiskLibKeyList *list = DiskLibKeyListCreate();
    {
        // Supplies the ring to the open call below, which takes a key list but no ring, and only
        // for the length of this block.
        DiskLinkOpenRingScope scope(ring);
        DiskChain *chain = NULL;
        // Without the flag for parents only top.vmdk is opened, so a key that arrives in the list
        // can come only from its own key safe. The list outlives the chain.
        ASSERT_EQ(DiskChainOpen(Path("top.vmdk").c_str(), DISKLIB_OPEN_NO_IO, list, &chain),
                  (DiskLibError)DISKLIB_SUCCESS);
        DiskChainClose(chain);
    }
    for (uint32 id : keyIds) {
        SectorCipher *key = DiskLibKeyListFind(list, id);
        EXPECT_NE(key, nullptr) << id;
        if (key != NULL) {
            // The lookup hands out a reference of its own, which has to be given back before the
            // list is freed.
            SectorCipher_Release(key);
        }
    }
    DiskLibKeyListFree(list);

    ASSERT_EQ(DiskLib_Open(Path("top.vmdk").c_str(), DISKLIB_OPEN_PARENTS, keys, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    std::string data(((DiskChain *)h->chain)->capacity * 512, '\0');
    ASSERT_EQ(DiskLib_Read(h, 0, data.size() / 512, &data[0], NULL, NULL),
              (DiskLibError)DISKLIB_SUCCESS);
    std::string expected = ReadFile(raw);
    // The marks replace the zeros at byte 256 * 512 = 131072; everything around them comes from
    // the plain base.
    expected.replace(256 * 512, marks.size(), marks);
    EXPECT_TRUE(data == expected);
    DiskLib_Close(h);
    DiskLib_EncryptionParamsFree(keys);
    KeySafeUserRing_Destroy(ring);
}

// A conversion whose process died before its commit leaves a copy under a key nobody has;
// the next conversion clears it, extents included.
TEST_F(DiskCloneTest, CopyOfADeadConversionGoesWithItsExtents)
{
    std::string raw = Raw("ref.raw");
    std::string disk = Qemu(raw, "disk.vmdk", "twoGbMaxExtentSparse");
    // Starts a conversion but neither commits nor aborts it. Ring and parameters are freed right
    // away, so only the state is left to the caller.
    auto start = [&](const char *passphrase, DiskLibConvertState **state) {
        KeySafeUserRing *ring = PassphraseRing(passphrase);
        DiskLibEncryptionParams *params = DiskLib_EncryptionParamsCreate(1);
        DiskLib_EncryptionParamsSetKeySafe(params, ring);
        DiskLibError err = DiskLib_ReencryptStart(disk.c_str(), NULL, params, NULL, NULL, NULL,
                                                  state);
        DiskLib_EncryptionParamsFree(params);
        KeySafeUserRing_Destroy(ring);
        return err;
    };
    EXPECT_EQ(RunInChild([&] {
                  DiskLibConvertState *state = NULL;
                  // Leaves the process without destructors or cleanup, as a crash would, so the
                  // finished copy stays on disk and the fixture's directory is not removed. The
                  // return after it is never reached and only gives the lambda its int result.
                  _exit(DISKLIB_IS_SUCCESS(start("lost", &state)) ? 0 : 1);
                  return 1;
              }),
              0);
    // Split disks put the temporary ending after the whole extent name, so removing just the
    // descriptor of the copy would leave this file.
    EXPECT_TRUE(File_Exists(Path("disk-s001.vmdk-converttmp").c_str()));
    DiskLibConvertState *state = NULL;
    // The passphrase differs from the one of the dead conversion, so clearing the old copy cannot
    // depend on opening it with the new ring.
    ASSERT_EQ(start("kept", &state), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_ReencryptCommit(state), (DiskLibError)DISKLIB_SUCCESS);
    // The complete list, in the order of ls: one extent, the descriptor and the reference, without
    // any trace of either copy.
    EXPECT_EQ(Files(), (std::vector<std::string>{"disk-s001.vmdk", "disk.vmdk", "ref.raw"}));
}

TEST_F(DiskCloneTest, MigrateOfACurrentDiskHasNothingToDo)
{
    std::string raw = Raw("ref.raw");
    std::string disk = Qemu(raw, "disk.vmdk", "monolithicSparse");
    std::string before = ReadFile(disk);
    LogCapture log;
    EXPECT_EQ(DiskLib_Migrate(disk.c_str(), TRUE, NULL, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    // A disk that needs no migration is reported in the log in the form of a failure with code 0,
    // while the call itself returns success.
    EXPECT_TRUE(log.contains("DISKLIB-MIGRATE   : \"" + disk +
                             "\" : failed to migrate (0) No need to Migrate.\n"))
        << log.text();
    EXPECT_EQ(ReadFile(disk), before);
    EXPECT_EQ(Category(DiskLib_Migrate(NULL, TRUE, NULL, NULL, NULL)), (uint32)DISKLIB_INVAL);
}


// Kills mid-operation: the disk must open afterwards, showing either its old or its new form.

int killStep;
// Progress calls left until the kill, counted down by KillInProgress; with 2 the process dies in
// the second call.
int killAfterCalls;

// Called by the replace code with the number of the step it has reached. SIGKILL cannot be caught,
// so no cleanup code of the library runs. Steps count from 1, so a killStep of 0 never matches.
void KillAtStep(int step)
{
    if (step == killStep) {
        raise(SIGKILL);
    }
}

// Never cancels: the operation either goes on or dies with the process, so the library has no
// chance to clean up as it does after a cancel.
Bool KillInProgress(void *, uint64, uint64)
{
    if (--killAfterCalls == 0) {
        raise(SIGKILL);
    }
    return TRUE;
}

// One moment to die, given either by a step or by a number of progress calls; the other number is
// 0.
struct KillPoint {
    const char *name;
    int step;   // of the replace, 0: none
    int calls;  // progress calls before the kill, 0: none
};
// In the order an operation passes them, from the copy to the last renaming, so both the state
// before and the state after the switch are covered.
const KillPoint kKillPoints[] = {
    {"while copying", 0, 2}, {"before the switch", 1, 0}, {"after the switch", 2, 0},
    {"after removing the old files", 3, 0}, {"while renaming the extents", 4, 0},
};

// Not every operation passes every step, and one that never reaches its kill point ends by itself
// with 0. An exit code of 1, an operation that failed, is not accepted.
void ExpectKilledOrDone(int status)
{
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
}

// A clone killed while it copies leaves nothing under its name, and the next clone succeeds.
TEST_F(DiskCloneTest, KilledCloneLeavesNoHalfCopyAndARetrySucceeds)
{
    std::string raw = Raw("ref.raw");
    std::string source = Qemu(raw, "src.vmdk", "monolithicSparse");
    for (const Form &to : kForms) {
        SCOPED_TRACE(to.subformat);
        std::string dest = Path("c.vmdk");
        // The clone runs in a process of its own. The lambda's result becomes the exit code, which
        // is seen only if the clone survives.
        int status = RunInChild([&] {
            killAfterCalls = 2;
            return DISKLIB_IS_SUCCESS(CloneTo(source, dest, to.createType, KillInProgress, NULL))
                       ? 0
                       : 1;
        });
        // Stricter than ExpectKilledOrDone: every form must make at least two progress calls, or
        // the kill would not have happened during the copy.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The copy grows under another name until it is complete, so a half-finished disk is never
        // seen under the requested one.
        EXPECT_FALSE(File_Exists(dest.c_str()));
        ASSERT_EQ(CloneTo(source, dest, to.createType), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_TRUE(OurData(dest) == ReadFile(raw));
        for (const std::string &name : Files()) {
            // The retry must also clear what the killed clone left under its temporary name.
            EXPECT_EQ(std::string::npos, name.find("clonetmp")) << name;
        }
        // Removes the disk with its extents, so the next form finds the name free.
        EXPECT_EQ(DiskLib_Unlink(dest.c_str(), NULL), (DiskLibError)DISKLIB_SUCCESS);
    }
}

TEST_F(DiskCloneTest, KilledGrowLeavesTheOldOrTheGrownDisk)
{
    std::string raw = Raw("ref.raw");
    for (const KillPoint &k : kKillPoints) {
        SCOPED_TRACE(k.name);
        std::string disk = Qemu(raw, "disk.vmdk", "monolithicSparse");
        int status = RunInChild([&] {
            killStep = k.step;
            killAfterCalls = k.calls;
            // Installed only in the child process, so the second grow further down runs without
            // the hook.
            DiskLibReplaceStepHook = KillAtStep;
            DiskLibError err = DiskLib_Grow(disk.c_str(), NULL, 16384, FALSE,
                                            k.calls != 0 ? KillInProgress : NULL, NULL);
            return DISKLIB_IS_SUCCESS(err) ? 0 : 1;
        });
        ExpectKilledOrDone(status);
        uint64 capacity = Capacity(disk);
        // 16384 sectors are exactly 128 grains, so the requested size needs no rounding and only
        // these two capacities can appear.
        EXPECT_TRUE(capacity == 8192 || capacity == 16384) << capacity;
        std::string data = OurData(disk);
        std::string expected = ReadFile(raw);
        // The reference is made as long as the disk turned out to be, so the same comparison
        // serves the old and the grown disk.
        expected.resize(capacity * 512, '\0');
        EXPECT_TRUE(data == expected);
        // And the grow goes through when asked again.
        EXPECT_EQ(DiskLib_Grow(disk.c_str(), NULL, 20000, FALSE, NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        // 20000 / 128 = 156.25, rounded up to 157 grains or 20096 sectors. The request is above
        // both possible sizes, so this grow is valid whichever of them the kill left.
        expected.resize(20096 * 512, '\0');
        EXPECT_TRUE(OurData(disk) == expected);
        RunTool("rm -rf " + Quote(dir_.path()) + "/disk*");
    }
}

// Each of the three directions changes the type, so the type found afterwards tells which form
// survived. With five kill points this makes 15 rounds, each on a new disk.
TEST_F(DiskCloneTest, KilledConversionLeavesAnOpenableDisk)
{
    std::string raw = Raw("ref.raw");
    struct Direction {
        const char *from;
        int32 to;
    };
    Direction directions[] = {
        {"monolithicSparse", DISKLIB_CREATETYPE_MONOLITHIC_FLAT},
        {"twoGbMaxExtentFlat", DISKLIB_CREATETYPE_2GBMAX_SPARSE},
        {"monolithicFlat", DISKLIB_CREATETYPE_MONOLITHIC_SPARSE},
    };
    for (const Direction &d : directions) {
        for (const KillPoint &k : kKillPoints) {
            SCOPED_TRACE(std::string(d.from) + " " + k.name);
            std::string disk = Qemu(raw, "disk.vmdk", d.from);
            DiskHandle h = Open(disk, 0);
            // Read from the disk itself before the child process starts, to be compared with the
            // type found after the kill.
            int32 oldType = ((DiskChain *)h->chain)->top->desc->createType;
            DiskLib_Close(h);
            int status = RunInChild([&] {
                killStep = k.step;
                killAfterCalls = k.calls;
                DiskLibReplaceStepHook = KillAtStep;
                DiskLibCreateParam target = {};
                target.createType = d.to;
                target.adapterType = DISKLIB_ADAPTER_IDE;
                DiskLibConvertState *state = NULL;
                DiskLibError err = DiskLibConvertInt(disk.c_str(), NULL, &target,
                                                     k.calls != 0 ? KillInProgress : NULL, NULL,
                                                     &state);
                if (DISKLIB_IS_SUCCESS(err)) {
                    // Conversion and commit run in the same child process: a kill by progress
                    // calls hits the copying, and a kill by step hits the replace.
                    err = DiskLib_ConvertCommit(state);
                }
                return DISKLIB_IS_SUCCESS(err) ? 0 : 1;
            });
            ExpectKilledOrDone(status);
            h = Open(disk, 0);
            // Ends the test here, because the next line reads through the handle.
            ASSERT_NE(h, nullptr);
            int32 type = ((DiskChain *)h->chain)->top->desc->createType;
            DiskLib_Close(h);
            EXPECT_TRUE(type == oldType || type == d.to) << type;
            // The data must be the same whichever form is found; an old descriptor with new
            // extents, or the reverse, would fail here or at the open.
            EXPECT_TRUE(OurData(disk) == ReadFile(raw));
            // Also removes a temporary copy that the killed process may have left, so the next
            // round starts from its own disk alone.
            RunTool("rm -rf " + Quote(dir_.path()) + "/disk*");
        }
    }
}

}  // namespace
