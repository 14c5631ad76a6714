#include "castrelFile.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "castrelLog.h"
#include "encFile.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "fileLock.h"
#include "log.h"
#include "unicode.h"

namespace {

const char kRootName[] = "Castrel";
const char kOldRootName[] = "Quib";
const uint32 kLockWaitMs = 2500;
const int kVMObjectType = 3;
const int kTeamObjectType = 4;
const int64 kMaxEncryptedTextSize = 102400;

void IgnoreParserMessage(void *, const char *, ...) {}

void InitXml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LIBXML_TEST_VERSION;
        xmlSetGenericErrorFunc(NULL, IgnoreParserMessage);
    });
}

bool IsNamed(xmlNodePtr node, const char *name)
{
    return node != NULL && node->type == XML_ELEMENT_NODE && node->name != NULL &&
           xmlStrcasecmp(node->name, (const xmlChar *)name) == 0;
}

std::string TypeOf(xmlNodePtr node)
{
    xmlChar *type = xmlGetProp(node, (const xmlChar *)"type");
    std::string out = type != NULL ? (const char *)type : "";
    xmlFree(type);
    return out;
}

bool IsGroup(xmlNodePtr node)
{
    std::string type = TypeOf(node);
    return type.empty() || strcasecmp(type.c_str(), "group") == 0;
}

bool NeedsReference(uint8 c, bool markupToo)
{
    if (c >= 0x80 || (c < 0x20 && c != '\n' && c != '\r') || c == 0x7F) {
        return true;
    }
    return markupToo && strchr("<>&\"'", c) != NULL && c != '\0';
}

