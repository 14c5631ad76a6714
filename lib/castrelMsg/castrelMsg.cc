#include "castrelMsg.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "castrelErrorTable.h"
#include "base64.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

void QuibMsg_InitResponseHeader(QuibCommandResponseHeader *responseHeader,
                                const QuibCommandRequestHeader *requestHeader, QuibError error,
                                uint32 additionalError, uint32 totalLength)
{
    QuibMsgHeader *common = &responseHeader->commonHeader;
    common->magic = QUIBMSG_HEADER_MAGIC;
    common->messageVersion = QUIBMSG_VERSION;
    common->totalMessageLength = totalLength;
    common->headerLength = sizeof *responseHeader;
    common->bodyLength = totalLength - sizeof *responseHeader;
    common->credentialLength = 0;
    common->commonFlags = 0;

    responseHeader->requestCookie = requestHeader != NULL ? requestHeader->cookie : 0;
    responseHeader->responseFlags = 0;
    responseHeader->reserved1 = 0xFFFFFFFF;
    responseHeader->error = (uint32)error;
    responseHeader->additionalError = additionalError;
    responseHeader->reserved2 = 0;
}

QuibErrorEntry *QuibFindErrorEntry(QuibError error)
{
    QuibError key = error & 0xFFFF;
    for (size_t i = 0; i < quibErrorTableSize; i++) {
        QuibErrorEntry *entry = &quibErrorTable[i];
        if (entry->code == key || entry->code == QUIB_E_FAIL) {
            return entry;
        }
    }
    return &quibErrorTable[quibErrorTableSize - 1];
}

const char *Quib_GetErrorText(QuibError error, const char *locale)
{
    (void)locale;
    QuibErrorEntry *entry = QuibFindErrorEntry(error);
    std::atomic_ref<char *> cached(entry->text);
    char *text = cached.load(std::memory_order_acquire);
    if (text != NULL) {
        return text;
    }
    // Two first readers may both look the text up; the one that loses keeps the winner's.
    char *fresh = Msg_GetStringSafe(entry->localizableText);
    if (cached.compare_exchange_strong(text, fresh, std::memory_order_acq_rel)) {
        return fresh;
    }
    free(fresh);
    return text;
}

const char *Quib_GetErrorName(QuibError error)
{
    return QuibFindErrorEntry(error)->name;
}

// ---- Wire messages ----

extern const QuibCommandInfo quibCommandInfoTable[QUIBMSG_COMMAND_INFO_ROWS];

namespace {

const size_t kRequestHeaderLength = sizeof(QuibCommandRequestHeader);
const size_t kMinCommonHeaderLength = sizeof(QuibMsgHeader) - 1;

bool CarriesCredential(int credentialType)
{
    return credentialType == 1 || credentialType == 6 || credentialType == 7;
}

struct EscapeMap {
    uint8 encode[256] = {};
    uint8 decode[256] = {};
    EscapeMap()
    {
        static const char kChars[] = "\\'\" \r\n\t";
        for (int i = 0; kChars[i] != '\0'; i++) {
            uint8 code = (uint8)('1' + i);
            encode[(uint8)kChars[i]] = code;
            decode[code] = (uint8)kChars[i];
        }
    }
};

const EscapeMap &Escapes()
{
    static const EscapeMap map;
    return map;
}

}  // namespace

void QuibMsg_InitEscapeMap(void)
{
    (void)Escapes();
}

