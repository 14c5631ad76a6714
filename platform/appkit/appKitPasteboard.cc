/*
 * Wraps the system's Pasteboard calls in one object per pasteboard name, and converts pictures to
 * and from TIFF. A writer declares types first, which clears the store and makes the object its
 * owner, then sets data once per declared type. When a sync shows that the object is no longer
 * owner, the declaration is forgotten and writes fail until the next one. Readers synchronise and
 * take the first item's data, which the string, property list and image functions unpack. In the
 * TIFF code, Decode checks the file's layout before it copies a pixel, and Encode writes one fixed
 * layout.
 */
#include "appKitPasteboard.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "appKitBitmapImageRep.h"
#include "cfRuntime.h"
#include "pasteboard.h"
#include "uniformTypes.h"

const char *const NSStringPboardType = "public.utf8-plain-text";
const char *const NSRTFPboardType = "public.rtf";
const char *const NSRTFDPboardType = "com.apple.flat-rtfd";
const char *const NSTIFFPboardType = "public.tiff";
const char *const NSPNGPboardType = "public.png";
const char *const NSFilenamesPboardType = "NSFilenamesPboardType";

const char *const NSGeneralPboard = "com.apple.pasteboard.clipboard";
const char *const NSDragPboard = "com.apple.pasteboard.drag";

namespace {

// The one item every pasteboard object writes.
PasteboardItemID const kItem = reinterpret_cast<PasteboardItemID>(1);

// Uncompressed TIFF of 8-bit samples, as a pasteboard carries pictures.
namespace tiff {

// As the PNG decoder: larger pictures are no images here.
const uint32 kMaxSide = 8192;

// Tag numbers from the TIFF standard. A directory lists its entries in ascending order of tag,
// which is the order Encode writes them in.
enum Tag : uint16 {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kResolutionUnit = 296,
    kExtraSamples = 338,
};
// The sizes are 2 bytes for a SHORT, 4 for a LONG and 8 for a RATIONAL, which is two LONGs.
// Rationals are written but not read.
enum Type : uint16 { kShort = 3, kLong = 4, kRational = 5 };
const uint16 kNoCompression = 1;
const uint16 kPhotometricRGB = 2;
const uint16 kChunky = 1;
const uint16 kAssociatedAlpha = 1;
const uint16 kUnassociatedAlpha = 2;

// Reads numbers in the byte order that header() finds, so header() must come first. u16, u32 and
// at do not check their offset: the caller proves with fits() that the bytes are there.
class Reader {
public:
    Reader(const unsigned char *bytes, size_t length) : bytes_(bytes), length_(length) {}

