/*
 * Loads text or files into a dictionary, changes entries through the typed setters, and compares
 * the exact bytes, messages and entry counts that come back. The DictTest fixture supplies `dict`,
 * which a test may free and replace, along with Load from a buffer, Write to a string and
 * TakePending for the ids of queued messages. Where the message text matters, a test fills
 * Logged() with a newline, calls Msg_Reset(TRUE) and searches the log. Tests that change process
 * limits, privileges or standard input do so in a child process and judge it by its exit status.
 */
#include <gtest/gtest.h>

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dictTestUtil.h"
#include "dictionary.h"
#include "dictionaryInt.h"
#include "panic.h"
#include "fileIO.h"
#include "testSupport.h"

using dicttest::DictTest;
using dicttest::Logged;
using ombrix::test::ReadFile;
using ombrix::test::ExpectChildPassed;
using ombrix::test::kChildSkipped;
using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;
using ombrix::test::TempDir;

namespace {

// The line a write adds for a dictionary whose file named no encoding. It follows the comment
// lines at the top of the file, or comes first when there are none, so expected texts put it in
// front or splice it in.
const char kUtf8Line[] = ".encoding = \"UTF-8\"\n";

// Returns the names in a folder without "." and "..". The order is whatever readdir gives, so
// callers compare just a count or a list of one name.
std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(d);
    return names;
}

using DictionaryTest = DictTest;

}  // namespace

TEST_F(DictionaryTest, UnchangedFileIsWrittenBackByteForByte)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ".encoding = \"UTF-8\"\n"},
        {"a = 1\n", ".encoding = \"UTF-8\"\na = 1\n"},
        {"#!/usr/bin/runner\n# header\n\n a = 1 # note\nb=\"x y\"\n\t \n# mid\nc = |41\n"
         "d =\n",
         "#!/usr/bin/runner\n# header\n.encoding = \"UTF-8\"\n\n a = 1 # note\nb=\"x y\"\n\t \n"
         "# mid\nc = |41\nd =\n"},
        {"x = 1\n.encoding = \"UTF-8\"\ny = \"2\"\n", ".encoding = \"UTF-8\"\nx = 1\ny = \"2\"\n"},
        {"# only a comment", "# only a comment\n.encoding = \"UTF-8\"\n"},
        {"a = \"q # not a comment\"   # a comment\n",
         ".encoding = \"UTF-8\"\na = \"q # not a comment\"   # a comment\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_TRUE(Load(c.in));
        std::string once = Write();
        // The encoding line is the one addition. Spacing, quoting, escapes such as |41 and
        // trailing comments must survive, since a line that was not edited is written from its
        // original bytes.
        EXPECT_EQ(once, c.out);
        // What the writer produced reads and writes back unchanged.
        ASSERT_TRUE(Load(once));
        EXPECT_EQ(Write(), once);
        // Loading and writing without an edit must leave nothing to save, or callers would rewrite
        // files needlessly.
        EXPECT_FALSE(Dictionary_NeedSave(dict));
    }
}

// An edited line is made anew as name = "value", so memsize loses its "# MB" comment and its
// spacing, while the untouched flag line keeps its bytes. A quote inside a value is written as
// |22, its hexadecimal code. New entries go to the end, here after the blank line that stood
// before the removed one.
TEST_F(DictionaryTest, EditsChangeOnlyTheirOwnLines)
{
    ASSERT_TRUE(
        Load("# vm\nmemsize = 512   # MB\nname = 'old'\nflag = \"TRUE\"\n\n"
             "ide0.present = TRUE\n"));
    // The setters take the value first and then the name, which is a printf-style format. Swapping
    // the two still compiles for strings.
    Dict_SetString(dict, "new \"one\"", "name");
    Dict_SetLong(dict, 1024, "memsize");
    Dict_SetBool(dict, TRUE, "added");
    // Names match in any case, so this removes the ide0.present line.
    Dictionary_Unset(dict, "IDE0.present");
    EXPECT_TRUE(Dictionary_NeedSave(dict));
    EXPECT_EQ(Write(),
              "# vm\n.encoding = \"UTF-8\"\nmemsize = \"1024\"\nname = \"new |22one|22\"\n"
              "flag = \"TRUE\"\n\nadded = \"TRUE\"\n");
}

// The first definition wins: "A" is the same name as "a", so its line makes no entry and the load
// returns FALSE. The line is still remembered and written back, so a save after a failed load does
// not lose it.
TEST_F(DictionaryTest, DuplicateNamesFailTheLoadButKeepTheirLines)
{
    EXPECT_FALSE(Load("a = 1\nA = 2\nb = 3\n"));
    // Loads from a buffer have no file to name and use message ids ending in NoFile; loads by path
    // use the ids without it.
    EXPECT_EQ(TakePending(), std::vector<std::string>{"msg.dictionary.alreadyDefinedNoFile"});
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 2);
    // Dict_GetString hands back a copy that the caller frees, unlike Dictionary_GetAsString, whose
    // result the tests do not free.
    char *a = Dict_GetString(dict, NULL, "a");
    EXPECT_STREQ(a, "1");
    free(a);
    EXPECT_EQ(Write(), std::string(kUtf8Line) + "a = 1\nA = 2\nb = 3\n");
}

TEST_F(DictionaryTest, FileMessagesNameTheFileAndLine)
{
    TempDir dir;
    // The text is a std::string with an explicit length where it holds NUL bytes, which a C string
    // would cut short: the length 18 covers "a = 1\n" (6), "# note" (6), the NUL and "junk\n" (5).
    // The message is a format that takes the path.
    struct Case {
        std::string text;
        const char *message;
        // Entries still present after the failed load. Good lines around a bad one count, and
        // encoding lines do not, so two conflicting encoding lines leave 0. In the last case the
        // bad value is found without a line number, and its entry stays.
        int entriesLeft;
    } cases[] = {
        {"a = 1\nfoo bar\nb = 2\n", "File \"%s\" line 2: Syntax error.", 2},
        {"a = 1\nb = 2\nc = \"unterminated\n", "File \"%s\" line 3: Syntax error.", 2},
        {"= value\n", "File \"%s\" line 1: Syntax error.", 0},
        {std::string("a = 1\n\0\0\0\0\n", 10), "File \"%s\" line 2: Syntax error.", 1},
        {std::string("a = 1\n# note\0junk\n", 18), "File \"%s\" line 2: Syntax error.", 1},
        {"a = 1\n\x7F"
         "ELF\x02\x01\x01\n",
         "File \"%s\" line 2: Syntax error.", 1},
        {"a = 1\na = 2\n", "File \"%s\" line 2: Variable \"a\" is already defined.", 1},
        {"a = 1\n.encoding = \"klingon\"\nb = 2\n",
         "File \"%s\" line 2: Character encoding \"klingon\" is not supported.", 2},
        {".encoding = \"UTF-8\"\n.encoding = \"ISO-8859-1\"\n",
         "File \"%s\" line 2: File already has an encoding \"UTF-8\".", 0},
        {".encoding = \"UTF-8\"\na = \"\xFF\"\nb = 1\n",
         "File \"%s\" line 2: Value \"\\xFF\" for variable \"a\" is not valid in encoding "
         "\"UTF-8\".",
         1},
        {"a = \"\xFF\"\n", "File \"%s\": Failed to decode file in the default character encoding.",
         1},
    };
    // The "\x7F" "ELF" literal above is split because 'E' is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::string path = dir.write("config", c.text);
        EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), 0));
        EXPECT_EQ(Dictionary_NumberOfEntries(dict), c.entriesLeft);
        char expected[512];
        snprintf(expected, sizeof expected, c.message, path.c_str());
        // Starting the log with a newline lets a search for "\n[id]" match a message even when it
        // is the first one logged. Msg_Reset(TRUE) then puts the pending messages into the log as
        // formatted text.
        Logged() = "\n";
        Msg_Reset(TRUE);
        EXPECT_NE(Logged().find(expected), std::string::npos) << Logged();
    }
}

TEST_F(DictionaryTest, UnusableLinesAreKeptAndTheRestIsRead)
{
    // Mixes lines that fail in different ways among good ones: six with bad syntax, one whose
    // value is not UTF-8, and one that defines "a" again. The explicit length keeps the NUL bytes
    // in the string.
    std::string junk = std::string("a = 1\nfoo bar\nb = \"open\n\0\0\0\0\n# x\0y\n", 36) +
                       "\x7F"
                       "ELF\x02\x01\n= v\nc = \"\xFF\"\nA = 2\nlast = 3\n";
    TempDir dir;
    std::string path = dir.write("damaged.rux", ".encoding = \"UTF-8\"\n" + junk);
    EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), 0));
    // The ids come in line order, one for each refused line, which shows that reading goes on
    // after every failure.
    EXPECT_EQ(TakePending(),
              (std::vector<std::string>{
                  "msg.dictionary.read.syntaxError", "msg.dictionary.read.syntaxError",
                  "msg.dictionary.read.syntaxError", "msg.dictionary.read.syntaxError",
                  "msg.dictionary.read.syntaxError", "msg.dictionary.read.syntaxError",
                  "msg.dictionary.badEncodedInput", "msg.dictionary.alreadyDefined"}));
    EXPECT_STREQ(Dictionary_GetAsString(dict, "last"), "3");
    // Just "a" and "last" become entries. The value of c is refused because of its encoding and
    // "A" because it is a duplicate.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 2);

    // Saving after the failed load loses nothing: every line comes back byte for byte.
    Dict_SetLong(dict, 4, "last");
    ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
    std::string expected = kUtf8Line + junk;
    // The edited line is the one expected difference: the 8 characters of last = 3 become the
    // quoted form, and the damaged lines around it must match byte for byte.
    expected.replace(expected.find("last = 3"), 8, "last = \"4\"");
    EXPECT_EQ(ReadFile(path), expected);
}

