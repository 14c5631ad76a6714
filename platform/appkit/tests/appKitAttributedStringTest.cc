#include <gtest/gtest.h>

#include <string>

#include "appKitAttributedString.h"

namespace {

NSAttributedString *Read(const std::string &bytes)
{
    auto *text =
        (new NSAttributedString)->initWithRTFD(NSDataWithBytes(bytes.data(), bytes.size()));
    if (text != nullptr) {
        text->autorelease();
    }
    return text;
}

TEST(AppKitAttributedString, FlattenedFormRoundTripsAndMalformedBytesAreRefused)
{
    NSAutoreleasePool pool;
    std::string bytes =
        NSAttributedString::flattenedRTFD("{\\rtf1 x}", {{"a.txt", "hi"}, {"b", ""}});
    NSAttributedString *text = Read(bytes);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("{\\rtf1 x}", text->rtfText());
    ASSERT_EQ(2u, text->attachments().size());
    EXPECT_EQ("a.txt", text->attachments()[0]->fileName());
    EXPECT_EQ("hi", text->attachments()[0]->contents());
    EXPECT_EQ(nullptr, text->attachments()[0]->image());
    for (const std::string &bad :
         {std::string(), std::string("rtf"), bytes.substr(0, bytes.size() - 1), bytes + "x",
          "RTFD" + bytes.substr(4), std::string("rtfd\xff\xff\xff\xff", 8)}) {
        EXPECT_EQ(nullptr, Read(bad)) << bad.size();
    }
    EXPECT_EQ("", NSDataBytes(nullptr));
}

}  // namespace