// The text with the bytes that need it written as "&#xHH;"; FALSE when the result would not
// fit libxml2's int lengths.
bool Escape(const char *text, size_t length, bool markupToo, std::string *out)
{
    static const char kHex[] = "0123456789ABCDEF";
    out->clear();
    for (size_t i = 0; i < length; i++) {
        uint8 c = (uint8)text[i];
        if (NeedsReference(c, markupToo)) {
            *out += "&#x";
            *out += kHex[c >> 4];
            *out += kHex[c & 0xF];
            *out += ';';
        } else {
            *out += (char)c;
        }
        if (out->size() > INT_MAX) {
            return false;
        }
    }
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Undoes the value encoding in one pass; anything else, a lone ampersand too, is copied.
std::string Unescape(const char *text)
{
    static const struct {
        const char *name;
        char c;
    } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string out;
    for (const char *p = text; *p != '\0';) {
        if (p[0] == '&' && p[1] == '#' && (p[2] == 'x' || p[2] == 'X') && HexDigit(p[3]) >= 0 &&
            HexDigit(p[4]) >= 0 && p[5] == ';') {
            out += (char)(HexDigit(p[3]) * 16 + HexDigit(p[4]));
            p += 6;
            continue;
        }
        bool named = false;
        for (const auto &n : kNamed) {
            size_t len = strlen(n.name);
            if (strncasecmp(p, n.name, len) == 0) {
                out += n.c;
                p += len;
                named = true;
                break;
            }
        }
        if (!named) {
            out += *p++;
        }
    }
    return out;
}

CastrelFile *NewRecord(const char *path)
{
    CastrelFile *store = (CastrelFile *)calloc(1, sizeof *store);
    if (store == NULL) {
        return NULL;
    }
    store->refCount = 1;
    store->version = 1;
    if (path != NULL && (store->fileName = strdup(path)) == NULL) {
        free(store);
        return NULL;
    }
    return store;
}

void FreeRecord(CastrelFile *store)
{
    if (store->document != NULL) {
        xmlFreeDoc(store->document);
    }
    free(store->fileName);
    free(store);
}

QuibError CreateOnDisk(const char *path, const char *templatePath)
{
    struct stat st;
    int mode = 0644;
    if (templatePath != NULL && stat(templatePath, &st) == 0) {
        mode = st.st_mode & 0666;
    }
    std::string prefix(path);
    for (size_t slash = prefix.find('/', 1); slash != std::string::npos;
         slash = prefix.find('/', slash + 1)) {
        mkdir(prefix.substr(0, slash).c_str(), 0755);
    }
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult res = FileIO_Create(&fd, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                     FILEIO_OPEN_CREATE_SAFE, mode);
    if (res != FILEIO_SUCCESS) {
        return Quib_TranslateFileIOError(res);
    }
    if ((mode & 0066) != 0) {
        chmod(path, mode);
    }
    FileIO_Close(&fd);
    return QUIB_OK;
}

// Finds the top element, the version and the object type of a parsed document.
QuibError CastrelFileReadImpl(CastrelFile *store)
{
    store->rootElement = xmlDocGetRootElement(store->document);
    if (store->rootElement == NULL) {
        Log("%s: Unable to get xml doc root node\n", __func__);
        return QUIB_E_INVALID_XML;
    }
    store->topElement = NULL;
    for (xmlNodePtr n = store->rootElement; n != NULL; n = n->next) {
        if (IsNamed(n, kOldRootName) || IsNamed(n, kRootName)) {
            store->topElement = n;
            break;
        }
    }
    if (store->topElement == NULL) {
        Log("%s: Unable to get root xml node\n", __func__);
        return QUIB_E_INVALID_XML;
    }
    store->version = 1;
    xmlChar *version = xmlGetProp(store->topElement, (const xmlChar *)"version");
    if (version != NULL) {
        bool ok = xmlStrcmp(version, (const xmlChar *)"0") == 0 ||
                  xmlStrcmp(version, (const xmlChar *)"1") == 0;
        store->version = version[0] - '0';
        xmlFree(version);
        if (!ok) {
            Log("%s: Bad file version\n", __func__);
            return QUIB_E_INVALID_XML;
        }
    }
    for (xmlNodePtr n = store->topElement->children; n != NULL; n = n->next) {
        if (IsNamed(n, "VM") || IsNamed(n, "VMTeam")) {
            store->objectType = IsNamed(n, "VM") ? kVMObjectType : kTeamObjectType;
            return QUIB_OK;
        }
    }
    Log("%s: Could not find a matching object type xml node\n", __func__);
    return QUIB_E_INVALID_XML;
}

// Parses the file-mode escape of bytes: no network, no DTD loading, no entity substitution.
QuibError ParseInto(CastrelFile *store, const char *bytes, size_t length, const char *function)
{
    std::string escaped;
    if (!Escape(bytes, length, false, &escaped)) {
        Log("%s: encoded string is too long\n", function);
        return QUIB_E_FILE_ERROR;
    }
    if (escaped.empty()) {
        Log("%s: encoded string is empty\n", function);
        return QUIB_E_INVALID_XML;
    }
    store->document = xmlReadMemory(escaped.data(), (int)escaped.size(), "noname.xml", NULL,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (store->document == NULL) {
        Log("%s: xmlParseMemory cannot create xml document from encoded string %s.\n", function,
            store->fileName != NULL ? store->fileName : "");
        return QUIB_E_FILE_ERROR;
    }
    QuibError err = CastrelFileReadImpl(store);
    if (err != QUIB_OK) {
        Log("%s: CastrelFileReadImpl() failed, err = %lld\n", function, (long long)err);
    }
    return err;
}

QuibError ReadWholeFile(const char *path, std::string *out)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        Log("%s: FileIO_Open failed, err=%d\n", __func__, errno);
        return QUIB_E_FILE_ERROR;
    }
    struct stat st;
    QuibError err = QUIB_OK;
    if (fstat(fileno(f), &st) != 0) {
        Log("%s: FileIO_GetSize() failed on %s\n", __func__, path);
        err = QUIB_E_FILE_ERROR;
    } else if (st.st_size == 0) {
        Log("%s: FileIO_GetSize detected %s has zero size\n", __func__, path);
        err = QUIB_E_INVALID_XML;
    } else if (st.st_size >= (off_t)1 << 31) {
        Log("%s: Specified file %s is too huge to read\n", __func__, path);
        err = QUIB_E_FILE_ERROR;
    } else {
        out->resize(st.st_size);
        if (fread(&(*out)[0], 1, out->size(), f) != out->size()) {
            Log("%s: FileIO_Read failed, err=%d\n", __func__, errno);
            err = QUIB_E_FILE_ERROR;
        }
    }
    fclose(f);
    return err;
}

