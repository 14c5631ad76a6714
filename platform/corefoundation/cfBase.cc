#include "cfBase.h"

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cfRuntime.h"
#include "vm_assert.h"

struct CFStringObj : CFObject {
    CFStringObj(std::string text, CFIndex units)
        : CFObject(CFStringGetTypeID()), utf8(std::move(text)), utf16Length(units)
    {
    }
    bool Equal(const CFObject &other) const override
    {
        return utf8 == static_cast<const CFStringObj &>(other).utf8;
    }

    const std::string utf8;
    const CFIndex utf16Length;
};

namespace {

// Decodes one UTF-8 sequence at s[*pos]; -1 for an invalid one.
long DecodeUTF8(const std::string &s, size_t *pos)
{
    unsigned char c = s[*pos];
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || *pos + extra >= s.size()) {
        return -1;
    }
    long cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        unsigned char cc = s[*pos + i];
        if ((cc & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const long minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return -1;
    }
    *pos += extra + 1;
    return cp;
}

// UTF-16 length of valid UTF-8, or -1 when the bytes are not valid UTF-8.
CFIndex UTF16Length(const std::string &s)
{
    CFIndex units = 0;
    for (size_t pos = 0; pos < s.size();) {
        if ((unsigned char)s[pos] < 0x80) {
            units++;
            pos++;
            continue;
        }
        long cp = DecodeUTF8(s, &pos);
        if (cp < 0) {
            return -1;
        }
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

void AppendUTF8(std::string *out, unsigned long cp)
{
    if (cp < 0x80) {
        *out += (char)cp;
    } else if (cp < 0x800) {
        *out += (char)(0xC0 | (cp >> 6));
        *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += (char)(0xE0 | (cp >> 12));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    } else {
        *out += (char)(0xF0 | (cp >> 18));
        *out += (char)(0x80 | ((cp >> 12) & 0x3F));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    }
}

bool IsASCII(const std::string &s)
{
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

const CFStringObj *AsString(CFStringRef str)
{
    return CFRuntime_As<const CFStringObj>(str, CFStringGetTypeID());
}

}  // namespace

CFTypeID CFRuntime_RegisterType(const char *name)
{
    static std::mutex lock;
    static std::vector<std::string> names;
    std::lock_guard<std::mutex> guard(lock);
    names.push_back(name);
    return names.size();
}

CFTypeRef CFRetain(CFTypeRef obj)
{
    VERIFY(obj != NULL);
    CFObject *o = CFRuntime_Object(obj);
    if (!o->immortal) {
        o->retainCount.fetch_add(1);
    }
    return obj;
}

void CFRelease(CFTypeRef obj)
{
    VERIFY(obj != NULL);
    CFObject *o = CFRuntime_Object(obj);
    if (o->immortal) {
        return;
    }
    CFIndex before = o->retainCount.fetch_sub(1);
    VERIFY(before > 0);
    if (before == 1) {
        delete o;
    }
}

CFIndex CFGetRetainCount(CFTypeRef obj)
{
    VERIFY(obj != NULL);
    return CFRuntime_Object(obj)->retainCount.load();
}

CFTypeID CFGetTypeID(CFTypeRef obj)
{
    VERIFY(obj != NULL);
    return CFRuntime_Object(obj)->typeID;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    VERIFY(a != NULL && b != NULL);
    if (a == b) {
        return TRUE;
    }
    const CFObject *oa = CFRuntime_Object(a);
    const CFObject *ob = CFRuntime_Object(b);
    return oa->typeID == ob->typeID && oa->Equal(*ob);
}

CFTypeID CFStringGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFString");
    return id;
}

CFStringRef CFRuntime_CreateString(const std::string &utf8)
{
    CFIndex units = UTF16Length(utf8);
    VERIFY(units >= 0);
    return CFRuntime_Ref<CFStringRef>(new CFStringObj(utf8, units));
}

const std::string &CFRuntime_StringUTF8(CFStringRef str)
{
    static const std::string empty;
    const CFStringObj *s = AsString(str);
    return s != NULL ? s->utf8 : empty;
}

std::u16string CFRuntime_StringUTF16(CFStringRef str)
{
    std::u16string units;
    const std::string &utf8 = CFRuntime_StringUTF8(str);
    for (size_t pos = 0; pos < utf8.size();) {
        long cp = DecodeUTF8(utf8, &pos);
        if (cp < 0) {
            break;  // strings hold valid UTF-8 only
        }
        if (cp < 0x10000) {
            units.push_back((char16_t)cp);
        } else {
            units.push_back((char16_t)(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back((char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding)
{
    if (cStr == NULL) {
        return NULL;
    }
    std::string text(cStr);
    if (encoding == kCFStringEncodingASCII && !IsASCII(text)) {
        return NULL;
    }
    if (encoding != kCFStringEncodingASCII && encoding != kCFStringEncodingUTF8) {
        return NULL;
    }
    CFIndex units = UTF16Length(text);
    if (units < 0) {
        return NULL;
    }
    return CFRuntime_Ref<CFStringRef>(new CFStringObj(std::move(text), units));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar *chars, CFIndex numChars)
{
    if (numChars < 0 || (chars == NULL && numChars > 0)) {
        return NULL;
    }
    std::string text;
    for (CFIndex i = 0; i < numChars; i++) {
        unsigned long cp = chars[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < numChars && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (chars[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        AppendUTF8(&text, cp);
    }
    return CFRuntime_CreateString(text);
}

CFIndex CFStringGetLength(CFStringRef str)
{
    const CFStringObj *s = AsString(str);
    VERIFY(s != NULL);
    return s->utf16Length;
}

const char *CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding)
{
    const CFStringObj *s = AsString(str);
    if (s == NULL) {
        return NULL;
    }
    if (encoding == kCFStringEncodingUTF8 ||
        (encoding == kCFStringEncodingASCII && IsASCII(s->utf8))) {
        return s->utf8.c_str();
    }
    return NULL;
}

Boolean CFStringGetCString(CFStringRef str, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
{
    const CFStringObj *s = AsString(str);
    if (s == NULL || buffer == NULL || bufferSize <= 0) {
        return FALSE;
    }
    if (CFStringGetCStringPtr(str, encoding) == NULL || (size_t)bufferSize <= s->utf8.size()) {
        return FALSE;
    }
    memcpy(buffer, s->utf8.c_str(), s->utf8.size() + 1);
    return TRUE;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    switch (encoding) {
        case kCFStringEncodingUTF8:
            return length * 3;
        case kCFStringEncodingASCII:
            return length;
        default:
            return kCFNotFound;
    }
}

CFStringRef CFStringMakeConstantString(const char *cStr)
{
    static std::mutex lock;
    static auto *table = new std::map<std::string, CFStringRef, std::less<>>;
    std::lock_guard<std::mutex> guard(lock);
    auto it = table->find(std::string_view(cStr));
    if (it != table->end()) {
        return it->second;
    }
    CFStringRef str = CFRuntime_CreateString(cStr);
    CFRuntime_Object(str)->immortal = true;
    table->emplace(cStr, str);
    return str;
}
