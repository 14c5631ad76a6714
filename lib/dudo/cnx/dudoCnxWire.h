// The bytes two databases exchange over a pipe: sections of lines of tokens. A section is a
// header line (name, at most one argument), body lines and an end line that holds only the
// end-of-line token "\n". Paths in SCHEMA and TUPLES lines are compressed against the previous
// line's path. These are the pipe-level readers and writers; the connection steps that act on
// the sections are built on them.
#pragma once

#include "dudotypes.h"
#include "mempool.h"

struct DudoUpdateRecord;

#define DUDO_CNX_VERSION_MAJOR 1
#define DUDO_CNX_VERSION_MINOR 2

// Section bits, as a receiver names the sections it accepts.
enum {
    DUDO_SECTION_PUBLISH = 0x01,
    DUDO_SECTION_SUBSCRIBE = 0x02,
    DUDO_SECTION_SCHEMA = 0x04,
    DUDO_SECTION_TUPLES = 0x08,
    DUDO_SECTION_STATUS = 0x10,
    DUDO_SECTION_END = 0x20,
    DUDO_SECTION_VERSION = 0x80,
};

// Token limits of a receiver, as buffer sizes (the limit plus the terminator).
#define DUDO_CNX_NAME_SIZE 64
#define DUDO_CNX_ARG_SIZE 256
#define DUDO_CNX_END_PATH_SIZE 254
#define DUDO_CNX_SMALL_SIZE 16
#define DUDO_CNX_COUNT_SIZE 10
#define DUDO_CNX_NUMBER_SIZE 64
#define DUDO_CNX_PREV_PATH_SIZE 254
#define DUDO_CNX_LINE_PATH_SIZE 256
// Most enumeration tags a SCHEMA line may announce, far more than any schema of ours
// declares; a larger count is a bad token, refused before anything is allocated for it.
#define DUDO_CNX_MAX_ENUM_TAGS 65536

// "PUBLISH", ... for one section bit, NULL for anything else.
const char *DudoCnxSectionName(uint32 bit);

// Path compression. prevPath is a DUDO_CNX_PREV_PATH_SIZE buffer, emptied before the first
// line of every SCHEMA and TUPLES section.
DudoRet DudoCnxWritePath(IDudoPipe2 *pipe, char *prevPath, const char *path);
// DUDO_E_PIPE_BAD_TOKEN for a count that is not a plain decimal or passes the previous path,
// DUDO_E_BUFFER_TOO_SMALL when the joined path does not fit outSize or the previous-path buffer.
DudoRet DudoCnxReadPath(IDudoPipe2 *pipe, char *prevPath, char *out, size_t outSize);

// Drops tokens up to and including the next "\n"; an empty token is DUDO_E_PIPE_BAD_TOKEN.
DudoRet DudoCnxSkipLine(IDudoPipe2 *pipe);
// One token of at most 15 bytes that must be "\n".
DudoRet DudoCnxExpectEndOfLine(IDudoPipe2 *pipe);

// Reads a header line: the name, which must be one of the accepted sections
// (DUDO_E_PIPE_BAD_TOKEN otherwise, after the line is read), and the argument (empty when the
// line ends right after the name; extra tokens are dropped). arg is DUDO_CNX_ARG_SIZE bytes.
DudoRet DudoCnxReadHeader(IDudoPipe2 *pipe, uint32 accepted, uint32 *section, char *name,
                          char *arg);

// Writers: whole sections or lines, never a flush.
DudoRet DudoCnxWriteVersion(IDudoPipe2 *pipe);
DudoRet DudoCnxWriteStatus(IDudoPipe2 *pipe, DudoRet code);
DudoRet DudoCnxWritePublish(IDudoPipe2 *pipe);
// SUBSCRIBE or END: one line per path.
DudoRet DudoCnxWritePathSection(IDudoPipe2 *pipe, uint32 section, const char *const *paths,
                                size_t count);
// The header of a SCHEMA or TUPLES section; its lines follow, then DudoCnxWriteEndOfLine.
DudoRet DudoCnxWriteHeader(IDudoPipe2 *pipe, uint32 section, const char *arg);
DudoRet DudoCnxWriteEndOfLine(IDudoPipe2 *pipe);
// relPath is relative to the section's root; value NULL is the empty token.
DudoRet DudoCnxWriteTupleLine(IDudoPipe2 *pipe, char *prevPath, DudoAction action,
                              const char *relPath, uint64 version, const char *value);
DudoRet DudoCnxWriteSchemaLine(IDudoPipe2 *pipe, char *prevPath, const char *relPath,
                               const DudoSchemaInfo *info);

// Readers of body lines. Each returns DUDO_S_FALSE when it read the end line instead, 0 when
// it read a whole line, or a failure. Strings are allocated from pool (NULL when empty).

// VERSION body and end line; a number that is not a whole decimal token becomes -1.
DudoRet DudoCnxReadVersionBody(IDudoPipe2 *pipe, int32 *major, int32 *minor);
// The end line of a STATUS section and its code (the header argument, a 32-bit decimal;
// anything else is DUDO_E_PIPE_BAD_TOKEN).
DudoRet DudoCnxReadStatusBody(IDudoPipe2 *pipe, const char *arg, DudoRet *code);
// A SUBSCRIBE (size 256) or END (size 254) line: the path; the rest of the line is dropped.
DudoRet DudoCnxReadPathLine(IDudoPipe2 *pipe, char *path, size_t size);

