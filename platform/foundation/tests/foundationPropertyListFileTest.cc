// Property-list files read by their top-level type: a file of another type, a file that is no
// property list and a missing file all give NULL, told apart by errno.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "foundationPropertyListFile.h"
#include "testSupport.h"

namespace {

const char kArray[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><array><string>a*</string><string>b</string>"
    "</array></plist>\n";
const char kDictionary[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>k</key><string>v</string>"
    "</dict></plist>\n";

TEST(PropertyListFileTest, EachReaderTakesOnlyItsOwnType)
{
    ombrix::test::TempDir dir;
    const struct {
        const char *name;
        const char *content;  // nullptr: no file
        int arrayErrno;       // 0: the array is read
        int dictionaryErrno;  // 0: the dictionary is read
    } cases[] = {
        {"array", kArray, 0, EINVAL},
        {"dictionary", kDictionary, EINVAL, 0},
        {"not a property list", "<plist><array>", EINVAL, EINVAL},
        {"missing", nullptr, ENOENT, ENOENT},
    };
    for (const auto &c : cases) {
        const std::string path = c.content != nullptr
                                     ? dir.write(std::string(c.name) + ".plist", c.content)
                                     : dir.file("missing.plist");
        errno = 0;
        CFArrayRef array = PropertyListFile_CopyArray(path.c_str());
        EXPECT_EQ(c.arrayErrno, errno) << c.name;
        EXPECT_EQ(c.arrayErrno == 0, array != NULL) << c.name;
        if (array != NULL) {
            EXPECT_EQ(2, CFArrayGetCount(array)) << c.name;
            CFRelease(array);
        }
        errno = 0;
        CFMutableDictionaryRef dictionary = PropertyListFile_CopyDictionary(path.c_str(), NULL);
        EXPECT_EQ(c.dictionaryErrno, errno) << c.name;
        EXPECT_EQ(c.dictionaryErrno == 0, dictionary != NULL) << c.name;
        if (dictionary != NULL) {
            EXPECT_EQ(1, CFDictionaryGetCount(dictionary)) << c.name;
            CFRelease(dictionary);
        }
    }
}

}  // namespace
