// Values read out of Apple-event descriptors, and rich-text helpers: strings with an image,
// the first line break that fits a width and web and mail addresses turned into links.
#pragma once

#include <stddef.h>

#include "appKitAttributedString.h"
#include "appleEvents.h"

#define typeVMPropertyList AE_FOUR_CHAR('V', 'P', 's', 't')
#define keyAEQuitReason AE_FOUR_CHAR('w', 'h', 'y', '?')
#define kAEQuitAll AE_FOUR_CHAR('q', 'u', 'i', 'a')
#define kAERestart AE_FOUR_CHAR('r', 'e', 's', 't')
#define kAEReallyLogOut AE_FOUR_CHAR('r', 'l', 'g', 'o')
#define kAEShutDown AE_FOUR_CHAR('s', 'h', 'u', 't')

struct NSAppleEventDescriptorVMCocoaAdditions {
    // The reason of a quit event ('quia', 'rest', 'rlgo' or 'shut'); 0 for any other event
    // or reason.
    static OSType systemQuitEventReason(const AppleEvent *event);
    // A 'bool', 'shor' or 'long' value as yes or no; no for any other descriptor.
    static bool boolValue(const AEDesc *desc);
    // The property list of a 'VPst' descriptor (autoreleased); nil for another type, no data
    // or data that does not parse.
    static id propertyListValue(const AEDesc *desc);
    // The number of a 'psn ' descriptor of eight bytes; both words 0 otherwise.
    static ProcessSerialNumber psnValue(const AEDesc *desc);
};

#define NSNotFound ((size_t)-1)

struct NSAttributedStringVMCocoaAdditions {
    // Autoreleased, without attributes.
    static NSAttributedString *attributedStringWithString(const std::string &text);
    // One attachment character (U+FFFC) showing the image, with the baseline offset over the
    // whole string; autoreleased. Nil when the image has no picture to attach.
    static NSAttributedString *attributedStringWithImage(NSImage *image, int baselineOffset);
    // The latest break position short of the end whose preceding text is narrower than the
    // width (in the system font of 12 points); NSNotFound when there is none. Breaks lie
    // after a run of whitespace.
    static size_t firstLineBreakForWidth(const NSAttributedString *text, CGFloat width);
    // A copy (autoreleased) whose words holding a web address ("://" or "www.") or a mail
    // address ("mailto:" or an inner "@"), stripped of surrounding punctuation, link to
    // that address in blue, underlined; "mailto:" itself is not shown.
    static NSAttributedString *linkedAttributedString(const NSAttributedString *text);
};