    bool header(uint32 *ifd)
    {
        if (length_ < 8) {
            return false;
        }
        // "II" marks little-endian and "MM" big-endian. This must be settled before the two reads
        // below, which depend on it.
        if (bytes_[0] == 'I' && bytes_[1] == 'I') {
            big_ = false;
        } else if (bytes_[0] == 'M' && bytes_[1] == 'M') {
            big_ = true;
        } else {
            return false;
        }
        *ifd = u32(4);
        return u16(2) == 42;
    }
    bool fits(uint64 offset, uint64 count) const
    {
        // Subtracting keeps a huge count from wrapping round, as offset + count could. With 100
        // bytes, offset 90 and count 20, the test is 20 <= 10 and fails; the first half ensures
        // that the subtraction does not go below 0.
        return offset <= length_ && count <= length_ - offset;
    }
    uint16 u16(size_t at) const
    {
        return big_ ? uint16(bytes_[at] << 8 | bytes_[at + 1])
                    : uint16(bytes_[at] | bytes_[at + 1] << 8);
    }
    uint32 u32(size_t at) const
    {
        // Widened to uint32 first, since shifting a byte of 128 or more left by 24 as an int would
        // overflow.
        uint32 a = bytes_[at], b = bytes_[at + 1], c = bytes_[at + 2], d = bytes_[at + 3];
        return big_ ? a << 24 | b << 16 | c << 8 | d : d << 24 | c << 16 | b << 8 | a;
    }
    // The SHORT or LONG values of the entry at that offset, at most max of them.
    std::optional<std::vector<uint32>> values(size_t entry, uint32 max) const
    {
        uint16 type = u16(entry + 2);
        uint32 count = u32(entry + 4);
        // The count comes from the file, so it is limited here before it sizes a vector.
        if ((type != kShort && type != kLong) || count == 0 || count > max) {
            return std::nullopt;
        }
        uint64 size = type == kShort ? 2 : 4;
        uint64 at = entry + 8;
        // Up to 4 bytes of values sit in the entry's own last field; more than that, and the field
        // holds their offset. Two SHORTs are inline, while the four of an RGBA image's bits take 8
        // bytes and lie elsewhere.
        if (size * count > 4) {
            at = u32(entry + 8);
            if (!fits(at, size * count)) {
                return std::nullopt;
            }
        }
        std::vector<uint32> out(count);
        for (uint32 i = 0; i < count; i++) {
            out[i] = type == kShort ? u16(size_t(at + 2 * i)) : u32(size_t(at + 4 * i));
        }
        return out;
    }
    const unsigned char *at(size_t offset) const { return bytes_ + offset; }

private:
    const unsigned char *bytes_;
    size_t length_;
    bool big_ = false;
};

// Starts with what holds when a tag is absent. One strip for the whole image and no compression
// are usable defaults; the size 0, the single 1-bit sample and the photometric 0xffff are not, so
// Decode turns away a file that leaves those tags out.
struct Fields {
    uint32 width = 0, height = 0, samples = 1, rowsPerStrip = 0xffffffff;
    uint32 compression = kNoCompression, photometric = 0xffff, planar = kChunky;
    uint32 alpha = kUnassociatedAlpha;
    std::vector<uint32> bits = {1}, offsets, counts;
};

bool ReadFields(const Reader &reader, uint32 ifd, Fields *f)
{
    if (!reader.fits(ifd, 2)) {
        return false;
    }
    uint16 entries = reader.u16(ifd);
    // An entry is 12 bytes. Checking the whole directory once lets the loop, and values() within
    // it, read entries without further tests.
    if (!reader.fits(uint64(ifd) + 2, uint64(entries) * 12)) {
        return false;
    }
    for (uint16 i = 0; i < entries; i++) {
        size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        uint16 tag = reader.u16(entry);
        uint32 *single = nullptr;
        std::vector<uint32> *list = nullptr;
        switch (tag) {
            case kImageWidth:
                single = &f->width;
                break;
            case kImageLength:
                single = &f->height;
                break;
            case kCompression:
                single = &f->compression;
                break;
            case kPhotometric:
                single = &f->photometric;
                break;
            case kSamplesPerPixel:
                single = &f->samples;
                break;
            case kRowsPerStrip:
                single = &f->rowsPerStrip;
                break;
            case kPlanarConfiguration:
                single = &f->planar;
                break;
            case kExtraSamples:
                single = &f->alpha;
                break;
            case kBitsPerSample:
                list = &f->bits;
                break;
            case kStripOffsets:
                list = &f->offsets;
                break;
            case kStripByteCounts:
                list = &f->counts;
                break;
            default:
                // Skipped before its values are read, so a tag of no interest may have any type,
                // such as a RATIONAL resolution, without failing the file.
                continue;
        }
        // One limit does for every tag: an accepted image has at most 8192 rows and so at most
        // 8192 strips.
        std::optional<std::vector<uint32>> values = reader.values(entry, kMaxSide);
        if (!values) {
            return false;
        }
        // A scalar tag takes its first value. When a tag is repeated, the later entry wins.
        if (single != nullptr) {
            *single = values->front();
        } else {
            *list = std::move(*values);
        }
    }
    return true;
}

// Rows top first, four bytes a pixel; empty unless the bytes are a baseline uncompressed
// RGB or RGBA image of 8-bit samples whose strips all lie in them.
std::vector<unsigned char> Decode(const unsigned char *bytes, size_t length, uint32 *width,
                                  uint32 *height)
{
    Reader reader(bytes, length);
    uint32 ifd = 0;
    Fields f;
    if (bytes == nullptr || !reader.header(&ifd) || !ReadFields(reader, ifd, &f)) {
        return {};
    }
    // The bits may be given once for all samples or once per sample; the size test below allows
    // these two forms.
    bool eightBit = std::all_of(f.bits.begin(), f.bits.end(), [](uint32 b) { return b == 8; });
    if (f.width == 0 || f.height == 0 || f.width > kMaxSide || f.height > kMaxSide ||
        (f.samples != 3 && f.samples != 4) || !eightBit ||
        (f.bits.size() != 1 && f.bits.size() != f.samples) || f.compression != kNoCompression ||
        f.photometric != kPhotometricRGB || f.planar != kChunky || f.rowsPerStrip == 0) {
        return {};
    }
    // Cut to the height first, so that the default 0xffffffff cannot overflow the rounding up on
    // the next line. A height of 10 with 4 rows a strip gives (10 + 3) / 4 = 3 strips.
    uint32 rowsPerStrip = std::min(f.rowsPerStrip, f.height);
    uint32 strips = (f.height + rowsPerStrip - 1) / rowsPerStrip;
    if (f.offsets.size() != strips || f.counts.size() != strips) {
        return {};
    }
    uint64 rowBytes = uint64(f.width) * f.samples;
    for (uint32 s = 0; s < strips; s++) {
        // The last strip holds the rest: 10 rows at 4 a strip are 4, 4 and 2. A strip may state
        // more bytes than its rows need, but not fewer.
        uint64 rows = std::min(rowsPerStrip, f.height - s * rowsPerStrip);
        if (f.counts[s] < rows * rowBytes || !reader.fits(f.offsets[s], rows * rowBytes)) {
            return {};
        }
    }
    // Allocated after the strips are checked, so a short file that claims a large size is refused
    // first. The loop below relies on those checks and tests no offset.
    std::vector<unsigned char> rgba(size_t(f.width) * f.height * 4);
    unsigned char *out = rgba.data();
    for (uint32 y = 0; y < f.height; y++) {
        uint32 s = y / rowsPerStrip;
        const unsigned char *in =
            reader.at(size_t(f.offsets[s] + (y - s * rowsPerStrip) * rowBytes));
        for (uint32 x = 0; x < f.width; x++, in += f.samples, out += 4) {
            unsigned alpha = f.samples == 4 ? in[3] : 255;
            for (int c = 0; c < 3; c++) {
                unsigned v = in[c];
                if (f.samples == 4 && f.alpha == kAssociatedAlpha) {
                    // Undoes the multiplication by alpha, rounding to nearest: a stored 64 at
                    // alpha 128 gives (16320 + 64) / 128 = 128. A sample larger than its alpha
                    // would pass 255 and is capped, and alpha 0 would divide by zero.
                    v = alpha == 0 ? 0 : std::min(255u, (v * 255 + alpha / 2) / alpha);
                }
                out[c] = (unsigned char)v;
            }
            out[3] = (unsigned char)alpha;
        }
    }
    *width = f.width;
    *height = f.height;
    return rgba;
}

// Appends numbers low byte first, to match the "II" that Encode begins with.
class Writer {
public:
    void u16(uint16 v)
    {
        out.push_back((unsigned char)v);
        out.push_back((unsigned char)(v >> 8));
    }
    void u32(uint32 v)
    {
        u16(uint16(v));
        u16(uint16(v >> 16));
    }
    void entry(uint16 tag, uint16 type, uint32 count, uint32 value)
    {
        u16(tag);
        u16(type);
        u32(count);
        // A lone SHORT fills the first half of the four-byte value field and zeros fill the rest.
        // Other entries put a LONG there, or the offset of values that do not fit.
        if (type == kShort && count == 1) {
            u16(uint16(value));
            u16(0);
        } else {
            u32(value);
        }
    }
    std::vector<unsigned char> out;
};

// Little-endian, one strip, unassociated alpha, 72 dots an inch.
std::vector<unsigned char> Encode(uint32 width, uint32 height,
                                  const std::vector<unsigned char> &rgba)
{
    // Must equal the number of entry() calls below, because the offsets are worked out from it
    // before anything is written.
    const uint16 kEntries = 14;
    const uint32 kIfd = 8;
    // Header 8, entry count 2, 14 entries of 12 bytes and the 4-byte link to a next directory put
    // the bits at 182. The resolutions follow at 190 and 198 and the pixels at 206.
    const uint32 bitsAt = kIfd + 2 + kEntries * 12 + 4;
    const uint32 xResAt = bitsAt + 8, yResAt = xResAt + 8, pixelsAt = yResAt + 8;
    Writer w;
    w.out.reserve(pixelsAt + rgba.size());
    w.out = {'I', 'I'};
    w.u16(42);
    w.u32(kIfd);
    w.u16(kEntries);
    w.entry(kImageWidth, kLong, 1, width);
    w.entry(kImageLength, kLong, 1, height);
    w.entry(kBitsPerSample, kShort, 4, bitsAt);
    w.entry(kCompression, kShort, 1, kNoCompression);
    w.entry(kPhotometric, kShort, 1, kPhotometricRGB);
    w.entry(kStripOffsets, kLong, 1, pixelsAt);
    w.entry(kSamplesPerPixel, kShort, 1, 4);
    w.entry(kRowsPerStrip, kLong, 1, height);
    w.entry(kStripByteCounts, kLong, 1, uint32(rgba.size()));
    w.entry(kXResolution, kRational, 1, xResAt);
    w.entry(kYResolution, kRational, 1, yResAt);
    w.entry(kPlanarConfiguration, kShort, 1, kChunky);
    w.entry(kResolutionUnit, kShort, 1, 2);
    w.entry(kExtraSamples, kShort, 1, kUnassociatedAlpha);
    w.u32(0);  // no further directory
    // From here the order and sizes must match the offsets above: four SHORTs of bits (8 bytes),
    // two rationals of 72/1 (8 bytes each), then the pixels.
    for (int i = 0; i < 4; i++) {
        w.u16(8);
    }
    for (int i = 0; i < 2; i++) {
        w.u32(72);
        w.u32(1);
    }
    w.out.insert(w.out.end(), rgba.begin(), rgba.end());
    return w.out;
}

}  // namespace tiff

bool Contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The state behind a pasteboard object: the system's reference, a change count of its own starting
// at 0, and the declaration in force.
struct NSPasteboard::Store {
    PasteboardRef ref = nullptr;
    int changeCount = 0;
    // This object's current declaration, and which of its types have data on the store.
    std::vector<std::string> declared;
    // A type listed here is not written again under the same declaration.
    std::vector<std::string> written;

