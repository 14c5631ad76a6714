// Code-set conversion over the converter library, forwarding to the built-in back end
// (codesetOld.cc) when the library is not in use.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <unicode/ucnv.h>

#include "codesetInt.h"
#include "codesetOld.h"
#include "vm_assert.h"

namespace {

// The current code set is UTF-8 itself, so conversions between the two need no converter.
const char *const kCurrentCodeSet = "UTF-8";
const size_t kPivotUnits = 1024;

// TRUE until CodeSet_Init has found the converter library usable.
std::atomic<bool> dontUseIcu{true};

bool UseFallback(void)
{
    return dontUseIcu.load(std::memory_order_relaxed);
}

void CloseConverter(UConverter *cnv)
{
    if (cnv != NULL) {
        ucnv_close(cnv);
    }
}

// Installs the error actions of the mode on both sides of a conversion.
bool SetErrorActions(UConverter *decoder, UConverter *encoder, unsigned int mode)
{
    UConverterToUCallback toU;
    UConverterFromUCallback fromU;
    switch (mode) {
        case CODESET_MODE_STRICT:
            toU = UCNV_TO_U_CALLBACK_STOP;
            fromU = UCNV_FROM_U_CALLBACK_STOP;
            break;
        case CODESET_MODE_SUBSTITUTE:
            toU = UCNV_TO_U_CALLBACK_SUBSTITUTE;
            fromU = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
            break;
        case CODESET_MODE_SKIP:
            toU = UCNV_TO_U_CALLBACK_SKIP;
            fromU = UCNV_FROM_U_CALLBACK_SKIP;
            break;
        default:
            NOT_IMPLEMENTED();
    }
    UErrorCode err = U_ZERO_ERROR;
    // Decoding and encoding fail separately: malformed input shows up on the way to UTF-16, a
    // character the target lacks on the way out. A failed first call makes the second do nothing,
    // so one check covers both.
    ucnv_setToUCallBack(decoder, toU, NULL, NULL, NULL, &err);
    ucnv_setFromUCallBack(encoder, fromU, NULL, NULL, NULL, &err);
    return U_SUCCESS(err);
}

// Converts through a UTF-16 pivot, appending to db and doubling its storage while the output
// does not fit; the library keeps its place in the source and the pivot between calls.
bool ConvertAppending(UConverter *decoder, UConverter *encoder, const char *bufIn, size_t sizeIn,
                      DynBuf *db)
{
    // A first guess that suits output about as long as the input; ten ASCII bytes turned into
    // UTF-16LE need 20 bytes, more than the 14 asked for, and may go through the doubling below.
    if (!CodeSetReserve(db, db->size + sizeIn + 4)) {
        return false;
    }
    UChar pivot[kPivotUnits];
    // Both pointers live outside the loop because units decoded but not yet encoded wait between
    // them across calls.
    UChar *pivotSource = pivot;
    UChar *pivotTarget = pivot;
    const char *source = bufIn;
    // An offset, not a pointer, so it stays right when enlarging moves the storage. db->size
    // itself moves only on success.
    size_t written = db->size;
    for (;;) {
        char *target = db->data + written;
        UErrorCode err = U_ZERO_ERROR;
        // FALSE keeps the state of the earlier calls instead of resetting it; TRUE says that no
        // more input follows, so a sequence cut off at the end is treated as malformed.
        ucnv_convertEx(encoder, decoder, &target, db->data + db->allocated, &source, bufIn + sizeIn,
                       pivot, &pivotSource, &pivotTarget, pivot + kPivotUnits, FALSE, TRUE, &err);
        written = target - db->data;
        if (U_SUCCESS(err)) {
            db->size = written;
            return true;
        }
        // Only lack of room is retried; the size test keeps the doubling from wrapping.
        if (err != U_BUFFER_OVERFLOW_ERROR || db->allocated > SIZE_MAX / 2 ||
            !DynBuf_Enlarge(db, 2 * db->allocated)) {
            return false;
        }
    }
}

}  // namespace

Bool CodeSet_Init(const char *icuDataDir)
{
    UNUSED_VARIABLE(icuDataDir);
    UErrorCode err = U_ZERO_ERROR;
    // Opening a converter is the test of whether the library works. A failure selects the built-in
    // back end and is not reported: the result is TRUE either way.
    UConverter *probe = ucnv_open(kCurrentCodeSet, &err);
    dontUseIcu.store(U_FAILURE(err));
    CloseConverter(probe);
    return TRUE;
}

void CodeSet_DontUseIcu(void)
{
    // Lasts until another CodeSet_Init, which probes again and may clear the flag.
    dontUseIcu.store(true);
}

const char *CodeSet_GetCurrentCodeSet(void)
{
    return kCurrentCodeSet;
}

utf16_t *CodeSet_GetAltPathName(const utf16_t *pathW)
{
    UNUSED_VARIABLE(pathW);
    return NULL;
}

Bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_Utf8ToCurrent(bufIn, sizeIn, bufOut, sizeOut);
    }
    // The bytes are copied as they stand, without a check that they are valid UTF-8; the extra
    // byte holds a terminator that *sizeOut leaves out.
    char *copy = (char *)malloc(sizeIn + 1);
    if (copy == NULL) {
        return FALSE;
    }
    // memcpy must not get a null pointer even for no bytes, so this lets an empty input come with
    // a null bufIn.
    if (sizeIn > 0) {
        memcpy(copy, bufIn, sizeIn);
    }
    copy[sizeIn] = '\0';
    *bufOut = copy;
    if (sizeOut != NULL) {
        *sizeOut = sizeIn;
    }
    return TRUE;
}

Bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_CurrentToUtf8(bufIn, sizeIn, bufOut, sizeOut);
    }
    return CodeSet_Utf8ToCurrent(bufIn, sizeIn, bufOut, sizeOut);
}

