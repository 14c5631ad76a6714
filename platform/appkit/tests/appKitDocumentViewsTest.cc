// The text and PDF views' file readers: what each takes, and what leaves a view as it was.
#include <gtest/gtest.h>

#include <string>

#include "appKitAttributedString.h"
#include "appKitPDFView.h"
#include "appKitTextView.h"
#include "testSupport.h"

namespace {

using ombrix::test::TempDir;

// The cases place the limit at the five bytes "%PDF-": with nothing after them there is still a
// document, whose version is empty, while "%PD" gives none. A version is cut at ten characters, so
// 1.7.123456789012 comes back as 1.7.123456.
TEST(AppKitDocumentViewsTest, PDFDocumentsNeedTheHeader)
{
    TempDir dir;
    const struct {
        const char *name;
        std::string bytes;
        const char *version;  // null: no document
    } cases[] = {
        {"plain", "%PDF-1.4\n%\xe2\xe3\n1 0 obj\n", "1.4"},
        {"short", "%PDF-", ""},
        {"long version", "%PDF-1.7.123456789012", "1.7.123456"},
        {"text", "Hello, world\n", nullptr},
        {"truncated", "%PD", nullptr},
        {"empty", "", nullptr},
    };
    for (const auto &c : cases) {
        NSAutoreleasePool pool;
        const std::string path = dir.write(c.name, c.bytes);
        PDFDocument *document = (new PDFDocument)->initWithURL(path);
        ASSERT_EQ(document != nullptr, c.version != nullptr) << c.name;
        if (document != nullptr) {
            EXPECT_EQ(document->version(), c.version) << c.name;
            EXPECT_EQ(document->path(), path);
            auto *view = new PDFView;
            view->setDocument(document);
            document->release();
            // The test gave up its own reference just above, so this read relies on the view
            // holding one of its own.
            EXPECT_EQ(view->document()->version(), c.version);
            view->release();
        }
    }
    EXPECT_EQ((new PDFDocument)->initWithURL(dir.path() + "/missing"), nullptr);
}

TEST(AppKitDocumentViewsTest, TextViewsReadRTFAndRTFDAndKeepTheirTextOtherwise)
{
    TempDir dir;
    const std::string rtf = "{\\rtf1\\ansi Licence\\par}";
    const std::string flat = NSAttributedString::flattenedRTFD(rtf, {{"a.txt", "attached"}});
    const struct {
        const char *name;
        std::string bytes;
        bool read;
        size_t attachments;
    } cases[] = {
        {"rtf", rtf, true, 0},
        {"rtfd", flat, true, 1},
        {"plain text", "Licence", false, 0},
        {"cut rtfd", flat.substr(0, flat.size() - 3), false, 0},
        {"empty", "", false, 0},
    };
    for (const auto &c : cases) {
        NSAutoreleasePool pool;
        auto *view = new NSTextView;
        // Each case starts from a view that already holds the plain RTF without attachments, so a
        // refused file has something it could damage.
        ASSERT_TRUE(view->readRTFDFromFile(dir.write("first", rtf)));
        EXPECT_EQ(view->readRTFDFromFile(dir.write(c.name, c.bytes)), c.read) << c.name;
        // A file not taken leaves the text that was there.
        EXPECT_EQ(view->textStorage()->rtfText(), rtf) << c.name;
        // The text is the same in every case, so for the flattened file the count of 1 is what
        // shows that its content replaced the first one; the refused files must leave it at 0.
        EXPECT_EQ(view->textStorage()->attachments().size(), c.attachments) << c.name;
        EXPECT_FALSE(view->readRTFDFromFile(dir.path() + "/missing"));
        view->release();
    }
}

}  // namespace