    // Synchronises, counting a change seen; answers whether this object still owns the
    // content (a declaration is forgotten once someone else cleared).
    bool sync()
    {
        // The flag says that something changed, not how often, so several changes between two
        // syncs raise the count by one.
        PasteboardSyncFlags flags = PasteboardSynchronize(ref);
        if (flags & kPasteboardModified) {
            changeCount++;
        }
        bool owner = (flags & kPasteboardClientIsOwner) != 0;
        // Clearing both lists here is what makes setData refuse a type declared before someone
        // else took the pasteboard.
        if (!owner) {
            declared.clear();
            written.clear();
        }
        return owner;
    }

    // The data of a type on the store's first item; nil when there is none.
    NSData *copyData(const std::string &type)
    {
        PasteboardItemID item = nullptr;
        // Items are numbered from 1.
        if (PasteboardGetItemIdentifier(ref, 1, &item) != noErr) {
            return nullptr;
        }
        CFStringRef flavor = CFRuntime_CreateString(type);
        CFDataRef data = nullptr;
        OSStatus status = PasteboardCopyItemFlavorData(ref, item, flavor, &data);
        CFRelease(flavor);
        if (status != noErr || data == nullptr) {
            return nullptr;
        }
        auto *wrapped = static_cast<NSData *>(NSObjectFromPropertyList(data));
        CFRelease(data);
        return wrapped;
    }

