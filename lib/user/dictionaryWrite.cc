// Writing dictionaries: the file text, and its safe replacement of the file on disk.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dictionaryInt.h"
#include "dictll.h"
#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "random.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"

namespace {

enum EntryWriteResult {
    WRITE_OK,
    WRITE_NO_MEMORY,
    WRITE_UNREPRESENTABLE,  // a text the dictionary's encoding cannot hold
};

EntryWriteResult WriteEntry(Dictionary *dict, const Entry *e, DynBuf *out)
{
    char number[24];
    const char *text;
    size_t textLen;
    char *converted = NULL;
    auto constant = [&](const char *t) {
        text = t;
        textLen = strlen(t);
    };
    switch (e->type) {
        case DICT_BOOL:
            constant(e->value.boolValue ? "TRUE" : "FALSE");
            break;
        case DICT_LONG:
        case DICT_INT64:
            text = number;
            textLen = DictionaryIntegerText(e, number);
            break;
        case DICT_DOUBLE:
            Str_Snprintf(number, sizeof number, "%g", e->value.doubleValue);
            constant(number);
            break;
        case DICT_TRISTATE:
            constant(e->value.longValue == -1  ? "DEFAULT"
                     : e->value.longValue == 1 ? "TRUE"
                                               : "FALSE");
            break;
        default:
            constant(e->value.stringValue != NULL ? e->value.stringValue : "");
            if (dict->encoding != STRING_ENCODING_UTF8) {
                if (DictionaryIsByteEncoding(dict->encoding)) {
                    converted = (char *)Unicode_GetAllocBytes(text, dict->encoding);
                }
                if (converted == NULL) {
                    Msg_Append(MSG_MAGIC
                               "(msg.dictionary.badEncodedOutput)Value \"%s\" for "
                               "variable \"%s\" is not valid in \"%s\" encoding.\n",
                               DictionaryIsSecretName(dict, e->name) ? "<not printed>" : text,
                               e->name, Unicode_EncodingEnumToName(dict->encoding));
                    return WRITE_UNREPRESENTABLE;
                }
                constant(converted);
            }
            break;
    }
    // A name copied in the entry keeps its length; one taken over from a load is measured.
    size_t nameLen = e->nameLen != 0 ? e->nameLen : strlen(e->name);
    Bool ok = DictLL_MarshalLineOf(out, e->name, nameLen, text, textLen);
    free(converted);
    return ok ? WRITE_OK : WRITE_NO_MEMORY;
}

EntryWriteResult CopyLine(const WriteLine *line, DynBuf *out)
{
    return DynBuf_Append(out, line->string, line->length) && DynBuf_Append(out, "\n", 1)
               ? WRITE_OK
               : WRITE_NO_MEMORY;
}

// The entries of a dictionary without lines, in one walk: the version entries first, then the
// others that are not defaults, each in the entries' order. A version entry is most often
// made before the others, and is written where it comes; one that comes after them is
// written aside and moved in front of them once the walk ends.
EntryWriteResult WriteEntriesAlone(Dictionary *dict, DynBuf *out)
{
    EntryWriteResult r = WRITE_OK;
    size_t othersAt = SIZE_MAX;  // where the lines of the entries after the versions begin
    DynBuf late;
    DynBuf_Init(&late);
    for (Entry *e = dict->firstEntry; r == WRITE_OK && e != NULL; e = e->next) {
        if (e->versionSpec) {
            r = WriteEntry(dict, e, othersAt == SIZE_MAX ? out : &late);
        } else if (e->defaultLevel == 0) {
            othersAt = othersAt == SIZE_MAX ? out->size : othersAt;
            r = WriteEntry(dict, e, out);
        }
    }
    if (r == WRITE_OK && late.size > 0) {
        size_t others = out->size - othersAt;
        if (!DynBuf_Enlarge(out, out->size + late.size)) {
            r = WRITE_NO_MEMORY;
        } else {
            memmove(out->data + othersAt + late.size, out->data + othersAt, others);
            memcpy(out->data + othersAt, late.data, late.size);
            out->size += late.size;
        }
    }
    DynBuf_Destroy(&late);
    return r;
}

// One pass of the writer; on success text holds the file text with its final NUL.
EntryWriteResult BuildText(Dictionary *dict, Bool enableEncrypt, DynBuf *text)
{
    if (dict->encoding == STRING_ENCODING_UNKNOWN) {
        dict->encoding = DictionaryResolveEncoding(STRING_ENCODING_DEFAULT);
    }
    DynBuf body;
    DynBuf_Init(&body);
    DynBuf *out = text;
    EntryWriteResult r = WRITE_OK;
    // Room for a line of a usual length for each entry at once, where the text grew through a
    // series of copies; one that does not fit grows it further.
    DynBuf_Enlarge(text, 64 + (size_t)dict->numEntries * 48);

    // Leading comments (an interpreter line, a header) stay on top.
    const WriteLine *line = dict->firstWriteLine;
    for (; r == WRITE_OK && line != NULL && line->string[0] == '#'; line = line->next) {
        r = CopyLine(line, out);
    }
    if (r == WRITE_OK &&
        !DictLL_MarshalLine(out, ".encoding", Unicode_EncodingEnumToName(dict->encoding))) {
        r = WRITE_NO_MEMORY;
    }
    bool encrypt = enableEncrypt && dict->keySafe != NULL;
    if (dict->firstWriteLine == NULL && !encrypt) {
        // A dictionary made in memory, which has no lines to keep, is written in one walk.
        r = r == WRITE_OK ? WriteEntriesAlone(dict, out) : r;
    } else {
        // One walk clears the pass's marks and writes the version entries, which come first.
        for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
            e->written = FALSE;
            if (r == WRITE_OK && e->versionSpec && (e->line == NULL || dict->keySafe != NULL)) {
                e->written = TRUE;
                r = WriteEntry(dict, e, out);
            }
        }
        if (encrypt) {
            for (Entry *e = dict->firstEntry; r == WRITE_OK && e != NULL; e = e->next) {
                if (!e->written && e->dontEncrypt) {
                    e->written = TRUE;
                    r = WriteEntry(dict, e, out);
                }
            }
            out = &body;
        }

        for (; r == WRITE_OK && line != NULL; line = line->next) {
            Entry *e = line->entry;
            if (e == NULL) {
                r = CopyLine(line, out);
            } else if (!e->written) {
                e->written = TRUE;
                r = e->modified && e->defaultLevel != 1 ? WriteEntry(dict, e, out)
                                                        : CopyLine(line, out);
            }
        }
        for (Entry *e = dict->firstEntry; r == WRITE_OK && e != NULL; e = e->next) {
            if (!e->written) {
                e->written = TRUE;
                if (e->defaultLevel == 0) {
                    r = WriteEntry(dict, e, out);
                }
            }
        }
    }

