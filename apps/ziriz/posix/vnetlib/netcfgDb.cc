// The networking database: a journal of record lines in one text file, loaded into a cache of
// hash tables; changes are appended as they happen and the file is rewritten compactly when a
// changed cache is unloaded.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictionary.h"
#include "file.h"
#include "fileLock.h"
#include "msg.h"
#include "str.h"
#include "strutil.h"
#include "utilMisc.h"
#include "vnetlibInt.h"

// The cache that the public calls use when they are given a NULL database; VNLNetCfgLoad fills it
// and VNLNetCfgUnload clears it.
VNLNetworkConfigurationDB *netCfgDB = NULL;

namespace {

// The highest major version that is accepted, and the version written into new headers.
const uint32 kMajorVersion = 1;
const uint32 kMinorVersion = 0;
// Longest line accepted, in bytes without the line end; a longer one makes the whole load fail.
const size_t kMaxLine = 1024;
const uint32 kHashBuckets = 512;

// Maps the keyword that starts a line to its record type and parser. The add and remove forms of a
// record share one parser, which tells them apart by the type passed to it. A new record type also
// needs a case in NetCfgFormatRecord and, to survive a rewrite, a step in NetCfgWriteDatabaseFile.
const ConfigRecordStruct configRecordTypes[] = {
    {"answer", NETCFGKEY_ANSWER_ENUM, 7, DictRecordParseFunct},
    {"remove_answer", NETCFGKEY_REMOVE_ENUM, 14, DictRecordParseFunct},
    {"add_nat_portfwd", NETCFGKEY_ADD_NAT_PORTFWD_ENUM, 16, NatFwdRecordParseFunct},
    {"remove_nat_portfwd", NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM, 19, NatFwdRecordParseFunct},
    {"add_dhcp_mac_to_ip", NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM, 19, DhcpMacRecordParseFunct},
    {"remove_dhcp_mac_to_ip", NETCFGKEY_REMOVE_DHCP_MAC_TO_IP_ENUM, 22, DhcpMacRecordParseFunct},
    {"add_bridge_mapping", NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM, 19, BridgeMappingRecordParseFunct},
    {"remove_bridge_mapping", NETCFGKEY_REMOVE_BRIDGE_MAPPING_ENUM, 22,
     BridgeMappingRecordParseFunct},
};

// Backups and databases carry different words, so that one is not taken for the other when the
// header is read.
const char *HeaderWord(bool backup)
{
    return backup ? "BACKUP_VERSION" : "VERSION";
}

// Given to the answer table as its free function, so deleting an entry or freeing the table
// releases both strings too. Pointers into an entry end with it.
void FreeDictEntry(void *data)
{
    NetworkConfigDictionaryEntry *entry = (NetworkConfigDictionaryEntry *)data;
    free(entry->key);
    free(entry->value);
    free(entry);
}

// Finds the entry without regard to the case of the key. The table is created by the first
// insertion, so a missing table just means there are no answers. The entry stays owned by the
// table.
NetworkConfigDictionaryEntry *FindAnswer(VNLNetworkConfigurationDB *db, const char *key)
{
    void *data;
    if (db->dictHash == NULL || !HashTable_Lookup(db->dictHash, key, &data)) {
        return NULL;
    }
    return (NetworkConfigDictionaryEntry *)data;
}

const char *ErrnoText(int err)
{
    // The lock calls report error 0 when no token came back because the wait ran out.
    return err == 0 ? "timed out" : strerror(err);
}

// Parses "major[,minor]" of a header; limit is the highest major accepted.
bool ParseVersionString(const char *text, uint32 limit, uint32 *major, uint32 *minor)
{
    // "1,0" gives major 1 and minor 0, and "1" alone gives the same since the minor defaults to
    // "0". "2,0" is refused with a limit of 1. The minor has to be a number but is not limited.
    std::string majorText = text;
    std::string minorText = "0";
    size_t comma = majorText.find(',');
    if (comma != std::string::npos) {
        minorText = majorText.substr(comma + 1);
        majorText.resize(comma);
    }
    if (!VNLParseUint(majorText.c_str(), major)) {
        VNLLog(LOG_ERR, __func__, "Cannot parse major version of database file, aborting parsing");
        return false;
    }
    if (!VNLParseUint(minorText.c_str(), minor)) {
        VNLLog(LOG_ERR, __func__,
               "Cannot parse or invalid minor version of database file, aborting parsing");
        return false;
    }
    if (*major > limit) {
        VNLLog(LOG_ERR, __func__, "Unsupported major version, supported: %u, actual: %d", limit,
               (int)*major);
        return false;
    }
    return true;
}

enum LineStatus { LINE_OK, LINE_EOF, LINE_ERROR };

// One line without its end; lines over kMaxLine bytes are read errors.
LineStatus ReadLine(FILE *stream, std::string *line)
{
    char *buf = NULL;
    size_t count = 0;
    // Cleared so that an error left by an earlier call is not reported as the reason for this one.
    errno = 0;
    // The read limit is four times the accepted length, 4096 bytes against 1024. A line of 2000
    // bytes is thus read whole and then refused by the length check below.
    StdIO_Status status = StdIO_ReadNextLine(stream, &buf, 4 * kMaxLine, &count);
    if (status == StdIO_EOF) {
        return LINE_EOF;
    }
    if (status == StdIO_Error || count > kMaxLine) {
        free(buf);
        // An overlong line sets no errno of its own, and neither may a reader error; both get
        // E2BIG so that the callers' strerror text has something to say.
        if (errno == 0 || status != StdIO_Error) {
            errno = E2BIG;
        }
        return LINE_ERROR;
    }
    line->assign(buf, count);
    free(buf);
    return LINE_OK;
}

const ConfigRecordStruct *FindRecordType(const std::string &keyword)
{
    // Compares whole keywords without regard to case, so "ANSWER" works like "answer" while
    // "answers" is unknown.
    for (const ConfigRecordStruct &row : configRecordTypes) {
        if (strcasecmp(row.string, keyword.c_str()) == 0) {
            return &row;
        }
    }
    return NULL;
}

// Parses one line into the cache. A bad line is logged and skipped instead of ending the load, so
// one damaged record does not cost the others.
void ApplyLine(VNLNetworkConfigurationDB *db, const std::string &line, uint32 lineNo)
{
    // The parsers take C strings and would see such a line cut off at the NUL, so it is refused
    // whole.
    bool hasNul = line.find('\0') != std::string::npos;
    // Leading spaces are skipped. A line that is empty or all spaces has no start and is logged as
    // a failed record.
    size_t start = line.find_first_not_of(' ');
    bool ok = false;
    if (!hasNul && start != std::string::npos) {
        size_t end = line.find(' ', start);
        // For "  answer A b" the start is 2 and the end is 8, which gives the keyword "answer" and
        // the arguments "A b". Without a space after the keyword, the rest of the line is the
        // keyword and the arguments are empty.
        std::string keyword = line.substr(start, end == std::string::npos ? end : end - start);
        const ConfigRecordStruct *row = FindRecordType(keyword);
        if (row == NULL) {
            return;  // unknown records are ignored
        }
        std::string args = end == std::string::npos ? "" : line.substr(end + 1);
        ok = row->parseFunct(db, row->type, args.c_str());
    }
    if (!ok) {
        VNLLog(LOG_ERR, "NetCfgReadRecords", "Failed to parse record at line #: %u, data: %s",
               lineNo, line.c_str());
    }
}

// Reads the header line of a database file; *legacy when the first line is not one.
bool ReadHeader(VNLNetworkConfigurationDB *db, FILE *stream, bool *empty, bool *legacy)
{
    std::string line;
    *empty = *legacy = false;
    LineStatus status = ReadLine(stream, &line);
    if (status == LINE_EOF) {
        *empty = true;
        // An empty file is no error here; the caller decides, as it is accepted for a backup but
        // not for a database.
        return true;
    }
    if (status == LINE_ERROR) {
        VNLLog(LOG_ERR, "VNLNetCfgLoad", "Error while reading database file, error: %s",
               strerror(errno));
        return false;
    }
    size_t eq = line.find('=');
    // The whole text before '=' has to equal the word for this kind of file. Anything else is
    // treated as a legacy file of version 0,0.
    if (eq == std::string::npos || line.compare(0, eq, HeaderWord(db->backupFile)) != 0) {
        VNLLog(LOG_INFO, "VNLNetCfgLoad",
               "Version line not found in database file, defaulting to legacy version");
        *legacy = true;
        db->dbFileMajorVersion = db->dbFileMinorVersion = 0;
        // In a legacy file the first line is already a record, so the stream goes back to the
        // start for it to be read again.
        return fseek(stream, 0, SEEK_SET) == 0;
    }
    return ParseVersionString(line.c_str() + eq + 1, kMajorVersion, &db->dbFileMajorVersion,
                              &db->dbFileMinorVersion);
}

// Copies "bindir" of the product config into the cache as the answer BINDIR. A missing file or
// value is tolerated; *failed is set just when the value cannot be stored.
void LoadProductConfig(VNLNetworkConfigurationDB *db, bool *failed)
{
    char path[VNL_MAX_PATH * 2];
    *failed = false;
    if (!VNLGetFileName(0, PRODUCT_FILE_CONFIG, path, sizeof path)) {
        return;
    }
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_LoadWithDefaultEncoding(dict, path, 18, STRING_ENCODING_DEFAULT)) {
        // The file is optional: the daemons are found without its "bindir".
        bool missing = access(path, F_OK) != 0 && errno == ENOENT;
        const char *pending = Msg_GetMessages();
        VNLLog(missing ? LOG_INFO2 : LOG_WRN, "VNLNetCfgLoad",
               "Failed to load product config file: %s, error: %s", path,
               pending == NULL ? "" : pending);
        // Drops the messages of the failed load, which have been logged by now and would otherwise
        // stay pending for a later reader.
        Msg_Reset(FALSE);
    } else {
        const char *bindir = Dictionary_GetAsString(dict, "bindir");
        if (bindir == NULL) {
            VNLLog(LOG_INFO2, "VNLNetCfgLoad", "Value not found for bindir");
        } else if (!NetCfgHashAddAnswer(db, "BINDIR", bindir)) {
            VNLLog(LOG_ERR, "VNLNetCfgLoad", "Failed to insert value of bindir");
            *failed = true;
        }
    }
    Dictionary_Free(dict);
}

