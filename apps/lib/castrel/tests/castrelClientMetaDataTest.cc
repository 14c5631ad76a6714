/*
 * Checks the client metadata of a VM: named strings and a bounded event history, kept as XML
 * elements in the store of the handle that owns them. A test opens text or a file as a store,
 * allocates an owner handle on it and loads a metadata handle whose elements lie in the same
 * document. Changes made through the handle therefore show in the document at once but reach the
 * disk only when the store is saved. The fixture holds one reference to each of the three and
 * expects no live handle once they are released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castrelClientMetaData.h"
#include "castrelHandlesInt.h"
#include "castrelProperties.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

// The last byte opens a two-byte UTF-8 sequence that the end of the string cuts off, so the text
// is invalid.
const char kBadUtf8[] = "caf\xc3";

// Numbers the events from first on and puts the number in the type, so the types alone tell which
// events are left. History(3, 7) gives types 7, 8 and 9, the first with start 70 and stop 71.
std::string History(int count, int first = 1)
{
    std::string text = "<HistoryEventList>";
    for (int i = first; i < first + count; i++) {
        std::string n = std::to_string(i);
        text += "<HistoryEvent><EventType type=\"integer\">" + n +
                "</EventType><Description type=\"string\">event " + n +
                "</Description><StartTime type=\"integer\">" + n +
                "0</StartTime><StopTime type=\"integer\">" + n +
                "1</StopTime><Result type=\"integer\">0</Result></HistoryEvent>";
    }
    return text + "</HistoryEventList>";
}

// An empty argument gives a VM without a ClientMetaData element.
std::string VmWith(const std::string &metadata)
{
    return "<Castrel><VM><name type=\"string\">a</name>" + metadata + "</VM></Castrel>";
}

std::string MetaData(const std::string &inside)
{
    return "<ClientMetaData>" + inside + "</ClientMetaData>";
}

// A member of 0 or NULL means nothing is held, and TearDown skips it. A test that replaces or
// releases a member has to reset it, or it is released twice.
class MetaDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK); }
    void TearDown() override
    {
        if (metadata != 0) {
            Quib_ReleaseHandle(metadata);
        }
        if (owner != 0) {
            Quib_ReleaseHandle(owner);
        }
        // Goes last, because both handles refer to this store.
        if (store != NULL) {
            CastrelFile_Release(store);
        }
        EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
    }

    // Opens text as the owner's store and loads its metadata.
    QuibError Load(const std::string &text, bool workingCopy = true)
    {
        EXPECT_EQ(CastrelFile_OpenFromString("vm.xml", text.data(), text.size(), &store, NULL),
                  QUIB_OK);
        return LoadFromStore(workingCopy);
    }
    // Needs an open store. The owner comes first, since loading takes its record. If the load
    // fails, the owner is still held and metadata stays 0, which TearDown copes with.
    QuibError LoadFromStore(bool workingCopy)
    {
        ownerRecord = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, store, NULL, &owner);
        EXPECT_EQ(CastrelFile_GetValueGroup(store, NULL, "VM", 0, &vm), QUIB_OK);
        QuibError err = QuibMetaData_Load(store, vm, ownerRecord, &metadata);
        if (err == QUIB_OK) {
            // Written straight to the record after the load. This flag decides whether the setters
            // work or give QUIB_E_NEEDS_WORKING_COPY.
            Record()->isWorkingCopy = workingCopy;
        }
        return err;
    }
    CastrelHandleState *Record()
    {
        return CastrelSDKGetHandleState(metadata, CASTREL_HANDLE_TYPE_CLIENT_METADATA, NULL);
    }
    // The whole store as text, so comparing two of them shows a change anywhere in it. libxml2
    // allocates the buffer, which has to go back through xmlFree.
    std::string Document()
    {
        xmlChar *bytes = NULL;
        int size = 0;
        xmlDocDumpMemory(store->document, &bytes, &size);
        std::string text((const char *)bytes, size);
        xmlFree(bytes);
        return text;
    }
    // Lists the history from the oldest event to the newest. Fields that aren't wanted are passed
    // as NULL.
    std::vector<int32> EventTypes()
    {
        int32 count = 0;
        EXPECT_EQ(QuibMetaData_GetNumEvents(metadata, &count), QUIB_OK);
        std::vector<int32> types;
        for (int i = 0; i < count; i++) {
            int32 type = 0;
            EXPECT_EQ(QuibMetaData_GetLogEvent(metadata, i, &type, NULL, NULL, NULL, NULL),
                      QUIB_OK);
            types.push_back(type);
        }
        return types;
    }

    CastrelFile *store = NULL;
    // Points into the store's document, so it has to be looked up again when the contents are
    // replaced.
    xmlNodePtr vm = NULL;
    QuibHandle owner = 0;
    // Not a reference of its own: use it only while owner is held.
    CastrelHandleState *ownerRecord = NULL;
    QuibHandle metadata = 0;
};

TEST_F(MetaDataTest, LoadingAFileWithoutMetadataAddsItInMemoryOnly)
{
    TempDir dir;
    std::string path = dir.write("a.xml", VmWith(""));
    ASSERT_EQ(CastrelFile_Open(path.c_str(), &store, NULL), QUIB_OK);
    ASSERT_EQ(LoadFromStore(true), QUIB_OK);
    // An index that matches no stored value, such as -1, adds a string.
    ASSERT_EQ(QuibMetaData_SetString(metadata, "notes", -1, 0, "first"), QUIB_OK);
    ASSERT_EQ(QuibMetaData_AddLogEvent(metadata, 5, "made", 1, 2, QUIB_OK), QUIB_OK);
    // The load and both changes have left the file as it was.
    EXPECT_EQ(ReadFile(path).find("ClientMetaData"), std::string::npos);

    // Saved with its owner's store, it is found again and not added twice.
    ASSERT_EQ(CastrelFile_Save(store), QUIB_OK);
    // Everything is released, so the second open has to read the saved file and not what is in
    // memory.
    Quib_ReleaseHandle(metadata);
    Quib_ReleaseHandle(owner);
    CastrelFile_Release(store);
    metadata = owner = 0;
    ASSERT_EQ(CastrelFile_Open(path.c_str(), &store, NULL), QUIB_OK);
    ASSERT_EQ(LoadFromStore(true), QUIB_OK);
    char *text = NULL;
    // Stored as "notes": names match without regard to case.
    ASSERT_EQ(QuibMetaData_GetString(metadata, "NOTES", 0, 0, &text), QUIB_OK);
    EXPECT_STREQ(text, "first");
    free(text);
    EXPECT_EQ(EventTypes(), std::vector<int32>{5});
    EXPECT_EQ(CastrelFile_GetNumValues(store, vm, "ClientMetaData"), 1);
}

TEST_F(MetaDataTest, CreatedMetadataSharesItsOwnersLockAndGoesWithIt)
{
    // Each call makes its own string, with equal text, and both last until the open has returned,
    // so the pointer and the size are valid together.
    ASSERT_EQ(
        CastrelFile_OpenFromString("vm.xml", VmWith("").data(), VmWith("").size(), &store, NULL),
        QUIB_OK);
    ownerRecord = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, store, NULL, &owner);
    CastrelFile_GetValueGroup(store, NULL, "VM", 0, &vm);
    // The new handle goes into the owner's record and not into the fixture's metadata, so
    // releasing the owner has to free it; TearDown doesn't.
    ASSERT_EQ(QuibMetaData_Create(store, vm, ownerRecord, &ownerRecord->metadataHandle), QUIB_OK);
    CastrelHandleState *record = CastrelSDKGetHandleState(
        ownerRecord->metadataHandle, CASTREL_HANDLE_TYPE_CLIENT_METADATA, NULL);
    ASSERT_NE(record, nullptr);
    // Locking either record locks both, as there is one mutex.
    EXPECT_EQ(record->mutex, ownerRecord->mutex);
    EXPECT_EQ(record->xmlFile, store);
    int32 count = -1;
    EXPECT_EQ(QuibMetaData_GetNumEvents(ownerRecord->metadataHandle, &count), QUIB_OK);
    EXPECT_EQ(count, 0);
    xmlNodePtr group = NULL;
    EXPECT_EQ(CastrelFile_GetValueGroup(store, vm, "ClientMetaData", 0, &group), QUIB_OK);
    EXPECT_EQ(CastrelFile_GetValueGroup(store, group, "clientMetaDataAttributes", 0, NULL),
              QUIB_E_INVALID_ARG);
    // Copied out first, as the owner's record must not be read after its release.
    QuibHandle held = ownerRecord->metadataHandle;
    Quib_ReleaseHandle(owner);
    owner = 0;
    EXPECT_FALSE(Quib_IsValidHandle(held));
}

TEST_F(MetaDataTest, TheHistoryKeepsAtMostMaxEventsTheNewestLast)
{
    // Adding first trims the history to one below the maximum and then appends. With ten stored
    // and the default of ten, event 1 goes and 99 takes its place at the end; with a maximum of 3
    // and five stored, 4 and 5 stay. Zero or less empties the history and then finds no room,
    // hence QUIB_E_NOT_FOUND. A maximum of the wrong type is refused before an event is removed.
    struct Case {
        const char *name;
        std::string maxEvents;
        int stored;
        QuibError expected;
        std::vector<int32> left;
    };
    const Case cases[] = {
        {"default ten", "", 10, QUIB_OK, {2, 3, 4, 5, 6, 7, 8, 9, 10, 99}},
        {"below the default", "", 3, QUIB_OK, {1, 2, 3, 99}},
        {"three", "3", 5, QUIB_OK, {4, 5, 99}},
        {"zero deletes all, adds nothing", "0", 4, QUIB_E_NOT_FOUND, {}},
        {"negative as zero", "-2", 2, QUIB_E_NOT_FOUND, {}},
        {"not an integer",
         "<MaxEvents type=\"string\">3</MaxEvents>",
         2,
         QUIB_E_TYPE_MISMATCH,
         {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty leaves the element out, text that starts with '<' is taken as the complete
        // element, and other text is wrapped as an integer.
        std::string max = c.maxEvents.empty() || c.maxEvents[0] == '<'
                              ? c.maxEvents
                              : "<MaxEvents type=\"integer\">" + c.maxEvents + "</MaxEvents>";
        ASSERT_EQ(Load(VmWith(MetaData(max + History(c.stored)))), QUIB_OK);
        EXPECT_EQ(QuibMetaData_AddLogEvent(metadata, 99, NULL, 7, 8, QUIB_OK), c.expected);
        EXPECT_EQ(EventTypes(), c.left);
        // Releases this case's handles and checks for leaks before the next load. The members are
        // reset because gtest runs TearDown once more at the end and would release them again.
        TearDown();
        metadata = owner = 0;
        store = NULL;
    }
}

TEST_F(MetaDataTest, ALogEventReadsBackAsWritten)
{
    ASSERT_EQ(Load(VmWith("")), QUIB_OK);
    // No description is stored as an empty one. The error code is wider than the integer field:
    // its low 32 bits are 0xFFFFFFFE, which read as an int32 is -2.
    ASSERT_EQ(QuibMetaData_AddLogEvent(metadata, -4, NULL, 100, -200, (QuibError)0x1FFFFFFFEull),
              QUIB_OK);
    // Markup characters and a two-byte character have to survive the trip through XML unchanged.
    ASSERT_EQ(QuibMetaData_AddLogEvent(metadata, 1, "a<b & \xc3\xa9", 0, 0, QUIB_OK), QUIB_OK);
    int32 type = 0, start = 0, stop = 0, result = 0;
    char *description = NULL;
    ASSERT_EQ(QuibMetaData_GetLogEvent(metadata, 0, &type, &description, &start, &stop, &result),
              QUIB_OK);
    EXPECT_EQ(type, -4);
    EXPECT_STREQ(description, "");
    EXPECT_EQ(start, 100);
    EXPECT_EQ(stop, -200);
    EXPECT_EQ(result, -2);  // the low 32 bits
    free(description);
    ASSERT_EQ(QuibMetaData_GetLogEvent(metadata, 1, NULL, &description, NULL, NULL, NULL), QUIB_OK);
    EXPECT_STREQ(description, "a<b & \xc3\xa9");
    free(description);
    // With no output wanted, the call only tells whether the event exists: index 1 does, index 2
    // is past the end.
    EXPECT_EQ(QuibMetaData_GetLogEvent(metadata, 1, NULL, NULL, NULL, NULL, NULL), QUIB_OK);
    EXPECT_EQ(QuibMetaData_GetLogEvent(metadata, 2, NULL, NULL, NULL, NULL, NULL),
              QUIB_E_NOT_FOUND);
    ASSERT_EQ(QuibMetaData_RemoveAllEvents(metadata), QUIB_OK);
    EXPECT_EQ(EventTypes(), std::vector<int32>{});
}

TEST_F(MetaDataTest, TheTypesSetterTrimsTheHistoryToOneBelowTheValue)
{
    ASSERT_EQ(Load(VmWith(MetaData(History(6)))), QUIB_OK);
    CastrelHandleState *record = Record();
    int32 value = 0;
    // The text has no MaxEvents element, so the default is read.
    EXPECT_EQ(record->ops->getIntegerProperty(record, QUIB_PROPERTY_METADATA_MAX_EVENTS, &value),
              QUIB_OK);
    EXPECT_EQ(value, QUIB_METADATA_DEFAULT_MAX_EVENTS);
    // Setting the maximum trims at once, leaving room for the next event: with 4, three of the six
    // events stay, the newest. The value read back is still 4, not the number of events left.
    ASSERT_EQ(record->ops->setIntegerProperty(record, QUIB_PROPERTY_METADATA_MAX_EVENTS, 4),
              QUIB_OK);
    EXPECT_EQ(EventTypes(), (std::vector<int32>{4, 5, 6}));
    EXPECT_EQ(record->ops->getIntegerProperty(record, QUIB_PROPERTY_METADATA_MAX_EVENTS, &value),
              QUIB_OK);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(record->ops->getIntegerProperty(record, 2601, &value), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(record->ops->setIntegerProperty(record, 2601, 1), QUIB_E_UNRECOGNIZED_PROPERTY);
}

TEST_F(MetaDataTest, TheMetadataOfAnOriginalDoesNotChange)
{
    // The last argument makes this a record that isn't a working copy; the refusals below depend
    // on it.
    ASSERT_EQ(Load(VmWith(MetaData("<clientMetaDataAttributes><n type=\"string\">x</n>"
                                   "</clientMetaDataAttributes>" +
                                   History(2))),
                   false),
              QUIB_OK);
    std::string before = Document();
    EXPECT_EQ(QuibMetaData_SetString(metadata, "n", 0, 0, "y"), QUIB_E_NEEDS_WORKING_COPY);
    EXPECT_EQ(QuibMetaData_RemoveString(metadata, "n", 0), QUIB_E_NEEDS_WORKING_COPY);
    EXPECT_EQ(QuibMetaData_AddLogEvent(metadata, 1, "d", 0, 0, QUIB_OK), QUIB_E_NEEDS_WORKING_COPY);
    EXPECT_EQ(QuibMetaData_RemoveAllEvents(metadata), QUIB_E_NEEDS_WORKING_COPY);
    EXPECT_EQ(Document(), before);
    char *text = NULL;
    // Reading needs no working copy.
    EXPECT_EQ(QuibMetaData_GetString(metadata, "n", 0, 0, &text), QUIB_OK);
    EXPECT_STREQ(text, "x");
    free(text);
}

TEST_F(MetaDataTest, NamedStringsByNameAndIndex)
{
    ASSERT_EQ(Load(VmWith(MetaData("<clientMetaDataAttributes><n type=\"string\">a</n>"
                                   "<n type=\"string\">b</n><i type=\"integer\">4</i>"
                                   "</clientMetaDataAttributes>"))),
              QUIB_OK);
    // Reads the strings of one name in document order, through the count and then each index. A
    // NULL text becomes a visible word, since building a std::string from NULL is undefined.
    auto values = [this](const char *name) {
        int32 count = -1;
        EXPECT_EQ(QuibMetaData_GetNumStrings(metadata, name, 0, &count), QUIB_OK);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++) {
            char *text = NULL;
            EXPECT_EQ(QuibMetaData_GetString(metadata, name, i, 0, &text), QUIB_OK);
            out.push_back(text != NULL ? text : "(null)");
            free(text);
        }
        return out;
    };
    // An index that names a stored value replaces it, and another index adds at the end. With a
    // and b stored, 5 adds c as the third, 1 turns b into B, and -7 adds d.
    ASSERT_EQ(QuibMetaData_SetString(metadata, "n", 5, 0, "c"), QUIB_OK);
    EXPECT_EQ(values("n"), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(QuibMetaData_SetString(metadata, "n", 1, 0, "B"), QUIB_OK);
    ASSERT_EQ(QuibMetaData_SetString(metadata, "n", -7, 0, "d"), QUIB_OK);
    EXPECT_EQ(values("n"), (std::vector<std::string>{"a", "B", "c", "d"}));
    // The strings after the removed one move down, so B is now at index 0.
    ASSERT_EQ(QuibMetaData_RemoveString(metadata, "n", 0), QUIB_OK);
    EXPECT_EQ(values("N"), (std::vector<std::string>{"B", "c", "d"}));
    EXPECT_EQ(values("absent"), std::vector<std::string>{});

    char *text = NULL;
    // Three strings are left, so 3 is one past the last.
    EXPECT_EQ(QuibMetaData_GetString(metadata, "n", 3, 0, &text), QUIB_E_NOT_FOUND);
    // The element exists but is an integer. Neither of the two failing calls writes to text.
    EXPECT_EQ(QuibMetaData_GetString(metadata, "i", 0, 0, &text), QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(text, nullptr);
    // Without an output pointer the call still tells whether the string exists.
    EXPECT_EQ(QuibMetaData_GetString(metadata, "n", 0, 0, NULL), QUIB_OK);
    EXPECT_EQ(QuibMetaData_RemoveString(metadata, "n", 3), QUIB_E_NOT_FOUND);
}

TEST_F(MetaDataTest, BadArgumentsAreRefusedBeforeAnythingChanges)
{
    ASSERT_EQ(Load(VmWith(MetaData(History(1)))), QUIB_OK);
    std::string before = Document();
    int32 count = 0;
    char *text = NULL;
    struct Case {
        const char *name;
        QuibError got;
        QuibError expected;
    };
    // The calls run here, in the order of the entries, while the table is filled; the loop only
    // compares their codes. What they must not have done is checked after it, on text and on the
    // whole document.
    const Case cases[] = {
        {"count without out", QuibMetaData_GetNumStrings(metadata, "n", 0, NULL),
         QUIB_E_INVALID_ARG},
        {"count of a bad name", QuibMetaData_GetNumStrings(metadata, kBadUtf8, 0, &count),
         QUIB_E_INVALID_UTF8_STRING},
        {"get of a bad name", QuibMetaData_GetString(metadata, kBadUtf8, 0, 0, &text),
         QUIB_E_INVALID_UTF8_STRING},
        {"set without name", QuibMetaData_SetString(metadata, NULL, 0, 0, "x"), QUIB_E_INVALID_ARG},
        {"set without text", QuibMetaData_SetString(metadata, "n", 0, 0, NULL), QUIB_E_INVALID_ARG},
        {"set of a bad name", QuibMetaData_SetString(metadata, kBadUtf8, 0, 0, "x"),
         QUIB_E_INVALID_UTF8_STRING},
        {"set of a bad text", QuibMetaData_SetString(metadata, "n", 0, 0, kBadUtf8),
         QUIB_E_INVALID_UTF8_STRING},
        {"remove without name", QuibMetaData_RemoveString(metadata, NULL, 0), QUIB_E_INVALID_ARG},
        {"remove of a bad name", QuibMetaData_RemoveString(metadata, kBadUtf8, 0),
         QUIB_E_INVALID_UTF8_STRING},
        {"event of a bad text", QuibMetaData_AddLogEvent(metadata, 1, kBadUtf8, 0, 0, QUIB_OK),
         QUIB_E_INVALID_UTF8_STRING},
        {"event count without out", QuibMetaData_GetNumEvents(metadata, NULL), QUIB_E_INVALID_ARG},
        {"not a metadata handle", QuibMetaData_GetNumEvents(owner, &count), QUIB_E_INVALID_ARG},
        {"no handle", QuibMetaData_AddLogEvent(0, 1, "d", 0, 0, QUIB_OK), QUIB_E_INVALID_ARG},
        {"reload of no handle", QuibMetaData_Reload(owner, store, vm), QUIB_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.name;
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(Document(), before);
}

TEST_F(MetaDataTest, StoredElementsOfTheWrongKindOrMissingAreReported)
{
    // The event is read only if the load succeeds, so the QUIB_OK in the last column of the first
    // three cases is never compared.
    struct Case {
        const char *name;
        std::string vm;
        QuibError load;
        QuibError readEvent;  // every field of event 0
    };
    // StopTime and Result are left out, so a read that asks for all fields gives QUIB_E_NOT_FOUND.
    const std::string event =
        "<EventType type=\"integer\">1</EventType>"
        "<Description type=\"string\">d</Description>"
        "<StartTime type=\"integer\">2</StartTime>";
    const Case cases[] = {
        {"metadata is a value", VmWith("<ClientMetaData type=\"string\">x</ClientMetaData>"),
         QUIB_E_TYPE_MISMATCH, QUIB_OK},
        {"attributes are a value",
         VmWith(MetaData("<clientMetaDataAttributes type=\"integer\">1"
                         "</clientMetaDataAttributes>")),
         QUIB_E_TYPE_MISMATCH, QUIB_OK},
        {"history is a value",
         VmWith(MetaData("<HistoryEventList type=\"string\">x</HistoryEventList>")),
         QUIB_E_TYPE_MISMATCH, QUIB_OK},
        {"event is a value",
         VmWith(MetaData("<HistoryEventList><HistoryEvent type=\"string\">x</HistoryEvent>"
                         "</HistoryEventList>")),
         QUIB_OK, QUIB_E_TYPE_MISMATCH},
        {"fields missing",
         VmWith(MetaData("<HistoryEventList><HistoryEvent>" + event +
                         "</HistoryEvent></HistoryEventList>")),
         QUIB_OK, QUIB_E_NOT_FOUND},
        {"field of another kind",
         VmWith(MetaData("<HistoryEventList><HistoryEvent><EventType type=\"string\">1"
                         "</EventType></HistoryEvent></HistoryEventList>")),
         QUIB_OK, QUIB_E_TYPE_MISMATCH},
        {"no events", VmWith(MetaData("")), QUIB_OK, QUIB_E_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.vm), c.load);
        if (c.load != QUIB_OK) {
            // A failed load gives no handle, and the count below shows that none was left in the
            // table.
            EXPECT_EQ(metadata, 0u);
            EXPECT_EQ(CastrelHandleTable_LiveCount(), 1u);  // the owner only
        } else {
            int32 type = 0, start = 0, stop = 0, result = 0;
            char *description = NULL;
            EXPECT_EQ(
                QuibMetaData_GetLogEvent(metadata, 0, &type, &description, &start, &stop, &result),
                c.readEvent);
            // In the case with missing fields the description itself is stored, yet a failed read
            // must not hand it out, as a caller wouldn't know to free it.
            if (c.readEvent != QUIB_OK) {
                EXPECT_EQ(description, nullptr);
            }
            free(description);
        }
        // Ends the case by hand, for the same reason as in the test of the history's limit.
        TearDown();
        metadata = owner = 0;
        store = NULL;
    }
}

TEST_F(MetaDataTest, ReloadingPointsTheSameHandleIntoTheReplacedDocument)
{
    ASSERT_EQ(Load(VmWith(MetaData(History(2)))), QUIB_OK);
    QuibHandle before = metadata;
    Quib_AddRefHandle(metadata);  // a client's reference
    // Both the number and the types of these events differ from the ones loaded, so elements of
    // the old document would be noticed.
    std::string saved = VmWith(MetaData(History(3, 7)));
    CastrelFile *copy = NULL;
    ASSERT_EQ(CastrelFile_OpenFromString("copy.xml", saved.data(), saved.size(), &copy, NULL),
              QUIB_OK);
    // Replaces the document inside the same store, which leaves the old VM element and the
    // metadata's own elements behind. The VM is therefore looked up anew and the metadata reloaded
    // before either is used.
    ASSERT_EQ(CastrelFile_CopyContents(store, copy), QUIB_OK);
    CastrelFile_Release(copy);
    ASSERT_EQ(CastrelFile_GetValueGroup(store, NULL, "VM", 0, &vm), QUIB_OK);
    ASSERT_EQ(QuibMetaData_Reload(metadata, store, vm), QUIB_OK);
    EXPECT_EQ(metadata, before);
    // One reference from the load and one from the client: the reload keeps the handle and adds
    // none.
    EXPECT_EQ(Quib_GetHandleRefCount(metadata), 2);
    EXPECT_EQ(EventTypes(), (std::vector<int32>{7, 8, 9}));
    // Drops the client's reference; the other one stays for TearDown.
    Quib_ReleaseHandle(metadata);

    // Another store's elements would outlive the reference: refused, and nothing dangles.
    CastrelFile *other = NULL;
    ASSERT_EQ(CastrelFile_OpenFromString("o.xml", saved.data(), saved.size(), &other, NULL),
              QUIB_OK);
    xmlNodePtr otherVm = NULL;
    CastrelFile_GetValueGroup(other, NULL, "VM", 0, &otherVm);
    EXPECT_EQ(QuibMetaData_Reload(metadata, other, otherVm), QUIB_E_INVALID_ARG);
    // Released before the last read, so an element kept from this store would by now be freed
    // memory.
    CastrelFile_Release(other);
    int32 count = 0;
    // The handle is still live, but the refused reload left it without elements, so a read gives
    // an error.
    EXPECT_EQ(QuibMetaData_GetNumEvents(metadata, &count), QUIB_E_INVALID_ARG);
}

}  // namespace