// A value is valid in the file's encoding or the line is refused, whatever bytes the rest of
// its line holds: a line of plain bytes may still unescape to bytes the encoding refuses. By
// path and from a buffer, the same.
TEST_F(DictionaryTest, EncodedValuesAreCheckedWhateverTheirLineHolds)
{
    // In a value, |XX stands for the byte with that hexadecimal code, so a = |C3|A9 is a line of
    // plain ASCII that yields a two-byte character: accepted in UTF-8 and refused in US-ASCII. A
    // bad byte in the comment after the value does no harm. Values are held as UTF-8, so |E9 in
    // ISO-8859-1 reads back as C3 A9.
    struct Case {
        const char *encoding;
        const char *line;
        const char *value;  // NULL: refused
    } cases[] = {
        {"UTF-8", "a = plain", "plain"},
        {"UTF-8", "a = \"\xC3\xA9\"", "\xC3\xA9"},
        {"UTF-8", "a = \"\xFF\"", NULL},
        {"UTF-8", "a = |FF", NULL},
        {"UTF-8", "a = \"x|C3\"", NULL},
        {"UTF-8", "a = |C3|A9", "\xC3\xA9"},
        {"UTF-8", "a = x # \xFF", "x"},
        {"US-ASCII", "a = plain", "plain"},
        {"US-ASCII", "a = |C3|A9", NULL},
        {"US-ASCII", "a = \"\xC3\xA9\"", NULL},
        {"ISO-8859-1", "a = \"\xE9\"", "\xC3\xA9"},
        {"ISO-8859-1", "a = |E9", "\xC3\xA9"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = std::string(".encoding = \"") + c.encoding + "\"\n" + c.line + "\nb = 1\n";
        std::string path = dir.write("enc.rux", text);
        // The two routes must agree on the outcome and on the values, and differ just in the
        // message id.
        for (bool byPath : {true, false}) {
            Bool ok = byPath ? Dictionary_Load(dict, path.c_str(), 0) : Load(text);
            EXPECT_EQ(ok, c.value != NULL);
            EXPECT_EQ(TakePending(),
                      c.value != NULL ? std::vector<std::string>{}
                                      : std::vector<std::string>{
                                            byPath ? "msg.dictionary.badEncodedInput"
                                                   : "msg.dictionary.badEncodedInputNoFile"});
            const char *value = Dictionary_GetAsString(dict, "a");
            // EXPECT_STREQ treats two NULL pointers as equal, so a refused value is checked here
            // too. The next line shows that the line after a refused one is still read.
            EXPECT_STREQ(value, c.value);
            EXPECT_STREQ(Dictionary_GetAsString(dict, "b"), "1");
        }
    }
}

// The lines a file's load keeps, read into blocks far larger than a line, stay whole through
// removals, edits, lines put on top, an append and a write; a load after them writes back only
// its own file's lines. By path and through an open descriptor, the same.
TEST_F(DictionaryTest, KeptLinesStayWholeThroughEditsAndAReload)
{
    // Every kind of line, with every kind of line end, many times over, and a long value.
    std::vector<std::string> lines = {"# head"};
    std::string text = "# head\r\n";
    // A load from a file takes a lone CR as a line end. The load from a buffer does not, and keeps
    // it as a byte of the value.
    const char *ends[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 3000; i++) {
        std::string n = std::to_string(i);
        // In each round the key and esc lines make entries. The KEY line repeats the first name in
        // another case and the last line has no '=', so both are refused but kept.
        std::vector<std::string> block = {
            "key" + n + " = \"value " + n + "\"",
            "",
            "  # note " + n,
            "esc" + n + " = a|41b   # c",
            "KEY" + n + " = \"duplicate\"",
            std::string("junk\0") + n,
        };
        // A value of 100000 bytes, placed midway, makes sure that a line far longer than its
        // neighbours is kept whole among them.
        if (i == 1500) {
            block.push_back("long = \"" + std::string(100000, 'L') + "\"");
        }
        for (size_t j = 0; j < block.size(); j++) {
            lines.push_back(block[j]);
            // A lone CR before the empty line would make a CR LF of its end.
            text += block[j] + (j == 0 ? "\r\n" : ends[(i + j) % 3]);
        }
        if (i == 10) {
            // Goes into the file but not into `lines`, since an unknown name that starts with a
            // dot is dropped rather than kept for the write.
            text += ".meta = dropped\n";
        }
    }
    TempDir dir;
    std::string path = dir.write("kept.rux", text);
    std::string other = dir.write("other.rux", "x = 1\n# tail\n");
    std::string fresh = dir.write("fresh.rux", "only = \"1\"\n");

    for (bool byPath : {true, false}) {
        SCOPED_TRACE(byPath ? "by path" : "by descriptor");
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        if (byPath) {
            // The load fails because of the duplicates and the lines without '=', yet the
            // dictionary is filled and goes on to be edited.
            EXPECT_FALSE(Dictionary_Load(dict, path.c_str(), 0));
        } else {
            ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
                      FILEIO_SUCCESS);
            EXPECT_FALSE(Dictionary_LoadFile(dict, &fd, 0));
            // Closed before any edit or write, so whatever the later steps need must already be in
            // memory.
            FileIO_Close(&fd);
        }
        Msg_Reset(FALSE);
        // Two entries for each of the 3000 rounds plus the long one: 6001.
        EXPECT_EQ(Dictionary_NumberOfEntries(dict), 2 * 3000 + 1);

        Dictionary_Unset(dict, "key7");
        Dictionary_Unset(dict, "esc2999");
        Dict_SetString(dict, "new", "key8");
        const char *header[] = {"# top", NULL};
        Dictionary_SetFileHeader(header, dict);
        EXPECT_TRUE(Dictionary_SetExecPath(dict, "/usr/bin/runner"));
        EXPECT_TRUE(Dictionary_Append(dict, other.c_str(), 0));

        // The order at the top is fixed: the exec path, then the header lines, then the file's own
        // leading comment, then the encoding. lines[0] is "# head" and is already here, so the
        // loop below starts at 1.
        std::string want = "#!/usr/bin/runner\n# top\n# head\n.encoding = \"UTF-8\"\n";
        for (size_t i = 1; i < lines.size(); i++) {
            // rfind with position 0 tests for a prefix. The space after the name keeps "key7 "
            // from matching key70, and the match minds case, so the refused "KEY7" line is still
            // expected although its entry's line is gone.
            if (lines[i].rfind("key7 ", 0) == 0 || lines[i].rfind("esc2999 ", 0) == 0) {
                continue;
            }
            want += (lines[i].rfind("key8 ", 0) == 0 ? "key8 = \"new\"" : lines[i]) + "\n";
        }
        want += "x = 1\n# tail\n";
        EXPECT_EQ(Write(), want);

        // Loading another file replaces everything. No kept line, header or exec path of the first
        // file may show up in the next write.
        ASSERT_TRUE(Dictionary_Load(dict, fresh.c_str(), 0));
        EXPECT_EQ(Write(), std::string(kUtf8Line) + "only = \"1\"\n");
    }
}

// A read that fails part-way (a terminal's master once its other end closed and the bytes it
// wrote were read) keeps the lines that ended before it, whole through a write, reports the
// error at the line it cut short, which is lost, and fails the load.
TEST_F(DictionaryTest, ReadErrorPartWayKeepsTheLinesBeforeIt)
{
    const std::string text = "a = 1\r\n# note\nb = \"x y\"\rc = 3";
    // Runs in a child because it replaces standard input with the terminal.
    int status = RunInChild([&] {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            // A host that offers no terminal pair counts as a skip, not a failure.
            return kChildSkipped;
        }
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        CHILD_REQUIRE(slave >= 0);
        struct termios raw;
        CHILD_REQUIRE(tcgetattr(slave, &raw) == 0);
        // Without raw mode the terminal would alter the bytes on their way, for instance by
        // turning "\n" into "\r\n", and the line ends under test would be lost.
        cfmakeraw(&raw);
        CHILD_REQUIRE(tcsetattr(slave, TCSANOW, &raw) == 0);
        CHILD_REQUIRE(write(slave, text.data(), text.size()) == (ssize_t)text.size());
        // The bytes wait for the master's reads before the other end closes.
        int queued = 0;
        // Waits up to about two seconds, in steps of 1 ms, until every byte can be read from the
        // master. Closing the other end sooner could bring the error before the lines.
        for (int i = 0; i < 2000 && queued < (int)text.size(); i++) {
            CHILD_REQUIRE(ioctl(master, FIONREAD, &queued) == 0);
            usleep(1000);
        }
        CHILD_REQUIRE(queued == (int)text.size());
        close(slave);
        // The path "-" means standard input, which messages name as "<stdin>", so the master takes
        // its place.
        CHILD_REQUIRE(dup2(master, STDIN_FILENO) == STDIN_FILENO);
        close(master);

        CHILD_REQUIRE(!Dictionary_Load(dict, "-", 0));
        Logged() = "\n";
        Msg_Reset(TRUE);
        // The message must start a line of the log, which the newline put there beforehand makes
        // possible even for the first one.
        CHILD_REQUIRE(Logged().find("\n[msg.dictionary.read.readError] File \"<stdin>\" line 4: "
                                    "Input/output error.") != std::string::npos);
        CHILD_REQUIRE(Dictionary_NumberOfEntries(dict) == 2);
        CHILD_REQUIRE(Dictionary_GetAsString(dict, "c") == NULL);
        // The unfinished fourth line is lost, and the CR LF and CR ends come back as "\n".
        CHILD_REQUIRE(Write() == std::string(kUtf8Line) + "a = 1\n# note\nb = \"x y\"\n");
        return 0;
    });
    ExpectChildPassed(status, "no terminal pairs on this host");
}

