#include "appKitAttributedString.h"

#include <string.h>

#include <algorithm>

namespace {

const char kMagic[] = "rtfd";
const char kTextEntry[] = "TXT.rtf";

bool ReadLength(const std::string &bytes, size_t &at, uint32 &value)
{
    if (bytes.size() - at < 4) {
        return false;
    }
    const auto *p = (const unsigned char *)bytes.data() + at;
    value = (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
    at += 4;
    return true;
}

bool ReadChunk(const std::string &bytes, size_t &at, std::string &chunk)
{
    uint32 length = 0;
    if (!ReadLength(bytes, at, length) || bytes.size() - at < length) {
        return false;
    }
    chunk = bytes.substr(at, length);
    at += length;
    return true;
}

void AppendChunk(std::string &out, const std::string &chunk)
{
    uint32 n = (uint32)chunk.size();
    const char length[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    out.append(length, 4);
    out += chunk;
}

}  // namespace

const NSClassInfo &NSTextAttachment::Class()
{
    static const NSClassInfo info("NSTextAttachment", &NSObject::Class());
    return info;
}

NSTextAttachment::NSTextAttachment(std::string name, std::string data)
    : name_(std::move(name)), data_(std::move(data))
{
    image_ = NSAdopt((new NSImage)->initWithData(data_.data(), data_.size()));
}

NSTextAttachment::~NSTextAttachment() {}

const NSClassInfo &NSAttributedString::Class()
{
    static const NSClassInfo info("NSAttributedString", &NSObject::Class());
    return info;
}

NSAttributedString *NSAttributedString::initWithRTFD(NSData *data)
{
    std::string bytes = NSDataBytes(data);
    size_t at = 4;
    uint32 count = 0;
    bool ok = bytes.compare(0, 4, kMagic) == 0 && ReadLength(bytes, at, count);
    for (uint32 i = 0; ok && i < count; i++) {
        std::string name, contents;
        ok = ReadChunk(bytes, at, name) && ReadChunk(bytes, at, contents);
        if (ok && name == kTextEntry) {
            rtf_ = contents;
        } else if (ok) {
            attachments_.push_back(NSAdopt(new NSTextAttachment(name, contents)));
        }
    }
    if (!ok || at != bytes.size()) {
        release();
        return nullptr;
    }
    return this;
}

std::string NSAttributedString::flattenedRTFD(
    const std::string &rtf, const std::vector<std::pair<std::string, std::string>> &files)
{
    std::string out(kMagic, 4);
    uint32 n = (uint32)files.size() + 1;
    const char count[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    out.append(count, 4);
    AppendChunk(out, kTextEntry);
    AppendChunk(out, rtf);
    for (const auto &file : files) {
        AppendChunk(out, file.first);
        AppendChunk(out, file.second);
    }
    return out;
}

NSAttributedString::~NSAttributedString() {}

const char NSLinkAttributeName[] = "NSLink";
const char NSForegroundColorAttributeName[] = "NSColor";
const char NSUnderlineStyleAttributeName[] = "NSUnderline";
const char NSBaselineOffsetAttributeName[] = "NSBaselineOffset";

NSAttributedString *NSAttributedString::initWithString(const std::string &text)
{
    string_ = text;
    return this;
}

NSAttributedString *NSAttributedString::initWithAttributedString(const NSAttributedString *other)
{
    string_ = other->string_;
    runs_ = other->runs_;
    rtf_ = other->rtf_;
    attachments_ = other->attachments_;
    return this;
}

void NSAttributedString::addAttachment(NSTextAttachment *attachment)
{
    if (attachment != nullptr) {
        attachments_.emplace_back(attachment);
    }
}

id NSAttributedString::attribute(const char *name, size_t index) const
{
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        if (run->name == name && run->start <= index && index < run->end) {
            return run->value.get();
        }
    }
    return nullptr;
}

void NSAttributedString::addAttribute(const char *name, id value, size_t location, size_t length)
{
    const size_t start = std::min(location, string_.size());
    const size_t end = start + std::min(length, string_.size() - start);
    if (value != nullptr && start < end) {
        runs_.push_back(Run{start, end, name, NSHolder<NSObject>(value)});
    }
}

void NSAttributedString::replaceCharactersInRange(size_t location, size_t length,
                                                  const std::string &text)
{
    const size_t start = std::min(location, string_.size());
    const size_t end = start + std::min(length, string_.size() - start);
    // A place inside the replaced characters moves to the end of the new ones.
    auto moved = [&](size_t p) {
        return p <= start ? p : p >= end ? p - (end - start) + text.size() : start + text.size();
    };
    for (Run &run : runs_) {
        run.start = moved(run.start);
        run.end = moved(run.end);
    }
    for (auto run = runs_.begin(); run != runs_.end();) {
        if (run->start >= run->end) {
            run = runs_.erase(run);
        } else {
            ++run;
        }
    }
    string_.replace(start, end - start, text);
}

NSData *NSDataWithBytes(const void *bytes, size_t length)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes, (CFIndex)length);
    auto *result = static_cast<NSData *>(NSObjectFromPropertyList(data));
    CFRelease(data);
    return result;
}

std::string NSDataBytes(NSData *data)
{
    CFDataRef value = data != nullptr ? (CFDataRef)data->propertyList() : nullptr;
    if (value == nullptr) {
        return "";
    }
    return std::string((const char *)CFDataGetBytePtr(value), (size_t)CFDataGetLength(value));
}
