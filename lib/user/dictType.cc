// Typed access to dictionary entries: narrowing stored text to a type on first use, recorded
// defaults, typed setters, removal, and the printf-style Dict_ family.

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dictionaryInt.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

// The size includes the terminator, so a formatted name has at most 1023 bytes.
#define DICT_NAME_SIZE 1024

// A marker that is compared by address: HasDefault and ViewValue treat a pointer to it like NULL,
// and its content is not used as a default.
const char dictionaryNoDefault[] = "";

// Set by each deferral: a release of the last lock looks at it alone, without the vector's
// guarded thread-local access.
constinit thread_local bool dictionaryPostsDeferred = false;

namespace {

// A message of a typed access, posted once the thread holds no dictionary lock: a post may
// wait for the user, and must not do so while other threads wait for the dictionary.
struct PendingPost {
    // Tells which arguments follow the format when it is posted, and in which order. It must match
    // the format's conversions, because DictionaryFlushPosts picks the Msg_Post call by it alone.
    enum Kind {
        NAME,
        VALUE_NAME,
        VALUE_NAME_TEXT,
        VALUE_NAME_INT,
        VALUE_NAME_INT64,
        VALUE_NAME_DOUBLE
    };
    // Kept as a bare pointer, so it has to name a string that outlives the post, as the constants
    // below do.
    const char *idFmt;
    Kind kind;
    // The texts are copies: by the time of the post the entry's text may have been freed and the
    // name's buffer may be gone.
    std::string value;
    std::string name;
    std::string text;
    int32 i32;
    int64 i64;
    double d;
};

// One list per thread, so deferring needs no lock, and a message is posted by the thread whose
// access caused it.
thread_local std::vector<PendingPost> pendingPosts;
// In the messages with a fallback the conversions are the bad value, the name and the value used
// instead. The last one differs by type, which is why each message is paired with its own Kind.
const char kNotBoolean[] = MSG_MAGIC
    "(msg.dictionary.notBoolean)Value \"%s\" for variable \"%s\" "
    "is not a valid boolean value. Using value \"%s\".\n";
const char kNotTristate[] = MSG_MAGIC
    "(msg.dictionary.notTristate)Value \"%s\" for variable "
    "\"%s\" is not a valid tristate value. Using value \"%s\".\n";
const char kIntegerTooBig[] = MSG_MAGIC
    "(msg.dictionary.integerTooBig)Value \"%s\" for variable "
    "\"%s\" is too large. Using value \"%d\".\n";
const char kNotInteger[] = MSG_MAGIC
    "(msg.dictionary.notInteger)Value \"%s\" for variable \"%s\" "
    "is not a valid integer value. Using value \"%d\".\n";
const char kInteger64TooBig[] = MSG_MAGIC
    "(msg.dictionary.integer64TooBig)Value \"%s\" for "
    "variable \"%s\" is too large. Using value \"%lld\".\n";
const char kNotInteger64[] = MSG_MAGIC
    "(msg.dictionary.notInteger64)Value \"%s\" for variable "
    "\"%s\" is not a valid integer value. Using value "
    "\"%lld\".\n";
const char kNotFloat[] = MSG_MAGIC
    "(msg.dictionary.notFloat)Value \"%s\" for variable \"%s\" is "
    "not a valid floating-point value. Using value \"%f\".\n";
const char kNotEnumAndNoDefault[] = MSG_MAGIC
    "(msg.dictionary.notEnumAndNoDefault)Value \"%s\" "
    "for variable \"%s\" is not a valid value.\n";
const char kNotEnum[] = MSG_MAGIC
    "(msg.dictionary.notEnum)Value \"%s\" for variable \"%s\" is "
    "not a valid value. Using value \"%s\".\n";
const char kAlreadyDefinedString[] = MSG_MAGIC
    "(msg.dictionary.alreadyDefined.string)Variable "
    "\"%s\" is already defined.\n";

void Defer(PendingPost post)
{
    // The list is filled before the flag is raised. DictionaryFlushPosts looks at the flag first,
    // so a post added without it would stay in the list until some later deferral.
    pendingPosts.push_back(std::move(post));
    dictionaryPostsDeferred = true;
}

// A secret's value is replaced before it enters the post, so the real text reaches neither the
// list nor the message. A NULL value is shown as empty, and the remaining fields are left for the
// caller to fill.
PendingPost MakePost(const char *idFmt, PendingPost::Kind kind, bool secret, const char *value,
                     const char *name)
{
    PendingPost post{
        idFmt, kind, secret ? "<not printed>" : value != NULL ? value : "", name, "", 0, 0, 0.0};
    return post;
}

// Tells whether there is a default to read. Callers must ask this before they dereference the
// pointer as a value of the type.
bool HasDefault(const void *defaultValue)
{
    return defaultValue != NULL && defaultValue != dictionaryNoDefault;
}

// These two types share one representation, an owned char pointer in stringValue. The others hold
// their value in the union itself and have nothing to free.
bool IsTextType(DictionaryType type)
{
    return type == DICT_ANY || type == DICT_STRING;
}

// Most texts are up to nine decimal digits, optionally negated, with no leading zero (which
// would make them octal) and nothing after them: such a text is read without strtoll. TRUE
// with its value in *result, *end at its terminator.
inline bool ParseShortInt32(const char *text, int32 *result, const char **end)
{
    // Steps over one minus sign: the comparison adds 1 when it is there and 0 otherwise.
    const char *digits = text + (text[0] == '-');
    // A lone "0" is refused here as well and goes the longer way through strtoll, which gives the
    // same 0.
    if (digits[0] >= '1' && digits[0] <= '9') {
        int32 v = 0;
        const char *p = digits;
        // Nine digits reach at most 999999999, which fits an int32 without an overflow check. A
        // tenth digit stops the loop on a digit instead of the terminator, and the text is left to
        // the full parser.
        while (p - digits < 9 && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            p++;
        }
        if (*p == '\0') {
            *result = digits != text ? -v : v;
            *end = p;
            return true;
        }
    }
    return false;
}

// FALSE means that the value is too large, and *result is then -1. Text that is no number still
// returns TRUE, so the caller must check that *end is at the terminator. An empty text gives 0
// with *end there, and so counts as well formed.
bool ParseInt32(const char *text, int32 *result, bool *tooBig, const char **end)
{
    if (ParseShortInt32(text, result, end)) {
        *tooBig = false;
        return true;
    }
    // The accepted syntax is that of 32-bit strtol, falling back to 32-bit strtoul: texts up
    // to 4294967295 (negated too) keep their low 32 bits.
    char *stop;
    errno = 0;
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0. 64 bits are used so that
    // a value just outside int32 can be told from one beyond 32 bits altogether.
    long long v = strtoll(text, &stop, 0);
    *tooBig = false;
    if (errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX) {
        *result = (int32)v;
        *end = stop;
        return true;
    }
    // strtoull would apply a minus sign in 64 bits and turn a small negative number into a huge
    // one. The blanks and the sign are therefore skipped by hand, and the magnitude alone is
    // checked against 32 bits.
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        p++;
    }
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    errno = 0;
    unsigned long long magnitude = strtoull(p, &stop, 0);
    // 4294967295 still passes and 4294967296 does not. The sign plays no part in this test.
    if (errno == ERANGE || magnitude > UINT32_MAX) {
        *tooBig = true;
        *result = -1;  // what 32-bit strtoul gives on overflow
        *end = stop;
        return false;
    }
    // Unsigned arithmetic keeps the low 32 bits: 3000000000 becomes -1294967296, and -4294967295
    // becomes 0 - 4294967295 = 1.
    uint32 low = (uint32)magnitude;
    *result = (int32)(negative ? 0u - low : low);
    *end = stop;
    return true;
}

