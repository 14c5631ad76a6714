// The server-init header, the server messages and every non-pixel rectangle, from hand-built
// streams; names, encodings and pixel-format conversions.
#include <gtest/gtest.h>

#include "vncTestSupport.h"

using vnctest::Bytes;
using vnctest::Client;

namespace {

// Short form for the vendor encodings, so the tables below can name them by code alone.
#define V(code) VNCDECODE_VENDOR(code)

// Flag 0 makes the stream begin with the server-init header. The streams run with flag 1 elsewhere
// in these tests begin directly with a message type byte.
TEST(VNCDecodeStart, ServerInitThenMessages)
{
    Client c;
    c.SetMode(8, 8);
    c.Install();
    Bytes s;
    // Header order: width, height, pixel format, then a 32-bit name length and exactly that many
    // name bytes, here 5 for "guest".
    s.U16(640).U16(480).Format32().U32(5).Str("guest");
    // An update that announces no rectangles still ends with updateEnd. The bell adds no line to
    // the expected log, so the cut text after it is what proves its single byte was consumed.
    s.Update(0).U8(2);  // an empty update, then a bell
    s.U8(3).U8(0).U8(0).U8(0).U32(4).Str("clip");
    EXPECT_EQ(VNCDECODE_SUCCESS, c.Run(s, 0));
    EXPECT_EQ("serverInit 640 480 32 24 guest\nupdateEnd\ncutText clip\n", c.Log());
    // Once a message is complete the decoder has already asked for one more byte, the next type.
    // Running dry at that point is a normal wait, so no error is expected.
    EXPECT_EQ(1u, c.wanted) << "waits for the next message type";
    EXPECT_TRUE(c.errors.empty());
}

TEST(VNCDecodeStart, RefusesMissingCallbacksAndFlags)
{
    Client c;
    // The all-null struct is refused by SetCallbacks, and Start then fails as well because no
    // usable callbacks are in place.
    VNCDecodeCallbacks none = {};
    EXPECT_EQ(VNCDECODE_NOT_CONFIGURED, VNCDecode_SetCallbacks(c.dec, &none));
    EXPECT_EQ(VNCDECODE_NOT_CONFIGURED, VNCDecode_Start(c.dec, &c, 0));
    c.Install();
    // Callbacks are installed by now, so this refusal comes from the flag value 2 alone.
    EXPECT_EQ(VNCDECODE_NOT_CONFIGURED, VNCDecode_Start(c.dec, &c, 2));
    Bytes s;
    EXPECT_EQ(VNCDECODE_SUCCESS, c.Run(s));
    // The preceding Run left the decoder started and waiting on an empty stream, so a second Start
    // is answered with IN_PROGRESS.
    EXPECT_EQ(VNCDECODE_IN_PROGRESS, VNCDecode_Start(c.dec, &c, 1));
}

// One pixel format as sent by the server, with the verdict expected from the decoder. The last
// three numbers are the red, green and blue shifts; the channel maxima are not in the table
// because the test sends the same ones for each row.
struct FormatCase {
    uint8 bpp, depth, trueColour, rs, gs, bs;
    bool valid;
};

// A palette format passes at 8 bits per pixel but not at 32. Depth 15 with shifts 10, 5, 0 passes
// in 16 bits but not in 32, so depth is judged together with the pixel size. At 8/8 the shift
// order matters: 0, 3, 6 passes and 5, 2, 0 does not.
const FormatCase kFormats[] = {
    {8, 8, 0, 0, 0, 0, true},     {8, 8, 1, 0, 3, 6, true},    {8, 6, 1, 4, 2, 0, true},
    {8, 8, 1, 5, 2, 0, false},    {16, 16, 1, 11, 5, 0, true}, {16, 15, 1, 10, 5, 0, true},
    {32, 15, 1, 10, 5, 0, false}, {24, 24, 1, 16, 8, 0, true}, {32, 24, 1, 16, 8, 0, true},
    {32, 24, 0, 16, 8, 0, false}, {32, 32, 1, 16, 8, 0, true}, {16, 12, 1, 8, 4, 0, false},
};

TEST(VNCDecodeStart, PixelFormatValidity)
{
    for (const FormatCase &f : kFormats) {
        SCOPED_TRACE(testing::Message() << (int)f.bpp << "/" << (int)f.depth << " tc "
                                        << (int)f.trueColour << " shifts " << (int)f.rs);
        // A format can arrive in the server-init header or in a mode change rectangle. Both ways
        // must give the same verdict, so each row is run through both.
        for (bool modeChange : {false, true}) {
            Client c;
            c.Install();
            Bytes s;
            if (modeChange) {
                // Here the size travels as the rectangle's width and height, and the pixel format
                // is its payload.
                s.Update(1).Rect(0, 0, 100, 50, V(0x69));
            } else {
                s.U16(100).U16(50);
            }
            // The maxima stay at 7, 7, 3 even for the 24-bit rows marked valid, so a row's verdict
            // has to follow from its size, depth, colour flag and shifts.
            s.Format(f.bpp, f.depth, f.trueColour, 7, 7, 3, f.rs, f.gs, f.bs);
            if (!modeChange) {
                // The header goes on with a name length, zero here; a mode change ends with the
                // format.
                s.U32(0);
            }
            c.Run(s, modeChange ? 1 : 0);
            if (f.valid) {
                EXPECT_TRUE(c.errors.empty());
            } else {
                EXPECT_EQ(std::vector<int>{VNCDECODE_BAD_PIXEL_FORMAT}, c.errors);
                EXPECT_EQ(0, c.readsAfterError);
            }
        }
    }
}

// The message gives the first index and a count, while the log shows the first index and the end:
// 7 and 7 + 2 = 9. Each 16-bit channel is cut to its high byte, so 0xAB12 becomes 0xAB = 171 and
// 0x00FF becomes 0, not 255.
TEST(VNCDecodeMessages, ColormapKeepsHighBytes)
{
    Client c;
    c.Install();
    Bytes s;
    s.U8(1).U8(0).U16(7).U16(2).U16(0xAB12).U16(0x00FF).U16(0xFFFF);
    s.U16(0x1234).U16(0x5678).U16(0x9ABC);
    c.Run(s);
    EXPECT_EQ("colormap 7 9 171/0/255 18/86/154\n", c.Log());
}

TEST(VNCDecodeMessages, UnknownTypeAndEncodingAreUnsupported)
{
    const std::pair<const char *, Bytes> cases[] = {
        {"message 127", Bytes().U8(127)},
        {"message 4", Bytes().U8(4)},
        {"RRE rectangle", Bytes().Update(1).Rect(0, 0, 1, 1, 2)},
        {"server push", Bytes().Update(1).Rect(0, 0, 1, 1, V(0x72))},
        {"metadata only", Bytes().Update(1).Rect(0, 0, 1, 1, V(0x78))},
    };
    for (const auto &[name, stream] : cases) {
        SCOPED_TRACE(name);
        Client c;
        c.SetMode(8, 8);
        c.Install();
        // The table entry is const, so the trailing update is added to a copy.
        Bytes s = stream;
        s.Update(0);  // would give updateEnd if read
        c.Run(s);
        EXPECT_EQ(std::vector<int>{VNCDECODE_UNSUPPORTED_MESSAGE}, c.errors);
        EXPECT_EQ(0, c.readsAfterError);
        // The error must be the sole event: neither the refused rectangle nor the end of its
        // update may be reported.
        EXPECT_EQ(std::vector<std::string>{"error 191"}, c.Events());
    }
}

// One rectangle with its payload, and the log line its callback must produce, without the newline.
struct VendorCase {
    const char *name;
    Bytes rect;
    const char *want;
};

// Fields that a message does not use are sent as zero. The position and size of the rectangle
// header carry data for some messages, such as the cursor position or the desktop size.
std::vector<VendorCase> VendorCases()
{
    // A mode change derives its pitch, 800 * 4 = 3200, while the second kind takes it from y,
    // 4096. Window coordinates are signed: 0xFFFB is -5. Region rectangles arrive as x, y, width,
    // height and are logged as corners, so -10, 0, 20, 10 gives (-10,0,10,10); overlapping ones
    // are merged and empty ones dropped. The lengths in window add include the closing NUL, and a
    // string whose first NUL is not its last byte is reported as empty, without an error.
    return {
        {"desktop size", Bytes().Rect(0, 0, 1024, 768, -223), "desktopSize 1024 768"},
        {"shared fb rect", Bytes().Rect(1, 2, 3, 4, V(0x01)), "sharedFBRect 1 2 3 4"},
        {"cursor state", Bytes().Rect(0, 0, 0, 0, V(0x65)).U16(0xBEEF), "cursorState 48879"},
        {"cursor position", Bytes().Rect(300, 200, 0, 0, V(0x66)), "cursorPosition 300 200"},
        {"typematic", Bytes().Rect(0, 0, 0, 0, V(0x67)).U16(9).U32(250).U32(33),
         "typematicInfo 9 33 250"},
        {"led state", Bytes().Rect(0, 0, 0, 0, V(0x68)).U32(0x80000005), "ledState 2147483653"},
        {"mode change", Bytes().Rect(0, 0, 800, 600, V(0x69)).Format32(),
         "modeChange 800 600 32 24 3200"},
        {"mode change 2", Bytes().Rect(0, 4096, 800, 600, V(0x70)).Format32(),
         "modeChange 800 600 32 24 4096"},
        {"vm state", Bytes().Rect(0, 0, 0, 0, V(0x6A)).U16(3), "vmState 3"},
        {"shared fb info", Bytes().Rect(0, 0, 0, 0, V(0x6B)).U32(1).U32(2).U32(3).Str("abc"),
         "sharedFBInfo 1 2 3 abc"},
        {"window rect", Bytes().Rect(0xFFFB, 0x8000, 30, 40, V(0x6C)).U32(7),
         "windowRect 7 -5 -32768 30 40"},
        {"window region",
         Bytes()
             .Rect(0, 0, 0, 0, V(0x6D))
             .U32(9)
             .U16(2)
             .U16(0)
             .U16(0xFFF6)
             .U16(0)
             .U16(20)
             .U16(10)
             .U16(5)
             .U16(10)
             .U16(5)
             .U16(5),
         "windowRegion 9 (-10,0,10,10) (5,10,10,15)"},
        {"window region overlapping, unsorted, one rectangle empty",
         Bytes()
             .Rect(0, 0, 0, 0, V(0x6D))
             .U32(9)
             .U16(3)
             .U16(0)
             .U16(10)
             .U16(0)
             .U16(10)
             .U16(10)
             .U16(0)
             .U16(0)
             .U16(15)
             .U16(10)
             .U16(0)
             .U16(20)
             .U16(0)
             .U16(5),
         "windowRegion 9 (0,0,20,10)"},
        {"window region empty", Bytes().Rect(0, 0, 0, 0, V(0x6D)).U32(9).U16(0).U16(0),
         "windowRegion 9 NULL"},
        {"window title", Bytes().Rect(0, 0, 0, 0, V(0x6E)).U32(4).U16(6).U16(0).Str("Title").U8(0),
         "windowTitle 4 Title"},
        {"z order", Bytes().Rect(0, 0, 0, 0, V(0x6F)).U32(3).U32(5).U32(0x01020304).U32(1),
         "zOrder 3 5 16909060 1"},
        {"z order empty", Bytes().Rect(0, 0, 0, 0, V(0x6F)).U32(0), "zOrder 0 NULL"},
        {"window state", Bytes().Rect(0, 0, 0, 0, V(0x71)).U32(4).U32(2), "windowState 4 2"},
        {"window attr", Bytes().Rect(0, 0, 0, 0, V(0x73)).U32(4).U32(5).U32(6), "windowAttr 4 5 6"},
        {"window type", Bytes().Rect(0, 0, 0, 0, V(0x74)).U32(4).U32(8), "windowType 4 8"},
        {"window icon", Bytes().Rect(0, 0, 0, 0, V(0x75)).U32(4).U32(9), "windowIcon 4 9"},
        {"window desktop", Bytes().Rect(0, 0, 0, 0, V(0x76)).U32(4).U32(1), "windowDesktop 4 1"},
        {"active desktop", Bytes().Rect(0, 0, 0, 0, V(0x77)).U32(2), "activeDesktop 2"},
        {"window add",
         Bytes().Rect(0, 0, 0, 0, V(0x79)).U32(11).U16(3).U16(4).Str("/a").U8(0).Str("/bc").U8(0),
         "windowAdd 11 [/a] [/bc]"},
        {"window add bad path",
         Bytes().Rect(0, 0, 0, 0, V(0x79)).U32(11).U16(3).U16(4).Str("/a/").Str("/bc").U8(0),
         "windowAdd 11 [] [/bc]"},
        {"window add bad exec",
         Bytes()
             .Rect(0, 0, 0, 0, V(0x79))
             .U32(11)
             .U16(3)
             .U16(4)
             .Str("/a")
             .U8(0)
             .U8(0)
             .Str("bc")
             .U8(0),
         "windowAdd 11 [/a] []"},
        {"window add empty", Bytes().Rect(0, 0, 0, 0, V(0x79)).U32(11).U16(0).U16(0),
         "windowAdd 11 [] []"},
        {"define cursor empty", Bytes().Rect(0, 0, 0, 0, V(0x64)).U8(1).U8(0), "defineCursor NULL"},
    };
}

// Each message alone in an update, followed by a second update: the decoder must have
// consumed exactly the message's bytes to see the second one.
TEST(VNCDecodeVendor, EveryMessageReachesItsCallback)
{
    for (const VendorCase &v : VendorCases()) {
        SCOPED_TRACE(v.name);
        Client c;
        c.SetMode(16, 16);
        c.Install();
        Bytes s;
        // The second update carries a recognisable state, 77. If the first message were read one
        // byte short or long, this one would be misframed and the log would differ.
        s.Update(1).Append(v.rect).Update(1).Rect(0, 0, 0, 0, V(0x6A)).U16(77);
        c.Run(s);
        EXPECT_EQ(std::string(v.want) + "\nupdateEnd\nvmState 77\nupdateEnd\n", c.Log());
        EXPECT_TRUE(c.errors.empty());
        // The whole stream must be used up as well, so the decoder cannot be left waiting inside
        // the last message.
        EXPECT_EQ(c.data.size(), c.pos);
    }
}

TEST(VNCDecodeVendor, WindowTitleSizeMismatchIsIgnored)
{
    // The title is reported when its first NUL is the last of the announced bytes. "T", NUL,
    // "itl", NUL has the right length of 6 but an early NUL, so it is dropped.
    const std::pair<Bytes, const char *> cases[] = {
        {Bytes().U16(6).U16(0).Str("T").U8(0).Str("itl").U8(0), ""},  // first NUL second
        {Bytes().U16(6).U16(0).Str("Title").U8(0), "windowTitle 4 Title\n"},
        {Bytes().U16(3).U16(0).Str("abc"), ""},  // no NUL at all
        {Bytes().U16(0).U16(0), ""},             // nothing read
    };
    for (const auto &[payload, want] : cases) {
        Client c;
        c.Install();
        Bytes s;
        // The closing empty update yields the second updateEnd, which shows that the bytes of a
        // dropped title were still consumed.
        s.Update(1).Rect(0, 0, 0, 0, V(0x6E)).U32(4).Append(payload).Update(0);
        c.Run(s);
        EXPECT_EQ(std::string(want) + "updateEnd\nupdateEnd\n", c.Log());
    }
}

// The rectangle's x and y become the hotspot, logged after the cursor type and before the size.
TEST(VNCDecodeVendor, CursorsAreKeptAndJudged)
{
    Client c;
    c.SetMode(16, 16);
    c.Install();
    Bytes s;
    // A 2 x 1 mask cursor at 32 bpp: each mask 2 words; the AND and XOR masks overlap.
    s.Update(2).Rect(3, 4, 2, 1, V(0x64)).U8(0).U8(0);
    // The first two words are the AND mask and the last two the XOR mask; 0xFF and 0x01 share a
    // bit in the first byte.
    s.U32(0xFF000000).U32(0).U32(0x01000000).U32(0);
    // Type 1 is an alpha cursor with 4 bytes per pixel, so 1 x 2 needs 8 bytes. It replaces the
    // mask cursor as the one kept in c.cursor.
    s.Rect(1, 1, 1, 2, V(0x64)).U8(1).U8(0).U32(0x11223344).U32(0x55667788);
    c.Run(s);
    EXPECT_EQ("defineCursor 0 3 4 2 1\ndefineCursor 1 1 1 1 2\nupdateEnd\n", c.Log());
    ASSERT_NE(nullptr, c.cursor);
    // The first and eighth bytes show that the pixels are kept in stream order, with no swap.
    EXPECT_EQ(0x11, c.cursor->pixels[0]);
    EXPECT_EQ(0x88, c.cursor->pixels[7]);
    EXPECT_TRUE(VNCDecode_CursorHasNoInversion(c.cursor));
    EXPECT_TRUE(VNCDecode_CursorHasNoInversion(NULL));

    // A pixel inverts the screen where AND and XOR bits are both set: 0xF0 & 0x0F is 0, but 0xF0 &
    // 0x10 is not.
    uint8 andMask[8] = {0xF0}, xorMask[8] = {0x0F}, xorOverlap[8] = {0x10};
    SVGACursorData mask = {SVGA_CURSOR_MASK, 0, 0, 2, 1, 24, 32, andMask, xorMask, NULL};
    EXPECT_TRUE(VNCDecode_CursorHasNoInversion(&mask));
    mask.xorMask = xorOverlap;
    EXPECT_FALSE(VNCDecode_CursorHasNoInversion(&mask));
}

// Lengths from the stream are bounded before anything is allocated or read.
TEST(VNCDecodeHostile, OversizedLengthsEndWithOneError)
{
    // Only the server name needs flag 0, since it sits in the header. A z order count of
    // 0x40000001 times 4 bytes would wrap to 4 in 32 bits, so the count itself has to be bounded.
    // The outside cases exceed the 8 x 8 mode by one pixel: x 1 + width 8 = 9, and for the copy
    // source 5 + 4 = 9.
    const struct {
        const char *name;
        Bytes stream;
        uint32 flags;
        int code;
    } cases[] = {
        {"server name", Bytes().U16(8).U16(8).Format32().U32(0xFFFFFFFF), 0, 195},
        {"cut text", Bytes().U8(3).U8(0).U8(0).U8(0).U32(VNCDECODE_MAX_CUT_TEXT + 1), 1, 193},
        {"shared fb info", Bytes().Update(1).Rect(0, 0, 0, 0, V(0x6B)).U32(0).U32(0).U32(~0u), 1,
         195},
        {"z order", Bytes().Update(1).Rect(0, 0, 0, 0, V(0x6F)).U32(0x40000001), 1, 195},
        {"zrle", Bytes().Update(1).Rect(0, 0, 8, 8, 16).U32(0x7FFFFFFF), 1, 195},
        {"video",
         Bytes()
             .Update(1)
             .Rect(0, 0, 8, 8, V(0x11))
             .U32(1)
             .U32(0)
             .U32(~0u)
             .U8(2)
             .U8(0)
             .U16(8)
             .U16(8),
         1, 195},
        {"alpha cursor", Bytes().Update(1).Rect(0, 0, 65535, 65535, V(0x64)).U8(1).U8(0), 1, 195},
        {"mask cursor", Bytes().Update(1).Rect(0, 0, 65535, 65535, V(0x64)).U8(0).U8(0), 1, 195},
        {"cursor type", Bytes().Update(1).Rect(0, 0, 1, 1, V(0x64)).U8(2).U8(0), 1, 191},
        {"outside mode", Bytes().Update(1).Rect(1, 0, 8, 8, 0), 1, 197},
        {"outside mode y", Bytes().Update(1).Rect(0, 8, 8, 1, 5), 1, 197},
        {"copy source", Bytes().Update(1).Rect(0, 0, 4, 4, 1).U16(5).U16(0), 1, 197},
        {"shared fb outside", Bytes().Update(1).Rect(0, 0, 9, 1, V(0x01)), 1, 197},
    };
    for (const auto &h : cases) {
        SCOPED_TRACE(h.name);
        Client c;
        c.SetMode(8, 8);
        c.Install();
        // This snapshot is compared after the run, since a refused rectangle must not have changed
        // any pixel.
        std::vector<uint8> before = c.fb;
        c.Run(h.stream, h.flags);
        EXPECT_EQ(std::vector<int>{h.code}, c.errors);
        EXPECT_EQ(0, c.readsAfterError);
        // Each stream stops where the refusal is due, so the error must come from the fields
        // already read rather than from a failed read of the data.
        EXPECT_EQ(c.data.size(), c.pos) << "nothing read beyond the length";
        EXPECT_EQ(before, c.fb);
    }
}

TEST(VNCDecodeNames, ErrorTexts)
{
    EXPECT_STREQ("Success", VNCDecode_ErrorToString(186));
    EXPECT_STREQ("Rectangle has invalid bounds.", VNCDecode_ErrorToString(197));
    EXPECT_STREQ("The requested video format is not supported.", VNCDecode_ErrorToString(206));
    // 187 lies between codes that have texts and still gets the numbered fallback, as do 207, just
    // past the last text tested, and a negative value.
    EXPECT_STREQ("Unknown Error: 187", VNCDecode_ErrorToString(187));
    EXPECT_STREQ("Unknown Error: 207", VNCDecode_ErrorToString(207));
    EXPECT_STREQ("Unknown Error: -1", VNCDecode_ErrorToString(-1));
}

TEST(VNCDecodeNames, MessagesAndEncodings)
{
    EXPECT_STREQ("ClientCutText", VNCDecode_ClientMsgName(6));
    EXPECT_STREQ("OBXCliMessage", VNCDecode_ClientMsgName(127));
    EXPECT_STREQ("[UNKNOWN]", VNCDecode_ClientMsgName(7));
    EXPECT_STREQ("ServerCutText", VNCDecode_ServerMsgName(3));
    EXPECT_STREQ("OBXSrvMessage", VNCDecode_ServerMsgName(127));
    EXPECT_STREQ("[UNKNOWN]", VNCDecode_ServerMsgName(-1));
    // The index is a dense table position, not the encoding value. Unknown encodings share 41, one
    // past the last known index of 40, so an array indexed by it needs 42 slots.
    const struct {
        int32 encoding;
        const char *name;
        int index;
    } rows[] = {
        {0, "RawRect", 0},
        {4, "CoRRERect", 3},
        {17, "ZYWRLERect", 10},
        {-257, "PointerTypeChange", 13},
        {V(0x10), "SeekableZRLERect", 16},
        {V(0x79), "SeamworkWindowAdd", 40},
        {3, "[UNKNOWN]", 41},
        {V(0x7A), "[UNKNOWN]", 41},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(r.name, VNCDecode_RectEncodingName(r.encoding));
        EXPECT_EQ(r.index, VNCDecode_EncodingIndex(r.encoding));
    }
    // The checks sit on the edges of each group: 0x12 is still a vendor encoding and 0x13 is not,
    // 0x66 is a cursor encoding and 0x67 is not.
    EXPECT_TRUE(VNCDecode_IsPixelDataEncoding(V(0x01)));
    EXPECT_FALSE(VNCDecode_IsPixelDataEncoding(V(0x00)));
    EXPECT_TRUE(VNCDecode_IsVendorEncoding(V(0x12)));
    EXPECT_FALSE(VNCDecode_IsVendorEncoding(V(0x13)));
    EXPECT_TRUE(VNCDecode_IsCursorEncoding(V(0x66)));
    EXPECT_FALSE(VNCDecode_IsCursorEncoding(V(0x67)));
}

TEST(VNCDecodeNames, GetEncodings)
{
    Client c;
    int32 list[32];
    // The count is both input and output: it gives the room in the list and comes back as the
    // number needed. One slot too few fails but sets 32, so the same variable works for the second
    // call.
    uint32 count = 31;
    EXPECT_EQ(VNCDECODE_BUFFER_TOO_SMALL, VNCDecode_GetEncodings(c.dec, list, &count));
    EXPECT_EQ(32u, count);
    ASSERT_EQ(VNCDECODE_SUCCESS, VNCDecode_GetEncodings(c.dec, list, &count));
    // The order is fixed by position. Slots 5 to 26 hold 22 entries, as many as there are codes
    // from 0x64 to 0x79, and the five standard encodings fill the rest, 27 + 5 = 32.
    EXPECT_EQ(V(0x00), list[0]);
    EXPECT_EQ(V(0x12), list[4]);
    EXPECT_EQ(V(0x64), list[5]);
    EXPECT_EQ(V(0x79), list[26]);
    const int32 tail[] = {-223, 16, 5, 1, 0};
    EXPECT_EQ(0, memcmp(tail, list + 27, sizeof tail));
}

TEST(VNCDecodeNames, PixelFormatConversions)
{
    VNCDecodeMode mode = {};
    mode.bpp = 16;
    mode.depth = 16;
    // Visual 2 converts to a true-colour format and visual 1, further down, to a palette format.
    mode.visual = 2;
    VNCDecodePixelFormat pf;
    ASSERT_TRUE(VNCDecode_ModeToPixelFormat(&mode, &pf));
    // Depth 16 splits into 5, 6 and 5 bits. The masks on the way back are maximum times shift: 31
    // << 11 = 0xF800 and 63 << 5 = 0x07E0.
    EXPECT_EQ(31, pf.redMax);
    EXPECT_EQ(63, pf.greenMax);
    EXPECT_EQ(11, pf.redShift);
    VNCDecodeMode back = {};
    ASSERT_TRUE(VNCDecode_PixelFormatToMode(&pf, &back));
    EXPECT_EQ(0xF800u, back.redMask);
    EXPECT_EQ(0x07E0u, back.greenMask);
    EXPECT_EQ(0x001Fu, back.blueMask);

    mode.depth = 12;
    EXPECT_FALSE(VNCDecode_ModeToPixelFormat(&mode, &pf));
    mode.visual = 1;
    mode.depth = 4;
    mode.bpp = 8;
    ASSERT_TRUE(VNCDecode_ModeToPixelFormat(&mode, &pf));
    // A palette mode of depth 4 is described to the server as depth 8, so the depth does not
    // survive the round trip.
    EXPECT_EQ(8, pf.depth);
    EXPECT_EQ(0, pf.trueColour);
    ASSERT_TRUE(VNCDecode_PixelFormatToMode(&pf, &back));
    EXPECT_EQ(1u, back.visual);
    EXPECT_EQ(255u, back.redMask);
    // Only the byte order differs from the format that was just accepted, so it alone causes the
    // refusal.
    pf.bigEndian = 1;
    EXPECT_FALSE(VNCDecode_PixelFormatToMode(&pf, &back));

    // A true-colour format whose shift leaves the pixel, as a server may send it.
    pf = {};
    pf.trueColour = 1;
    pf.redMax = 255;
    // 255 << 58 lies outside any 32-bit mask, so the conversion must fail rather than shift that
    // far.
    pf.redShift = 58;
    EXPECT_FALSE(VNCDecode_PixelFormatToMode(&pf, &back));
}

TEST(VNCDecodeLifecycle, UnknownCursorTypeEndsTheProcessWhenFreed)
{
    SVGACursorData *c = (SVGACursorData *)calloc(1, sizeof *c);
    c->type = 7;
    // The death test runs the call in a child process, so the parent still owns the cursor and can
    // free it below once the type is valid.
    EXPECT_DEATH(SVGAFreeCursorData(c), "NOT_REACHED");
    c->type = SVGA_CURSOR_ALPHA;
    SVGAFreeCursorData(c);
}

// The client may destroy the decoder from its error callback.
TEST(VNCDecodeLifecycle, DestroyFromErrorCallback)
{
    // The callbacks reach the decoder through this holder, which lives on the test's stack and so
    // outlasts the decoder destroyed inside the callback.
    struct Holder {
        VNCDecoder *dec;
        int errors = 0;
    } h;
    VNCDecode_Create(&h.dec);
    VNCDecodeCallbacks cb = {};
    // The callback answers at once by calling DataReady from inside the read. With flag 1 the
    // first read is the one-byte message type, and 99 is not a known one.
    cb.read = [](void *u, void *buf, size_t) {
        *(uint8 *)buf = 99;
        VNCDecode_DataReady(static_cast<Holder *>(u)->dec);
    };
    cb.error = [](void *u, VNCDecodeError) {
        Holder *h = static_cast<Holder *>(u);
        h->errors++;
        // The decoder is freed while Start, the read callback and DataReady are still on the call
        // stack, so none of them may touch it on the way out.
        VNCDecode_Destroy(h->dec);
    };
    VNCDecode_SetCallbacks(h.dec, &cb);
    VNCDecode_Start(h.dec, &h, 1);
    // The count comes from the holder, not from the decoder, which no longer exists here.
    EXPECT_EQ(1, h.errors);
}

}  // namespace
