#include "vmCocoaAdditions.h"

#include <string.h>

#include "appKitControls.h"
#include "cfPropertyList.h"
#include "foundationValues.h"
#include "vmImageAdditions.h"

OSType NSAppleEventDescriptorVMCocoaAdditions::systemQuitEventReason(const AppleEvent *event)
{
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    if (event == nullptr || AppleEvents_GetEventClassAndID(event, &eventClass, &eventID) != noErr ||
        eventClass != kCoreEventClass || eventID != kAEQuitApplication) {
        return 0;
    }
    OSType reason = 0;
    DescType type = 0;
    Size size = 0;
    if (AEGetParamPtr(event, keyAEQuitReason, typeWildCard, &type, &reason, sizeof reason, &size) !=
            noErr ||
        size != (Size)sizeof reason) {
        return 0;
    }
    const bool known = reason == kAEQuitAll || reason == kAERestart || reason == kAEReallyLogOut ||
                       reason == kAEShutDown;
    return known ? reason : 0;
}

bool NSAppleEventDescriptorVMCocoaAdditions::boolValue(const AEDesc *desc)
{
    if (desc == nullptr) {
        return false;
    }
    const Size size = AEGetDescDataSize(desc);
    unsigned char bytes[4] = {0, 0, 0, 0};
    const bool integral = (desc->descriptorType == typeBoolean && size == 1) ||
                          (desc->descriptorType == typeSInt16 && size == 2) ||
                          (desc->descriptorType == typeSInt32 && size == 4);
    if (!integral || AEGetDescData(desc, bytes, size) != noErr) {
        return false;
    }
    return (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0;
}

id NSAppleEventDescriptorVMCocoaAdditions::propertyListValue(const AEDesc *desc)
{
    if (desc == nullptr || desc->descriptorType != typeVMPropertyList) {
        return nullptr;
    }
    const Size size = AEGetDescDataSize(desc);
    if (size <= 0) {
        return nullptr;
    }
    std::string bytes((size_t)size, '\0');
    if (AEGetDescData(desc, bytes.data(), size) != noErr) {
        return nullptr;
    }
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes.data(), (CFIndex)bytes.size());
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(NULL, data, kCFPropertyListImmutable, NULL, NULL);
    CFRelease(data);
    if (plist == NULL) {
        return nullptr;
    }
    id value = NSObjectFromPropertyList(plist);
    CFRelease(plist);
    return value;
}

ProcessSerialNumber NSAppleEventDescriptorVMCocoaAdditions::psnValue(const AEDesc *desc)
{
    ProcessSerialNumber psn = {0, 0};
    if (desc == nullptr || desc->descriptorType != typeProcessSerialNumber ||
        AEGetDescDataSize(desc) != (Size)sizeof psn ||
        AEGetDescData(desc, &psn, sizeof psn) != noErr) {
        return ProcessSerialNumber{0, 0};
    }
    return psn;
}