// Converts text (NULL counts as empty for numbers) to the type, posting a badly formed
// value (hidden when the name is a secret's, which only a post asks); see the table of
// accepted texts in the header.
__attribute__((noinline)) Value NarrowTextPosting(const Dictionary *dict, const char *text,
                                                  DictionaryType type, const char *name,
                                                  const void *defaultValue)
{
    // Built only when something has to be posted, so a well-formed value does not pay for the
    // secret-name check or the string copies.
    auto post = [&](const char *idFmt, PendingPost::Kind kind) {
        return MakePost(idFmt, kind, DictionaryIsSecretName(dict, name), text, name);
    };
    Value v;
    // The members differ in width, so the whole union is zeroed first; the bytes after a narrow
    // member are then defined.
    memset(&v, 0, sizeof v);
    const char *number = text != NULL ? text : "";
    bool useDefault = HasDefault(defaultValue);
    switch (type) {
        case DICT_ANY:
        case DICT_STRING:
            // The value is the very text that was passed in, not a copy, so whoever frees the text
            // ends the value too.
            v.stringValue = (char *)text;
            break;
        case DICT_BOOL: {
            Bool error;
            // An unknown word and a NULL text both set the error and give FALSE, which stays the
            // value when there is no default.
            v.boolValue = Dictionary_StringToBool(text, &error);
            if (error) {
                if (useDefault) {
                    v.boolValue = *(const Bool *)defaultValue;
                }
                PendingPost p = post(kNotBoolean, PendingPost::VALUE_NAME_TEXT);
                // The text names the value finally chosen, after the default was applied, so the
                // message tells what the program goes on with.
                p.text = v.boolValue ? "TRUE" : "FALSE";
                Defer(std::move(p));
            }
            break;
        }
        case DICT_LONG: {
            bool tooBig;
            const char *end;
            ParseInt32(number, &v.longValue, &tooBig, &end);
            // For "12abc" the parser gives 12 and stops at the a, which is an error. With a
            // default of 5 the result is 5; without one the 12 read so far is kept. A number that
            // is too large keeps -1 in that case.
            if (tooBig || *end != '\0') {
                if (useDefault) {
                    v.longValue = *(const int32 *)defaultValue;
                }
                PendingPost p =
                    post(tooBig ? kIntegerTooBig : kNotInteger, PendingPost::VALUE_NAME_INT);
                p.i32 = v.longValue;
                Defer(std::move(p));
            }
            break;
        }
        case DICT_DOUBLE: {
            char *end;
            v.doubleValue = strtod(number, &end);
            // Only trailing characters count as an error: "1.5x" falls back to the default or
            // keeps 1.5, and an empty text gives 0.0 without a message.
            if (*end != '\0') {
                if (useDefault) {
                    v.doubleValue = *(const double *)defaultValue;
                }
                PendingPost p = post(kNotFloat, PendingPost::VALUE_NAME_DOUBLE);
                p.d = v.doubleValue;
                Defer(std::move(p));
            }
            break;
        }
        case DICT_TRISTATE: {
            Bool error;
            // The boolean words are tried first and give 1 or 0. What they refuse is then compared
            // with the three words for the middle state, which is stored as -1.
            Bool b = Dictionary_StringToBool(text, &error);
            if (!error) {
                v.longValue = b ? 1 : 0;
            } else if (text != NULL &&
                       (strcasecmp(text, "default") == 0 || strcasecmp(text, "dontcare") == 0 ||
                        strcasecmp(text, "auto") == 0)) {
                v.longValue = -1;
            } else {
                // The default is read as an int32, the width in which a tristate is stored.
                // Without one the result is 0, that is, false.
                v.longValue = useDefault ? *(const int32 *)defaultValue : 0;
                PendingPost p = post(kNotTristate, PendingPost::VALUE_NAME_TEXT);
                p.text = v.longValue == 1 ? "TRUE" : v.longValue == 0 ? "FALSE" : "default";
                Defer(std::move(p));
            }
            break;
        }
        case DICT_INT64: {
            char *end;
            errno = 0;
            // Read as unsigned so that the full 64-bit range is taken: 18446744073709551615
            // becomes -1. A leading minus is applied by strtoull itself, so "-5" comes out as -5.
            v.i64Value = (int64)strtoull(number, &end, 0);
            // On overflow strtoull returns its largest value, so without a default the result is
            // -1.
            bool tooBig = errno == ERANGE;
            if (tooBig || *end != '\0') {
                if (useDefault) {
                    v.i64Value = *(const int64 *)defaultValue;
                }
                PendingPost p =
                    post(tooBig ? kInteger64TooBig : kNotInteger64, PendingPost::VALUE_NAME_INT64);
                p.i64 = v.i64Value;
                Defer(std::move(p));
            }
            break;
        }
        default:
            NOT_REACHED();
    }
    return v;
}

// NarrowTextPosting, inlined for the texts most reads narrow: a text value, a boolean and a
// short decimal integer that is well formed convert here, with nothing to post.
inline Value NarrowText(const Dictionary *dict, const char *text, DictionaryType type,
                        const char *name, const void *defaultValue)
{
    Value v;
    memset(&v, 0, sizeof v);
    if (IsTextType(type)) {
        v.stringValue = (char *)text;
        return v;
    }
    if (type == DICT_BOOL) {
        Bool error;
        Bool b = Dictionary_StringToBool(text, &error);
        // On an error the text is parsed a second time by NarrowTextPosting, which knows about the
        // default and the message. The slow path is thus taken for bad booleans alone.
        if (!error) {
            v.boolValue = b;
            return v;
        }
    } else if (type == DICT_LONG && text != NULL) {
        const char *end;
        // A failed short parse writes nothing to the value, so hexadecimal, octal, long and badly
        // formed numbers go on to the full conversion from a clean start.
        if (ParseShortInt32(text, &v.longValue, &end)) {
            return v;
        }
    }
    return NarrowTextPosting(dict, text, type, name, defaultValue);
}

