// Localisation through the message catalogue, formatting, and the locale.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "err.h"
#include "locations.h"
#include "log.h"
#include "msg.h"
#include "msgInt.h"
#include "preference.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "vm_assert.h"

// Turns stored messages and localisable texts into strings for the user, and manages the catalogue
// and locale they depend on. Each text is split into id and English default; the id is looked up
// under the state lock, and a translation serves as a format only if its conversions take the same
// arguments as the English ones. Stored messages are printed from their argument records, while
// the direct formatting calls use a va_list. Changing the locale loads the new catalogue first and
// then swaps catalogue and locale together, so a failed load leaves the earlier pair in use.
#define MSG_SYSTEM_ERROR MSG_MAGIC "(msg.msg.systemError)Error %d [%s]"
// Beyond any real message; keeps a hostile position number from sizing the signature.
#define MSG_MAX_POSITION 1024

// "@&!*@*@(msg.msg.hint)Hint" gives the id "msg.msg.hint" and "Hint". The English part points into
// text and lives only as long as it does. On FALSE the id buffer is left unwritten.
Bool MsgSplitId(const char *text, Bool fromOutside, char id[MSG_MAX_ID], const char **english)
{
    *english = text;
    if (strncmp(text, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) != 0) {
        return FALSE;
    }
    const char *start = text + MSG_MAGIC_LEN + 1;
    // The first closing parenthesis ends the id, so an id cannot contain one, while the English
    // text may. A prefix that is never closed makes the whole text plain.
    const char *close = strchr(start, ')');
    if (close == NULL) {
        return FALSE;
    }
    size_t length = close - start;
    // Equal is too long as well: 127 bytes and the NUL fill the buffer exactly.
    if (length >= MSG_MAX_ID) {
        if (fromOutside) {
            return FALSE;
        }
        NOT_IMPLEMENTED();
    }
    memcpy(id, start, length);
    id[length] = '\0';
    *english = close + 1;
    return TRUE;
}

// The lock is held across the look-up, because Msg_SetLocale frees a replaced catalogue as soon as
// it has swapped it out.
char *MsgCatalogText(const char *id)
{
    auto lock = MsgLock();
    Dictionary *catalogue = MsgGetState()->catalogue;
    return catalogue != NULL ? MsgCatalogLookUp(catalogue, id) : NULL;
}

// Only NULL and exactly "en" count as English here; "en_US", for example, is foreign.
static Bool MsgIsForeignLocale(void)
{
    auto lock = MsgLock();
    const char *locale = MsgGetState()->locale;
    return locale != NULL && strcmp(locale, "en") != 0;
}

/*
 * Checking translations.
 */

namespace {

// The argument each position of a format takes, one letter per position ('\0' for a gap).
struct MsgSignature {
    // Letters come from MsgArgKind, and position 1 is at index 0. "%s %d" and "%2$d %1$s" both
    // give "si", so a translation may reorder its arguments.
    std::string types;
    // A conversion beyond this position makes the format fail. It also bounds how far types can
    // grow.
    int maxPosition;
};

}  // namespace

// The kind of argument a conversion takes, as the printf engine reads it; 0 for one that
// must not come from a catalogue ("%n") or that the engine reads differently.
static char MsgArgKind(char lengthMod, char conversion)
{
    Bool wide = lengthMod == 'L' || lengthMod == 'j';
    switch (conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // Separates the larger integer arguments from plain int, since reading one as the
            // other would misread the argument list. "%d" and "%x" are interchangeable, "%d" and
            // "%ld" are not.
            return wide || lengthMod == 'l' || lengthMod == 'z' || lengthMod == 't' ? 'I' : 'i';
        case 'c':
        case 'C':
            // A character is passed as an int in a variadic call, so it shares the letter of "%d".
            return 'i';
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return wide ? 0 : 'f';
        case 'p':
            return 'p';
        case 's':
            return wide ? 0 : lengthMod == 'l' ? 'S' : 's';
        case 'S':
            return lengthMod == 0 ? 'S' : 0;
        default:  // 'n', 'a', 'A'
            return 0;
    }
}

