// Host texts into clipboard items with their size limit, and guest file contents unpacked into
// a staging folder of a private host root: what lands where, and what is refused.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "appKitAttributedString.h"
#include "appKitBitmapImageRep.h"
#include "duiClipboardFixture.h"
#include "duiClipboardHelpers.h"
#include "foundationText.h"
#include "testSupport.h"

using ns::String;

using ombrix::test::EncodeGuestFiles;
using ombrix::test::GuestFile;
using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;

namespace {

// Checks two clipboard helpers by what they leave behind. The text tests store through the helper
// and read the slot back with its exact bytes, so that line ends, the closing NUL and the reason
// for a refusal all show. The unpacking tests encode a list of files as the guest does, unpack it
// below a private host root and then compare the returned paths with the disk. A nil result does
// not mean an empty disk: entries unpacked before a bad one stay, and the tests pin down which.
std::string Item(const CPClipboard &clip, int format)
{
    void *buf = nullptr;
    size_t size = 0;
    if (!CPClipboard_GetItem(&clip, format, &buf, &size)) {
        return "<none>";
    }
    // Built with the size, since items carry a NUL at the end that a plain C string would lose.
    return std::string((const char *)buf, size);
}

// The clipboard is a plain struct held by value, so SetUp and TearDown must pair its Init and
// Destroy. The pool is a member and so outlives TearDown.
class DUIClipboardTextTest : public testing::Test {
protected:
    void SetUp() override { CPClipboard_Init(&clip); }
    void TearDown() override { CPClipboard_Destroy(&clip); }
    NSAutoreleasePool pool;
    CPClipboard clip;
};

// Plain text has its line ends turned into a single \n, rich text keeps its own, and both get one
// NUL at the end.
TEST_F(DUIClipboardTextTest, LineEndsAndTheNulOfPlainAndRichText)
{
    ASSERT_TRUE(DUIClipboardSetPlainText(&clip, String("a\r\nb\rc\n\r\r\nd")));
    // \r\n, a lone \r and a lone \n each become one \n, so the \n\r\r\n after c gives three. With
    // the NUL that makes 10 bytes.
    EXPECT_EQ(std::string("a\nb\nc\n\n\nd\0", 10), Item(clip, CPFORMAT_TEXT));
    ASSERT_TRUE(DUIClipboardSetRTFText(&clip, String("{\\rtf1 x\r\n}")));
    EXPECT_EQ(std::string("{\\rtf1 x\r\n}\0", 12), Item(clip, CPFORMAT_RTF));
    // An empty text is still a text and is stored as the lone NUL, while a null string below is
    // refused.
    ASSERT_TRUE(DUIClipboardSetPlainText(&clip, String("")));
    EXPECT_EQ(std::string("\0", 1), Item(clip, CPFORMAT_TEXT));
    EXPECT_FALSE(DUIClipboardSetPlainText(&clip, nullptr));
    EXPECT_FALSE(DUIClipboardSetRTFText(&clip, nullptr));
}

// The clipboard empties a slot before it refuses an item over its own limit; a text over the
// function's limit never reaches it, so the earlier text stays.
TEST_F(DUIClipboardTextTest, TheSizeLimitCountsConvertedBytes)
{
    // Two limits meet here. The clipboard takes at most 4194190 bytes with the NUL, so 4194189
    // characters fit and 4194190 do not. The function itself gives up only above 4194290 converted
    // bytes, so the texts in between reach the clipboard and empty the slot.
    const struct {
        std::string text;
        bool stored;
        const char *left;
    } cases[] = {
        {std::string(4194189, 'x'), true, nullptr},
        {std::string(4194190, 'x'), false, "<none>"},
        {std::string(4194290, 'x'), false, "<none>"},
        {std::string(4194291, 'x'), false, "old"},
        {std::string(4194190, 'x') + "\r\n", false, "<none>"},
        {std::string(4194289, 'x') + "\r\n", false, "<none>"},  // 4194290 converted
        {std::string(4194290, 'x') + "\r\n", false, "old"},
        {std::string(4194188, 'x') + "\r\n", true, nullptr},
    };
    for (const auto &c : cases) {
        // Refills the slot for each case, so that a slot emptied by the clipboard can be told from
        // one that was never touched.
        ASSERT_TRUE(DUIClipboardSetPlainText(&clip, String("old")));
        EXPECT_EQ(c.stored, DUIClipboardSetPlainText(&clip, String(c.text))) << c.text.size();
        std::string item = Item(clip, CPFORMAT_TEXT);
        if (c.stored) {
            // Both stored cases end at the same size: 4194189 plus the NUL, and 4194188 plus \r\n
            // shrunk to one byte plus the NUL.
            EXPECT_EQ(4194190u, item.size()) << c.text.size();
        } else {
            EXPECT_EQ(std::string(c.left == std::string("old") ? std::string("old\0", 4) : c.left),
                      item)
                << c.text.size();
        }
    }
}

// A 2x1 PNG image.
const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x01\x08\x02\x00\x00\x00\x7b\x40\xe8\xdd\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63"
    "\xf8\xcf\x00\x04\xff\x01\x07\x00\x01\xff\xe2\x23\x9e\x59\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82",
    70);