// A value of the type read from the caller's pointer (a char * for texts, not copied).
// The value is gathered in a register as the union's bits, which are the member's own
// (bytes after a narrower member zero): a narrow store into the union read back whole
// stalls the load.
Value ViewValue(const void *value, DictionaryType type)
{
    // A missing value reads as all zero bits, which is NULL, FALSE or 0 depending on the type.
    uint64 bits = 0;
    if (value != NULL && value != dictionaryNoDefault) {
        switch (type) {
            case DICT_ANY:
            case DICT_STRING:
                bits = reinterpret_cast<uintptr_t>(*(char *const *)value);
                break;
            case DICT_BOOL:
                // Any nonzero Bool is stored as 1, so two true values have the same bits.
                bits = *(const Bool *)value ? 1 : 0;
                break;
            case DICT_LONG:
            case DICT_TRISTATE:
                // The cast through uint32 prevents sign extension: -1 becomes 0x00000000ffffffff,
                // which leaves the bytes after the member zero.
                bits = static_cast<uint32>(*(const int32 *)value);
                break;
            case DICT_DOUBLE:
            case DICT_INT64:
                memcpy(&bits, value, sizeof bits);
                break;
            default:
                NOT_REACHED();
        }
    }
    // The whole union is written from one 64-bit word, so a member that made it larger has to stop
    // the build here.
    static_assert(sizeof(Value) == sizeof bits);
    Value v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// ViewValue with texts copied.
Value CopyValue(const void *value, DictionaryType type)
{
    Value v = ViewValue(value, type);
    // Only texts own memory. The result may be stored in an entry, whose FreeValue releases it,
    // whereas a ViewValue text still belongs to the caller.
    if (IsTextType(type) && v.stringValue != NULL) {
        v.stringValue = Util_SafeStrdup(v.stringValue);
    }
    return v;
}

// Strips the flags, so DICT_STRING | DICT_DONTENCRYPT gives DICT_STRING. A number outside the
// known types is a programming error and stops here, before a switch could fall through.
DictionaryType BaseType(int type)
{
    DictionaryType base = type & DICT_TYPE_MASK;
    if (base < DICT_ANY || base > DICT_INT64) {
        NOT_REACHED();
    }
    return base;
}

bool ValuesDiffer(DictionaryType type, const Value &a, const Value &b)
{
    switch (type) {
        case DICT_BOOL:
            // Compares truth rather than bits, so 1 and 2 count as the same boolean.
            return !a.boolValue != !b.boolValue;
        case DICT_LONG:
        case DICT_TRISTATE:
            return a.longValue != b.longValue;
        case DICT_INT64:
            return a.i64Value != b.i64Value;
        case DICT_DOUBLE:
            // A NaN differs from everything, itself included, so setting a NaN marks the entry
            // modified each time.
            return isnan(a.doubleValue) || isnan(b.doubleValue) || a.doubleValue != b.doubleValue;
        default:
            // Two NULL texts are equal, while NULL and an empty text differ here. PutDiffers
            // treats those two as the same.
            if (a.stringValue == NULL || b.stringValue == NULL) {
                return a.stringValue != b.stringValue;
            }
            return strcmp(a.stringValue, b.stringValue) != 0;
    }
}

void FreeValue(Entry *e)
{
    // The entry is passed along because its text may lie in the entry's own room and not on the
    // heap. The pointer is cleared so that a second call does not free it again.
    if (IsTextType(e->type)) {
        DictionaryFreeText(e, e->value.stringValue);
        e->value.stringValue = NULL;
    }
}

// Splits "name=value"; the value is empty without '='.
void SplitAssignment(const char *string, std::string *name, const char **value)
{
    // Splits at the first equals sign: "a=b=c" gives the name "a" and the value "b=c". Blanks are
    // kept on both sides, and *value points into the caller's string, so that has to outlive it.
    const char *eq = strchr(string, '=');
    *name = eq != NULL ? std::string(string, eq - string) : std::string(string);
    *value = eq != NULL ? eq + 1 : "";
}

// Whether a name can be used where it is, shorter than DICT_NAME_SIZE; its length in *len.
bool NameFits(const char *name, size_t *len)
{
    // The length is also written when the name is too long, so it may be used only after a TRUE. A
    // NULL name is refused before strlen.
    return name != NULL && (*len = strlen(name)) < DICT_NAME_SIZE;
}

// The formatted name, cut to DICT_NAME_SIZE - 1 bytes, in buf, with its length in *len (up to
// a NUL that a "%c" wrote, as the name is read); a plain name or the argument of "%s" that fits
// is used where it is.
const char *FormatName(char *buf, size_t *len, const char *nameFmt, va_list args)
{
    if (nameFmt[0] == '%' && nameFmt[1] == 's' && nameFmt[2] == '\0') {
        // The argument is read from a copy of the list: if it does not fit, the original must
        // still be at its start for the formatting below.
        va_list copy;
        va_copy(copy, args);
        const char *arg = va_arg(copy, const char *);
        va_end(copy);
        // The returned pointer is then the caller's own string, which may even be the name inside
        // an entry. It lasts only as long as that string.
        if (NameFits(arg, len)) {
            return arg;
        }
    } else if (strchr(nameFmt, '%') == NULL && NameFits(nameFmt, len)) {
        return nameFmt;
    }
    // Reached by names with real conversions and by names that are too long. A negative result
    // gives no usable length, so the text in the buffer is measured instead.
    int n = Str_Vsnprintf(buf, DICT_NAME_SIZE, nameFmt, args);
    *len = n >= 0 ? strnlen(buf, (size_t)n) : strlen(buf);
    return buf;
}

// A macro because va_start works only inside the variadic function itself, and because the buffer
// must live in that function's frame for as long as the name is used. The buffer is left untouched
// when the name can be used in place.
#define FORMAT_NAME_LEN(name, nameLen, nameFmt)                  \
    char name##Buf_[DICT_NAME_SIZE];                             \
    const char *name;                                            \
    size_t nameLen;                                              \
    do {                                                         \
        va_list args_;                                           \
        va_start(args_, nameFmt);                                \
        name = FormatName(name##Buf_, &nameLen, nameFmt, args_); \
        va_end(args_);                                           \
    } while (0)

// For callers that need no length. The cast to void keeps the compiler from warning about the
// unused variable.
#define FORMAT_NAME(name, nameFmt)              \
    FORMAT_NAME_LEN(name, name##Len_, nameFmt); \
    (void)name##Len_

// Turns ordinary arguments into a va_list, which LiteralName needs in order to send an overlong
// name through FormatName.
const char *FormattedName(char *buf, size_t *len, const char *nameFmt, ...)
{
    va_list args;
    va_start(args, nameFmt);
    const char *name = FormatName(buf, len, nameFmt, args);
    va_end(args);
    return name;
}

// A name formed already, as the getters given "%s" and the name take it (one that does not fit
// cut as a formatted one is), with its length in *len.
const char *LiteralName(char *buf, size_t *len, const char *name)
{
    return NameFits(name, len) ? name : FormattedName(buf, len, "%s", name);
}

// The counterpart of FORMAT_NAME_LEN for functions with a fixed name. A percent sign in such a
// name is kept as it stands, since the name is not used as a format.
#define LITERAL_NAME(name, nameLen, literal) \
    char name##Buf_[DICT_NAME_SIZE];         \
    size_t nameLen;                          \
    const char *name = LiteralName(name##Buf_, &nameLen, literal)

// The read of a typed getter, inlined in each. viewedAs: the type whose ViewValue of the
// default is its Value's bits as they lie at defaultValue (-1: none).
inline __attribute__((always_inline)) void *GetLocked(Dictionary *dict, const void *defaultValue,
                                                      int type, const char *name, size_t nameLen,
                                                      DictionaryType viewedAs = -1);

// A copy of the text read, in buf (of size bytes) when it fits there, else a new one.
inline __attribute__((always_inline)) char *GetStringCopy(Dictionary *dict,
                                                          const char *defaultValue, int type,
                                                          const char *name, size_t nameLen,
                                                          char *buf = NULL, size_t size = 0)
{
    // GetLocked copies a whole Value from the address of the default, so the pointer variable must
    // be at least that large; a shorter one would be read past its end.
    static_assert(sizeof(const char *) == sizeof(Value), "a text's default is read as a Value");
    // Held until the copy is finished. Another thread could otherwise replace or free the entry's
    // text between the read and the copy.
    DictionaryHeld lock(dict);
    const char *value = *(char **)GetLocked(dict, &defaultValue, type, name, nameLen, DICT_STRING);
    if (value == NULL) {
        return NULL;
    }
    size_t len = strlen(value);
    // The text needs len + 1 bytes: a buffer of 8 takes up to 7 characters. With the default size
    // of 0 the test fails and a new string is made. The caller must free the result only when it
    // is not buf.
    return len < size ? (char *)memcpy(buf, value, len + 1) : Util_SafeStrndup(value, len);
}

// The type of a scalar getter's value, whose ViewValue is the value's bits in a zeroed room.
template <typename T>
constexpr DictionaryType kScalarType = std::is_same_v<T, Bool>    ? DICT_BOOL
                                       : std::is_same_v<T, int32> ? DICT_LONG
                                       : std::is_same_v<T, int64> ? DICT_INT64
                                                                  : DICT_DOUBLE;

// Reads a value under the lock and returns it by value, so nothing of the entry is used after the
// release. The result is taken as a T whatever the type argument says, so the two must agree.
template <typename T>
inline __attribute__((always_inline)) T GetScalar(Dictionary *dict, T defaultValue, int type,
                                                  const char *name, size_t nameLen)
{
    // The default in a value's room, which a read of another type takes whole.
    static_assert(sizeof(T) <= sizeof(Value));
    // kScalarType falls back to DICT_DOUBLE for types it does not know. This keeps another T from
    // being read as a double by mistake.
    static_assert(std::is_same_v<T, double> || kScalarType<T> != DICT_DOUBLE);
    // Zeroed first because the default may be narrower than the union. A Bool or int32 then has
    // zero bytes after it, just as ViewValue would build it.
    Value room{};
    memcpy(&room, &defaultValue, sizeof defaultValue);
    DictionaryHeld lock(dict);
    return *(T *)GetLocked(dict, &room, type, name, nameLen, kScalarType<T>);
}

// Dictionary_Set expects the address of a value, which for texts is the address of the char
// pointer; the parameter itself serves as that variable.
void SetText(Dictionary *dict, const char *value, int type, const char *name)
{
    Dictionary_Set(dict, &value, type, name);
}

// A test handed to DictionaryRemoveEntries. Names match without regard to case, so "USB.present"
// and "usb.present" are the same.
bool NameEquals(const char *name, const char *key)
{
    return strcasecmp(name, key) == 0;
}

// The companion test for prefixes, with case ignored too. An empty prefix compares zero characters
// and so matches every name.
bool NameHasPrefix(const char *name, const char *prefix)
{
    return strncasecmp(name, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Posts this thread's messages in the order of their deferral. It must run when the thread holds
// no dictionary lock, since Msg_Post may wait for the user.
void DictionaryFlushPosts(void)
{
    if (!dictionaryPostsDeferred) {
        return;
    }
    // Lowered before posting: if a post leads to another dictionary access that defers something,
    // the flag rises again and is not wiped out afterwards.
    dictionaryPostsDeferred = false;
    while (!pendingPosts.empty()) {
        std::vector<PendingPost> posts;
        // The list is swapped out so that a deferral during a post goes into a fresh vector and
        // not into the one being walked. The outer loop then picks up such newcomers.
        posts.swap(pendingPosts);
        for (const PendingPost &p : posts) {
            const char *value = p.value.c_str();
            const char *name = p.name.c_str();
            switch (p.kind) {
                case PendingPost::NAME:
                    Msg_Post(MSG_ERROR, p.idFmt, name);
                    break;
                case PendingPost::VALUE_NAME:
                    Msg_Post(MSG_ERROR, p.idFmt, value, name);
                    break;
                case PendingPost::VALUE_NAME_TEXT:
                    Msg_Post(MSG_ERROR, p.idFmt, value, name, p.text.c_str());
                    break;
                case PendingPost::VALUE_NAME_INT:
                    Msg_Post(MSG_ERROR, p.idFmt, value, name, p.i32);
                    break;
                case PendingPost::VALUE_NAME_INT64:
                    // int64 may be a long on this platform, while the format says %lld, so the
                    // argument is cast to match.
                    Msg_Post(MSG_ERROR, p.idFmt, value, name, (long long)p.i64);
                    break;
                case PendingPost::VALUE_NAME_DOUBLE:
                    Msg_Post(MSG_ERROR, p.idFmt, value, name, p.d);
                    break;
            }
        }
    }
}

// Turns an entry still held as raw text into one of the type. The entry must be DICT_ANY and the
// type must not be, or the text would be kept as the value and then freed. The modified flag stays
// as it is, because reading a value in its type is no change.
void DictionaryNarrowEntry(Dictionary *dict, Entry *entry, DictionaryType type,
                           const void *defaultValue)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    char *text = entry->value.stringValue;
    entry->type = type;
    if (type == DICT_STRING) {
        return;  // the text is the value
    }
    // The old text is freed only after the conversion, which reads it and may copy it into a
    // message.
    entry->value = NarrowText(dict, text, type, entry->name, defaultValue);
    DictionaryFreeText(entry, text);
}

void DictionaryModifyEntry(Dictionary *dict, Entry *e, const void *value, DictionaryType type,
                           int level, Bool forceModified)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    Value incoming;
    if (type != DICT_ANY) {
        if (e->type == DICT_ANY) {
            // Raw text is narrowed first so that values are compared and not spellings: an entry
            // "0x10" set to the integer 16 is no difference. Text that does not fit the type posts
            // its message here, as no default is given.
            DictionaryNarrowEntry(dict, e, type, dictionaryNoDefault);
        }
        if (e->type != type) {
            // A set of another type than the stored one replaces the value and its type.
            FreeValue(e);
            // The stored value has another type, so there is nothing to compare and the entry
            // counts as modified whatever forceModified says.
            e->type = type;
            memset(&e->value, 0, sizeof e->value);
            e->value = CopyValue(value, type);
            e->modified = TRUE;
            e->defaultLevel = level & DICT_LEVEL_MASK;
            return;
        }
        if (IsTextType(type)) {
            // For the comparison the caller's text is only borrowed, which spares a copy when
            // nothing changes.
            incoming.stringValue = value != NULL ? *(char *const *)value : NULL;
        } else {
            incoming = CopyValue(value, type);
        }
    } else {
        const char *text = value != NULL ? *(const char *const *)value : NULL;
        // A set from plain text keeps the type that the entry already has: "7" put into an integer
        // entry becomes the number 7. A badly formed text posts a message, again without a
        // default.
        incoming = NarrowText(dict, text, e->type, e->name, dictionaryNoDefault);
    }

    // An equal value leaves the stored one and its flag alone, so a set that changes nothing need
    // not cause the entry to be written out.
    if (ValuesDiffer(e->type, incoming, e->value)) {
        if (IsTextType(e->type)) {
            DictionaryReplaceText(e, incoming.stringValue);
        } else {
            e->value = incoming;
        }
        e->modified = TRUE;
    }
    // Updated even when the value is equal. Setting level 0 thus turns a recorded default into a
    // value that Dictionary_NotSet no longer reports as unset.
    e->defaultLevel = level & DICT_LEVEL_MASK;
    if (forceModified) {
        e->modified = TRUE;
    }
}

// The text is not terminated, so callers must use the returned length. The longest case,
// -9223372036854775808, has 20 characters and fits the 24 bytes.
size_t DictionaryIntegerText(const Entry *e, char (&buf)[24])
{
    ASSERT(e->type == DICT_LONG || e->type == DICT_INT64);
    // std::to_chars writes what "%d" and "%lld" do.
    char *end = e->type == DICT_LONG ? std::to_chars(buf, buf + sizeof buf, e->value.longValue).ptr
                                     : std::to_chars(buf, buf + sizeof buf, e->value.i64Value).ptr;
    return (size_t)(end - buf);
}

// Gives the value in text form without changing the entry's type. The result belongs to the entry:
// for text entries it is the value itself, for the others a buffer that the next call replaces, so
// callers must hold the lock or copy it.
const char *DictionaryEntryAsString(Entry *e)
{
    if (IsTextType(e->type)) {
        return e->value.stringValue;
    }
    char buf[32];
    char digits[24];
    const char *text = buf;
    size_t len;
    // Points at a literal instead of filling the buffer; the common copy at the end treats both
    // alike.
    auto constant = [&](const char *word) {
        text = word;
        len = strlen(word);
    };
    switch (e->type) {
        case DICT_BOOL:
            constant(e->value.boolValue ? "true" : "false");
            break;
        case DICT_LONG:
        case DICT_INT64:
            len = DictionaryIntegerText(e, digits);
            text = digits;
            break;
        case DICT_DOUBLE:
            // %g keeps six significant digits, so 0.1234567 reads as "0.123457". The text can
            // therefore be less exact than the stored number.
            len = (size_t)Str_Snprintf(buf, sizeof buf, "%g", e->value.doubleValue);
            break;
        case DICT_TRISTATE:
            // A value other than 1 and 0 reads as "default", which matches the -1 that narrowing
            // stores for it.
            constant(e->value.longValue == 1   ? "true"
                     : e->value.longValue == 0 ? "false"
                                               : "default");
            break;
        default:
            NOT_REACHED();
    }
    // A typed entry keeps no text after its name: the text form goes there when it fits.
    DictionaryFreeText(e, e->convBuffer);
    // The old conversion is freed and rebuilt on each call, because the value may have changed
    // since. No cached text has to be kept up to date elsewhere.
    e->convBuffer = DictionaryCopyText(e, DictionaryRoomAfterName(e), text, len);
    return e->convBuffer;
}

// With a key safe in the dictionary, an entry marked dontEncrypt is invisible unless the caller
// asks with DICT_DONTENCRYPT. Without a key safe nothing is hidden. The reads in this file treat a
// hidden entry as missing.
Bool DictionaryEntryHidden(const Dictionary *dict, const Entry *entry, int type)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    return dict->keySafe != NULL && entry->dontEncrypt && (type & DICT_DONTENCRYPT) == 0;
}

// Returns the truth value of a text and reports through the optional error whether it was
// understood. An empty text is TRUE without an error; NULL and unknown words give FALSE with one.
Bool Dictionary_StringToBool(const char *string, Bool *error)
{
    // The words in small letters, each in a word of its bytes; a text's first bytes are gathered
    // so with bit 5 of each set, which makes each capital small and no other byte a small
    // letter, and the word tells the length too (no byte gathered is zero).
    constexpr auto word = [](const char *w) {
        uint64 bits = 0;
        for (size_t i = 0; w[i] != '\0'; i++) {
            bits |= (uint64)(unsigned char)w[i] << (8 * i);
        }
        return bits;
    };
    if (error != NULL) {
        *error = FALSE;
    }
    if (string == NULL) {
        if (error != NULL) {
            *error = TRUE;
        }
        return FALSE;
    }
    uint64 folded = 0;
    size_t len = 0;
    // The longest word has five letters. Gathering a sixth byte is what keeps "falsey" from
    // passing as "false".
    for (; len < 6 && string[len] != '\0'; len++) {
        folded |= (uint64)((unsigned char)string[len] | 0x20) << (8 * len);
    }
    // The digits are compared with the raw byte: setting bit 5 would also turn the control
    // character 0x11 into '1' and 0x10 into '0'.
    if (len == 0 || (len == 1 && string[0] == '1')) {
        return TRUE;
    }
    if (len == 1 && string[0] == '0') {
        return FALSE;
    }
    switch (folded) {
        case word("true"):
        case word("t"):
        case word("yes"):
        case word("y"):
        case word("on"):
            return TRUE;
        case word("false"):
        case word("f"):
        case word("no"):
        case word("n"):
        case word("off"):
            return FALSE;
        default:
            break;
    }
    if (error != NULL) {
        *error = TRUE;
    }
    return FALSE;
}

namespace {

// The read of an entry found that is not of the base type read.
__attribute__((noinline)) void *GetOtherTypeLocked(Dictionary *dict, Entry *e,
                                                   const void *defaultValue, DictionaryType base,
                                                   const char *name)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    // The first typed read of raw text settles the entry's type. A badly formed text takes the
    // caller's default here, and that becomes the stored value for later reads as well.
    if (e->type == DICT_ANY && base != DICT_ANY) {
        DictionaryNarrowEntry(dict, e, base, defaultValue);
    }
    // A string and an untyped text are stored alike, so either can be read as the other in place.
    if (e->type == base || (IsTextType(e->type) && IsTextType(base))) {
        return &e->value;
    }

    // A read of another type than the stored one never reinterprets the stored value.
    memset(&e->scratch, 0, sizeof e->scratch);
    if (IsTextType(base)) {
        // A number or boolean read as text is converted. The pointer is put into the scratch value
        // because the caller expects the address of a Value, and the entry itself keeps its type.
        e->scratch.stringValue = (char *)DictionaryEntryAsString(e);
    } else {
        // For instance a boolean entry read as an integer: the mismatch is logged and the caller
        // gets its default, or zero without one. The next such read of this entry overwrites the
        // scratch value.
        Log("DICT: \"%s\" holds a value of type %d, read as type %d: using the default\n", name,
            e->type, base);
        if (HasDefault(defaultValue)) {
            e->scratch = CopyValue(defaultValue, base);
        }
    }
    return &e->scratch;
}

// The value of an entry found and seen by the read.
inline __attribute__((always_inline)) void *ReadFound(Dictionary *dict, Entry *e,
                                                      const void *defaultValue, DictionaryType base,
                                                      const char *name)
{
    if (e->type == base) {
        return &e->value;
    }
    // This shortcut changes only the type tag. The text stays where it is, so no conversion and no
    // message can arise.
    if (e->type == DICT_ANY && base == DICT_STRING) {
        e->type = DICT_STRING;  // DictionaryNarrowEntry's narrowing of a text to a string
        return &e->value;
    }
    return GetOtherTypeLocked(dict, e, defaultValue, base, name);
}

// The default of a name that the read missed, recorded; the probe is the name's find's.
inline __attribute__((always_inline)) void *ReadMissed(Dictionary *dict,
                                                       const DictionaryProbe &probe,
                                                       const void *defaultValue, int type,
                                                       const char *name)
{
    DictionaryType base = BaseType(type);
    // The default is only viewed and not copied here. Recording it means that a later read of the
    // same name finds an entry and no longer looks at its own default.
    return &DictionaryAddDefault(dict, name, probe, base, ViewValue(defaultValue, base),
                                 (type & DICT_DONTENCRYPT) != 0)
                ->value;
}

// GetLocked on the entry that the name's find gave (NULL: none), with the find's probe.
inline __attribute__((always_inline)) void *GetFoundLocked(Dictionary *dict, Entry *e,
                                                           const DictionaryProbe &probe,
                                                           const void *defaultValue, int type,
                                                           const char *name)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    // A hidden entry is handled like a missing one, so the caller gets its own default and no hint
    // that the name exists.
    if (e == NULL || DictionaryEntryHidden(dict, e, type)) {
        return ReadMissed(dict, probe, defaultValue, type, name);
    }
    return ReadFound(dict, e, defaultValue, BaseType(type), name);
}

// Inlined in the typed getters: in most reads the name is missing, and its find records the
// default, or the entry is of the type read.
inline void *GetLocked(Dictionary *dict, const void *defaultValue, int type, const char *name,
                       size_t nameLen, DictionaryType viewedAs)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    DictionaryType base = BaseType(type);
    Value view;
    // The caller has already laid the default out as a Value, so its bits are copied without a
    // switch over the type. This reads a full Value, which the getters' static asserts provide
    // for.
    if (base == viewedAs) {
        memcpy(&view, defaultValue, sizeof view);
    } else {
        view = ViewValue(defaultValue, base);
    }
    // One search serves both outcomes: it finds the entry or records the default in the place
    // where the search ended.
    DictionaryFound read =
        DictionaryFindOrAddDefault(dict, name, nameLen, base, view, (type & DICT_DONTENCRYPT) != 0);
    Entry *e = read.entry;
    // The entry was made just now from the default with the type asked for, so there is no type to
    // check.
    if (!read.found) {
        return &e->value;
    }
    if (DictionaryEntryHidden(dict, e, type)) {
        // A second find gives the probe, which leaves the hidden entry its place.
        DictionaryProbe probe;
        DictionaryFindHashedEntry(dict, name, nameLen, &probe);
        return ReadMissed(dict, probe, defaultValue, type, name);
    }
    return ReadFound(dict, e, defaultValue, base, name);
}

// Dictionary_Set on the entry that the name's find gave (NULL: none), with the find's probe.
void SetFoundLocked(Dictionary *dict, Entry *e, const DictionaryProbe &probe, const void *value,
                    int type, const char *name)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    DictionaryType base = BaseType(type);
    if (e != NULL) {
        // An ordinary set marks the entry modified even when the value is the same. With
        // DICT_VERSIONSPEC it is marked only when the value or the type really changes.
        DictionaryModifyEntry(dict, e, value, base, 0, (type & DICT_VERSIONSPEC) == 0);
    } else {
        Value v = ViewValue(value, base);
        e = DictionaryAddHashedCopy(dict, name, probe, base, &v, 0);
        // A new entry counts as modified in each case, since the name was not there before.
        e->modified = TRUE;
    }
    // The flags are only raised here: a later set without DICT_DONTENCRYPT leaves an entry that
    // has it as it is.
    if (type & DICT_DONTENCRYPT) {
        e->dontEncrypt = TRUE;
    }
    if (type & DICT_VERSIONSPEC) {
        e->versionSpec = TRUE;
    }
}