// The decrypted text of an encrypted store.
QuibError CastrelFileReadEncodedFile(const char *path, CryptoKey *key, std::string *out)
{
    EncFile *file = NULL;
    FileIOResult res = EncFile_Open(&file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, key);
    if (res != FILEIO_SUCCESS) {
        Log("%s: Failed to open file '%s': %s\n", __func__, path, EncFile_Err2String(res));
        return QUIB_E_FILE_ERROR;
    }
    QuibError err = QUIB_OK;
    int64 size = EncFile_GetSize(file);
    if (size < 0) {
        Log("%s: Failed to get size of file '%s': %s\n", __func__, path,
            EncFile_Err2String(FILEIO_ERROR));
        err = QUIB_E_FILE_ERROR;
    } else if (size > kMaxEncryptedTextSize) {
        Log("%s: Specified file %s is too huge to read\n", __func__, path);
        err = QUIB_E_FILE_ERROR;
    } else {
        out->resize(size);
        size_t got = 0;
        res = EncFile_Read(file, &(*out)[0], out->size(), &got);
        if (res != FILEIO_SUCCESS || got != out->size()) {
            Log("%s: Failed to read file '%s': %s\n", __func__, path,
                EncFile_Err2String(res != FILEIO_SUCCESS ? res : FILEIO_READ_ERROR_EOF));
            err = QUIB_E_FILE_ERROR;
        }
    }
    EncFile_Close(file);
    return err;
}

// Writes text encrypted under key into the empty file temp; failures are logged for path.
FileIOResult EncryptInto(const char *temp, const void *text, size_t size, CryptoKey *key,
                         const char *path, const char *function)
{
    EncFile *file = NULL;
    FileIOResult res = EncFile_Open(&file, temp, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN, key);
    if (res != FILEIO_SUCCESS) {
        Log("%s: Failed to open file '%s': %s\n", function, path, EncFile_Err2String(res));
        return res;
    }
    size_t written = 0;
    res = EncFile_Write(file, text, size, &written);
    if (res == FILEIO_SUCCESS) {
        res = EncFile_Flush(file);  // the close only says that it failed, not how
    }
    if (EncFile_Close(file) != 0 && res == FILEIO_SUCCESS) {
        res = FILEIO_ERROR;
    }
    if (res != FILEIO_SUCCESS) {
        Log("%s: Failed to write file '%s': %s\n", function, path, EncFile_Err2String(res));
    }
    return res;
}

// Writes text encrypted under key to a new file beside path, then puts it in path's place
// durably; on failure the new file is removed and path keeps the old file.
QuibError WriteEncryptedBeside(const char *path, const void *text, size_t size, CryptoKey *key,
                               const char *function)
{
    // The open refuses such a text, so writing it would leave a store nobody can read again.
    if (size > (size_t)kMaxEncryptedTextSize) {
        Log("%s: Failed to write file '%s': %zu bytes would be too large to read back\n", function,
            path, size);
        return QUIB_E_FILE_ERROR;
    }
    Unicode dir = NULL;
    Unicode base = NULL;
    File_GetPathName(path, &dir, &base);
    std::string prefix = std::string(base) + ".~";
    Unicode temp = NULL;
    int fd = File_MakeTempEx(*dir != '\0' ? dir : ".", prefix.c_str(), &temp);
    Unicode_Free(dir);
    Unicode_Free(base);
    if (fd < 0) {
        Log("%s: Failed to open file '%s': %s\n", function, path, Err_ErrString());
        return QUIB_E_FILE_ERROR;
    }
    struct stat old;
    if (stat(path, &old) == 0) {
        (void)!fchown(fd, old.st_uid, old.st_gid);  // best effort, as for the plain save
    }
    close(fd);
    FileIOResult res = EncryptInto(temp, text, size, key, path, function);
    if (res == FILEIO_SUCCESS && !File_Replace(path, temp)) {
        Log("%s: Failed to write file '%s': %s\n", function, path, Err_ErrString());
        res = FILEIO_ERROR;
    }
    if (res != FILEIO_SUCCESS) {
        File_UnlinkNoFollow(temp);
    }
    Unicode_Free(temp);
    return res == FILEIO_SUCCESS ? QUIB_OK : QUIB_E_FILE_ERROR;
}

