/*
 * Implements the byte-buffer object and turns property lists into object trees and back, as XML
 * here and as binary through CFBinaryPList_Read and CFBinaryPList_Write. For XML input libxml2
 * builds a document, which Convert walks recursively through ConvertDict and ConvertArray, making
 * objects that do not depend on the document. For output AppendXML adds the text of each object to
 * one string, which the returned data object takes over. A value that either walk refuses makes
 * the whole call return NULL, never a partial result.
 */
#include "cfPropertyList.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "base64.h"
#include "cfBinaryPropertyList.h"
#include "cfRuntime.h"

// The bytes sit in one of three places: right behind the object, in a separate block, or in
// storage. ownsBytes is true only for a separate block that the destructor has to free.
struct CFDataObj : CFObject {
    // A copy's bytes follow the object in its own allocation.
    struct Trailing {
        size_t bytes;
    };
    // Being noexcept, a NULL from here makes the new expression skip the constructor and yield
    // NULL instead of throwing. The comparison keeps size + t.bytes from wrapping round to a small
    // block.
    static void *operator new(size_t size, Trailing t) noexcept
    {
        return t.bytes <= SIZE_MAX - size ? malloc(size + t.bytes) : NULL;
    }
    // The language calls this form when a constructor throws after the allocation above.
    static void operator delete(void *p, Trailing) { free(p); }
    // The placement form above hides the global operator new, so the plain form needs its own
    // declaration. It uses malloc so that the one operator delete, with free, fits both kinds of
    // object.
    static void *operator new(size_t size)
    {
        void *p = malloc(size);
        if (p == NULL) {
            throw std::bad_alloc();
        }
        return p;
    }
    static void operator delete(void *p) { free(p); }

    // The copy of n bytes from p; made with new (Trailing{n}).
    CFDataObj(const uint8 *p, CFIndex n)
        : CFObject(CFDataGetTypeID()),
          bytes((const uint8 *)this + sizeof(CFDataObj)),
          length(n),
          ownsBytes(false)
    {
        // p may be NULL when n is 0, and memcpy must not get a null pointer even for no bytes.
        if (n > 0) {
            memcpy(const_cast<uint8 *>(bytes), p, n);
        }
    }
    CFDataObj(const uint8 *p, CFIndex n, bool owned)
        : CFObject(CFDataGetTypeID()), bytes(p), length(n), ownsBytes(owned)
    {
    }
    // Takes the string's bytes over.
    explicit CFDataObj(std::string &&text)
        : CFObject(CFDataGetTypeID()),
          storage(std::move(text)),
          bytes((const uint8 *)storage.data()),
          length((CFIndex)storage.size()),
          ownsBytes(false)
    {
    }
    ~CFDataObj() override
    {
        if (ownsBytes) {
            free(const_cast<uint8 *>(bytes));
        }
    }
    bool Equal(const CFObject &other) const override
    {
        const CFDataObj &o = static_cast<const CFDataObj &>(other);
        // The lengths are compared first so that memcmp stays within both buffers.
        return length == o.length && memcmp(bytes, o.bytes, length) == 0;
    }
    // Must stay declared before bytes: members are initialised in declaration order, and bytes is
    // taken from storage.data(). A short string may keep its characters inside the string object
    // itself, so the pointer has to come from this member and not from the string moved in.
    const std::string storage;  // the bytes, when they came as a string
    const uint8 *bytes;
    const CFIndex length;
    const bool ownsBytes;
};

namespace {

// Deeper documents are refused rather than walked recursively without end.
const int kMaxDepth = 64;

bool IsElement(const xmlNode *n, const char *name)
{
    return n->type == XML_ELEMENT_NODE && strcmp((const char *)n->name, name) == 0;
}

// The element's text; FALSE when it holds anything but text (entity references included).
bool TextOf(const xmlNode *n, std::string *text)
{
    text->clear();
    // The text may be split over several nodes, as around a comment or a CDATA section: a<!--x-->b
    // gives ab.
    for (const xmlNode *c = n->children; c != NULL; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            text->append((const char *)c->content);
        } else if (c->type != XML_COMMENT_NODE) {
            return false;
        }
    }
    return true;
}

