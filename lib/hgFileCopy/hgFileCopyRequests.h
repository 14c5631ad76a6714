// The file-sharing requests the host-guest file copy sends and the replies it accepts:
// little-endian, packed. Builders write into a caller buffer of HGFC_REQUEST_BUF_SIZE bytes
// and return the request length, or 0 when the name does not fit the request's limit.
// Parsers check a reply's length (and what it announces) before anything is read.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

#define HGFC_HEADER_ID 0x80000000u
#define HGFC_REQUEST_BUF_SIZE 63488
#define HGFC_READ_SIZE_V3 61440
#define HGFC_READ_SIZE_V1 4096
#define HGFC_TIMEOUT 8000000u
#define HGFC_MAX_LINK_TARGET 6028

enum {
    HGFC_OP_OPEN = 0,
    HGFC_OP_READ = 1,
    HGFC_OP_WRITE = 2,
    HGFC_OP_CLOSE = 3,
    HGFC_OP_SEARCH_OPEN = 4,
    HGFC_OP_SEARCH_READ = 5,
    HGFC_OP_SEARCH_CLOSE = 6,
    HGFC_OP_GETATTR = 7,
    HGFC_OP_SETATTR = 8,
    HGFC_OP_CREATE_DIR = 9,
    HGFC_OP_GETATTR_V2 = 15,
    HGFC_OP_SETATTR_V2 = 16,
    HGFC_OP_SEARCH_READ_V2 = 17,
    HGFC_OP_CREATE_SYMLINK = 18,
    HGFC_OP_READ_V3 = 25,
    HGFC_OP_WRITE_V3 = 26,
};

// Server statuses the copy looks at.
#define HGFC_STATUS_SUCCESS 0
#define HGFC_STATUS_FILE_EXISTS 4
#define HGFC_STATUS_PROTOCOL_ERROR 7
#define HGFC_STATUS_OPERATION_NOT_SUPPORTED 13

// Attribute mask bits.
#define HGFC_ATTR_TYPE 0x1
#define HGFC_ATTR_SIZE 0x2
#define HGFC_ATTR_CREATE_TIME 0x4
#define HGFC_ATTR_ACCESS_TIME 0x8
#define HGFC_ATTR_WRITE_TIME 0x10
#define HGFC_ATTR_CHANGE_TIME 0x20
#define HGFC_ATTR_SPECIAL_PERMS 0x40
#define HGFC_ATTR_OWNER_PERMS 0x80
#define HGFC_ATTR_GROUP_PERMS 0x100
#define HGFC_ATTR_OTHER_PERMS 0x200
#define HGFC_ATTR_V1_MASK 0xBF

#define HGFC_TYPE_FILE 0
#define HGFC_TYPE_DIRECTORY 1
#define HGFC_TYPE_SYMLINK 2

#define HGFC_ATTR_V2_SIZE 104
#define HGFC_ATTR_V1_SIZE 45

// The version 2 attribute record. Times are 100-ns units since 1601.
typedef struct HGFileCopyAttr {
    uint64 mask;
    uint32 type;
    uint64 size;
    uint64 creationTime;
    uint64 accessTime;
    uint64 writeTime;
    uint64 changeTime;
    uint8 specialPerms;
    uint8 ownerPerms;
    uint8 groupPerms;
    uint8 otherPerms;
    uint8 rest[48];
} HGFileCopyAttr;

// Open mode (0 read, 1 write, plus 4 with the copy's option) and flags (4: create or empty).
size_t HGFC_BuildOpen(char *buf, uint32 mode, uint32 flags, const char *name, size_t nameLen);
size_t HGFC_BuildRead(char *buf, uint32 op, uint32 handle, uint64 offset);
size_t HGFC_BuildWrite(char *buf, uint32 op, uint32 handle, uint64 offset, const void *data,
                       uint32 dataSize);
size_t HGFC_BuildClose(char *buf, uint32 op, uint32 handle);  // close or search close
size_t HGFC_BuildSearchOpen(char *buf, const char *name, size_t nameLen);
size_t HGFC_BuildSearchRead(char *buf, uint32 op, uint32 handle, uint32 index);
size_t HGFC_BuildGetAttr(char *buf, uint32 op, const char *name, size_t nameLen);
size_t HGFC_BuildSetAttr(char *buf, uint32 op, const HGFileCopyAttr *attr, const char *name,
                         size_t nameLen);
size_t HGFC_BuildCreateDir(char *buf, const char *name, size_t nameLen);
size_t HGFC_BuildCreateSymlink(char *buf, const char *name, size_t nameLen, const char *target,
                               size_t targetLen);

// The size a read of this op asks for.
uint32 HGFC_ReadSize(uint32 readOp);

// FALSE for a transport failure: shorter than 8 bytes or another id.
Bool HGFC_ParseHeader(const char *reply, size_t len, uint32 *status);
// The others answer FALSE for a reply too short for its kind (status 7 for the copy).
Bool HGFC_ParseHandle(const char *reply, size_t len, uint32 *handle);  // open, search open
// *data points into the reply; *dataLen is at most the size the read asked for.
Bool HGFC_ParseRead(uint32 op, const char *reply, size_t len, const char **data, uint32 *dataLen);
Bool HGFC_ParseWrite(uint32 op, const char *reply, size_t len, uint32 *written);
// *nameLen 0 is the end of the directory.
Bool HGFC_ParseSearchRead(uint32 op, const char *reply, size_t len, HGFileCopyAttr *attr,
                          const char **name, uint32 *nameLen);
// *targetLen 0 when the reply holds no link target (version 1).
Bool HGFC_ParseGetAttr(uint32 op, const char *reply, size_t len, HGFileCopyAttr *attr,
                       const char **target, uint32 *targetLen);

// The record as stored at p (104 bytes), and back.
void HGFC_ReadAttrV2(const char *p, HGFileCopyAttr *attr);
void HGFC_WriteAttrV2(char *p, const HGFileCopyAttr *attr);
// A 45-byte version 1 record as a version 2 one (mask 0xBF).
void HGFC_ReadAttrV1(const char *p, HGFileCopyAttr *attr);
