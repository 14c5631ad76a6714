/*
 * Checks command messages and length-prefixed string lists in both directions against bytes put
 * together by hand. A message is a 13-byte header followed by its arguments, each behind a 4-byte
 * length. Reading takes two calls in a fixed order, the header first and then the arguments,
 * because the header announces how many arguments and how many bytes the second call has to
 * expect. The tables place values on both sides of each limit and check that a failed read leaves
 * no arguments or list items behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dndMsg.h"
#include "dndTestBytes.h"

namespace {

// Packs 1 + 4 + 4 + 4 = 13 bytes. The total covers the arguments together with their length
// prefixes, not the header.
Bytes Header(uint8 version, uint32 cmd, uint32 nargs, uint32 total)
{
    return U8(version) + U32(cmd) + U32(nargs) + U32(total);
}

// A message that is initialised on construction and destroyed on scope exit.
struct Msg {
    DnDMsg m;
    Msg() { DnDMsg_Init(&m); }
    ~Msg() { DnDMsg_Destroy(&m); }
    // The index must be below DnDMsg_NumArgs, since DnDMsg_GetArg returns NULL beyond it and the
    // result is dereferenced here.
    Bytes Arg(uint32 i) { return Of(*DnDMsg_GetArg(&m, i)); }
};

TEST(DnDMsg, SerialisesHeaderThenLengthPrefixedArguments)
{
    Msg msg;
    DnDMsg_SetCmd(&msg.m, 7);
    ASSERT_TRUE(DnDMsg_AppendArg(&msg.m, "abc", 3));
    ASSERT_TRUE(DnDMsg_AppendArg(&msg.m, "", 0));
    ASSERT_TRUE(DnDMsg_AppendArg(&msg.m, "\0x", 2));
    // Fields a received header would set do not leak into what is written.
    msg.m.nargs = 40;
    msg.m.expectedArgsSize = 9999;
    DynBuf out;
    DynBuf_Init(&out);
    ASSERT_TRUE(DnDMsg_Serialize(&msg.m, &out));
    // The total is (4 + 3) + (4 + 0) + (4 + 2) = 17, and the count of 3 comes from the arguments
    // held, not from the 40 set above.
    Bytes expected =
        Header(3, 7, 3, 7 + 4 + 6) + U32(3) + "abc" + U32(0) + U32(2) + Bytes("\0x", 2);
    EXPECT_EQ(Of(out), expected);

    Msg back;
    ASSERT_EQ(DnDMsg_UnserializeHeader(&back.m, out.data, out.size), DNDMSG_SUCCESS);
    ASSERT_EQ(DnDMsg_UnserializeArgs(&back.m, out.data + DNDMSG_HEADERSIZE_V3,
                                     out.size - DNDMSG_HEADERSIZE_V3),
              DNDMSG_SUCCESS);
    EXPECT_EQ(DnDMsg_GetCmd(&back.m), 7u);
    ASSERT_EQ(DnDMsg_NumArgs(&back.m), 3u);
    EXPECT_EQ(back.Arg(0), "abc");
    EXPECT_EQ(back.Arg(1), "");
    EXPECT_EQ(back.Arg(2), Bytes("\0x", 2));
    EXPECT_EQ(DnDMsg_GetArg(&back.m, 3), nullptr);
    DynBuf_Destroy(&out);
}

TEST(DnDMsg, ThirteenByteMessageWithoutArguments)
{
    Msg msg;
    Bytes wire = Header(3, 5, 0, 0);
    ASSERT_EQ(wire.size(), 13u);
    ASSERT_EQ(DnDMsg_UnserializeHeader(&msg.m, wire.data(), wire.size()), DNDMSG_SUCCESS);
    EXPECT_EQ(DnDMsg_UnserializeArgs(&msg.m, wire.data() + 13, 0), DNDMSG_SUCCESS);
    EXPECT_EQ(DnDMsg_GetCmd(&msg.m), 5u);
    EXPECT_EQ(DnDMsg_NumArgs(&msg.m), 0u);
}

TEST(DnDMsg, HeaderChecksEveryLimitAtAndPastItsEdge)
{
    // Commands run from 1 to 23, and versions from 3 upwards are taken. A received header may
    // announce at most 63 arguments, one fewer than can be appended locally, and at most 4194290
    // argument bytes. The bytes themselves need not be there yet: the large total passes with
    // nothing after the header.
    struct Case {
        const char *what;
        Bytes wire;
        int result;
    } cases[] = {
        {"empty", "", DNDMSG_INPUT_TOO_SMALL},
        {"twelve bytes", Header(3, 5, 0, 0).substr(0, 12), DNDMSG_INPUT_TOO_SMALL},
        {"command 0", Header(3, 0, 0, 0), DNDMSG_INVALID},
        {"command 1", Header(3, 1, 0, 0), DNDMSG_SUCCESS},
        {"command 23", Header(3, 23, 0, 0), DNDMSG_SUCCESS},
        {"command 24", Header(3, 24, 0, 0), DNDMSG_INVALID},
        {"version 2", Header(2, 5, 0, 0), DNDMSG_INVALID},
        {"version 4", Header(4, 5, 0, 0), DNDMSG_SUCCESS},
        {"63 arguments", Header(3, 5, 63, 63 * 4), DNDMSG_SUCCESS},
        {"64 arguments", Header(3, 5, 64, 64 * 4), DNDMSG_INVALID},
        {"total 4194290", Header(3, 5, 1, 4194290), DNDMSG_SUCCESS},
        {"total 4194291", Header(3, 5, 1, 4194291), DNDMSG_INVALID},
        {"trailing bytes", Header(3, 5, 0, 0) + "xyz", DNDMSG_SUCCESS},
    };
    for (const Case &c : cases) {
        Msg msg;
        EXPECT_EQ(DnDMsg_UnserializeHeader(&msg.m, c.wire.data(), c.wire.size()), c.result)
            << c.what;
    }
}

TEST(DnDMsg, MalformedArgumentsLeaveNoArgumentBehind)
{
    // Running out of input gives DNDMSG_INPUT_TOO_SMALL, while lengths that contradict the
    // announced total give DNDMSG_INVALID. In the second case two arguments of 5 bytes need 10
    // where 9 were announced, and all 10 are present, so the total alone decides.
    struct Case {
        const char *what;
        uint32 nargs;
        uint32 total;
        Bytes args;
        int result;
    } cases[] = {
        {"fewer bytes than announced", 1, 8, U32(4) + "ab", DNDMSG_INPUT_TOO_SMALL},
        {"lengths beyond the total", 2, 9, U32(1) + "a" + U32(1) + "b", DNDMSG_INVALID},
        {"second argument beyond the total", 2, 10, U32(1) + "a" + U32(2) + "bc", DNDMSG_INVALID},
        {"length missing", 2, 5, U32(1) + "a", DNDMSG_INPUT_TOO_SMALL},
        {"argument above 4194291", 1, 4, U32(4194292), DNDMSG_INVALID},
        {"exact total", 2, 10, U32(1) + "a" + U32(1) + "b", DNDMSG_SUCCESS},
    };
    for (const Case &c : cases) {
        Msg msg;
        Bytes wire = Header(3, 5, c.nargs, c.total) + c.args;
        ASSERT_EQ(DnDMsg_UnserializeHeader(&msg.m, wire.data(), wire.size()), DNDMSG_SUCCESS)
            << c.what;
        EXPECT_EQ(DnDMsg_UnserializeArgs(&msg.m, wire.data() + 13, wire.size() - 13), c.result)
            << c.what;
        // Some cases fail after a good first argument, so a count of 0 shows that arguments
        // already read were dropped again.
        EXPECT_EQ(DnDMsg_NumArgs(&msg.m), c.result == DNDMSG_SUCCESS ? c.nargs : 0u) << c.what;
    }
}

TEST(DnDMsg, AcceptsSixtyFourArgumentsAndNoMore)
{
    Msg msg;
    for (int i = 0; i < DNDMSG_MAX_ARGS; i++) {
        // Each argument holds its own index, so the last check can tell that slot 63 has the 64th
        // argument.
        char byte = (char)i;
        ASSERT_TRUE(DnDMsg_AppendArg(&msg.m, &byte, 1));
    }
    EXPECT_FALSE(DnDMsg_AppendArg(&msg.m, "x", 1));
    ASSERT_EQ(DnDMsg_NumArgs(&msg.m), 64u);
    EXPECT_EQ(msg.Arg(63), Bytes(1, (char)63));
}

TEST(DnDBufList, ReadsLengthPrefixedStringsUntilTheInputEnds)
{
    // Empty input is a valid list of no strings. The length 0xffffffff checks that the bound holds
    // for a value that would wrap round if added to a position in 32 bits.
    struct Case {
        const char *what;
        Bytes wire;
        bool ok;
        std::vector<Bytes> items;
    } cases[] = {
        {"empty input", "", true, {}},
        {"two strings", U32(2) + "ab" + U32(0) + U32(1) + "c", true, {"ab", "", "c"}},
        {"length cut short", U32(2) + "ab" + "\x01\x00", false, {}},
        {"bytes cut short", U32(3) + "ab", false, {}},
        {"length past the end", U32(0xffffffff) + "a", false, {}},
    };
    for (const Case &c : cases) {
        DynBufArray list;
        DynBufArray_Init(&list, 0, sizeof(DynBuf));
        EXPECT_EQ(DnD_UnserializeBufList(c.wire.data(), c.wire.size(), &list), c.ok) << c.what;
        // Must stop the test on a mismatch, because the loop below indexes the array up to the
        // expected count.
        ASSERT_EQ(DynBufArray_Count(&list), c.items.size()) << c.what;
        for (size_t i = 0; i < c.items.size(); i++) {
            EXPECT_EQ(Of(((DynBuf *)list.buf.data)[i]), c.items[i]) << c.what;
        }
        if (!c.ok) {
            // After a failed read the array's own storage is gone too, not just its items, and
            // destroying the list once more must still work.
            EXPECT_EQ(list.buf.data, nullptr) << c.what;
        }
        DnD_DestroyBufList(&list);
    }
}

}  // namespace