// Whether a read value differs from one to put; texts compare with NULL read as empty.
bool PutDiffers(DictionaryType type, const Value &read, const Value &put)
{
    if (IsTextType(type)) {
        return strcmp(read.stringValue != NULL ? read.stringValue : "",
                      put.stringValue != NULL ? put.stringValue : "") != 0;
    }
    return ValuesDiffer(type, read, put);
}

}  // namespace

// Returns the address of the entry's value or of its scratch value, to be read as the type asked
// for. It is not a copy and the lock is released on return, so a later change to the entry shows
// through or makes a text pointer stale.
void *Dictionary_Get(Dictionary *dict, const void *defaultValue, int type, const char *name)
{
    DictionaryHeld lock(dict);
    return GetLocked(dict, defaultValue, type, name, strlen(name));
}

// The search and the change happen under one lock, which also keeps the probe valid between them.
// The value is set at level 0, so the name no longer counts as unset.
void Dictionary_Set(Dictionary *dict, const void *value, int type, const char *name)
{
    DictionaryHeld lock(dict);
    DictionaryProbe probe;
    Entry *e = DictionaryFindHashedEntry(dict, name, &probe);
    SetFoundLocked(dict, e, probe, value, type, name);
}

// Does a get and, when the result differs from the value, a set, with the lock held throughout so
// that no other thread can come in between. TRUE means that the value was stored.
Bool Dictionary_PutIfDiffers(Dictionary *dict, const void *defaultValue, const void *value,
                             int type, const char *name)
{
    DictionaryType base = BaseType(type);
    DictionaryHeld lock(dict);
    DictionaryProbe probe;
    Entry *e = DictionaryFindHashedEntry(dict, name, &probe);
    Value put = ViewValue(value, base);
    if (e == NULL) {
        // The entry that the get would make, made with the value that the set would give it.
        Value def = ViewValue(defaultValue, base);
        // With a default of 5, putting 5 records 5 at level 1, unmodified, and returns FALSE.
        // Putting 7 records 7 at level 0, modified, and returns TRUE.
        bool differs = PutDiffers(base, def, put);
        Value v = differs ? put : def;
        e = DictionaryAddHashedCopy(dict, name, probe, base, &v, differs ? 0 : 1);
        e->modified = differs;
        e->dontEncrypt = (type & DICT_DONTENCRYPT) != 0;
        e->versionSpec = differs && (type & DICT_VERSIONSPEC) != 0;
        return differs;
    }
    // The read may narrow raw text, so the comparison is between values of the type asked for and
    // not between spellings.
    const Value *read = (const Value *)GetFoundLocked(dict, e, probe, defaultValue, type, name);
    if (!PutDiffers(base, *read, put)) {
        return FALSE;
    }
    SetFoundLocked(dict, e, probe, value, type, name);
    return TRUE;
}

