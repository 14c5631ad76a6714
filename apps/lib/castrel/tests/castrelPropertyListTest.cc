/*
 * Exercises property lists through their public handles: building from variadic id and value pairs
 * ended by 0, reading back, removing, moving and cloning, with reference counts checked along the
 * way. The fixture keeps the handles a test gives it and releases them at the end, then demands
 * that no handle is left alive, so a reference leaked by a list or by a test shows up as a
 * failure. Where the variadic calls hide the order, type or flags of nodes, the tests walk the
 * linked nodes directly.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "castrelHandlesInt.h"
#include "castrelPropertyList.h"

namespace {

// Property ids of each value type, as the definition tables give them.
const int kInt = 4003;      // EVENT_USER_MSG_DEFAULT_CHOICE
const int kString = 4000;   // EVENT_USER_MSG_MESSAGE
const int kBool = 4006;     // EVENT_USER_MSG_SEND_RESPONSE
const int kHandle = 3010;   // JOB_RESULT_HANDLE
const int kInt64 = 6702;    // UI_WINDOW_ID
const int kBlob = 4228;     // SNAPSHOT_RUX_CONFIG_DICT_TEXT
const int kPointer = 6701;  // UI_WINDOW_OBJECT
const int kSecret = 7001;   // the VM pass phrase, a sensitive string
// Stands for an id without a definition, so adding one with this number would break the tests that
// expect QUIB_E_UNRECOGNIZED_PROPERTY.
const int kUndefined = 99999;
// 0xc3 opens a two-byte UTF-8 sequence, and the string ends before the second byte.
const char kBadUtf8[] = "caf\xc3";

class PropertyListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK); }
    void TearDown() override
    {
        // Drops one reference per entry. References a test gains by reading a handle value are not
        // in here and must be released by the test itself. Creation order works even when a list
        // refers to an earlier handle: the target then goes with the list.
        for (QuibHandle h : owned) {
            Quib_ReleaseHandle(h);
        }
        EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns one. The test goes on after a failure here.
    QuibHandle NewList()
    {
        QuibHandle h = 0;
        EXPECT_EQ(QuibPropertyList_Create(&h), QUIB_OK);
        owned.push_back(h);
        return h;
    }
    // Another handle for handle values: a plain list.
    QuibHandle NewTarget() { return NewList(); }
    // Gives the address of the head pointer: *list is the first node, or NULL when the list is
    // empty. This is what the node-level functions take, while the others take the handle.
    QuibPropertyList *List(QuibHandle h)
    {
        void *state = NULL;
        EXPECT_NE(CastrelSDKGetHandleState(h, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state), nullptr);
        return (QuibPropertyList *)state;
    }
    std::vector<int32> Ids(QuibPropertyList *list)
    {
        std::vector<int32> ids;
        for (QuibProperty *n = *list; n != NULL; n = n->next) {
            ids.push_back(n->id);
        }
        return ids;
    }
    std::vector<QuibHandle> owned;
};

TEST_F(PropertyListTest, EveryValueTypeReadsBackAsAppended)
{
    QuibHandle target = NewTarget();
    int marker = 0;
    // The zero in the middle shows that the length, not a terminator, decides how much is copied.
    const uint8 bytes[] = {1, 0, 2};
    QuibHandle list = 0;
    // Variadic arguments are not converted to a parameter type, so the casts must give each value
    // the exact type its id calls for. A blob takes two arguments, length then bytes; the others
    // take one.
    ASSERT_EQ(QuibPropertyList_AllocPropertyList(0, &list, kInt, -5, kString, "t\xc3\xa9xt", kBool,
                                                 1, kHandle, target, kInt64, (int64)0x123456789aLL,
                                                 kBlob, 3, bytes, kPointer, (void *)&marker, 0),
              QUIB_OK);
    owned.push_back(list);
    // One reference from creating the target and one held by the list's node.
    EXPECT_EQ(Quib_GetHandleRefCount(target), 2);

    int intValue = 0;
    char *text = NULL;
    Bool flag = FALSE;
    QuibHandle handle = 0;
    int64 wide = 0;
    int blobLength = 0;
    uint8 *blob = NULL;
    void *pointer = NULL;
    // Text and blob come back as allocations the caller frees, and the handle with a reference the
    // caller releases; skipping that release would fail the live count in TearDown.
    ASSERT_EQ(QuibPropertyList_GetProperties(list, kInt, &intValue, kString, &text, kBool, &flag,
                                             kHandle, &handle, kInt64, &wide, kBlob, &blobLength,
                                             &blob, kPointer, &pointer, 0),
              QUIB_OK);
    EXPECT_EQ(intValue, -5);
    EXPECT_STREQ(text, "t\xc3\xa9xt");
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(handle, target);
    EXPECT_EQ(Quib_GetHandleRefCount(target), 3);  // the reader's own reference
    EXPECT_EQ(wide, 0x123456789aLL);
    ASSERT_EQ(blobLength, 3);
    EXPECT_EQ(memcmp(blob, bytes, 3), 0);
    EXPECT_EQ(pointer, (void *)&marker);  // the whole pointer, not its low half
    free(text);
    free(blob);
    Quib_ReleaseHandle(handle);
}

TEST_F(PropertyListTest, AFailedAllocLeavesNoHandleAndDropsItsReferences)
{
    QuibHandle target = NewTarget();
    struct Case {
        const char *name;
        int badId;
        const char *badText;
        QuibError expected;
    };
    const Case cases[] = {
        {"text not UTF-8", kString, kBadUtf8, QUIB_E_INVALID_UTF8_STRING},
        {"no definition", kUndefined, "x", QUIB_E_UNRECOGNIZED_PROPERTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A nonzero start value, so that the check for 0 below proves the call cleared it.
        QuibHandle list = 77;
        // The bad entry comes last, when the handle and the integer have already been taken in, so
        // the failure has to undo a partly built list. Only the target may remain, back at one
        // reference.
        EXPECT_EQ(QuibPropertyList_AllocPropertyList(0, &list, kHandle, target, kInt, 1, c.badId,
                                                     c.badText, 0),
                  c.expected);
        EXPECT_EQ(list, 0u);
        EXPECT_EQ(CastrelHandleTable_LiveCount(), 1u);
        EXPECT_EQ(Quib_GetHandleRefCount(target), 1);
    }
    EXPECT_EQ(QuibPropertyList_AllocPropertyList(0, NULL, kInt, 1, 0), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibPropertyList_Create(NULL), QUIB_E_INVALID_ARG);
}

TEST_F(PropertyListTest, AFailedAppendKeepsWhatCameBeforeIt)
{
    QuibHandle list = NewList();
    // Unlike a failed alloc, a failed append is not rolled back: the first integer stays, the bad
    // string is not added, and the integer 2 after it is never reached.
    EXPECT_EQ(QuibPropertyList_AppendProperties(list, kInt, 1, kString, kBadUtf8, kInt, 2, 0),
              QUIB_E_INVALID_UTF8_STRING);
    EXPECT_EQ(Ids(List(list)), std::vector<int32>{kInt});
    // A NULL string is a valid value and gets its own node, so the list grows to kInt, kString
    // before the undefined id ends the call.
    EXPECT_EQ(QuibPropertyList_AppendProperties(list, kString, NULL, kUndefined, 1, 0),
              QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(Ids(List(list)), (std::vector<int32>{kInt, kString}));
    EXPECT_EQ((*List(list))->next->value.strValue, nullptr);

    QuibHandle notAList = 0;
    CastrelAllocateHandle(CASTREL_HANDLE_TYPE_JOB, NULL, NULL, &notAList);
    owned.push_back(notAList);
    // A live handle of another type is refused with the same error as handle 0.
    EXPECT_EQ(QuibPropertyList_AppendProperties(notAList, kInt, 1, 0), QUIB_E_INVALID_HANDLE);
    EXPECT_EQ(QuibPropertyList_AppendProperties(0, kInt, 1, 0), QUIB_E_INVALID_HANDLE);
}

TEST_F(PropertyListTest, ReadingSkipsOrStopsAtWhatTheListLacks)
{
    QuibHandle list = NewList();
    ASSERT_EQ(QuibPropertyList_AppendProperties(list, kInt, 10, kInt, 11, kString, "s", 0),
              QUIB_OK);
    // A missing blob still takes both of its out pointers.
    int missingLength = -1;
    // Any non-NULL address would do as a marker; it is only compared, never read through.
    uint8 *missingBytes = (uint8 *)&missingLength;
    int value = -1;
    char *text = NULL;
    // An id that is defined but absent is skipped without an error and its outputs stay untouched.
    // Were only one blob pointer consumed, the second would be taken for the next id and kInt and
    // kString would no longer line up. Of the two integers, the first, 10, is returned.
    EXPECT_EQ(QuibPropertyList_GetProperties(list, kBlob, &missingLength, &missingBytes, kInt,
                                             &value, kString, &text, 0),
              QUIB_OK);
    EXPECT_EQ(missingLength, -1);
    EXPECT_EQ(missingBytes, (uint8 *)&missingLength);
    EXPECT_EQ(value, 10);
    EXPECT_STREQ(text, "s");
    free(text);

    int second = 0, third = -1;
    // The index counts from 0 among nodes of the same id: 1 gives 11, and 2 is past the end. Here
    // a missing node is an error, unlike in the plain read above.
    EXPECT_EQ(QuibPropertyList_GetIndexedProperties(list, kInt, 1, &second, 0), QUIB_OK);
    EXPECT_EQ(second, 11);
    EXPECT_EQ(QuibPropertyList_GetIndexedProperties(list, kInt, 2, &third, 0),
              QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(QuibPropertyList_GetProperties(list, kUndefined, &value, 0),
              QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(QuibPropertyList_GetProperties(0, kInt, &value, 0), QUIB_E_INVALID_ARG);
}

TEST_F(PropertyListTest, ANodeOfAnotherTypeThanItsDefinitionIsNotReadAsThatType)
{
    // Lists filled from message bodies may hold an id with any type.
    QuibHandle list = NewList();
    // The node-level setter accepts an integer under an id defined as a blob, which is how the
    // mismatch is produced.
    ASSERT_EQ(QuibPropertyList_SetInteger(List(list), kBlob, 12345), QUIB_OK);
    ASSERT_EQ(QuibPropertyList_SetInteger(List(list), kString, 7), QUIB_OK);
    int length = 0;
    uint8 *bytes = NULL;
    char *text = NULL;
    // Without a check of the node's own type, the integer's bits would be used as a blob length or
    // a string pointer.
    EXPECT_EQ(QuibPropertyList_GetProperties(list, kBlob, &length, &bytes, 0),
              QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(QuibPropertyList_GetProperties(list, kString, &text, 0), QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(text, nullptr);
}

TEST_F(PropertyListTest, HandleValuesHoldOneReferenceUntilTheirNodeGoes)
{
    // Each drop is a different way for the node to lose its handle. The lambdas capture nothing,
    // so they convert to plain function pointers and get all they need as arguments.
    struct Case {
        const char *name;
        void (*drop)(QuibHandle list, QuibPropertyList *nodes, QuibHandle other);
    };
    const Case cases[] = {
        {"removed", [](QuibHandle list, QuibPropertyList *,
                       QuibHandle) { EXPECT_EQ(QuibPropertyList_Remove(list, kHandle), QUIB_OK); }},
        {"all removed", [](QuibHandle list, QuibPropertyList *,
                           QuibHandle) { EXPECT_EQ(QuibPropertyList_RemoveAll(list), QUIB_OK); }},
        {"overwritten",
         [](QuibHandle, QuibPropertyList *nodes, QuibHandle other) {
             EXPECT_EQ(QuibPropertyList_SetHandle(nodes, kHandle, other), QUIB_OK);
         }},
        {"list released",
         [](QuibHandle list, QuibPropertyList *, QuibHandle) { Quib_ReleaseHandle(list); }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // These stay out of the owned handles because the loop releases them itself; TearDown
        // would release them a second time.
        QuibHandle target = 0, other = 0, list = 0;
        ASSERT_EQ(QuibPropertyList_Create(&target), QUIB_OK);
        ASSERT_EQ(QuibPropertyList_Create(&other), QUIB_OK);
        ASSERT_EQ(QuibPropertyList_AllocPropertyList(0, &list, kHandle, target, 0), QUIB_OK);
        Quib_ReleaseHandle(target);  // the list's reference keeps it alive
        ASSERT_TRUE(Quib_IsValidHandle(target));
        // The node pointer is looked up before the drop runs, since one of the cases releases the
        // list.
        c.drop(list, List(list), other);
        EXPECT_FALSE(Quib_IsValidHandle(target));
        // In the overwritten case the list still holds a reference, so this goes from 2 to 1 and
        // the handle lasts until the list is released. In the other cases it is the last
        // reference.
        Quib_ReleaseHandle(other);
        if (Quib_IsValidHandle(list)) {
            Quib_ReleaseHandle(list);
        }
        EXPECT_FALSE(Quib_IsValidHandle(other));  // held by the list until it went
    }
}

TEST_F(PropertyListTest, SettingTheHandleAlreadyHeldKeepsItsCount)
{
    QuibHandle target = 0;
    ASSERT_EQ(QuibPropertyList_Create(&target), QUIB_OK);
    QuibHandle list = NewList();
    QuibPropertyList *nodes = List(list);
    ASSERT_EQ(QuibPropertyList_SetHandle(nodes, kHandle, target), QUIB_OK);
    Quib_ReleaseHandle(target);  // the list holds the only reference
    (*nodes)->dirty = FALSE;
    // With the count at 1, releasing the old value before referencing the new one would reach 0
    // and destroy the very handle being stored. The node still becomes dirty, although its value
    // is the same.
    ASSERT_EQ(QuibPropertyList_SetHandle(nodes, kHandle, target), QUIB_OK);
    EXPECT_TRUE(Quib_IsValidHandle(target));
    EXPECT_EQ(Quib_GetHandleRefCount(target), 1);
    EXPECT_TRUE(QuibPropertyList_IsDirty(nodes));

    QuibHandle got = 0;
    ASSERT_EQ(QuibPropertyList_GetHandle(nodes, kHandle, 0, &got), QUIB_OK);
    EXPECT_EQ(got, target);
    EXPECT_EQ(Quib_GetHandleRefCount(target), 2);
    Quib_ReleaseHandle(got);
    EXPECT_EQ(QuibPropertyList_GetHandle(nodes, kHandle, 1, &got), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(QuibPropertyList_SetString(nodes, kString, "s"), QUIB_OK);
    EXPECT_EQ(QuibPropertyList_GetHandle(nodes, kString, 0, &got), QUIB_E_TYPE_MISMATCH);
    // An existing node of another type is not converted, and the refused call must not keep a
    // reference to the target.
    EXPECT_EQ(QuibPropertyList_SetHandle(nodes, kString, target), QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(QuibPropertyList_SetHandle(NULL, kHandle, target), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibPropertyList_GetHandle(nodes, kHandle, 0, NULL), QUIB_E_INVALID_ARG);
}

TEST_F(PropertyListTest, RemoveTakesOnlyTheFirstNodeOfTheId)
{
    QuibHandle list = NewList();
    ASSERT_EQ(QuibPropertyList_AppendProperties(list, kInt, 1, kString, "a", kInt, 2, 0), QUIB_OK);
    EXPECT_EQ(QuibPropertyList_GetNumProperties(list, kInt), 2);
    EXPECT_EQ(QuibPropertyList_Remove(list, kInt), QUIB_OK);
    EXPECT_EQ(QuibPropertyList_GetNumProperties(list, kInt), 1);
    // The list is now kString, kInt, so the second node holds the later value, 2.
    EXPECT_EQ((*List(list))->next->value.intValue, 2);
    // Removing an id the list lacks counts as success.
    EXPECT_EQ(QuibPropertyList_Remove(list, kBool), QUIB_OK);
    // Id 0 is no wildcard here: the result is 0 although two nodes remain. Moving properties does
    // treat 0 as every id.
    EXPECT_EQ(QuibPropertyList_GetNumProperties(list, 0), 0);
    EXPECT_EQ(QuibPropertyList_GetNumProperties(0, kInt), 0);
    EXPECT_EQ(QuibPropertyList_Remove(0, kInt), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibPropertyList_RemoveAll(0), QUIB_E_INVALID_ARG);
    EXPECT_EQ(QuibPropertyList_RemoveFromImpl(NULL, kInt), QUIB_E_INVALID_ARG);
}

TEST_F(PropertyListTest, MovingKeepsTheOrderOfBothLists)
{
    struct Case {
        int32 id;
        std::vector<int32> source, destination;
    };
    // The source starts as kInt, kString, kInt, kBool and the destination as kInt64. Moving kInt
    // appends both integers behind kInt64 and leaves kString, kBool; id 0 moves everything;
    // kHandle matches nothing and changes neither list.
    const Case cases[] = {
        {kInt, {kString, kBool}, {kInt64, kInt, kInt}},
        {0, {}, {kInt64, kInt, kString, kInt, kBool}},
        {kHandle, {kInt, kString, kInt, kBool}, {kInt64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QuibHandle from = NewList(), to = NewList();
        // The first 0 at the end is the value of kBool, the second ends the arguments.
        ASSERT_EQ(
            QuibPropertyList_AppendProperties(from, kInt, 1, kString, "s", kInt, 2, kBool, 0, 0),
            QUIB_OK);
        ASSERT_EQ(QuibPropertyList_AppendProperties(to, kInt64, (int64)3, 0), QUIB_OK);
        QuibPropertyListMoveProperties(List(from), c.id, List(to));
        EXPECT_EQ(Ids(List(from)), c.source);
        EXPECT_EQ(Ids(List(to)), c.destination);
    }
    QuibHandle same = NewList();
    QuibPropertyList_AppendProperties(same, kInt, 1, 0);
    // With one list as both source and destination, nodes moved to the end would be met again, so
    // the call must leave the list as it was.
    QuibPropertyListMoveProperties(List(same), 0, List(same));
    EXPECT_EQ(Ids(List(same)), std::vector<int32>{kInt});
}

TEST_F(PropertyListTest, ACloneIsDeepAndReferencesItsHandles)
{
    QuibHandle target = NewTarget();
    QuibHandle source = NewList();
    const uint8 bytes[] = {9, 8};
    // The last blob has length 0 but a non-NULL pointer; its clone is expected to hold NULL
    // contents.
    ASSERT_EQ(QuibPropertyList_AppendProperties(source, kSecret, "pass", kBlob, 2, bytes, kHandle,
                                                target, kBlob, 0, bytes, 0),
              QUIB_OK);
    QuibPropertyList *from = List(source);
    EXPECT_TRUE((*from)->sensitive);
    EXPECT_FALSE((*from)->next->sensitive);
    for (Bool clearDirty : {FALSE, TRUE}) {
        SCOPED_TRACE(clearDirty);
        QuibHandle copy = NewList();
        QuibPropertyList *to = List(copy);
        ASSERT_EQ(QuibPropertyList_Clone(from, to, clearDirty), QUIB_OK);
        EXPECT_EQ(Ids(to), Ids(from));
        EXPECT_TRUE((*to)->sensitive);
        EXPECT_STREQ((*to)->value.strValue, "pass");
        // Equal text at a different address shows a real copy, so each list can free its own.
        EXPECT_NE((*to)->value.strValue, (*from)->value.strValue);
        QuibProperty *blob = (*to)->next;
        EXPECT_NE(blob->value.blobValue.blobContents, (*from)->next->value.blobValue.blobContents);
        EXPECT_EQ(memcmp(blob->value.blobValue.blobContents, bytes, 2), 0);
        EXPECT_EQ(blob->next->next->value.blobValue.blobContents, nullptr);
        // A clone counts as dirty unless the caller asks for the flags to be cleared.
        EXPECT_EQ(QuibPropertyList_IsDirty(to), !clearDirty);
    }
    // Owner, source list and the two copies, which both live until TearDown.
    EXPECT_EQ(Quib_GetHandleRefCount(target), 4);

    // A node of a type without a copy ends the clone, keeping what was copied.
    QuibHandle odd = NewList();
    QuibProperty *node = NULL;
    QuibPropertyList_SetInteger(List(odd), kInt, 1);
    // Adds a second node under the same id with type 42, so the clone copies the first node and
    // fails on this one.
    QuibPropertyListAppendProperty(List(odd), kInt, 42, &node);
    QuibHandle copy = NewList();
    EXPECT_EQ(QuibPropertyList_Clone(List(odd), List(copy), FALSE), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(Ids(List(copy)), std::vector<int32>{kInt});
    EXPECT_EQ(QuibPropertyList_Clone(NULL, List(copy), FALSE), QUIB_E_INVALID_ARG);
}

// A VM's lock is taken before a job's: reading a handle value (a job's VM result) while the
// named record is locked on another thread must not wait for that lock.
TEST_F(PropertyListTest, ReadingAHandleValueTakesNoLockOfTheRecordItNames)
{
    QuibHandle target = NewTarget();
    QuibHandle source = NewList();
    ASSERT_EQ(QuibPropertyList_AppendProperties(source, kHandle, target, 0), QUIB_OK);
    CastrelHandleState *record =
        CastrelSDKGetHandleState(target, CASTREL_HANDLE_TYPE_PROPERTY_LIST, NULL);
    ASSERT_NE(record, nullptr);
    // The first promise reports that the lock is held, the second tells the holder to let go.
    std::promise<void> locked, done;
    std::thread holder([&]() {
        CastrelLockHandleState(record);
        locked.set_value();
        done.get_future().wait();
        CastrelUnlockHandleState(record);
    });
    // Without this wait the reads could run before the lock is taken and would prove nothing.
    locked.get_future().wait();

    struct Case {
        const char *name;
        QuibHandle (*read)(QuibHandle list, QuibPropertyList *nodes);
    };
    const Case cases[] = {
        {"get handle",
         [](QuibHandle, QuibPropertyList *nodes) {
             QuibHandle h = 0;
             EXPECT_EQ(QuibPropertyList_GetHandle(nodes, kHandle, 0, &h), QUIB_OK);
             return h;
         }},
        {"get properties",
         [](QuibHandle list, QuibPropertyList *) {
             QuibHandle h = 0;
             EXPECT_EQ(QuibPropertyList_GetProperties(list, kHandle, &h, 0), QUIB_OK);
             return h;
         }},
    };
    // A read that needed the record's lock would hang here rather than fail, as the holder waits
    // for this thread. Checks in this stretch must not return early: destroying a thread that was
    // not joined ends the process.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(source, List(source)), target);
    }
    QuibHandle copy = NewList();
    EXPECT_EQ(QuibPropertyList_Clone(List(source), List(copy), FALSE), QUIB_OK);
    // Owner, source list, two reads, the clone.
    EXPECT_EQ(Quib_GetHandleRefCount(target), 5);
    // Must come before the join, which would otherwise wait forever for the holder.
    done.set_value();
    holder.join();
    // Gives back the references gained by the two reads; the other three go in TearDown.
    Quib_ReleaseHandle(target);
    Quib_ReleaseHandle(target);
}

}  // namespace