char *QuibMsg_CreateRequest(uint32 headerAndBodyLength, int32 opCode, uint64 cookie,
                            int credentialType, const char *credential)
{
    if (headerAndBodyLength < kRequestHeaderLength) {
        return NULL;
    }
    size_t credentialLength = 0;
    if (CarriesCredential(credentialType)) {
        credentialLength = credential != NULL ? strlen(credential) + 1 : 1;
    }
    uint64 total = (uint64)headerAndBodyLength + credentialLength;
    if (total > QUIBMSG_MAX_REQUEST_LENGTH) {
        return NULL;
    }
    char *message = (char *)calloc(1, total);
    if (message == NULL) {
        return NULL;
    }
    QuibCommandRequestHeader *header = (QuibCommandRequestHeader *)message;
    header->commonHeader.magic = QUIBMSG_HEADER_MAGIC;
    header->commonHeader.messageVersion = QUIBMSG_VERSION;
    header->commonHeader.totalMessageLength = (uint32)total;
    header->commonHeader.headerLength = kRequestHeaderLength;
    header->commonHeader.bodyLength = headerAndBodyLength - kRequestHeaderLength;
    header->commonHeader.credentialLength = (uint32)credentialLength;
    header->commonHeader.commonFlags = QUIBMSG_COMMON_FLAG_REQUEST;
    header->opCode = (uint32)opCode;
    header->requestFlags = 0;
    header->reserved1 = 0xFFFFFFFF;
    header->cookie = cookie;
    header->reserved2 = 0;
    header->credentialType = (uint32)credentialType;
    if (credentialLength > 1) {
        memcpy(message + headerAndBodyLength, credential, credentialLength);
    }
    return message;
}

QuibCommandResponseHeader *QuibMsg_CreateResponse(const QuibCommandRequestHeader *request,
                                                  QuibError error, uint32 additionalError,
                                                  uint32 bodyLength, const char *body,
                                                  uint32 *outTotalLength)
{
    uint64 total = sizeof(QuibCommandResponseHeader) + (uint64)bodyLength;
    if (total > QUIBMSG_MAX_MESSAGE_LENGTH) {
        return NULL;
    }
    QuibCommandResponseHeader *response = (QuibCommandResponseHeader *)malloc(total);
    if (response == NULL) {
        return NULL;
    }
    QuibMsg_InitResponseHeader(response, request, error, additionalError, (uint32)total);
    if (bodyLength > 0 && body != NULL) {
        memcpy(response + 1, body, bodyLength);
    }
    if (outTotalLength != NULL) {
        *outTotalLength = (uint32)total;
    }
    return response;
}

QuibError QuibMsg_ValidateMessage(const void *message, size_t availableLength)
{
    if (message == NULL || availableLength <= kMinCommonHeaderLength) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    QuibMsgHeader header;
    memcpy(&header, message, sizeof header);
    uint64 counted = (uint64)header.headerLength + header.bodyLength + header.credentialLength;
    if (header.magic != QUIBMSG_HEADER_MAGIC || header.headerLength <= kMinCommonHeaderLength ||
        counted > header.totalMessageLength ||
        header.totalMessageLength > QUIBMSG_MAX_MESSAGE_LENGTH ||
        header.messageVersion != QUIBMSG_VERSION) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    return QUIB_OK;
}

QuibError QuibMsg_ValidateRequest(const void *message, size_t availableLength)
{
    QuibError err = QuibMsg_ValidateMessage(message, availableLength);
    if (err != QUIB_OK) {
        return err;
    }
    // The common header passed, so at least 23 bytes are there; the request fields need 51.
    if (availableLength < kRequestHeaderLength) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    QuibCommandRequestHeader header;
    memcpy(&header, message, sizeof header);
    const QuibMsgHeader &common = header.commonHeader;
    uint64 counted = (uint64)common.headerLength + common.bodyLength + common.credentialLength;
    if (common.headerLength < kRequestHeaderLength ||
        common.totalMessageLength > QUIBMSG_MAX_REQUEST_LENGTH ||
        (common.commonFlags & QUIBMSG_COMMON_FLAG_REQUEST) == 0 ||
        ((header.requestFlags & QUIBMSG_REQUEST_FLAG_AUTH_TRAILER) != 0 &&
         counted + QUIBMSG_AUTH_TRAILER_LENGTH > common.totalMessageLength)) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    return QUIB_OK;
}