Bool Dict_PutIfDiffers(Dictionary *dict, const void *defaultValue, const void *value, int type,
                       const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    return Dictionary_PutIfDiffers(dict, defaultValue, value, type, name);
}

// Unlike the typed getters this records no default and does not settle the type of raw text. NULL
// means missing or hidden. The text belongs to the entry, so the caller must not free it.
const char *Dictionary_GetAsString(Dictionary *dict, const char *name)
{
    DictionaryHeld lock(dict);
    Entry *e = DictionaryFindEntry(dict, name);
    if (e == NULL || DictionaryEntryHidden(dict, e, 0)) {
        return NULL;
    }
    return DictionaryEntryAsString(e);
}

// A default that an earlier read recorded counts as defined here. Use Dictionary_NotSet to tell
// such an entry from a value that was really set.
Bool Dictionary_IsDefined(Dictionary *dict, const char *name)
{
    DictionaryHeld lock(dict);
    Entry *e = DictionaryFindEntry(dict, name);
    return e != NULL && !DictionaryEntryHidden(dict, e, 0);
}

namespace {

Bool NotSetSeenBy(Dictionary *dict, const char *name, int type)
{
    DictionaryHeld lock(dict);
    Entry *e = DictionaryFindEntry(dict, name);
    // Level 1 marks a recorded default, as Dictionary_PutIfDiffers stores it. Entries restored at
    // level 2 therefore count as set.
    return e == NULL || DictionaryEntryHidden(dict, e, type) || e->defaultLevel == 1;
}

}  // namespace

