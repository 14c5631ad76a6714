// Dictionary life cycle, entries and lines, loading and the services on whole dictionaries.
// Writing is in dictionaryWrite.cc, typed access in dictType.cc.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "dictionaryInt.h"
#include "dictll.h"
#include "err.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "vm_assert.h"

// Eight bytes of a name with bit 5 of each set: ASCII capitals become small letters, as
// strcasecmp folds them, so that names it takes as equal hash alike. The few other bytes it
// changes (from '@' to '_' and some control bytes) only let names that differ there share a
// hash, which the compare tells apart; the letters, digits and dots of names keep theirs.
static inline uint64 FoldWord(uint64 w)
{
    return w | 0x2020202020202020ull;
}

// The high and low halves of a full product folded together: every bit of each factor
// reaches the low bits, which pick an index slot.
static inline uint64 FoldedProduct(uint64 a, uint64 b)
{
    unsigned __int128 product = (unsigned __int128)a * b;
    return (uint64)product ^ (uint64)(product >> 64);
}

static inline uint64 LoadWord(const char *p)
{
    uint64 w;
    memcpy(&w, p, 8);
    return w;
}

// The hash of a name of len bytes folded to lower case, sixteen bytes a step through one
// folded product with the state, so that a hash waits on one multiply for every sixteen bytes;
// the last bytes (all of a shorter name) are gathered in two words that end at its end, never
// stored and read back. Inlined in the finds, which then keep their state in registers.
static inline __attribute__((always_inline)) uint32 NameHash(const char *name, size_t len)
{
    const uint64 kOdd1 = 0xA0761D6478BD642Full, kOdd2 = 0xE7037ED1A0B428DBull;
    uint64 h = 0x9E3779B97F4A7C15ull ^ len;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        h = FoldedProduct(FoldWord(LoadWord(name + i)) ^ kOdd1,
                          FoldWord(LoadWord(name + i + 8)) ^ h);
    }
    if (i < len) {
        uint64 a = 0, b = 0;
        if (len >= 16) {
            // The name's last sixteen bytes, some hashed already.
            a = LoadWord(name + len - 16);
            b = LoadWord(name + len - 8);
        } else if (len >= 8) {
            a = LoadWord(name);
            b = LoadWord(name + len - 8);
        } else {
            for (size_t k = 0; k < len; k++) {
                a |= (uint64)(unsigned char)name[k] << (8 * k);
            }
        }
        h = FoldedProduct(FoldWord(a) ^ kOdd2, FoldWord(b) ^ h);
    }
    return (uint32)(h ^ (h >> 32));
}

static uint32 NameHash(const char *name)
{
    return NameHash(name, strlen(name));
}

// Whether the two words at a and b are the same as the two at a + at and b + at.
static inline bool SamePair(const char *a, const char *b, size_t at)
{
    return ((LoadWord(a) ^ LoadWord(b)) | (LoadWord(a + at) ^ LoadWord(b + at))) == 0;
}

