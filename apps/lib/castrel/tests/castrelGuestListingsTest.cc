// Guest listings: the element finder, program names, and the process, file-information and
// directory replies as the test, playing the VM process, sends them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "castrelConnectedVM.h"
#include "castrelGuestListings.h"
#include "castrelGuestOps.h"
#include "castrelTestEngine.h"

using namespace castrel_test;

namespace {

TEST(GuestListingsTest, FindTaggedElement)
{
    struct Case {
        const char *text;
        const char *tag;
        bool found;
        const char *value;
        const char *after;
    } cases[] = {
        {"<a>x</a>rest", "a", true, "x", "rest"},   {"..<NAME>v</name>", "name", true, "v", ""},
        {"<a>x", "a", false, nullptr, nullptr},     {"<a></a>", "a", true, "", ""},
        {"", "FileInfo", false, nullptr, nullptr},  {"<F", "FileInfo", false, nullptr, nullptr},
        {"<ab>x</ab><a>y</a>", "a", true, "y", ""}, {"<a>x</b></a>", "a", true, "x</b>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = c.text + strlen(c.text);
        const char *valueStart = NULL, *valueEnd = NULL, *after = NULL;
        Bool found = QuibVMFindTaggedElement(c.tag, c.text, end, &valueStart, &valueEnd, &after);
        EXPECT_EQ(found != FALSE, c.found);
        if (c.found && found) {
            EXPECT_EQ(std::string(valueStart, valueEnd), c.value);
            EXPECT_STREQ(after, c.after);
        }
        // A range whose end lies before its start never matches.
        EXPECT_FALSE(QuibVMFindTaggedElement(c.tag, end, c.text, NULL, NULL, NULL) &&
                     end != c.text);
    }
}

TEST(GuestListingsTest, ProgramNames)
{
    struct Case {
        const char *command;
        bool windows;
        const char *name;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\svchost.exe -k rpcss", true, "svchost.exe"},
        {"C:\\PROGRAM FILES\\APP\\TOOL.EXE /S", true, "TOOL.EXE"},
        {"\"/usr/bin/my tool\" --x", false, "my tool"},
        {"/bin/sh -c x", false, "sh"},
        {"\"sh\" -c", false, "sh"},
        {"", false, ""},
        {"", true, ""},
        {"A.EXEB.EXE", true, "A.EXEB.EXE"},
        {"A.EXEB", true, "A.EXE"},
        {"C:\\X\\A.EXE", true, "A.EXE"},
        {"C:\\X\\A.EXE", false, "A.EXE"},
        {"\"C:\\P Q\\B.EXE\" x", true, "B.EXE"},
        {"/", false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CastrelGuestProgramName(c.command, c.windows), c.name) << c.command;
    }
}

// A powered-on VM whose tools run; the test answers its requests.
struct GuestVM : ConnectedVM {
    GuestVM()
    {
        vm->ruxConnection->powerState = CASTREL_VM_POWERED_ON;
        record->propertyCacheMask = CASTREL_STORAGE_CACHE_GUEST;
        QuibPropertyList_SetInteger(record->propertyCache, 152, 2);
    }
    // Answers the next request with body (a text gets its NUL only when asked).
    Bytes Answer(const std::string &text, bool withNul = true, QuibError error = QUIB_OK)
    {
        Bytes request = ReadRequest();
        CHILD_CHECK(request.size() >= sizeof(QuibCommandRequestHeader));
        Bytes body(text.begin(), text.end());
        if (withNul) {
            body.push_back(0);
        }
        Reply(request, error, body);
        return request;
    }
};

std::string StringAt(QuibHandle job, int index, int id)
{
    char *text = NULL;
    CHILD_CHECK(QuibJob_GetNthProperties(job, index, id, &text, 0) == QUIB_OK);
    std::string value = text != NULL ? text : "";
    free(text);
    return value;
}

int64 Int64At(QuibHandle job, int index, int id)
{
    int64 value = 0;
    CHILD_CHECK(QuibJob_GetNthProperties(job, index, id, &value, 0) == QUIB_OK);
    return value;
}

int32 IntAt(QuibHandle job, int index, int id)
{
    int32 value = 0;
    CHILD_CHECK(QuibJob_GetNthProperties(job, index, id, &value, 0) == QUIB_OK);
    return value;
}

TEST(GuestListingsTest, ProcessList)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibPropertyList_SetInteger(t.record->propertyCache, 4502, QUIB_GUEST_OS_FAMILY_WINDOWS);
        QuibHandle job = QuibVM_ListProcessesInGuest(t.handle, 0, NULL, NULL);
        Bytes request = t.Answer(
            "<proc><name>C:\\X\\A.EXE</name><pid>-5</pid><debugged>2</debugged><user>u</user>"
            "<start>17</start></proc> <PROC><NAME>a</NAME></PROC><proc><name>cut");
        CHILD_CHECK(request.size() == sizeof(QuibCommandRequestHeader));
        CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_LIST_PROCESSES);
        CHILD_CHECK((request[22] & 0x0C) == 0x0C);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(QuibJob_GetNumProperties(job, 3053) == 2);
        CHILD_CHECK(StringAt(job, 0, 3053) == "C:\\X\\A.EXE");
        CHILD_CHECK(StringAt(job, 0, 3035) == "A.EXE");
        CHILD_CHECK(Int64At(job, 0, 3051) == -5);
        Bool debugged = FALSE;
        CHILD_CHECK(QuibJob_GetNthProperties(job, 0, 3057, &debugged, 0) == QUIB_OK && debugged);
        CHILD_CHECK(StringAt(job, 0, 3052) == "u");
        CHILD_CHECK(IntAt(job, 0, 3055) == 17);
        CHILD_CHECK(StringAt(job, 1, 3053) == "a" && Int64At(job, 1, 3051) == 0);
        CHILD_CHECK(QuibJob_GetNthProperties(job, 1, 3057, &debugged, 0) == QUIB_OK && !debugged);
        CHILD_CHECK(StringAt(job, 1, 3052) == "" && IntAt(job, 1, 3055) == 0);
        Quib_ReleaseHandle(job);
    });
}

