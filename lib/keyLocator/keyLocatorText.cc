// The text form of key locators: "ombrix:key/" followed by the locator, each field escaped.
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "keyLocatorInt.h"
#include "utilMem.h"
#include "vm_assert.h"

// Turns a tree of key locators into one line of text and parses such a line back into a tree.
// Writing recurses through ExportLocator, which adds a type name, a slash and the type's content
// to one shared SecretText. Reading recurses through ImportLocator, which moves a Cursor over the
// text and passes down the delimiter that ends the locator being read. Writer and reader must
// agree on field order, on which fields may be NULL and on what is escaped. Keys are wrapped with
// a password that both directions fetch when the first key is met, and buffers that may hold
// secrets are zeroed when released.
#define PREFIX "ombrix:key"
#define NULL_MARKER "<OMBRIX-NULL>"
#define EMPTY_MARKER "<OMBRIX-EMPTYSTRING>"
// Deeper nesting in a text is refused rather than risking the stack.
#define MAX_IMPORT_DEPTH 32

// Indexed by locator type when writing, while the reader casts the matching index back to a type,
// so the order must follow the enum. The NULL slot keeps the positions aligned and matches no
// name.
static const char *const klTypeNames[] = {
    NULL, "null", "rawkey", "phrase", "ldap", "script", "role", "list", "pair",
};

// The position is the role value itself, in both directions, so reordering the names changes the
// meaning of existing texts.
static const char *const klRoleNames[] = {"obfuscation", "adminIdent", "adminRecovery", "server"};

#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))

/*
 * Output: a growing text that may hold wrapped keys, so every buffer it leaves behind is zeroed.
 */

struct SecretText {
    char *data = NULL;
    size_t size = 0;
    size_t allocated = 0;

    ~SecretText() { Crypto_Free(data, allocated); }

    void Append(const void *bytes, size_t count)
    {
        // The extra byte is for the NUL stored after the text. Growing copies by hand because
        // realloc could move the text and leave the old block behind without zeroing it.
        if (size + count + 1 > allocated) {
            // Doubles the buffer, or takes the needed size plus slack when doubling is not enough.
            // The first append of the 11-byte prefix allocates 11 + 64 = 75 bytes, and the next
            // growth normally gives 150.
            size_t newSize = allocated * 2 > size + count + 1 ? allocated * 2 : size + count + 64;
            char *grown = (char *)Util_SafeMalloc(newSize);
            if (size > 0) {
                memcpy(grown, data, size);
            }
            Crypto_Free(data, allocated);
            data = grown;
            allocated = newSize;
        }
        memcpy(data + size, bytes, count);
        size += count;
        data[size] = '\0';
    }
    void Append(const char *s) { Append(s, strlen(s)); }
    void Append(char c) { Append(&c, 1); }

    // The text for the caller, who frees it; this object is left empty.
    char *Detach()
    {
        char *text = data;
        data = NULL;
        // With the size and capacity reset as well, the destructor has nothing left to release and
        // the object can be appended to again.
        size = allocated = 0;
        return text;
    }
};