// Closes the file, gives back a lock still held and frees the cache, in that order: unlocking
// needs fileName, which NetCfgFreeCache frees. The pointer is invalid afterwards.
void ReleaseCache(VNLNetworkConfigurationDB *db)
{
    if (db->file != NULL) {
        fclose(db->file);
        db->file = NULL;
    }
    if (db->lockToken != NULL) {
        FileLock_Unlock(db->fileName, db->lockToken);
        db->lockToken = NULL;
    }
    NetCfgFreeCache(db);
}

// Common exit for load errors once the lock is taken. It destroys the cache and returns false, so
// callers can return its result directly and must not touch the cache again.
bool LoadFailure(VNLNetworkConfigurationDB *db, const char *dbFile)
{
    VNLLog(LOG_ERR, "VNLNetCfgLoad", "Failed to load database cache with contents of file: %s",
           dbFile);
    ReleaseCache(db);
    return false;
}

// Writes the line; the stream is positioned at the end first, so that records appended by
// other processes in between are kept.
bool AppendToStream(FILE *file, const char *line)
{
    size_t len = strlen(line);
    // The seek also allows the switch from reading to writing, which C requires on a stream opened
    // for both. The flush makes a write error show up here and not at some later call.
    return fseek(file, 0, SEEK_END) == 0 && fwrite(line, 1, len, file) == len &&
           fflush(file) == 0;
}