// The RGBA pixels of a PNG image, or "<none>" for no decodable image.
std::string PixelsOf(const std::string &png)
{
    NSImage *image = (new NSImage)->initWithData(png.data(), png.size());
    NSBitmapImageRep *rep = image == nullptr ? nullptr : NSBitmapImageRep::imageRepWithImage(image);
    // Copies the pixels out before the image is released below.
    std::string pixels =
        rep == nullptr ? "<none>" : std::string(rep->bitmapData().begin(), rep->bitmapData().end());
    NSRelease(image);
    return pixels;
}

// Only the first attachment counts: an image behind a text file is not looked for. Data that is
// damaged, cut short or no flattened rich text at all is refused without leaving an item.
TEST_F(DUIClipboardTextTest, TheFirstImageOfRichTextWithAttachments)
{
    const struct {
        const char *what;
        std::string rtfd;
        bool stored;
    } cases[] = {
        {"image", NSAttributedString::flattenedRTFD("{\\rtf1}", {{"a.png", kPNG}}), true},
        {"image after text",
         NSAttributedString::flattenedRTFD("{\\rtf1}", {{"a.txt", "hi"}, {"b.png", kPNG}}), false},
        {"no attachment", NSAttributedString::flattenedRTFD("{\\rtf1}", {}), false},
        {"damaged image", NSAttributedString::flattenedRTFD("", {{"a.png", kPNG.substr(0, 45)}}),
         false},
        {"no rich text", kPNG, false},
        {"cut short", NSAttributedString::flattenedRTFD("x", {{"a.png", kPNG}}).substr(0, 50),
         false},
    };
    for (const auto &c : cases) {
        // Without this the image stored by the first case would still be in the slot when the
        // refusals are checked.
        CPClipboard_Clear(&clip);
        EXPECT_EQ(c.stored,
                  DUIClipboardSetRTFDImage(&clip, NSDataWithBytes(c.rtfd.data(), c.rtfd.size())))
            << c.what;
        std::string item = Item(clip, CPFORMAT_IMG_PNG);
        // Compares decoded pixels, not PNG bytes, so the helper is free to encode the image anew.
        EXPECT_EQ(c.stored ? PixelsOf(kPNG) : "<none>", item == "<none>" ? item : PixelsOf(item))
            << c.what;
    }
    EXPECT_FALSE(DUIClipboardSetRTFDImage(&clip, nullptr));
}

