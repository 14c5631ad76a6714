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
    NSImage *image() const { return image_; }

protected:
    ~NSTextAttachment() override;

private:
    std::string name_;
    std::string data_;
    NSImage *image_ = nullptr;
};

class NSAttributedString : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Nil (the object released) for bytes of any other form.
    NSAttributedString *initWithRTFD(NSData *data);
    const std::string &rtfText() const { return rtf_; }
    const std::vector<NSTextAttachment *> &attachments() const { return attachments_; }

    // The flattened form of RTF text and named attachments.
    static std::string flattenedRTFD(const std::string &rtf,
                                     const std::vector<std::pair<std::string, std::string>> &files);

protected:
    ~NSAttributedString() override;

private:
    std::string rtf_;
    std::vector<NSTextAttachment *> attachments_;
};

// A new autoreleased data object of the bytes.
NSData *NSDataWithBytes(const void *bytes, size_t length);
// The bytes of a data object ("" for nil).
std::string NSDataBytes(NSData *data);
