// Request and reply layouts of the host-guest file copy.
#include "hgFileCopyRequests.h"

#include <string.h>

#include <algorithm>

namespace {

void Put32(char *p, uint32 v)
{
    for (int i = 0; i < 4; i++) {
        p[i] = (char)(v >> (8 * i));
    }
}

void Put64(char *p, uint64 v)
{
    Put32(p, (uint32)v);
    Put32(p + 4, (uint32)(v >> 32));
}

uint32 Get32(const char *p)
{
    const uint8 *u = reinterpret_cast<const uint8 *>(p);
    return (uint32)u[0] | (uint32)u[1] << 8 | (uint32)u[2] << 16 | (uint32)u[3] << 24;
}

uint64 Get64(const char *p) { return Get32(p) | (uint64)Get32(p + 4) << 32; }

size_t Header(char *buf, uint32 op)
{
    Put32(buf, HGFC_HEADER_ID);
    Put32(buf + 4, op);
    return 8;
}

// The name field at p: length, bytes, one more byte counted in the request.
void PutName(char *p, const char *name, size_t nameLen)
{
    Put32(p, (uint32)nameLen);
    memcpy(p + 4, name, nameLen);
    p[4 + nameLen] = '\0';
}

bool ValidType(uint32 type) { return type <= HGFC_TYPE_SYMLINK; }

}  // namespace

void HGFC_ReadAttrV2(const char *p, HGFileCopyAttr *attr)
{
    attr->mask = Get64(p);
    attr->type = Get32(p + 8);
    attr->size = Get64(p + 12);
    attr->creationTime = Get64(p + 20);
    attr->accessTime = Get64(p + 28);
    attr->writeTime = Get64(p + 36);
    attr->changeTime = Get64(p + 44);
    attr->specialPerms = (uint8)p[52];
    attr->ownerPerms = (uint8)p[53];
    attr->groupPerms = (uint8)p[54];
    attr->otherPerms = (uint8)p[55];
    memcpy(attr->rest, p + 56, sizeof attr->rest);
}

void HGFC_WriteAttrV2(char *p, const HGFileCopyAttr *attr)
{
    Put64(p, attr->mask);
    Put32(p + 8, attr->type);
    Put64(p + 12, attr->size);
    Put64(p + 20, attr->creationTime);
    Put64(p + 28, attr->accessTime);
    Put64(p + 36, attr->writeTime);
    Put64(p + 44, attr->changeTime);
    p[52] = (char)attr->specialPerms;
    p[53] = (char)attr->ownerPerms;
    p[54] = (char)attr->groupPerms;
    p[55] = (char)attr->otherPerms;
    memcpy(p + 56, attr->rest, sizeof attr->rest);
}

void HGFC_ReadAttrV1(const char *p, HGFileCopyAttr *attr)
{
    memset(attr, 0, sizeof *attr);
    attr->mask = HGFC_ATTR_V1_MASK;
    attr->type = Get32(p);
    attr->size = Get64(p + 4);
    attr->creationTime = Get64(p + 12);
    attr->accessTime = Get64(p + 20);
    attr->writeTime = Get64(p + 28);
    attr->changeTime = Get64(p + 36);
    attr->ownerPerms = (uint8)p[44];
}

size_t HGFC_BuildOpen(char *buf, uint32 mode, uint32 flags, const char *name, size_t nameLen)
{
    if (nameLen > 6121) {
        return 0;
    }
    Header(buf, HGFC_OP_OPEN);
    Put32(buf + 8, mode);
    Put32(buf + 12, flags);
    buf[16] = 6;
    PutName(buf + 17, name, nameLen);
    return nameLen + 22;
}

size_t HGFC_BuildRead(char *buf, uint32 op, uint32 handle, uint64 offset)
{
    Header(buf, op);
    Put32(buf + 8, handle);
    Put64(buf + 12, offset);
    Put32(buf + 20, HGFC_ReadSize(op));
    if (op == HGFC_OP_READ_V3) {
        Put64(buf + 24, 0);
        return 32;
    }
    return 24;
}