Bool Dictionary_NotSet(Dictionary *dict, const char *name)
{
    // Type 0 carries no DICT_DONTENCRYPT, so with a key safe a plain entry is reported as not set.
    return NotSetSeenBy(dict, name, 0);
}

Bool Dictionary_NotSetPlain(Dictionary *dict, const char *name)
{
    // The same question asked by a caller that may see plain entries, so none of them is hidden
    // from it.
    return NotSetSeenBy(dict, name, DICT_DONTENCRYPT);
}

// Afterwards the name is missing, and the next typed read records its own default again.
void Dictionary_Unset(Dictionary *dict, const char *name)
{
    DictionaryHeld lock(dict);
    DictionaryRemoveEntries(dict, NameEquals, name);
}

// The prefix "usb" removes "usb.present" and also "usbdrive", since no separator is required after
// it.
void Dictionary_UnsetWithPrefix(Dictionary *dict, const char *prefix)
{
    DictionaryHeld lock(dict);
    DictionaryRemoveEntries(dict, NameHasPrefix, prefix);
}

void Dictionary_SetAll(Dictionary *dict, const char *prefix, int type, const void *value)
{
    DictionaryType base = BaseType(type);
    DictionaryHeld lock(dict);
    size_t prefixLen = strlen(prefix);
    for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        // Only existing entries are set, with the case of the prefix counted. An entry with a
        // settled type other than the given one is left alone, where Dictionary_Set would replace
        // its type.
        if (strncmp(e->name, prefix, prefixLen) == 0 && (e->type == DICT_ANY || e->type == base)) {
            DictionaryModifyEntry(dict, e, value, base, 0, TRUE);
        }
    }
}