// Checks store and group; *parent is the element to search.
QuibError ParentOf(CastrelFile *store, xmlNodePtr group, xmlNodePtr *parent)
{
    if (store == NULL) {
        return QUIB_E_FAIL;
    }
    if (group != NULL && !IsGroup(group)) {
        return QUIB_E_TYPE_MISMATCH;
    }
    *parent = group != NULL ? group : store->topElement;
    return *parent != NULL ? QUIB_OK : QUIB_E_FAIL;
}

// The index-th child element named name (any case); type, when given, must match.
QuibError FindChild(xmlNodePtr parent, const char *name, int index, const char *type,
                    xmlNodePtr *out)
{
    *out = NULL;
    if (index < 0 || name == NULL) {
        return QUIB_E_NOT_FOUND;
    }
    for (xmlNodePtr n = parent->children; n != NULL; n = n->next) {
        if (!IsNamed(n, name) || index-- > 0) {
            continue;
        }
        std::string actual = TypeOf(n);
        if (type != NULL && !actual.empty() && strcasecmp(actual.c_str(), type) != 0) {
            return QUIB_E_TYPE_MISMATCH;
        }
        *out = n;
        return QUIB_OK;
    }
    return QUIB_E_NOT_FOUND;
}

bool IsLineFeed(xmlNodePtr node)
{
    return node != NULL && node->type == XML_TEXT_NODE && node->content != NULL &&
           xmlStrcmp(node->content, (const xmlChar *)"\n") == 0;
}

void AppendWithLineFeed(xmlNodePtr parent, xmlNodePtr element)
{
    if (!IsLineFeed(parent->last)) {
        xmlAddChild(parent, xmlNewText((const xmlChar *)"\n"));
    }
    xmlAddChild(parent, element);
}

// Unlinks and frees element, leaving at most one line feed where it was.
void RemoveTidily(xmlNodePtr element)
{
    while (IsLineFeed(element->prev) && IsLineFeed(element->next)) {
        xmlNodePtr extra = element->next;
        xmlUnlinkNode(extra);
        xmlFreeNode(extra);
    }
    if (IsLineFeed(element->prev) && element->next == NULL) {
        xmlNodePtr extra = element->prev;
        xmlUnlinkNode(extra);
        xmlFreeNode(extra);
    }
    xmlUnlinkNode(element);
    xmlFreeNode(element);
}

std::string TextOf(xmlNodePtr element)
{
    for (xmlNodePtr n = element->children; n != NULL; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            return Unescape(n->content != NULL ? (const char *)n->content : "");
        }
    }
    return "";
}

bool OnDisk(CastrelFile *store)
{
    return store->fileName != NULL && access(store->fileName, F_OK) == 0;
}

}  // namespace