size_t HGFC_BuildWrite(char *buf, uint32 op, uint32 handle, uint64 offset, const void *data,
                       uint32 dataSize)
{
    Header(buf, op);
    Put32(buf + 8, handle);
    buf[12] = 1;
    Put64(buf + 13, offset);
    Put32(buf + 21, dataSize);
    size_t at = 25;
    if (op == HGFC_OP_WRITE_V3) {
        Put64(buf + 25, 0);
        at = 33;
    }
    memmove(buf + at, data, dataSize);
    return at + dataSize;
}

size_t HGFC_BuildClose(char *buf, uint32 op, uint32 handle)
{
    Header(buf, op);
    Put32(buf + 8, handle);
    return 12;
}

size_t HGFC_BuildSearchOpen(char *buf, const char *name, size_t nameLen)
{
    if (nameLen + 13 > HGFC_REQUEST_BUF_SIZE) {
        return 0;
    }
    Header(buf, HGFC_OP_SEARCH_OPEN);
    PutName(buf + 8, name, nameLen);
    return nameLen + 13;
}

size_t HGFC_BuildSearchRead(char *buf, uint32 op, uint32 handle, uint32 index)
{
    Header(buf, op);
    Put32(buf + 8, handle);
    Put32(buf + 12, index);
    return 16;
}

size_t HGFC_BuildGetAttr(char *buf, uint32 op, const char *name, size_t nameLen)
{
    if (op == HGFC_OP_GETATTR_V2) {
        if (nameLen > 6120) {
            return 0;
        }
        Header(buf, op);
        Put64(buf + 8, 0);
        Put32(buf + 16, 0);
        PutName(buf + 20, name, nameLen);
        return nameLen + 25;
    }
    if (nameLen > 6132) {
        return 0;
    }
    Header(buf, op);
    PutName(buf + 8, name, nameLen);
    return nameLen + 13;
}

size_t HGFC_BuildSetAttr(char *buf, uint32 op, const HGFileCopyAttr *attr, const char *name,
                         size_t nameLen)
{
    if (op == HGFC_OP_SETATTR_V2) {
        if (nameLen > 6016) {
            return 0;
        }
        Header(buf, op);
        uint64 hints = ((attr->mask & HGFC_ATTR_ACCESS_TIME) ? 1 : 0) |
                       ((attr->mask & HGFC_ATTR_WRITE_TIME) ? 2 : 0);
        Put64(buf + 8, hints);
        HGFC_WriteAttrV2(buf + 16, attr);
        Put32(buf + 120, 0);
        PutName(buf + 124, name, nameLen);
        return nameLen + 129;
    }
    if (nameLen > 6086) {
        return 0;
    }
    Header(buf, op);
    uint8 changes = ((attr->mask & HGFC_ATTR_CREATE_TIME) ? 0x02 : 0) |
                    ((attr->mask & HGFC_ATTR_ACCESS_TIME) ? 0x44 : 0) |
                    ((attr->mask & HGFC_ATTR_WRITE_TIME) ? 0x88 : 0) |
                    ((attr->mask & HGFC_ATTR_CHANGE_TIME) ? 0x10 : 0);
    buf[8] = (char)changes;
    char *r = buf + 9;
    Put32(r, attr->type);
    Put64(r + 4, attr->size);
    Put64(r + 12, attr->creationTime);
    Put64(r + 20, attr->accessTime);
    Put64(r + 28, attr->writeTime);
    Put64(r + 36, attr->changeTime);
    r[44] = 0;  // permissions are not sent in version 1
    PutName(buf + 54, name, nameLen);
    return nameLen + 59;
}

size_t HGFC_BuildCreateDir(char *buf, const char *name, size_t nameLen)
{
    if (nameLen > 6129) {
        return 0;
    }
    Header(buf, HGFC_OP_CREATE_DIR);
    buf[8] = 7;
    PutName(buf + 9, name, nameLen);
    return nameLen + 14;
}

