// The clipboard operations of the VM face: host text to the guest once per host change, the
// guest's text onto the host clipboard.
#include <string.h>

#include <string>
#include <vector>

#include "cfStringEncodings.h"
#include "cuiVMGuest.h"
#include "duiVM.h"
#include "uniformTypes.h"

namespace {

// The single item the host text is put on.
PasteboardItemID const kTextItem = reinterpret_cast<PasteboardItemID>(1);

const int32 kPlainTextFormat = 1;

struct TextFlavor {
    CFStringRef type;
    CFStringEncoding encoding;
};

// Flavors written for a host text, in this order.
const std::vector<TextFlavor> &HostFlavors()
{
    static const std::vector<TextFlavor> flavors = {
        {kUTTypeUTF8PlainText, kCFStringEncodingUTF8},
        {kUTTypeUTF16ExternalPlainText, kCFStringEncodingUnicode},
        {kUTTypeTraditionalMacPlainText, kCFStringEncodingMacRoman},
    };
    return flavors;
}

// Text flavors read from the host, by priority.
const std::vector<TextFlavor> &ReadableFlavors()
{
    static const std::vector<TextFlavor> flavors = {
        {kUTTypeUTF16ExternalPlainText, kCFStringEncodingUnicode},
        {kUTTypeUTF16PlainText, kCFStringEncodingUTF16LE},
        {kUTTypeUTF8PlainText, kCFStringEncodingUTF8},
        {kUTTypeTraditionalMacPlainText, CFStringGetSystemEncoding()},
    };
    return flavors;
}

// The flavor's data as a string; NULL when it does not read or decode.
CFStringRef CopyFlavorText(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef type,
                           CFStringEncoding encoding)
{
    CFDataRef data = nullptr;
    if (PasteboardCopyItemFlavorData(pasteboard, item, type, &data) != noErr || data == nullptr) {
        return nullptr;
    }
    CFStringRef text = CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data),
                                               CFDataGetLength(data), encoding, true);
    CFRelease(data);
    return text;
}

enum class Walk { kGoOn, kStop };

// One item's flavors: a file URL or a text that does not read stops the walk with nothing.
Walk TakeItemText(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef *text)
{
    CFArrayRef flavors = nullptr;
    if (PasteboardCopyItemFlavors(pasteboard, item, &flavors) != noErr || flavors == nullptr) {
        return Walk::kGoOn;
    }
    Walk walk = Walk::kGoOn;
    for (CFIndex i = 0; i < CFArrayGetCount(flavors) && walk == Walk::kGoOn; i++) {
        CFStringRef type = static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, i));
        if (UTTypeConformsTo(type, kUTTypeFileURL)) {
            walk = Walk::kStop;
            break;
        }
        if (*text != nullptr) {
            continue;
        }
        for (const TextFlavor &candidate : ReadableFlavors()) {
            if (UTTypeConformsTo(type, candidate.type)) {
                *text = CopyFlavorText(pasteboard, item, type, candidate.encoding);
                walk = *text == nullptr ? Walk::kStop : Walk::kGoOn;
                break;
            }
        }
    }
    CFRelease(flavors);
    return walk;
}

// The first text on the pasteboard; NULL when there is none or a file URL is there.
CFStringRef CopyHostText(PasteboardRef pasteboard)
{
    ItemCount count = 0;
    if (PasteboardGetItemCount(pasteboard, &count) != noErr) {
        return nullptr;
    }
    CFStringRef text = nullptr;
    for (ItemCount index = 1; index <= count; index++) {
        PasteboardItemID item = nullptr;
        if (PasteboardGetItemIdentifier(pasteboard, CFIndex(index), &item) != noErr ||
            TakeItemText(pasteboard, item, &text) == Walk::kStop) {
            if (text != nullptr) {
                CFRelease(text);
            }
            return nullptr;
        }
    }
    return text;
}