// Called by MsgFmt_Parse for a conversion it finds. Flags, width and precision are parsed but not
// compared, so a translation may change them; -2 rejects the format.
static int MsgSignatureSpec(void *clientData, const char *pos, unsigned int posLength,
                            const char *type, unsigned int typeLength)
{
    MsgSignature *signature = (MsgSignature *)clientData;
    int position, flags, width, precision;
    char lengthMod, conversion;
    if (MsgFmt_ParseSpec(pos, posLength, type, typeLength, &position, &flags, &width, &precision,
                         &lengthMod, &conversion) < 0 ||
        position > signature->maxPosition) {
        return -2;
    }
    char kind = MsgArgKind(lengthMod, conversion);
    if (kind == 0) {
        return -2;
    }
    // Positions can arrive in any order. "%2$s" seen first makes the string two long with a '\0'
    // at index 0, which a later "%1$d" fills.
    if ((size_t)position > signature->types.size()) {
        signature->types.resize(position, '\0');
    }
    char &slot = signature->types[position - 1];
    // A position may be used more than once, but only with the same kind, because there is one
    // argument behind it.
    if (slot != '\0' && slot != kind) {
        return -2;
    }
    slot = kind;
    return 0;
}

static Bool MsgGetSignature(const char *format, int maxPosition, std::string *types)
{
    MsgSignature signature = {"", maxPosition};
    if (MsgFmt_Parse(NULL, MsgSignatureSpec, &signature, format) < 0) {
        return FALSE;
    }
    *types = signature.types;
    return TRUE;
}

// The order of the tests matters: the number of English positions found by the first is the limit
// for the second. A translation that leaves an argument out does not match either, as "s" differs
// from "si".
Bool MsgFormatsMatch(const char *english, const char *translation)
{
    std::string englishTypes, translationTypes;
    return MsgGetSignature(english, MSG_MAX_POSITION, &englishTypes) &&
           MsgGetSignature(translation, (int)englishTypes.size(), &translationTypes) &&
           englishTypes == translationTypes;
}

// The translation when it fits the English text's arguments, else the English text.
static const char *MsgChooseFormat(const char *id, const char *english, const char *translation)
{
    if (translation == NULL) {
        return english;
    }
    // A bad catalogue entry costs the user only the translation: the English text is shown and the
    // log names the id.
    if (!MsgFormatsMatch(english, translation)) {
        Log("Msg: the translation of %s does not fit its arguments; using English\n", id);
        return english;
    }
    return translation;
}

// Whether a printf format holds a "%n" conversion.
static Bool MsgFormatStoresCount(const char *format)
{
    for (const char *p = strchr(format, '%'); p != NULL; p = strchr(p, '%')) {
        p++;
        // Steps over both characters of "%%", so that "%%n" is read as a percent sign followed by
        // a letter and not as a conversion.
        if (*p == '%') {
            p++;
            continue;
        }
        // Skips position, flags, width, precision and length to reach the conversion letter: in
        // "%5$ln" it passes "5$l" and stops at the 'n'.
        p += strspn(p, "0123456789$#-+ '.*hlLqjztZI");
        if (*p == 'n') {
            return TRUE;
        }
    }
    return FALSE;
}

/*
 * Localising messages.
 */

// The localised text of an error number, whose English text is given.
static char *MsgLocalErrorText(Err_Number number, int32 platform, const char *english)
{
    // The check is made before anything is looked up, so a number from another platform stops the
    // program even if a text for it could be found.
    if (platform != MSGFMT_PLATFORM_MACOS && platform != MSGFMT_PLATFORM_LINUX) {
        NOT_IMPLEMENTED();
    }
    char *local = Err_Errno2LocalString(number);
    if (local != NULL) {
        return local;
    }
    if (english == NULL) {
        english = "";
    }
    // With no local text, a foreign-language user gets the English one wrapped in a translatable
    // frame, such as "Error 2 [No such file or directory]". English users see the bare text.
    if (MsgIsForeignLocale()) {
        return Msg_Format(MSG_SYSTEM_ERROR, number, english);
    }
    return Util_SafeStrdup(english);
}