TEST_F(DictionaryTest, HugeFileRoundTrips)
{
    std::string text;
    for (int i = 1; i <= 100000; i++) {
        // Every tenth line is a comment, so 100000 lines give 90000 keys, and the final line makes
        // 90001.
        text += i % 10 == 0
                    ? "# comment " + std::to_string(i) + "\n"
                    : "key" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    }
    // A single unquoted value of 1 MiB, which no line buffer of ordinary size holds at once.
    text += "last = " + std::string(1 << 20, 'x') + "\n";
    TempDir dir;
    std::string path = dir.write("big", text);
    ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), 0));
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 90001);
    ASSERT_TRUE(Dictionary_Write(dict, path.c_str()));
    // The file starts with a key rather than a comment, so the encoding line comes before
    // everything else, and the rest equals what was read.
    EXPECT_EQ(ReadFile(path), kUtf8Line + text);
}

TEST_F(DictionaryTest, EveryNameIsFoundWhateverTheDictionarySize)
{
    const int kKeys = 50000;
    std::string text;
    for (int i = 0; i < kKeys; i++) {
        text += "item" + std::to_string(i) + ".name = \"" + std::to_string(i) + "\"\n";
    }
    // Repeats item7.name in another case. It must be spotted among 50000 names, and the value
    // stays "7", which the count below checks.
    text += "ITEM7.Name = \"again\"\n";
    EXPECT_FALSE(Load(text));
    EXPECT_EQ(TakePending(), std::vector<std::string>{"msg.dictionary.alreadyDefinedNoFile"});

    // Counts the names whose lookup, in another case, disagrees with what is left.
    auto wrong = [&](auto removed) {
        int count = 0;
        for (int i = 0; i < kKeys; i++) {
            const char *value =
                Dictionary_GetAsString(dict, ("Item" + std::to_string(i) + ".NAME").c_str());
            if (removed(std::to_string(i)) ? value != NULL
                                           : value == NULL || value != std::to_string(i)) {
                count++;
            }
        }
        return count;
    };
    EXPECT_EQ(wrong([](const std::string &) { return false; }), 0);
    // The prefix is matched as text, so item1, item10 and item19999 all go, which is why the
    // predicate tests just the first digit.
    Dictionary_UnsetWithPrefix(dict, "item1");
    EXPECT_EQ(wrong([](const std::string &n) { return n[0] == '1'; }), 0);
    // Puts back a name that the removal took out, to show that a removed name can be made again
    // and found.
    Dict_SetString(dict, "new", "item10.name");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "ITEM10.name"), "new");
}

// Names put anew into an empty dictionary, through each route that makes an entry, while its
// index grows and after a removal rebuilt it: each is made once, under the name as first put,
// and found in any case.
TEST_F(DictionaryTest, NamesPutAnewAreMadeOnceWhileTheIndexGrows)
{
    // Static, so that the lambdas can use it without a capture. A lambda that captures does not
    // convert to the plain function pointer in Case.
    static const int32 zero = 0;
    struct Case {
        const char *route;
        void (*put)(Dictionary *dict, const char *name, int32 value);
    } const cases[] = {
        {"set", [](Dictionary *d, const char *n, int32 v) { Dictionary_Set(d, &v, DICT_LONG, n); }},
        {"put if it differs", [](Dictionary *d, const char *n,
                                 int32 v) { Dictionary_PutIfDiffers(d, &zero, &v, DICT_LONG, n); }},
        {"get, then set",
         [](Dictionary *d, const char *n, int32 v) {
             // The read records a default under this name, and the set must then turn that same
             // entry into a real one instead of making a second.
             Dictionary_Get(d, &zero, DICT_LONG, n);
             Dictionary_Set(d, &v, DICT_LONG, n);
         }},
    };
    const int kNames = 3000;  // past the index's first four sizes
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        // Each route starts with a new dictionary, so that the index grows from its first size
        // again.
        Dictionary_Free(dict);
        dict = Dictionary_Create();
        std::string expected = kUtf8Line;
        for (int i = 0; i < kNames; i++) {
            if (i == kNames / 2) {
                Dictionary_UnsetWithPrefix(dict, "none.");  // removes nothing, rebuilds the index
            }
            std::string name = "Dev" + std::to_string(i) + ".Key";
            // Values start at 1, so none equals the zero default, and "put if it differs" stores
            // every one.
            c.put(dict, name.c_str(), i + 1);
            // The same name in another case finds the entry just made.
            std::string lower = "dev" + std::to_string(i) + ".key";
            c.put(dict, lower.c_str(), i + 1);
            // The name is written as it was first put, "Dev0.Key", although the second put spelled
            // it "dev0.key".
            expected += name + " = \"" + std::to_string(i + 1) + "\"\n";
        }
        // There were 6000 puts, but the second of each pair must find the entry of the first.
        EXPECT_EQ(Dictionary_NumberOfEntries(dict), kNames);
        int wrong = 0;
        for (int i = 0; i < kNames; i++) {
            const char *value =
                Dictionary_GetAsString(dict, ("DEV" + std::to_string(i) + ".KEY").c_str());
            wrong += value == NULL || value != std::to_string(i + 1);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Write(), expected);
    }
}

// A name is hashed a word or two at a time, its last bytes gathered by its length, and
// compared by its length and bytes before any case is folded: a name of any length (kept in its
// entry or apart) is found in any case, and one differing from it in a single letter, one byte
// shorter or one longer is not.
TEST_F(DictionaryTest, ANameIsFoundInAnyCaseWhateverItsLength)
{
    for (size_t len = 1; len <= 70; len++) {
        std::string name, lower, upper;
        for (size_t i = 0; i < len; i++) {
            char c = (char)('a' + i % 26);
            // Every third letter from the second is a capital, so a length of 5 gives "aBcdE". The
            // stored spelling then differs from both the lower and the upper lookup once it has
            // two letters.
            name += i % 3 == 1 ? (char)(c - 'a' + 'A') : c;
            lower += c;
            upper += (char)(c - 'a' + 'A');
        }
        SCOPED_TRACE(name);
        // The name also serves as the value, so a lookup that hits the wrong entry shows itself.
        // Names are passed through "%s" because the argument is a format.
        Dict_SetString(dict, name.c_str(), "%s", name.c_str());
        EXPECT_STREQ(Dictionary_GetAsString(dict, lower.c_str()), name.c_str());
        EXPECT_STREQ(Dictionary_GetAsString(dict, upper.c_str()), name.c_str());
        for (size_t at : {(size_t)0, len / 2, len - 1}) {
            std::string other = lower;
            // Moves one letter to its neighbour, at the first, middle and last place in turn. 'z'
            // goes back to 'y' so that the result stays a letter and not '{', which can share a
            // hash with '['.
            other[at] = other[at] == 'z' ? 'y' : (char)(other[at] + 1);
            EXPECT_EQ(Dictionary_GetAsString(dict, other.c_str()), nullptr) << other;
        }
        // The lengths just below and above the stored name. For a name of one letter the shorter
        // one is empty and must simply not be found.
        for (const std::string &other : {name.substr(0, len - 1), name + "a", upper + "A"}) {
            EXPECT_EQ(Dictionary_GetAsString(dict, other.c_str()), nullptr) << other;
        }
        Dictionary_Unset(dict, name.c_str());  // the next length's shorter name is this one
    }
}