// The text's UTF-8 bytes with "\r\n" and lone "\r" as "\n"; NO when it does not convert.
bool GuestLineEnds(CFStringRef text, std::string *bytes)
{
    CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text) + 1, kCFStringEncodingUTF8);
    if (size <= 0) {
        return false;
    }
    std::vector<char> buffer(size_t(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) {
        return false;
    }
    bytes->clear();
    for (const char *in = buffer.data(); *in != '\0'; in++) {
        if (*in == '\r') {
            *bytes += '\n';
            in += in[1] == '\n';
        } else {
            *bytes += *in;
        }
    }
    return true;
}

}  // namespace

DUIVM::PasteboardHolder::~PasteboardHolder()
{
    if (ref != nullptr) {
        CFRelease(ref);
    }
}

PasteboardRef DUIVM::clipboardPasteboard()
{
    if (mClipboard.ref == nullptr &&
        PasteboardCreate(kPasteboardClipboard, &mClipboard.ref) != noErr) {
        mClipboard.ref = nullptr;
    }
    return mClipboard.ref;
}

void DUIVM::setPasteboardText(PasteboardRef pasteboard, CFStringRef text)
{
    if (pasteboard == nullptr || text == nullptr || PasteboardClear(pasteboard) != noErr) {
        return;
    }
    PasteboardSynchronize(pasteboard);
    for (const TextFlavor &flavor : HostFlavors()) {
        CFDataRef data = CFStringCreateExternalRepresentation(nullptr, text, flavor.encoding, 0);
        if (data == nullptr) {
            continue;
        }
        OSStatus status = PasteboardPutItemFlavor(pasteboard, kTextItem, flavor.type, data,
                                                  kPasteboardFlavorNoFlags);
        CFRelease(data);
        if (status != noErr) {
            return;
        }
    }
}

bool DUIVM::putGuestClipboardText(PasteboardRef pasteboard, int32 format,
                                  const std::vector<uint8> &bytes)
{
    if (format != kPlainTextFormat || bytes.empty()) {
        return false;
    }
    // Bytes that are not UTF-8 give no string: the host clipboard stays as it was.
    CFStringRef text = CFStringCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()),
                                               kCFStringEncodingUTF8, false);
    if (text == nullptr) {
        return false;
    }
    setPasteboardText(pasteboard, text);
    CFRelease(text);
    return true;
}

void DUIVM::setHostClipboardData(CFStringRef text)
{
    setPasteboardText(clipboardPasteboard(), text);
}

void DUIVM::syncGuestClipboardToHost()
{
    if (!adaptationIsValid() || !mAdaptedVM->CanCopyPasteWithGuest()) {
        return;
    }
    Guest()->GetCopyPasteData(sigc::track_obj(
                                  [this](int32 format, const std::vector<uint8> &bytes) {
                                      putGuestClipboardText(clipboardPasteboard(), format, bytes);
                                  },
                                  *mTracker),
                              cui::AbortSlot());
}

void DUIVM::syncHostClipboardToGuest()
{
    if (!adaptationIsValid() || !mAdaptedVM->CanCopyPasteWithGuest()) {
        return;
    }
    PasteboardRef pasteboard = clipboardPasteboard();
    ItemCount count = 0;
    if (pasteboard == nullptr || !(PasteboardSynchronize(pasteboard) & kPasteboardModified) ||
        PasteboardGetItemCount(pasteboard, &count) != noErr || count == 0) {
        return;
    }
    CFStringRef text = CopyHostText(pasteboard);
    if (text == nullptr) {
        return;
    }
    const char *direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
    std::string bytes;
    bool ready = direct != nullptr && strchr(direct, '\r') == nullptr;
    if (ready) {
        bytes = direct;
    } else {
        ready = GuestLineEnds(text, &bytes);
    }
    if (ready) {
        Guest()->SetCopyPasteData(bytes.data(), bytes.size(), kPlainTextFormat, cui::DoneSlot(),
                                  cui::AbortSlot());
    }
    CFRelease(text);
}