// A line break inside a key or value would start a record of its own when the file is read back,
// and a space in a key would move the rest into the value. A NULL value passes, for removals; a
// caller that needs a value checks that itself.
bool LineSafeArguments(const char *key, const char *value, const char *function)
{
    if (!NetCfgIsLineSafe(key, TRUE) || (value != NULL && !NetCfgIsLineSafe(value, FALSE))) {
        VNLLog(LOG_ERR, function, "Invalid key or value");
        return false;
    }
    return true;
}

// Sets an answer in the table and then in the file. Replacing a value appends two lines,
// "remove_answer KEY" and "answer KEY value", so a replay of the file ends with the new one. If a
// step fails, the earlier state is put back and FALSE is returned.
Bool AddAnswerStringInt(VNLNetworkConfigurationDB *db, const char *key, const char *value,
                        bool restoring)
{
    NetworkConfigDictionaryEntry *old = FindAnswer(db, key);
    // Copied now because NetCfgHashAddAnswer frees the old text, which is needed again if the
    // change has to be undone.
    std::string oldValue = old != NULL ? old->value : "";
    bool hadOld = old != NULL;
    // Borrows the caller's strings just for formatting; it never enters the table and is not
    // freed.
    NetworkConfigDictionaryEntry addEntry = {0, NULL, (char *)key, (char *)value};
    char *addLine = NetCfgFormatRecord(NETCFGKEY_ANSWER_ENUM, &addEntry);
    char *removeLine = hadOld ? NetCfgFormatRecord(NETCFGKEY_REMOVE_ENUM, &addEntry) : NULL;
    bool ok = false;
    // Both lines are formatted before anything is changed, so running out of memory here leaves
    // table and file as they were.
    if (addLine == NULL || (hadOld && removeLine == NULL)) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failed: a: %p, d: %p, o: %p", addLine,
               removeLine, (void *)old);
    } else if (!NetCfgHashAddAnswer(db, key, value)) {
        VNLLog(LOG_ERR, __func__, "Failed to add %s:%s to hash table", key, value);
    } else if (hadOld && !NetCfgAppendLine(db, removeLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove: %s from database file, error: %s", key,
               strerror(errno));
    } else if (!NetCfgAppendLine(db, addLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to write to %s:%s to database file, error: %s", key,
               value, strerror(errno));
    } else {
        ok = true;
    }
    free(addLine);
    free(removeLine);
    // A restoring call stops here even when it fails; otherwise a file that cannot be written
    // would make the function call itself without end.
    if (ok || restoring) {
        return ok;
    }
    if (hadOld) {
        // Writing the old value back also appends to the file, which cancels a remove line that
        // may already have been written.
        if (!AddAnswerStringInt(db, key, oldValue.c_str(), true)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous values %s:%s", key,
                   oldValue.c_str());
        }
    } else if (FindAnswer(db, key) != NULL && !NetCfgHashRemoveAnswer(db, key)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove newly added record, %s:%s", key, value);
    }
    return FALSE;
}

// Writes the answers to the stream of the context's database, not to that of db, which is just the
// source.
bool WriteAnswers(VNLNetworkConfigurationDB *db, NetCfgFormatterContext *ctx)
{
    std::vector<NetworkConfigDictionaryEntry *> answers;
    if (db->dictHash != NULL) {
        void **items = NULL;
        size_t count = 0;
        HashTable_ToArray(db->dictHash, &items, &count);
        if (count > 0 && items == NULL) {
            VNLLog(LOG_ERR, "NetCfgWriteDatabaseFile", "Failed to create array of records of type: %u",
                   (unsigned)NETCFGKEY_ANSWER_ENUM);
            return false;
        }
        for (size_t i = 0; i < count; i++) {
            answers.push_back((NetworkConfigDictionaryEntry *)items[i]);
        }
        // Frees the array alone; the entries still belong to the table, and the vector keeps
        // pointers to them.
        free(items);
    }
    // The table has no useful order. Sorting by key gives the same file for the same answers,
    // whatever the order in which they were added.
    std::sort(answers.begin(), answers.end(),
              [](auto *a, auto *b) { return strcmp(a->key, b->key) < 0; });
    ctx->recordType = NETCFGKEY_ANSWER_ENUM;
    for (NetworkConfigDictionaryEntry *entry : answers) {
        if (NetCfgWriteRecordToConfig(entry->key, entry, ctx) != 0) {
            return false;
        }
    }
    VNLLog(LOG_INFO, "NetCfgWriteDatabaseFile", "Records of type: %u, count %zu written to database file",
           (unsigned)NETCFGKEY_ANSWER_ENUM, answers.size());
    return true;
}

// Does for one of the other record types what WriteAnswers does for answers; NetCfgSortedRecords
// delivers them in order.
bool WriteRecords(VNLNetworkConfigurationDB *db, NetCfgFormatterContext *ctx, RecordTypeEnum type)
{
    void **items = NULL;
    size_t count = 0;
    if (!NetCfgSortedRecords(db, type, &items, &count)) {
        VNLLog(LOG_ERR, "NetCfgWriteDatabaseFile", "Failed to create array of records of type: %u",
               (unsigned)type);
        return false;
    }
    ctx->recordType = type;
    bool ok = true;
    for (size_t i = 0; ok && i < count; i++) {
        // Stops at the first failure, because the caller discards the whole text in that case.
        ok = NetCfgWriteRecordToConfig(NULL, items[i], ctx) == 0;
    }
    free(items);
    if (!ok) {
        VNLLog(LOG_ERR, "NetCfgWriteDatabaseFile", "Failed to write record of type: %u to  database file",
               (unsigned)type);
        return false;
    }
    VNLLog(LOG_INFO, "NetCfgWriteDatabaseFile", "Records of type: %u, count %zu written to database file",
           (unsigned)type, count);
    return true;
}