Bool CodeSet_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
    if (UseFallback()) {
        return CodeSetOld_Utf16leToUtf8Db(bufIn, sizeIn, db);
    }
    // Strict, so an unpaired surrogate fails the call instead of being replaced.
    return CodeSet_GenericToGenericDb("UTF-16LE", bufIn, sizeIn, "UTF-8", CODESET_MODE_STRICT, db);
}

Bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_Utf16leToUtf8(bufIn, sizeIn, bufOut, sizeOut);
    }
    return CodeSet_GenericToGeneric("UTF-16LE", bufIn, sizeIn, "UTF-8", CODESET_MODE_STRICT, bufOut,
                                    sizeOut);
}

Bool CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_Utf16leToCurrent(bufIn, sizeIn, bufOut, sizeOut);
    }
    return CodeSet_GenericToGeneric("UTF-16LE", bufIn, sizeIn, kCurrentCodeSet, CODESET_MODE_STRICT,
                                    bufOut, sizeOut);
}

Bool CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_Utf16beToCurrent(bufIn, sizeIn, bufOut, sizeOut);
    }
    return CodeSet_GenericToGeneric("UTF-16BE", bufIn, sizeIn, kCurrentCodeSet, CODESET_MODE_STRICT,
                                    bufOut, sizeOut);
}

Bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_Utf8ToUtf16le(bufIn, sizeIn, bufOut, sizeOut);
    }
    // The result is a byte string: "A" becomes the two bytes 41 00.
    return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn, "UTF-16LE", CODESET_MODE_STRICT, bufOut,
                                    sizeOut);
}

Bool CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_CurrentToUtf16le(bufIn, sizeIn, bufOut, sizeOut);
    }
    return CodeSet_GenericToGeneric(kCurrentCodeSet, bufIn, sizeIn, "UTF-16LE", CODESET_MODE_STRICT,
                                    bufOut, sizeOut);
}

Bool CodeSet_GenericToGenericDb(const char *codeIn, const char *bufIn, size_t sizeIn,
                                const char *codeOut, unsigned int mode, DynBuf *db)
{
    if (UseFallback()) {
        return CodeSetOld_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut, mode, db);
    }
    // Returns before the names are looked up, so empty input succeeds with db unchanged whatever
    // codeIn, codeOut and mode are.
    if (bufIn == NULL || sizeIn == 0) {
        return TRUE;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter *decoder = ucnv_open(codeIn, &err);
    // Opened only when the decoder was, so err keeps the first failure; the && chain below
    // likewise never passes a null converter on.
    UConverter *encoder = U_SUCCESS(err) ? ucnv_open(codeOut, &err) : NULL;
    size_t start = db->size;
    bool ok = U_SUCCESS(err) && SetErrorActions(decoder, encoder, mode) &&
              ConvertAppending(decoder, encoder, bufIn, sizeIn, db);
    CloseConverter(decoder);
    CloseConverter(encoder);
    if (!ok) {
        // Bytes that a failed conversion wrote past start are thus no part of db, though its
        // storage may have grown.
        db->size = start;
    }
    return ok;
}

Bool CodeSet_GenericToGeneric(const char *codeIn, const char *bufIn, size_t sizeIn,
                              const char *codeOut, unsigned int mode, char **bufOut,
                              size_t *sizeOut)
{
    if (UseFallback()) {
        return CodeSetOld_GenericToGeneric(codeIn, bufIn, sizeIn, codeOut, mode, bufOut, sizeOut);
    }
    DynBuf db;
    DynBuf_Init(&db);
    Bool ok = CodeSet_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut, mode, &db);
    return CodeSetDynBufResult(ok, &db, bufOut, sizeOut);
}

// The platform's Unicode services normalise for both back ends.
Bool CodeSet_Utf8Normalize(const char *bufIn, size_t sizeIn, Bool precomposed, DynBuf *db)
{
    return CodeSetOld_Utf8Normalize(bufIn, sizeIn, precomposed, db);
}

Bool CodeSet_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CodeSetOld_Utf8FormDToUtf8FormC(bufIn, sizeIn, bufOut, sizeOut);
}

Bool CodeSet_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn, char **bufOut, size_t *sizeOut)
{
    return CodeSetOld_Utf8FormCToUtf8FormD(bufIn, sizeIn, bufOut, sizeOut);
}

Bool CodeSet_IsEncodingSupported(const char *name)
{
    if (UseFallback()) {
        return CodeSetOld_IsEncodingSupported(name);
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(name, &err);
    CloseConverter(cnv);
    return U_SUCCESS(err);
}

Bool CodeSet_Validate(const char *buf, size_t size, const char *code)
{
    if (UseFallback()) {
        return CodeSetOld_Validate(buf, size, code);
    }
    if (size == 0) {
        return TRUE;
    }
    // The library takes the length as int32_t, so a larger size would be cut by the cast below.
    VERIFY(size <= INT32_MAX);
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(code, &err);
    // Here an unknown code is a caller's error, not a FALSE result; CodeSet_IsEncodingSupported
    // can be asked first.
    VERIFY(U_SUCCESS(err));
    // A new converter substitutes malformed input by default, which would let bad text pass as
    // valid.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, NULL, NULL, NULL, &err);
    VERIFY(U_SUCCESS(err));
    // Decoding into no room reports an overflow once everything decoded; text that decodes
    // to nothing at all (a lone byte-order mark) succeeds outright.
    ucnv_toUChars(cnv, NULL, 0, buf, (int32_t)size, &err);
    ucnv_close(cnv);
    // "abc" needs three units, so it ends in an overflow and is valid; a malformed byte stops with
    // another error and gives FALSE.
    return err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err);
}