// Each test gets its own host root with an empty tmp folder. The umask belongs to the whole
// process, so it is fixed at 022 to make the expected modes hold anywhere, and put back
// afterwards.
class DUIFilesFromFileContentsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mkdir((sandbox.path() + "/tmp").c_str(), 0777));
        oldMask = umask(022);
    }
    void TearDown() override { umask(oldMask); }

    // Every path below the staging root, relative to its staging folder.
    std::set<std::string> Unpacked()
    {
        std::set<std::string> found;
        Walk(sandbox.path() + "/tmp/OmbrixDnD", "", 0, found);
        return found;
    }
    // Recurses into every entry and relies on opendir failing for a plain file to end there. A
    // staging root that does not exist leaves the set empty in the same way.
    static void Walk(const std::string &dir, const std::string &rel, int depth,
                     std::set<std::string> &found)
    {
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) {
            return;
        }
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            // Depth 0 lists the staging folders, whose names the tests cannot know, so they are
            // not recorded. rel is empty at depth 1 too, which is why depth is passed along: docs
            // at depth 1 gives "docs", and a.txt below it "docs/a.txt".
            std::string sub = depth == 0 ? "" : (rel.empty() ? name : rel + "/" + name);
            if (!sub.empty()) {
                found.insert(sub);
            }
            Walk(dir + "/" + name, sub, depth + 1, found);
        }
        closedir(d);
    }
    // Keeps the set-id and sticky bits in the result, so that a set-id bit left on a file would
    // show.
    static mode_t Mode(const std::string &path)
    {
        struct stat st = {};
        EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
        return st.st_mode & 07777;
    }

    NSAutoreleasePool pool;
    SandboxHome sandbox;
    mode_t oldMask = 0;
};

TEST_F(DUIFilesFromFileContentsTest, FilesAndFoldersLandInTheStagingFolder)
{
    std::string bytes = EncodeGuestFiles({{"docs", true, "", -1},
                                          {"docs/a.txt", false, "alpha", 04755},
                                          {"top.bin", false, std::string("\0b\0", 3), 0666}});
    NSArray *paths = DUIFilesFromFileContents(bytes.data(), bytes.size());
    ASSERT_NE(nullptr, paths);
    // Only top-level entries are returned; docs/a.txt comes with its folder.
    ASSERT_EQ(2, paths->count());
    std::string docs = paths->objectAtIndex(0)->description();
    std::string top = paths->objectAtIndex(1)->description();
    // Cuts the four letters of "docs" and keeps the slash before them, so names can be appended
    // directly.
    std::string staging = docs.substr(0, docs.size() - 4);
    // 15 is the length of "/tmp/OmbrixDnD/".
    EXPECT_EQ(sandbox.path() + "/tmp/OmbrixDnD/", staging.substr(0, sandbox.path().size() + 15));
    EXPECT_EQ(staging + "top.bin", top);
    EXPECT_EQ("alpha", ReadFile(docs + "/a.txt"));
    EXPECT_EQ(std::string("\0b\0", 3), ReadFile(top));
    EXPECT_EQ(0755u, Mode(docs));             // 0777 under the umask
    EXPECT_EQ(0755u, Mode(docs + "/a.txt"));  // no set-id bit
    EXPECT_EQ(0644u, Mode(top));
    struct stat st = {};
    ASSERT_EQ(0, stat(top.c_str(), &st));
    // The encoder sends a write time one day after 1970 began, which is 86400 seconds.
    EXPECT_EQ(86400, st.st_mtime);
}

TEST_F(DUIFilesFromFileContentsTest, EveryItemKeepsItsCreationDateOrGetsNow)
{
    const int64 unixOrigin = 116444736000000000LL;  // 1970-01-01 in 100-ns units since 1601
    std::string bytes =
        EncodeGuestFiles({{"dir", true, "", -1, unixOrigin + 10000000LL * 172800 + 2500000},
                          {"dir/in.txt", false, "x", -1, unixOrigin + 10000000LL * 3600},
                          {"early.txt", false, "x", -1, unixOrigin - 10000000LL},
                          {"now.txt", false, "x", -1}});
    // The fine clock: time() reads a coarse one that lags it by up to a tick, so a stamp made
    // just after a second began could read later than "after".
    auto seconds = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    // The two readings bracket the call, since an item sent without a creation time is stamped
    // with the moment of unpacking.
    time_t before = seconds();
    NSArray *paths = DUIFilesFromFileContents(bytes.data(), bytes.size());
    time_t after = seconds();
    ASSERT_NE(nullptr, paths);
    ASSERT_EQ(3, paths->count());
    auto created = [](const std::string &path) {
        char value[64] = "";
        // An attribute value has no NUL of its own, so the returned length decides where the
        // string ends.
        ssize_t n = getxattr(path.c_str(), "user.com.ombrix.creationDate", value, sizeof value - 1);
        return n < 0 ? std::string("<none>") : std::string(value, (size_t)n);
    };
    std::string dir = paths->objectAtIndex(0)->description();
    EXPECT_EQ("172800.250000000", created(dir));
    EXPECT_EQ("3600.000000000", created(dir + "/in.txt"));
    EXPECT_EQ("0.000000000", created(paths->objectAtIndex(1)->description()));  // before 1970
    std::string now = created(paths->objectAtIndex(2)->description());
    ASSERT_NE("<none>", now);
    // stoll stops at the dot, which leaves whole seconds to compare with the whole seconds of both
    // readings.
    long long stamp = std::stoll(now);
    EXPECT_GE(stamp, (long long)before);
    EXPECT_LE(stamp, (long long)after);
}