// The database rewritten whole: written beside the file and put in its place.
void RewriteFile(VNLNetworkConfigurationDB *db)
{
    // A failure is logged and not passed on: the old file with its appended lines is still there
    // and holds the same changes.
    if (!NetCfgWriteDatabaseFile(db, db->fileName, FALSE)) {
        VNLLog(LOG_ERR, "VNLNetCfgUnload", "Failed to write to temp database file: %s",
               db->fileName);
    } else {
        VNLLog(LOG_INFO, "VNLNetCfgUnload", "Rewrote database file: %s", db->fileName);
    }
}

}  // namespace

VNLNetworkConfigurationDB *NetCfgCache(VNLNetworkConfigurationDB *db)
{
    // A NULL argument selects the shared cache, which is itself NULL before a load, so callers
    // have to check the result.
    return db != NULL ? db : netCfgDB;
}

// Tells whether text can stand in a record line. A word, such as a key, must not be empty or
// contain spaces or control characters. Other text may hold spaces and may be empty, but no line
// breaks. NULL is refused for both.
Bool NetCfgIsLineSafe(const char *text, Bool isWord)
{
    if (text == NULL || (isWord && text[0] == '\0')) {
        return FALSE;
    }
    for (const char *p = text; *p != '\0'; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '\n' || c == '\r' || (isWord && (c == ' ' || iscntrl(c)))) {
            return FALSE;
        }
    }
    return TRUE;
}

VNLNetworkConfigurationDB *NetCfgAllocCache(void)
{
    // Zeroed memory is a valid empty cache: no file, no lock, and tables that are created when
    // first needed.
    return (VNLNetworkConfigurationDB *)calloc(1, sizeof(VNLNetworkConfigurationDB));
}

// Frees the tables and the name but neither closes the file nor releases the lock; ReleaseCache
// does that first. NULL is accepted.
void NetCfgFreeCache(VNLNetworkConfigurationDB *db)
{
    if (db == NULL) {
        return;
    }
    NetCfgFreeRecordTables(db);
    if (db->dictHash != NULL) {
        HashTable_Free(db->dictHash);
    }
    free(db->fileName);
    free(db);
}

// Adds or replaces an answer in memory only. Both strings are copied, and on failure the table
// keeps its earlier content. Loading uses this directly, while changes that must last go through
// AddAnswerStringInt.
Bool NetCfgHashAddAnswer(VNLNetworkConfigurationDB *db, const char *key, const char *value)
{
    if (db->dictHash == NULL) {
        db->dictHash = HashTable_Alloc(kHashBuckets, HASH_KEY_STRING_NOCASE | HASH_FLAG_COPY_KEY,
                                       FreeDictEntry);
    }
    NetworkConfigDictionaryEntry *old = FindAnswer(db, key);
    // Copied before the old value is freed, so a failed copy loses nothing and value may even
    // point to the old text.
    char *copy = strdup(value);
    if (copy == NULL) {
        return FALSE;
    }
    if (old != NULL) {  // the key text of the first insertion stays
        free(old->value);
        old->value = copy;
        return TRUE;
    }
    NetworkConfigDictionaryEntry *entry =
        (NetworkConfigDictionaryEntry *)calloc(1, sizeof *entry);
    if (entry == NULL || (entry->key = strdup(key)) == NULL) {
        free(entry);
        free(copy);
        return FALSE;
    }
    entry->value = copy;
    // The table takes the entry over only when the insertion succeeds; otherwise it is freed here.
    if (!HashTable_Insert(db->dictHash, key, entry)) {
        FreeDictEntry(entry);
        return FALSE;
    }
    return TRUE;
}

// Returns FALSE when the key is absent, so callers that treat this as success look first. The
// entry is freed, and pointers to its key and value become invalid.
Bool NetCfgHashRemoveAnswer(VNLNetworkConfigurationDB *db, const char *key)
{
    return db->dictHash != NULL && HashTable_Delete(db->dictHash, key);
}

// Appends one finished line, which has to bring its own line end. It fails without an open file.
Bool NetCfgAppendLine(VNLNetworkConfigurationDB *db, const char *line)
{
    if (db->file == NULL || !AppendToStream(db->file, line)) {
        return FALSE;
    }
    // Set after a successful write; VNLNetCfgUnload rewrites the file only when it is set.
    db->modified = true;
    return TRUE;
}

// Replays the lines in file order, so a later record overrides or removes an earlier one. Only a
// read error or an overlong line gives FALSE; bad records do not. The first line number serves the
// log messages.
Bool NetCfgReadRecords(VNLNetworkConfigurationDB *db, FILE *stream, uint32 firstLine)
{
    std::string line;
    for (uint32 lineNo = firstLine;; lineNo++) {
        LineStatus status = ReadLine(stream, &line);
        if (status == LINE_EOF) {
            return TRUE;
        }
        if (status == LINE_ERROR) {
            VNLLog(LOG_ERR, "VNLNetCfgLoad", "Error while reading database file, error: %s",
                   strerror(errno));
            return FALSE;
        }
        ApplyLine(db, line, lineNo);
    }
}