QuibError QuibMsg_ValidateResponse(const void *message, size_t availableLength)
{
    if (message == NULL || availableLength < sizeof(QuibCommandResponseHeader)) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    QuibError err = QuibMsg_ValidateMessage(message, availableLength);
    if (err != QUIB_OK) {
        return err;
    }
    QuibMsgHeader common;
    memcpy(&common, message, sizeof common);
    if (common.headerLength < sizeof(QuibCommandResponseHeader) ||
        (common.commonFlags & QUIBMSG_COMMON_FLAG_REQUEST) != 0) {
        return QUIB_E_INVALID_MESSAGE_HEADER;
    }
    return QUIB_OK;
}

QuibError QuibMsg_ParseNameValueRequest(const QuibCommandRequestHeader *request, char **outName,
                                        char **outValue)
{
    if (request == NULL || outName == NULL || outValue == NULL) {
        return QUIB_E_FAIL;
    }
    *outName = NULL;
    *outValue = NULL;
    const QuibMsgHeader &common = request->commonHeader;
    QuibError err = QuibMsg_ValidateRequest(request, common.totalMessageLength);
    if (err != QUIB_OK) {
        return err;
    }
    const size_t kLengthsOffset = 59;
    const size_t kNameOffset = 67;
    char *bytes = (char *)request;
    if (common.totalMessageLength <= kNameOffset - 1) {
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    uint32 nameLength;
    uint32 valueLength;
    memcpy(&nameLength, bytes + kLengthsOffset, 4);
    memcpy(&valueLength, bytes + kLengthsOffset + 4, 4);
    // Header and body lie within totalLength (validated), so the strings lie within the message.
    uint64 held = (uint64)common.headerLength + common.bodyLength;
    if (held < (uint64)nameLength + valueLength + kNameOffset + 2) {
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    char *name = bytes + kNameOffset;
    char *value = name + nameLength + 1;
    if (name[nameLength] != '\0' || value[valueLength] != '\0') {
        return QUIB_E_INVALID_MESSAGE_BODY;
    }
    *outName = name;
    *outValue = value;
    return QUIB_OK;
}

char *QuibMsg_EncodeBuffer(const char *bytes, size_t length, Bool withMarker)
{
    const EscapeMap &map = Escapes();
    size_t base64Size = Base64_EncodedLength((const uint8 *)bytes, length);
    if (base64Size == 0) {
        return NULL;
    }
    char *base64 = (char *)malloc(base64Size);
    size_t base64Length = 0;
    if (base64 == NULL ||
        !Base64_Encode((const uint8 *)bytes, length, base64, base64Size, &base64Length)) {
        free(base64);
        return NULL;
    }
    size_t capacity = 2 * base64Length + 1 + (withMarker ? 1 : 0);
    char *out = (char *)malloc(capacity);
    if (out == NULL) {
        free(base64);
        return NULL;
    }
    size_t n = 0;
    if (withMarker) {
        out[n++] = 'a';
    }
    for (size_t i = 0; i < base64Length; i++) {
        uint8 c = (uint8)base64[i];
        if (map.encode[c] != 0) {
            out[n++] = '\\';
            out[n++] = (char)map.encode[c];
        } else {
            out[n++] = (char)c;
        }
    }
    if (n >= capacity) {
        NOT_IMPLEMENTED();
    }
    out[n] = '\0';
    free(base64);
    return out;
}

char *QuibMsg_EncodeString(const char *text)
{
    if (text == NULL) {
        text = "";
    }
    return QuibMsg_EncodeBuffer(text, strlen(text), TRUE);
}

namespace {

// The text with its escapes undone, or NULL for a bad escape.
char *Unescape(const char *text)
{
    const EscapeMap &map = Escapes();
    size_t length = strlen(text);
    char *out = (char *)malloc(length + 1);
    if (out == NULL) {
        return NULL;
    }
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '\\') {
            out[n++] = text[i];
            continue;
        }
        uint8 code = (uint8)text[i + 1];  // the NUL at the end has no entry
        if (map.decode[code] == 0) {
            free(out);
            return NULL;
        }
        out[n++] = (char)map.decode[code];
        i++;
    }
    out[n] = '\0';
    return out;
}

}  // namespace

