#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

#include "testSupport.h"
#include "xdrPeer.h"
#include "xdrRecords.h"

using ombrix::test::RunToolLine;
using ombrix::test::TempDir;

namespace {

// Big-endian XDR bytes built by hand.
struct Wire {
    std::string b;
    Wire &U32(uint32 v)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            b += (char)(v >> shift);
        }
        return *this;
    }
    Wire &U64(uint64 v) { return U32((uint32)(v >> 32)).U32((uint32)v); }
    Wire &Opaque(const std::string &data)
    {
        U32((uint32)data.size());
        b += data + std::string((4 - data.size() % 4) % 4, '\0');
        return *this;
    }
    Wire &Raw(const std::string &data)
    {
        b += data;
        return *this;
    }
};

std::string Unhex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    }
    return bytes;
}

template <typename T>
std::string Encode(bool_t (*proc)(XDR *, T *), T *record)
{
    XDR *xdrs = XdrBuf_Create(NULL);
    EXPECT_TRUE(proc(xdrs, record));
    std::string bytes((const char *)XdrBuf_Get(xdrs), xdr_getpos(xdrs));
    XdrBuf_Destroy(xdrs, TRUE);
    return bytes;
}

// Decodes the whole input; a record that decoded is freed again after check runs on it.
template <typename T, typename Check>
bool Decode(bool_t (*proc)(XDR *, T *), const std::string &bytes, Check check)
{
    T record;
    memset(&record, 0, sizeof record);
    if (!XdrUtil_Deserialize(bytes.data(), bytes.size(), (xdrproc_t)proc, &record)) {
        return false;
    }
    check(record);
    xdr_free((xdrproc_t)proc, (char *)&record);
    return true;
}

union AnyRecord {
    ClipboardFileList files;
    GuestAppCacheApp app;
    GuestAppCacheMenu menu;
    GuestAppCacheIcons icons;
};

bool Decodes(xdrproc_t proc, const std::string &bytes)
{
    AnyRecord record;
    memset(&record, 0, sizeof record);
    if (!XdrUtil_Deserialize(bytes.data(), bytes.size(), proc, &record)) {
        return false;
    }
    xdr_free(proc, (char *)&record);
    return true;
}

// The records of the peer script, built on our side.
struct Records {
    static const uint64 kT0 = 132537600000000000ULL;

    ClipboardFileItem items[2];
    ClipboardFileListV1 filesV1;
    ClipboardFileList files;
    ClipboardFileList filesEmpty = {XDR_RECORD_V1, NULL};
    GuestAppCacheAppV1 appV1 = {(char *)"Editor", (char *)"C:\\Program Files\\ed.exe",
                                (char *)"extra text"};
    GuestAppCacheApp app = {XDR_RECORD_V1, &appV1};
    GuestAppCacheMenuItem toolsItems[2];
    GuestAppCacheMenuItem startItems[3];
    GuestAppCacheMenuV1 menuV1;
    GuestAppCacheMenu menu;
    GuestAppCacheIcon iconList[2];
    GuestAppCacheIconsV1 iconsV1;
    GuestAppCacheIcons icons;

    Records()
    {
        items[0] = {0x55, 2, 0, kT0, kT0 + 1, kT0 + 2, kT0 + 3, 0755, 0x10,
                    {3, (char *)"dir"}, {0, NULL}};
        items[1] = {0x54, 2, 5, kT0, 0, kT0 + 20, 0, 0644, 0,
                    {9, (char *)"dir\0a.txt"}, {5, (char *)"hello"}};
        filesV1 = {0x100000003ULL, {2, items}};
        files = {XDR_RECORD_V1, &filesV1};

        toolsItems[0].kind = GUESTAPP_MENU_ITEM_KIND2;
        toolsItems[1].kind = GUESTAPP_MENU_ITEM_APP;
        toolsItems[1].u.app = {(char *)"Calc", (char *)"calc.exe", (char *)"x"};
        startItems[0].kind = GUESTAPP_MENU_ITEM_APP;
        startItems[0].u.app = {(char *)"Editor", (char *)"ed.exe", (char *)""};
        startItems[1].kind = GUESTAPP_MENU_ITEM_FOLDER;
        startItems[1].u.folder = {(char *)"Tools", {2, toolsItems}};
        startItems[2].kind = GUESTAPP_MENU_ITEM_KIND3;
        menuV1 = {(char *)"Start", {3, startItems}};
        menu = {XDR_RECORD_V1, &menuV1};

        iconList[0] = {16, 16, 1, {3, (char *)"\x01\x02\x03"}};
        iconList[1] = {32, 32, -2, {0, NULL}};
        iconsV1 = {{2, iconList}};
        icons = {XDR_RECORD_V1, &iconsV1};
    }
};