QuibError CastrelFile_Create(const char *path, const char *templatePath, int objectType,
                             CastrelFile **outStore)
{
    InitXml();
    if (outStore == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no result pointer");
    }
    *outStore = NULL;
    if (path != NULL && access(path, F_OK) == 0) {
        return QUIB_E_FILE_ALREADY_EXISTS;
    }
    CastrelFile *store = NewRecord(path);
    if (store == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    store->objectType = objectType;
    if (path != NULL) {
        QuibError err = CreateOnDisk(path, templatePath);
        if (err != QUIB_OK) {
            FreeRecord(store);
            return err;
        }
    }
    store->document = xmlNewDoc((const xmlChar *)"1.0");
    if (store->document == NULL) {
        Log("%s: cannot create a new xml document\n", __func__);
        FreeRecord(store);
        return QUIB_E_FILE_ERROR;
    }
    store->rootElement = xmlNewNode(NULL, (const xmlChar *)kRootName);
    if (store->rootElement == NULL) {
        FreeRecord(store);
        return QUIB_E_OUT_OF_MEMORY;
    }
    xmlDocSetRootElement(store->document, store->rootElement);
    store->topElement = store->rootElement;
    *outStore = store;
    return QUIB_OK;
}

QuibError CastrelFile_Open(const char *path, CastrelFile **outStore, int *outObjectType)
{
    return CastrelFile_OpenEx(path, outStore, outObjectType, NULL);
}

QuibError CastrelFile_OpenEx(const char *path, CastrelFile **outStore, int *outObjectType,
                             CryptoKey *key)
{
    InitXml();
    if (path == NULL || outStore == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no path or result pointer");
    }
    *outStore = NULL;
    if (access(path, F_OK) != 0) {
        return QUIB_E_FILE_NOT_FOUND;
    }
    if (access(path, R_OK) != 0) {
        return QUIB_E_FILE_ACCESS_ERROR;
    }
    CastrelFile *store = NewRecord(path);
    if (store == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    std::string bytes;
    QuibError err =
        key != NULL ? CastrelFileReadEncodedFile(path, key, &bytes) : ReadWholeFile(path, &bytes);
    if (err != QUIB_OK) {
        Log(key != NULL ? "%s: CastrelFileReadEncodedFile() failed, err=%lld\n"
                        : "%s: CastrelFileEscapeEntireFile() failed, err=%lld\n",
            __func__, (long long)err);
    } else {
        err = ParseInto(store, bytes.data(), bytes.size(), __func__);
    }
    if (err != QUIB_OK) {
        FreeRecord(store);
        return err;
    }
    if (outObjectType != NULL) {
        *outObjectType = store->objectType;
    }
    *outStore = store;
    return QUIB_OK;
}

QuibError CastrelFile_OpenFromString(const char *name, const char *bytes, size_t length,
                                     CastrelFile **outStore, int *outObjectType)
{
    InitXml();
    if (bytes == NULL || outStore == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no text or result pointer");
    }
    *outStore = NULL;
    CastrelFile *store = NewRecord(name);
    if (store == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    QuibError err = ParseInto(store, bytes, length, __func__);
    if (err != QUIB_OK) {
        FreeRecord(store);
        return err;
    }
    if (outObjectType != NULL) {
        *outObjectType = store->objectType;
    }
    *outStore = store;
    return QUIB_OK;
}

namespace {

// Checks and formats the document and writes it over the store's file: plain without a key,
// through the encrypted-file layer with one. QUIB_E_FAIL means the document gave no text.
QuibError SaveDocument(CastrelFile *store, CryptoKey *key, const char *function)
{
    if (store->fileName == NULL) {
        return QUIB_OK;
    }
    if (access(store->fileName, F_OK) != 0) {
        return QUIB_E_FILE_NOT_FOUND;
    }
    if (access(store->fileName, W_OK) != 0) {
        return QUIB_E_FILE_ACCESS_ERROR;
    }
    xmlChar *text = NULL;
    int size = 0;
    xmlDocDumpFormatMemory(store->document, &text, &size, 1);
    if (text == NULL || size <= 0) {
        xmlFree(text);
        return QUIB_E_FAIL;
    }
    if (key != NULL) {
        QuibError err = WriteEncryptedBeside(store->fileName, text, size, key, function);
        xmlFree(text);
        return err;
    }
    // A new file beside the old one, renamed over it: a failed write keeps the old file.
    Bool written = File_ReplaceContents(store->fileName, text, size);
    xmlFree(text);
    if (!written) {
        Log("%s: Failed to write file %s\n", function, store->fileName);
        return errno == ENOSPC ? QUIB_E_DISK_FULL : QUIB_E_FILE_ERROR;
    }
    return QUIB_OK;
}

}  // namespace

QuibError CastrelFile_Save(CastrelFile *store)
{
    if (store == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store");
    }
    QuibError err = SaveDocument(store, NULL, __func__);
    return err == QUIB_E_FAIL ? QUIB_LOG_ERROR(err, "the document gave no text") : err;
}

QuibError CastrelFile_SaveEx(CastrelFile *store, CryptoKey *key)
{
    if (store == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store");
    }
    QuibError err = SaveDocument(store, key, __func__);
    return err == QUIB_E_FAIL ? QUIB_LOG_ERROR(err, "the document gave no text") : err;
}

QuibError CastrelFile_MakePersistent(CastrelFile *store, const char *path)
{
    if (store == NULL || path == NULL || store->fileName != NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store, no path or already persistent");
    }
    if (access(path, F_OK) == 0) {
        return QUIB_E_FILE_ALREADY_EXISTS;
    }
    QuibError err = CreateOnDisk(path, NULL);
    if (err != QUIB_OK) {
        return err;
    }
    if ((store->fileName = strdup(path)) == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    int held = store->lockState;
    if (held != 0) {
        store->lockState = 0;
        return CastrelFile_Lock(store, held == 1);
    }
    return QUIB_OK;
}

QuibError CastrelFile_Delete(CastrelFile *store)
{
    if (store == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no store");
    }
    if (store->fileName == NULL) {
        return QUIB_OK;
    }
    if (unlink(store->fileName) != 0) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "%s", strerror(errno));
    }
    free(store->fileName);
    store->fileName = NULL;
    return QUIB_OK;
}

QuibError CastrelFile_CopyContents(CastrelFile *destination, CastrelFile *source)
{
    if (destination == NULL || source == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store");
    }
    xmlDocPtr copy = xmlCopyDoc(source->document, 1);
    if (copy == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "the document could not be copied");
    }
    xmlFreeDoc(destination->document);
    destination->document = copy;
    destination->objectType = source->objectType;
    destination->rootElement = xmlDocGetRootElement(copy);
    destination->topElement = NULL;
    for (xmlNodePtr n = destination->rootElement; n != NULL; n = n->next) {
        if (IsNamed(n, kOldRootName) || IsNamed(n, kRootName)) {
            destination->topElement = n;
            break;
        }
    }
    return QUIB_OK;
}

QuibError CastrelFileCheckAccess(CastrelFile *store, Bool write)
{
    if (store == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    if (store->fileName == NULL) {
        return QUIB_OK;
    }
    if (access(store->fileName, F_OK) != 0) {
        return QUIB_E_FILE_NOT_FOUND;
    }
    return access(store->fileName, write ? W_OK : R_OK) == 0 ? QUIB_OK : QUIB_E_FILE_ACCESS_ERROR;
}

int32 CastrelFile_AddRef(CastrelFile *store)
{
    return std::atomic_ref<int32>(store->refCount).fetch_add(1) + 1;
}

int32 CastrelFile_Release(CastrelFile *store)
{
    int32 left = std::atomic_ref<int32>(store->refCount).fetch_sub(1) - 1;
    if (left == 0) {
        FreeRecord(store);
    }
    return left;
}

const char *CastrelFile_GetFileName(CastrelFile *store)
{
    return store != NULL ? store->fileName : NULL;
}

xmlNodePtr CastrelFile_GetObjectNode(CastrelFile *store)
{
    return store != NULL ? store->topElement : NULL;
}

QuibError CastrelFile_Lock(CastrelFile *store, Bool readOnly)
{
    if (store == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store");
    }
    int wanted = readOnly ? 1 : 2;
    if (store->lockState == wanted) {
        return QUIB_E_FILE_ALREADY_LOCKED;
    }
    if (!OnDisk(store)) {
        store->lockState = wanted;
        return QUIB_OK;
    }
    int err = 0;
    void *token = FileLock_Lock(store->fileName, readOnly, kLockWaitMs, &err);
    if (token == NULL) {
        Log("%s: encounted an error trying to acquire file lock on %s, err = %d\n", __func__,
            store->fileName, err);
        return err != 0 ? QUIB_E_FILE_ERROR : QUIB_E_FILE_ALREADY_LOCKED;
    }
    store->lockToken = token;
    store->lockState = wanted;
    return QUIB_OK;
}

QuibError CastrelFile_Unlock(CastrelFile *store, Bool readOnly)
{
    if (store == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store");
    }
    if (store->lockState == 0) {
        return QUIB_OK;
    }
    if (store->lockState == (readOnly ? 1 : 2) && store->lockToken != NULL && OnDisk(store)) {
        if (FileLock_Unlock(store->fileName, store->lockToken) != 0) {
            return QUIB_LOG_ERROR(QUIB_E_FAIL, "the file lock could not be released");
        }
        store->lockToken = NULL;
    }
    store->lockState = 0;
    return QUIB_OK;
}

Bool CastrelFile_IsLocked(CastrelFile *store, Bool readOnly)
{
    if (store == NULL) {
        return FALSE;
    }
    if (store->lockState != 0) {
        return store->lockState == (readOnly ? 1 : 2);
    }
    if (!OnDisk(store)) {
        return FALSE;
    }
    int err = 0;
    void *token = FileLock_Lock(store->fileName, readOnly, 0, &err);
    if (token == NULL) {
        return TRUE;
    }
    FileLock_Unlock(store->fileName, token);
    return FALSE;
}

QuibError CastrelFile_GetValueGroup(CastrelFile *store, xmlNodePtr group, const char *name,
                                    int index, xmlNodePtr *outGroup)
{
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK || outGroup == NULL) {
        return err != QUIB_OK ? err : QUIB_E_INVALID_ARG;
    }
    return FindChild(parent, name, index, "group", outGroup);
}

QuibError CastrelFile_AddValueGroup(CastrelFile *store, xmlNodePtr group, const char *name,
                                    int index, xmlNodePtr *outGroup)
{
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK) {
        return err;
    }
    if (name == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    xmlNodePtr before = NULL;
    if (index >= 0 && (err = FindChild(parent, name, index, NULL, &before)) != QUIB_OK) {
        return err;
    }
    xmlNodePtr element = xmlNewNode(NULL, (const xmlChar *)name);
    if (element == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (before == NULL) {
        AppendWithLineFeed(parent, element);
    } else {
        if (!IsLineFeed(before->prev)) {
            xmlAddPrevSibling(before, xmlNewText((const xmlChar *)"\n"));
        }
        xmlAddPrevSibling(before, element);
    }
    if (outGroup != NULL) {
        *outGroup = element;
    }
    return QUIB_OK;
}

QuibError CastrelFile_GetOrAddValueGroup(CastrelFile *store, xmlNodePtr group, const char *name,
                                         xmlNodePtr *outGroup)
{
    // Only a missing group is added: a second one behind an element of another kind would be
    // shadowed by it at the next load, and what was written into it lost.
    QuibError err = CastrelFile_GetValueGroup(store, group, name, 0, outGroup);
    if (err != QUIB_E_NOT_FOUND) {
        return err;
    }
    return CastrelFile_AddValueGroup(store, group, name, -1, outGroup);
}

QuibError CastrelFile_DeleteGroup(CastrelFile *store, xmlNodePtr groupElement)
{
    if (store == NULL || groupElement == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_FAIL, "no store or group");
    }
    xmlUnlinkNode(groupElement);
    xmlFreeNode(groupElement);
    return QUIB_OK;
}

int CastrelFile_GetNumValues(CastrelFile *store, xmlNodePtr group, const char *name)
{
    xmlNodePtr parent = NULL;
    if (store == NULL) {
        QUIB_LOG_ERROR(QUIB_E_FAIL, "no store");
        return 0;
    }
    if (ParentOf(store, group, &parent) != QUIB_OK || name == NULL) {
        return 0;
    }
    int count = 0;
    for (xmlNodePtr n = parent->children; n != NULL; n = n->next) {
        count += IsNamed(n, name);
    }
    return count;
}

QuibError CastrelFile_GetStringValueCopy(CastrelFile *store, xmlNodePtr group, const char *name,
                                         int index, char **outText)
{
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK || outText == NULL) {
        return err;
    }
    xmlNodePtr element = NULL;
    if ((err = FindChild(parent, name, index, "string", &element)) != QUIB_OK) {
        return err;
    }
    std::string text = TextOf(element);
    *outText = (char *)malloc(text.size() + 1);
    if (*outText == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    memcpy(*outText, text.c_str(), text.size() + 1);  // decoded text may hold NULs
    return QUIB_OK;
}

QuibError CastrelFile_GetIntegerValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                      int index, int *outValue)
{
    if (outValue != NULL) {
        *outValue = 0;
    }
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK || outValue == NULL) {
        return err != QUIB_OK ? err : QUIB_E_INVALID_ARG;
    }
    xmlNodePtr element = NULL;
    if ((err = FindChild(parent, name, index, "integer", &element)) != QUIB_OK) {
        return err;
    }
    if (sscanf(TextOf(element).c_str(), "%d", outValue) != 1) {
        Log("%s: Unable to get value of %s at %d\n", __func__, name, index);
        return QUIB_E_INVALID_XML;
    }
    return QUIB_OK;
}