// Names whose hash folds bytes that the compare does not ('@' and '`', '[' and '{', '\\' and
// '|', '^' and '~'), so that they share a hash: the compare alone tells them apart, at any
// length and whichever is spelt in another case.
TEST_F(DictionaryTest, NamesSharingAHashAreToldApart)
{
    // The two characters in each pair differ just in the bit 0x20 that also separates letter
    // cases, as '@' (0x40) and '`' (0x60) do. A hash that folds case by that bit cannot tell them
    // apart.
    const struct {
        const char *first;
        const char *second;
    } cases[] = {
        {"a@b", "a`b"},
        {"ethernet[0].virtualDev", "ethernet{0}.virtualDev"},
        {"Path\\Of.Some.Device.Longer.Than.The.Room.Of.An.Entry.x", "Path|Of.Some.Device.Longer."
                                                                   "Than.The.Room.Of.An.Entry.x"},
        {"m^n.key", "m~n.key"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Dict_SetString(dict, "1", "%s", c.first);
        // Asked before the second name exists. A lookup that trusted the hash alone would return
        // the first entry here.
        EXPECT_EQ(Dictionary_GetAsString(dict, c.second), nullptr);
        Dict_SetString(dict, "2", "%s", c.second);
        std::string upper = c.first;
        for (char &ch : upper) {
            // toupper leaves the special characters as they are, so the spelling changes but the
            // pair stays distinct. The cast is needed because toupper is undefined for negative
            // char values.
            ch = (char)toupper((unsigned char)ch);
        }
        EXPECT_STREQ(Dictionary_GetAsString(dict, c.first), "1");
        EXPECT_STREQ(Dictionary_GetAsString(dict, upper.c_str()), "1");
        EXPECT_STREQ(Dictionary_GetAsString(dict, c.second), "2");
    }
    // The dictionary is not cleared between cases, so the four pairs add up to 8 entries.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 8);
}

// The same for names of every length whose one such byte lies anywhere: the compare of their
// bytes finds the one that differs wherever its words fall.
TEST_F(DictionaryTest, NamesSharingAHashDifferingAnywhereAreToldApart)
{
    int wrong = 0;
    for (size_t len = 1; len <= 70; len++) {
        // Goes through each place in each length, 1 + 2 + ... + 70 = 2485 pairs, so the differing
        // byte falls everywhere a word-wise compare could divide the name.
        for (size_t at = 0; at < len; at++) {
            std::string first(len, 'k'), second(len, 'k');
            first[at] = '@';
            second[at] = '`';
            // Leaves just the current pair in play, so that the first lookup of `second` must find
            // nothing.
            Dictionary_Clear(dict);
            Dict_SetString(dict, "1", "%s", first.c_str());
            wrong += Dictionary_GetAsString(dict, second.c_str()) != nullptr;
            Dict_SetString(dict, "2", "%s", second.c_str());
            const char *readFirst = Dictionary_GetAsString(dict, first.c_str());
            const char *readSecond = Dictionary_GetAsString(dict, second.c_str());
            wrong += readFirst == nullptr || strcmp(readFirst, "1") != 0;
            wrong += readSecond == nullptr || strcmp(readSecond, "2") != 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Entries made after others were removed take none of their state, whatever the length of
// their names.
TEST_F(DictionaryTest, EntriesMadeAfterRemovalsStartAfresh)
{
    ASSERT_TRUE(Load("x = \"0\"\n"));
    // Lengths 39, 40, 43 and 1, so that names of quite different sizes are removed and then made
    // again.
    const std::string names[] = {std::string(39, 'a'), std::string(40, 'b'),
                                 std::string(41, 'c') + ".d", "v"};
    const char *one = "1";
    for (const std::string &name : names) {
        // The version flag is state that the later entries must not inherit. For strings
        // Dictionary_Set takes the address of the pointer, not the pointer itself.
        Dictionary_Set(dict, &one, DICT_STRING | DICT_VERSIONSPEC, name.c_str());
    }
    for (const std::string &name : names) {
        Dictionary_Unset(dict, name.c_str());
    }
    std::string expected = std::string(kUtf8Line) + "x = \"0\"\n";
    // Made again in reverse order and in capitals, so the result shows whether an old spelling, an
    // old value or an old place in the file has come back.
    for (int i = 3; i >= 0; i--) {
        std::string upper = names[i];
        for (char &c : upper) {
            c = (char)toupper((unsigned char)c);
        }
        Dict_SetString(dict, "2", "%s", upper.c_str());
        expected += upper + " = \"2\"\n";
        EXPECT_STREQ(Dictionary_GetAsString(dict, names[i].c_str()), "2") << names[i];
    }
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 5);
    // The new entries follow x in the order of their second making, under their new spelling.
    EXPECT_EQ(Write(), expected);
}

TEST_F(DictionaryTest, LateEncodingLineConvertsEarlierValues)
{
    // The value of x is read before the encoding is known. When the encoding line arrives the
    // earlier value has to be converted too, so E9 becomes C3 A9 in memory.
    ASSERT_TRUE(Load("x = \"caf\xE9\"\n.encoding = \"ISO-8859-1\"\ny = \"\xE0\"\n"));
    EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_ISO_8859_1);
    char *x = Dict_GetString(dict, NULL, "x");
    char *y = Dict_GetString(dict, NULL, "y");
    EXPECT_STREQ(x, "caf\xC3\xA9");
    EXPECT_STREQ(y, "\xC3\xA0");
    free(x);
    free(y);
    // The encoding line moves to the top, while the two value lines keep their original ISO-8859-1
    // bytes because neither was edited.
    EXPECT_EQ(Write(), ".encoding = \"ISO-8859-1\"\nx = \"caf\xE9\"\ny = \"\xE0\"\n");

    Dict_SetString(dict, "\xC3\xA9t\xC3\xA9", "x");  // modified: converted on the way out
    EXPECT_EQ(Write(), ".encoding = \"ISO-8859-1\"\nx = \"\xE9t\xE9\"\ny = \"\xE0\"\n");
}

TEST_F(DictionaryTest, UnrepresentableValueUpgradesTheFileToUtf8)
{
    // The euro sign exists in windows-1252 but the Chinese character does not, so one value is
    // enough to force the whole file into UTF-8.
    ASSERT_TRUE(Load("# c\n.encoding = \"windows-1252\"\nx = \"caf\xE9\"\nn = 5\n"));
    Dict_SetString(dict, "\xE2\x82\xAC and \xE4\xB8\xAD", "x");  // Chinese is not in 1252
    // Every text entry is written anew in the new encoding.
    EXPECT_EQ(Write(),
              "# c\n.encoding = \"UTF-8\"\nx = \"\xE2\x82\xAC and \xE4\xB8\xAD\"\nn = \"5\"\n");
    EXPECT_NE(Logged().find("Dictionary_WriteToBuffer: upgrading encoding from windows-1252 to "
                            "UTF-8"),
              std::string::npos);
    // The upgrade happens during the write and stays in the dictionary, so later writes use UTF-8
    // as well.
    EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);
}

TEST_F(DictionaryTest, ByteOrderMarkMeansUtf8)
{
    TempDir dir;
    std::string withBOM = dir.write("bom", "\xEF\xBB\xBFx = \"\xC3\xA9\"\n");
    // The mark outranks the default encoding passed in. It is also not part of the first name,
    // since "x" is found.
    ASSERT_TRUE(
        Dictionary_LoadWithDefaultEncoding(dict, withBOM.c_str(), 0, STRING_ENCODING_ISO_8859_1));
    EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);
    EXPECT_STREQ(Dictionary_GetAsString(dict, "x"), "\xC3\xA9");

    std::string without = dir.write("plain", "x = \"\xC3\xA9\"\n");
    ASSERT_TRUE(
        Dictionary_LoadWithDefaultEncoding(dict, without.c_str(), 0, STRING_ENCODING_ISO_8859_1));
    EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_ISO_8859_1);
    // Without the mark the same two bytes are two ISO-8859-1 characters: C3 becomes C3 83 and A9
    // becomes C2 A9.
    EXPECT_STREQ(Dictionary_GetAsString(dict, "x"), "\xC3\x83\xC2\xA9");
}

TEST_F(DictionaryTest, MetavariablesAreLoggedAndDropped)
{
    ASSERT_TRUE(Load("config.encoding = \"UTF-8\"\n.tools = \"x\"\na = 1\n"));
    // A load from a buffer has no file name, hence the empty quotes in the message.
    EXPECT_NE(Logged().find("DictionaryParseReadLine: \"\" line 2: unrecognized metavariable "
                            "\".tools\""),
              std::string::npos);
    // Neither config.encoding nor .tools counts as an entry, and neither is written back under its
    // own name.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 1);
    EXPECT_EQ(Write(), std::string(kUtf8Line) + "a = 1\n");
}

TEST_F(DictionaryTest, BufferLoadHandlesCrLfAndRestoresTheText)
{
    // The load takes a writable buffer, so the text is an array and not a literal. The comparison
    // after the load shows that the caller gets its text back unaltered, CR bytes included.
    char text[] = "a = 1\r\nb = \"two\"\r\nc = 3\rd\n";
    ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, text, 0, FALSE));
    EXPECT_STREQ(text, "a = 1\r\nb = \"two\"\r\nc = 3\rd\n");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "a"), "1");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "b"), "two");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "c"), "3\rd");  // a lone CR is a value byte

    char good[] = "a = 1\r\nb = 2\r\n";
    ASSERT_TRUE(Dictionary_LoadFromBuffer(dict, good, 0, FALSE));
    EXPECT_STREQ(Dictionary_GetAsString(dict, "b"), "2");
    // CR LF ends are read as line ends and written back as plain "\n".
    EXPECT_EQ(Write(), std::string(kUtf8Line) + "a = 1\nb = 2\n");
}