namespace {

bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The last break position before `end`: an index after whitespace that starts a word.
size_t LastBreakBefore(const std::string &text, size_t end)
{
    for (size_t i = end; i-- > 1;) {
        if (IsWhitespace(text[i - 1]) && !IsWhitespace(text[i])) {
            return i;
        }
    }
    return NSNotFound;
}

// A width no line of text reaches, so nothing wraps.
const CGFloat kUnwrapped = 1e12;

CGFloat DrawnWidth(const std::string &text)
{
    return NSTextMeasure(text, NSFont::systemFontOfSize(12), kUnwrapped).width;
}

// The characters stripped from both ends of a word before it is looked at as an address.
const char kStripped[] = "`~!#$%^&*()-=+[]{}\\|;:'\",<.>/?";

struct Link {
    std::string find, show, target;
};

// What the word links to; false when it holds no address.
bool LinkOfWord(const std::string &word, Link &link)
{
    const size_t first = word.find_first_not_of(kStripped);
    if (first == std::string::npos) {
        return false;
    }
    const std::string t = word.substr(first, word.find_last_not_of(kStripped) - first + 1);
    link = Link{t, t, t};
    const bool web = t.find("://") != std::string::npos;
    if (web || t.find("www.") != std::string::npos) {
        if (!web) {
            link.target = "http://" + t;
        }
        const size_t after = word.find(t) + t.size();
        if (after < word.size() && word[after] == '/') {
            link.find += '/';
            link.show += '/';
            link.target += '/';
        }
        return true;
    }
    const size_t mailto = t.find("mailto:");
    if (mailto != std::string::npos) {
        link.show = t.substr(mailto + strlen("mailto:"));
        return true;
    }
    const size_t at = t.find('@', 1);
    if (at != std::string::npos && at + 1 < t.size()) {
        link.target = "mailto:" + t;
        return true;
    }
    return false;
}

std::string ReplacingAll(const std::string &text, const std::string &find, const std::string &by)
{
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(find, from)) != std::string::npos; from = at + find.size()) {
        out.append(text, from, at - from);
        out += by;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace

NSAttributedString *NSAttributedStringVMCocoaAdditions::attributedStringWithString(
    const std::string &text)
{
    return static_cast<NSAttributedString *>(
        (new NSAttributedString)->initWithString(text)->autorelease());
}

NSAttributedString *NSAttributedStringVMCocoaAdditions::attributedStringWithImage(
    NSImage *image, int baselineOffset)
{
    NSBitmapImageRep *bitmap = NSImageVMAppKitAdditions::bitmapImageRep(image);
    const std::vector<unsigned char> png =
        bitmap != nullptr ? bitmap->representationUsingType(NSBitmapImageFileTypePNG)
                          : std::vector<unsigned char>();
    if (png.empty()) {
        return nullptr;
    }
    const auto attachment = NSHolder<NSTextAttachment>::Adopt(
        new NSTextAttachment("image.png", std::string(png.begin(), png.end())));
    NSAttributedString *text = attributedStringWithString("\xef\xbf\xbc");  // U+FFFC
    text->addAttachment(attachment.get());
    text->addAttribute(NSBaselineOffsetAttributeName, NSNumber::numberWithInt(baselineOffset), 0,
                       text->length());
    return text;
}

size_t NSAttributedStringVMCocoaAdditions::firstLineBreakForWidth(const NSAttributedString *text,
                                                                  CGFloat width)
{
    const std::string &s = text->string();
    for (size_t end = s.size();;) {
        const size_t b = LastBreakBefore(s, end);
        if (b == NSNotFound || width > DrawnWidth(s.substr(0, b))) {
            return b;
        }
        end = b;
    }
}

NSAttributedString *NSAttributedStringVMCocoaAdditions::linkedAttributedString(
    const NSAttributedString *text)
{
    auto *result = static_cast<NSAttributedString *>(
        (new NSAttributedString)->initWithAttributedString(text)->autorelease());
    const std::string &plain = text->string();
    ptrdiff_t offset = 0;
    for (size_t i = 0; i < plain.size();) {
        if (IsWhitespace(plain[i])) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < plain.size() && !IsWhitespace(plain[end])) {
            end++;
        }
        const std::string word = plain.substr(i, end - i);
        Link link;
        // A target that is no text (bad UTF-8, a NUL) leaves the word alone.
        NSString *target =
            LinkOfWord(word, link) ? NSString::stringWithUTF8String(link.target.c_str()) : nullptr;
        if (target != nullptr && target->UTF8String().size() == link.target.size()) {
            const std::string rewritten = ReplacingAll(word, link.find, link.show);
            const size_t place = (size_t)((ptrdiff_t)i + offset);
            result->replaceCharactersInRange(place, word.size(), rewritten);
            const size_t start = place + word.find(link.find);
            result->addAttribute(NSLinkAttributeName, target, start, link.show.size());
            result->addAttribute(NSForegroundColorAttributeName, NSColor::blueColor(), start,
                                 link.show.size());
            result->addAttribute(NSUnderlineStyleAttributeName, NSNumber::numberWithInt(1), start,
                                 link.show.size());
            offset += (ptrdiff_t)rewritten.size() - (ptrdiff_t)word.size();
        }
        i = end;
    }
    return result;
}