// The text printed in place of an argument, or NULL to print its value. Without localise,
// only what the printer would misread is replaced.
static char *MsgReplacement(const MsgFmt_Arg *arg, Bool localise)
{
    if (arg->type == MSGFMT_ARG_ERRNO) {
        // For the log the error is left to the printer. The English text may be NULL, which
        // MsgLocalErrorText turns into an empty string if it needs it.
        return localise ? MsgLocalErrorText(arg->e.number, arg->e.platform, arg->v.string8) : NULL;
    }
    if (arg->type != MSGFMT_ARG_STRING8 || arg->v.string8 == NULL) {
        return NULL;
    }
    // Argument values may come from anywhere.
    char id[MSG_MAX_ID];
    const char *english;
    // TRUE marks the value as foreign data, so an over-long id makes it plain text where a
    // program's own text would stop the process.
    if (!MsgSplitId(arg->v.string8, TRUE, id, &english)) {
        // The printer would cut a prefix that is not a valid id: shown as it is.
        Bool looksLocalisable = strncmp(english, MSG_MAGIC "(", MSG_MAGIC_LEN + 1) == 0;
        return looksLocalisable ? Util_SafeStrdup(english) : NULL;
    }
    if (!localise) {
        return NULL;
    }
    char *translation = MsgCatalogText(id);
    return translation != NULL ? translation : Util_SafeStrdup(english);
}

// The message printed with the first format that fits its arguments.
static char *MsgPrint(const Msg_List *message, const char *format, Bool localise)
{
    // The replacement texts go into a copy of the records: the message stays as it is.
    std::vector<MsgFmt_Arg> args(message->args, message->args + message->numArgs);
    // Each replacement is a new string or NULL, and NULL tells the printer to use the value. They
    // are kept until after the second attempt below, which needs them too.
    for (MsgFmt_Arg &arg : args) {
        arg.p.localString = MsgReplacement(&arg, localise);
    }
    char *text = MsgFmt_Asprintf(NULL, format, args.data(), message->numArgs);
    // Retries in English when a translation could not be printed. The pointer comparison skips the
    // retry when the failed format was already the English one.
    if (text == NULL && format != message->format) {
        text = MsgFmt_Asprintf(NULL, message->format, args.data(), message->numArgs);
    }
    for (MsgFmt_Arg &arg : args) {
        free(arg.p.localString);
    }
    // Arguments handed in by Msg_AppendMsgList may not fit even the English format.
    return text != NULL ? text : Util_SafeStrdup(message->format);
}

char *MsgLocalizeOne(const Msg_List *message)
{
    char *translation = MsgCatalogText(message->id);
    char *text =
        MsgPrint(message, MsgChooseFormat(message->id, message->format, translation), TRUE);
    // Freed only after printing, because the chosen format may be this very string.
    free(translation);
    return text;
}

char *MsgFormatEnglish(const Msg_List *message)
{
    return MsgPrint(message, message->format, FALSE);
}

/*
 * Looking up and formatting.
 */

char *Msg_GetString(const char *idString)
{
    // A text without an id is returned as a copy, since english is then the whole text. An id that
    // is too long stops the program; use Msg_GetStringSafe for texts of unknown origin.
    char id[MSG_MAX_ID];
    const char *english;
    char *translation = MsgSplitId(idString, FALSE, id, &english) ? MsgCatalogText(id) : NULL;
    return translation != NULL ? translation : Util_SafeStrdup(english);
}

char *Msg_GetStringSafe(const char *text)
{
    char id[MSG_MAX_ID];
    const char *english;
    if (MsgSplitId(text, TRUE, id, &english)) {
        char *translation = MsgCatalogText(id);
        return translation != NULL ? translation : Util_SafeStrdup(english);
    }
    // Recognises a plain text that is the wording of a system error, so it can be shown in the
    // user's language. ERR_INVALID means it is no such wording.
    Err_Number number = Err_String2Errno(text);
    if (number != ERR_INVALID) {
        return MsgLocalErrorText(number, MSGFMT_PLATFORM_MACOS, text);
    }
    return Util_SafeStrdup(text);
}