// Replies that do not hold, for each single-op reader.
TEST(GuestListingsTest, MalformedRepliesGiveInvalidMessageBody)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        struct Case {
            const char *name;
            std::string text;
            bool withNul;
            QuibError error;
        } cases[] = {
            {"no NUL at the end", "<FileInfo><Name>a</Name></FileInfo>", false,
             QUIB_E_INVALID_MESSAGE_BODY},
            {"empty body", "", false, QUIB_E_INVALID_MESSAGE_BODY},
            {"refused by the guest", "", false, 3001},
            {"NUL inside: parsed up to it", std::string("x\0<FileInfo>", 12), true, QUIB_OK},
        };
        for (bool processes : {false, true}) {
            for (const Case &c : cases) {
                fprintf(stderr, "case %s (%s)\n", c.name, processes ? "processes" : "file");
                QuibHandle job = processes ? QuibVM_ListProcessesInGuest(t.handle, 0, NULL, NULL)
                                           : QuibVM_GetFileInfoInGuest(t.handle, "/f", NULL, NULL);
                t.Answer(c.text, c.withNul, c.error == 3001 ? (QuibError)3001 : QUIB_OK);
                PumpUntilDone(job);
                CHILD_CHECK(QuibJob_GetError(job) == c.error);
                CHILD_CHECK(QuibJob_GetNumProperties(job, 3035) == 0);
                Quib_ReleaseHandle(job);
            }
        }
    });
}

TEST(GuestListingsTest, FileInformation)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        QuibHandle job = QuibVM_GetFileInfoInGuest(t.handle, "/dir/f", NULL, NULL);
        Bytes request = t.Answer(
            "<FileInfo><Name>f</Name><FileSize>18446744073709551615</FileSize>"
            "<ModTime> 42</ModTime></FileInfo><FileInfo><Name>second</Name></FileInfo>");
        // uint32 0, uint32 path length, the path and its NUL.
        CHILD_CHECK(request.size() == 51 + 8 + 7);
        CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_GET_FILE_INFO && At32(request, 55) == 6);
        CHILD_CHECK(memcmp(request.data() + 59, "/dir/f", 7) == 0);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
        CHILD_CHECK(QuibJob_GetNumProperties(job, 3035) == 1 && StringAt(job, 0, 3035) == "f");
        CHILD_CHECK(Int64At(job, 0, 3061) == -1);
        CHILD_CHECK(Int64At(job, 0, 3062) == 42);
        CHILD_CHECK(IntAt(job, 0, 3054) == 0);
        Quib_ReleaseHandle(job);

        job = QuibVM_GetFileInfoInGuest(t.handle, NULL, NULL, NULL);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_ARG);
        Quib_ReleaseHandle(job);
    });
}

// The entry offset of a directory page request, and its path.
uint64 PageOffset(const Bytes &request, std::string *path)
{
    CHILD_CHECK(request.size() >= 51 + 17);
    CHILD_CHECK(At32(request, 23) == QUIB_COMMAND_LIST_DIRECTORY && At32(request, 51) == 1);
    uint32 length = At32(request, 55);
    CHILD_CHECK(request.size() == 51 + 16 + length + 1);
    path->assign((const char *)request.data() + 67, length);
    uint64 offset = 0;
    memcpy(&offset, request.data() + 59, 8);
    return offset;
}

std::string Entry(const std::string &name)
{
    return "<FileInfo><Name>" + name + "</Name><FileSize>1</FileSize></FileInfo>";
}