TEST_F(DictionaryTest, NewDictionaryWritesItsRealEntriesInCreationOrder)
{
    EXPECT_EQ(Write(), kUtf8Line);
    Dict_SetString(dict, "z", "zeta");
    // Reading an absent name records its default. Such an entry exists in the dictionary but is
    // not written.
    Dict_GetBool(dict, TRUE, "recorded.default");
    Dict_SetLong(dict, -3, "alpha");
    Dict_SetDouble(dict, 0.5, "half");
    // 1 << 40 is 1099511627776, past 32 bits, so it would come out wrong if it went through the
    // long type.
    Dict_SetInt64(dict, 1LL << 40, "big");
    Dict_SetLong(dict, INT32_MIN, "low");
    Dict_SetInt64(dict, INT64_MIN, "lowest");
    int32 tri = -1;
    // A tristate of -1 is written as the word DEFAULT, although it is a real entry and not a
    // recorded default.
    Dictionary_Set(dict, &tri, DICT_TRISTATE, "tri");
    // What this sets does not appear in the output below either, so it is not treated as a change
    // to save.
    Dictionary_RestoreFromString(dict, "restored=level two");
    EXPECT_EQ(Write(), std::string(kUtf8Line) +
                           "zeta = \"z\"\nalpha = \"-3\"\nhalf = \"0.5\"\nbig = \"1099511627776\"\n"
                           "low = \"-2147483648\"\nlowest = \"-9223372036854775808\"\n"
                           "tri = \"DEFAULT\"\n");
}

// A new dictionary writes its version entries first, in the order they were made, wherever
// they were made among the others, then the others in theirs; defaults are not written.
TEST_F(DictionaryTest, NewDictionaryWritesItsVersionEntriesFirst)
{
    const struct {
        const char *made;  // v: version entry, e: entry, d: default; each named by its place
        const char *written;
    } cases[] = {
        {"", ""},
        {"v", "v0 = \"0\"\n"},
        {"vve", "v0 = \"0\"\nv1 = \"1\"\ne2 = \"2\"\n"},
        {"eev", "v2 = \"2\"\ne0 = \"0\"\ne1 = \"1\"\n"},
        {"vevdev", "v0 = \"0\"\nv2 = \"2\"\nv5 = \"5\"\ne1 = \"1\"\ne4 = \"4\"\n"},
        {"dde", "e2 = \"2\"\n"},
    };
    for (const auto &c : cases) {
        Dictionary_Free(dict);
        dict = Dictionary_Create();
        for (size_t i = 0; c.made[i] != '\0'; i++) {
            // The name is the letter and its place, and the value is the place. "vevdev" thus
            // makes v0, e1, v2, d3, e4 and v5, and is written as v0, v2, v5, e1, e4, with d3 left
            // out.
            std::string name = std::string(1, c.made[i]) + std::to_string(i);
            std::string value = std::to_string(i);
            const char *text = value.c_str();
            if (c.made[i] == 'v') {
                Dictionary_Set(dict, &text, DICT_STRING | DICT_VERSIONSPEC, name.c_str());
            } else if (c.made[i] == 'e') {
                Dictionary_Set(dict, &text, DICT_STRING, name.c_str());
            } else {
                // A read that finds nothing records the given text as a default, which makes the
                // "d" entries.
                Dictionary_Get(dict, &text, DICT_STRING, name.c_str());
            }
        }
        EXPECT_EQ(Write(), std::string(kUtf8Line) + c.written) << c.made;
    }
}

// Short names and texts are kept inside their entry: names and values of every length around
// that room, each value replaced by longer and shorter ones, narrowed to a number and back,
// removed, and converted by a later encoding line, read and written as they were set.
TEST_F(DictionaryTest, TextsOfEveryLengthAroundAnEntrysRoomKeepTheirValues)
{
    const size_t nameLengths[] = {1, 20, 54, 55, 56, 57, 90};
    // The values go up through the lengths of interest and end at 3, so the last step shrinks a
    // text of 120 bytes, and each name finishes with "vvv".
    const size_t valueLengths[] = {0, 1, 2, 30, 35, 36, 37, 55, 56, 120, 3};
    std::string expected = kUtf8Line;
    int n = 0;
    for (size_t nameLength : nameLengths) {
        // The last letter tells the names apart: the length 1 gives "a", and the length 20 gives
        // nineteen 'n' and a "b".
        std::string name = std::string(nameLength - 1, 'n') + (char)('a' + n++);
        std::string value;
        for (size_t valueLength : valueLengths) {
            value = std::string(valueLength, 'v');
            // Even lengths go through the formatted setter and odd ones through "name=value", so
            // both ways of storing a text meet the sizes around the limit.
            if (valueLength % 2 == 0) {
                Dict_SetString(dict, value.c_str(), "%s", name.c_str());
            } else {
                Dictionary_SetFromString(dict, (name + "=" + value).c_str());
            }
            char *read = Dict_GetString(dict, NULL, "%s", name.c_str());
            EXPECT_EQ(std::string(read), value) << nameLength << "/" << valueLength;
            free(read);
        }
        expected += name + " = \"" + value + "\"\n";
    }
    // A text narrowed to a number and set again; a default recorded by a read; a removal.
    Dictionary_SetFromString(dict, "number=12");
    // Reading the text as a number narrows the entry's type. Setting a string again must then turn
    // it back into text.
    EXPECT_EQ(Dict_GetLong(dict, 0, "number"), 12);
    Dict_SetString(dict, "thirteen", "number");
    EXPECT_EQ(Dict_GetLong(dict, 7, "absent"), 7);
    char *defaulted = Dict_GetString(dict, "default text", "absent.text");
    EXPECT_STREQ(defaulted, "default text");
    free(defaulted);
    Dict_SetString(dict, "gone", "removed");
    Dict_Unset(dict, "removed");
    expected += "number = \"thirteen\"\n";

    // Values set before the file's encoding line are converted when it is read.
    ASSERT_TRUE(Load(".encoding = \"ISO-8859-1\"\nlate = \"\xE0\"\n", 0, TRUE));
    char *read = Dict_GetString(dict, NULL, "%s", "nnnnnnnnnnnnnnnnnnnb");
    EXPECT_EQ(std::string(read), "vvv");
    free(read);
    // The third argument of Load keeps the entries that were there. The file's own line comes
    // first and the earlier entries follow in the order they were made, now under the file's
    // encoding instead of UTF-8.
    EXPECT_EQ(Write(), ".encoding = \"ISO-8859-1\"\nlate = \"\xE0\"\n" +
                           expected.substr(strlen(kUtf8Line)));
}

TEST_F(DictionaryTest, AFilesTextsOfEveryLengthAroundAnEntrysRoomLoadAndChange)
{
    // Each name and value length around the entry's room, read from a file as it stands and
    // then half of them set again, one removed: the lines not changed are written back as they
    // were read.
    const size_t nameLengths[] = {1, 54, 55, 56, 90};
    const size_t valueLengths[] = {0, 1, 30, 55, 56, 120};
    std::string file, expected = kUtf8Line;
    std::vector<std::pair<std::string, std::string>> entries;
    int n = 0;
    for (size_t nameLength : nameLengths) {
        for (size_t valueLength : valueLengths) {
            // There are 30 names, so the letters wrap after 26. Those that share a letter have
            // lengths 1 and 90 and stay distinct.
            std::string name = std::string(nameLength - 1, 'n') + (char)('a' + n++ % 26);
            std::string value(valueLength, 'v');
            // The tab, the double space and the trailing comment are things a rewritten line would
            // lose, so they show which lines were kept.
            file += name + " =\t\"" + value + "\"  # kept\n";
            entries.emplace_back(name, value);
        }
    }
    // Escapes make the stored text differ from the bytes on the line: |7C is '|' and |22 is a
    // quote, giving a|b". The line must still be written back in its escaped form.
    file += "escaped = \"a|7Cb|22\"\n";
    entries.emplace_back("escaped", "a|b\"");
    TempDir dir;
    std::string path = dir.write("texts.rux", file);
    ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), 0));
    for (const auto &[name, value] : entries) {
        char *read = Dict_GetString(dict, NULL, "%s", name.c_str());
        ASSERT_NE(read, nullptr) << name;
        EXPECT_EQ(std::string(read), value) << name.size() << "/" << value.size();
        free(read);
    }
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string &name = entries[i].first;
        std::string line = name + " =\t\"" + entries[i].second + "\"  # kept\n";
        if (name == "escaped") {
            line = "escaped = \"a|7Cb|22\"\n";
        }
        if (i == 3) {
            Dict_Unset(dict, "%s", name.c_str());
            continue;
        }
        if (i % 2 == 1) {
            // Picks the new length from another entry, so that some texts grow and others shrink.
            // For i = 1 it is entry 7, whose value has 1 byte, so the new one is "ww".
            std::string value(entries[(i * 7) % entries.size()].second.size() + 1, 'w');
            Dict_SetString(dict, value.c_str(), "%s", name.c_str());
            line = name + " = \"" + value + "\"\n";
        }
        expected += line;
    }
    EXPECT_EQ(Write(), expected);
}

TEST_F(DictionaryTest, AppendKeepsWhatWasThere)
{
    TempDir dir;
    std::string first = dir.write("first", "a = 1\nb = 2\n");
    std::string second = dir.write("second", "c = 3\nb = 4\n");
    ASSERT_TRUE(Dictionary_Load(dict, first.c_str(), 0));
    // The duplicate b fails the append and keeps its first value, but c is still taken from the
    // same file.
    EXPECT_FALSE(Dictionary_Append(dict, second.c_str(), 2));
    EXPECT_EQ(TakePending(), std::vector<std::string>{"msg.dictionary.alreadyDefined"});
    EXPECT_STREQ(Dictionary_GetAsString(dict, "b"), "2");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "c"), "3");
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 3);
}