    // What the first item really holds, in the store's order; empty when there is no item or its
    // flavors cannot be listed.
    std::vector<std::string> storedTypes()
    {
        std::vector<std::string> names;
        PasteboardItemID item = nullptr;
        CFArrayRef flavors = nullptr;
        if (PasteboardGetItemIdentifier(ref, 1, &item) != noErr ||
            PasteboardCopyItemFlavors(ref, item, &flavors) != noErr || flavors == nullptr) {
            return names;
        }
        for (CFIndex i = 0; i < CFArrayGetCount(flavors); i++) {
            names.push_back(
                CFRuntime_StringUTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, i))));
        }
        CFRelease(flavors);
        return names;
    }
};

const NSClassInfo &NSPasteboard::Class()
{
    static const NSClassInfo info("NSPasteboard", &NSObject::Class());
    return info;
}

NSPasteboard *NSPasteboard::generalPasteboard()
{
    return pasteboardWithName(NSGeneralPboard);
}

// Objects are made on first use and kept in the map for the life of the process. Callers asking
// for the same name share one object, and with it the declaration and the change count. The map
// holds the object's first reference, so a caller releases only what it has retained itself.
NSPasteboard *NSPasteboard::pasteboardWithName(const std::string &name)
{
    static auto *named = new std::map<std::string, NSPasteboard *>;
    NSPasteboard *&pasteboard = (*named)[name];
    if (pasteboard == nullptr) {
        pasteboard = new NSPasteboard(name);
    }
    return pasteboard;
}