// Looks at n itself first, so a caller passes n->next to move on. Text between elements, such as
// indentation, is stepped over without a look at its content.
const xmlNode *NextElement(const xmlNode *n)
{
    while (n != NULL && n->type != XML_ELEMENT_NODE) {
        if (n->type != XML_TEXT_NODE && n->type != XML_COMMENT_NODE) {
            return NULL;
        }
        n = n->next;
    }
    return n;
}

CFTypeRef Convert(const xmlNode *n, int depth);

CFTypeRef ConvertDict(const xmlNode *n, int depth)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    for (const xmlNode *k = NextElement(n->children); k != NULL; k = NextElement(k->next)) {
        std::string key;
        // v is NULL when k is not a key, when the key holds more than text, or when no value
        // follows it. Each case ends in the same release of the half-built dictionary.
        const xmlNode *v = IsElement(k, "key") && TextOf(k, &key) ? NextElement(k->next) : NULL;
        CFTypeRef value = v != NULL ? Convert(v, depth + 1) : NULL;
        if (value == NULL) {
            CFRelease(dict);
            return NULL;
        }
        CFStringRef cfKey = CFRuntime_CreateString(key);
        CFDictionarySetValue(dict, cfKey, value);
        // The dictionary holds its own references through the CFType callbacks, so the two
        // obtained here are given up.
        CFRelease(cfKey);
        CFRelease(value);
        // Moves on to the value, so that the loop's step finds the next key.
        k = v;
    }
    return dict;
}

CFTypeRef ConvertArray(const xmlNode *n, int depth)
{
    CFMutableArrayRef array = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    for (const xmlNode *e = NextElement(n->children); e != NULL; e = NextElement(e->next)) {
        CFTypeRef value = Convert(e, depth + 1);
        if (value == NULL) {
            // Releasing the array also gives up the values appended so far.
            CFRelease(array);
            return NULL;
        }
        CFArrayAppendValue(array, value);
        CFRelease(value);
    }
    return array;
}

// Base64 in a property list is usually wrapped and indented, so white space is taken out before
// decoding.
CFTypeRef ConvertData(const std::string &text)
{
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            compact.push_back(c);
        }
    }
    // Four characters give three bytes, and the extra 3 cover an incomplete last group: 10
    // characters give 10 / 4 * 3 + 3 = 9, enough for the 7 bytes they can hold.
    size_t max = compact.size() / 4 * 3 + 3;
    uint8 *bytes = (uint8 *)malloc(max + 1);
    size_t length = 0;
    if (bytes == NULL || !Base64_Decode(compact.c_str(), bytes, max + 1, &length)) {
        // free accepts NULL, so a failed malloc and a failed decode share this path.
        free(bytes);
        return NULL;
    }
    // The object takes over the malloc block and frees it in its destructor.
    return new CFDataObj(bytes, (CFIndex)length, true);
}

CFTypeRef ConvertNumber(const std::string &text, bool integer)
{
    // For an empty string end would point at the terminator, and the test below would accept it as
    // 0.
    if (text.empty()) {
        return NULL;
    }
    char *end = NULL;
    if (integer) {
        // Base 0 also takes a 0x prefix, so 0x10 reads as 16. Anything left after the digits, as
        // in 12abc, refuses the element.
        long long v = strtoll(text.c_str(), &end, 0);
        return *end == '\0' ? CFNumberCreate(NULL, kCFNumberSInt64Type, &v) : NULL;
    }
    double d = strtod(text.c_str(), &end);
    return *end == '\0' ? CFNumberCreate(NULL, kCFNumberFloat64Type, &d) : NULL;
}

// The caller owns the reference returned. NULL means an unknown element, bad content or too deep
// nesting, and the callers pass it up to the top. The top element has depth 0, so depth 64 is the
// last one accepted.
CFTypeRef Convert(const xmlNode *n, int depth)
{
    if (depth > kMaxDepth) {
        return NULL;
    }
    if (IsElement(n, "dict")) {
        return ConvertDict(n, depth);
    }
    if (IsElement(n, "array")) {
        return ConvertArray(n, depth);
    }
    if (IsElement(n, "true") || IsElement(n, "false")) {
        // The shared booleans go out without a retain although callers release them like other
        // values; they are immortal, so the count does not matter.
        return IsElement(n, "true") ? kCFBooleanTrue : kCFBooleanFalse;
    }
    std::string text;
    if (!TextOf(n, &text)) {
        return NULL;
    }
    // A date is kept as a string with its text unchanged, so writing it out again gives a string
    // element.
    if (IsElement(n, "string") || IsElement(n, "date")) {
        return CFRuntime_CreateString(text);
    }
    if (IsElement(n, "data")) {
        return ConvertData(text);
    }
    if (IsElement(n, "integer") || IsElement(n, "real")) {
        return ConvertNumber(text, IsElement(n, "integer"));
    }
    return NULL;
}