// A file appended to a dictionary that holds entries already, some of them recorded defaults:
// the index made ready for the file's lines at once keeps finding what was there, in any case,
// and tells the names the file defines again.
TEST_F(DictionaryTest, AFileAppendedFindsTheEntriesThereBeforeIt)
{
    const int kBefore = 300, kFile = 5000;
    for (int i = 0; i < kBefore; i++) {
        std::string name = "before" + std::to_string(i);
        // Even numbers are set for real and odd ones are recorded as defaults by a read, so the
        // index holds both kinds before the file arrives.
        if (i % 2 == 0) {
            Dict_SetLong(dict, i, "%s", name.c_str());
        } else {
            EXPECT_EQ(Dict_GetLong(dict, i, "%s", name.c_str()), i);  // a default recorded
        }
    }
    // before7 exists just as a recorded default, yet it counts as defined: the line is refused and
    // the value stays 7.
    std::string file = "BEFORE7 = \"again\"\n";
    for (int i = 0; i < kFile; i++) {
        file += "file" + std::to_string(i) + " = \"" + std::to_string(i) + "\"\n";
    }
    TempDir dir;
    std::string path = dir.write("appended.rux", file);
    EXPECT_FALSE(Dictionary_Append(dict, path.c_str(), 0));
    EXPECT_EQ(TakePending(), std::vector<std::string>{"msg.dictionary.alreadyDefined"});
    // The count includes recorded defaults: 300 entries from before and 5000 from the file. The
    // refused line adds none.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), kBefore + kFile);
    int wrong = 0;
    for (int i = 0; i < kBefore; i++) {
        const char *value = Dictionary_GetAsString(dict, ("BeFoRe" + std::to_string(i)).c_str());
        wrong += value == NULL || value != std::to_string(i);
    }
    for (int i = 0; i < kFile; i++) {
        const char *value = Dictionary_GetAsString(dict, ("FILE" + std::to_string(i)).c_str());
        wrong += value == NULL || value != std::to_string(i);
    }
    EXPECT_EQ(wrong, 0);
}

// A text set from a part of the entry's own text, which lies in the same room it moves into.
TEST_F(DictionaryTest, ATextSetFromPartOfItselfKeepsThatPart)
{
    for (size_t len = 1; len < 54; len++) {
        // For a length of 1 the skips are 1, 0 and 0, which covers the empty remainder and the
        // whole text set onto itself.
        for (size_t skip : {(size_t)1, len / 2, len - 1}) {
            std::string text;
            for (size_t i = 0; i < len; i++) {
                text += (char)('a' + i % 26);
            }
            Dict_SetString(dict, text.c_str(), "n");
            // Points into the text the entry holds, not into a copy. The set has to read the
            // source correctly while it overwrites the same storage, even where the two overlap.
            const char *part = Dictionary_GetAsString(dict, "n") + skip;
            Dictionary_Set(dict, &part, DICT_STRING, "n");
            EXPECT_STREQ(Dictionary_GetAsString(dict, "n"), text.substr(skip).c_str())
                << len << "/" << skip;
        }
    }
}

TEST_F(DictionaryTest, FailedOpenLeavesTheDictionaryAlone)
{
    TempDir dir;
    ASSERT_TRUE(Load("kept = 1\n"));
    // A missing file and a folder fail before the old content is dropped, each with its own
    // message, so the entry loaded above survives.
    EXPECT_FALSE(Dictionary_Load(dict, dir.file("missing").c_str(), 0));
    EXPECT_FALSE(Dictionary_Load(dict, dir.path().c_str(), 0));
    EXPECT_EQ(TakePending(), (std::vector<std::string>{"msg.dictionary.load.openFailed",
                                                       "msg.dictionary.load.isDirectory"}));
    EXPECT_STREQ(Dictionary_GetAsString(dict, "kept"), "1");
    // A NULL path is not an error: the load succeeds and leaves the dictionary empty.
    EXPECT_TRUE(Dictionary_Load(dict, NULL, 0));
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 0);
}

TEST_F(DictionaryTest, ExecPathAndHeaderAreAddedOnce)
{
    ASSERT_TRUE(Load("a = 1\n"));
    const char *header[] = {"# first", "# second", NULL};
    Dictionary_SetFileHeader(header, dict);
    // Setting the same header again must not add its lines twice. The array ends with NULL, which
    // is how its length is known.
    Dictionary_SetFileHeader(header, dict);
    EXPECT_TRUE(Dictionary_SetExecPath(dict, "/usr/bin/player"));
    // Once a "#!" line is there, a second path is refused and the first one stays.
    EXPECT_FALSE(Dictionary_SetExecPath(dict, "/usr/bin/other"));
    EXPECT_EQ(Write(), "#!/usr/bin/player\n# first\n# second\n.encoding = \"UTF-8\"\na = 1\n");

    Dictionary *empty = Dictionary_Create();
    Dictionary_SetFileHeader(header, empty);
    Dict_SetString(empty, "v", "k");
    char *buf;
    size_t size;
    // The buffer belongs to the caller, who frees it. It ends with a NUL, as the string comparison
    // below needs.
    ASSERT_TRUE(Dictionary_WriteToBuffer(empty, FALSE, &buf, &size));
    EXPECT_STREQ(buf, "# first\n# second\n.encoding = \"UTF-8\"\nk = \"v\"\n");
    free(buf);
    Dictionary_Free(empty);
}

TEST_F(DictionaryTest, MakeExecutableFollowsReadPermission)
{
    TempDir dir;
    std::string path = dir.write("script", "a = 1\n");
    chmod(path.c_str(), 0640);
    EXPECT_TRUE(Dictionary_MakeExecutable(path.c_str()));
    struct stat st;
    stat(path.c_str(), &st);
    // Execute permission is given where read permission is: 0640 becomes 0750, and others, who
    // cannot read, get nothing. The mask removes the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_FALSE(Dictionary_MakeExecutable(dir.file("missing").c_str()));
    EXPECT_NE(Logged().find("Dictionary_MakeExecutable: cannot stat configuration file"),
              std::string::npos);
}

TEST_F(DictionaryTest, WriteReplacesTheFileKeepingModeAndLinks)
{
    TempDir dir;
    std::string path = dir.write("vm.rux", "# mine\na = 1\n");
    chmod(path.c_str(), 0640);
    std::string link = dir.file("link.rux");
    // The link's target is relative, so it is resolved from the folder that holds the link.
    ASSERT_EQ(symlink("vm.rux", link.c_str()), 0);

    ASSERT_TRUE(Dictionary_Load(dict, link.c_str(), 0));
    Dict_SetString(dict, "2", "b");
    // Written through the link: the file it points to gets the new text, and the link must remain
    // a link.
    ASSERT_TRUE(Dictionary_Write(dict, link.c_str()));
    EXPECT_EQ(ReadFile(path), "# mine\n.encoding = \"UTF-8\"\na = 1\nb = \"2\"\n");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it to the file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The replaced file has to carry the old file's mode and not the one a new file would get.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ListDir(dir.path()).size(), 2u);  // no temporary file left

    std::string fresh = dir.file("new.rux");
    ASSERT_TRUE(Dictionary_WriteSync(dict, fresh.c_str()));
    EXPECT_EQ(ReadFile(fresh), ReadFile(path));

    // A folder that does not exist and a folder given as the file both fail with the same message
    // id.
    EXPECT_FALSE(Dictionary_Write(dict, dir.file("no/such/folder/x").c_str()));
    EXPECT_FALSE(Dictionary_Write(dict, dir.path().c_str()));
    EXPECT_EQ(TakePending(),
              (std::vector<std::string>{"msg.dictionary.open", "msg.dictionary.open"}));
}

TEST_F(DictionaryTest, WriteIntoReadOnlyFolderLeavesTheFileAlone)
{
    TempDir dir;
    // Lets the unprivileged child pass through the folder to reach the file.
    chmod(dir.path().c_str(), 0755);
    std::string folder = dir.file("ro");
    mkdir(folder.c_str(), 0755);
    std::string path = dir.write("ro/config", "a = 1\n");
    chmod(path.c_str(), 0666);  // the file itself may be written
    // With no write permission on the folder no other file can be put in place of this one, so the
    // write has to fail although the file itself is writable.
    chmod(folder.c_str(), 0555);

    // Root is not held back by permission bits, so the check needs a process without privileges.
    // The return values 1 to 4 tell which step failed.
    int status = RunUnprivileged([&] {
        Dictionary *d = Dictionary_Create();
        if (!Dictionary_Load(d, path.c_str(), 0)) {
            return 1;
        }
        Dict_SetString(d, "changed", "a");
        if (Dictionary_Write(d, path.c_str())) {
            return 2;
        }
        Logged() = "\n";
        Msg_Reset(TRUE);
        if (Logged().find("[msg.dictionary.permissions] Access to \"" + path + "\" failed") ==
            std::string::npos) {
            return 3;
        }
        return ReadFile(path) == "a = 1\n" ? 0 : 4;
    });
    // Gives back write permission, which is needed to remove what the folder holds.
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{"config"});
}

TEST_F(DictionaryTest, ReadOnlyFileIsNotReplaced)
{
    TempDir dir;
    // The folder allows everything, so the refusal can come just from the file's own mode: a write
    // that merely renamed a new file over it would succeed.
    chmod(dir.path().c_str(), 0777);
    std::string path = dir.write("config", "a = 1\n");
    chmod(path.c_str(), 0444);
    int status = RunUnprivileged([&] {
        Dictionary *d = Dictionary_Create();
        Dict_SetString(d, "x", "a");
        return Dictionary_Write(d, path.c_str()) ? 1 : 0;
    });
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), "a = 1\n");
}

