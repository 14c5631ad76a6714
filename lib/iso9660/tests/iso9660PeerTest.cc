// Images mastered by xorriso and genisoimage, read back and compared with what isoinfo and
// xorriso's own reader list and extract.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iso9660.h"
#include "testSupport.h"

using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

// Runs real mastering commands over one small source tree and holds the library's view of the
// images against that of other ISO 9660 readers. MakeTree writes the tree, MakeImage turns it into
// an image that carries plain, Joliet and Rock Ridge names together, and the PeerImage fixture
// repeats both before each test, once per command. Listings from both sides are reduced to sorted
// absolute paths, so directory order plays no part in the comparison. The tests need xorriso,
// genisoimage and isoinfo on the machine.
struct Maker {
    const char *name;
    const char *command;  // mastering command before "-o IMAGE TREE"
};

const Maker kMakers[] = {
    {"xorriso", "xorriso -as mkisofs -quiet"},
    {"genisoimage", "genisoimage -quiet"},
};

// Protects spaces and shell characters in an argument; the string itself must hold no single
// quote, since that would end the quoting.
std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

// A small tree: names that differ between plain, Joliet and Rock Ridge, a file without an
// extension, names longer than Joliet keeps and than one System Use area holds, a folder full enough to span several
// directory sectors, and a file spanning several sectors.
void MakeTree(const TempDir &dir)
{
    dir.write("tree/a.txt", "hello\n");
    dir.write("tree/NOEXT", "x");
    // The two accented letters are spelled as their UTF-8 bytes, which matches the input charset
    // MakeImage passes.
    dir.write("tree/caf\xc3\xa9-\xc3\xbc.txt", "unicode\n");
    dir.write("tree/" + std::string(150, 'L'), "long\n");
    // Names this long go on in continuation areas, split over several NM entries.
    dir.write("tree/sub/" + std::string(250, 'c') + ".txt", "continued\n");
    dir.write("tree/sub/deeper/f.dat", "deep\n");
    std::string big;
    // 5000 bytes fill two sectors of 2048 and 904 bytes of a third. As 26 does not divide 2048,
    // the sectors start with different letters (a, u, o), so a swapped or repeated sector shows up
    // in the comparison of extracted trees.
    for (int i = 0; i < 5000; i++) {
        big += (char)('a' + i % 26);
    }
    dir.write("tree/sub/big.bin", big);
    // In Joliet each name takes at least 70 bytes after a 33-byte record head, so 40 records need
    // more than 4000 bytes, well past one sector.
    for (int i = 0; i < 40; i++) {
        dir.write("tree/many/entry-with-a-rather-long-name-" + std::to_string(i) + ".txt",
                  std::to_string(i));
    }
    // Mode and time are set after the write, because writing the file would stamp it with the
    // current time. Both values come back in RockRidgeEntryCarriesModeOwnerAndDate.
    chmod(dir.file("tree/a.txt").c_str(), 0640);
    RunTool("touch -h -d '2021-03-04 05:06:07 UTC' " + Quote(dir.file("tree/a.txt")));
}

std::string MakeImage(const TempDir &dir, const Maker &maker)
{
    std::string image = dir.file(std::string(maker.name) + ".iso");
    // TZ=UTC makes the recorded dates carry GMT offset 0, which the date test expects.
    RunTool("TZ=UTC " + std::string(maker.command) +
            " -input-charset utf-8 -J -joliet-long -R -o " + Quote(image) + " " +
            Quote(dir.file("tree")) + " 2>/dev/null");
    return image;
}

// Appends the paths below one directory, depth first. It returns void because ASSERT_EQ leaves the
// function with a plain return.
void ListInto(Iso9660Handle *h, const std::string &path, std::vector<std::string> *out)
{
    Iso9660Dir *dir;
    ASSERT_EQ(ISO9660_OK, Iso9660_OpenDir(h, path.c_str(), &dir)) << path;
    Iso9660DirEntry entry;
    std::vector<std::string> subdirs;
    int err;
    while ((err = Iso9660_ReadDir(h, dir, &entry)) == ISO9660_OK) {
        std::string name = entry.name;
        // Following these two would send the recursion back into the same or the parent directory
        // without end.
        if (name == "." || name == "..") {
            continue;
        }
        out->push_back(path + "/" + name);
        if (entry.isDir) {
            subdirs.push_back(path + "/" + name);
        }
    }
    // The loop stops at any result but OK; only this check tells a complete listing from one
    // broken off by an error.
    EXPECT_EQ(ISO9660_END, err);
    Iso9660_CloseDir(h, dir);
    // Subfolders are visited after the close, so no more than one directory is open at a time.
    for (const std::string &sub : subdirs) {
        ListInto(h, sub, out);
    }
}