// Whether the len bytes at a and b are the same, sixteen bytes a step and the last sixteen
// (or the last eight of a shorter run) over those before: most names take one step or two.
static inline bool SameBytes(const char *a, const char *b, size_t len)
{
    if (len >= 16) {
        for (size_t i = 0; i + 16 < len; i += 16) {
            if (!SamePair(a + i, b + i, 8)) {
                return false;
            }
        }
        return SamePair(a + len - 16, b + len - 16, 8);
    }
    if (len >= 8) {
        return SamePair(a, b, len - 8);
    }
    for (size_t i = 0; i < len; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Whether the entry is named name, of len bytes, without regard to case. Names the compare
// takes as equal are of one length; most names looked up are spelt as the entry's, which their
// bytes tell without the compare.
static inline bool NamedAs(const Entry *e, const char *name, size_t len)
{
    if (e->nameLen != 0) {
        if (e->nameLen != len) {
            return false;
        }
        if (SameBytes(e->name, name, len)) {
            return true;
        }
    }
    return strcasecmp(e->name, name) == 0;
}

// The entries by name, without regard to case, in an open-addressed table of the entries
// themselves; each entry keeps its name's hash. Entries and lines are carved from blocks
// that the dictionary owns: freed ones are reused, and clearing the dictionary returns the
// blocks but the last, so that a reload takes no memory anew. The lines' texts lie in blocks
// of their own, the blocks a file was read into and those texts are copied to, which go only
// as a whole: a line removed leaves its bytes there until the dictionary is cleared.
struct DictionaryIndex {
    static constexpr uint32 kNoSlot = UINT32_MAX;

    // A slot keeps the entry's address in its low 48 bits, where every address of the process
    // lies, and the top 16 bits of the name's hash above them, so that a probe reads no entry
    // it passes over but for one in 65,536; 0 is a free slot. Eight bytes a slot, so that a
    // table made takes half the zeroing and a probe's cache lines hold twice the slots.
    typedef uint64 Slot;
    static constexpr unsigned kTagShift = 48;
    static constexpr uint64 kAddressMask = ((uint64)1 << kTagShift) - 1;
    static Slot MakeSlot(Entry *entry, uint32 hash)
    {
        return (uint64)(uintptr_t)entry | (uint64)(hash >> 16) << kTagShift;
    }
    static Entry *SlotEntry(Slot slot) { return (Entry *)(uintptr_t)(slot & kAddressMask); }
    static bool SlotHashes(Slot slot, uint32 hash) { return slot >> kTagShift == hash >> 16; }

    Slot *slots = NULL;
    uint32 mask = 0;  // slot count - 1; no slots until the first entry
    uint32 used = 0;
    uint32 most = 0;     // half the slots, which an insert finds used before the table grows
    uint32 changes = 0;  // counts the slots' changes, so that a probe tells it is still current

    struct Block {
        Block *next;
        size_t size;  // bytes after the header
    };
    Block *blocks = NULL;  // the newest first; bump allocation in the newest
    unsigned char *bump = NULL;
    unsigned char *bumpEnd = NULL;
    void *freeEntries = NULL;  // freed slots, chained through their first word
    void *freeLines = NULL;

    DictLLBlock *texts = NULL;
    char *textBump = NULL;  // the free room of the block texts are copied to
    char *textEnd = NULL;
    size_t textRoom = 0;  // of that block

    ~DictionaryIndex()
    {
        free(slots);
        for (Block *b = blocks; b != NULL;) {
            Block *next = b->next;
            free(b);
            b = next;
        }
        DictLL_FreeBlocks(texts);
    }

    // A copy of the len bytes at s, terminated, with DICTLL_LINE_SLACK readable bytes after it.
    char *KeepText(const char *s, size_t len)
    {
        if ((size_t)(textEnd - textBump) <= len) {
            // Each block twice the last, from 4 KiB to 64 KiB, or the text's size.
            textRoom = std::max(len + 1, std::clamp<size_t>(2 * textRoom, 4096, 65536));
            DictLLBlock *b =
                (DictLLBlock *)Util_SafeMalloc(sizeof *b + textRoom + DICTLL_LINE_SLACK);
            b->next = texts;
            texts = b;
            textBump = (char *)(b + 1);
            textEnd = textBump + textRoom;
        }
        char *text = textBump;
        memcpy(text, s, len);
        text[len] = '\0';
        textBump += len + 1;
        return text;
    }

    // Takes over the blocks a file's lines were read into.
    void KeepBlocks(DictLLBlock *chain)
    {
        if (chain == NULL) {
            return;
        }
        DictLLBlock *last = chain;
        while (last->next != NULL) {
            last = last->next;
        }
        last->next = texts;
        texts = chain;
    }

    // A miss leaves in *vacant the free slot where its probe ended (kNoSlot: none).
    Entry *Find(const char *name, size_t len, uint32 hash, uint32 *vacant = NULL) const
    {
        if (vacant != NULL) {
            *vacant = kNoSlot;
        }
        if (slots == NULL) {
            return NULL;
        }
        for (uint32 i = hash & mask;; i = (i + 1) & mask) {
            Slot slot = slots[i];
            if (slot == 0) {
                if (vacant != NULL) {
                    *vacant = i;
                }
                return NULL;
            }
            if (SlotHashes(slot, hash)) {
                Entry *e = SlotEntry(slot);
                if (e->hash == hash && NamedAs(e, name, len)) {
                    return e;
                }
            }
        }
    }

    // An entry whose name is already indexed stays out: the first keeps its place.
    void Insert(Entry *entry)
    {
        changes++;
        if (used >= most) {
            Grow();
        }
        uint32 i = entry->hash & mask;
        for (; slots[i] != 0; i = (i + 1) & mask) {
            Entry *e = SlotEntry(slots[i]);
            if (SlotHashes(slots[i], entry->hash) && e->hash == entry->hash &&
                strcasecmp(e->name, entry->name) == 0) {
                return;
            }
        }
        slots[i] = MakeSlot(entry, entry->hash);
        used++;
    }

    // Insert of an entry whose name the probe's find missed: while the index is unchanged
    // since, the entry takes the free slot where that find ended, with no second probe.
    void InsertMissed(Entry *entry, const DictionaryProbe &probe)
    {
        if (probe.vacant == kNoSlot || probe.changes != changes || used >= most) {
            Insert(entry);
            return;
        }
        ASSERT(slots[probe.vacant] == 0 && probe.hash == entry->hash);
        changes++;
        slots[probe.vacant] = MakeSlot(entry, entry->hash);
        used++;
    }

    // At most half the slots are used, which keeps a miss's probe short. A dictionary of a few
    // entries (a VM's open makes several) keeps 32 slots, zeroing 256 bytes; one that outgrows
    // them is most often a configuration that its reads fill with some hundred defaults, and
    // grows to 256 slots, then fourfold to 1,024 and twofold after: twice on its way to 1,024
    // slots, and past them to no more than twice the slots it needs.
    void Grow()
    {
        uint32 count = slots == NULL ? 0 : mask + 1;
        GrowTo(count == 0 ? 32 : count == 32 ? 256 : count < 1024 ? count * 4 : count * 2);
    }

    // Grows the table at once to the size of its fourfold steps that holds as many entries more
    // (a load's estimate), where their inserts would grow it step by step, each step zeroing a
    // table and moving the entries into it.
    void Reserve(size_t entries)
    {
        uint64 count = slots == NULL ? 32 : (uint64)mask + 1;
        uint64 need = ((uint64)used + std::min<size_t>(entries, kMostReserved)) * 2;
        uint64 target = count;
        while (need > target && target < ((uint64)1 << 30)) {
            target *= 4;
        }
        if (target > count || slots == NULL) {
            changes++;
            GrowTo((uint32)target);
        }
    }
    static constexpr size_t kMostReserved = 65536;

    void GrowTo(uint32 count)
    {
        Slot *old = slots;
        uint32 oldCount = slots == NULL ? 0 : mask + 1;
        slots = (Slot *)Util_SafeCalloc(count, sizeof *slots);
        mask = count - 1;
        most = count / 2;
        for (uint32 j = 0; j < oldCount; j++) {
            if (old[j] != 0) {
                uint32 i = SlotEntry(old[j])->hash & mask;
                while (slots[i] != 0) {
                    i = (i + 1) & mask;
                }
                slots[i] = old[j];
            }
        }
        free(old);
    }

    void ClearIndex()
    {
        changes++;
        if (slots != NULL) {
            memset(slots, 0, (size_t)(mask + 1) * sizeof *slots);
        }
        used = 0;
    }

    void *Take(void **freeList, size_t size)
    {
        if (*freeList != NULL) {
            void *slot = *freeList;
            *freeList = *(void **)slot;
            return slot;
        }
        size = (size + 15) & ~(size_t)15;
        if ((size_t)(bumpEnd - bump) < size) {
            size_t bytes = blocks == NULL ? 4096 : blocks->size < 65536 ? blocks->size * 2 : 65536;
            Block *b = (Block *)Util_SafeMalloc(sizeof(Block) + 16 + bytes);
            // The index keeps the entries' addresses in 48 bits.
            VERIFY(((uintptr_t)b + sizeof(Block) + 16 + bytes) >> kTagShift == 0);
            b->next = blocks;
            b->size = bytes;
            blocks = b;
            bump = (unsigned char *)(((uintptr_t)(b + 1) + 15) & ~(uintptr_t)15);
            bumpEnd = bump + bytes;
        }
        void *slot = bump;
        bump += size;
        return slot;
    }

    static void Give(void **freeList, void *slot)
    {
        *(void **)slot = *freeList;
        *freeList = slot;
    }

    // Every entry and line is gone: the newest block is kept for what comes next.
    void ReleaseAll()
    {
        ClearIndex();
        freeEntries = freeLines = NULL;
        DictLL_FreeBlocks(texts);
        texts = NULL;
        textBump = textEnd = NULL;
        textRoom = 0;
        if (blocks == NULL) {
            return;
        }
        for (Block *b = blocks->next; b != NULL;) {
            Block *next = b->next;
            free(b);
            b = next;
        }
        blocks->next = NULL;
        bump = (unsigned char *)(((uintptr_t)(blocks + 1) + 15) & ~(uintptr_t)15);
        bumpEnd = bump + blocks->size;
    }
};

namespace {

// The bodies of DictionaryAddHashedCopy and DictionaryAppendLine, inlined in a file's parse,
// which makes an entry and a line of each of its lines.
inline __attribute__((always_inline)) Entry *AddHashedCopy(Dictionary *dict, const char *name,
                                                           const DictionaryProbe &probe,
                                                           DictionaryType type, const Value *value,
                                                           int defaultLevel, size_t textLen);
inline __attribute__((always_inline)) void AppendLine(Dictionary *dict, char *string, size_t length,
                                                      Entry *entry);

// Results of parsing one line.
enum ParseResult {
    PARSE_OK = 0,
    PARSE_ERROR = 1,  // reported; the load goes on but fails
};

const char *const kEncodingNames[] = {
    ".encoding", "config.encoding", "preferences.encoding", "vmlist.encoding", "snapshot.encoding",
};

// A message that names the place being parsed: file and line, the file alone when no line
// is being parsed, or neither when the text did not come from a file. The arguments after
// the place are the same in the three forms.
struct PlacedMessage {
    const char *withLine;
    const char *noLine;
    const char *noFile;
};

const PlacedMessage kSyntaxError = {
    MSG_MAGIC "(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax error.\n",
    MSG_MAGIC "(msg.dictionary.read.syntaxErrorNoLine)File \"%s\": Syntax error.\n",
    MSG_MAGIC "(msg.dictionary.read.syntaxErrorNoFile)Syntax error.\n",
};
const PlacedMessage kAlreadyDefined = {
    MSG_MAGIC
    "(msg.dictionary.alreadyDefined)File \"%s\" line %d: Variable \"%s\" is already "
    "defined.\n",
    MSG_MAGIC
    "(msg.dictionary.alreadyDefinedNoLine)File \"%s\": Variable \"%s\" is already "
    "defined.\n",
    MSG_MAGIC "(msg.dictionary.alreadyDefinedNoFile)Variable \"%s\" is already defined.\n",
};
const PlacedMessage kUnknownEncoding = {
    MSG_MAGIC
    "(msg.dictionary.unknownEncoding)File \"%s\" line %d: Character encoding \"%s\" "
    "is not supported.\n",
    MSG_MAGIC
    "(msg.dictionary.unknownEncodingNoLine)File \"%s\": Character encoding \"%s\" is "
    "not supported.\n",
    MSG_MAGIC
    "(msg.dictionary.unknownEncodingNoFile)Character encoding \"%s\" is not "
    "supported.\n",
};
const PlacedMessage kHasEncoding = {
    MSG_MAGIC
    "(msg.dictionary.hasEncoding)File \"%s\" line %d: File already has an encoding "
    "\"%s\".\n",
    MSG_MAGIC
    "(msg.dictionary.hasEncodingNoLine)File \"%s\": File already has an encoding "
    "\"%s\".\n",
    MSG_MAGIC "(msg.dictionary.hasEncodingNoFile)Dictionary already has an encoding \"%s\".\n",
};
const PlacedMessage kBadEncodedInput = {
    MSG_MAGIC
    "(msg.dictionary.badEncodedInput)File \"%s\" line %d: Value \"%s\" for variable "
    "\"%s\" is not valid in encoding \"%s\".\n",
    MSG_MAGIC
    "(msg.dictionary.badEncodedInputNoLine)File \"%s\": Value \"%s\" for variable "
    "\"%s\" is not valid in encoding \"%s\".\n",
    MSG_MAGIC
    "(msg.dictionary.badEncodedInputNoFile)Value \"%s\" for variable \"%s\" is not "
    "valid in encoding \"%s\".\n",
};

// Formats with fewer conversions than arguments ignore the extra ones.
void AppendPlaced(const Dictionary *dict, const PlacedMessage &msg, const char *a1 = NULL,
                  const char *a2 = NULL, const char *a3 = NULL)
{
    if (dict->currentFile == NULL) {
        Msg_Append(msg.noFile, a1, a2, a3);
    } else if (dict->currentLine <= 0) {
        Msg_Append(msg.noLine, dict->currentFile, a1, a2, a3);
    } else {
        Msg_Append(msg.withLine, dict->currentFile, dict->currentLine, a1, a2, a3);
    }
}

StringEncoding ResolveEncoding(StringEncoding encoding)
{
    if (encoding != STRING_ENCODING_DEFAULT) {
        return encoding;
    }
    return Unicode_EncodingNameToEnum(Unicode_EncodingEnumToName(STRING_ENCODING_DEFAULT));
}

// Line-oriented files need an encoding in which a zero byte is never part of a character.
bool IsByteEncoding(StringEncoding encoding)
{
    return encoding != STRING_ENCODING_UNKNOWN &&
           !(encoding >= STRING_ENCODING_UTF16_LE && encoding <= STRING_ENCODING_UTF32_XE);
}

bool IsTextEntry(const Entry *e)
{
    return (e->type == DICT_ANY || e->type == DICT_STRING) && e->value.stringValue != NULL;
}

// What the entry owns; its slot stays with the caller.
void FreeEntryContents(Entry *e)
{
    if (e->name != e->room) {
        free(e->name);
    }
    if (e->type == DICT_ANY || e->type == DICT_STRING) {
        DictionaryFreeText(e, e->value.stringValue);
    }
    // A text form is most often kept in the entry's room: a dictionary's free makes no call.
    DictionaryFreeText(e, e->convBuffer);
}

void FreeEntry(Dictionary *dict, Entry *e)
{
    FreeEntryContents(e);
    DictionaryIndex::Give(&dict->index->freeEntries, e);
}

WriteLine *NewLine(Dictionary *dict)
{
    return (WriteLine *)dict->index->Take(&dict->index->freeLines, sizeof(WriteLine));
}

// Its text stays in the index's blocks.
void FreeLine(Dictionary *dict, WriteLine *line)
{
    DictionaryIndex::Give(&dict->index->freeLines, line);
}

// Frees what the entries own, and the keys unless they are kept; the entries and lines stay
// linked, and the lines' texts stay with the index.
void FreeContents(Dictionary *dict, Bool preserveKeys)
{
    for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        FreeEntryContents(e);
    }
    if (!preserveKeys && dict->crypt != NULL) {
        dict->crypt->releaseKeys(dict);
    }
}

void ClearContents(Dictionary *dict, Bool preserveKeys)
{
    FreeContents(dict, preserveKeys);
    dict->index->ReleaseAll();
    dict->firstEntry = dict->lastEntry = NULL;
    dict->firstWriteLine = dict->lastWriteLine = NULL;
    dict->numEntries = 0;
    dict->needSaveForSure = FALSE;
    dict->oldExecFlags[0] = '\0';
    dict->encoding = STRING_ENCODING_UNKNOWN;
}

bool IsBlankOrComment(const char *line)
{
    line += strspn(line, " \t");
    return *line == '\0' || *line == '#';
}

bool IsEncodingName(const char *name, size_t len)
{
    // Each of the names ends so, in any case (folded, only a letter's two cases give the small
    // letter); most lines' names are passed over by one compare.
    if (len < 8 || FoldWord(LoadWord(name + len - 8)) != LoadWord("encoding")) {
        return false;
    }
    for (const char *encodingName : kEncodingNames) {
        if (strcasecmp(name, encodingName) == 0) {
            return true;
        }
    }
    return false;
}

// The value for a message: escaped so that any bytes can be shown, hidden for secrets.
char *PrintableValue(const Dictionary *dict, const char *name, const char *value,
                     StringEncoding encoding)
{
    if (DictionaryIsSecretName(dict, name)) {
        return Util_SafeStrdup("<not printed>");
    }
    char *escaped = Unicode_EscapeBuffer(value, strlen(value), encoding);
    ASSERT_MEM_ALLOC(escaped);
    return escaped;
}

void AppendBadEncodedInput(const Dictionary *dict, const Entry *e, StringEncoding encoding)
{
    char *shown = PrintableValue(dict, e->name, e->value.stringValue, encoding);
    AppendPlaced(dict, kBadEncodedInput, shown, e->name, Unicode_EncodingEnumToName(encoding));
    free(shown);
}

// Every text value is valid in the encoding; reports the first that is not when asked to.
bool TextValuesValidIn(const Dictionary *dict, StringEncoding encoding, bool report)
{
    for (const Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (IsTextEntry(e) &&
            !Unicode_IsBufferValid(e->value.stringValue, strlen(e->value.stringValue), encoding)) {
            if (report) {
                AppendBadEncodedInput(dict, e, encoding);
            }
            return false;
        }
    }
    return true;
}

// Settles the encoding of the dictionary: the one an encoding line names, or the default.
// Values read before it was known are converted to UTF-8.
Bool ChooseEncoding(Dictionary *dict, const char *encodingName, StringEncoding defaultEncoding)
{
    StringEncoding encoding;
    if (encodingName != NULL) {
        encoding = Unicode_EncodingNameToEnum(encodingName);
        if (!IsByteEncoding(encoding)) {
            AppendPlaced(dict, kUnknownEncoding, encodingName);
            return FALSE;
        }
    } else {
        encoding = ResolveEncoding(defaultEncoding);
    }

    if (dict->encoding != STRING_ENCODING_UNKNOWN) {
        if (dict->encoding != encoding) {
            AppendPlaced(dict, kHasEncoding, Unicode_EncodingEnumToName(dict->encoding));
            return FALSE;
        }
        return TRUE;  // values are already converted
    }

    if (!TextValuesValidIn(dict, encoding, true)) {
        return FALSE;
    }
    if (encoding != STRING_ENCODING_UTF8) {
        for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
            if (IsTextEntry(e)) {
                char *old = e->value.stringValue;
                e->value.stringValue = Unicode_AllocWithLength(old, strlen(old), encoding);
                DictionaryFreeText(e, old);
            }
        }
    }
    dict->encoding = encoding;
    return TRUE;
}

// Encodings in which every byte below 0x80 stands for itself, so that such bytes are valid.
bool KeepsAscii(StringEncoding encoding)
{
    return encoding == STRING_ENCODING_UTF8 || encoding == STRING_ENCODING_US_ASCII;
}

// The entry of a line and its place in the lines: a copy of the entry's name, probed as probe
// gives it, with a copy of the value's len bytes, as read from a file (not modified).
inline void AddLineEntry(Dictionary *dict, char *line, size_t lineLength, const DictLLEntry &entry,
                         const DictionaryProbe &probe, const char *value, size_t len,
                         int defaultLevel);

// An entry line, cut at its name's and value's ends; the entry made copies them. plain: no
// byte of the value is above 0x7F.
__attribute__((noinline)) ParseResult ParseEntryChecked(Dictionary *dict, char *line,
                                                        size_t lineLength, const DictLLEntry &entry,
                                                        bool plain, int defaultLevel)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    const char *name = entry.name;
    const char *value = entry.value;
    ParseResult result = PARSE_OK;
    DictionaryProbe probe;
    if (IsEncodingName(name, entry.nameLen)) {
        result = ChooseEncoding(dict, value, STRING_ENCODING_DEFAULT) ? PARSE_OK : PARSE_ERROR;
    } else if (name[0] == '.') {
        Log("%s: \"%s\" line %d: unrecognized metavariable \"%s\"\n", "DictionaryParseReadLine",
            dict->currentFile != NULL ? dict->currentFile : "", dict->currentLine, name);
    } else if (DictionaryFindHashedEntry(dict, name, entry.nameLen, &probe) != NULL) {
        AppendPlaced(dict, kAlreadyDefined, name);
        DictionaryAppendLine(dict, line, lineLength, NULL);
        return PARSE_ERROR;
    } else if (dict->encoding != STRING_ENCODING_UNKNOWN &&
               !(plain && KeepsAscii(dict->encoding)) &&
               !Unicode_IsBufferValid(value, entry.valueLen, dict->encoding)) {
        Entry shown = {};
        shown.name = (char *)name;
        shown.value.stringValue = (char *)value;
        AppendBadEncodedInput(dict, &shown, dict->encoding);
        DictionaryAppendLine(dict, line, lineLength, NULL);
        return PARSE_ERROR;
    } else {
        char *converted = NULL;
        if (dict->encoding != STRING_ENCODING_UNKNOWN && dict->encoding != STRING_ENCODING_UTF8) {
            converted = Unicode_AllocWithLength(value, entry.valueLen, dict->encoding);
        }
        AddLineEntry(dict, line, lineLength, entry, probe, converted != NULL ? converted : value,
                     converted != NULL ? strlen(converted) : entry.valueLen, defaultLevel);
        free(converted);
    }
    return result;
}