void Dictionary_SetFromString(Dictionary *dict, const char *string)
{
    std::string name;
    const char *value;
    SplitAssignment(string, &name, &value);
    DictionaryHeld lock(dict);
    Entry *e = DictionaryFindEntry(dict, name.c_str());
    if (e != NULL) {
        // DICT_ANY keeps the type of an existing entry: "a=7" on an integer entry stores the
        // number 7 and not the text.
        DictionaryModifyEntry(dict, e, &value, DICT_ANY, 0, TRUE);
    } else {
        Value v;
        // A copy, because the value points into the caller's string. Nothing frees it here, as it
        // goes with the new entry.
        v.stringValue = Util_SafeStrdup(value);
        DictionaryAddEntry(dict, name.c_str(), DICT_ANY, &v, 0);
    }
}

// Adds an entry without overriding one that exists: a duplicate name keeps its present value, and
// an error is posted once the lock is released.
void Dictionary_RestoreFromString(Dictionary *dict, const char *string)
{
    std::string name;
    const char *value;
    SplitAssignment(string, &name, &value);
    DictionaryHeld lock(dict);
    if (DictionaryFindEntry(dict, name.c_str()) != NULL) {
        Defer(MakePost(kAlreadyDefinedString, PendingPost::NAME, false, NULL, name.c_str()));
        return;
    }
    Value v;
    v.stringValue = Util_SafeStrdup(value);
    // Level 2 sets it apart from a set value (0) and a recorded default (1). It is marked
    // unmodified because restoring is no change by the user.
    Entry *e = DictionaryAddEntry(dict, name.c_str(), DICT_ANY, &v, 2);
    e->modified = FALSE;
}

// The caller owns the string and frees it. NULL comes back when the stored text, or the default
// recorded for a missing name, is NULL.
char *Dict_GetString(Dictionary *dict, const char *defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetStringCopy(dict, defaultValue, DICT_STRING, name, nameLen);
}

char *Dict_GetStringPlain(Dictionary *dict, const char *defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    // The flag lets the read see plain entries beside a key safe, and a default recorded by this
    // read is marked as plain too.
    return GetStringCopy(dict, defaultValue, DICT_STRING | DICT_DONTENCRYPT, name, nameLen);
}

// The name is formatted first, so a call can be given "scsi%d.present" and 0 to read
// "scsi0.present". If the name is missing, the default is recorded and later reads find it.
Bool Dict_GetBool(Dictionary *dict, Bool defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<Bool>(dict, defaultValue, DICT_BOOL, name, nameLen);
}

Bool Dict_GetBoolPlain(Dictionary *dict, Bool defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<Bool>(dict, defaultValue, DICT_BOOL | DICT_DONTENCRYPT, name, nameLen);
}