    if (r == WRITE_OK && out->size == 0 && !DynBuf_Append(out, "\n", 1)) {
        r = WRITE_NO_MEMORY;
    }
    if (r == WRITE_OK && encrypt) {
        DynBuf envelope;
        DynBuf_Init(&envelope);
        if (!dict->crypt->encryptBody(dict, &body, &envelope) ||
            !DynBuf_Append(text, envelope.data, envelope.size)) {
            r = WRITE_NO_MEMORY;
        }
        DynBuf_Destroy(&envelope);
    }
    if (r == WRITE_OK && !DynBuf_Append(text, "", 1)) {
        r = WRITE_NO_MEMORY;
    }
    DynBuf_Destroy(&body);
    return r;
}

Bool WriteToBufferLocked(Dictionary *dict, Bool enableEncrypt, char **buffer, size_t *size)
{
    *buffer = NULL;
    *size = 0;
    for (;;) {
        DynBuf text;
        DynBuf_Init(&text);
        EntryWriteResult r = BuildText(dict, enableEncrypt, &text);
        if (r == WRITE_OK) {
            *size = text.size;
            *buffer = (char *)DynBuf_Detach(&text);
            return TRUE;
        }
        DynBuf_Destroy(&text);
        if (r != WRITE_UNREPRESENTABLE) {
            return FALSE;
        }
        Msg_Reset(TRUE);
        Log("%s: upgrading encoding from %s to %s\n", "Dictionary_WriteToBuffer",
            Unicode_EncodingEnumToName(dict->encoding),
            Unicode_EncodingEnumToName(STRING_ENCODING_UTF8));
        DictionaryChangeEncodingLocked(dict, STRING_ENCODING_UTF8);
    }
}