// ParseEntryChecked of most lines, with none of its checks' calls in its frame: an entry of a
// new name, not an encoding line or a metavariable, whose value is taken as it is (no encoding
// known yet, or plain UTF-8). Any other line is left to ParseEntryChecked before anything is
// changed. Out of line: inlined in the loads' loops it took fewer instructions but ran slower
// over a long buffer.
__attribute__((noinline)) ParseResult ParseEntry(Dictionary *dict, char *line, size_t lineLength,
                                                 const DictLLEntry &entry, bool plain,
                                                 int defaultLevel)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    StringEncoding encoding = dict->encoding;
    if ((encoding == STRING_ENCODING_UNKNOWN || (plain && encoding == STRING_ENCODING_UTF8)) &&
        entry.name[0] != '.' && !IsEncodingName(entry.name, entry.nameLen)) {
        DictionaryProbe probe;
        if (DictionaryFindHashedEntry(dict, entry.name, entry.nameLen, &probe) == NULL) {
            AddLineEntry(dict, line, lineLength, entry, probe, entry.value, entry.valueLen,
                         defaultLevel);
            return PARSE_OK;
        }
    }
    return ParseEntryChecked(dict, line, lineLength, entry, plain, defaultLevel);
}

// Parses a line kept in the index's text blocks, lexed into entry, which it mends; an encoding
// or metavariable line is dropped from the lines and its text left there. A line that cannot
// be used is reported and kept as it is, and the load goes on: writing the dictionary back
// never loses a line of the file. highBytes: a byte of the line may be above 0x7F.
ParseResult ParseLine(Dictionary *dict, char *line, size_t lineLength, bool highBytes,
                      DictLLEntry &entry, int defaultLevel)
{
    dict->currentLine++;

    if (entry.name == NULL) {
        // A zero byte anywhere makes the line junk, even when what precedes it looks blank.
        bool usable = strlen(line) == lineLength && IsBlankOrComment(line);
        if (!usable) {
            AppendPlaced(dict, kSyntaxError);
        }
        DictionaryAppendLine(dict, line, lineLength, NULL);
        return usable ? PARSE_OK : PARSE_ERROR;
    }
    ParseResult result = ParseEntry(dict, line, lineLength, entry,
                                    !highBytes && entry.unescaped == NULL, defaultLevel);
    DictLL_MendLine(&entry);
    return result;
}