char *QuibMsg_DecodeBuffer(const char *text, Bool nulTerminate, size_t *outLength)
{
    if (outLength != NULL) {
        *outLength = 0;
    }
    if (text == NULL) {
        return NULL;
    }
    char *base64 = Unescape(text);
    if (base64 == NULL) {
        return NULL;
    }
    size_t capacity = Base64_DecodedLength(base64, strlen(base64));
    size_t size = capacity + (nulTerminate ? 1 : 0);
    char *out = (char *)malloc(size > 0 ? size : 1);
    size_t decoded = 0;
    if (out == NULL || !Base64_Decode(base64, (uint8 *)out, capacity, &decoded) ||
        decoded > capacity) {
        free(out);
        free(base64);
        return NULL;
    }
    free(base64);
    if (nulTerminate) {
        if (decoded >= size) {
            NOT_IMPLEMENTED();
        }
        out[decoded] = '\0';
    }
    if (outLength != NULL) {
        *outLength = decoded;
    }
    return out;
}

char *QuibMsg_DecodeString(const char *text)
{
    if (text == NULL || text[0] != 'a') {
        return NULL;
    }
    return QuibMsg_DecodeBuffer(text + 1, TRUE, NULL);
}

char *QuibMsg_EncodeNamePassword(const char *name, const char *password)
{
    if (name == NULL) {
        name = "";
    }
    if (password == NULL) {
        password = "";
    }
    size_t nameLength = strlen(name);
    size_t passwordLength = strlen(password);
    size_t size = nameLength + passwordLength + 2;
    char *plain = (char *)malloc(size);
    if (plain == NULL) {
        return NULL;
    }
    memcpy(plain, name, nameLength + 1);
    memcpy(plain + nameLength + 1, password, passwordLength + 1);
    char *encoded = QuibMsg_EncodeBuffer(plain, size, FALSE);
    explicit_bzero(plain, size);
    free(plain);
    return encoded;
}

Bool QuibMsg_DecodeNamePassword(const char *text, char **outName, char **outPassword)
{
    size_t length = 0;
    char *plain = QuibMsg_DecodeBuffer(text, FALSE, &length);
    if (plain == NULL) {
        return FALSE;
    }
    // Without its NULs the record still yields texts that end within it.
    size_t nameLength = strnlen(plain, length);
    size_t rest = nameLength < length ? length - nameLength - 1 : 0;
    const char *password = plain + (nameLength < length ? nameLength + 1 : length);
    size_t passwordLength = strnlen(password, rest);
    *outName = strndup(plain, nameLength);
    *outPassword = strndup(password, passwordLength);
    explicit_bzero(plain, length);
    free(plain);
    return *outName != NULL && *outPassword != NULL;
}

const QuibCommandInfo *QuibMsg_GetCommandInfo(int32 opCode)
{
    uint32 row = (uint32)opCode + 1;
    if (row >= QUIBMSG_COMMAND_INFO_ROWS || !quibCommandInfoTable[row].present) {
        return NULL;
    }
    return &quibCommandInfoTable[row];
}

Bool QuibMsg_ValidateCommandInfoTable(void)
{
    for (int i = 0; i < QUIBMSG_COMMAND_INFO_ROWS; i++) {
        const QuibCommandInfo &row = quibCommandInfoTable[i];
        if (row.present && (row.opCode != i - 1 || row.commandName == NULL)) {
            Log("%s: Mismatch or NULL in command with op code %d at index %d.\n", __func__,
                row.opCode, i);
            return FALSE;
        }
    }
    return TRUE;
}

const char *QuibMsg_GetOpName(int32 opCode)
{
    const QuibCommandInfo *info = QuibMsg_GetCommandInfo(opCode);
    return info != NULL ? info->commandName : "Unrecognized op";
}

int32 QuibMsg_GetOpCategory(int32 opCode)
{
    const QuibCommandInfo *info = QuibMsg_GetCommandInfo(opCode);
    return info != NULL ? info->category : 0;
}