TEST_F(DictionaryTest, FailedWriteOnFullDiskKeepsTheOldFile)
{
    TempDir dir;
    std::string old = "a = 1\n";
    std::string path = dir.write("config", old);
    int status = RunInChild([&] {
        // By default the signal would kill the process when the limit is reached. Ignored, the
        // write fails with an error that the dictionary can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};  // files cannot grow past 1000 bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        Dictionary *d = Dictionary_Create();
        // A thousand lines are far more than the 1000 bytes allowed.
        for (int i = 0; i < 1000; i++) {
            Dict_SetLong(d, i, "entry%d", i);
        }
        if (Dictionary_Write(d, path.c_str())) {
            return 1;
        }
        Logged() = "\n";
        Msg_Reset(TRUE);
        // Buffered output may meet the limit during a write or not until the flush, so either
        // message is accepted.
        return Logged().find("[msg.dictionary.write] Error writing to configuration file") !=
                           std::string::npos ||
                       Logged().find("[msg.dictionary.flush]") != std::string::npos
                   ? 0
                   : 2;
    });
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), old);
    // Just the old file may remain: a failed write must remove any temporary file it made.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"config"});
}

TEST_F(DictionaryTest, CrashDuringWritesLeavesAWholeFile)
{
    TempDir dir;
    std::string path = dir.file("config");
    // Builds the complete text of the file for one version. The two texts differ in every entry,
    // so a mixture or a cut-off file equals neither.
    auto textOf = [](int version) {
        std::string text = kUtf8Line;
        for (int i = 0; i < 2000; i++) {
            text += "entry" + std::to_string(i) + " = \"" + std::to_string(version) + "\"\n";
        }
        return text;
    };
    std::string versions[2] = {textOf(0), textOf(1)};
    Dictionary *d = Dictionary_Create();
    for (int i = 0; i < 2000; i++) {
        Dict_SetLong(d, 0, "entry%d", i);
    }
    ASSERT_TRUE(Dictionary_Write(d, path.c_str()));

    for (int round = 0; round < 10; round++) {
        // The child works on its own copy of the dictionary, so the parent's stays at version 0 in
        // every round. The child never leaves its loop and ends just by the kill.
        pid_t child = fork();
        if (child == 0) {
            for (int version = 1;; version ^= 1) {
                for (int i = 0; i < 2000; i++) {
                    Dict_SetLong(d, version, "entry%d", i);
                }
                Dictionary_Write(d, path.c_str());
            }
        }
        // Waits from 2 ms in the first round to 29 ms in the last, so that the kill strikes at
        // different points of a write.
        usleep(2000 + 3000 * round);
        kill(child, SIGKILL);
        // Waits until the child is gone, so that nothing changes the file while it is read.
        waitpid(child, NULL, 0);
        std::string now = ReadFile(path);
        EXPECT_TRUE(now == versions[0] || now == versions[1]) << "round " << round;
    }
    Dictionary_Free(d);
}

TEST_F(DictionaryTest, LogNotDefaultHidesKeys)
{
    ASSERT_TRUE(
        Load("displayName = \"vm\"\ndataFileKey = \"secret1\"\nremote.key = \"secret2\"\n"
             ".KEY = x\nKEY.KEY = \"secret3\"\nannotation = \"notes\"\n"));
    // Records a default that must not be logged. The copy it returns is not needed.
    free(Dict_GetString(dict, "recorded", "default.only"));
    Dict_SetBool(dict, TRUE, "flag");
    Dict_SetLong(dict, 7, "count");
    // Drops what the load logged, such as the line about ".KEY", so that the whole log can be
    // compared.
    Logged().clear();
    Dictionary_LogNotDefault(dict);
    auto line = [](const char *name, const char *value) {
        char text[128];
        // Names are right-aligned in 25 columns, as in the real log lines.
        snprintf(text, sizeof text, "DICT %25s = %s\n", name, value);
        return std::string(text);
    };
    // The three names that end in "key", in whatever case, show a placeholder instead of their
    // value. ".KEY" is missing because the load dropped it.
    EXPECT_EQ(Logged(), line("displayName", "vm") + line("dataFileKey", "<not printed>") +
                            line("remote.key", "<not printed>") + line("KEY.KEY", "<not printed>") +
                            line("annotation", "notes") + line("flag", "TRUE") +
                            line("count", "7"));
    EXPECT_EQ(Logged().find("secret"), std::string::npos);
}

TEST_F(DictionaryTest, UpdateMergesWithoutRemoving)
{
    ASSERT_TRUE(Load("a = 1\nb = TRUE\nkeep = x\n"));
    Dictionary *changes = Dictionary_Create();
    char text[] = "a = 2\nb = 5\nc = new\n";
    ASSERT_TRUE(Dictionary_LoadFromBuffer(changes, text, 0, FALSE));
    // Reading b as a bool here and as a number in `changes` fixes a different type on each side.
    // The update then logs the mismatch and leaves b alone instead of converting it.
    Dict_GetBool(dict, FALSE, "b");
    Dict_GetLong(changes, 0, "b");  // typed differently on both sides
    Dictionary_Update(dict, changes);
    Dictionary_Free(changes);

    EXPECT_STREQ(Dictionary_GetAsString(dict, "a"), "2");
    EXPECT_TRUE(Dict_GetBool(dict, FALSE, "b"));
    EXPECT_NE(Logged().find("type mismatch updating b -- not changing"), std::string::npos);
    EXPECT_STREQ(Dictionary_GetAsString(dict, "c"), "new");
    EXPECT_STREQ(Dictionary_GetAsString(dict, "keep"), "x");
    // The changed a is written in quotes, while b and keep retain their original lines, so a
    // skipped update does not mark an entry as edited.
    EXPECT_EQ(Write(), std::string(kUtf8Line) + "a = \"2\"\nb = TRUE\nkeep = x\nc = \"new\"\n");
}

TEST_F(DictionaryTest, IterateMarshallAndDerivedNames)
{
    ASSERT_TRUE(Load("a = 1\nb = \"\"\nscsi0:0.fileName = \"disk.vmdk\"\nabs.fileName = /d/x\n"));
    Dict_GetBool(dict, TRUE, "default.only");
    Dict_SetBool(dict, TRUE, "flag");

    std::vector<std::string> seen;
    // It captures nothing, so it can be passed as a plain callback; the vector travels through the
    // data pointer. The index goes into the text to check the numbering as well.
    auto collect = [](const char *name, const char *value, int index, void *data) {
        ((std::vector<std::string> *)data)
            ->push_back(std::to_string(index) + name + "=" + (value ? value : "(null)"));
    };
    // The last argument says whether recorded defaults are visited too: 5 entries without them and
    // 6 with. A bool reaches the callback as "true", not as the "TRUE" of the file.
    EXPECT_EQ(Dictionary_Iterate(dict, collect, &seen, FALSE), 5);
    EXPECT_EQ(seen, (std::vector<std::string>{"0a=1", "1b=", "2scsi0:0.fileName=disk.vmdk",
                                              "3abs.fileName=/d/x", "4flag=true"}));
    EXPECT_EQ(Dictionary_Iterate(dict, collect, &seen, TRUE), 6);

    char *buf;
    size_t size;
    Dictionary_MarshallModified(dict, &buf, &size);
    // Built with the size because the packed form contains NUL bytes.
    std::string packed(buf, size);
    free(buf);
    auto piece = [](const std::string &name, const std::string &value) {
        // One entry is the name, two NULs, the value and a NUL, so a = 1 takes 5 bytes. Entries
        // follow each other with nothing between, and the recorded default is left out.
        return name + '\0' + '\0' + value + '\0';
    };
    EXPECT_EQ(packed, piece("a", "1") + piece("b", "") + piece("scsi0:0.fileName", "disk.vmdk") +
                          piece("abs.fileName", "/d/x") + piece("flag", "true"));

    // A relative value is placed in the folder of the configuration file; an absolute one, below,
    // is returned as it stands.
    char *path = Dictionary_DeriveFileName(dict, "/vms/one/one.rux", "scsi0:0", "fileName");
    EXPECT_STREQ(path, "/vms/one/disk.vmdk");
    free(path);
    path = Dictionary_DeriveFileName(dict, "/vms/one/one.rux", "abs", "fileName");
    EXPECT_STREQ(path, "/d/x");
    free(path);
    // An absent name and an empty value both give NULL, so no path to the folder itself can
    // result.
    EXPECT_EQ(Dictionary_DeriveFileName(dict, "/vms/one.rux", "missing", NULL), nullptr);
    EXPECT_EQ(Dictionary_DeriveFileName(dict, "/vms/one.rux", "b", NULL), nullptr);

    Dictionary *empty = Dictionary_Create();
    // With no entries the buffer is NULL and the size 0, and there is nothing to free.
    Dictionary_Marshall(empty, &buf, &size);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0u);
    Dictionary_Free(empty);
}