// Handles both answer forms. The key ends at the first space and the rest is the value, spaces
// included: "KEY one two" gives the value "one two".
Bool DictRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type, const char *args)
{
    const char *space = strchr(args, ' ');
    std::string key = space == NULL ? args : std::string(args, space - args);
    if (key.empty()) {
        VNLLog(LOG_WRN, __func__, "Failed to extract key");
        return FALSE;
    }
    if (type == NETCFGKEY_REMOVE_ENUM) {
        // Removing something that is not there counts as done, because the state the record asks
        // for already holds.
        if (db->dictHash == NULL) {
            VNLLog(LOG_WRN, __func__, "Cannot delete from empty hash table");
            return TRUE;
        }
        if (FindAnswer(db, key.c_str()) != NULL && !NetCfgHashRemoveAnswer(db, key.c_str())) {
            VNLLog(LOG_WRN, __func__, "Failed to %s hash table", "remove from");
            return FALSE;
        }
        return TRUE;
    }
    // An answer needs a value; "KEY" and "KEY " are both refused.
    if (space == NULL || space[1] == '\0') {
        VNLLog(LOG_WRN, __func__, "Empty value for key");
        return FALSE;
    }
    if (!NetCfgHashAddAnswer(db, key.c_str(), space + 1)) {
        VNLLog(LOG_WRN, __func__, "Failed to %s hash table", "add to");
        return FALSE;
    }
    return TRUE;
}

// Builds a complete cache before it is handed out, so on failure the caller's pointer and the
// shared cache stay untouched. With db NULL the shared cache is filled, and a second such call
// returns TRUE without reading anything.
Bool VNLNetCfgLoad(const char *dbFile, VNLNetworkConfigurationDB **db, Bool backupFile)
{
    if (db == NULL && netCfgDB != NULL) {
        VNLLog(LOG_WRN, __func__, "Network configuration database cache is already loaded");
        return TRUE;
    }
    if (dbFile == NULL || !VNLFileExists(0, CUSTOM_FILENAME, dbFile)) {
        VNLLog(LOG_ERR, __func__, "Import file does not exist");
        return FALSE;
    }
    VNLNetworkConfigurationDB *cache = NetCfgAllocCache();
    if (cache == NULL || (cache->fileName = strdup(dbFile)) == NULL) {
        NetCfgFreeCache(cache);
        return FALSE;
    }
    int err = 0;
    // Keeps other processes that use this lock from changing the file during the read. It is
    // released once the records are in; later changes need VNLNetCfgLockConfig if they are to be
    // protected.
    cache->lockToken = FileLock_Lock(dbFile, FALSE, VNL_LOCK_WAIT_MS, &err);
    if (cache->lockToken == NULL) {
        VNLLog(LOG_ERR, __func__, "Failed to lock config database file, error: %s", ErrnoText(err));
        NetCfgFreeCache(cache);
        return FALSE;
    }
    cache->backupFile = backupFile;
    // A database stays open for appending, a backup is just read, so appending to a cache loaded
    // from one fails. The "e" closes the file in programs started by exec.
    cache->file = fopen(dbFile, backupFile ? "re" : "r+e");
    if (cache->file == NULL) {
        return LoadFailure(cache, dbFile);
    }
    // Without a buffer, appended lines go to the file at once and reads do not come from old
    // buffered data.
    if (!backupFile && setvbuf(cache->file, NULL, _IONBF, 0) != 0) {
        VNLLog(LOG_ERR, __func__, "Unable to set stream to unbuffered IO, error: %s", strerror(errno));
        return LoadFailure(cache, dbFile);
    }
    bool empty;
    bool legacy;
    if (!ReadHeader(cache, cache->file, &empty, &legacy)) {
        return LoadFailure(cache, dbFile);
    }
    if (empty && !backupFile) {
        VNLLog(LOG_ERR, __func__, "Database file cannot be empty, aborting");
        return LoadFailure(cache, dbFile);
    }
    VNLLog(LOG_INFO, __func__, "Database file, Major version: %u, Minor version: %u",
           cache->dbFileMajorVersion, cache->dbFileMinorVersion);
    // Line numbers start at 1 for a legacy file, whose first line is read again as a record, and
    // at 2 after a header.
    if (!empty && !NetCfgReadRecords(cache, cache->file, legacy ? 1 : 2)) {
        return LoadFailure(cache, dbFile);
    }
    err = FileLock_Unlock(dbFile, cache->lockToken);
    // Cleared before the error check, so that ReleaseCache does not unlock a second time with a
    // used token.
    cache->lockToken = NULL;
    if (err != 0) {
        VNLLog(LOG_ERR, __func__, "Failed to unlock database file: %s, error: %s", dbFile,
               strerror(err));
        return LoadFailure(cache, dbFile);
    }
    bool productFailed;
    // Comes after the records, so the product's own setting wins over one stored in the file.
    LoadProductConfig(cache, &productFailed);
    if (productFailed) {
        return LoadFailure(cache, dbFile);
    }
    *(db != NULL ? db : &netCfgDB) = cache;
    VNLLog(LOG_INFO, __func__, "Database cache loaded with contents of file: %s", dbFile);
    return TRUE;
}

// Frees the cache and sets the caller's pointer, or the shared one, to NULL. A cache that is not
// loaded counts as success, and so does a rewrite that failed.
Bool VNLNetCfgUnload(VNLNetworkConfigurationDB **db, Bool rewriteDBFile)
{
    VNLNetworkConfigurationDB **target = db != NULL ? db : &netCfgDB;
    VNLNetworkConfigurationDB *cache = *target;
    if (cache == NULL) {
        VNLLog(LOG_INFO, __func__, "Requested cache is not loaded");
        return TRUE;
    }
    // Closed before the rewrite, which replaces the file; the stream would go on referring to the
    // old one.
    if (cache->file != NULL) {
        fclose(cache->file);
        cache->file = NULL;
    }
    // The rewrite drops removed and overridden records that the appended lines have left behind.
    // An unchanged file is not touched.
    if (rewriteDBFile && cache->modified) {
        RewriteFile(cache);
    }
    // A lock still held is released here, after the rewrite and not before it.
    ReleaseCache(cache);
    *target = NULL;
    return TRUE;
}

