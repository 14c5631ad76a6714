/*
 * Drives the property list's C functions and compares return codes, node counts and serialised
 * bytes with values worked out by hand or packed by Python. The serial form is a run of records
 * with no padding: id, type and value length as 32-bit integers, then the value. Nodes go out in
 * list order, and the readers either append every record or, in the update form, overwrite a
 * matching node. A read that fails leaves the list empty, while a failed write leaves it as it
 * was.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelPropertyListCommon.h"
#include "testSupport.h"

using ombrix::test::RunTool;

namespace {

// Packs the expected bytes outside the C++ code, so a mistake shared by writer and reader still
// shows. The '<' prefix means little-endian without alignment, and struct ignores the spaces
// between records. Both arguments land inside a double-quoted shell string, so they must not
// contain double quotes.
std::string PythonPack(const std::string &format, const std::string &args)
{
    return RunTool("python3 -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('<" +
                   format + "', " + args + "))\"");
}

// A list emptied at the end of the test.
struct List {
    QuibPropertyList list = NULL;
    ~List() { QuibPropertyList_Clear(&list); }
    // Lets &l go straight to functions that take a QuibPropertyList pointer. The address of the
    // List object itself is therefore not available through a plain &.
    QuibPropertyList *operator&() { return &list; }

    // Runs one serialisation, checks its return code and hands the bytes back as a string, so
    // embedded NULs survive. The buffer belongs to the caller and is freed here.
    std::string serialize(Bool dirtyOnly = FALSE, QuibError expected = QUIB_OK)
    {
        // Junk start values show that the call writes both outputs even on failure: 99 must become
        // 0 and the bogus pointer must become NULL, or the free below would be handed address 1.
        size_t size = 99;
        char *buffer = (char *)1;
        EXPECT_EQ(QuibPropertyList_Serialize(&list, dirtyOnly, &size, &buffer), expected);
        std::string out(buffer != NULL ? buffer : "", size);
        if (expected != QUIB_OK) {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(size, 0u);
        }
        free(buffer);
        return out;
    }
    size_t count() const
    {
        size_t n = 0;
        for (QuibProperty *p = list; p != NULL; p = p->next) {
            n++;
        }
        return n;
    }
};

// Builds one record by hand: 12 header bytes in host order, then the value exactly as given. A
// string value must bring its own NUL, so "c" is passed as two bytes and makes a record of 14.
std::string Record(int32 id, int32 type, const std::string &value)
{
    std::string r(12, '\0');
    int32 fields[3] = {id, type, (int32)value.size()};
    memcpy(&r[0], fields, 12);
    return r + value;
}

}  // namespace

TEST(QuibPropertyListSerialize, GoldenRecords)
{
    List l;
    ASSERT_EQ(QuibPropertyList_SetInteger(&l, 7, 42), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetString(&l, 8, "abc"), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetBool(&l, 9, TRUE), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetInt64(&l, 10, -2), QUIB_OK);
    const uint8 blob[3] = {1, 0, 255};
    ASSERT_EQ(QuibPropertyList_SetBlob(&l, 11, 3, blob), QUIB_OK);
    // The string's length is 4 because its NUL counts, and 4s pads the three letters with that
    // NUL. The bool takes one byte and the next header follows it unaligned. The records are 16,
    // 16, 13, 20 and 15 bytes long, 80 in all.
    std::string expected = PythonPack("iiii iii4s iiiB iiiq iii3s",
                                      "7, 1, 4, 42, 8, 2, 4, b'abc', 9, 3, 1, 1, 10, 5, 8, -2, "
                                      "11, 6, 3, bytes([1, 0, 255])");
    EXPECT_EQ(l.serialize(), expected);

    List back;
    ASSERT_EQ(QuibPropertyList_Deserialize(&back, expected.data(), expected.size()), QUIB_OK);
    EXPECT_EQ(back.serialize(), expected);
}

TEST(QuibPropertyListSerialize, NodesWithoutSerialForm)
{
    // Each fill adds one node that has no valid serial form. Appended nodes start dirty, which is
    // why the first handle fails even with dirtyOnly, while the second, marked clean, is skipped
    // before its type matters.
    struct Case {
        const char *what;
        void (*fill)(QuibPropertyList *);
        Bool dirtyOnly;
        QuibError expected;
    } cases[] = {
        {"handle",
         [](QuibPropertyList *l) {
             QuibProperty *n;
             QuibPropertyListAppendProperty(l, 1, QUIB_PROPERTYTYPE_HANDLE, &n);
         },
         TRUE, QUIB_E_UNRECOGNIZED_PROPERTY},
        {"clean handle with dirtyOnly",
         [](QuibPropertyList *l) {
             QuibProperty *n;
             QuibPropertyListAppendProperty(l, 1, QUIB_PROPERTYTYPE_HANDLE, &n);
             n->dirty = FALSE;
         },
         TRUE, QUIB_OK},
        {"unknown type",
         [](QuibPropertyList *l) {
             QuibProperty *n;
             // Appending accepts a type it does not know; the error surfaces only when the list is
             // serialised.
             QuibPropertyListAppendProperty(l, 1, 99, &n);
         },
         FALSE, QUIB_E_UNRECOGNIZED_PROPERTY},
        {"NULL string", [](QuibPropertyList *l) { QuibPropertyList_SetString(l, 1, NULL); }, FALSE,
         QUIB_E_INVALID_ARG},
        {"NULL pointer", [](QuibPropertyList *l) { QuibPropertyList_SetPtr(l, 1, NULL); }, FALSE,
         QUIB_E_INVALID_ARG},
        {"blob length without bytes",
         [](QuibPropertyList *l) { QuibPropertyList_SetBlob(l, 1, 4, NULL); }, FALSE,
         QUIB_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        List l;
        // A good node goes in first, so the failure comes after one record that could be written,
        // and the outputs must still come back empty.
        QuibPropertyList_SetInteger(&l, 2, 1);
        c.fill(&l);
        l.serialize(c.dirtyOnly, c.expected);
        EXPECT_EQ(l.count(), 2u);  // a failed serialisation leaves the list
    }
}

TEST(QuibPropertyListSerialize, DirtyOnlyAndEmpty)
{
    List l;
    EXPECT_EQ(l.serialize(), "");
    QuibPropertyList_SetInteger(&l, 1, 5);
    QuibPropertyList_SetInteger(&l, 2, 6);
    // The head is the node set first, id 1. With it clean, the dirty-only form holds just id 2,
    // and the full form holds both records at 12 + 4 bytes each, 32 in total.
    l.list->dirty = FALSE;
    EXPECT_EQ(l.serialize(TRUE), Record(2, 1, std::string("\x06\0\0\0", 4)));
    EXPECT_EQ(l.serialize(FALSE).size(), 32u);
}

// Records read into a list that holds nodes already follow them, in the order they came.
TEST(QuibPropertyListDeserialize, AppendsAfterWhatTheListHolds)
{
    // The explicit lengths keep the NUL bytes, which a plain literal conversion would cut off.
    std::string records = Record(2, 1, std::string("\x02\0\0\0", 4)) +
                          Record(3, 2, std::string("c\0", 2)) + Record(4, 3, std::string("\x01", 1));
    List l;
    ASSERT_EQ(QuibPropertyList_SetInteger(&l, 1, 1), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_Deserialize(&l, records.data(), records.size()), QUIB_OK);
    // The second read repeats ids 2 to 4. Plain deserialising does not merge by id, so the nodes
    // are added again and the result is the first integer followed by the records twice.
    ASSERT_EQ(QuibPropertyList_Deserialize(&l, records.data(), records.size()), QUIB_OK);
    EXPECT_EQ(l.serialize(), Record(1, 1, std::string("\x01\0\0\0", 4)) + records + records);
}

TEST(QuibPropertyListDeserialize, BadRecordsEmptyTheList)
{
    std::string goodInt = Record(3, 1, std::string(4, '\1'));
    // The replace calls overwrite bytes 8 to 11, the length field. The cut record claims 4 value
    // bytes but has 3. In the last case the good record puts the value at offset 28, and 28 +
    // 2147483632 is 2147483660, beyond a signed 32-bit integer, so a bounds check that adds in
    // that type would wrap.
    struct Case {
        const char *what;
        std::string bytes;
        QuibError expected;
    } cases[] = {
        {"zero-length blob before a record", Record(1, 6, "") + goodInt,
         QUIB_E_INVALID_SERIALIZED_DATA},
        {"string without NUL", Record(1, 2, "abc"), QUIB_E_INVALID_SERIALIZED_DATA},
        {"integer of 3 bytes", Record(1, 1, "abc"), QUIB_E_INVALID_SERIALIZED_DATA},
        {"bool of 2 bytes", Record(1, 3, "ab"), QUIB_E_INVALID_SERIALIZED_DATA},
        {"int64 of 4 bytes", Record(1, 5, "abcd"), QUIB_E_INVALID_SERIALIZED_DATA},
        {"pointer from outside", Record(1, 7, std::string(8, '\x41')),
         QUIB_E_INVALID_SERIALIZED_DATA},
        {"handle", Record(1, 4, "abcd"), QUIB_E_UNRECOGNIZED_PROPERTY},
        {"unknown type", Record(1, 42, "abcd"), QUIB_E_UNRECOGNIZED_PROPERTY},
        {"length past the end", Record(1, 1, "abcd").substr(0, 15), QUIB_E_INVALID_SERIALIZED_DATA},
        {"negative length", Record(1, 1, "abcd").replace(8, 4, "\xff\xff\xff\xff", 4),
         QUIB_E_INVALID_SERIALIZED_DATA},
        {"length near 2^31 after a record",
         goodInt + Record(1, 6, "abcd").replace(8, 4, "\xf0\xff\xff\x7f", 4),
         QUIB_E_INVALID_SERIALIZED_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        List l;
        // This node was in the list before the read, so an empty list afterwards shows that a bad
        // record discards older nodes too, not just those read from the bytes.
        QuibPropertyList_SetString(&l, 9, "kept before");
        EXPECT_EQ(QuibPropertyList_Deserialize(&l, c.bytes.data(), c.bytes.size()), c.expected);
        EXPECT_EQ(l.list, nullptr);
    }
}

TEST(QuibPropertyListDeserialize, Lengths)
{
    List l;
    // Twelve bytes are no more than a header, so they are not parsed as a record and the call
    // succeeds without adding a node.
    EXPECT_EQ(QuibPropertyList_Deserialize(&l, "123456789012", 12), QUIB_OK);
    EXPECT_EQ(l.list, nullptr);
    // Up to 12 bytes after the last record are ignored.
    std::string bytes = Record(1, 3, "\1") + std::string(12, 'x');
    EXPECT_EQ(QuibPropertyList_Deserialize(&l, bytes.data(), bytes.size()), QUIB_OK);
    EXPECT_EQ(l.count(), 1u);
    QuibPropertyList_SetInteger(&l, 1, 1);
    // A NULL buffer with a non-zero length is an argument error, yet it also empties the list, as
    // bad data does.
    EXPECT_EQ(QuibPropertyList_Deserialize(&l, NULL, 20), QUIB_E_INVALID_ARG);
    EXPECT_EQ(l.list, nullptr);
    EXPECT_EQ(QuibPropertyList_Deserialize(NULL, "x", 1), QUIB_E_INVALID_ARG);
}

// A pointer's record carries the raw address in 8 bytes, 20 with the header. Only the in-process
// reader accepts it; the update form refuses it, as the plain reader does in the bad-record table.
TEST(QuibPropertyListDeserialize, PointersOnlyInProcess)
{
    List l;
    int target = 0;
    QuibPropertyList_SetPtr(&l, 4, &target);
    std::string bytes = l.serialize();
    ASSERT_EQ(bytes.size(), 20u);
    List inProcess;
    ASSERT_EQ(QuibPropertyList_DeserializeInProcess(&inProcess, bytes.data(), bytes.size()),
              QUIB_OK);
    void *p = NULL;
    ASSERT_EQ(QuibPropertyList_GetPtr(&inProcess, 4, 0, &p), QUIB_OK);
    EXPECT_EQ(p, &target);
    List outside;
    EXPECT_EQ(QuibPropertyList_DeserializeUpdate(&outside, bytes.data(), bytes.size()),
              QUIB_E_INVALID_SERIALIZED_DATA);
}

TEST(QuibPropertyListDeserialize, UpdateForm)
{
    List l;
    QuibPropertyList_SetInteger(&l, 1, 10);
    QuibProperty *second;
    // A second node with id 1 shows which one an update touches: the first goes from 10 to 5, the
    // second stays 0, and the unknown id 2 is appended, giving three nodes.
    QuibPropertyListAppendProperty(&l, 1, QUIB_PROPERTYTYPE_INTEGER, &second);
    std::string bytes =
        Record(1, 1, std::string("\x05\0\0\0", 4)) + Record(2, 2, std::string("new\0", 4));
    ASSERT_EQ(QuibPropertyList_DeserializeUpdate(&l, bytes.data(), bytes.size()), QUIB_OK);
    int32 first = 0;
    QuibPropertyList_GetInteger(&l, 1, 0, &first);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second->value.intValue, 0);
    EXPECT_EQ(l.count(), 3u);

    List mismatch;
    QuibPropertyList_SetString(&mismatch, 5, "s");
    // Same id but another type: the update does not replace the string, it fails and clears the
    // list.
    std::string intFor5 = Record(5, 1, std::string(4, '\0'));
    EXPECT_EQ(QuibPropertyList_DeserializeUpdate(&mismatch, intFor5.data(), intFor5.size()),
              QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(mismatch.list, nullptr);
}

TEST(QuibPropertyListAccess, FindGetSet)
{
    List l;
    QuibPropertyList_SetInteger(&l, 1, 10);
    int32 v = 0;
    // The third argument is a zero-based occurrence, so index 1 finds nothing while one node has
    // this id.
    EXPECT_EQ(QuibPropertyList_GetInteger(&l, 1, 1, &v), QUIB_E_UNRECOGNIZED_PROPERTY);
    QuibProperty *later;
    QuibPropertyListAppendProperty(&l, 1, QUIB_PROPERTYTYPE_INTEGER, &later);
    later->value.intValue = 20;
    QuibPropertyList_SetInteger(&l, 1, 11);  // changes the first occurrence only
    EXPECT_EQ(QuibPropertyList_GetInteger(&l, 1, 0, &v), QUIB_OK);
    EXPECT_EQ(v, 11);
    EXPECT_EQ(QuibPropertyList_GetInteger(&l, 1, 1, &v), QUIB_OK);
    EXPECT_EQ(v, 20);

    char *text = NULL;
    QuibProperty *node = NULL;
    EXPECT_EQ(QuibPropertyList_GetString(&l, 1, 0, &text), QUIB_E_TYPE_MISMATCH);
    // A type mismatch still hands back the node that was found, unlike a missing id, so callers
    // must look at the return code and not at the pointer alone.
    EXPECT_EQ(QuibPropertyList_FindProperty(&l, 1, QUIB_PROPERTYTYPE_STRING, 0, FALSE, &node),
              QUIB_E_TYPE_MISMATCH);
    EXPECT_NE(node, nullptr);
    EXPECT_TRUE(QuibPropertyList_PropertyExists(&l, 1, QUIB_PROPERTYTYPE_INTEGER));
    EXPECT_FALSE(QuibPropertyList_PropertyExists(&l, 1, QUIB_PROPERTYTYPE_STRING));
    EXPECT_EQ(QuibPropertyList_FindProperty(&l, 1, 0, 0, FALSE, NULL), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibPropertyList_GetInteger(NULL, 1, 0, &v), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibPropertyList_GetInteger(&l, 1, 0, NULL), QUIB_E_INVALID_ARG);

    QuibPropertyList_SetString(&l, 2, "x");
    EXPECT_EQ(QuibPropertyList_GetString(&l, 2, 0, &text), QUIB_OK);
    EXPECT_EQ(ombrix::test::TakeString(text), "x");
    // Setting NULL keeps the node with no text: the getter succeeds and returns NULL. The same
    // node would make serialisation fail.
    QuibPropertyList_SetString(&l, 2, NULL);
    EXPECT_EQ(QuibPropertyList_GetString(&l, 2, 0, &text), QUIB_OK);
    EXPECT_EQ(text, nullptr);

    int length = 9;
    uint8 *bytes = (uint8 *)1;
    // Length 0 wins over a non-NULL source: the blob reads back as NULL with length 0, and both
    // junk start values are overwritten.
    QuibPropertyList_SetBlob(&l, 3, 0, (const uint8 *)"ab");
    EXPECT_EQ(QuibPropertyList_GetBlob(&l, 3, 0, &length, &bytes), QUIB_OK);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(bytes, nullptr);
    QuibPropertyList_SetBlob(&l, 3, 2, (const uint8 *)"ab");
    EXPECT_EQ(QuibPropertyList_GetBlob(&l, 3, 0, &length, &bytes), QUIB_OK);
    EXPECT_EQ(std::string((char *)bytes, length), "ab");
    // The getter's bytes belong to the caller, separate from what the List frees at the end.
    free(bytes);
}