char *Msg_VFormat(const char *idFmt, va_list args)
{
    char id[MSG_MAX_ID] = "";
    const char *english;
    // english is set whether or not the split succeeds, so plain text is formatted too, just
    // without a look-up.
    char *translation = MsgSplitId(idFmt, FALSE, id, &english) ? MsgCatalogText(id) : NULL;
    const char *format = MsgChooseFormat(id, english, translation);
    // Only the English text can get here with "%n": a programming error.
    if (MsgFormatStoresCount(format)) {
        Log("Msg_VFormat error: %%n not supported\nformat <%s>\n", format);
        PANIC();
    }
    char *text = Str_Vasprintf(NULL, format, args);
    // Must follow the formatting, as format may point to the translation.
    free(translation);
    ASSERT_MEM_ALLOC(text);
    return text;
}

char *Msg_Format(const char *idFmt, ...)
{
    va_list args;
    va_start(args, idFmt);
    char *text = Msg_VFormat(idFmt, args);
    va_end(args);
    return text;
}

char *Msg_FormatFloat(double value, unsigned int precision)
{
    char format[32];
    // Builds the format in a first step: precision 1 gives "%'.1f", where the apostrophe asks for
    // the locale's thousands grouping.
    Str_Sprintf(format, sizeof format, "%%'.%uf", precision);
    return Str_SafeAsprintf(NULL, format, value);
}

// 1536 selects the KB row, scales to 1.5 and is not near a whole number, giving "1.5 KB"; 2048
// gives "2 KB". Separate ids for zero, one and more bytes let each be translated on its own.
char *Msg_FormatSizeInBytes(uint64 size)
{
    static const struct {
        uint64 atLeast;
        const char *idFmt;
        unsigned int precision;
    } rows[] = {
        {1ULL << 40, MSG_MAGIC "(msg.msg.terabyte.abbreviation)%s TB", 1},
        {1ULL << 30, MSG_MAGIC "(msg.msg.gigabyte.abbreviation)%s GB", 1},
        {1ULL << 20, MSG_MAGIC "(msg.msg.megabyte.abbreviation)%s MB", 1},
        {1ULL << 10, MSG_MAGIC "(msg.msg.kilobyte.abbreviation)%s KB", 1},
        {2, MSG_MAGIC "(msg.msg.byte.twoOrMore)%s bytes", 0},
        {1, MSG_MAGIC "(msg.msg.byte.one)%s byte", 0},
        {0, MSG_MAGIC "(msg.msg.byte.zero)%s bytes", 0},
    };
    size_t row = 0;
    // The rows must stay in descending order. The last one starts at 0, which no unsigned size is
    // below, so the loop ends inside the table.
    while (size < rows[row].atLeast) {
        row++;
    }
    double scaled = rows[row].atLeast >= 1024 ? (double)size / rows[row].atLeast : (double)size;
    // Adding 0.5 and truncating rounds to the nearest whole number. The clamp keeps the value
    // within uint32, since converting a larger double would be undefined.
    double rounded = fmin(fmax(scaled + 0.5, 0.0), 4294967295.0);
    uint32 whole = (uint32)rounded;
    // Drops a decimal that would say nothing: 1034 bytes is about 1.0098 KB and is shown as "1
    // KB". The unit is already chosen, so 1048575 bytes becomes 1024 KB, not 1 MB.
    Bool nearWhole = fabs(whole - scaled) <= 0.01;
    char *number = Msg_FormatFloat(nearWhole ? whole : scaled, nearWhole ? 0 : rows[row].precision);
    char *text = Msg_Format(rows[row].idFmt, number);
    free(number);
    return text;
}

/*
 * Locale and catalogue.
 */