// The end of every load: settles the encoding when no encoding line did.
Bool FinishLoad(Dictionary *dict, Bool ok, Bool hadBOM, StringEncoding defaultEncoding)
{
    if (dict->encoding != STRING_ENCODING_UNKNOWN) {
        return ok;
    }
    if (hadBOM && ResolveEncoding(defaultEncoding) != STRING_ENCODING_UTF8 &&
        TextValuesValidIn(dict, STRING_ENCODING_UTF8, false)) {
        return ChooseEncoding(dict, NULL, STRING_ENCODING_UTF8) && ok;
    }
    if (!ChooseEncoding(dict, NULL, defaultEncoding)) {
        if (dict->currentFile != NULL) {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.badDefaultEncoding)File \"%s\": Failed to "
                       "decode file in the default character encoding.\n",
                       dict->currentFile);
        } else {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.badDefaultEncodingNoFile)Failed to decode "
                       "dictionary in the default character encoding.\n");
        }
        return FALSE;
    }
    return ok;
}

// The bytes a load's stream reads at a time through a buffer of its own.
constexpr size_t kStreamBuffer = 4096;

// The index made ready for the entries of a text of the size: a configuration's lines are some
// 32 bytes long.
void ReserveFor(Dictionary *dict, size_t textSize)
{
    if (textSize != 0) {
        dict->index->Reserve(textSize / 32 + 1);
    }
}