NSPasteboard::NSPasteboard(const std::string &name) : name_(name), store_(new Store)
{
    CFStringRef storeName = CFRuntime_CreateString(name);
    PasteboardCreate(storeName, &store_->ref);
    CFRelease(storeName);
}

NSPasteboard::~NSPasteboard()
{
    if (store_->ref != nullptr) {
        CFRelease(store_->ref);
    }
    delete store_;
}

// Synchronises first, so a change made elsewhere since the last call is already in the answer.
int NSPasteboard::changeCount()
{
    store_->sync();
    return store_->changeCount;
}

// Starts a new declaration, dropping the old content and its types. Repeated types are kept once,
// at their first place: a, b, a becomes a, b.
int NSPasteboard::declareTypes(const std::vector<std::string> &types, id)
{
    store_->sync();
    PasteboardClear(store_->ref);
    // Called directly and not through sync(), so that whatever it reports is not counted on top of
    // the one step added below for this clear.
    PasteboardSynchronize(store_->ref);
    store_->changeCount++;
    store_->declared.clear();
    store_->written.clear();
    for (const std::string &type : types) {
        if (!Contains(store_->declared, type)) {
            store_->declared.push_back(type);
        }
    }
    return store_->changeCount;
}

int NSPasteboard::addTypes(const std::vector<std::string> &types, id)
{
    // Without ownership there is no declaration to extend. The 0 cannot be mistaken for an owner's
    // count, since declareTypes has raised that to at least 1.
    if (!store_->sync()) {
        return 0;
    }
    for (const std::string &type : types) {
        if (!Contains(store_->declared, type)) {
            store_->declared.push_back(type);
        }
    }
    return store_->changeCount;
}

std::vector<std::string> NSPasteboard::types()
{
    // The owner gets its declared types, including those whose data is not yet set, so dataForType
    // may still answer nil for one of them. Others get what is stored.
    if (store_->sync()) {
        return store_->declared;
    }
    return store_->storedTypes();
}

// The caller's order decides, not the pasteboard's: wanting PNG then TIFF from a board that lists
// TIFF then PNG gives PNG.
std::string NSPasteboard::availableTypeFromArray(const std::vector<std::string> &wanted)
{
    std::vector<std::string> held = types();
    for (const std::string &type : wanted) {
        if (Contains(held, type)) {
            return type;
        }
    }
    return "";
}

bool NSPasteboard::setData(const void *bytes, size_t length, const std::string &type)
{
    // The sync must come before the two list tests, because it may empty the lists. Null bytes
    // pass with length 0, which stores empty data.
    if ((bytes == nullptr && length != 0) || !store_->sync() || !Contains(store_->declared, type) ||
        Contains(store_->written, type)) {
        return false;
    }
    CFDataRef data = CFDataCreate(nullptr, static_cast<const uint8 *>(bytes), CFIndex(length));
    CFStringRef flavor = CFRuntime_CreateString(type);
    OSStatus status =
        PasteboardPutItemFlavor(store_->ref, kItem, flavor, data, kPasteboardFlavorNoFlags);
    CFRelease(flavor);
    CFRelease(data);
    if (status != noErr) {
        return false;
    }
    // Recorded after the store has accepted the data, so a failed write may be tried again.
    store_->written.push_back(type);
    return true;
}

bool NSPasteboard::setData(NSData *data, const std::string &type)
{
    if (data == nullptr) {
        return false;
    }
    std::string bytes = NSDataBytes(data);
    return setData(bytes.data(), bytes.size(), type);
}

bool NSPasteboard::setString(NSString *string, const std::string &type)
{
    if (string == nullptr) {
        return false;
    }
    const std::string &text = string->UTF8String();
    // The length travels with the data, so no closing zero byte is stored.
    return setData(text.data(), text.size(), type);
}