class XdrRecordsPeer : public ::testing::Test {
protected:
    void SetUp() override { script_ = dir_.write("xdrPeer.py", XDR_PEER_SCRIPT); }
    std::string Pack(const char *name)
    {
        return Unhex(RunToolLine("/usr/bin/python3 " + script_ + " pack " + name));
    }
    std::string Unpack(const char *name, const std::string &bytes)
    {
        return RunToolLine("/usr/bin/python3 " + script_ + " unpack " + name + " " + ombrix::test::HexOf(bytes));
    }

    TempDir dir_;
    std::string script_;
    Records r;
};

// Each record both ways: ours encodes exactly what the peer packs, the peer unpacks ours to
// the same values, and ours decodes the peer's bytes and encodes them back unchanged.
TEST_F(XdrRecordsPeer, RecordsMatchThePeerBothWays)
{
    struct Case {
        const char *name;
        std::string ours;
        std::string reencoded;
    };
    std::vector<Case> cases;
    auto add = [&](const char *name, auto proc, auto *record) {
        std::string ours = Encode(proc, record);
        std::string again = "<not decoded>";
        using T = std::remove_pointer_t<decltype(record)>;
        Decode(proc, Pack(name), [&](T &decoded) { again = Encode(proc, &decoded); });
        cases.push_back({name, ours, again});
    };
    add("files", XdrClipboardFileList, &r.files);
    add("files-empty", XdrClipboardFileList, &r.filesEmpty);
    add("app", XdrGuestAppCacheApp, &r.app);
    add("menu", XdrGuestAppCacheMenu, &r.menu);
    add("icons", XdrGuestAppCacheIcons, &r.icons);
    for (const Case &c : cases) {
        std::string packed = Pack(c.name);
        EXPECT_EQ(ombrix::test::HexOf(c.ours), ombrix::test::HexOf(packed)) << c.name;
        EXPECT_EQ(Unpack(c.name, c.ours), "ok") << c.name;
        EXPECT_EQ(ombrix::test::HexOf(c.reencoded), ombrix::test::HexOf(packed)) << c.name;
    }
}

TEST_F(XdrRecordsPeer, DecodedFieldsHoldThePeersValues)
{
    ASSERT_TRUE(Decode(XdrClipboardFileList, Pack("files"), [&](ClipboardFileList &list) {
        ASSERT_NE(list.v1, nullptr);
        EXPECT_EQ(list.v1->totalSize, 0x100000003ULL);
        ASSERT_EQ(list.v1->items.len, 2u);
        const ClipboardFileItem &dir = list.v1->items.val[0];
        const ClipboardFileItem &file = list.v1->items.val[1];
        EXPECT_EQ(dir.writeTime, Records::kT0 + 2);
        EXPECT_EQ(dir.permissions, 0755u);
        EXPECT_TRUE(ClipboardFileItem_IsDirectory(&dir));
        EXPECT_FALSE(ClipboardFileItem_IsDirectory(&file));  // type 2 without bit 0
        EXPECT_EQ(std::string(file.name.val, file.name.len), std::string("dir\0a.txt", 9));
        EXPECT_EQ(std::string(file.content.val, file.content.len), "hello");
    }));
    ASSERT_TRUE(Decode(XdrGuestAppCacheMenu, Pack("menu"), [&](GuestAppCacheMenu &menu) {
        ASSERT_NE(menu.v1, nullptr);
        EXPECT_STREQ(menu.v1->folderName, "Start");
        ASSERT_EQ(menu.v1->items.len, 3u);
        const GuestAppCacheMenuV1 &tools = menu.v1->items.val[1].u.folder;
        EXPECT_STREQ(tools.folderName, "Tools");
        ASSERT_EQ(tools.items.len, 2u);
        EXPECT_STREQ(tools.items.val[1].u.app.execPath, "calc.exe");
        EXPECT_EQ(menu.v1->items.val[2].kind, GUESTAPP_MENU_ITEM_KIND3);
    }));
    ASSERT_TRUE(Decode(XdrClipboardFileList, Pack("files-empty"), [&](ClipboardFileList &list) {
        EXPECT_EQ(list.ver, XDR_RECORD_V1);
        EXPECT_EQ(list.v1, nullptr);
    }));
}