// sizeHint: the bytes the stream is expected to hold (0: unknown), read as one run.
Bool ReadStream(Dictionary *dict, FILE *stream, int defaultLevel, StringEncoding defaultEncoding,
                size_t sizeHint)
{
    dict->currentLine = 0;
    // An empty file is known by its first byte: the byte-order mark's look would seek back to
    // its start and read it again.
    int first = getc(stream);
    if (first == EOF && !ferror(stream)) {
        return FinishLoad(dict, TRUE, FALSE, defaultEncoding);
    }
    if (first != EOF) {
        ungetc(first, stream);
    }
    Bool hadBOM = DictLL_ReadUTF8BOM(stream);
    Bool ok = TRUE;
    ReserveFor(dict, sizeHint);
    // The lines stay where they are read, in blocks the index takes over.
    DictLLKeptLines lines;
    DictLL_InitKeptLines(&lines, sizeHint);
    int status;
    for (;;) {
        char *line;
        size_t lineLength;
        Bool highBytes;
        DictLLEntry entry;
        status = DictLL_ReadKeptEntry(stream, &lines, &line, &lineLength, &highBytes, &entry);
        if (status != 2) {
            break;
        }
        if (ParseLine(dict, line, lineLength, highBytes, entry, defaultLevel) != PARSE_OK) {
            ok = FALSE;
        }
    }
    if (status == 0) {
        Msg_Append(MSG_MAGIC "(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n",
                   dict->currentFile, dict->currentLine + 1, Err_ErrString());
    }
    dict->index->KeepBlocks(DictLL_TakeKeptLines(&lines));
    dict->currentLine = 0;
    if (status == 0) {
        return FALSE;
    }
    // A load with errors still settles the encoding, so that values in memory are UTF-8.
    return FinishLoad(dict, ok, hadBOM, defaultEncoding);
}

Bool LoadPath(Dictionary *dict, const char *pathName, int defaultLevel, Bool clear,
              StringEncoding defaultEncoding)
{
    DictionaryLock lock(dict);
    FILE *stream = NULL;
    char buffer[kStreamBuffer];  // outlives the stream
    size_t sizeHint = 0;
    bool isStdin = pathName != NULL && strcmp(pathName, "-") == 0;
    const char *shownName = isStdin ? "<stdin>" : pathName;

    if (isStdin) {
        stream = stdin;
    } else if (pathName != NULL) {
        stream = fopen(pathName, "re");
        if (stream == NULL) {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.load.openFailed)Cannot open file \"%s\": "
                       "%s.\n",
                       pathName, Err_ErrString());
            return FALSE;
        }
        struct stat st;
        if (fstat(fileno(stream), &st) != 0) {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.load.statFailed)Unable to get information "
                       "about file \"%s\": %s.\n",
                       pathName, Err_ErrString());
            fclose(stream);
            return FALSE;
        }
        if (S_ISDIR(st.st_mode)) {
            Msg_Append(MSG_MAGIC "(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n",
                       pathName);
            fclose(stream);
            return FALSE;
        }
        // The lines are read into blocks of their own, the file's size at once. A small file
        // comes whole with the stream's first read, into a buffer of ours; a larger one is read
        // straight into the block, through no buffer of the stream's.
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            sizeHint = (size_t)st.st_size;
        }
        if (sizeHint < sizeof buffer) {
            setvbuf(stream, buffer, _IOFBF, sizeof buffer);
        } else {
            setvbuf(stream, NULL, _IONBF, 0);
        }
    }

    if (clear) {
        ClearContents(dict, FALSE);
    }
    if (stream == NULL) {
        return TRUE;
    }
    dict->currentFile = Util_SafeStrdup(shownName);
    Bool ok = ReadStream(dict, stream, defaultLevel & DICT_LEVEL_MASK, defaultEncoding, sizeHint);
    free(dict->currentFile);
    dict->currentFile = NULL;
    if (!isStdin) {
        fclose(stream);
    }
    return ok;
}

Bool LoadBuffer(Dictionary *dict, char *buffer, int defaultLevel, Bool append,
                StringEncoding defaultEncoding)
{
    DictionaryLock lock(dict);
    if (!append) {
        ClearContents(dict, FALSE);
    }
    if (buffer == NULL) {
        return TRUE;
    }
    defaultLevel &= DICT_LEVEL_MASK;
    dict->currentLine = 0;
    Bool ok = TRUE;
    // Each line, to its LF or a CR before it, is copied into the index's text blocks and
    // parsed there; the caller's text is left as it is.
    const char *end = buffer + strlen(buffer);
    ReserveFor(dict, end - buffer);
    for (const char *p = buffer; p < end;) {
        const char *lf = (const char *)memchr(p, '\n', end - p);
        const char *lineEnd = lf == NULL ? end : lf > p && lf[-1] == '\r' ? lf - 1 : lf;
        size_t length = lineEnd - p;
        char *line = dict->index->KeepText(p, length);
        p = lf == NULL ? end : lf + 1;
        DictLLEntry entry;
        DictLL_LexLine(line, length, &entry);
        if (ParseLine(dict, line, length, true, entry, defaultLevel) != PARSE_OK) {
            ok = FALSE;
        }
    }
    dict->currentLine = 0;
    return FinishLoad(dict, ok, FALSE, defaultEncoding);
}

// A read stream over an open file from where it stands, reading through the file's own
// descriptor into a buffer of ours: no second descriptor is made and stdio asks nothing of the
// file. The end, once read, stays the end, as a stream's does.
struct FileStream {
    FileIODescriptor *file;
    bool atEnd;
    char buffer[kStreamBuffer];
};

ssize_t ReadFileStream(void *cookie, char *buf, size_t size)
{
    FileStream *source = (FileStream *)cookie;
    if (source->atEnd) {
        return 0;
    }
    size_t actual = 0;
    FileIOResult result = FileIO_Read(source->file, buf, size, &actual);
    if (result == FILEIO_READ_ERROR_EOF) {
        source->atEnd = true;
    } else if (result != FILEIO_SUCCESS && actual == 0) {
        return -1;
    }
    return (ssize_t)actual;
}

int SeekFileStream(void *cookie, off64_t *offset, int whence)
{
    FileStream *source = (FileStream *)cookie;
    static const FileIOSeekOrigin origins[] = {FILEIO_SEEK_BEGIN, FILEIO_SEEK_CURRENT,
                                               FILEIO_SEEK_END};
    if (whence < SEEK_SET || whence > SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    uint64 at = FileIO_Seek(source->file, *offset, origins[whence]);
    if (at == (uint64)-1) {
        return -1;
    }
    source->atEnd = false;
    *offset = (off64_t)at;
    return 0;
}

FILE *OpenFileStream(FileStream *source)
{
    cookie_io_functions_t io = {};
    io.read = ReadFileStream;
    io.seek = SeekFileStream;
    FILE *stream = fopencookie(source, "r", io);
    if (stream != NULL) {
        setvbuf(stream, source->buffer, _IOFBF, sizeof source->buffer);
    }
    return stream;
}

Bool LoadDescriptor(Dictionary *dict, FileIODescriptor *file, int defaultLevel, Bool clear,
                    StringEncoding defaultEncoding)
{
    DictionaryLock lock(dict);
    if (clear) {
        ClearContents(dict, FALSE);
    }
    if (file == NULL) {
        return TRUE;
    }
    const char *fileName = FileIO_Filename(file) != NULL ? FileIO_Filename(file) : "";
    if (FileIO_Seek(file, 0, FILEIO_SEEK_BEGIN) != 0) {
        Msg_Append(MSG_MAGIC "(msg.dictionary.loadFile.seekFailed)Cannot seek file \"%s\": %s.\n",
                   fileName, Err_ErrString());
        return FALSE;
    }
    FileStream source;
    source.file = file;
    source.atEnd = false;
    FILE *stream = OpenFileStream(&source);
    if (stream == NULL) {
        Msg_Append(MSG_MAGIC "(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n",
                   fileName, Err_ErrString());
        return FALSE;
    }
    dict->currentFile = Util_SafeStrdup(fileName);
    Bool ok = ReadStream(dict, stream, defaultLevel & DICT_LEVEL_MASK, defaultEncoding, 0);
    free(dict->currentFile);
    dict->currentFile = NULL;
    fclose(stream);
    FileIO_Seek(file, 0, FILEIO_SEEK_BEGIN);
    return ok;
}

void InsertLineAtTop(Dictionary *dict, WriteLine **where, const char *text)
{
    WriteLine *line = NewLine(dict);
    line->length = strlen(text);
    line->string = dict->index->KeepText(text, line->length);
    line->entry = NULL;
    line->next = *where;
    *where = line;
    if (line->next == NULL) {
        dict->lastWriteLine = line;
    }
}

}  // namespace