static Bool IsAsciiAlnum(uint8 c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One field: the markers for NULL and empty fields, otherwise letters and digits as they
// are and every other byte as "%" and two lower-case hex digits.
static void KeyLocatorEscapeAndAdd(SecretText *out, const void *field, size_t size)
{
    static const char hexDigits[] = "0123456789abcdef";
    if (field == NULL) {
        out->Append(NULL_MARKER);
        return;
    }
    if (size == 0) {
        out->Append(EMPTY_MARKER);
        return;
    }
    // The escaped form is built in a buffer of its own, which is zeroed at the end of the scope,
    // and then added in one piece. For example "a/b" becomes "a%2fb", so no delimiter of the
    // format can appear inside a field.
    SecretText escaped;
    const uint8 *bytes = (const uint8 *)field;
    for (size_t i = 0; i < size; i++) {
        if (IsAsciiAlnum(bytes[i])) {
            escaped.Append((char)bytes[i]);
        } else {
            // The high half of the byte comes first: "-" is 0x2d and gives "%2d". The array has no
            // terminator, hence the append with an explicit size.
            char hex[3] = {'%', hexDigits[bytes[i] >> 4], hexDigits[bytes[i] & 0xf]};
            escaped.Append(hex, sizeof hex);
        }
    }
    out->Append(escaped.data, escaped.size);
}

static void AddText(SecretText *out, const char *text)
{
    KeyLocatorEscapeAndAdd(out, text, text != NULL ? strlen(text) : 0);
}

// A field that the reader would refuse as NULL must not be written as NULL.
static KeyLocError AddRequiredText(SecretText *out, const char *text)
{
    if (text == NULL) {
        return KEYLOC_INVALID_URL_ELEMENT;
    }
    AddText(out, text);
    return KEYLOC_SUCCESS;
}

static KeyLocError ExportLocator(SecretText *out, KeyLocator *kl, KeyLocatorPassword *password);

static KeyLocError ExportKey(SecretText *out, CryptoKey *key, KeyLocatorPassword *password)
{
    char *text;
    size_t size;
    // The exported key text is escaped like other fields. It is given back with its size so that
    // it can be zeroed.
    if (CryptoKey_Export(key, password->Get(), &text, &size) != CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    KeyLocatorEscapeAndAdd(out, text, size);
    Crypto_Free(text, size);
    return KEYLOC_SUCCESS;
}

static KeyLocError ExportIndirect(SecretText *out, const KeyLocatorIndirect *kli)
{
    KeyLocError err = AddRequiredText(out, kli->uniqueId);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    out->Append('/');
    switch (kli->type) {
        case KEYLOCATOR_TYPE_PASSPHRASE:
            // The same rule as in AddRequiredText, tested here because this field has an explicit
            // length and does not go through that function.
            if (kli->u.phrase.keyGenData == NULL) {
                return KEYLOC_INVALID_URL_ELEMENT;
            }
            KeyLocatorEscapeAndAdd(out, kli->u.phrase.keyGenData, kli->u.phrase.keyGenDataSize);
            return KEYLOC_SUCCESS;
        case KEYLOCATOR_TYPE_LDAP: {
            // A 32-bit port has at most ten digits, so 16 bytes are enough.
            char port[16];
            snprintf(port, sizeof port, "%u", kli->u.ldap.port);
            // Server and domain may be NULL and are then written as the NULL marker, which
            // ImportLDAP accepts for these two. The path below is required on both sides.
            AddText(out, kli->u.ldap.server);
            out->Append('/');
            AddText(out, kli->u.ldap.domain);
            out->Append('/');
            AddText(out, port);
            out->Append('/');
            AddText(out, kli->u.ldap.useSSL ? "TRUE" : "FALSE");
            out->Append('/');
            return AddRequiredText(out, kli->u.ldap.path);
        }
        case KEYLOCATOR_TYPE_SCRIPT:
            // The error is kept while the rest of the field list is still added. The incomplete
            // text does no harm, as KeyLocator_Export hands out nothing after an error.
            err = AddRequiredText(out, kli->u.script.relPath);
            out->Append('/');
            KeyLocatorEscapeAndAdd(out, kli->u.script.signature, kli->u.script.signatureSize);
            return err;
        case KEYLOCATOR_TYPE_ROLE:
            AddText(out,
                    (size_t)kli->u.role < ARRAYSIZE(klRoleNames) ? klRoleNames[kli->u.role] : NULL);
            return KEYLOC_SUCCESS;
        default:
            return KEYLOC_ILLEGAL_TYPE;
    }
}

static KeyLocError ExportPair(SecretText *out, const KeyLocatorPair *pair,
                              KeyLocatorPassword *password)
{
    if (pair->locker == NULL) {
        return KEYLOC_INVALID_URL_ELEMENT;
    }
    const char *macName =
        pair->cryptoMAC != NULL ? CryptoKeyedHash_ToString(pair->cryptoMAC) : NULL;
    if (macName == NULL) {
        return KEYLOC_CRYPTO_FAILED;
    }
    // A pair is written as locker, MAC name and data, separated by commas. The last two are not
    // escaped, so ImportPair reads them as raw text and not as fields.
    KeyLocError err = ExportLocator(out, pair->locker, password);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    char *data;
    if (!Base64_EasyEncode(pair->lockedData, pair->lockedDataSize, &data)) {
        return KEYLOC_OUT_OF_MEMORY;
    }
    out->Append(',');
    out->Append(macName);
    out->Append(',');
    out->Append(data);
    free(data);
    return KEYLOC_SUCCESS;
}

static KeyLocError ExportCompound(SecretText *out, KeyLocator *kl, KeyLocatorPassword *password)
{
    KeyLocError err = KEYLOC_SUCCESS;
    out->Append('(');
    if (kl->type == KEYLOCATOR_TYPE_PAIR) {
        err = ExportPair(out, kl->u.pair, password);
    } else if (KeyLocator_ListIsEmpty(kl)) {
        // Written as it is, without escaping, because ImportList compares the raw text between the
        // parentheses with the marker.
        out->Append(EMPTY_MARKER);
    } else {
        for (KeyLocator *e = KeyLocator_ListFirst(kl); e != NULL && err == KEYLOC_SUCCESS;
             e = KeyLocator_ListNext(kl, e)) {
            if (e != KeyLocator_ListFirst(kl)) {
                out->Append(',');
            }
            err = ExportLocator(out, e, password);
        }
    }
    out->Append(')');
    return err;
}

static KeyLocError ExportLocator(SecretText *out, KeyLocator *kl, KeyLocatorPassword *password)
{
    // Keeps the lookup in klTypeNames inside the table and away from its NULL slot.
    if (kl->type <= KEYLOCATOR_TYPE_INVALID || kl->type > KEYLOCATOR_TYPE_PAIR) {
        return KEYLOC_ILLEGAL_TYPE;
    }
    out->Append(klTypeNames[kl->type]);
    out->Append('/');
    switch (KeyLocator_GetClass(kl)) {
        case KEYLOCATOR_CLASS_ATOMIC:
            if (kl->type == KEYLOCATOR_TYPE_KEY) {
                return ExportKey(out, kl->u.key, password);
            }
            // The marker text itself, escaped, stands for the empty content.
            KeyLocatorEscapeAndAdd(out, EMPTY_MARKER, strlen(EMPTY_MARKER));
            return KEYLOC_SUCCESS;
        case KEYLOCATOR_CLASS_INDIRECT:
            return ExportIndirect(out, kl->u.kli);
        default:
            return ExportCompound(out, kl, password);
    }
}

KeyLocError KeyLocator_Export(KeyLocator *kl, char **text)
{
    // A failure leaves the partial text in this object, whose destructor zeroes it. The caller
    // then sees *text as NULL and has nothing to free.
    SecretText out;
    KeyLocatorPassword password;
    *text = NULL;
    out.Append(PREFIX "/");
    KeyLocError err = ExportLocator(&out, kl, &password);
    if (err == KEYLOC_SUCCESS) {
        *text = out.Detach();
    }
    return err;
}

/*
 * Input.
 */

struct Cursor {
    const char *p;
    const char *end;

    bool AtEnd() const { return p >= end; }
};

// A decoded field: bytes with a NUL after them, or NULL for the NULL marker.
struct Field {
    char *data = NULL;
    size_t size = 0;

    // Zeroes the content and its NUL, so size has to cover what was written to data even when
    // decoding stops early.
    ~Field() { Crypto_Free(data, size + 1); }
    Field() = default;
    Field(const Field &) = delete;
    Field &operator=(const Field &) = delete;

    // Hands the buffer to the caller and resets size, so a caller that needs the length must work
    // it out before calling this.
    char *Take()
    {
        char *d = data;
        data = NULL;
        size = 0;
        return d;
    }
};

static int HexValue(char c)
{
    // Gives -1 for a character that is not a hex digit. Both letter cases are accepted, although
    // the writer uses lower case.
    return OPENSSL_hexchar2int((unsigned char)c);
}

static bool IsMarker(const Field &f, const char *marker)
{
    return f.size == strlen(marker) && strncasecmp(f.data, marker, f.size) == 0;
}

// Reads one field up to "/" (or, for the last field of a locator, up to the closing
// delimiter) and consumes that delimiter. *sawDelim tells whether one was there.
static KeyLocError KeyLocatorConsumeToDelim(Cursor *c, Bool last, char closing, Bool mayBeNull,
                                            Field *field, Bool *sawDelim = NULL)
{
    const char *q = c->p;
    // Stops at either delimiter, whichever comes first, so that a delimiter in the wrong place is
    // seen below instead of being swallowed into the field.
    while (q < c->end && *q != '/' && *q != closing) {
        q++;
    }
    Bool atDelim = q < c->end;
    // Refuses an empty field, a field ended by the wrong delimiter, and a field that is not the
    // last but runs to the end of the text. With "," as closing, "ab,cd/" is refused when a
    // further field is expected, as "," comes before "/". A really empty value has to be written
    // as its marker.
    if (q == c->p || (atDelim && (last ? *q != closing : *q != '/')) || (!last && !atDelim)) {
        return KEYLOC_INVALID_EXPORT;
    }
    size_t rawSize = (size_t)(q - c->p);
    // Decoding turns three characters into one and otherwise copies, so the result is no longer
    // than the raw field.
    field->data = (char *)Util_SafeMalloc(rawSize + 1);
    size_t n = 0;
    for (const char *s = c->p; s < q; s++) {
        if (*s != '%') {
            field->data[n++] = *s;
            continue;
        }
        // Both digits must lie inside the field: "%2f" decodes to "/", while "%2" at the end of a
        // field is refused. The second digit is not looked at when the first one is bad.
        int hi = s + 2 < q ? HexValue(s[1]) : -1;
        int lo = hi >= 0 ? HexValue(s[2]) : -1;
        if (lo < 0) {
            // Part of the field is already decoded, so the size is set to the full raw length and
            // the destructor zeroes the whole buffer.
            field->size = rawSize;
            return KEYLOC_INVALID_EXPORT;
        }
        field->data[n++] = (char)(hi << 4 | lo);
        s += 2;
    }
    field->data[n] = '\0';
    field->size = n;
    // Markers are compared after decoding, so "<OMBRIX-NULL>" and "%3cOMBRIX%2dNULL%3e" count as
    // the same thing. The atomic null locator depends on this, since its marker is written
    // escaped.
    if (IsMarker(*field, NULL_MARKER)) {
        if (!mayBeNull) {
            return KEYLOC_INVALID_EXPORT;
        }
        // Take resets the field's size, so the length to zero is given from n.
        Crypto_Free(field->Take(), n + 1);
    } else if (IsMarker(*field, EMPTY_MARKER)) {
        OPENSSL_cleanse(field->data, n);
        field->data[0] = '\0';
        field->size = 0;
    }
    // The cursor moves only when the field was accepted. After an error it still points at the
    // start of that field.
    c->p = atDelim ? q + 1 : q;
    if (sawDelim != NULL) {
        *sawDelim = atDelim;
    }
    return KEYLOC_SUCCESS;
}

// A name ignoring case; a field with a NUL byte inside matches nothing.
static bool FieldIs(const Field &f, const char *name)
{
    return strlen(f.data) == f.size && strcasecmp(f.data, name) == 0;
}

// The index found is what callers cast to a type or role. NULL slots are skipped, and -1 means no
// match.
static int MatchName(const Field &f, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (names[i] != NULL && FieldIs(f, names[i])) {
            return (int)i;
        }
    }
    return -1;
}

// One context serves a whole import, nested locators included, so the wrapping password is fetched
// once at most and not at all for a text without keys.
struct ImportContext {
    KeyLocatorPassword password;
};

static KeyLocError ImportLocator(ImportContext *ctx, Cursor *c, char closing, int depth,
                                 KeyLocator **kl, Bool *sawDelim);

static KeyLocError ImportAtomic(ImportContext *ctx, Cursor *c, char closing, KeyLocatorType type,
                                KeyLocator **kl, Bool *sawDelim)
{
    Field f;
    KeyLocError err = KeyLocatorConsumeToDelim(c, TRUE, closing, FALSE, &f, sawDelim);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    // A null locator must carry the empty marker as its content. Other content is an error rather
    // than being ignored.
    if (type == KEYLOCATOR_TYPE_NULL) {
        return f.size == 0 ? KeyLocator_CreateNull(kl) : KEYLOC_INVALID_EXPORT;
    }
    CryptoKey *key;
    if (CryptoKey_Import(f.data, f.size, ctx->password.Get(), &key) != CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    err = KeyLocator_CreateLeaf(key, kl);
    // The leaf does not take over this reference, so it is released whether or not the leaf was
    // created.
    CryptoKey_Free(key);
    return err;
}

static KeyLocError ImportLDAP(Cursor *c, char closing, KeyLocatorLDAPParams *ldap, Bool *sawDelim)
{
    // The five values stay in local fields until they have all been read and checked. An early
    // return therefore frees them here and leaves ldap as it was.
    Field server, domain, port, ssl, path;
    KeyLocError err = KeyLocatorConsumeToDelim(c, FALSE, closing, TRUE, &server);
    if (err == KEYLOC_SUCCESS) {
        err = KeyLocatorConsumeToDelim(c, FALSE, closing, TRUE, &domain);
    }
    if (err == KEYLOC_SUCCESS) {
        err = KeyLocatorConsumeToDelim(c, FALSE, closing, FALSE, &port);
    }
    if (err == KEYLOC_SUCCESS) {
        err = KeyLocatorConsumeToDelim(c, FALSE, closing, FALSE, &ssl);
    }
    if (err == KEYLOC_SUCCESS) {
        err = KeyLocatorConsumeToDelim(c, TRUE, closing, FALSE, &path, sawDelim);
    }
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    char *portEnd;
    unsigned long portValue = strtoul(port.data, &portEnd, 10);
    // strtoul would accept leading spaces and a sign, so the first character must be a digit, and
    // nothing may follow the number. "389" passes, while "+389", " 389" and "389x" are refused.
    Bool portOk = strlen(port.data) == port.size && port.data[0] >= '0' && port.data[0] <= '9' &&
                  *portEnd == '\0' && portValue <= 0xffffffffUL;
    Bool sslTrue = FieldIs(ssl, "TRUE");
    if (!portOk || (!sslTrue && !FieldIs(ssl, "FALSE"))) {
        return KEYLOC_INVALID_EXPORT;
    }
    ldap->server = server.Take();
    ldap->domain = domain.Take();
    ldap->port = (uint32)portValue;
    ldap->useSSL = sslTrue;
    ldap->path = path.Take();
    return KEYLOC_SUCCESS;
}

static KeyLocError ImportIndirect(Cursor *c, char closing, KeyLocatorType type, KeyLocator **kl,
                                  Bool *sawDelim)
{
    Field uniqueId;
    KeyLocError err = KeyLocatorConsumeToDelim(c, FALSE, closing, FALSE, &uniqueId);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    // The locator is put together by hand from zeroed memory, so that after a failure further down
    // KeyLocator_Destroy finds NULL pointers for the parts not yet filled in.
    KeyLocatorIndirect *kli = (KeyLocatorIndirect *)Util_SafeCalloc(1, sizeof *kli);
    *kl = (KeyLocator *)Util_SafeCalloc(1, sizeof **kl);
    DblLnkLst_Init(&(*kl)->links);
    (*kl)->type = type;
    (*kl)->u.kli = kli;
    kli->type = type;
    kli->uniqueId = uniqueId.Take();

    Field f, g;
    switch (type) {
        case KEYLOCATOR_TYPE_PASSPHRASE:
            err = KeyLocatorConsumeToDelim(c, TRUE, closing, FALSE, &f, sawDelim);
            if (err == KEYLOC_SUCCESS) {
                // Measured before Take, which empties the field.
                kli->u.phrase.keyGenDataSize = strlen(f.data);
                kli->u.phrase.keyGenData = f.Take();
            }
            break;
        case KEYLOCATOR_TYPE_LDAP:
            err = ImportLDAP(c, closing, &kli->u.ldap, sawDelim);
            break;
        case KEYLOCATOR_TYPE_SCRIPT:
            err = KeyLocatorConsumeToDelim(c, FALSE, closing, FALSE, &f);
            if (err == KEYLOC_SUCCESS) {
                err = KeyLocatorConsumeToDelim(c, TRUE, closing, TRUE, &g, sawDelim);
            }
            if (err == KEYLOC_SUCCESS) {
                // Nothing is handed over until both fields have been read. If the second one
                // fails, the first is still released by its own Field.
                kli->u.script.relPath = f.Take();
                kli->u.script.signatureSize = g.data != NULL ? strlen(g.data) + 1 : 0;
                kli->u.script.signature = (uint8 *)g.Take();
            }
            break;
        case KEYLOCATOR_TYPE_ROLE: {
            err = KeyLocatorConsumeToDelim(c, TRUE, closing, FALSE, &f, sawDelim);
            int role =
                err == KEYLOC_SUCCESS ? MatchName(f, klRoleNames, ARRAYSIZE(klRoleNames)) : -1;
            if (err == KEYLOC_SUCCESS && role < 0) {
                err = KEYLOC_INVALID_EXPORT;
            }
            kli->u.role = (KeyLocatorRole)(role < 0 ? 0 : role);
            break;
        }
        default:
            NOT_REACHED();
    }
    if (err != KEYLOC_SUCCESS) {
        KeyLocator_Destroy(*kl);
        *kl = NULL;
    }
    return err;
}

// The text between "(" and its matching ")"; the cursor moves past the closing delimiter.
static KeyLocError TakeParenthesised(Cursor *c, char closing, Cursor *inner, Bool *sawDelim)
{
    if (c->AtEnd() || *c->p != '(') {
        return KEYLOC_INVALID_EXPORT;
    }
    // Counts nesting to find the parenthesis that matches the first one: over
    // "(pair/(x,y,z),null/w)" the level goes 1, 2, 1, 0. Parentheses inside fields are written as
    // "%28" and "%29" and so do not disturb the count.
    int level = 0;
    const char *q = c->p;
    for (; q < c->end; q++) {
        if (*q == '(') {
            level++;
        } else if (*q == ')' && --level == 0) {
            break;
        }
    }
    // The scan must have found a match, and what follows it must be the end of the text or the
    // delimiter expected by the enclosing level.
    if (q >= c->end || (q + 1 < c->end && q[1] != closing)) {
        return KEYLOC_INVALID_EXPORT;
    }
    inner->p = c->p + 1;
    inner->end = q;
    *sawDelim = q + 1 < c->end;
    // Skips the parenthesis and, if there was one, the delimiter after it, so the enclosing parser
    // continues at its next element.
    c->p = *sawDelim ? q + 2 : q + 1;
    return KEYLOC_SUCCESS;
}

static bool InnerIs(const Cursor &inner, const char *marker)
{
    size_t len = strlen(marker);
    return (size_t)(inner.end - inner.p) == len && strncasecmp(inner.p, marker, len) == 0;
}

static KeyLocError ImportList(ImportContext *ctx, Cursor *inner, int depth, KeyLocator *list)
{
    // Both "()" and the empty marker that the writer produces give an empty list.
    if (inner->AtEnd() || InnerIs(*inner, EMPTY_MARKER)) {
        return KEYLOC_SUCCESS;
    }
    Bool more;
    // A comma after an element promises another one. For a trailing comma the next pass finds an
    // empty type name and fails, so "(a,)" is not accepted.
    do {
        KeyLocator *elem;
        KeyLocError err = ImportLocator(ctx, inner, ',', depth + 1, &elem, &more);
        if (err != KEYLOC_SUCCESS) {
            // Elements read so far already belong to the list, and ImportCompound destroys them
            // along with it.
            return err;
        }
        KeyLocator_ListAddLast(list, elem);
    } while (more);
    return inner->AtEnd() ? KEYLOC_SUCCESS : KEYLOC_INVALID_EXPORT;
}

static KeyLocError ImportPair(ImportContext *ctx, Cursor *inner, int depth, KeyLocatorPair *pair)
{
    Bool more;
    KeyLocError err = ImportLocator(ctx, inner, ',', depth + 1, &pair->locker, &more);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    // The locker has consumed its own comma. The next comma ends the MAC name and the rest is
    // Base64 data, which may contain "/" and so could not be read with KeyLocatorConsumeToDelim.
    const char *comma = more ? (const char *)memchr(inner->p, ',', inner->end - inner->p) : NULL;
    if (comma == NULL) {
        return KEYLOC_INVALID_EXPORT;
    }
    char *macName = Util_SafeStrndup(inner->p, comma - inner->p);
    CryptoError cryptoErr = CryptoKeyedHash_FromString(macName, &pair->cryptoMAC);
    free(macName);
    if (cryptoErr != CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    const char *data = comma + 1;
    size_t dataLen = inner->end - data;
    if (!Base64_ValidEncoding(data, dataLen)) {
        return KEYLOC_INVALID_EXPORT;
    }
    char *encoded = Util_SafeStrndup(data, dataLen);
    size_t bufferSize = Base64_DecodedLength(encoded, dataLen);
    // malloc(0) may return NULL, which would look like a lack of memory, so empty data still gets
    // a one-byte buffer. The real length is stored by the decoder.
    pair->lockedData = (uint8 *)malloc(bufferSize > 0 ? bufferSize : 1);
    if (pair->lockedData == NULL) {
        err = KEYLOC_OUT_OF_MEMORY;
    } else if (!Base64_Decode(encoded, pair->lockedData, bufferSize, &pair->lockedDataSize)) {
        err = KEYLOC_INVALID_EXPORT;
    }
    free(encoded);
    inner->p = inner->end;
    return err;
}

static KeyLocError ImportCompound(ImportContext *ctx, Cursor *c, char closing, int depth,
                                  KeyLocatorType type, KeyLocator **kl, Bool *sawDelim)
{
    Cursor inner;
    KeyLocError err = TakeParenthesised(c, closing, &inner, sawDelim);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    // A compound locator has no NULL form, unlike some fields, so the marker is refused before
    // anything is allocated.
    if (InnerIs(inner, NULL_MARKER)) {
        return KEYLOC_INVALID_EXPORT;
    }
    *kl = (KeyLocator *)Util_SafeCalloc(1, sizeof **kl);
    DblLnkLst_Init(&(*kl)->links);
    (*kl)->type = type;
    if (type == KEYLOCATOR_TYPE_LIST) {
        // The anchor must be a valid empty list before parsing starts, because elements are linked
        // to it and the cleanup below may have to walk it.
        DblLnkLst_Init(&(*kl)->u.anchor);
        err = ImportList(ctx, &inner, depth, *kl);
    } else {
        (*kl)->u.pair = (KeyLocatorPair *)Util_SafeCalloc(1, sizeof *(*kl)->u.pair);
        err = ImportPair(ctx, &inner, depth, (*kl)->u.pair);
    }
    // Destroying the compound also releases a locker or elements that were read before the error,
    // and the caller gets NULL.
    if (err != KEYLOC_SUCCESS) {
        KeyLocator_Destroy(*kl);
        *kl = NULL;
    }
    return err;
}

// KeyLocatorImportKeyLocator: one locator whose last field ends at the closing delimiter.
static KeyLocError ImportLocator(ImportContext *ctx, Cursor *c, char closing, int depth,
                                 KeyLocator **kl, Bool *sawDelim)
{
    *kl = NULL;
    *sawDelim = FALSE;
    // The outermost locator has depth 0 and each level of list or pair adds 1, so depth 32 is
    // still read and depth 33 is refused.
    if (depth > MAX_IMPORT_DEPTH) {
        return KEYLOC_INVALID_EXPORT;
    }
    Field typeName;
    KeyLocError err = KeyLocatorConsumeToDelim(c, FALSE, closing, FALSE, &typeName);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    int type = MatchName(typeName, klTypeNames, ARRAYSIZE(klTypeNames));
    if (type < 0) {
        return KEYLOC_INVALID_EXPORT;
    }
    // Atomic and indirect locators hold plain fields and need no depth. Lists and pairs contain
    // further locators and come back to this function through ImportCompound.
    switch (KeyLocatorTypeToClass((KeyLocatorType)type)) {
        case KEYLOCATOR_CLASS_ATOMIC:
            return ImportAtomic(ctx, c, closing, (KeyLocatorType)type, kl, sawDelim);
        case KEYLOCATOR_CLASS_INDIRECT:
            return ImportIndirect(c, closing, (KeyLocatorType)type, kl, sawDelim);
        default:
            return ImportCompound(ctx, c, closing, depth, (KeyLocatorType)type, kl, sawDelim);
    }
}

KeyLocError KeyLocator_Import(const char *text, KeyLocator **kl)
{
    *kl = NULL;
    if (text == NULL) {
        return KEYLOC_INVALID_EXPORT;
    }
    Cursor c = {text, text + strlen(text)};
    Field prefix;
    // The prefix is read like an ordinary field that ends at the first "/", and FieldIs then
    // compares it without regard to case.
    KeyLocError err = KeyLocatorConsumeToDelim(&c, FALSE, '/', FALSE, &prefix);
    if (err != KEYLOC_SUCCESS || !FieldIs(prefix, PREFIX)) {
        return KEYLOC_INVALID_EXPORT;
    }
    ImportContext ctx;
    Bool sawDelim;
    // There is no enclosing list at the top level, so "/" is passed as the closing delimiter and
    // the last field normally runs to the end of the text.
    err = ImportLocator(&ctx, &c, '/', 0, kl, &sawDelim);
    if (err == KEYLOC_SUCCESS && !c.AtEnd()) {
        // Text after the locator is not part of any valid export.
        KeyLocator_Destroy(*kl);
        *kl = NULL;
        err = KEYLOC_INVALID_EXPORT;
    }
    return err;
}
