#include "cfBinaryPropertyList.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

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

class Reader {
public:
    Reader(const uint8 *bytes, size_t length) : bytes_(bytes), length_(length) {}
    ~Reader()
    {
        for (CFTypeRef obj : decoded_) {
            if (obj != NULL) {
                CFRelease(obj);
            }
        }
    }

    CFTypeRef Top()
    {
        if (!ReadTrailer()) {
            return NULL;
        }
        decoded_.assign(count_, NULL);
        inProgress_.assign(count_, false);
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
        if (ref >= count_ || depth > kMaxDepth || inProgress_[ref]) {
            return NULL;  // a dangling reference, too deep, or a cycle
        }
        if (decoded_[ref] != NULL) {
            return CFRetain(decoded_[ref]);
        }
        uint64 offset = ReadBigEndian(bytes_ + tableOffset_ + ref * offsetSize_, offsetSize_);
        if (offset < kSignatureLength || offset >= tableOffset_) {
            return NULL;
        }
        inProgress_[ref] = true;
        CFTypeRef obj = Decode(offset, depth);
        inProgress_[ref] = false;
        if (obj != NULL) {
            decoded_[ref] = CFRetain(obj);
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
                return CFRuntime_CreateString(std::string((const char *)p, count));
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

    CFTypeRef Array(uint8 marker, uint64 pos, int depth)
    {
        uint64 count;
        if (!Refs(marker, &pos, 1, &count)) {
            return NULL;
        }
        CFMutableArrayRef array = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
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
            NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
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
    std::vector<CFTypeRef> decoded_;
    std::vector<bool> inProgress_;
};

unsigned BytesFor(uint64 max)
{
    unsigned size = 1;
    while (size < 8 && max >> (8 * size) != 0) {
        size++;
    }
    return size;
}

void AppendBigEndian(std::string *out, uint64 v, unsigned size)
{
    for (unsigned i = size; i-- > 0;) {
        out->push_back((char)(v >> (8 * i)));
    }
}

class Writer {
public:
    bool Write(CFTypeRef plist, std::string *out)
    {
        if (!Collect(plist, 0)) {
            return false;
        }
        refSize_ = BytesFor(objects_.size() - 1);
        std::string body(kSignature, kSignatureLength);
        std::vector<uint64> offsets;
        for (size_t i = 0; i < objects_.size(); i++) {
            offsets.push_back(body.size());
            Encode(i, &body);
        }
        uint64 tableOffset = body.size();
        unsigned offsetSize = BytesFor(offsets.back());
        for (uint64 offset : offsets) {
            AppendBigEndian(&body, offset, offsetSize);
        }
        body.append(6, '\0');
        body.push_back((char)offsetSize);
        body.push_back((char)refSize_);
        AppendBigEndian(&body, objects_.size(), 8);
        AppendBigEndian(&body, 0, 8);
        AppendBigEndian(&body, tableOffset, 8);
        out->append(body);
        return true;
    }

private:
    struct Entry {
        CFTypeRef obj;
        std::vector<uint64> refs;  // array elements, or dictionary keys then values
    };

    // Lists objects depth first; returns FALSE for a value that has no binary form.
    bool Collect(CFTypeRef obj, int depth)
    {
        if (obj == NULL || depth > kMaxDepth) {
            return false;
        }
        CFTypeID type = CFGetTypeID(obj);
        size_t index = objects_.size();
        objects_.push_back({obj, {}});
        if (type == CFArrayGetTypeID()) {
            CFArrayRef array = (CFArrayRef)obj;
            for (CFIndex i = 0; i < CFArrayGetCount(array); i++) {
                objects_[index].refs.push_back(objects_.size());
                if (!Collect(CFArrayGetValueAtIndex(array, i), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        if (type == CFDictionaryGetTypeID()) {
            return CollectDictionary((CFDictionaryRef)obj, index, depth);
        }
        return type == CFStringGetTypeID() || type == CFNumberGetTypeID() ||
               type == CFBooleanGetTypeID() || type == CFDataGetTypeID();
    }

    bool CollectDictionary(CFDictionaryRef dict, size_t index, int depth)
    {
        CFIndex count = CFDictionaryGetCount(dict);
        std::vector<const void *> keys(count), values(count);
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        std::vector<uint64> valueRefs;
        for (CFIndex i = 0; i < count; i++) {
            if (keys[i] == NULL || CFGetTypeID(keys[i]) != CFStringGetTypeID()) {
                return false;
            }
            objects_[index].refs.push_back(objects_.size());
            objects_.push_back({keys[i], {}});
        }
        for (CFIndex i = 0; i < count; i++) {
            valueRefs.push_back(objects_.size());
            if (!Collect(values[i], depth + 1)) {
                return false;
            }
        }
        objects_[index].refs.insert(objects_[index].refs.end(), valueRefs.begin(), valueRefs.end());
        return true;
    }

    static void Header(uint8 marker, uint64 count, std::string *out)
    {
        if (count < 0xF) {
            out->push_back((char)(marker | count));
            return;
        }
        out->push_back((char)(marker | 0xF));
        Integer((int64)count, out);
    }

    static void Integer(int64 v, std::string *out)
    {
        // Only the 8-byte form is signed.
        unsigned exponent = v < 0 ? 3 : v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : v <= 0xFFFFFFFF ? 2 : 3;
        out->push_back((char)(kInt | exponent));
        AppendBigEndian(out, (uint64)v, 1u << exponent);
    }

    static void Number(CFNumberRef number, std::string *out)
    {
        CFNumberType type = CFNumberGetType(number);
        if (type == kCFNumberFloat32Type) {
            float f;
            uint32 bits;
            CFNumberGetValue(number, kCFNumberFloat32Type, &f);
            memcpy(&bits, &f, sizeof bits);
            out->push_back((char)(kReal | 2));
            AppendBigEndian(out, bits, 4);
        } else if (type == kCFNumberFloat64Type) {
            double d;
            uint64 bits;
            CFNumberGetValue(number, kCFNumberFloat64Type, &d);
            memcpy(&bits, &d, sizeof bits);
            out->push_back((char)(kReal | 3));
            AppendBigEndian(out, bits, 8);
        } else {
            int64 v;
            CFNumberGetValue(number, kCFNumberSInt64Type, &v);
            Integer(v, out);
        }
    }

    static void String(CFStringRef str, std::string *out)
    {
        const std::string &utf8 = CFRuntime_StringUTF8(str);
        if (CFStringGetCStringPtr(str, kCFStringEncodingASCII) != NULL) {
            Header(kASCII, utf8.size(), out);
            out->append(utf8);
            return;
        }
        std::u16string units = CFRuntime_StringUTF16(str);
        Header(kUTF16, units.size(), out);
        for (char16_t unit : units) {
            AppendBigEndian(out, unit, 2);
        }
    }

    void Encode(size_t index, std::string *out) const
    {
        const Entry &e = objects_[index];
        CFTypeID type = CFGetTypeID(e.obj);
        if (type == CFStringGetTypeID()) {
            String((CFStringRef)e.obj, out);
        } else if (type == CFNumberGetTypeID()) {
            Number((CFNumberRef)e.obj, out);
        } else if (type == CFBooleanGetTypeID()) {
            out->push_back((char)(CFBooleanGetValue((CFBooleanRef)e.obj) ? kTrue : kFalse));
        } else if (type == CFDataGetTypeID()) {
            CFDataRef data = (CFDataRef)e.obj;
            Header(kData, CFDataGetLength(data), out);
            out->append((const char *)CFDataGetBytePtr(data), CFDataGetLength(data));
        } else {
            bool isArray = type == CFArrayGetTypeID();
            Header(isArray ? kArray : kDict, isArray ? e.refs.size() : e.refs.size() / 2, out);
            for (uint64 ref : e.refs) {
                AppendBigEndian(out, ref, refSize_);
            }
        }
    }

    std::vector<Entry> objects_;
    unsigned refSize_ = 1;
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

bool CFBinaryPList_Write(CFTypeRef plist, std::string *out)
{
    return Writer().Write(plist, out);
}