constinit thread_local int dictionaryLockDepth = 0;

void Dictionary_Hold(Dictionary *dict)
{
    DictionaryHoldLock(dict);
}

void Dictionary_Release(Dictionary *dict)
{
    DictionaryReleaseLock(dict);
}

Entry *DictionaryFindEntry(Dictionary *dict, const char *name)
{
    DictionaryProbe probe;
    return DictionaryFindHashedEntry(dict, name, &probe);
}

Entry *DictionaryFindHashedEntry(Dictionary *dict, const char *name, DictionaryProbe *probe)
{
    return DictionaryFindHashedEntry(dict, name, strlen(name), probe);
}

namespace {

inline __attribute__((always_inline)) Entry *FindHashedEntry(Dictionary *dict, const char *name,
                                                             size_t nameLen, DictionaryProbe *probe)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    probe->nameLen = nameLen;
    probe->hash = NameHash(name, nameLen);
    probe->changes = dict->index->changes;
    return dict->index->Find(name, nameLen, probe->hash, &probe->vacant);
}

}  // namespace

Entry *DictionaryFindHashedEntry(Dictionary *dict, const char *name, size_t nameLen,
                                 DictionaryProbe *probe)
{
    return FindHashedEntry(dict, name, nameLen, probe);
}

namespace {

// A zeroed entry from the dictionary's store, linked last and indexed once it is named.
inline __attribute__((always_inline)) Entry *NewEntry(Dictionary *dict)
{
    Entry *e = (Entry *)dict->index->Take(&dict->index->freeEntries, sizeof(Entry));
    memset(e, 0, offsetof(Entry, room));
    e->room[0] = '\0';
    return e;
}

// The probe of a name that no find made, of the hash alone: its entry is indexed by a probe of
// its own.
DictionaryProbe UnprobedHash(uint32 hash, size_t nameLen = 0)
{
    return DictionaryProbe{hash, DictionaryIndex::kNoSlot, 0, nameLen};
}

Entry *LinkEntry(Dictionary *dict, Entry *e, const DictionaryProbe &probe, DictionaryType type,
                 const Value *value, int defaultLevel)
{
    e->hash = probe.hash;
    e->type = type;
    e->value = *value;
    e->modified = TRUE;
    e->defaultLevel = defaultLevel & DICT_LEVEL_MASK;
    if (dict->lastEntry != NULL) {
        dict->lastEntry->next = e;
    } else {
        dict->firstEntry = e;
    }
    dict->lastEntry = e;
    dict->numEntries++;
    // An entry hidden under the same name keeps its place in the index.
    dict->index->InsertMissed(e, probe);
    return e;
}

Entry *AdoptHashedEntry(Dictionary *dict, char *name, uint32 hash, DictionaryType type,
                        const Value *value, int defaultLevel)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    Entry *e = NewEntry(dict);
    e->name = name;
    return LinkEntry(dict, e, UnprobedHash(hash), type, value, defaultLevel);
}

}  // namespace

Entry *DictionaryAddEntry(Dictionary *dict, const char *name, DictionaryType type,
                          const Value *value, int defaultLevel)
{
    size_t len = strlen(name);
    return DictionaryAddHashedEntry(dict, name, UnprobedHash(NameHash(name, len), len), type, value,
                                    defaultLevel);
}

namespace {

// A new entry named by a copy of name, of len bytes; the room after an inline name is left
// in *rest.
inline __attribute__((always_inline)) Entry *NewNamedEntry(Dictionary *dict, const char *name,
                                                           size_t len, size_t *rest)
{
    Entry *e = NewEntry(dict);
    e->nameLen = len <= UINT32_MAX ? (uint32)len : 0;
    if (len < sizeof e->room) {
        Util_MoveShort(e->room, name, len);
        e->room[len] = '\0';
        e->name = e->room;
        *rest = len + 1;
    } else {
        e->name = Util_SafeStrdup(name);
        *rest = 0;
    }
    return e;
}

}  // namespace

Entry *DictionaryAddHashedEntry(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                                DictionaryType type, const Value *value, int defaultLevel)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    size_t rest;
    Entry *e = NewNamedEntry(dict, name, probe.nameLen, &rest);
    return LinkEntry(dict, e, probe, type, value, defaultLevel);
}

namespace {

Entry *AddHashedCopy(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                     DictionaryType type, const Value *value, int defaultLevel, size_t textLen)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    size_t rest;
    Entry *e = NewNamedEntry(dict, name, probe.nameLen, &rest);
    Value v = *value;
    if ((type == DICT_ANY || type == DICT_STRING) && v.stringValue != NULL) {
        v.stringValue = DictionaryCopyText(e, rest, v.stringValue,
                                           textLen != SIZE_MAX ? textLen : strlen(v.stringValue));
    }
    return LinkEntry(dict, e, probe, type, &v, defaultLevel);
}

void AppendLine(Dictionary *dict, char *string, size_t length, Entry *entry)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    WriteLine *line = NewLine(dict);
    line->string = string;
    line->length = length;
    line->entry = entry;
    line->next = NULL;
    if (entry != NULL) {
        entry->line = line;
    }
    if (dict->lastWriteLine != NULL) {
        dict->lastWriteLine->next = line;
    } else {
        dict->firstWriteLine = line;
    }
    dict->lastWriteLine = line;
}

inline void AddLineEntry(Dictionary *dict, char *line, size_t lineLength, const DictLLEntry &entry,
                         const DictionaryProbe &probe, const char *value, size_t len,
                         int defaultLevel)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    Value v;
    v.stringValue = (char *)value;
    Entry *e = AddHashedCopy(dict, entry.name, probe, DICT_ANY, &v, defaultLevel, len);
    e->modified = FALSE;
    AppendLine(dict, line, lineLength, e);
}

}  // namespace

Entry *DictionaryAddHashedCopy(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                               DictionaryType type, const Value *value, int defaultLevel,
                               size_t textLen)
{
    return AddHashedCopy(dict, name, probe, type, value, defaultLevel, textLen);
}

namespace {

inline __attribute__((always_inline)) Entry *AddDefault(Dictionary *dict, const char *name,
                                                        const DictionaryProbe &probe,
                                                        DictionaryType type, Value value,
                                                        Bool dontEncrypt)
{
    Entry *e = AddHashedCopy(dict, name, probe, type, &value, 1, SIZE_MAX);
    e->modified = FALSE;
    e->dontEncrypt = dontEncrypt;
    return e;
}

}  // namespace

Entry *DictionaryAddDefault(Dictionary *dict, const char *name, const DictionaryProbe &probe,
                            DictionaryType type, Value value, Bool dontEncrypt)
{
    return AddDefault(dict, name, probe, type, value, dontEncrypt);
}

// The find and the add in one body: most reads of a VM's open miss.
DictionaryFound DictionaryFindOrAddDefault(Dictionary *dict, const char *name, size_t nameLen,
                                           DictionaryType type, Value value, Bool dontEncrypt)
{
    DictionaryProbe probe;
    Entry *e = FindHashedEntry(dict, name, nameLen, &probe);
    if (e != NULL) {
        return {e, true};
    }
    return {AddDefault(dict, name, probe, type, value, dontEncrypt), false};
}