// A bad name makes the whole call return nil, but what was unpacked before it is not taken back.
// The left column is that remainder.
TEST_F(DUIFilesFromFileContentsTest, UnsafeNamesStopTheUnpacking)
{
    const struct {
        const char *what;
        std::vector<GuestFile> files;
        std::set<std::string> left;
    } cases[] = {
        {"absolute", {{"first", false, "1", -1}, {"/etc/x", false, "2", -1}}, {"first"}},
        {"dot-dot", {{"first", false, "1", -1}, {"a/../../x", false, "2", -1}}, {"first"}},
        {"dot", {{"d", true, "", -1}, {"d/./x", false, "2", -1}}, {"d"}},
        {"empty component", {{"d", true, "", -1}, {"d//x", false, "2", -1}}, {"d"}},
        {"empty name", {{"", false, "2", -1}}, {}},
        {"slash inside", {{"a", true, "", -1}, {"a\x01..\x01..\x01x", false, "", -1}}, {"a"}},
        {"same name twice", {{"f", false, "1", -1}, {"f", false, "2", -1}}, {"f"}},
        {"missing parent", {{"none/x", false, "2", -1}}, {}},
        {"file as parent", {{"f", false, "1", -1}, {"f/x", false, "2", -1}}, {"f"}},
        {"no UTF-8", {{"first", false, "1", -1}, {"\xed", false, "2", -1}}, {"first"}},
        {"no UTF-8 inside", {{"d", true, "", -1}, {"d/x\xc0\xafy", false, "2", -1}}, {"d"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = EncodeGuestFiles(c.files);
        EXPECT_EQ(nullptr, DUIFilesFromFileContents(bytes.data(), bytes.size()));
        EXPECT_EQ(c.left, Unpacked());
        if (c.left.count("f") > 0) {
            EXPECT_EQ(std::set<std::string>{"f"}, Unpacked());
        }
        std::string staging = sandbox.path() + "/tmp/OmbrixDnD";
        // The next case must find only its own files in the walk.
        std::system(("rm -rf '" + staging + "'").c_str());
    }
    // An absolute name taken against the private host root would land here, outside the folder
    // that the walk covers.
    EXPECT_EQ(-1, access((sandbox.path() + "/etc/x").c_str(), F_OK));
    EXPECT_EQ(-1, access((sandbox.path() + "/tmp/x").c_str(), F_OK));
}

TEST_F(DUIFilesFromFileContentsTest, DataThatIsNoFileListGivesNil)
{
    std::string good = EncodeGuestFiles({{"f", false, "1", -1}});
    std::string empty = EncodeGuestFiles({});
    // The encoding opens with its version as a four-byte big-endian number; this puts 2 there and
    // keeps the rest valid.
    std::string version2 = std::string("\0\0\0\2", 4) + good.substr(4);
    EXPECT_EQ(nullptr, DUIFilesFromFileContents(empty.data(), empty.size()));
    EXPECT_EQ(nullptr, DUIFilesFromFileContents(version2.data(), version2.size()));
    // One byte short is enough to refuse the list, even though its only file has been named by
    // then.
    EXPECT_EQ(nullptr, DUIFilesFromFileContents(good.data(), good.size() - 1));
    EXPECT_EQ(nullptr, DUIFilesFromFileContents(nullptr, 0));
    // None of the refused inputs may leave a file or folder inside a staging folder.
    EXPECT_EQ(std::set<std::string>{}, Unpacked());
}

}  // namespace
