// Rich text with attachments and bitmap representations of images. Rich text with
// attachments (RTFD) travels in one flattened form: "rtfd", a 32-bit big-endian count of
// entries and, for each entry, its name and its data, each a 32-bit big-endian length and
// that many bytes. The entry "TXT.rtf" holds the RTF text; every other entry is one
// attachment, in order; an attachment whose data is a PNG image carries that image.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "appKitImage.h"
#include "foundationValues.h"

class NSTextAttachment : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTextAttachment(std::string name, std::string data);
    const std::string &fileName() const { return name_; }
    const std::string &contents() const { return data_; }
    // Nil when the data is no PNG image.
    NSImage *image() const { return image_.get(); }

protected:
    ~NSTextAttachment() override;

private:
    std::string name_;
    std::string data_;
    NSHolder<NSImage> image_;
};

// Attribute names; values are objects (a link is a string, an underline style or a baseline
// offset a number, a foreground colour an NSColor, a paragraph style an NSParagraphStyle).
extern const char NSLinkAttributeName[];
extern const char NSForegroundColorAttributeName[];
extern const char NSUnderlineStyleAttributeName[];
extern const char NSBaselineOffsetAttributeName[];
extern const char NSParagraphStyleAttributeName[];

// What becomes of a line wider than the width it is drawn in: it wraps onto more lines at a
// word or at any character, or stays one line, cut at the edge (clipping) or shortened with an
// ellipsis in place of the characters left out at its head, tail or middle.
enum NSLineBreakMode : int {
    NSLineBreakByWordWrapping = 0,
    NSLineBreakByCharWrapping = 1,
    NSLineBreakByClipping = 2,
    NSLineBreakByTruncatingHead = 3,
    NSLineBreakByTruncatingTail = 4,
    NSLineBreakByTruncatingMiddle = 5,
};

// The layout of the paragraphs of a text: their line-break mode. The text's drawing takes it
// from its first character.
class NSParagraphStyle : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased.
    static NSParagraphStyle *paragraphStyleWithLineBreakMode(int mode);
    int lineBreakMode() const { return lineBreakMode_; }
    // An unknown mode wraps at words.
    void setLineBreakMode(int mode);

private:
    int lineBreakMode_ = NSLineBreakByWordWrapping;
};

// Plain text with attributes over ranges of it, plus the RTF text and attachments of rich
// text read from RTFD. Indexes and lengths count bytes of the UTF-8 text.
class NSAttributedString : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSAttributedString *initWithString(const std::string &text);
    // A copy of the text, its attributes, the RTF text and the attachments.
    NSAttributedString *initWithAttributedString(const NSAttributedString *other);
    const std::string &string() const { return string_; }
    size_t length() const { return string_.size(); }
    // The value of the attribute at the index (not retained for the caller), or nil.
    id attribute(const char *name, size_t index) const;
    // Sets the attribute over the range (clipped to the text); the value is retained.
    void addAttribute(const char *name, id value, size_t location, size_t length);
    // Replaces the characters of the range (clipped to the text); the new characters take the
    // attributes of the first one replaced, and attributes after the range move with the text.
    void replaceCharactersInRange(size_t location, size_t length, const std::string &text);

    // The text, its colours and underlines are those of the RTF text, read as far as it can be
    // read (unknown control words skipped, fonts ignored); the RTF bytes are kept as they are.
    // Nil (the object released) for bytes of any other form.
    NSAttributedString *initWithRTFD(NSData *data);
    const std::string &rtfText() const { return rtf_; }
    std::vector<NSTextAttachment *> attachments() const { return NSHeldObjects(attachments_); }
    // Appends an attachment (retained), after those there are.
    void addAttachment(NSTextAttachment *attachment);

    // The flattened form of RTF text and named attachments.
    static std::string flattenedRTFD(const std::string &rtf,
                                     const std::vector<std::pair<std::string, std::string>> &files);

protected:
    ~NSAttributedString() override;

private:
    struct Run {
        size_t start, end;
        std::string name;
        NSHolder<NSObject> value;
    };
    std::string string_;
    std::vector<Run> runs_;  // later runs win where they overlap earlier ones
    std::string rtf_;
    std::vector<NSHolder<NSTextAttachment>> attachments_;
};

// A new autoreleased data object of the bytes.
NSData *NSDataWithBytes(const void *bytes, size_t length);
// The bytes of a data object ("" for nil).
std::string NSDataBytes(NSData *data);