void DictionaryReplaceText(Entry *entry, const char *text)
{
    char *old = entry->value.stringValue;
    if (text == NULL) {
        entry->value.stringValue = NULL;
    } else {
        entry->value.stringValue =
            DictionaryCopyText(entry, DictionaryRoomAfterName(entry), text, strlen(text));
    }
    if (old != entry->value.stringValue) {
        DictionaryFreeText(entry, old);
    }
}

Entry *DictionaryAdoptEntry(Dictionary *dict, char *name, DictionaryType type, const Value *value,
                            int defaultLevel)
{
    return AdoptHashedEntry(dict, name, NameHash(name), type, value, defaultLevel);
}

void DictionaryAppendLine(Dictionary *dict, char *string, size_t length, Entry *entry)
{
    AppendLine(dict, string, length, entry);
}

void DictionaryRemoveEntries(Dictionary *dict, bool (*matches)(const char *name, const char *key),
                             const char *key)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    WriteLine **lp = &dict->firstWriteLine;
    dict->lastWriteLine = NULL;
    while (*lp != NULL) {
        WriteLine *line = *lp;
        if (line->entry != NULL && matches(line->entry->name, key)) {
            *lp = line->next;
            FreeLine(dict, line);
        } else {
            dict->lastWriteLine = line;
            lp = &line->next;
        }
    }

    dict->index->ClearIndex();
    Entry **ep = &dict->firstEntry;
    dict->lastEntry = NULL;
    dict->numEntries = 0;
    while (*ep != NULL) {
        Entry *e = *ep;
        if (matches(e->name, key)) {
            *ep = e->next;
            FreeEntry(dict, e);
        } else {
            dict->index->Insert(e);
            dict->lastEntry = e;
            dict->numEntries++;
            ep = &e->next;
        }
    }
}

Bool DictionaryIsSecretName(const Dictionary *dict, const char *name)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    size_t len = strlen(name);
    if (strcasecmp(name, "dataFileKey") == 0 ||
        (len > 4 && strcasecmp(name + len - 4, ".key") == 0)) {
        return TRUE;
    }
    return (dict->keySafe != NULL || dict->key != NULL) && strcasecmp(name, "annotation") == 0;
}

Bool DictionaryChangeEncodingLocked(Dictionary *dict, StringEncoding encoding)
{
    DICTIONARY_ASSERT_LOCKED(dict);
    encoding = ResolveEncoding(encoding);
    for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (IsTextEntry(e) && !Unicode_CanGetBytesWithEncoding(e->value.stringValue, encoding)) {
            return FALSE;
        }
    }
    if (encoding != dict->encoding) {
        for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
            if (IsTextEntry(e)) {
                e->modified = TRUE;
            }
        }
    }
    dict->encoding = encoding;
    return TRUE;
}

StringEncoding DictionaryResolveEncoding(StringEncoding encoding)
{
    return ResolveEncoding(encoding);
}

Bool DictionaryIsByteEncoding(StringEncoding encoding)
{
    return IsByteEncoding(encoding);
}

Dictionary *Dictionary_Create(void)
{
    Dictionary *dict = (Dictionary *)Util_SafeCalloc(1, sizeof *dict);
    dict->index = new DictionaryIndex;
    dict->encoding = STRING_ENCODING_UNKNOWN;
    VERIFY(SyncRecMutex_Init(&dict->lock, NULL));
    return dict;
}

void Dictionary_Free(Dictionary *dict)
{
    if (dict == NULL) {
        return;
    }
    {
        // The index and the store of entries and lines go as a whole, not cleared first.
        DictionaryLock lock(dict);
        FreeContents(dict, FALSE);
    }
    delete dict->index;
    SyncRecMutex_Destroy(&dict->lock);
    free(dict);
}

void Dictionary_Clear(Dictionary *dict)
{
    DictionaryLock lock(dict);
    ClearContents(dict, FALSE);
}

void Dictionary_ClearPreserveKeys(Dictionary *dict)
{
    DictionaryLock lock(dict);
    ClearContents(dict, TRUE);
}

int Dictionary_NumberOfEntries(Dictionary *dict)
{
    DictionaryLock lock(dict);
    return dict->numEntries;
}

Bool Dictionary_Load(Dictionary *dict, const char *pathName, int defaultLevel)
{
    return LoadPath(dict, pathName, defaultLevel, TRUE, STRING_ENCODING_DEFAULT);
}

Bool Dictionary_LoadWithDefaultEncoding(Dictionary *dict, const char *pathName, int defaultLevel,
                                        StringEncoding defaultEncoding)
{
    return LoadPath(dict, pathName, defaultLevel, TRUE, defaultEncoding);
}

Bool Dictionary_Append(Dictionary *dict, const char *pathName, int defaultLevel)
{
    return LoadPath(dict, pathName, defaultLevel, FALSE, STRING_ENCODING_DEFAULT);
}

Bool Dictionary_LoadFile(Dictionary *dict, FileIODescriptor *file, int defaultLevel)
{
    return LoadDescriptor(dict, file, defaultLevel, TRUE, STRING_ENCODING_DEFAULT);
}

Bool Dictionary_LoadFileWithDefaultEncoding(Dictionary *dict, FileIODescriptor *file,
                                            int defaultLevel, StringEncoding defaultEncoding)
{
    return LoadDescriptor(dict, file, defaultLevel, TRUE, defaultEncoding);
}

Bool Dictionary_AppendFile(Dictionary *dict, FileIODescriptor *file, int defaultLevel)
{
    return LoadDescriptor(dict, file, defaultLevel, FALSE, STRING_ENCODING_DEFAULT);
}

Bool Dictionary_LoadFromBuffer(Dictionary *dict, char *buffer, int defaultLevel, Bool append)
{
    return LoadBuffer(dict, buffer, defaultLevel, append, STRING_ENCODING_DEFAULT);
}

Bool Dictionary_LoadFromBufferWithDefaultEncoding(Dictionary *dict, char *buffer, int defaultLevel,
                                                  Bool append, StringEncoding defaultEncoding)
{
    return LoadBuffer(dict, buffer, defaultLevel, append, defaultEncoding);
}

Bool Dictionary_NeedSave(Dictionary *dict)
{
    DictionaryLock lock(dict);
    if (dict->needSaveForSure) {
        return TRUE;
    }
    for (const Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (e->modified) {
            return TRUE;
        }
    }
    return FALSE;
}

void Dictionary_MarkModified(Dictionary *dict, const char *name)
{
    DictionaryLock lock(dict);
    Entry *e = DictionaryFindEntry(dict, name);
    if (e != NULL) {
        e->modified = TRUE;
        e->defaultLevel = 0;
    }
}

StringEncoding Dictionary_GetEncoding(Dictionary *dict)
{
    DictionaryLock lock(dict);
    return dict->encoding;
}

void Dictionary_SetEncoding(Dictionary *dict, StringEncoding encoding)
{
    DictionaryLock lock(dict);
    dict->encoding = encoding;
}

Bool Dictionary_ChangeEncoding(Dictionary *dict, StringEncoding encoding)
{
    DictionaryLock lock(dict);
    return DictionaryChangeEncodingLocked(dict, encoding);
}