// Reports a failed creation of the file at pathName with the errno of the failure.
void AppendOpenFailure(const char *pathName, int error)
{
    errno = error;
    if (error == EPERM || error == EACCES || error == EROFS) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.permissions)Access to \"%s\" failed due to file "
                   "system permissions issues\n",
                   pathName);
    } else if (error == ENAMETOOLONG) {
        Msg_Append(MSG_MAGIC "(msg.dictionary.nameTooLong)%s", Err_ErrString());
    } else {
        Msg_Append(MSG_MAGIC "(msg.dictionary.open)Cannot open configuration file \"%s\": %s.\n",
                   pathName, Err_ErrString());
    }
}

// Where the text goes: the file a symbolic link points to, so that the link stays.
std::string ResolveTarget(const char *pathName)
{
    struct stat st;
    if (lstat(pathName, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(pathName, NULL);
        if (real != NULL) {
            std::string target = real;
            free(real);
            return target;
        }
    }
    return pathName;
}

// Creates a new file beside target, named after it, with the mode a new file gets.
int CreateTempBeside(const std::string &target, std::string *tempName)
{
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Room for the prefix and suffix within the longest file name.
    size_t keep = base.size() < 200 ? base.size() : 200;
    while (keep > 0 && keep < base.size() && ((unsigned char)base[keep] & 0xC0) == 0x80) {
        keep--;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        uint32 tag;
        if (!Random_Crypto(sizeof tag, &tag)) {
            tag = (uint32)getpid() * 2654435761u + (uint32)attempt;
        }
        char suffix[16];
        Str_Snprintf(suffix, sizeof suffix, ".%08x~", tag);
        *tempName = dir + "." + base.substr(0, keep) + suffix;
        int fd = open(tempName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Writes, flushes, syncs and closes the stream; every failure is reported and fails.
bool WriteStream(const char *pathName, FILE *stream, const char *data, size_t size)
{
    bool ok = false;
    if (fwrite(data, 1, size, stream) != size) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.write)Error writing to configuration file "
                   "\"%s\": %s.\n",
                   pathName, Err_ErrString());
    } else if (fflush(stream) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.flush)Error flushing configuration file \"%s\": "
                   "%s.\n",
                   pathName, Err_ErrString());
    } else if (fsync(fileno(stream)) != 0 && errno != EINVAL) {  // EINVAL: cannot sync
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.sync)Error syncing configuration file \"%s\": "
                   "%s.\n",
                   pathName, Err_ErrString());
    } else {
        ok = true;
    }
    if (fclose(stream) != 0 && ok) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.close)Error closing configuration file \"%s\": "
                   "%s.\n",
                   pathName, Err_ErrString());
        ok = false;
    }
    return ok;
}

// Special files (devices, pipes) cannot be replaced by a new file: they are written to.
Bool WriteSpecialFile(const char *pathName, const char *data, size_t size)
{
    FILE *stream = fopen(pathName, "we");
    if (stream == NULL) {
        AppendOpenFailure(pathName, errno);
        return FALSE;
    }
    return WriteStream(pathName, stream, data, size);
}