Wire Versioned()
{
    return Wire().U32(1).U32(1);
}

Wire AppBody(size_t name, size_t path, size_t text)
{
    return Wire()
        .Opaque(std::string(name, 'n'))
        .Opaque(std::string(path, 'p'))
        .Opaque(std::string(text, 't'));
}

Wire Menu(size_t nameLength, uint32 count, const std::string &items)
{
    return Versioned().Opaque(std::string(nameLength, 'f')).U32(count).Raw(items);
}

std::string Repeat(const Wire &w, size_t n)
{
    std::string all;
    for (size_t i = 0; i < n; i++) {
        all += w.b;
    }
    return all;
}

std::string Icons(uint32 count, size_t dataLength)
{
    Wire icon = Wire().U32(8).U32(8).U32(0).Opaque(std::string(dataLength, 'x'));
    return Versioned().U32(count).Raw(Repeat(icon, count)).b;
}

// A folder item holding depth - 1 nested folders.
std::string Nested(int depth)
{
    return depth == 0 ? std::string()
                      : Wire().U32(GUESTAPP_MENU_ITEM_FOLDER).Opaque("f").U32(depth > 1).b +
                            Nested(depth - 1);
}

TEST(XdrRecords, LimitsHoldToTheByte)
{
    Wire kind2 = Wire().U32(GUESTAPP_MENU_ITEM_KIND2);
    Wire appItem = Wire().U32(GUESTAPP_MENU_ITEM_APP).Raw(AppBody(256, 1040, 1024).b);
    Wire bigAppItem = Wire().U32(GUESTAPP_MENU_ITEM_APP).Raw(AppBody(257, 0, 0).b);
    struct Case {
        const char *what;
        xdrproc_t proc;
        std::string bytes;
        bool decodes;
    } cases[] = {
#define P(f) (xdrproc_t) f
        {"app at every limit", P(XdrGuestAppCacheApp), Versioned().Raw(AppBody(256, 1040, 1024).b).b, true},
        {"app name 257", P(XdrGuestAppCacheApp), Versioned().Raw(AppBody(257, 0, 0).b).b, false},
        {"app path 1041", P(XdrGuestAppCacheApp), Versioned().Raw(AppBody(0, 1041, 0).b).b, false},
        {"app text 1025", P(XdrGuestAppCacheApp), Versioned().Raw(AppBody(0, 0, 1025).b).b, false},
        {"menu name 256", P(XdrGuestAppCacheMenu), Menu(256, 0, "").b, true},
        {"menu name 257", P(XdrGuestAppCacheMenu), Menu(257, 0, "").b, false},
        {"menu of 1024 items", P(XdrGuestAppCacheMenu), Menu(0, 1024, Repeat(kind2, 1024)).b, true},
        {"menu of 1025 items", P(XdrGuestAppCacheMenu), Menu(0, 1025, Repeat(kind2, 1025)).b, false},
        {"menu app item at every limit", P(XdrGuestAppCacheMenu), Menu(0, 1, appItem.b).b, true},
        {"menu app item name 257", P(XdrGuestAppCacheMenu), Menu(0, 1, bigAppItem.b).b, false},
        {"menu folders 64 deep", P(XdrGuestAppCacheMenu), Menu(0, 1, Nested(64)).b, true},
        {"menu folders 65 deep", P(XdrGuestAppCacheMenu), Menu(0, 1, Nested(65)).b, false},
        {"16 icons", P(XdrGuestAppCacheIcons), Icons(16, 4), true},
        {"17 icons", P(XdrGuestAppCacheIcons), Icons(17, 4), false},
        {"icon data 65536", P(XdrGuestAppCacheIcons), Icons(1, 65536), true},
        {"icon data 65537", P(XdrGuestAppCacheIcons), Icons(1, 65537), false},
#undef P
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Decodes(c.proc, c.bytes), c.decodes) << c.what;
    }
}

