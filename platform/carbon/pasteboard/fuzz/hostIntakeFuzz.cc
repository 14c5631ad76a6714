// Type lists and bytes of any kind from the host's clipboard, taken in by the general
// clipboard and read back through the readers: what is listed was offered, once, and reads
// back as the host gave it; a host going away keeps what it still gave.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cfStringEncodings.h"
#include "fuzzSupport.h"
#include "pasteboard.h"

namespace {

// The pretended host clipboard. The serial names its present content, outsideIsCurrent tells
// whether that content came from outside, gives tells whether bytes are handed over, and published
// is the number of the last content told to Publish.
struct Host {
    uint64 serial = 0;
    bool outsideIsCurrent = false;
    bool gives = true;
    std::vector<std::pair<std::string, std::string>> offered;
    uint64 published = 0;
};
Host host;

void Publish(const char *, uint64 content, const char *const *, size_t)
{
    // Our content now stands on the host, so Changed and Fetch have nothing from outside to
    // report.
    host.outsideIsCurrent = false;
    host.published = content;
}

bool Changed(const char *, uint64 *serial, std::vector<std::string> *types)
{
    // The caller passes the serial it last took in, so the same content is reported once only.
    if (!host.outsideIsCurrent || *serial == host.serial) {
        return false;
    }
    *serial = host.serial;
    // Names go out unfiltered, with duplicates, empty names and bad bytes among them, so the store
    // has to do the sorting out.
    for (const auto &flavor : host.offered) {
        types->push_back(flavor.first);
    }
    return true;
}

bool Fetch(const char *, uint64 serial, const char *type, std::vector<uint8> *bytes)
{
    if (!host.gives || !host.outsideIsCurrent || serial != host.serial) {
        return false;
    }
    for (const auto &flavor : host.offered) {
        // The first of several equal names answers. A name holding a NUL never matches, since the
        // type arrives as a C string.
        if (flavor.first == type) {
            bytes->assign(flavor.second.begin(), flavor.second.end());
            return true;
        }
    }
    return false;
}

const PasteboardHostOps kHost = {
    .name = "fuzz host",
    .Publish = Publish,
    .Changed = Changed,
    .Fetch = Fetch,
};

// A piece of the input led by its length byte (any bytes, NULs too).
std::string Counted(fuzz::Input &in)
{
    std::string piece;
    for (int n = in.Byte(); n > 0 && in.Left() > 0; n--) {
        piece += char(in.Byte());
    }
    return piece;
}

// Names the clipboard must list. Others may be left out without failing the check.
bool PlainName(const std::string &type)
{
    return !type.empty() &&
           std::all_of(type.begin(), type.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; });
}

void Check(bool ok)
{
    // Traps instead of using assert, so the checks also hold in builds that define NDEBUG.
    if (!ok) {
        __builtin_trap();
    }
}

const std::string *Offered(const std::string &type)
{
    // Searches in the same order as Fetch, so for a type offered twice the first bytes are the
    // expected ones.
    for (const auto &flavor : host.offered) {
        if (flavor.first == type) {
            return &flavor.second;
        }
    }
    return nullptr;
}

std::string UTF8(CFStringRef string)
{
    CFIndex length = CFStringGetLength(string);
    // One more byte for the closing NUL.
    CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(size), '\0');
    Check(CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8));
    return buffer.data();
}