std::vector<std::string> OurListing(const std::string &image, uint32 features)
{
    Iso9660Handle *h;
    EXPECT_EQ(ISO9660_OK, Iso9660_Open(image.c_str(), features, 0, &h));
    std::vector<std::string> out;
    if (h != NULL) {
        // Starting from the empty path yields "/a.txt" and the like, the absolute form the peers
        // print.
        ListInto(h, "", &out);
        Iso9660_Close(h);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        // Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a"
        // and "b".
        if (nl > start) {
            lines.push_back(text.substr(start, nl - start));
        }
        start = nl + 1;
    }
    return lines;
}

// xorriso's reader: one quoted path a line, the root first.
std::vector<std::string> XorrisoListing(const std::string &image, const char *readFs)
{
    std::vector<std::string> out;
    for (std::string line : Lines(RunTool(std::string("xorriso -read_fs ") + readFs +
                                          " -indev " + Quote(image) + " -find / 2>/dev/null"))) {
        // Cuts the quote at either end: '/a.txt' is 8 characters long, and 6 of them from index 1
        // give /a.txt.
        line = line.substr(1, line.size() - 2);
        // ListInto reports only what lies below the root, so the root's own line has to go.
        if (line != "/") {
            out.push_back(line);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// isoinfo's plain names, version numbers removed (a trailing dot stays).
std::vector<std::string> PlainListing(const std::string &image)
{
    std::vector<std::string> out;
    for (std::string line : Lines(RunTool("isoinfo -f -i " + Quote(image)))) {
        size_t semi = line.rfind(';');
        // "/SUB/BIG.BIN;1" becomes "/SUB/BIG.BIN"; a directory's line has no semicolon and passes
        // whole.
        out.push_back(semi == std::string::npos ? line : line.substr(0, semi));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class PeerImage : public ::testing::TestWithParam<Maker> {
protected:
    void SetUp() override
    {
        MakeTree(dir_);
        image_ = MakeImage(dir_, GetParam());
    }
    TempDir dir_;
    std::string image_;
};

TEST_P(PeerImage, ListingsEqualThePeersInEveryNaming)
{
    EXPECT_EQ(XorrisoListing(image_, "any"), OurListing(image_, ISO9660_FEATURE_ROCKRIDGE));
    // With Rock Ridge switched off, xorriso falls back to the Joliet tree of the same image.
    EXPECT_EQ(XorrisoListing(image_, "norock"), OurListing(image_, ISO9660_FEATURE_JOLIET));
    EXPECT_EQ(PlainListing(image_), OurListing(image_, ISO9660_FEATURE_PLAIN));
}

TEST_P(PeerImage, ExtractedTreeEqualsThePeers)
{
    Iso9660Handle *h;
    ASSERT_EQ(ISO9660_OK, Iso9660_Open(image_.c_str(), ISO9660_FEATURE_ROCKRIDGE, 0, &h));
    std::string ours = dir_.file("ours");
    // The target must exist beforehand so that the contents of the image's root land directly in
    // it.
    mkdir(ours.c_str(), 0700);
    EXPECT_EQ(ISO9660_OK, Iso9660_Extract(h, NULL, ours.c_str()));
    Iso9660_Close(h);
    std::string theirs = dir_.file("theirs");
    RunTool("xorriso -osirrox on -indev " + Quote(image_) + " -extract / " + Quote(theirs) +
            " 2>/dev/null");
    // diff exits with 1 when the trees differ; "|| true" hides that status, and the printed
    // differences fail the comparison instead.
    EXPECT_EQ("", RunTool("diff -r " + Quote(ours) + " " + Quote(theirs) + " || true"));
}

TEST_P(PeerImage, RockRidgeEntryCarriesModeOwnerAndDate)
{
    Iso9660Handle *h;
    ASSERT_EQ(ISO9660_OK, Iso9660_Open(image_.c_str(), ISO9660_FEATURE_ROCKRIDGE, 0, &h));
    EXPECT_EQ(ISO9660_FEATURE_PLAIN | ISO9660_FEATURE_ROCKRIDGE, Iso9660_GetFeatures(h));
    Iso9660Dir *dir;
    ASSERT_EQ(ISO9660_OK, Iso9660_OpenDir(h, "/", &dir));
    Iso9660DirEntry entry;
    bool found = false;
    while (Iso9660_ReadDir(h, dir, &entry) == ISO9660_OK) {
        if (std::string(entry.name) == "a.txt") {
            found = true;
            // The entry keeps a.txt's values after both closes, since its name and numbers live in
            // the caller's struct.
            break;
        }
    }
    Iso9660_CloseDir(h, dir);
    Iso9660_Close(h);
    ASSERT_TRUE(found);
    struct stat st;
    ASSERT_EQ(0, stat(dir_.file("tree/a.txt").c_str(), &st));
    // Just the permission, set-id and sticky bits are compared; the file type bits above them are
    // masked off.
    EXPECT_EQ(st.st_mode & 07777, entry.mode & 07777u);
    EXPECT_EQ(st.st_uid, entry.uid);
    EXPECT_EQ(st.st_gid, entry.gid);
    EXPECT_EQ(6u, entry.size);
    // 2021-03-04 05:06:07 at GMT offset 0, as the peer records the modification time.
    const uint8 expected[7] = {121, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(0, memcmp(expected, entry.date, 7));
}

TEST_P(PeerImage, ProbeReportsEveryNaming)
{
    uint32 mask = 0;
    EXPECT_EQ(ISO9660_OK, Iso9660_Probe(image_.c_str(), &mask));
    // 1 for plain, 2 for Joliet and 4 for Rock Ridge.
    EXPECT_EQ(7u, mask);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so a new maker's name
// must keep to them.
INSTANTIATE_TEST_SUITE_P(Makers, PeerImage, ::testing::ValuesIn(kMakers),
                         [](const auto &info) { return std::string(info.param.name); });

// Without Joliet the Joliet request fails with 11 and the probe leaves bit 1 clear; without
// Rock Ridge the Rock Ridge request still opens, with plain names.
TEST(PeerProbe, MasksFollowTheNamingsPresent)
{
    TempDir dir;
    dir.write("tree/Mixed.Case", "m");
    // A mask of 5 is 1 + 4, with the Joliet bit clear. The last two fields describe the handle
    // that a Rock Ridge request yields: the flags in use and the one name listed.
    struct Row {
        const char *options;
        uint32 mask;
        uint32 rrFeatures;
        const char *rrName;
    } rows[] = {
        {"", 5, ISO9660_FEATURE_PLAIN, "MIXED.CAS"},
        {"-R", 5, ISO9660_FEATURE_PLAIN | ISO9660_FEATURE_ROCKRIDGE, "Mixed.Case"},
        {"-J", 7, ISO9660_FEATURE_PLAIN, "MIXED.CAS"},
    };
    for (const Row &row : rows) {
        // All rows share this file name, so each row closes its handle before the next one
        // overwrites the image.
        std::string image = dir.file("p.iso");
        RunTool(std::string("genisoimage -quiet ") + row.options + " -o " + Quote(image) + " " +
                Quote(dir.file("tree")));
        uint32 mask = 0;
        Iso9660_Probe(image.c_str(), &mask);
        EXPECT_EQ(row.mask, mask) << row.options;
        Iso9660Handle *h;
        if (!(mask & 2)) {
            EXPECT_EQ(ISO9660_ERR_NOJOLIET,
                      Iso9660_Open(image.c_str(), ISO9660_FEATURE_JOLIET, 0, &h));
        }
        ASSERT_EQ(ISO9660_OK, Iso9660_Open(image.c_str(), ISO9660_FEATURE_ROCKRIDGE, 0, &h));
        EXPECT_EQ(row.rrFeatures, Iso9660_GetFeatures(h)) << row.options;
        Iso9660_Close(h);
        std::vector<std::string> names = OurListing(image, ISO9660_FEATURE_ROCKRIDGE);
        ASSERT_EQ(1u, names.size());
        EXPECT_EQ(std::string("/") + row.rrName, names[0]) << row.options;
    }
}

}  // namespace