char *Msg_GetMessageFilePath(const char *locale, const char *binaryName, const char *extension)
{
    char *defaultLibDir = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    // The "libdir" preference is looked up with the standard support directory as its default.
    char *libDir = Preference_GetPathName(defaultLibDir, "libdir");
    free(defaultLibDir);
    if (libDir == NULL) {
        NOT_IMPLEMENTED();
    }
    char *path = Str_Asprintf(NULL, "%s%smessages%s%s%s%s.%s", libDir, "/", "/", locale, "/",
                              binaryName, extension);
    ASSERT_MEM_ALLOC(path);
    free(libDir);
    return path;
}

static void MsgCatalogFailed(const char *path, Bool warn)
{
    // English needs no catalogue (its default texts stand): the load's own failure is no
    // fault then, and only messages pending from before are worth the log's lines.
    Bool onlyTheLoad = TRUE;
    for (const Msg_List *m = Msg_GetMsgList(); m != NULL; m = m->next) {
        // 20 is the length of the prefix, so any id that starts with it counts. With an empty list
        // the flag stays TRUE.
        onlyTheLoad = onlyTheLoad && strncmp(m->id, "msg.dictionary.load.", 20) == 0;
    }
    // Empties the whole pending list in either case, including messages older than the load; the
    // argument decides only whether they are logged first.
    Msg_Reset(warn || !onlyTheLoad);
    if (warn) {
        Warning("Cannot load message dictionary \"%s\".\n", path);
    }
}

// A NULL locale skips loading and installs no catalogue, which makes look-ups fall back to
// English.
void Msg_SetLocale(const char *locale, const char *binaryName)
{
    Log("%s: HostLocale=%s UserLocale=%s\n", "Msg_SetLocale",
        Unicode_EncodingEnumToName(STRING_ENCODING_DEFAULT), locale != NULL ? locale : "NULL");
    Dictionary *catalogue = NULL;
    char *path = NULL;
    if (locale != NULL) {
        path = Msg_GetMessageFilePath(locale, binaryName, "vmsg");
        // Loaded before the lock is taken, so other threads can go on localising with the old
        // catalogue while the file is read.
        catalogue = MsgCatalogOpen(path);
        if (catalogue == NULL) {
            // A missing catalogue is worth a warning for any locale but "en". The return leaves
            // the previous locale and catalogue as they were.
            MsgCatalogFailed(path, strcmp(locale, "en") != 0);
            free(path);
            return;
        }
        free(path);
    }
    Dictionary *old;
    char *oldLocale;
    {
        auto lock = MsgLock();
        MsgState *state = MsgGetState();
        old = state->catalogue;
        oldLocale = state->locale;
        // Both fields change under one lock, so no reader sees the new catalogue with the old
        // locale. The old ones are released after the lock, when they can no longer be reached
        // through the state.
        state->catalogue = catalogue;
        state->locale = locale != NULL ? Util_SafeStrdup(locale) : NULL;
    }
    MsgCatalogFree(old);
    free(oldLocale);
}

// The pointer is the stored string, which a later Msg_SetLocale, Msg_LoadMessageFile or Msg_Exit
// may free. Copy it to keep it longer.
const char *Msg_GetLocale(void)
{
    auto lock = MsgLock();
    return MsgGetState()->locale;
}

Bool Msg_LoadMessageFile(const char *locale, const char *fileName)
{
    if (fileName == NULL) {
        return FALSE;
    }
    Bool loaded;
    {
        auto lock = MsgLock();
        MsgState *state = MsgGetState();
        // Added to an existing catalogue, the file leaves the current locale alone and the locale
        // argument is ignored. Only a file that becomes the first catalogue sets the locale, and
        // only once it has loaded.
        if (state->catalogue != NULL) {
            loaded = MsgCatalogAppend(state->catalogue, fileName);
        } else {
            state->catalogue = MsgCatalogOpen(fileName);
            loaded = state->catalogue != NULL;
            if (loaded) {
                free(state->locale);
                state->locale = locale != NULL ? Util_SafeStrdup(locale) : NULL;
            }
        }
    }
    if (!loaded) {
        MsgCatalogFailed(fileName, TRUE);
    }
    return loaded;
}