TEST(GuestListingsTest, DirectoryOverSeveralPages)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        t.vm->ruxConnection->loginOptions = QUIB_REQUEST_FLAG_LOGIN_OPTION;
        struct Page {
            std::string reply;
            uint64 expectedOffset;
        };
        struct Case {
            const char *name;
            std::vector<Page> pages;
            QuibError error;
            std::vector<std::string> entries;
        } cases[] = {
            {"three pages, one of them empty",
             {{"1 " + Entry("a") + Entry("b"), 0}, {"1 -", 2}, {"0 " + Entry("c"), 2}},
             QUIB_OK,
             {"a", "b", "c"}},
            {"only the prefix 0", {{"1 " + Entry("a"), 0}, {"0 ", 1}}, QUIB_OK, {"a"}},
            {"a bare \"1 \" is no prefix", {{"1 " + Entry("a"), 0}, {"1 ", 1}}, QUIB_OK, {"a"}},
            {"empty text ends it", {{"1 " + Entry("a"), 0}, {"", 1}}, QUIB_OK, {"a"}},
            {"an empty first page: the entries stay in the job's one record",
             {{"1 -", 0}, {"0 " + Entry("a"), 0}},
             QUIB_OK,
             {"a"}},
            {"no prefix: complete", {{Entry("x") + Entry("y"), 0}}, QUIB_OK, {"x", "y"}},
            {"a later page fails: entries so far",
             {{"1 " + Entry("a"), 0}, {"1 <FileInfo>", 1}, {"1 -", 1}},
             QUIB_OK,
             {"a"}},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibHandle job = QuibVM_ListDirectoryInGuest(t.handle, "/d", 0, NULL, NULL);
            for (size_t i = 0; i < c.pages.size(); i++) {
                Bytes request = t.ReadRequest();
                std::string path;
                CHILD_CHECK(PageOffset(request, &path) == c.pages[i].expectedOffset);
                CHILD_CHECK(path == "/d");
                // Every page carries the member's header flags and the login's request flag.
                CHILD_CHECK((request[22] & 0x0C) == 0x0C && (At32(request, 27) & 0x08) != 0);
                bool last = i + 1 == c.pages.size();
                bool refuse = last && std::string(c.name).find("fails") != std::string::npos;
                Bytes body(c.pages[i].reply.begin(), c.pages[i].reply.end());
                body.push_back(0);
                t.Reply(request, refuse ? (QuibError)3001 : QUIB_OK, refuse ? Bytes() : body);
            }
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            CHILD_CHECK(QuibJob_GetNumProperties(job, 3035) == (int)c.entries.size());
            for (size_t i = 0; i < c.entries.size(); i++) {
                CHILD_CHECK(StringAt(job, (int)i, 3035) == c.entries[i]);
                CHILD_CHECK(Int64At(job, (int)i, 3061) == 1);
            }
            Quib_ReleaseHandle(job);
        }
    });
}

// A guest that announces more for ever: the listing ends with 10001 after a bound of pages
// without entries, keeping what came.
TEST(GuestListingsTest, EndlessMorePagesEnd)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        for (bool firstHasEntry : {true, false}) {
            fprintf(stderr, "case %s\n", firstHasEntry ? "after an entry" : "from the start");
            QuibHandle job = QuibVM_ListDirectoryInGuest(t.handle, "/d", 0, NULL, NULL);
            int pages = 0;
            Bool done = FALSE;
            while (QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done && pages < 100) {
                Bytes request = t.ReadRequest();
                CHILD_CHECK(!request.empty());
                std::string page = pages == 0 && firstHasEntry ? "1 " + Entry("a") : "1 -";
                Bytes body(page.begin(), page.end());
                body.push_back(0);
                t.Reply(request, QUIB_OK, body);
                pages++;
                // Until the reply is read: the job ends or the next page is asked for.
                struct pollfd p = {t.peer, POLLIN, 0};
                for (int turns = 0; turns < 500 && poll(&p, 1, 0) == 0; turns++) {
                    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
                    if (QuibJob_CheckCompletion(job, &done) == QUIB_OK && done) {
                        break;
                    }
                }
            }
            PumpUntilDone(job);
            CHILD_CHECK(pages == CASTREL_LISTING_MAX_EMPTY_PAGES + (firstHasEntry ? 1 : 0));
            CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_INVALID_MESSAGE_BODY);
            CHILD_CHECK(QuibJob_GetNumProperties(job, 3035) == (firstHasEntry ? 1 : 0));
            Quib_ReleaseHandle(job);
        }
    });
}

TEST(GuestListingsTest, RefusalsSendNothing)
{
    InChild([] {
        InlineEngine engine;
        GuestVM t;
        struct Case {
            const char *name;
            const char *path;
            uint32 toolsState;
            uint32 replay;
            QuibError error;
        } cases[] = {
            {"no path", NULL, 2, 0, QUIB_E_INVALID_ARG},
            {"bad UTF-8", "/\xff", 2, 0, QUIB_E_INVALID_UTF8_STRING},
            {"replaying", "/d", 2, 0x2, QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY},
            {"tools not installed", "/d", 4, 0, QUIB_E_TOOLS_NOT_RUNNING},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            QuibPropertyList_SetInteger(t.record->propertyCache, 152, c.toolsState);
            t.vm->ruxConnection->recordReplayState = c.replay;
            QuibHandle job = QuibVM_ListDirectoryInGuest(t.handle, c.path, 0, NULL, NULL);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            Quib_ReleaseHandle(job);
            struct pollfd p = {t.peer, POLLIN, 0};
            CHILD_CHECK(poll(&p, 1, 0) == 0);
        }
    });
}

}  // namespace