QuibError CastrelFile_GetIndexedStringValueCopy(CastrelFile *store, xmlNodePtr group, int index,
                                                char **outName, char **outText)
{
    if (outName == NULL || outText == NULL || index < 0) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no result pointer or a negative index");
    }
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK) {
        return err;
    }
    for (xmlNodePtr n = parent->children; n != NULL; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || index-- > 0) {
            continue;
        }
        if (strcasecmp(TypeOf(n).c_str(), "string") != 0) {
            return QUIB_E_TYPE_MISMATCH;
        }
        *outName = strdup((const char *)n->name);
        *outText = strdup(TextOf(n).c_str());
        return QUIB_OK;
    }
    return QUIB_E_NOT_FOUND;
}

QuibError CastrelFileSetValueTextNode(CastrelFile *store, xmlNodePtr group, const char *name,
                                      int index, const char *type, const char *text)
{
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK) {
        return err;
    }
    if (name == NULL || type == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    std::string escaped;
    if (!Escape(text != NULL ? text : "", text != NULL ? strlen(text) : 0, true, &escaped)) {
        return QUIB_E_FILE_ERROR;
    }
    xmlNodePtr element = NULL;
    err = FindChild(parent, name, index, type, &element);
    if (err == QUIB_E_TYPE_MISMATCH) {
        return err;
    }
    if (element != NULL) {
        while (element->children != NULL) {
            xmlNodePtr child = element->children;
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        xmlAddChild(element, xmlNewText((const xmlChar *)escaped.c_str()));
        return QUIB_OK;
    }
    element = xmlNewNode(NULL, (const xmlChar *)name);
    if (element == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    xmlNewProp(element, (const xmlChar *)"type", (const xmlChar *)type);
    xmlAddChild(element, xmlNewText((const xmlChar *)escaped.c_str()));
    AppendWithLineFeed(parent, element);
    return QUIB_OK;
}

QuibError CastrelFile_SetStringValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                     int index, const char *text)
{
    return CastrelFileSetValueTextNode(store, group, name, index, "string", text);
}

QuibError CastrelFile_SetIntegerValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                      int index, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return CastrelFileSetValueTextNode(store, group, name, index, "integer", text);
}

QuibError CastrelFile_DeleteNthValue(CastrelFile *store, xmlNodePtr group, const char *name,
                                     int index)
{
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK) {
        return err;
    }
    xmlNodePtr element = NULL;
    if ((err = FindChild(parent, name, index, NULL, &element)) != QUIB_OK) {
        return err;
    }
    RemoveTidily(element);
    return QUIB_OK;
}

QuibError CastrelFile_DeleteAllValues(CastrelFile *store, xmlNodePtr group, const char *name)
{
    xmlNodePtr parent = NULL;
    QuibError err = ParentOf(store, group, &parent);
    if (err != QUIB_OK) {
        return err;
    }
    xmlNodePtr element = NULL;
    while (FindChild(parent, name, 0, NULL, &element) == QUIB_OK) {
        RemoveTidily(element);
    }
    return QUIB_OK;
}
