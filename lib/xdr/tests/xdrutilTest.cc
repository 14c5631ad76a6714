#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "testSupport.h"
#include "xdrTestRecord.h"
#include "xdrutil.h"

namespace {

typedef std::string Bytes;

typedef XdrTestRecord Record;

bool_t XdrRecord(XDR *xdrs, Record *r)
{
    return XdrTestRecord_Code(xdrs, r);
}

Bytes Unhex(const Bytes &hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        b += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    }
    return b;
}

std::string Python(const std::string &script)
{
    return ombrix::test::RunToolLine("python3 -W ignore -c \"import xdrlib; " + script + "\"");
}

TEST(XdrBuf, EncodesBigEndianUnits)
{
    XDR *xdrs = XdrBuf_Create(NULL);
    ASSERT_NE(xdrs, nullptr);
    int32_t one = 1;
    ASSERT_TRUE(xdr_int32_t(xdrs, &one));
    EXPECT_EQ(xdr_getpos(xdrs), 4u);
    EXPECT_EQ(Bytes((const char *)XdrBuf_Get(xdrs), 4), Bytes("\0\0\0\1", 4));
    ASSERT_TRUE(XdrBuf_AppendRaw(xdrs, "raw", 3));
    EXPECT_EQ(xdr_getpos(xdrs), 7u);
    char *copy = (char *)XdrBuf_AllocGet(xdrs);
    EXPECT_EQ(Bytes(copy, 7), Bytes("\0\0\0\1raw", 7));
    free(copy);
    XdrBuf_Destroy(xdrs, TRUE);
    XdrBuf_Destroy(NULL, TRUE);
}

TEST(XdrBuf, StreamRecordOfTheCallerAndBytesKeptByTheCaller)
{
    XDR record;
    ASSERT_EQ(XdrBuf_Create(&record), &record);
    uint32_t value = 0xa1b2c3d4;
    ASSERT_TRUE(xdr_uint32_t(&record, &value));
    void *bytes = XdrBuf_Get(&record);
    XdrBuf_Destroy(&record, FALSE);
    EXPECT_EQ(Bytes((const char *)bytes, 4), "\xa1\xb2\xc3\xd4");
    free(bytes);
}

TEST(XdrBuf, OutputDecodesWithPythonXdrlib)
{
    int32_t values[] = {-5, 0, 70000};
    char name[] = "server.example";
    char blob[] = "\x01\x02\x03\x04\x05";
    Record r = {-123456, 0x0102030405060708ull, TRUE, name, {5, blob}, {3, values}};
    XDR *xdrs = XdrBuf_Create(NULL);
    ASSERT_TRUE(XdrRecord(xdrs, &r));
    Bytes wire((const char *)XdrBuf_Get(xdrs), xdr_getpos(xdrs));
    XdrBuf_Destroy(xdrs, TRUE);
    EXPECT_EQ(Python("u = xdrlib.Unpacker(bytes.fromhex('" + ombrix::test::HexOf(wire) +
                     "')); "
                     "print(u.unpack_int(), u.unpack_uhyper(), u.unpack_bool(), "
                     "u.unpack_string().decode(), u.unpack_bytes().hex(), "
                     "u.unpack_array(u.unpack_int)); u.done()"),
              "-123456 72623859790382856 True server.example 0102030405 [-5, 0, 70000]");
}

TEST(XdrUtil, DeserialisesWhatPythonXdrlibEncodes)
{
    Bytes wire = Unhex(
        Python("p = xdrlib.Packer(); p.pack_int(-7); p.pack_uhyper(2**63 + 5); p.pack_bool(False); "
               "p.pack_string(b'guest file'); p.pack_bytes(b'\\\\x00\\\\xff'); "
               "p.pack_array([1, -2, 3, -4], p.pack_int); print(p.get_buffer().hex())"));
    Record r;
    memset(&r, 0, sizeof r);
    ASSERT_TRUE(XdrUtil_Deserialize(wire.data(), wire.size(), (xdrproc_t)XdrRecord, &r));
    EXPECT_EQ(r.number, -7);
    EXPECT_EQ(r.big, (1ull << 63) + 5);
    EXPECT_FALSE(r.flag);
    EXPECT_STREQ(r.name, "guest file");
    EXPECT_EQ(Bytes(r.blob.val, r.blob.len), Bytes("\0\xff", 2));
    ASSERT_EQ(r.values.len, 4u);
    EXPECT_EQ(r.values.val[3], -4);
    xdr_free((xdrproc_t)XdrRecord, (char *)&r);
}

TEST(XdrUtil, TruncatedInputLeavesNothingAllocated)
{
    XDR *xdrs = XdrBuf_Create(NULL);
    int32_t values[] = {1, 2};
    char name[] = "name";
    Record full = {1, 2, TRUE, name, {0, NULL}, {2, values}};
    ASSERT_TRUE(XdrRecord(xdrs, &full));
    Bytes wire((const char *)XdrBuf_Get(xdrs), xdr_getpos(xdrs));
    XdrBuf_Destroy(xdrs, TRUE);
    // Every cut, also those after the string and the opaque bytes were decoded.
    for (size_t cut = 0; cut < wire.size(); cut++) {
        Record r;
        memset(&r, 0, sizeof r);
        EXPECT_FALSE(XdrUtil_Deserialize(wire.data(), cut, (xdrproc_t)XdrRecord, &r)) << cut;
        EXPECT_EQ(r.name, nullptr) << cut;
        EXPECT_EQ(r.values.val, nullptr) << cut;
    }
}

TEST(XdrUtil, ArrayAppendGrowsWithZeroedElements)
{
    uint64_t *array = NULL;
    u_int count = 0;
    uint64_t *first = (uint64_t *)XdrUtil_ArrayAppend((void **)&array, &count, 8, 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, array);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(array[0] | array[1] | array[2], 0u);
    array[0] = 42;
    uint64_t *more = (uint64_t *)XdrUtil_ArrayAppend((void **)&array, &count, 8, 2);
    ASSERT_EQ(more, array + 3);
    EXPECT_EQ(array[0], 42u);
    EXPECT_EQ(array[4], 0u);
    EXPECT_EQ(count, 5u);

    uint64_t *before = array;
    EXPECT_EQ(XdrUtil_ArrayAppend((void **)&array, &count, SIZE_MAX / 2, 2), nullptr);
    EXPECT_EQ(XdrUtil_ArrayAppend((void **)&array, &count, 8, UINT_MAX), nullptr);
    EXPECT_EQ(array, before);
    EXPECT_EQ(count, 5u);
    free(array);
}

}  // namespace