// Takes the lock for a series of changes and keeps its token in the cache. Locks do not nest: a
// second call on the same cache returns FALSE and leaves the first lock in place.
Bool VNLNetCfgLockConfig(VNLNetworkConfigurationDB *db)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL) {
        VNLLog(LOG_ERR, __func__, "Database cache is not loaded");
        return FALSE;
    }
    if (cache->lockToken != NULL) {
        VNLLog(LOG_INFO, __func__, "Database file is already locked");
        return FALSE;
    }
    int err = 0;
    cache->lockToken = FileLock_Lock(cache->fileName, FALSE, VNL_LOCK_WAIT_MS, &err);
    if (cache->lockToken == NULL) {
        VNLLog(LOG_ERR, __func__, "Failed to lock config file, file: %s, error: %s", cache->fileName,
               ErrnoText(err));
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "Database file locking success");
    return TRUE;
}

// Returns TRUE when nothing is locked or loaded, so it can be called unconditionally during
// cleanup.
Bool VNLNetCfgUnlockConfig(VNLNetworkConfigurationDB *db)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL || cache->lockToken == NULL) {
        VNLLog(LOG_INFO, __func__, "Config file is not currently locked");
        return TRUE;
    }
    int err = FileLock_Unlock(cache->fileName, cache->lockToken);
    // Forgotten even if unlocking failed, so the cache counts as unlocked and a later lock call
    // can try afresh.
    cache->lockToken = NULL;
    if (err != 0) {
        VNLLog(LOG_ERR, __func__, "Failed to unlock database file: %s, error: %s", cache->fileName,
               strerror(err));
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "Config file unlocking success");
    return TRUE;
}

// Looks at the header alone, without lock or cache. It is stricter than VNLNetCfgLoad: a file
// without a VERSION line is refused here, not taken as legacy, and so is a backup.
Bool VNLNetCfgCheckVersion(const char *dbFile)
{
    FILE *stream = dbFile == NULL ? NULL : fopen(dbFile, "re");
    if (stream == NULL) {
        VNLLog(LOG_ERR, __func__, "Unable to open network configuration database file, error: %s",
               strerror(errno));
        return FALSE;
    }
    std::string line;
    LineStatus status = ReadLine(stream, &line);
    fclose(stream);
    if (status == LINE_ERROR) {
        VNLLog(LOG_ERR, __func__, "Failed to read version number, error: %s", strerror(errno));
        return FALSE;
    }
    size_t eq = line.find('=');
    if (status == LINE_EOF || eq == std::string::npos || line.compare(0, eq, "VERSION") != 0) {
        VNLLog(LOG_ERR, __func__, "Cannot find version in database file");
        return FALSE;
    }
    uint32 major;
    uint32 minor;
    return ParseVersionString(line.c_str() + eq + 1, kMajorVersion, &major, &minor);
}

// Creates a file that holds just its header, for example "VERSION=1,0". If it cannot be opened or
// written, it is deleted again, so no empty file is left for a later load to refuse.
Bool VNLNetCfgCreateDB(const char *fileName, Bool backup)
{
    const char *kind = backup ? "backup " : "";
    if (!VNLCreateFile(0, CUSTOM_FILENAME, fileName)) {
        VNLLog(LOG_ERR, __func__, "Failed to create file: %s", fileName);
        return FALSE;
    }
    FILE *stream = fopen(fileName, "we");
    if (stream == NULL) {
        VNLLog(LOG_ERR, __func__, "Failed to open file: %s, error: %s", fileName, strerror(errno));
        unlink(fileName);
        return FALSE;
    }
    bool written = fprintf(stream, "%s=%u,%u\n", HeaderWord(backup), kMajorVersion,
                           kMinorVersion) > 0;
    // fclose comes first in the expression so that the stream is closed in either case. Buffered
    // text may reach the disk only now, so its result counts as part of the write.
    written = fclose(stream) == 0 && written;
    if (!written) {
        VNLLog(LOG_ERR, __func__, "Failed to write intialization data into file: %serror: %s",
               fileName, strerror(errno));
        unlink(fileName);
        return FALSE;
    }
    VNLLog(LOG_INFO, __func__, "Created and initialized database %sfile: %s", kind, fileName);
    return TRUE;
}