size_t HGFC_BuildCreateSymlink(char *buf, const char *name, size_t nameLen, const char *target,
                               size_t targetLen)
{
    if (nameLen > 6125 || targetLen + nameLen >= 6127) {
        return 0;
    }
    Header(buf, HGFC_OP_CREATE_SYMLINK);
    PutName(buf + 8, name, nameLen);
    Put32(buf + 13 + nameLen, (uint32)targetLen);
    memcpy(buf + 17 + nameLen, target, targetLen);
    buf[17 + nameLen + targetLen] = '\0';
    return nameLen + targetLen + 18;
}

uint32 HGFC_ReadSize(uint32 readOp)
{
    return readOp == HGFC_OP_READ_V3 ? HGFC_READ_SIZE_V3 : HGFC_READ_SIZE_V1;
}

Bool HGFC_ParseHeader(const char *reply, size_t len, uint32 *status)
{
    if (reply == nullptr || len < 8 || Get32(reply) != HGFC_HEADER_ID) {
        return FALSE;
    }
    *status = Get32(reply + 4);
    return TRUE;
}

Bool HGFC_ParseHandle(const char *reply, size_t len, uint32 *handle)
{
    if (len < 12) {
        return FALSE;
    }
    *handle = Get32(reply + 8);
    return TRUE;
}

Bool HGFC_ParseRead(uint32 op, const char *reply, size_t len, const char **data, uint32 *dataLen)
{
    size_t at = op == HGFC_OP_READ_V3 ? 20 : 12;
    if (len < at) {
        return FALSE;
    }
    uint32 actual = Get32(reply + 8);
    if (len - at < actual) {
        return FALSE;
    }
    *data = reply + at;
    *dataLen = std::min(actual, HGFC_ReadSize(op));
    return TRUE;
}

Bool HGFC_ParseWrite(uint32 op, const char *reply, size_t len, uint32 *written)
{
    if (len < (op == HGFC_OP_WRITE_V3 ? 20u : 12u)) {
        return FALSE;
    }
    *written = Get32(reply + 8);
    return TRUE;
}

Bool HGFC_ParseSearchRead(uint32 op, const char *reply, size_t len, HGFileCopyAttr *attr,
                          const char **name, uint32 *nameLen)
{
    size_t lenAt = op == HGFC_OP_SEARCH_READ_V2 ? 112 : 53;
    if (len < lenAt + 5) {
        return FALSE;
    }
    if (op == HGFC_OP_SEARCH_READ_V2) {
        HGFC_ReadAttrV2(reply + 8, attr);
        if (!ValidType(attr->type)) {
            return FALSE;
        }
    } else {
        HGFC_ReadAttrV1(reply + 8, attr);
    }
    // The announced name must lie inside the reply.
    uint32 n = Get32(reply + lenAt);
    if (n > len - lenAt - 4) {
        return FALSE;
    }
    *name = reply + lenAt + 4;
    *nameLen = n;
    return TRUE;
}

Bool HGFC_ParseGetAttr(uint32 op, const char *reply, size_t len, HGFileCopyAttr *attr,
                       const char **target, uint32 *targetLen)
{
    *target = nullptr;
    *targetLen = 0;
    if (op != HGFC_OP_GETATTR_V2) {
        if (len < 8 + HGFC_ATTR_V1_SIZE) {
            return FALSE;
        }
        HGFC_ReadAttrV1(reply + 8, attr);
        return TRUE;
    }
    if (len < 117) {
        return FALSE;
    }
    HGFC_ReadAttrV2(reply + 8, attr);
    uint32 n = Get32(reply + 112);
    if (!ValidType(attr->type) || n > len - 116) {
        return FALSE;
    }
    *target = reply + 116;
    *targetLen = n;
    return TRUE;
}
