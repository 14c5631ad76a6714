// The file list of clipboard slot 2 and the URI list of slot 4: the byte layouts shared with
// the guest agent, and items that announce more than they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiDnDFileList.h"

namespace {

using Names = std::vector<std::string>;
using namespace std::string_literals;

// Returns the bytes of the item, with local choosing between plain host paths and the form for the
// other side. The check is EXPECT and not ASSERT because the function returns a value, and so the
// buffer is destroyed even after a failure.
std::string Serialised(const DnDFileList &list, bool local)
{
    DynBuf out;
    DynBuf_Init(&out);
    EXPECT_TRUE(list.ToCPClipboard(&out, local));
    // Built from pointer and size because the data contains NULs; a null buffer becomes an empty
    // string.
    std::string bytes(out.data == nullptr ? "" : std::string(out.data, out.size));
    DynBuf_Destroy(&out);
    return bytes;
}

// Header of an item: 64-bit size, then the given 32-bit lengths.
std::string Header(uint64 size, std::vector<uint32> lengths)
{
    std::string h;
    // Lowest byte first, whatever the host's byte order: 10 becomes 0a followed by seven zero
    // bytes. With two lengths the header has 16 bytes, with one it has 12.
    for (int i = 0; i < 8; i++) {
        h.push_back((char)(size >> (8 * i)));
    }
    for (uint32 n : lengths) {
        for (int i = 0; i < 4; i++) {
            h.push_back((char)(n >> (8 * i)));
        }
    }
    return h;
}

DnDFileList OneFile()
{
    DnDFileList list;
    list.AddFile("/x/a.txt", "a.txt");
    // The size is whatever the caller sets; no file is read, and "/x/a.txt" need not exist.
    list.SetFileSize(10);
    return list;
}

TEST(DnDFileListTest, OneHostFileInBothForms)
{
    const std::string local = Serialised(OneFile(), true);
    // 16 bytes of header, 6 for "a.txt" and 9 for "/x/a.txt", each with its NUL.
    EXPECT_EQ(31u, local.size());
    EXPECT_EQ(Header(10, {6, 9}) + "a.txt\0/x/a.txt\0"s, local);

    // One length-prefixed name under "root", nothing after it.
    const std::string cross = Serialised(OneFile(), false);
    // The second length is 16: a 4-byte prefix holding 12, then the 12 bytes of "root", "x" and
    // "a.txt" with a NUL between them and none at the end.
    EXPECT_EQ(Header(10, {6, 16}) + "a.txt\0"s + "\x0c\0\0\0root\0x\0a.txt"s, cross);

    // A path whose name does not fit in 1124 bytes is left out; its name stays.
    DnDFileList withLong = OneFile();
    withLong.AddFile("/" + std::string(1200, 'l'), "l");
    EXPECT_EQ(Header(10, {8, 16}) + "a.txt\0l\0"s + "\x0c\0\0\0root\0x\0a.txt"s,
              Serialised(withLong, false));

    DnDFileList namesOnly;
    // Names set as a block have no full paths, so the second length is 0 and nothing follows the
    // names.
    namesOnly.SetRelPathsStr("a\0b\0"s);
    EXPECT_EQ(Header(0, {4, 0}) + "a\0b\0"s, Serialised(namesOnly, false));
}

TEST(DnDFileListTest, NameBlocksSplitAtEachNul)
{
    struct Case {
        std::string block;
        Names names;
    } cases[] = {
        {"a\0b\0"s, {"a", "b"}},       {"a\0b"s, {"a", "b"}},  // the final NUL is supplied
        {"a\0\0b\0"s, {"a", "", "b"}}, {"a\0\0b"s, {"a", "", "b"}}, {"\0"s, {""}},
    };
    for (const Case &c : cases) {
        DnDFileList list;
        // The first length is the block's real size, so a block without its final NUL is complete,
        // not cut short.
        std::string item = Header(0, {(uint32)c.block.size(), 0}) + c.block;
        ASSERT_TRUE(list.FromCPClipboard(item.data(), item.size())) << c.block;
        EXPECT_EQ(c.names, list.GetRelPaths()) << c.block;
        EXPECT_EQ("", list.GetFullPathsStr(true));
    }
}

TEST(DnDFileListTest, AReceivedFullPathBlockIsPassedOnUnchanged)
{
    const std::string received = "\x05\0\0\0root\0"s;
    // A size of 2^40 does not fit in 32 bits, so it also checks both halves of the size field.
    std::string item = Header(1ull << 40, {2, (uint32)received.size()}) + "a\0"s + received;
    DnDFileList list;
    ASSERT_TRUE(list.FromCPClipboard(item.data(), item.size()));
    EXPECT_EQ(1ull << 40, list.GetFileSize());
    // Once a path block has been received, adding or setting files has no effect; mixing host
    // paths into it would change what is passed on.
    list.AddFile("/host/b", "b");
    list.SetFiles({"/host/c"}, {"c"});
    EXPECT_EQ(Names{"a"}, list.GetRelPaths());
    EXPECT_EQ(received, list.GetFullPathsStr(true));
    EXPECT_EQ(received, list.GetFullPathsStr(false));
    EXPECT_EQ(item, Serialised(list, true));

    // Clearing drops the received block, and files can be added again.
    list.Clear();
    list.AddFile("/host/b", "b");
    EXPECT_EQ("/host/b\0"s, list.GetFullPathsStr(true));
}

TEST(DnDFileListTest, ShortOrEmptyItemsLeaveTheListAsItWas)
{
    // Each item announces more than it holds: 15 of 16 header bytes, 5 name bytes with 4 present,
    // or 4 path bytes with 3 present. The lengths 0xfffffff0 and 0x20 add up to 0x100000010, which
    // 32 bits would reduce to 16, so the sum needs a wider type.
    const struct {
        const char *what;
        std::string item;
    } cases[] = {
        {"empty", ""},
        {"inside the header", Header(0, {0, 0}).substr(0, 15)},
        {"names cut short", Header(0, {5, 0}) + "abcd"},
        {"paths cut short", Header(0, {2, 4}) + "a\0xyz"s},
        {"lengths wrapping in 32 bits", Header(0, {0xfffffff0u, 0x20}) + "a\0"s},
        {"lengths at their limit", Header(0, {0xffffffffu, 0xffffffffu}) + "a\0"s},
    };
    for (const auto &c : cases) {
        // Starts with content in each field, so that a partial change by a refused item would be
        // seen.
        DnDFileList list = OneFile();
        list.SetUrisStr("file:///u\0"s);
        EXPECT_FALSE(list.FromCPClipboard(c.item.data(), c.item.size())) << c.what;
        EXPECT_EQ(Names{"a.txt"}, list.GetRelPaths()) << c.what;
        EXPECT_EQ(Names{"file:///u"}, list.GetUris()) << c.what;
        EXPECT_EQ(10u, list.GetFileSize()) << c.what;
    }
    DnDFileList list = OneFile();
    // A null pointer is refused even with a size that would cover the header.
    EXPECT_FALSE(list.FromCPClipboard(nullptr, 20));
    EXPECT_EQ(Names{"a.txt"}, list.GetRelPaths());
}

TEST(DnDFileListTest, UriItemsGiveTheUrisAndTheSizeOnly)
{
    const std::string uris = "file:///a\0file:///b"s;
    // A URI item has a single length, hence a 12-byte header. The last URI has no final NUL and is
    // still read whole.
    std::string item = Header(7, {(uint32)uris.size()}) + uris;
    DnDFileList list = OneFile();
    ASSERT_TRUE(list.FromUriClipboard(item.data(), item.size()));
    EXPECT_EQ((Names{"file:///a", "file:///b"}), list.GetUris());
    EXPECT_EQ(7u, list.GetFileSize());
    EXPECT_EQ(Names{"a.txt"}, list.GetRelPaths());

    // An empty item, 11 of the 12 header bytes, a length one too large, and the largest length;
    // each leaves the earlier URIs and size in place.
    const std::string shortItems[] = {
        "",
        Header(7, {0}).substr(0, 11),
        Header(7, {(uint32)uris.size() + 1}) + uris,
        Header(7, {0xffffffffu}) + uris,
    };
    for (const std::string &cut : shortItems) {
        EXPECT_FALSE(list.FromUriClipboard(cut.data(), cut.size())) << cut.size();
        EXPECT_EQ((Names{"file:///a", "file:///b"}), list.GetUris());
        EXPECT_EQ(7u, list.GetFileSize());
    }
}

TEST(DnDFileListTest, OnlyNamesThatStayBelowAFolderAreSafe)
{
    // A ".." is refused as a whole path component at any position, even in "a/..", but allowed
    // inside a name such as "a..b". Empty names, absolute paths and names with an embedded NUL are
    // refused too.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"a.txt", true},        {"dir/a.txt", true}, {"a..b", true},  {"", false},
        {"/etc/passwd", false}, {"..", false},       {"../a", false}, {"a/../../b", false},
        {"a/..", false},        {"a\0b"s, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.safe, DnDFileList::IsSafeRelPath(c.name)) << c.name;
    }
}

}  // namespace