// Characters XML 1.0 cannot hold, escaped or not.
bool XMLCanHold(const std::string &text)
{
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    // U+FFFE and U+FFFF, the other characters outside XML that valid UTF-8 can hold.
    return text.find("\xEF\xBF\xBE") == std::string::npos &&
           text.find("\xEF\xBF\xBF") == std::string::npos;
}

bool AppendEscaped(const std::string &text, std::string *out)
{
    // Checked before anything is appended, so a refused string adds no text of its own.
    if (!XMLCanHold(text)) {
        return false;
    }
    for (char c : text) {
        switch (c) {
            case '&':
                *out += "&amp;";
                break;
            case '<':
                *out += "&lt;";
                break;
            case '>':
                *out += "&gt;";
                break;
            default:
                *out += c;
        }
    }
    return true;
}

// element goes out unescaped and must be a plain element name.
bool AppendString(const char *element, CFStringRef str, std::string *out)
{
    *out += std::string("<") + element + ">";
    if (!AppendEscaped(CFRuntime_StringUTF8(str), out)) {
        return false;
    }
    *out += std::string("</") + element + ">";
    return true;
}

void AppendNumber(CFNumberRef number, std::string *out)
{
    // Just large enough: the tags of an integer take 19 characters and the longest value,
    // -9223372036854775808, takes 20, which makes 40 with the terminator. A real needs at most 38.
    char text[40];
    CFNumberType type = CFNumberGetType(number);
    if (type == kCFNumberFloat32Type || type == kCFNumberFloat64Type) {
        double d = 0;
        CFNumberGetValue(number, kCFNumberFloat64Type, &d);
        // 17 significant digits are enough for a double to read back as the same value: 0.1 is
        // written as 0.10000000000000001.
        snprintf(text, sizeof text, "<real>%.17g</real>", d);
    } else {
        int64 v = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &v);
        snprintf(text, sizeof text, "<integer>%lld</integer>", (long long)v);
    }
    *out += text;
}

// Base64 text contains none of the characters that XML needs escaped, so it goes out as it is.
bool AppendData(CFDataRef data, std::string *out)
{
    char *text = NULL;
    if (!Base64_EasyEncode(data->bytes, data->length, &text)) {
        return false;
    }
    *out += "<data>";
    *out += text;
    *out += "</data>";
    free(text);
    return true;
}

// Declared ahead because AppendDictionary and AppendXML call each other.
bool AppendXML(CFTypeRef obj, int depth, std::string *out);

bool AppendDictionary(CFDictionaryRef dict, int depth, std::string *out)
{
    CFIndex count = CFDictionaryGetCount(dict);
    // The pointers are borrowed from the dictionary and are not released here.
    std::vector<const void *> keys(count), values(count);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    *out += "<dict>";
    for (CFIndex i = 0; i < count; i++) {
        // A key element can hold nothing but text, so a key of another type refuses the
        // dictionary. What has been appended by then stays in out, and the outermost caller throws
        // it away.
        if (keys[i] == NULL || CFGetTypeID(keys[i]) != CFStringGetTypeID() ||
            !AppendString("key", (CFStringRef)keys[i], out) ||
            !AppendXML(values[i], depth + 1, out)) {
            return false;
        }
    }
    *out += "</dict>";
    return true;
}