// Stores the object as an XML property list, which propertyListForType can parse back. Answers
// false for an object that has no property list form.
bool NSPasteboard::setPropertyList(id plist, const std::string &type)
{
    CFPropertyListRef value = NSPropertyListFromObject(plist);
    if (value == nullptr) {
        return false;
    }
    CFDataRef xml =
        CFPropertyListCreateData(nullptr, value, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    if (xml == nullptr) {
        return false;
    }
    bool ok = setData(CFDataGetBytePtr(xml), size_t(CFDataGetLength(xml)), type);
    CFRelease(xml);
    return ok;
}

NSData *NSPasteboard::dataForType(const std::string &type)
{
    // Brings the reference up to date before reading, so content put there by another program is
    // seen.
    store_->sync();
    return store_->copyData(type);
}

NSString *NSPasteboard::stringForType(const std::string &type)
{
    NSData *data = dataForType(type);
    if (data == nullptr) {
        return nullptr;
    }
    return NSString::stringWithUTF8String(NSDataBytes(data).c_str());
}

id NSPasteboard::propertyListForType(const std::string &type)
{
    NSData *data = dataForType(type);
    if (data == nullptr) {
        return nullptr;
    }
    CFPropertyListRef value =
        CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data->propertyList()),
                                     kCFPropertyListImmutable, nullptr, nullptr);
    if (value == nullptr) {
        return nullptr;
    }
    id object = NSObjectFromPropertyList(value);
    CFRelease(value);
    return object;
}

// The order matters: NSImageFromPasteboard tries the types in turn, TIFF before PNG.
std::vector<std::string> NSImagePasteboardTypes()
{
    return {NSTIFFPboardType, NSPNGPboardType};
}

std::vector<std::string> NSStringsFromPropertyList(id plist)
{
    std::vector<std::string> strings;
    // The cast gives null for nil and for anything but an array, and the result is then empty.
    // Elements that are not strings are left out.
    auto *array = dynamic_cast<NSArray *>(plist);
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        if (auto *s = dynamic_cast<NSString *>(array->objectAtIndex(i))) {
            strings.push_back(s->UTF8String());
        }
    }
    return strings;
}

NSImage *NSImageFromPasteboard(NSPasteboard *pasteboard)
{
    if (pasteboard == nullptr) {
        return nullptr;
    }
    // A type whose data is missing or does not decode passes the turn to the next, so a TIFF that
    // Decode refuses still leaves the PNG to try.
    for (const std::string &type : NSImagePasteboardTypes()) {
        std::string bytes = NSDataBytes(pasteboard->dataForType(type));
        NSImage *image = nullptr;
        if (bytes.empty()) {
            continue;
        }
        if (type == NSTIFFPboardType) {
            image = NSImageFromTIFF(bytes.data(), bytes.size());
        } else {
            image = (new NSImage)->initWithData(bytes.data(), bytes.size());
            if (image != nullptr) {
                // Balances the new above, so the caller gets an image it does not own.
                image->autorelease();
            }
        }
        if (image != nullptr) {
            return image;
        }
    }
    return nullptr;
}

// Hands out the image's own data unchanged, without encoding anything; nil when the image holds
// none.
NSData *NSImagePNGRepresentation(NSImage *image)
{
    if (image == nullptr || image->data().empty()) {
        return nullptr;
    }
    return NSDataWithBytes(image->data().data(), image->data().size());
}

NSData *NSImageTIFFRepresentation(NSImage *image)
{
    return NSBitmapTIFFRepresentation(NSBitmapImageRep::imageRepWithImage(image));
}

NSData *NSBitmapTIFFRepresentation(NSBitmapImageRep *rep)
{
    const std::vector<unsigned char> rgba = rep != nullptr ? rep->rgbaRows() : std::vector<unsigned char>();
    if (rgba.empty()) {
        return nullptr;
    }
    // Encode takes the strip's byte count from the rows, so they must hold exactly width times
    // height times 4 bytes.
    std::vector<unsigned char> bytes = tiff::Encode(rep->pixelsWide(), rep->pixelsHigh(), rgba);
    return NSDataWithBytes(bytes.data(), bytes.size());
}

NSImage *NSImageFromTIFF(const void *bytes, size_t length)
{
    uint32 width = 0, height = 0;
    std::vector<unsigned char> rgba =
        tiff::Decode(static_cast<const unsigned char *>(bytes), length, &width, &height);
    // A refused TIFF arrives here as 0 by 0 with no rows, because Decode sets the size just before
    // it succeeds.
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(width, height, std::move(rgba));
    return rep != nullptr ? rep->image() : nullptr;
}