// Reads the clipboard through every reader and checks it against what the host offered.
void ReadBack(PasteboardRef pb, bool detached)
{
    ItemCount count = 0;
    // Outside content is taken in as one item, or none when no offered type can be carried.
    Check(PasteboardGetItemCount(pb, &count) == noErr && count <= 1);
    PasteboardItemID item = nullptr;
    if (count == 0) {
        Check(PasteboardGetItemIdentifier(pb, 1, &item) == badPasteboardIndexErr);
        return;
    }
    Check(PasteboardGetItemIdentifier(pb, 1, &item) == noErr);
    CFArrayRef flavors = nullptr;
    Check(PasteboardCopyItemFlavors(pb, item, &flavors) == noErr);
    std::vector<std::string> listed;
    for (CFIndex i = 0; i < CFArrayGetCount(flavors); i++) {
        listed.push_back(UTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, i))));
    }
    CFRelease(flavors);
    for (size_t i = 0; i < listed.size(); i++) {
        Check(Offered(listed[i]) != nullptr);
        Check(std::count(listed.begin(), listed.end(), listed[i]) == 1);
    }
    for (const auto &flavor : host.offered) {
        bool isListed = std::find(listed.begin(), listed.end(), flavor.first) != listed.end();
        // A plain name may be missing only when the host was detached while refusing its bytes,
        // because detaching drops the flavors it cannot fetch.
        Check(isListed || !PlainName(flavor.first) || (detached && !host.gives));
        if (!isListed || flavor.first.find('\0') != std::string::npos) {
            continue;
        }
        CFStringRef type =
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8 *>(flavor.first.data()),
                                    CFIndex(flavor.first.size()), kCFStringEncodingUTF8, false);
        Check(type != nullptr);
        CFDataRef data = nullptr;
        OSStatus status = PasteboardCopyItemFlavorData(pb, item, type, &data);
        CFRelease(type);
        if (status != noErr) {
            // A listed flavor may fail to read only while the host refuses its bytes.
            Check(status == badPasteboardFlavorErr && !host.gives);
            continue;
        }
        std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                          size_t(CFDataGetLength(data)));
        CFRelease(data);
        Check(bytes == *Offered(flavor.first));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    host = Host();
    Pasteboard_SetHost(nullptr);
    // Attaching after a detach sets the store's outside serial back to 0. The clipboard's store
    // lives on from run to run, and without this a serial equal to the last one seen would pass
    // for old content.
    Pasteboard_SetHost(&kHost);
    PasteboardRef pb = nullptr;
    Check(PasteboardCreate(kPasteboardClipboard, &pb) == noErr);
    PasteboardSynchronize(pb);

    for (int rounds = in.Byte() % 4 + 1; rounds > 0; rounds--) {
        uint8_t flags = in.Byte();
        host.offered.clear();
        for (int n = in.Byte() % 9; n > 0; n--) {
            std::string type = Counted(in);
            host.offered.emplace_back(type, Counted(in));
        }
        // Each round is a new content, even when it offers the same types again.
        host.serial++;
        host.outsideIsCurrent = true;
        host.gives = true;

        // Taken in by a synchronisation or by a reader first.
        if (flags & 1) {
            // The exact match also shows that the reference is no longer owner, even if it made a
            // copy in the round before.
            Check(PasteboardSynchronize(pb) == kPasteboardModified);
        } else {
            // A reader takes the change in but does not mark it as seen, so the synchronisation
            // after it must still report it.
            ItemCount count;
            PasteboardGetItemCount(pb, &count);
            Check(PasteboardSynchronize(pb) == kPasteboardModified);
        }
        // Switched off only after the types were taken in, so that listed flavors can meet a
        // refusal when their bytes are read.
        host.gives = (flags & 2) == 0;
        bool detach = (flags & 4) != 0;
        if (detach) {
            Pasteboard_SetHost(nullptr);
        }
        ReadBack(pb, detach);
        if (detach) {
            // Fetching or dropping flavors at the detach does not count as a change.
            Check(PasteboardSynchronize(pb) == 0);
            Pasteboard_SetHost(&kHost);
        }

        // A copy of ours, made from what was read, is what the host pastes.
        if (flags & 8) {
            // Clearing makes this reference the owner, without which the put below would be
            // refused.
            Check(PasteboardClear(pb) == noErr);
            std::string text = Counted(in);
            CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const uint8 *>(text.data()),
                                           CFIndex(text.size()));
            Check(PasteboardPutItemFlavor(pb, reinterpret_cast<PasteboardItemID>(1),
                                          CFSTR("public.utf8-plain-text"), bytes,
                                          kPasteboardFlavorNoFlags) == noErr);
            CFRelease(bytes);
            std::vector<uint8> pasted;
            // The put does not raise the change count, so the number published last still names
            // the content with the new flavor.
            Check(Pasteboard_HostFetch("com.apple.pasteboard.clipboard", host.published,
                                       "public.utf8-plain-text", &pasted));
            Check(std::string(pasted.begin(), pasted.end()) == text);
            PasteboardSynchronize(pb);
        }
    }
    CFRelease(pb);
    Pasteboard_SetHost(nullptr);
    return 0;
}