TEST_F(DictionaryTest, ConcurrentUseFromSeveralThreads)
{
    ASSERT_TRUE(Load("shared = 1\n"));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; i++) {
                // Each thread has its own 20 names, so the read that follows must return exactly
                // the number just written, whatever the others do.
                Dict_SetLong(dict, i, "t%d.n%d", t, i % 20);
                if (Dict_GetLong(dict, -1, "t%d.n%d", t, i % 20) != i) {
                    failed = true;
                }
                // The threads compete to record this one default, which must end up as a single
                // entry.
                Dict_GetBool(dict, TRUE, "common.flag");
                if (i % 50 == 0) {
                    Dictionary_UnsetWithPrefix(dict, "zz");  // rebuilds the index
                    char *text;
                    size_t size;
                    // Writes while other threads change entries, so that the writer's walk and the
                    // edits meet.
                    Dictionary_WriteToBuffer(dict, FALSE, &text, &size);
                    free(text);
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_FALSE(failed);
    // The shared entry from the load, 20 names for each of 8 threads, and common.flag: 162.
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 1 + 8 * 20 + 1);
}

TEST_F(DictionaryTest, AHoldKeepsOtherThreadsOutUntilItsRelease)
{
    ASSERT_TRUE(Load("shared = 1\n"));
    Dictionary_Hold(dict);
    Dictionary_Hold(dict);  // holds nest
    std::atomic<bool> done{false};
    // Blocks in its first call until both holds are released.
    std::thread other([&] {
        Dict_SetLong(dict, 2, "shared");
        done = true;
    });
    Dict_SetLong(dict, 3, "mine");  // the holder's own calls go on
    Dictionary_Release(dict);
    // Gives the other thread time to get in if the remaining hold did not keep it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);  // one hold is left
    EXPECT_EQ(Dict_GetLong(dict, 0, "shared"), 1);
    Dictionary_Release(dict);
    // The join comes first, so that the value set by the other thread is certain to be there when
    // it is read.
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Dict_GetLong(dict, 0, "shared"), 2);
    EXPECT_EQ(Dict_GetLong(dict, 0, "mine"), 3);
}

TEST_F(DictionaryTest, OpenDescriptorsAreReadAndRewrittenFromTheirStart)
{
    TempDir dir;
    std::string path = dir.write("open.rux", "# kept\na = 1\nb = \"two\"\n");
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                          FILEIO_OPEN),
              FILEIO_SUCCESS);
    // Moves away from the start to show that the load begins at byte 0 regardless.
    FileIO_Seek(&fd, 5, FILEIO_SEEK_BEGIN);
    ASSERT_TRUE(Dictionary_LoadFile(dict, &fd, 0));
    // A seek by 0 from the current place returns the position, so this shows that the load left
    // the descriptor at the start.
    EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT), 0u);
    EXPECT_STREQ(Dictionary_GetAsString(dict, "b"), "two");

    Dict_SetString(dict, "1", "b");
    // Rewrites the file through the open descriptor instead of replacing it, so the path shows the
    // new text at once.
    ASSERT_TRUE(Dictionary_WriteFile(dict, &fd));
    EXPECT_EQ(ReadFile(path), "# kept\n.encoding = \"UTF-8\"\na = 1\nb = \"1\"\n");

    std::string more = dir.write("more.rux", "c = 3\n");
    FileIODescriptor other;
    FileIO_Invalidate(&other);
    ASSERT_EQ(FileIO_Open(&other, more.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
              FILEIO_SUCCESS);
    ASSERT_TRUE(Dictionary_AppendFile(dict, &other, 0));
    EXPECT_EQ(Dictionary_NumberOfEntries(dict), 3);

    // A descriptor that cannot be written reports the failure.
    EXPECT_FALSE(Dictionary_WriteFile(dict, &other));
    EXPECT_EQ(TakePending(), std::vector<std::string>{"msg.dictionary.writefile.truncate"});
    EXPECT_EQ(ReadFile(more), "c = 3\n");
    FileIO_Close(&other);

    // A failed flush on a full disk is a failure, not a success.
    int status = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        // 64 bytes are too few for the 100 entries. The child inherits the open descriptor, and
        // its changes to the dictionary do not reach the parent.
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 100; i++) {
            Dict_SetLong(dict, i, "n%d", i);
        }
        if (Dictionary_WriteFile(dict, &fd)) {
            return 1;
        }
        Logged() = "\n";
        Msg_Reset(TRUE);
        // Matches the common start of the ids, so a failure at any step of the descriptor write
        // counts.
        return Logged().find("[msg.dictionary.writefile.") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(WEXITSTATUS(status), 0);
    FileIO_Close(&fd);
}

// The same bytes loaded by path and through an open descriptor (left at another place) give
// the same entries; the descriptor is left open at its start. The cases are the edges of a
// stream's buffer and of the byte-order mark's look at the first bytes.
TEST_F(DictionaryTest, PathAndDescriptorLoadTheSameBytes)
{
    // The first line takes 5 + 4090 + 2 = 4097 bytes, so its end falls just past the first 4096.
    const std::string crossing = "a = \"" + std::string(4090, 'y') + "\"\nb = \"2\"\n";
    std::string large;
    for (int i = 0; i < 4000; i++) {
        large += "key" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    }
    // The bytes of an incomplete mark are not skipped and become part of the first name, so those
    // cases look up a later key. The literals are split because the 'a' would otherwise extend the
    // hexadecimal escape.
    struct Case {
        const char *name;
        std::string text;
        int entries;
        const char *key;
        std::string value;
    } cases[] = {
        {"empty", "", 0, "a", ""},
        {"no line end", "a = \"1\"", 1, "a", "1"},
        {"mark", "\xEF\xBB\xBF" "a = \"1\"\n", 1, "a", "1"},
        {"first byte of a mark only", "\xEF" "a = \"1\"\nb = \"2\"\n", 2, "b", "2"},
        {"two bytes of a mark", "\xEF\xBB" "a = \"1\"\nb = \"2\"\n", 2, "b", "2"},
        {"line across the first buffer", crossing, 2, "b", "2"},
        {"larger than any buffer", large, 4000, "key3999", "value 3999"},
        {"mark before more than a buffer", "\xEF\xBB\xBF" + large, 4000, "key0", "value 0"},
        {"two bytes of a mark before more than a buffer", "\xEF\xBB" + large, 4000, "key3999",
         "value 3999"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("same.rux", c.text);
        ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), 0));
        EXPECT_EQ(Dictionary_NumberOfEntries(dict), c.entries);
        const char *byPath = Dictionary_GetAsString(dict, c.key);
        // A missing key is compared as an empty string, which lets the empty file go through the
        // same checks.
        EXPECT_EQ(byPath != NULL ? byPath : "", c.value);

        Dictionary *other = Dictionary_Create();
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
                  FILEIO_SUCCESS);
        FileIO_Seek(&fd, 3, FILEIO_SEEK_BEGIN);
        EXPECT_TRUE(Dictionary_LoadFile(other, &fd, 0));
        EXPECT_EQ(Dictionary_NumberOfEntries(other), c.entries);
        const char *byFile = Dictionary_GetAsString(other, c.key);
        EXPECT_EQ(byFile != NULL ? byFile : "", c.value);
        // A mark sets the encoding, so the routes must agree on it as well as on the entries.
        EXPECT_EQ(Dictionary_GetEncoding(other), Dictionary_GetEncoding(dict));
        char head[2] = {};
        size_t got = 0;
        EXPECT_EQ(FileIO_Seek(&fd, 0, FILEIO_SEEK_CURRENT), 0u);
        FileIO_Read(&fd, head, 1, &got);
        // Reading one byte shows that the descriptor is still open and at its start; for the empty
        // file there is nothing to read.
        EXPECT_EQ(got, c.text.empty() ? 0u : 1u);
        FileIO_Close(&fd);
        Dictionary_Free(other);
    }
}

TEST_F(DictionaryTest, SpecialFilesAreWrittenToNotReplaced)
{
    TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a pipe for writing waits until someone opens it for reading, so the reader needs its
    // own thread or the write would never begin.
    std::thread reader([&] { received = ReadFile(fifo); });
    Dict_SetString(dict, "v", "k");
    EXPECT_TRUE(Dictionary_Write(dict, fifo.c_str()));
    // `received` belongs to the reader until it has finished.
    reader.join();
    EXPECT_EQ(received, std::string(kUtf8Line) + "k = \"v\"\n");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // The pipe has to be written into. Renaming a new file over it would leave a regular file
    // here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(DictionaryDeathTest, SharedInternalsRunUnderTheLock)
{
    Panic_SetCoreDumpOnPanic(FALSE);
    ombrix::test::LogToStderr();  // where the failed assertion is told
    Dictionary *dict = Dictionary_Create();
    ASSERT_NE(dict, nullptr);
    {
        // The lock lasts to the end of this block, so the two calls inside run with it held and
        // return normally.
        DictionaryLock lock(dict);
        EXPECT_EQ(DictionaryFindEntry(dict, "name"), nullptr);
        EXPECT_FALSE(DictionaryIsSecretName(dict, "name"));
    }
    // The same calls without the lock must stop the process with status 255. EXPECT_EXIT runs them
    // in a child process and matches its standard error against the pattern, so the test itself
    // goes on.
    EXPECT_EXIT(DictionaryFindEntry(dict, "name"), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED .*dictionary\\.cc");
    EXPECT_EXIT(DictionaryIsSecretName(dict, "name"), testing::ExitedWithCode(255),
                "NOT_IMPLEMENTED .*dictionary\\.cc");
    Dictionary_Free(dict);
}