struct DudoCnxTupleLine {
    DudoAction action;
    char relPath[DUDO_CNX_LINE_PATH_SIZE];
    uint64 version;
    char *value;
};
// The relative path must name a place at or below the section's root; an action other than
// get, set or unset and a version that is not hexadecimal are DUDO_E_PIPE_BAD_TOKEN.
DudoRet DudoCnxReadTupleLine(IDudoPipe2 *pipe, char *prevPath, MemPool *pool,
                             DudoCnxTupleLine *line);

struct DudoCnxSchemaLine {
    char relPath[DUDO_CNX_LINE_PATH_SIZE];
    DudoSchemaInfo info;
};
DudoRet DudoCnxReadSchemaLine(IDudoPipe2 *pipe, char *prevPath, MemPool *pool,
                              DudoCnxSchemaLine *line);
// Frees the strings of a line read by DudoCnxReadSchemaLine and empties it.
void DudoCnxSchemaLineRelease(MemPool *pool, DudoCnxSchemaLine *line);

// Paths from a peer.

// A relative path a peer sent: not absolute, and no component is empty, "." or "..". The
// empty path (the root itself) passes.
Bool DudoCnxIsSafeRelPath(const char *relPath);
// root joined with a peer's relative path into out (DUDO_PATH_BUF_SIZE bytes); the result lies
// at or below root. DUDO_E_INVALID_PATH otherwise.
DudoRet DudoCnxJoinPeerPath(const char *root, const char *relPath, char *out);

// The connection prefix of the entry "/db/connection/#<key>/": "<key>_". FALSE when the
// entry has no "#" key or the prefix does not fit size.
Bool DudoCnxPrefixFromEntry(const char *entryPath, char *prefix, size_t size);
// Inbound: prefix inserted after every "##" that begins a component. DUDO_E_INVALID_PATH when
// the result would pass DUDO_PATH_MAX_LEN (an element must never lose its prefix).
DudoRet DudoCnxAddPrefix(const char *path, const char *prefix, char *out);
// Outbound: the prefix removed after every "##"; FALSE when some key there does not carry it,
// and the path is then not for this connection.
Bool DudoCnxStripPrefix(const char *path, const char *prefix, char *out);

// Whole TUPLES bodies as update lists.

// Reads the lines of a TUPLES section after its header into update records from pool, linked
// in the order: unsets of plain nodes, unsets of array elements, everything else (each in
// arrival order). Each path is localRoot joined with the received path; with a prefix (the
// publisher side) the connection prefix is inserted after every "##". A NULL localRoot reads
// the section to its end and returns no records. On failure nothing is returned.
DudoRet DudoCnxReadTuplesBody(IDudoPipe2 *pipe, MemPool *pool, const char *localRoot,
                              const char *prefix, DudoUpdateRecord **updates);
void DudoCnxFreeUpdates(MemPool *pool, DudoUpdateRecord *updates);

// Whether the peer may see a tuple (schema flags, access policy); schema is the path's schema
// record as of schemaEpoch when the writer knew it (0: look it up).
typedef Bool (*DudoCnxTupleFilter)(void *data, const char *path, const char *value,
                                   MemOffset schema, uint64 schemaEpoch);

// Writes a TUPLES section headed by headerRoot with one line per record of pool, relative to
// localRoot. Skipped: records outside localRoot, unsets of "##" elements, paths the outbound
// "##" rule drops (with a prefix, on the publisher side) and those the filter refuses.
DudoRet DudoCnxWriteTuplesSection(IDudoPipe2 *pipe, MemPool *pool, const char *headerRoot,
                                  const char *localRoot, const DudoUpdateRecord *updates,
                                  const char *prefix, DudoCnxTupleFilter filter, void *data);

// The initial data of a subscription and the version exchange, on a database.

struct DudoDb;
// The SCHEMA section of a subscribed path: one line per schema node at or below its schema
// path, in key order.
DudoRet DudoCnxWriteSchemaForPath(IDudoPipe2 *pipe, DudoDb *db, const char *path);
// The TUPLES section with the stored tuples of the path's subtree: set ones as sets,
// tombstones as unsets, each with its version.
DudoRet DudoCnxWriteTuplesForPath(IDudoPipe2 *pipe, DudoDb *db, const char *path,
                                  const char *prefix, DudoCnxTupleFilter filter, void *data);
// Reads a SCHEMA body and declares each node below schemaRoot; with verifyOnly the nodes are
// only checked against the local schema, and nodes it lacks are ignored.
DudoRet DudoCnxReadSchemaBody(IDudoPipe2 *pipe, DudoDb *db, const char *schemaRoot,
                              Bool verifyOnly);
// The publisher's answer to a peer's VERSION: its own VERSION and a STATUS, 0 for the same
// pair of numbers, DUDO_E_PIPE_BAD_VERSION otherwise. Returns that status, or a write failure.
DudoRet DudoCnxAnswerVersion(IDudoPipe2 *pipe, int32 major, int32 minor);

struct OffRBTree;
// Reads the lines of a SUBSCRIBE section into paths (a set ordered by strcmp). A path with a
// bare "#" or "##" component fails with DUDO_E_INVALID_PATH, one without a schema node in db
// with DUDO_E_NO_SCHEMA.
DudoRet DudoCnxReadSubscribeBody(IDudoPipe2 *pipe, DudoDb *db, OffRBTree *paths);
// Reads the lines of an END section into paths.
DudoRet DudoCnxReadEndBody(IDudoPipe2 *pipe, OffRBTree *paths);