bool AppendXML(CFTypeRef obj, int depth, std::string *out)
{
    // The depth limit also ends the walk of a container that holds itself, which would otherwise
    // recurse until the stack ran out.
    if (obj == NULL || depth > kMaxDepth) {
        return false;
    }
    CFTypeID type = CFGetTypeID(obj);
    if (type == CFDictionaryGetTypeID()) {
        return AppendDictionary((CFDictionaryRef)obj, depth, out);
    }
    if (type == CFArrayGetTypeID()) {
        CFArrayRef array = (CFArrayRef)obj;
        *out += "<array>";
        for (CFIndex i = 0; i < CFArrayGetCount(array); i++) {
            if (!AppendXML(CFArrayGetValueAtIndex(array, i), depth + 1, out)) {
                return false;
            }
        }
        *out += "</array>";
        return true;
    }
    if (type == CFStringGetTypeID()) {
        return AppendString("string", (CFStringRef)obj, out);
    }
    if (type == CFNumberGetTypeID()) {
        AppendNumber((CFNumberRef)obj, out);
        return true;
    }
    if (type == CFBooleanGetTypeID()) {
        *out += CFBooleanGetValue((CFBooleanRef)obj) ? "<true/>" : "<false/>";
        return true;
    }
    if (type == CFDataGetTypeID()) {
        return AppendData((CFDataRef)obj, out);
    }
    return false;
}

}  // namespace

CFTypeID CFDataGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFData");
    return id;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8 *bytes, CFIndex length)
{
    // A negative length counts as 0, so it cannot turn into a huge size_t.
    const size_t n = length > 0 ? (size_t)length : 0;
    return new (CFDataObj::Trailing{n}) CFDataObj(bytes, n);
}

// With any deallocator but kCFAllocatorNull the object takes the bytes over and calls free on
// them, so they must come from malloc. With kCFAllocatorNull the caller must keep them alive as
// long as the object.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const uint8 *bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator)
{
    return new CFDataObj(bytes, length, bytesDeallocator != kCFAllocatorNull);
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return data->length;
}

const uint8 *CFDataGetBytePtr(CFDataRef data)
{
    return data->bytes;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat *format, CFErrorRef *error)
{
    if (error != NULL) {
        *error = NULL;
    }
    if (data == NULL) {
        return NULL;
    }
    // Binary input is recognised from its bytes and never reaches the XML parser. As in the XML
    // case, *format is written only on success.
    if (CFBinaryPList_IsBinary(data->bytes, data->length)) {
        CFTypeRef result = CFBinaryPList_Read(data->bytes, data->length);
        if (result != NULL && format != NULL) {
            *format = kCFPropertyListBinaryFormat_v1_0;
        }
        return result;
    }
    // xmlReadMemory takes the size as an int, so a longer buffer would be cut by the cast.
    if (data->length > INT32_MAX) {
        return NULL;
    }
    // No network, no external DTD or entity loading, no entity substitution.
    int options = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
    xmlDocPtr doc =
        xmlReadMemory((const char *)data->bytes, (int)data->length, NULL, NULL, options);
    if (doc == NULL) {
        return NULL;
    }
    CFTypeRef result = NULL;
    // A document whose internal DTD subset declares entities is refused outright; a DOCTYPE
    // without such declarations still passes.
    bool declaresEntities = doc->intSubset != NULL && doc->intSubset->entities != NULL;
    const xmlNode *root = xmlDocGetRootElement(doc);
    if (!declaresEntities && root != NULL && IsElement(root, "plist")) {
        const xmlNode *top = NextElement(root->children);
        // A plist holds exactly one top value: an empty one and one with a second element after
        // the first both give NULL.
        if (top != NULL && NextElement(top->next) == NULL) {
            result = Convert(top, 0);
        }
    }
    // Can go before the result is returned, because Convert copies text out of the tree and keeps
    // no pointers into it.
    xmlFreeDoc(doc);
    if (result != NULL && format != NULL) {
        *format = kCFPropertyListXMLFormat_v1_0;
    }
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef plist,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error)
{
    // Only cleared, so a failure shows in the NULL result.
    if (error != NULL) {
        *error = NULL;
    }
    std::string bytes;
    if (format == kCFPropertyListBinaryFormat_v1_0) {
        if (!CFBinaryPList_Write(plist, &bytes)) {
            return NULL;
        }
    } else if (format == kCFPropertyListXMLFormat_v1_0) {
        bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
        // A refusal halfway leaves unfinished text in bytes, which is dropped with the local
        // string.
        if (!AppendXML(plist, 0, &bytes)) {
            return NULL;
        }
        bytes += "</plist>\n";
    } else {
        return NULL;
    }
    // Moving the string hands its buffer to the object, which avoids another copy of a large list.
    return new CFDataObj(std::move(bytes));
}