TEST(XdrRecords, VersionsKindsAndPresentFlag)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"version 0", Wire().U32(0).U32(0).b, false},
        {"version 2", Wire().U32(2).U32(0).b, false},
        {"present flag 0", Wire().U32(1).U32(0).b, true},
        {"kinds 2 and 3 carry no bytes", Menu(0, 3, Wire().U32(2).U32(3).U32(2).b).b, true},
        {"kind 4", Menu(0, 1, Wire().U32(4).b).b, false},
        {"kind -1", Menu(0, 1, Wire().U32(0xFFFFFFFF).b).b, false},
        {"kind 4 after an app", Menu(0, 2, Wire().U32(0).Raw(AppBody(3, 3, 3).b).U32(4).b).b,
         false},
        {"one byte short", Menu(0, 3, Wire().U32(2).U32(3).U32(2).b).b.substr(0, 23), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Decodes((xdrproc_t)XdrGuestAppCacheMenu, c.bytes), c.decodes) << c.what;
    }
    ASSERT_TRUE(Decode(XdrGuestAppCacheMenu, cases[2].bytes,
                       [](GuestAppCacheMenu &m) { EXPECT_EQ(m.v1, nullptr); }));
    ASSERT_TRUE(Decode(XdrGuestAppCacheMenu, cases[3].bytes, [](GuestAppCacheMenu &m) {
        ASSERT_EQ(m.v1->items.len, 3u);
        EXPECT_EQ(m.v1->items.val[1].kind, GUESTAPP_MENU_ITEM_KIND3);
    }));
}

// The largest allocation made while watching, under the address sanitizer (which calls a
// hook on every allocation); elsewhere nothing is recorded.
class AllocationWatch {
public:
    AllocationWatch()
    {
#if defined(__SANITIZE_ADDRESS__)
        static bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        (void)installed;
#endif
        Largest() = 0;
        watching() = true;
    }
    ~AllocationWatch() { watching() = false; }
    size_t largest() const { return Largest(); }

private:
    static std::atomic<size_t> &Largest()
    {
        static std::atomic<size_t> largest{0};
        return largest;
    }
    static std::atomic<bool> &watching()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static void OnMalloc(const volatile void *, size_t size)
    {
        if (watching() && size > Largest()) {
            Largest() = size;
        }
    }
    static void OnFree(const volatile void *) {}
};

// Lengths and counts without a limit of their own are held to what the input has left, so a
// few bytes cannot make the decoder allocate megabytes; what does fit still decodes.
TEST(XdrRecords, UnlimitedLengthsAreBoundedByTheInput)
{
    Wire item = Wire().U64(1).U32(0);
    for (int i = 0; i < 7; i++) {
        item.U64(0);
    }
    const uint32 kHuge = 100 * 1000 * 1000;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"item count", Versioned().U64(0).U32(kHuge / 80).Raw(item.b).Opaque("a").Opaque("").b},
        {"name length", Versioned().U64(0).U32(1).Raw(item.b).U32(kHuge).b},
        {"content length", Versioned().U64(0).U32(1).Raw(item.b).Opaque("a").U32(kHuge).b},
    };
    for (const Case &c : cases) {
        AllocationWatch watch;
        EXPECT_FALSE(Decodes((xdrproc_t)XdrClipboardFileList, c.bytes)) << c.what;
        EXPECT_LT(watch.largest(), 4096u) << c.what;
    }
    std::string bigContent(1 << 20, 'c');
    std::string fits = Versioned().U64(0).U32(1).Raw(item.b).Opaque("a").Opaque(bigContent).b;
    ASSERT_TRUE(Decode(XdrClipboardFileList, fits, [&](ClipboardFileList &list) {
        EXPECT_EQ(list.v1->items.val[0].content.len, bigContent.size());
    }));
}

// Every cut of a valid record fails and leaves nothing allocated (the leak checker watches).
TEST(XdrRecords, EveryTruncationFails)
{
    Records r;
    std::string files = Encode(XdrClipboardFileList, &r.files);
    std::string menu = Encode(XdrGuestAppCacheMenu, &r.menu);
    std::string icons = Encode(XdrGuestAppCacheIcons, &r.icons);
    for (size_t n = 0; n < files.size(); n++) {
        EXPECT_FALSE(Decodes((xdrproc_t)XdrClipboardFileList, files.substr(0, n))) << n;
    }
    for (size_t n = 0; n < menu.size(); n++) {
        EXPECT_FALSE(Decodes((xdrproc_t)XdrGuestAppCacheMenu, menu.substr(0, n))) << n;
    }
    for (size_t n = 0; n < icons.size(); n++) {
        EXPECT_FALSE(Decodes((xdrproc_t)XdrGuestAppCacheIcons, icons.substr(0, n))) << n;
    }
}

TEST(XdrRecords, EncodingRefusesOtherVersions)
{
    GuestAppCacheIcons icons = {(XdrRecordVersion)2, NULL};
    XDR *xdrs = XdrBuf_Create(NULL);
    EXPECT_FALSE(XdrGuestAppCacheIcons(xdrs, &icons));
    XdrBuf_Destroy(xdrs, TRUE);
}

}  // namespace