// Turns a record into its line, with the line end; the caller frees the result. The entry is cast
// according to type, so the two have to match. NULL means an unknown type or no memory.
char *NetCfgFormatRecord(RecordTypeEnum type, const void *entry)
{
    switch (type) {
        case NETCFGKEY_ANSWER_ENUM:
        case NETCFGKEY_REMOVE_ENUM: {
            auto *e = (const NetworkConfigDictionaryEntry *)entry;
            return type == NETCFGKEY_ANSWER_ENUM ? Str_Asprintf(NULL, "answer %s %s\n", e->key, e->value)
                                                 : Str_Asprintf(NULL, "remove_answer %s\n", e->key);
        }
        case NETCFGKEY_ADD_NAT_PORTFWD_ENUM:
        case NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM: {
            auto *e = (const NATPortFwdEntry *)entry;
            const char *proto = e->tcp ? "tcp" : "udp";
            // A removal names just what identifies the rule, as in "remove_nat_portfwd 8 tcp
            // 2222"; the target address, port and description are left out.
            if (type == NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM) {
                return Str_Asprintf(NULL, "remove_nat_portfwd %u %s %u\n", e->vnet, proto,
                                    (unsigned)e->hostPort);
            }
            // The description is optional and brings its own space, so a rule without one does not
            // end in a blank.
            return Str_Asprintf(NULL, "add_nat_portfwd %u %s %u %s %u%s%s\n", e->vnet, proto,
                                (unsigned)e->hostPort, e->vmIP, (unsigned)e->vmPort,
                                e->description != NULL ? " " : "",
                                e->description != NULL ? e->description : "");
        }
        case NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM:
        case NETCFGKEY_REMOVE_DHCP_MAC_TO_IP_ENUM: {
            auto *e = (const DHCPMACToIPEntry *)entry;
            return type == NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM
                       ? Str_Asprintf(NULL, "add_dhcp_mac_to_ip %u %s %s\n", e->vnet, e->mac, e->ip)
                       : Str_Asprintf(NULL, "remove_dhcp_mac_to_ip %u %s\n", e->vnet, e->mac);
        }
        case NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM:
        case NETCFGKEY_REMOVE_BRIDGE_MAPPING_ENUM: {
            auto *e = (const BridgeMappingEntry *)entry;
            return type == NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM
                       ? Str_Asprintf(NULL, "add_bridge_mapping %s %d\n", e->adapter, e->vnet)
                       : Str_Asprintf(NULL, "remove_bridge_mapping %s\n", e->adapter);
        }
        default:
            return NULL;
    }
}

// Writes one entry to the file of the context's database. It returns 0 for success and -1 for
// failure, unlike the Bool functions around it; the first parameter is ignored.
int NetCfgWriteRecordToConfig(const char *, void *entry, void *context)
{
    NetCfgFormatterContext *ctx = (NetCfgFormatterContext *)context;
    if (ctx == NULL || ctx->db == NULL || ctx->db->file == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid formatter context parameter or invalid contents");
        return -1;
    }
    if (entry == NULL) {
        VNLLog(LOG_ERR, __func__, "Invalid configuration record data parameter");
        return -1;
    }
    if (ctx->recordType <= NETCFGKEY_ENUM_BASE_VALUE || ctx->recordType >= NETCFGKEY_ENUM_MAX_VALUE) {
        VNLLog(LOG_ERR, __func__, "Invalid record type: %u", ctx->recordType);
        return -1;
    }
    // LoadProductConfig sets this answer anew at each load; a stored copy could outlive a change
    // of the product's folder.
    if (ctx->recordType == NETCFGKEY_ANSWER_ENUM &&
        strcmp(((NetworkConfigDictionaryEntry *)entry)->key, "BINDIR") == 0) {
        return 0;  // known only in memory
    }
    char *line = NetCfgFormatRecord((RecordTypeEnum)ctx->recordType, entry);
    if (line == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failure, error: %s", strerror(ENOMEM));
        return -1;
    }
    // Marks the context's database as modified, not the cache the entry came from.
    bool ok = NetCfgAppendLine(ctx->db, line);
    if (!ok) {
        VNLLog(LOG_ERR, __func__, "Failed to write record to database file: %s", ctx->db->fileName);
    }
    free(line);
    return ok ? 0 : -1;
}

// The header and the records are composed in memory and written beside the file, which they
// then replace whole: a failure at any point leaves the file as it was.
Bool NetCfgWriteDatabaseFile(VNLNetworkConfigurationDB *db, const char *fileName, Bool backup)
{
    if (!VNLCreateFile(0, CUSTOM_FILENAME, fileName)) {
        VNLLog(LOG_ERR, __func__, "Failed to create/initialize database %sfile: %s",
               backup ? "backup " : "", fileName);
        return FALSE;
    }
    char *text = NULL;
    size_t size = 0;
    // Collects the text in memory, so an error while formatting is found before the file's
    // contents are replaced.
    FILE *stream = open_memstream(&text, &size);
    if (stream == NULL) {
        VNLLog(LOG_ERR, __func__, "Failed to open database file for writing, error: %s",
               strerror(errno));
        return FALSE;
    }
    // A bare database with nothing but a stream and a name. It lets the record writers, which go
    // through NetCfgAppendLine, write into memory while db is just read. The name is borrowed and
    // serves the error messages.
    VNLNetworkConfigurationDB target = {};
    target.file = stream;
    target.fileName = (char *)fileName;
    NetCfgFormatterContext ctx = {0, &target};
    bool ok = fprintf(stream, "%s=%u,%u\n", HeaderWord(backup), kMajorVersion, kMinorVersion) > 0 &&
              WriteAnswers(db, &ctx) && WriteRecords(db, &ctx, NETCFGKEY_ADD_NAT_PORTFWD_ENUM) &&
              WriteRecords(db, &ctx, NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM) &&
              WriteRecords(db, &ctx, NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM);
    // Closing is what makes text and size final, so it has to come before the replacement. It runs
    // even when a writer failed.
    ok = fclose(stream) == 0 && ok;
    if (ok && !File_ReplaceContents(fileName, text, size)) {
        VNLLog(LOG_ERR, __func__, "Failed to replace database file: %s, error: %s", fileName,
               strerror(errno));
        ok = false;
    }
    // The buffer belongs to this function and is freed after success and failure alike.
    free(text);
    return ok;
}

// Writes the cache as a backup, with the BACKUP_VERSION header. The two numbers are accepted but
// not used, so the export covers all networks.
Bool VNLNetCfgExportConfig(VNLNetworkConfigurationDB *db, const char *fileName, uint32, uint32)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL || fileName == NULL || !NetCfgWriteDatabaseFile(cache, fileName, TRUE)) {
        VNLLog(LOG_ERR, __func__, "Failed to write records to database file: %s",
               fileName == NULL ? "(null)" : fileName);
        return FALSE;
    }
    return TRUE;
}

