#include "cfBinaryPropertyList.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

#include "cfCollections.h"
#include "cfNumber.h"
#include "cfPropertyList.h"
#include "cfRuntime.h"

namespace {

const char kSignature[] = "bplist00";
const size_t kSignatureLength = 8;
const size_t kTrailerLength = 32;
// Same bound as the XML reader.
const int kMaxDepth = 64;
// Seconds from the Unix epoch to the binary form's epoch, 2001-01-01 00:00:00 UTC.
const double kEpochOffset = 978307200.0;

enum Marker : uint8 {
    kFalse = 0x08,
    kTrue = 0x09,
    kInt = 0x10,
    kReal = 0x20,
    kDate = 0x33,
    kData = 0x40,
    kASCII = 0x50,
    kUTF16 = 0x60,
    kArray = 0xA0,
    kDict = 0xD0,
};

uint64 ReadBigEndian(const uint8 *p, size_t size)
{
    uint64 v = 0;
    for (size_t i = 0; i < size; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The short ASCII strings this thread read last. A stream of small lists (messages of one
// kind) repeats its keys and names from one list to the next; strings do not change, so the
// same string serves each list that holds the text. Lists read once the thread's storage is
// being torn down make their own.
class RecentStrings {
public:
    static constexpr size_t kMaxLength = 32;

    // A new reference to a string of the text, made when none of the rows has it.
    static CFStringRef Get(std::string_view text)
    {
        thread_local bool gone = false;
        struct Kept {
            RecentStrings strings;
            ~Kept() { gone = true; }
        };
        if (gone) {
            return CFRuntime_CreateString(std::string(text));
        }
        thread_local Kept kept;
        return kept.strings.Find(text);
    }

    ~RecentStrings()
    {
        for (CFStringRef s : rows_) {
            if (s != NULL) {
                CFRelease(s);
            }
        }
    }

private:
    CFStringRef Find(std::string_view text)
    {
        for (CFStringRef s : rows_) {
            if (s != NULL && CFRuntime_StringUTF8(s) == text) {
                return (CFStringRef)CFRetain(s);
            }
        }
        CFStringRef made = CFRuntime_CreateString(std::string(text));
        CFStringRef &row = rows_[next_];
        next_ = (next_ + 1) % kRows;
        if (row != NULL) {
            CFRelease(row);
        }
        row = (CFStringRef)CFRetain(made);
        return made;
    }

    static constexpr size_t kRows = 16;
    CFStringRef rows_[kRows] = {};
    size_t next_ = 0;  // the row to replace
};

// A string of ASCII text; short ones shared with the lists read before.
CFStringRef RecentString(std::string_view text)
{
    return text.size() <= RecentStrings::kMaxLength ? RecentStrings::Get(text)
                                                    : CFRuntime_CreateString(std::string(text));
}

class Reader {
public:
    Reader(const uint8 *bytes, size_t length) : bytes_(bytes), length_(length) {}
    ~Reader()
    {
        for (uint64 i = 0; slots_ != NULL && i < count_; i++) {
            if (slots_[i].decoded != NULL) {
                CFRelease(slots_[i].decoded);
            }
        }
    }

    CFTypeRef Top()
    {
        if (!ReadTrailer()) {
            return NULL;
        }
        // A small list's objects are tracked without allocating.
        if (count_ <= kInlineSlots) {
            slots_ = inlineSlots_;
        } else {
            manySlots_.assign(count_, Slot{});
            slots_ = manySlots_.data();
        }
        return Object(top_, 0);
    }

private:
    bool ReadTrailer()
    {
        if (length_ < kSignatureLength + 1 + kTrailerLength) {
            return false;
        }
        const uint8 *t = bytes_ + length_ - kTrailerLength;
        offsetSize_ = t[6];
        refSize_ = t[7];
        count_ = ReadBigEndian(t + 8, 8);
        top_ = ReadBigEndian(t + 16, 8);
        tableOffset_ = ReadBigEndian(t + 24, 8);
        size_t tableEnd = length_ - kTrailerLength;
        return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 &&
               count_ >= 1 && top_ < count_ && tableOffset_ > kSignatureLength &&
               tableOffset_ <= tableEnd && count_ <= (tableEnd - tableOffset_) / offsetSize_;
    }

    // The object area runs from the signature to the offset table.
    bool Fits(uint64 pos, uint64 items, uint64 itemSize) const
    {
        return pos <= tableOffset_ && items <= (tableOffset_ - pos) / itemSize;
    }

    // Reads the count of a marker whose low half is 15, held in the integer that follows.
    bool Count(uint8 marker, uint64 *pos, uint64 *count) const
    {
        *count = marker & 0xF;
        if (*count != 0xF) {
            return true;
        }
        if (!Fits(*pos, 1, 1) || (bytes_[*pos] & 0xF0) != kInt || (bytes_[*pos] & 0xF) > 3) {
            return false;
        }
        size_t size = (size_t)1 << (bytes_[*pos] & 0xF);
        if (!Fits(*pos + 1, size, 1)) {
            return false;
        }
        *count = ReadBigEndian(bytes_ + *pos + 1, size);
        *pos += 1 + size;
        return true;
    }

    CFTypeRef Object(uint64 ref, int depth)
    {
        if (ref >= count_ || depth > kMaxDepth || slots_[ref].inProgress) {
            return NULL;  // a dangling reference, too deep, or a cycle
        }
        if (slots_[ref].decoded != NULL) {
            return CFRetain(slots_[ref].decoded);
        }
        uint64 offset = ReadBigEndian(bytes_ + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (offset < kSignatureLength || offset >= tableOffset_) {
            return NULL;
        }
        slots_[ref].inProgress = true;
        CFTypeRef obj = Decode(offset, depth);
        slots_[ref].inProgress = false;
        if (obj != NULL) {
            slots_[ref].decoded = CFRetain(obj);
        }
        return obj;
    }

    CFTypeRef Decode(uint64 pos, int depth)
    {
        uint8 marker = bytes_[pos++];
        switch (marker & 0xF0) {
            case 0x00:
                return marker == kFalse ? kCFBooleanFalse : marker == kTrue ? kCFBooleanTrue : NULL;
            case kInt:
                return Integer(marker, pos);
            case kReal:
                return Real(marker, pos);
            case kDate & 0xF0:
                return marker == kDate ? Date(pos) : NULL;
            case kData:
            case kASCII:
            case kUTF16:
                return Bytes(marker, pos);
            case kArray:
                return Array(marker, pos, depth);
            case kDict:
                return Dictionary(marker, pos, depth);
            default:
                return NULL;  // UIDs, sets and unused markers are not property-list values
        }
    }

    CFTypeRef Integer(uint8 marker, uint64 pos) const
    {
        unsigned exponent = marker & 0xF;
        if (exponent > 4 || !Fits(pos, (size_t)1 << exponent, 1)) {
            return NULL;
        }
        int64 v;
        if (exponent == 4) {
            // 128 bits: only values that fit 64 signed bits.
            uint64 high = ReadBigEndian(bytes_ + pos, 8);
            uint64 low = ReadBigEndian(bytes_ + pos + 8, 8);
            bool fits = (high == 0 && (int64)low >= 0) || (high == ~0ULL && (int64)low < 0);
            if (!fits) {
                return NULL;
            }
            v = (int64)low;
        } else {
            v = (int64)ReadBigEndian(bytes_ + pos, (size_t)1 << exponent);
        }
        return CFNumberCreate(NULL, kCFNumberSInt64Type, &v);
    }

    CFTypeRef Real(uint8 marker, uint64 pos) const
    {
        unsigned exponent = marker & 0xF;
        if ((exponent != 2 && exponent != 3) || !Fits(pos, (size_t)1 << exponent, 1)) {
            return NULL;
        }
        if (exponent == 2) {
            uint32 bits = (uint32)ReadBigEndian(bytes_ + pos, 4);
            float f;
            memcpy(&f, &bits, sizeof f);
            return CFNumberCreate(NULL, kCFNumberFloat32Type, &f);
        }
        uint64 bits = ReadBigEndian(bytes_ + pos, 8);
        double d;
        memcpy(&d, &bits, sizeof d);
        return CFNumberCreate(NULL, kCFNumberFloat64Type, &d);
    }

    // Dates read as their ISO 8601 text, as in the XML form.
    CFTypeRef Date(uint64 pos) const
    {
        if (!Fits(pos, 8, 1)) {
            return NULL;
        }
        uint64 bits = ReadBigEndian(bytes_ + pos, 8);
        double seconds;
        memcpy(&seconds, &bits, sizeof seconds);
        seconds += kEpochOffset;
        // Years 0 to 9999 keep the four-digit form.
        if (!(seconds >= -62167219200.0 && seconds < 253402300800.0)) {
            return NULL;
        }
        time_t t = (time_t)floor(seconds);
        struct tm tm;
        char text[32];
        if (gmtime_r(&t, &tm) == NULL) {
            return NULL;
        }
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return CFRuntime_CreateString(text);
    }

    CFTypeRef Bytes(uint8 marker, uint64 pos) const
    {
        uint64 count;
        uint64 unit = (marker & 0xF0) == kUTF16 ? 2 : 1;
        if (!Count(marker, &pos, &count) || !Fits(pos, count, unit)) {
            return NULL;
        }
        const uint8 *p = bytes_ + pos;
        switch (marker & 0xF0) {
            case kData:
                return CFDataCreate(NULL, p, (CFIndex)count);
            case kASCII: {
                for (uint64 i = 0; i < count; i++) {
                    if (p[i] >= 0x80) {
                        return NULL;
                    }
                }
                return RecentString(std::string_view((const char *)p, count));
            }
            default: {
                std::vector<UniChar> chars(count);
                for (uint64 i = 0; i < count; i++) {
                    chars[i] = (UniChar)ReadBigEndian(p + 2 * i, 2);
                }
                return CFStringCreateWithCharacters(NULL, chars.data(), (CFIndex)count);
            }
        }
    }

    bool Refs(uint8 marker, uint64 *pos, uint64 perEntry, uint64 *count) const
    {
        return Count(marker, pos, count) && Fits(*pos, *count, perEntry * refSize_);
    }

    uint64 Ref(uint64 pos, uint64 index) const
    {
        return ReadBigEndian(bytes_ + pos + index * refSize_, refSize_);
    }

    // The room made at once for a container's elements: all of a small one's, while a large
    // count (which the bytes may not bear out) grows as its elements decode.
    static CFIndex Room(uint64 count) { return (CFIndex)(count < 256 ? count : 256); }

    CFTypeRef Array(uint8 marker, uint64 pos, int depth)
    {
        uint64 count;
        if (!Refs(marker, &pos, 1, &count)) {
            return NULL;
        }
        CFMutableArrayRef array = CFArrayCreateMutable(NULL, Room(count), &kCFTypeArrayCallBacks);
        for (uint64 i = 0; i < count; i++) {
            CFTypeRef value = Object(Ref(pos, i), depth + 1);
            if (value == NULL) {
                CFRelease(array);
                return NULL;
            }
            CFArrayAppendValue(array, value);
            CFRelease(value);
        }
        return array;
    }

    CFTypeRef Dictionary(uint8 marker, uint64 pos, int depth)
    {
        uint64 count;
        if (!Refs(marker, &pos, 2, &count)) {
            return NULL;
        }
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            NULL, Room(count), &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (uint64 i = 0; i < count; i++) {
            CFTypeRef key = Object(Ref(pos, i), depth + 1);
            CFTypeRef value = key != NULL && CFGetTypeID(key) == CFStringGetTypeID()
                                  ? Object(Ref(pos, count + i), depth + 1)
                                  : NULL;
            if (value != NULL) {
                CFDictionarySetValue(dict, key, value);
                CFRelease(value);
            }
            if (key != NULL) {
                CFRelease(key);
            }
            if (value == NULL) {
                CFRelease(dict);
                return NULL;
            }
        }
        return dict;
    }

    const uint8 *const bytes_;
    const size_t length_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    uint64 count_ = 0;
    uint64 top_ = 0;
    uint64 tableOffset_ = 0;
    struct Slot {
        CFTypeRef decoded = NULL;  // retained once decoded
        bool inProgress = false;
    };
    static constexpr uint64 kInlineSlots = 16;
    Slot inlineSlots_[kInlineSlots];
    std::vector<Slot> manySlots_;
    Slot *slots_ = NULL;
};

unsigned BytesFor(uint64 max)
{
    unsigned size = 1;
    while (size < 8 && max >> (8 * size) != 0) {
        size++;
    }
    return size;
}

// Stores v in size bytes at *p and moves *p past them.
void PutBigEndian(uint8 **p, uint64 v, unsigned size)
{
    for (unsigned i = 0; i < size; i++) {
        (*p)[i] = (uint8)(v >> (8 * (size - 1 - i)));
    }
    *p += size;
}

// Objects are listed depth first (a dictionary's keys, then its values), each once per
// appearance, and written in that order. The lists live per thread and keep their room, so a
// steady stream of small writes does not allocate for them.
class Writer {
public:
    bool Write(CFTypeRef plist, std::string *out)
    {
        objects_.clear();
        refs_.clear();
        pairs_.clear();
        estimate_ = kSignatureLength + kTrailerLength;
        bool ok = Collect(plist, 0);
        if (ok) {
            Emit(out);
        }
        // A large write does not pin its room for the thread's life.
        if (objects_.capacity() > kKeptRoom || refs_.capacity() > kKeptRoom) {
            std::vector<Entry>().swap(objects_);
            std::vector<uint64>().swap(refs_);
            std::vector<const void *>().swap(pairs_);
        }
        return ok;
    }

private:
    static constexpr size_t kKeptRoom = 4096;

    struct Entry {
        CFTypeRef obj;
        CFTypeID type;
        size_t firstRef;  // in refs_: array elements, or dictionary keys then values
        size_t refCount;
        uint64 offset = 0;  // in the output, once written
    };

    void Add(CFTypeRef obj, CFTypeID type, size_t firstRef = 0, size_t refCount = 0)
    {
        objects_.push_back({obj, type, firstRef, refCount, 0});
    }

    // Returns FALSE for a value that has no binary form.
    bool Collect(CFTypeRef obj, int depth)
    {
        if (obj == NULL || depth > kMaxDepth) {
            return false;
        }
        CFTypeID type = CFGetTypeID(obj);
        if (type == types_.array) {
            CFArrayRef array = (CFArrayRef)obj;
            CFIndex count = CFArrayGetCount(array);
            size_t first = refs_.size();
            refs_.resize(first + count);
            Add(obj, type, first, count);
            estimate_ += 10 + 8 * count;
            for (CFIndex i = 0; i < count; i++) {
                refs_[first + i] = objects_.size();
                if (!Collect(CFArrayGetValueAtIndex(array, i), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        if (type == types_.dictionary) {
            return CollectDictionary((CFDictionaryRef)obj, depth);
        }
        if (type == types_.string) {
            estimate_ += 10 + 2 * CFRuntime_StringUTF8((CFStringRef)obj).size();
        } else if (type == types_.data) {
            estimate_ += 10 + CFDataGetLength((CFDataRef)obj);
        } else if (type == types_.number || type == types_.boolean) {
            estimate_ += 17;
        } else {
            return false;
        }
        Add(obj, type);
        return true;
    }

    bool CollectDictionary(CFDictionaryRef dict, int depth)
    {
        const CFIndex count = CFDictionaryGetCount(dict);
        // The keys then the values, on a stack shared with the nested dictionaries.
        const size_t pairs = pairs_.size();
        pairs_.resize(pairs + 2 * count);
        CFDictionaryGetKeysAndValues(dict, pairs_.data() + pairs, pairs_.data() + pairs + count);
        const size_t first = refs_.size();
        refs_.resize(first + 2 * count);
        Add(dict, types_.dictionary, first, 2 * count);
        estimate_ += 10 + 16 * count;
        for (CFIndex i = 0; i < count; i++) {
            const void *key = pairs_[pairs + i];
            if (key == NULL || CFGetTypeID(key) != types_.string) {
                return false;
            }
            refs_[first + i] = objects_.size();
            estimate_ += 10 + 2 * CFRuntime_StringUTF8((CFStringRef)key).size();
            Add(key, types_.string);
        }
        for (CFIndex i = 0; i < count; i++) {
            refs_[first + count + i] = objects_.size();
            if (!Collect(pairs_[pairs + count + i], depth + 1)) {
                return false;
            }
        }
        pairs_.resize(pairs);
        return true;
    }

    // Appends the signature, the objects, their offsets and the trailer, written in room made
    // for the most they can take.
    void Emit(std::string *out)
    {
        const size_t base = out->size();
        const unsigned refSize = BytesFor(objects_.size() - 1);
        out->resize(base + estimate_ + 8 * objects_.size());
        uint8 *const start = (uint8 *)out->data() + base;
        uint8 *p = start;
        memcpy(p, kSignature, kSignatureLength);
        p += kSignatureLength;
        for (Entry &e : objects_) {
            e.offset = p - start;
            Encode(e, refSize, &p);
        }
        const uint64 tableOffset = p - start;
        const unsigned offsetSize = BytesFor(objects_.back().offset);
        for (const Entry &e : objects_) {
            PutBigEndian(&p, e.offset, offsetSize);
        }
        memset(p, 0, 6);
        p += 6;
        *p++ = (uint8)offsetSize;
        *p++ = (uint8)refSize;
        PutBigEndian(&p, objects_.size(), 8);
        PutBigEndian(&p, 0, 8);
        PutBigEndian(&p, tableOffset, 8);
        out->resize(base + (p - start));
    }

    static void Header(uint8 marker, uint64 count, uint8 **p)
    {
        if (count < 0xF) {
            *(*p)++ = (uint8)(marker | count);
            return;
        }
        *(*p)++ = (uint8)(marker | 0xF);
        Integer((int64)count, p);
    }

    static void Integer(int64 v, uint8 **p)
    {
        // Only the 8-byte form is signed.
        unsigned exponent = v < 0 ? 3 : v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : v <= 0xFFFFFFFF ? 2 : 3;
        *(*p)++ = (uint8)(kInt | exponent);
        PutBigEndian(p, (uint64)v, 1u << exponent);
    }

    static void Number(CFNumberRef number, uint8 **p)
    {
        CFNumberType type = CFNumberGetType(number);
        if (type == kCFNumberFloat32Type) {
            float f;
            uint32 bits;
            CFNumberGetValue(number, kCFNumberFloat32Type, &f);
            memcpy(&bits, &f, sizeof bits);
            *(*p)++ = (uint8)(kReal | 2);
            PutBigEndian(p, bits, 4);
        } else if (type == kCFNumberFloat64Type) {
            double d;
            uint64 bits;
            CFNumberGetValue(number, kCFNumberFloat64Type, &d);
            memcpy(&bits, &d, sizeof bits);
            *(*p)++ = (uint8)(kReal | 3);
            PutBigEndian(p, bits, 8);
        } else {
            int64 v;
            CFNumberGetValue(number, kCFNumberSInt64Type, &v);
            Integer(v, p);
        }
    }

    static void Bytes(const void *bytes, size_t length, uint8 **p)
    {
        if (length > 0) {
            memcpy(*p, bytes, length);
            *p += length;
        }
    }

    static void String(CFStringRef str, uint8 **p)
    {
        const std::string &utf8 = CFRuntime_StringUTF8(str);
        if (CFStringGetCStringPtr(str, kCFStringEncodingASCII) != NULL) {
            Header(kASCII, utf8.size(), p);
            Bytes(utf8.data(), utf8.size(), p);
            return;
        }
        std::u16string units = CFRuntime_StringUTF16(str);
        Header(kUTF16, units.size(), p);
        for (char16_t unit : units) {
            PutBigEndian(p, unit, 2);
        }
    }

    void Encode(const Entry &e, unsigned refSize, uint8 **p) const
    {
        if (e.type == types_.string) {
            String((CFStringRef)e.obj, p);
        } else if (e.type == types_.number) {
            Number((CFNumberRef)e.obj, p);
        } else if (e.type == types_.boolean) {
            *(*p)++ = (uint8)(CFBooleanGetValue((CFBooleanRef)e.obj) ? kTrue : kFalse);
        } else if (e.type == types_.data) {
            CFDataRef data = (CFDataRef)e.obj;
            Header(kData, CFDataGetLength(data), p);
            Bytes(CFDataGetBytePtr(data), CFDataGetLength(data), p);
        } else {
            bool isArray = e.type == types_.array;
            Header(isArray ? kArray : kDict, isArray ? e.refCount : e.refCount / 2, p);
            for (size_t i = 0; i < e.refCount; i++) {
                PutBigEndian(p, refs_[e.firstRef + i], refSize);
            }
        }
    }

    // The types, asked for once.
    struct {
        CFTypeID array = CFArrayGetTypeID();
        CFTypeID dictionary = CFDictionaryGetTypeID();
        CFTypeID string = CFStringGetTypeID();
        CFTypeID data = CFDataGetTypeID();
        CFTypeID number = CFNumberGetTypeID();
        CFTypeID boolean = CFBooleanGetTypeID();
    } types_;
    std::vector<Entry> objects_;
    std::vector<uint64> refs_;
    std::vector<const void *> pairs_;
    size_t estimate_ = 0;  // bytes the objects take at most, offsets aside
};

}  // namespace

bool CFBinaryPList_IsBinary(const uint8 *bytes, size_t length)
{
    return length >= kSignatureLength && memcmp(bytes, kSignature, kSignatureLength) == 0;
}

CFTypeRef CFBinaryPList_Read(const uint8 *bytes, size_t length)
{
    if (!CFBinaryPList_IsBinary(bytes, length)) {
        return NULL;
    }
    return Reader(bytes, length).Top();
}

// The thread's writer keeps its room between writes. Writes made once the thread's storage is
// being torn down (a destructor that saves a property list) get a writer of their own.
bool CFBinaryPList_Write(CFTypeRef plist, std::string *out)
{
    thread_local bool keptGone = false;
    struct Kept {
        Writer writer;
        ~Kept() { keptGone = true; }
    };
    if (keptGone) {
        return Writer().Write(plist, out);
    }
    thread_local Kept kept;
    return kept.writer.Write(plist, out);
}
