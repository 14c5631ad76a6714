#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "iniutil.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

std::string Read(const std::string &path, const char *section, const char *key,
                 bool *ok = nullptr, int size = 256)
{
    char buffer[2048] = "<unchanged>";
    bool result = IniUtil_ReadIniFileString(path.c_str(), section, key, buffer, size);
    if (ok != nullptr) {
        *ok = result;
    }
    return buffer;
}

TEST(IniUtilWrite, EditsTheFile)
{
    struct Case {
        const char *what;
        const char *before;
        const char *section;
        const char *key;
        const char *value;
        bool quote;
        const char *after;
    } cases[] = {
        {"section appended at the end", "[A]\nx=1\n", "B", "k", "v", false,
         "[A]\nx=1\n[B]\nk=v\n"},
        {"section appended to an empty file", "", "B", "k", "v", true, "[B]\nk=\"v\"\n"},
        {"last line without a line feed", "[A]\nx=1", "B", "k", "v", false,
         "[A]\nx=1\n[B]\nk=v\n"},
        {"key inserted before the next header", "[A]\nx=1\n[B]\ny=2\n", "a", "K", "v", false,
         "[A]\nx=1\nK=v\n[B]\ny=2\n"},
        {"key appended when the section is last", "[A]\nx=1\n[B]\ny=2\n", "B", "k", "v", false,
         "[A]\nx=1\n[B]\ny=2\nk=v\n"},
        {"key replaced, blanks around the equals sign", "[A]\n  Key \t= old ; note\nz=0\n", "A",
         "key", "new", false, "[A]\n  Key \t=new\nz=0\n"},
        {"key replaced with quotes", "[A]\nk=old\r\n", "A", "k", "two words", true,
         "[A]\nk=\"two words\"\n"},
        {"key replaced in a later section too", "[A]\nk=1\n[B]\nk=2\n[C]\nk=3\n", "A", "K",
         "9", false, "[A]\nk=9\n[B]\nk=9\n[C]\nk=9\n"},
        {"key only in a later section is inserted and replaced",
         "[A]\nx=1\n[B]\nk=2\n", "A", "k", "9", false, "[A]\nx=1\nk=9\n[B]\nk=9\n"},
        {"key before the section stays", "[Z]\nk=0\n[A]\n", "A", "k", "1", false,
         "[Z]\nk=0\n[A]\nk=1\n"},
        {"empty value appended as the bare key", "[A]\n", "A", "Flag", "", false, "[A]\nFlag\n"},
        {"empty value appended with quotes", "[A]\n", "A", "Flag", "", true, "[A]\nFlag=\"\"\n"},
        {"bare key matched, not doubled", "[A]\nFlag\nx=1\n", "A", "flag", "", false,
         "[A]\nFlag\nx=1\n"},
        {"bare key given a value", "[A]\n Flag \n", "A", "flag", "on", false, "[A]\n Flag=on\n"},
        {"comments and other lines kept", "; top\n[A] ; c\n;k=1\nother\n\n", "A", "k", "2",
         false, "; top\n[A] ; c\n;k=1\nother\n\nk=2\n"},
        {"section names ignore case", "[SECTION]\n", "Section", "k", "1", false,
         "[SECTION]\nk=1\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.write("a.sif", c.before);
        ASSERT_TRUE(IniUtil_WriteIniFileString(path.c_str(), c.section, c.key, c.value, c.quote))
            << c.what;
        EXPECT_EQ(ReadFile(path), c.after) << c.what;
    }
}

TEST(IniUtilWrite, WrittenValuesReadBack)
{
    TempDir dir;
    std::string path = dir.write("a.sif", "[Data]\n[Other]\n");
    ASSERT_TRUE(IniUtil_WriteIniFileString(path.c_str(), "Data", "Name", "a b", TRUE));
    ASSERT_TRUE(IniUtil_WriteIniFileInt(path.c_str(), "Data", "Count", -42));
    ASSERT_TRUE(IniUtil_WriteIniFileString(path.c_str(), "Data", "Empty", "", FALSE));
    EXPECT_EQ(ReadFile(path), "[Data]\nName=\"a b\"\nCount=-42\nEmpty\n[Other]\n");
    EXPECT_EQ(Read(path, "data", "name"), "a b");
    EXPECT_EQ(Read(path, "Data", "Count"), "-42");
    EXPECT_EQ(Read(path, "Data", "Empty"), "");
}

TEST(IniUtilWrite, KeepsModeOfTheFile)
{
    TempDir dir;
    std::string path = dir.write("a.sif", "[A]\n");
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(IniUtil_WriteIniFileString(path.c_str(), "A", "k", "v", FALSE));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniUtilWrite, ReplacedLineStaysOneLine)
{
    TempDir dir;
    std::string path = dir.write("a.sif", "[A]\nk=1\n");
    std::string value(3000, 'v');
    ASSERT_TRUE(IniUtil_WriteIniFileString(path.c_str(), "A", "k", value.c_str(), TRUE));
    std::string text = ReadFile(path);
    EXPECT_EQ(text, "[A]\nk=\"" + std::string(1023 - 5, 'v') + "\"\n");
}

TEST(IniUtilWrite, FailuresLeaveTheFileUntouched)
{
    std::string big;
    while (big.size() <= 0x7F800) {
        big += "line=" + std::string(100, 'x') + "\n";
    }
    struct Case {
        const char *what;
        std::string before;
        const char *value;
    } cases[] = {
        {"header without bracket", "[A]\nk=1\n[B\nk=2\n", "v"},
        {"header without bracket before the section", "[B\n[A]\n", "v"},
        {"output over the limit", "[A]\n" + big + "z=1\n", "v"},
        {"line feed in the value", "[A]\nk=1\n", "v\nInjected=1"},
        {"carriage return in the value", "[A]\nk=1\n", "v\r"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.write("a.sif", c.before);
        EXPECT_FALSE(IniUtil_WriteIniFileString(path.c_str(), "A", "k", c.value, FALSE)) << c.what;
        EXPECT_EQ(ReadFile(path), c.before) << c.what;
    }
    TempDir dir;
    EXPECT_FALSE(IniUtil_WriteIniFileString(dir.file("missing").c_str(), "A", "k", "v", FALSE));
    EXPECT_FALSE(IniUtil_WriteIniFileString(dir.path().c_str(), "A", "k", "v", FALSE));
}

TEST(IniUtilWrite, OutputJustBelowTheLimitIsWritten)
{
    TempDir dir;
    std::string body = "[A]\n";
    body += std::string(0x7F800 - body.size() - 1, 'x') + "\n";  // exactly at the limit
    std::string path = dir.write("a.sif", body);
    ASSERT_TRUE(IniUtil_WriteIniFileString(path.c_str(), "A", "k", "v", FALSE));
    EXPECT_EQ(ReadFile(path).size(), 0x7F800u + 4);
}

TEST(IniUtilRead, FindsValues)
{
    TempDir dir;
    std::string path = dir.write(
        "a.sif",
        "k=outside\n"
        "[Unattended]\n"
        "; k=comment\n"
        "  Quoted\t =  \"C:\\\\Windows\"  ; comment\r\n"
        "Single=\"\n"
        "Inner=a\"b\"\n"
        "Bare\n"
        "Spaces =   \n"
        "[Later]\n"
        "Late=yes\n"
        "Quoted=later\n");
    struct Case {
        const char *section;
        const char *key;
        const char *value;
    } cases[] = {
        {"unattended", "quoted", "C:\\\\Windows"},
        {"Unattended", "Single", "\""},
        {"Unattended", "Inner", "a\"b\""},
        {"Unattended", "Bare", ""},
        {"Unattended", "Spaces", ""},
        {"Unattended", "Late", "yes"},  // the section runs on past later headers
        {"Later", "Quoted", "later"},
        {"Unattended", "k", "<unchanged>"},
        {"Unattended", "absent", "<unchanged>"},
        {"Missing", "Late", "<unchanged>"},
    };
    for (const Case &c : cases) {
        bool ok = false;
        EXPECT_EQ(Read(path, c.section, c.key, &ok), c.value) << c.section << "/" << c.key;
        EXPECT_TRUE(ok) << c.key;
    }
}

TEST(IniUtilRead, CutsToTheBuffer)
{
    TempDir dir;
    std::string path = dir.write("a.sif", "[A]\nq=\"abcdef\"\nv=abcdef\n");
    EXPECT_EQ(Read(path, "A", "v", nullptr, 4), "abc");
    EXPECT_EQ(Read(path, "A", "q", nullptr, 4), "\"ab");   // quotes go only when both remain
    EXPECT_EQ(Read(path, "A", "q", nullptr, 9), "abcdef");
    EXPECT_EQ(Read(path, "A", "v", nullptr, 1), "");
}

TEST(IniUtilRead, Failures)
{
    TempDir dir;
    std::string path = dir.write("a.sif", "[A]\nk=1\n[B ; ]\n");
    char buffer[8] = "keep";
    EXPECT_FALSE(IniUtil_ReadIniFileString(path.c_str(), "A", "k", NULL, 8));
    EXPECT_FALSE(IniUtil_ReadIniFileString(path.c_str(), "A", "k", buffer, 0));
    EXPECT_FALSE(IniUtil_ReadIniFileString(dir.file("missing").c_str(), "A", "k", buffer, 8));
    EXPECT_FALSE(IniUtil_ReadIniFileString(path.c_str(), "A", "absent", buffer, 8));
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(IniUtil_ReadIniFileString(path.c_str(), "A", "k", buffer, 8));  // found first
    EXPECT_STREQ(buffer, "1");
}

TEST(IniUtilRead, LongLinesAreReadInPieces)
{
    TempDir dir;
    std::string path = dir.write("a.sif", "[A]\nlong=" + std::string(1023 - 5, 'x') + "k=tail\n");
    EXPECT_EQ(Read(path, "A", "k"), "tail");
}

}  // namespace