// Hands out the cache's own string: the caller must not free it, and it is valid until the answer
// is changed or removed or the cache is unloaded. *value is left alone when there is no such
// answer.
Bool VNLNetCfgGetAnswerString(VNLNetworkConfigurationDB *db, const char *key, const char **value)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL) {
        VNLLog(LOG_ERR, __func__, "Database cache is not loaded");
        return FALSE;
    }
    NetworkConfigDictionaryEntry *entry = key == NULL ? NULL : FindAnswer(cache, key);
    if (entry == NULL) {
        return FALSE;
    }
    *value = entry->value;
    return TRUE;
}

Bool VNLNetCfgGetAnswerBool(VNLNetworkConfigurationDB *db, const char *key, Bool *value)
{
    const char *text;
    if (!VNLNetCfgGetAnswerString(db, key, &text)) {
        return FALSE;
    }
    *value = strcasecmp(text, "yes") == 0;
    return TRUE;
}

Bool VNLNetCfgGetAnswerInt32(VNLNetworkConfigurationDB *db, const char *key, int32 *value)
{
    const char *text;
    if (!VNLNetCfgGetAnswerString(db, key, &text)) {
        VNLLog(LOG_INFO, __func__, "Value not found for key: %s", key == NULL ? "(null)" : key);
        return FALSE;
    }
    // Empty text and text that begins with white space are refused before the conversion is tried.
    if (text[0] == '\0' || isspace((unsigned char)text[0]) || !StrUtil_StrToInt(value, text)) {
        VNLLog(LOG_ERR, __func__, "Failed to convert value to integer: %s = %s", key, text);
        return FALSE;
    }
    return TRUE;
}

// Checks the strings before anything is stored, since they become part of a line in the file.
Bool VNLNetCfgAddAnswerString(VNLNetworkConfigurationDB *db, const char *key, const char *value)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL) {
        VNLLog(LOG_ERR, __func__, "Database cache is not loaded");
        return FALSE;
    }
    if (!LineSafeArguments(key, value, __func__) || value == NULL) {
        return FALSE;
    }
    return AddAnswerStringInt(cache, key, value, false);
}

Bool VNLNetCfgAddAnswerInt32(VNLNetworkConfigurationDB *db, const char *key, int32 value)
{
    // Room enough for the longest value, "-2147483648", which takes 11 characters and the final
    // NUL.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return VNLNetCfgAddAnswerString(db, key, text);
}

Bool VNLNetCfgAddAnswerBool(VNLNetworkConfigurationDB *db, const char *key, Bool value)
{
    // Stays FALSE when the key has no answer, so setting FALSE on a missing key writes nothing and
    // still returns TRUE.
    Bool current = FALSE;
    if (NetCfgCache(db) != NULL && key != NULL) {
        VNLNetCfgGetAnswerBool(db, key, &current);
    }
    // Skips the write when the value would not change, which avoids needless lines in the file.
    // Both sides are compared as truth values, because a Bool may hold something other than 0 and
    // 1.
    if (NetCfgCache(db) != NULL && (current != FALSE) == (value != FALSE)) {
        return TRUE;
    }
    return VNLNetCfgAddAnswerString(db, key, value ? "yes" : "no");
}

// Removes the answer from the table and then appends the removal to the file. A key without an
// answer is a success and writes nothing.
Bool VNLNetCfgRemoveAnswer(VNLNetworkConfigurationDB *db, const char *key)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL) {
        VNLLog(LOG_ERR, __func__, "Database cache is not loaded");
        return FALSE;
    }
    if (!LineSafeArguments(key, NULL, __func__)) {
        return FALSE;
    }
    NetworkConfigDictionaryEntry *old = FindAnswer(cache, key);
    if (old == NULL) {
        return TRUE;
    }
    // Key and value are copied, and the line is formatted, while the entry still exists; the
    // deletion below frees it.
    std::string oldKey = old->key;
    std::string oldValue = old->value;
    char *line = NetCfgFormatRecord(NETCFGKEY_REMOVE_ENUM, old);
    if (line == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failed: d: %p, o: %p", (void *)line, (void *)old);
        return FALSE;
    }
    bool ok = false;
    if (!NetCfgHashRemoveAnswer(cache, key)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove \"%s\" from hash table", key);
    } else if (!NetCfgAppendLine(cache, line)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove \"%s\" in database file", key);
        // The file still holds the answer, so the table gets it back, with the key in its stored
        // spelling and not in the caller's.
        if (!NetCfgHashAddAnswer(cache, oldKey.c_str(), oldValue.c_str())) {
            VNLLog(LOG_ERR, __func__, "Restoring %s:%s failed in hash table", oldKey.c_str(),
                   oldValue.c_str());
        }
    } else {
        ok = true;
    }
    free(line);
    return ok;
}

// Stores a setting of one network under a composed key: network 8 and field "DHCP" give
// "VNET_8_DHCP". It changes the table only; nothing is appended to the file and the cache is not
// marked as modified.
Bool NetCfgUtilAddVnetRecord(VNLNetworkConfigurationDB *db, uint32 vnet, const char *field,
                             const char *value)
{
    char *key = Str_Asprintf(NULL, "VNET_%u_%s", vnet, field);
    if (key == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failure, error: %s", strerror(ENOMEM));
        return FALSE;
    }
    Bool ok = NetCfgHashAddAnswer(db, key, value);
    if (!ok) {
        VNLLog(LOG_ERR, __func__, "Failed to add dictionary type record to hash table");
    }
    free(key);
    return ok;
}