// Writes the bytes to a new file beside the target, syncs it and renames it over the
// target: at any moment the target is either the old file or the new one, whole.
Bool ReplaceFile(const char *pathName, const char *data, size_t size)
{
    std::string target = ResolveTarget(pathName);
    struct stat old;
    bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        AppendOpenFailure(pathName, EISDIR);
        return FALSE;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        return WriteSpecialFile(pathName, data, size);
    }
    // Replacing the file must not get round a file that may not be written.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        AppendOpenFailure(pathName, errno);
        return FALSE;
    }

    std::string tempName;
    int fd = CreateTempBeside(target, &tempName);
    if (fd < 0) {
        AppendOpenFailure(pathName, errno);
        return FALSE;
    }
    if (exists) {
        // Best effort: the new file keeps the old one's permissions and owner.
        (void)!fchown(fd, old.st_uid, old.st_gid);
        (void)!fchmod(fd, old.st_mode & 07777);
    }
    FILE *stream = fdopen(fd, "w");
    if (stream == NULL) {
        int error = errno;
        close(fd);
        unlink(tempName.c_str());
        AppendOpenFailure(pathName, error);
        return FALSE;
    }

    bool ok = WriteStream(pathName, stream, data, size);
    // The new file takes the target's name durably: synced, renamed, the folder synced.
    if (ok && !File_ReplaceEx(target.c_str(), tempName.c_str(), FALSE)) {
        int error = errno;
        if (error == EPERM || error == EACCES || error == EROFS) {
            AppendOpenFailure(pathName, error);
        } else {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.write)Error writing to configuration file "
                       "\"%s\": %s.\n",
                       pathName, Err_Errno2String(error));
        }
        ok = false;
    }
    if (!ok) {
        unlink(tempName.c_str());
        return FALSE;
    }
    return TRUE;
}

}  // namespace

Bool Dictionary_WriteToBuffer(Dictionary *dict, Bool enableEncrypt, char **buffer, size_t *size)
{
    DictionaryLock lock(dict);
    return WriteToBufferLocked(dict, enableEncrypt, buffer, size);
}

Bool Dictionary_Write(Dictionary *dict, const char *pathName)
{
    char *text;
    size_t size;
    {
        DictionaryLock lock(dict);
        if (!WriteToBufferLocked(dict, TRUE, &text, &size)) {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.export)Error exporting dictionary to "
                       "buffer.\n");
            return FALSE;
        }
    }
    Bool ok = ReplaceFile(pathName, text, size - 1);
    free(text);
    return ok;
}

Bool Dictionary_WriteSync(Dictionary *dict, const char *pathName)
{
    return Dictionary_Write(dict, pathName);
}

// The caller's descriptor can only be rewritten in place; every failure is reported.
Bool Dictionary_WriteFile(Dictionary *dict, FileIODescriptor *file)
{
    char *text;
    size_t size;
    {
        DictionaryLock lock(dict);
        if (!WriteToBufferLocked(dict, TRUE, &text, &size)) {
            Msg_Append(MSG_MAGIC
                       "(msg.dictionary.writefile.export)Error exporting dictionary to "
                       "buffer.\n");
            return FALSE;
        }
    }
    const char *fileName = FileIO_Filename(file) != NULL ? FileIO_Filename(file) : "";
    FILE *stream = FileIO_DescriptorToStream(file, TRUE);
    if (stream == NULL) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.writefile.descToStream)Error converting descriptor "
                   "of open file \"%s\": %s.\n",
                   fileName, Err_ErrString());
        free(text);
        return FALSE;
    }
    bool ok = false;
    if (fseek(stream, 0, SEEK_SET) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.writefile.seek)Error seeking configuration file "
                   "\"%s\":%s.\n",
                   fileName, Err_ErrString());
    } else if (ftruncate(fileno(stream), 0) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.writefile.truncate)Error truncating configuration "
                   "file \"%s\":%s.\n",
                   fileName, Err_ErrString());
    } else if (fwrite(text, 1, size - 1, stream) != size - 1) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.writefile.write)Error writing to configuration "
                   "file \"%s\": %s.\n",
                   fileName, Err_ErrString());
    } else if (fflush(stream) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.writefile.flush)Error flushing configuration file "
                   "\"%s\": %s.\n",
                   fileName, Err_ErrString());
    } else if (fsync(fileno(stream)) != 0) {
        Msg_Append(MSG_MAGIC
                   "(msg.dictionary.writefile.sync)Error syncing configuration file "
                   "\"%s\": %s.\n",
                   fileName, Err_ErrString());
    } else {
        ok = true;
    }
    // Nothing is left buffered after a failure: the file was already reported as failed.
    fclose(stream);
    free(text);
    return ok;
}