Bool Dictionary_SetExecPath(Dictionary *dict, const char *execPath)
{
    DictionaryLock lock(dict);
    if (dict->firstWriteLine != NULL && strncmp(dict->firstWriteLine->string, "#!", 2) == 0) {
        return FALSE;
    }
    char *text = Str_SafeAsprintf(NULL, "#!%s%s", execPath, dict->oldExecFlags);
    InsertLineAtTop(dict, &dict->firstWriteLine, text);
    free(text);
    return TRUE;
}

Bool Dictionary_MakeExecutable(const char *pathName)
{
    struct stat st;
    if (stat(pathName, &st) != 0) {
        Log("%s: cannot stat configuration file %s: %s\n", "Dictionary_MakeExecutable", pathName,
            Err_ErrString());
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    if (chmod(pathName, mode | ((mode >> 2) & 0111)) != 0) {
        Log("%s: cannot change mode of file %s: %s\n", "Dictionary_MakeExecutable", pathName,
            Err_ErrString());
        return FALSE;
    }
    return TRUE;
}

void Dictionary_SetFileHeader(const char **comments, Dictionary *dict)
{
    VERIFY(dict != NULL);
    DictionaryLock lock(dict);
    if (comments == NULL || comments[0] == NULL) {
        return;
    }
    const WriteLine *line = dict->firstWriteLine;
    size_t i = 0;
    while (comments[i] != NULL && line != NULL && strcmp(line->string, comments[i]) == 0) {
        line = line->next;
        i++;
    }
    if (comments[i] == NULL) {
        return;  // already there
    }
    WriteLine **where = &dict->firstWriteLine;
    for (i = 0; comments[i] != NULL; i++) {
        InsertLineAtTop(dict, where, comments[i]);
        where = &(*where)->next;
    }
}

void Dictionary_Update(Dictionary *oldDict, Dictionary *newDict)
{
    // A fixed order keeps two threads updating in opposite directions from deadlocking.
    bool oldFirst = oldDict < newDict;
    DictionaryLock first(oldFirst ? oldDict : newDict);
    DictionaryLock second(oldFirst ? newDict : oldDict);

    for (Entry *n = newDict->firstEntry; n != NULL; n = n->next) {
        bool newEncrypted = newDict->keySafe != NULL && !n->dontEncrypt;
        Entry *o = DictionaryFindEntry(oldDict, n->name);
        if (o == NULL) {
            if (oldDict->keySafe != NULL && !newEncrypted) {
                continue;
            }
            Value copy = n->value;
            if (n->type == DICT_ANY || n->type == DICT_STRING) {
                copy.stringValue =
                    n->value.stringValue != NULL ? Util_SafeStrdup(n->value.stringValue) : NULL;
            }
            Entry *added = DictionaryAddEntry(oldDict, n->name, n->type, &copy, 0);
            added->modified = FALSE;
            added->dontEncrypt = n->dontEncrypt;
            added->versionSpec = n->versionSpec;
            continue;
        }

        if (o->type == DICT_ANY && n->type != DICT_ANY) {
            DictionaryNarrowEntry(oldDict, o, n->type, dictionaryNoDefault);
        } else if (n->type == DICT_ANY && o->type != DICT_ANY) {
            DictionaryNarrowEntry(newDict, n, o->type, dictionaryNoDefault);
        }
        if (o->type != n->type) {
            Warning("type mismatch updating %s -- not changing\n", n->name);
            continue;
        }
        bool oldEncrypted = oldDict->keySafe != NULL && !o->dontEncrypt;
        if (oldEncrypted && !newEncrypted) {
            continue;
        }
        DictionaryModifyEntry(oldDict, o, &n->value, n->type, 0, TRUE);
    }
}

int Dictionary_Iterate(Dictionary *dict, DictionaryIterateFunc func, void *clientData,
                       Bool doDefault)
{
    DictionaryLock lock(dict);
    int count = 0;
    for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (e->defaultLevel == 1 && !doDefault) {
            continue;
        }
        func(e->name, DictionaryEntryAsString(e), count, clientData);
        count++;
    }
    return count;
}

static void MarshallEntries(Dictionary *dict, bool modifiedOnly, char **buffer, size_t *size)
{
    DictionaryLock lock(dict);
    DynBuf buf;
    DynBuf_Init(&buf);
    for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (modifiedOnly && !e->modified && e->defaultLevel == 1) {
            continue;
        }
        const char *value = DictionaryEntryAsString(e);
        char flag = value == NULL ? 1 : 0;
        bool ok = DynBuf_Append(&buf, e->name, strlen(e->name) + 1) &&
                  DynBuf_Append(&buf, &flag, 1) &&
                  (value == NULL || DynBuf_Append(&buf, value, strlen(value) + 1));
        if (!ok) {
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
        }
    }
    *size = buf.size;
    *buffer = buf.size != 0 ? (char *)DynBuf_Detach(&buf) : NULL;
    DynBuf_Destroy(&buf);
}

void Dictionary_Marshall(Dictionary *dict, char **buffer, size_t *size)
{
    MarshallEntries(dict, false, buffer, size);
}

void Dictionary_MarshallModified(Dictionary *dict, char **buffer, size_t *size)
{
    MarshallEntries(dict, true, buffer, size);
}

// A file name next to baseFileName: name itself when absolute or when the base has no
// folder, else the base's folder and name.
static char *DeriveFileName(const char *baseFileName, const char *name)
{
    const char *slash = strrchr(baseFileName, '/');
    size_t dirLen = slash != NULL ? (size_t)(slash - baseFileName) : 0;
    bool hasDir = dirLen != 0 && !(dirLen == 1 && baseFileName[0] == '.');
    if (slash == baseFileName) {
        hasDir = true;  // the root folder
    }
    if (name[0] == '/' || !hasDir) {
        return Str_Asprintf(NULL, "%s", name);
    }
    return Str_Asprintf(NULL, "%.*s/%s", (int)dirLen, baseFileName, name);
}

char *Dictionary_DeriveFileName(Dictionary *dict, const char *baseFileName, const char *deviceName,
                                const char *attributeName)
{
    char *value = attributeName != NULL
                      ? Dict_GetString(dict, NULL, "%s.%s", deviceName, attributeName)
                      : Dict_GetString(dict, NULL, "%s", deviceName);
    if (value == NULL || value[0] == '\0') {
        free(value);
        return NULL;
    }
    char *path = DeriveFileName(baseFileName, value);
    free(value);
    if (path == NULL || path[0] == '\0') {
        Warning("%s: couldn't get filename\n", "Dictionary_DeriveFileName");
        free(path);
        return NULL;
    }
    return path;
}

void Dictionary_LogNotDefault(Dictionary *dict)
{
    DictionaryLock lock(dict);
    for (const Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (e->defaultLevel == 1) {
            continue;
        }
        if (DictionaryIsSecretName(dict, e->name)) {
            Log("DICT %25s = <not printed>\n", e->name);
            continue;
        }
        switch (e->type) {
            case DICT_ANY:
            case DICT_STRING:
                Log("DICT %25s = %s\n", e->name,
                    e->value.stringValue != NULL ? e->value.stringValue : "");
                break;
            case DICT_BOOL:
                Log("DICT %25s = %s\n", e->name, e->value.boolValue ? "TRUE" : "FALSE");
                break;
            case DICT_LONG:
            case DICT_TRISTATE:
                Log("DICT %25s = %i\n", e->name, e->value.longValue);
                break;
            case DICT_DOUBLE:
                Log("DICT %25s = %g\n", e->name, e->value.doubleValue);
                break;
            case DICT_INT64:
                Log("DICT %25s = %lld\n", e->name, (long long)e->value.i64Value);
                break;
            default:
                Log("DICT %25s = <unknown parameter type>\n", e->name);
                break;
        }
    }
}