// Reading "abc" with a default of 5 returns 5 and posts a message once the lock is released. The
// entry then holds the number 5, so the message does not come again.
int32 Dict_GetLong(Dictionary *dict, int32 defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<int32>(dict, defaultValue, DICT_LONG, name, nameLen);
}

int32 Dict_GetLongPlain(Dictionary *dict, int32 defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<int32>(dict, defaultValue, DICT_LONG | DICT_DONTENCRYPT, name, nameLen);
}

// Reading an entry that already has the 32-bit type does not widen it: the mismatch is logged and
// the default is returned.
int64 Dict_GetInt64(Dictionary *dict, int64 defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<int64>(dict, defaultValue, DICT_INT64, name, nameLen);
}

int64 Dict_GetInt64Plain(Dictionary *dict, int64 defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<int64>(dict, defaultValue, DICT_INT64 | DICT_DONTENCRYPT, name, nameLen);
}

double Dict_GetDouble(Dictionary *dict, double defaultValue, const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetScalar<double>(dict, defaultValue, DICT_DOUBLE, name, nameLen);
}

namespace {

// Returns a new string that is one of the choices, or a copy of the default. The list of choices
// must end with NULL, and the comparison counts case.
char *GetStringEnum(Dictionary *dict, const char *defaultValue, const char **choices,
                    const char *name, size_t nameLen)
{
    DictionaryHeld lock(dict);  // the post waits for its release
    // GetStringCopy takes the lock a second time, so the lock has to allow nesting within one
    // thread.
    char *value = GetStringCopy(dict, defaultValue, DICT_STRING, name, nameLen);
    if (value == NULL) {
        return NULL;
    }
    for (const char **choice = choices; *choice != NULL; choice++) {
        if (strcmp(value, *choice) == 0) {
            return value;
        }
    }
    // An empty text leads to the default without a message. The entry is not corrected in either
    // case, so a bad value is reported again on the next read.
    if (value[0] != '\0') {
        bool secret = DictionaryIsSecretName(dict, name);
        if (defaultValue != NULL) {
            PendingPost p = MakePost(kNotEnum, PendingPost::VALUE_NAME_TEXT, secret, value, name);
            p.text = defaultValue;
            Defer(std::move(p));
        } else {
            Defer(MakePost(kNotEnumAndNoDefault, PendingPost::VALUE_NAME, secret, value, name));
        }
    }
    // The rejected copy is released and the default is duplicated, so the caller can free the
    // result the same way on each path.
    free(value);
    return defaultValue != NULL ? Util_SafeStrdup(defaultValue) : NULL;
}

}  // namespace

char *Dict_GetStringEnum(Dictionary *dict, const char *defaultValue, const char **choices,
                         const char *nameFmt, ...)
{
    FORMAT_NAME_LEN(name, nameLen, nameFmt);
    return GetStringEnum(dict, defaultValue, choices, name, nameLen);
}

char *Dictionary_GetString(Dictionary *dict, const char *defaultValue, int type, const char *name)
{
    LITERAL_NAME(literal, len, name);
    return GetStringCopy(dict, defaultValue, type, literal, len);
}

// Spares an allocation when the text fits: the result is buf itself then, and otherwise a new
// string to free. The caller has to compare the pointer with buf to know which.
char *Dictionary_GetStringIn(Dictionary *dict, const char *defaultValue, int type, const char *name,
                             char *buf, size_t size)
{
    LITERAL_NAME(literal, len, name);
    return GetStringCopy(dict, defaultValue, type, literal, len, buf, size);
}

char *Dictionary_GetStringEnum(Dictionary *dict, const char *defaultValue, const char **choices,
                               const char *name)
{
    LITERAL_NAME(literal, len, name);
    return GetStringEnum(dict, defaultValue, choices, literal, len);
}

// The type argument is there for the flags: its base has to be DICT_BOOL, since the value is read
// as a Bool whatever it says.
Bool Dictionary_GetBool(Dictionary *dict, Bool defaultValue, int type, const char *name)
{
    LITERAL_NAME(literal, len, name);
    return GetScalar<Bool>(dict, defaultValue, type, literal, len);
}

int32 Dictionary_GetLong(Dictionary *dict, int32 defaultValue, int type, const char *name)
{
    LITERAL_NAME(literal, len, name);
    return GetScalar<int32>(dict, defaultValue, type, literal, len);
}

int64 Dictionary_GetInt64(Dictionary *dict, int64 defaultValue, int type, const char *name)
{
    LITERAL_NAME(literal, len, name);
    return GetScalar<int64>(dict, defaultValue, type, literal, len);
}

// The text is converted to the type that an existing entry has, while a new entry stays untyped
// until its first typed read.
void Dict_SetAny(Dictionary *dict, const char *value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    SetText(dict, value, DICT_ANY, name);
}

// An entry of another type becomes a string here, which is where this differs from Dict_SetAny.
void Dict_SetString(Dictionary *dict, const char *value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    SetText(dict, value, DICT_STRING, name);
}

void Dict_SetStringPlain(Dictionary *dict, const char *value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    SetText(dict, value, DICT_STRING | DICT_DONTENCRYPT, name);
}

void Dict_SetBool(Dictionary *dict, Bool value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_BOOL, name);
}

// The entry is marked dontEncrypt, and a later Dict_SetBool does not take that mark away.
void Dict_SetBoolPlain(Dictionary *dict, Bool value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_BOOL | DICT_DONTENCRYPT, name);
}

void Dict_SetLong(Dictionary *dict, int32 value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_LONG, name);
}

void Dict_SetLongPlain(Dictionary *dict, int32 value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_LONG | DICT_DONTENCRYPT, name);
}

// An entry stored as a 32-bit integer is replaced together with its type, and counts as modified
// even when the number is the same.
void Dict_SetInt64(Dictionary *dict, int64 value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_INT64, name);
}

void Dict_SetInt64Plain(Dictionary *dict, int64 value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_INT64 | DICT_DONTENCRYPT, name);
}

// A float argument is widened to double by the prototype, so the address passed on refers to a
// full double, as DICT_DOUBLE requires.
void Dict_SetDouble(Dictionary *dict, double value, const char *nameFmt, ...)
{
    FORMAT_NAME(name, nameFmt);
    Dictionary_Set(dict, &value, DICT_DOUBLE, name);
}

void Dict_Unset(Dictionary *dict, const char *nameFmt, ...)
{
    // A copy: the name may be an entry's own, which the removal frees.
    char name[DICT_NAME_SIZE];
    va_list args;
    va_start(args, nameFmt);
    // Formatted straight into the local buffer instead of through FORMAT_NAME, which could hand
    // back the caller's pointer. A longer name is cut to 1023 bytes, as it is when it is set.
    Str_Vsnprintf(name, DICT_NAME_SIZE, nameFmt, args);
    va_end(args);
    Dictionary_Unset(dict, name);
}
