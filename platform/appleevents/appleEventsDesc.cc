// Descriptors, lists, records and their flat form.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "appleEventsNode.h"

namespace {

// The root counts as depth 0, so Read takes 33 levels at most. Each level is one recursive call,
// and this limit keeps input from deciding how much stack is used.
const int kMaxDepth = 32;

// A descriptor that is not 'null' owns the AENode its data handle points to; here the handle is
// cast back so that it can be changed or deleted.
AENode *MutableNode(AEDesc *desc)
{
    return desc != NULL && desc->descriptorType != typeNull ? (AENode *)desc->dataHandle : NULL;
}

// Frees nothing. It is meant for result descriptors, which may hold stack garbage on entry, and
// for a descriptor whose node has just been deleted.
void Clear(AEDesc *desc)
{
    desc->descriptorType = typeNull;
    desc->dataHandle = NULL;
}

bool FitsInt(int64 value, int64 lo, int64 hi)
{
    return value >= lo && value <= hi;
}

// The integer of a 'bool', 'shor' or 'long' node.
bool IntegerOf(const AENode &node, int64 *out)
{
    // The size is tested with the type because AECreateDesc takes data of any length for a plain
    // type: a 'long' made from 3 bytes is no integer here.
    if (node.type == typeBoolean && node.bytes.size() == 1) {
        *out = node.bytes[0] != 0;
    } else if (node.type == typeSInt16 && node.bytes.size() == 2) {
        int16 v;
        // The bytes are in the machine's own order; memcpy reads them without needing the string's
        // buffer to be aligned for an integer.
        memcpy(&v, node.bytes.data(), 2);
        *out = v;
    } else if (node.type == typeSInt32 && node.bytes.size() == 4) {
        int32 v;
        memcpy(&v, node.bytes.data(), 4);
        *out = v;
    } else {
        return false;
    }
    return true;
}

// Sets *out only on noErr. A value that matches a branch's type but not its range falls through
// the rest to errAECoercionFail: 300 wanted as a boolean fails FitsInt(300, 0, 1), and no later
// branch takes it.
OSStatus Coerce(const AENodeRef &node, DescType desired, AENodeRef *out)
{
    // The same node is shared here, not copied, which works because nodes behind an AENodeRef are
    // const.
    if (desired == typeWildCard || desired == node->type) {
        *out = node;
        return noErr;
    }
    auto made = std::make_shared<AENode>();
    made->type = desired;
    int64 value;
    bool isText = node->type == typeChar || node->type == typeUTF8Text;
    if (isText && (desired == typeChar || desired == typeUTF8Text)) {
        // Both text types carry the same bytes, and only the type changes; nothing is re-encoded.
        made->bytes = node->bytes;
    } else if (IntegerOf(*node, &value) && desired == typeBoolean && FitsInt(value, 0, 1)) {
        made->bytes.assign(1, (char)value);
    } else if (IntegerOf(*node, &value) && desired == typeSInt16 &&
               FitsInt(value, INT16_MIN, INT16_MAX)) {
        int16 v = (int16)value;
        made->bytes.assign((const char *)&v, 2);
    } else if (IntegerOf(*node, &value) && desired == typeSInt32) {
        // No range test is needed, since IntegerOf yields nothing wider than 32 bits.
        int32 v = (int32)value;
        made->bytes.assign((const char *)&v, 4);
    } else if (desired == typeAEList && node->type != typeAERecord &&
               node->type != typeAppleEvent) {
        // A single value becomes a list of one item. A list wanted as a list has already returned
        // above, and records and events are refused.
        made->items.push_back({typeWildCard, node});
    } else {
        return errAECoercionFail;
    }
    *out = made;
    return noErr;
}

// The first match wins, which matters for an unflattened record, where Read lets a keyword occur
// twice. The pointer is good only until the node's items change.
const AEItem *FindItem(const AENode *node, AEKeyword keyword)
{
    for (const AEItem &item : node->items) {
        if (item.keyword == keyword) {
            return &item;
        }
    }
    return NULL;
}

// Lists are refused, as their items are reached by index. On any error *out stays unset, so
// callers look at the status before they touch it.
OSStatus FindParam(const AppleEvent *event, AEKeyword keyword, DescType desired, AENodeRef *out)
{
    const AENode *node = AENode_Of(event);
    if (node == NULL || (node->type != typeAppleEvent && node->type != typeAERecord)) {
        return errAENotAEDesc;
    }
    const AEItem *item = FindItem(node, keyword);
    return item == NULL ? errAEDescNotFound : Coerce(item->node, desired, out);
}

// High byte first whatever the machine: 0x10000 is written as 00 01 00 00.
void PutU32(std::string *out, uint32 v)
{
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out->append(b, 4);
}

// Writes the type, then for an event its class, id, return id, transaction id and target, then
// either an item count with a keyword before each item, or a byte length and the bytes. Read takes
// the fields in the same order, so the two must change together. Plain data goes out as stored,
// without swapping.
void FlattenNode(const AENode &node, std::string *out)
{
    PutU32(out, node.type);
    if (node.type == typeAppleEvent) {
        PutU32(out, node.eventClass);
        PutU32(out, node.eventID);
        // The step through uint16 stops a negative return id from filling the upper half: -1
        // becomes 0x0000ffff, which Read accepts, and not 0xffffffff, which it refuses.
        PutU32(out, (uint32)(uint16)node.returnID);
        PutU32(out, (uint32)node.transactionID);
        // An event without a target still gets one in the flat form, an empty 'null' of 8 bytes,
        // so the fields after it keep their place.
        FlattenNode(node.target != nullptr ? *node.target : AENode(), out);
    }
    if (AENode_IsContainer(node.type)) {
        PutU32(out, (uint32)node.items.size());
        for (const AEItem &item : node.items) {
            PutU32(out, item.keyword);
            FlattenNode(*item.node, out);
        }
    } else {
        PutU32(out, (uint32)node.bytes.size());
        out->append(node.bytes);
    }
}

// Reads what FlattenNode writes; every count and length is checked against what is left.
class FlatReader {
public:
    // Keeps only a pointer to the bytes, which must outlive the reader.
    FlatReader(const uint8 *bytes, size_t length) : p_(bytes), left_(length) {}
    bool Done() const { return left_ == 0; }

    // Reads one node and everything below it. After false the node may be half filled and the
    // position is somewhere inside the input, so the caller drops both.
    bool Read(AENode *node, int depth)
    {
        if (depth > kMaxDepth || !U32(&node->type)) {
            return false;
        }
        if (node->type == typeAppleEvent) {
            uint32 returnID, transactionID;
            auto target = std::make_shared<AENode>();
            // The order of these tests is the order of the fields, as each U32 or Read moves the
            // position on. A target must be a plain descriptor, so one that reads well as a list
            // still fails.
            if (!U32(&node->eventClass) || !U32(&node->eventID) || !U32(&returnID) ||
                returnID > 0xffff || !U32(&transactionID) || !Read(target.get(), depth + 1) ||
                AENode_IsContainer(target->type)) {
                return false;
            }
            node->returnID = (AEReturnID)(uint16)returnID;
            node->transactionID = (AETransactionID)transactionID;
            node->target = target;
        }
        uint32 count;
        if (!U32(&count)) {
            return false;
        }
        if (!AENode_IsContainer(node->type)) {
            if (count > left_) {
                return false;
            }
            node->bytes.assign((const char *)p_, count);
            Skip(count);
            return true;
        }
        // An item takes at least a keyword, a type and a length.
        if (count > left_ / 12) {
            return false;
        }
        // The test above bounds this allocation by the input: with 24 bytes left a count of 2
        // passes, while 0x40000000 is refused before memory is asked for.
        node->items.reserve(count);
        for (uint32 i = 0; i < count; i++) {
            AEItem item;
            auto child = std::make_shared<AENode>();
            if (!U32(&item.keyword) || !Read(child.get(), depth + 1)) {
                return false;
            }
            item.node = child;
            node->items.push_back(std::move(item));
        }
        return true;
    }

private:
    bool U32(uint32 *v)
    {
        // Fewer than four bytes left fails without moving, so p_ is never read past the end.
        if (left_ < 4) {
            return false;
        }
        *v = ((uint32)p_[0] << 24) | ((uint32)p_[1] << 16) | ((uint32)p_[2] << 8) | p_[3];
        Skip(4);
        return true;
    }
    void Skip(size_t n)
    {
        p_ += n;
        left_ -= n;
    }

    // These two move together in Skip: p_ + left_ is the end of the input, and callers test n
    // against left_ first.
    const uint8 *p_;
    size_t left_;
};

}  // namespace

const AENode *AENode_Of(const AEDesc *desc)
{
    // The cast only lets both accessors share one test; the result is const again, so callers here
    // cannot change the node.
    return MutableNode(const_cast<AEDesc *>(desc));
}

// The descriptor owns the new node until AEDisposeDesc. The node must not be of type 'null':
// MutableNode sees no data in such a descriptor, so the node would never be deleted. Callers that
// may hold a 'null' return before they get here.
OSStatus AENode_Give(AENode node, AEDesc *result)
{
    AENode *made = new (std::nothrow) AENode(std::move(node));
    if (made == NULL) {
        Clear(result);
        return memFullErr;
    }
    result->descriptorType = made->type;
    result->dataHandle = made;
    return noErr;
}

// Takes a snapshot: later changes to the descriptor do not reach the list or record that holds the
// node, and the caller still disposes of its own descriptor.
AENodeRef AENode_Share(const AEDesc *desc)
{
    const AENode *node = AENode_Of(desc);
    return node != NULL ? std::make_shared<AENode>(*node) : std::make_shared<AENode>();
}

OSStatus AECreateDesc(DescType typeCode, const void *dataPtr, Size dataSize, AEDesc *result)
{
    if (result == NULL) {
        return paramErr;
    }
    // Cleared before the other arguments are tested, so the caller may dispose of the result after
    // those errors too; AEPutParamPtr relies on this.
    Clear(result);
    // Lists, records and events keep items and not bytes, so they cannot be made from raw data.
    if (dataSize < 0 || (dataPtr == NULL && dataSize > 0) || AENode_IsContainer(typeCode)) {
        return paramErr;
    }
    if (typeCode == typeNull) {
        return noErr;
    }
    AENode node;
    node.type = typeCode;
    node.bytes.assign((const char *)dataPtr, dataSize);
    return AENode_Give(std::move(node), result);
}

OSStatus AEDuplicateDesc(const AEDesc *desc, AEDesc *result)
{
    if (desc == NULL || result == NULL) {
        return paramErr;
    }
    const AENode *node = AENode_Of(desc);
    // Duplicating a 'null' succeeds and gives another 'null'.
    if (node == NULL) {
        Clear(result);
        return noErr;
    }
    return AENode_Give(*node, result);
}

// Clearing after the delete makes a second call on the same descriptor do nothing. Items that
// another node still shares live on.
OSStatus AEDisposeDesc(AEDesc *desc)
{
    if (desc != NULL) {
        delete MutableNode(desc);
        Clear(desc);
    }
    return noErr;
}

// Zero can mean an empty plain descriptor, a container or no data at all; the descriptor's type
// tells them apart.
Size AEGetDescDataSize(const AEDesc *desc)
{
    const AENode *node = AENode_Of(desc);
    return node != NULL && !AENode_IsContainer(node->type) ? (Size)node->bytes.size() : 0;
}

OSStatus AEGetDescData(const AEDesc *desc, void *dataPtr, Size maximumSize)
{
    const AENode *node = AENode_Of(desc);
    if (node == NULL || AENode_IsContainer(node->type)) {
        return errAENotAEDesc;
    }
    if (dataPtr == NULL || maximumSize < 0) {
        return paramErr;
    }
    // Data longer than the buffer is cut without an error, and shorter data leaves the rest of the
    // buffer as it was.
    memcpy(dataPtr, node->bytes.data(), std::min((size_t)maximumSize, node->bytes.size()));
    return noErr;
}

OSStatus AECreateList(const void *factoringPtr, Size factoredSize, bool isRecord,
                      AEDescList *result)
{
    if (result == NULL) {
        return paramErr;
    }
    Clear(result);
    // Factored lists are not offered, so anything but NULL and 0 is refused.
    if (factoringPtr != NULL || factoredSize != 0) {
        return paramErr;
    }
    AENode node;
    node.type = isRecord ? typeAERecord : typeAEList;
    return AENode_Give(std::move(node), result);
}

OSStatus AECountItems(const AEDescList *list, long *count)
{
    const AENode *node = AENode_Of(list);
    if (node == NULL || !AENode_IsContainer(node->type)) {
        return errAENotAEDesc;
    }
    if (count == NULL) {
        return paramErr;
    }
    *count = (long)node->items.size();
    return noErr;
}

// Index 0 appends and 1 up to the size replaces. With one item in the list, 1 replaces it and 2 is
// errAEIllegalIndex.
OSStatus AEPutDesc(AEDescList *list, long index, const AEDesc *desc)
{
    AENode *node = MutableNode(list);
    if (node == NULL || node->type != typeAEList) {
        return errAENotAEDesc;
    }
    if (desc == NULL) {
        return paramErr;
    }
    if (index < 0 || index > (long)node->items.size()) {
        return errAEIllegalIndex;
    }
    // The snapshot is taken before the list changes, so a list put into itself holds its former
    // state and no cycle arises.
    AEItem item = {typeWildCard, AENode_Share(desc)};
    if (index == 0) {
        node->items.push_back(std::move(item));
    } else {
        node->items[index - 1] = std::move(item);
    }
    return noErr;
}

OSStatus AECoerceDesc(const AEDesc *desc, DescType desiredType, AEDesc *result)
{
    if (result == NULL) {
        return paramErr;
    }
    Clear(result);
    if (AENode_Of(desc) == NULL) {
        return errAENotAEDesc;
    }
    AENodeRef coerced;
    OSStatus status = Coerce(AENode_Share(desc), desiredType, &coerced);
    // The coerced node may be shared and is const, so the descriptor gets a copy of it.
    return status != noErr ? status : AENode_Give(*coerced, result);
}

// An alias is the bytes of the path without a terminator.
OSStatus AppleEvents_CreateAlias(const char *path, AEDesc *result)
{
    if (path == NULL || path[0] == '\0') {
        return paramErr;
    }
    return AECreateDesc(typeAlias, path, (Size)strlen(path), result);
}

OSStatus AppleEvents_AliasPath(const AEDesc *alias, std::string *path)
{
    const AENode *node = AENode_Of(alias);
    if (node == NULL || node->type != typeAlias) {
        return errAEWrongDataType;
    }
    // A path with a zero byte inside would end early once used as a C string: "/vms/a", zero, "b"
    // would name "/vms/a".
    if (node->bytes.empty() || node->bytes.find('\0') != std::string::npos) {
        return paramErr;
    }
    *path = node->bytes;
    return noErr;
}

// Indexes start at 1, and records and events work as well as lists. *keyword is written only when
// the item exists and could be coerced.
OSStatus AEGetNthDesc(const AEDescList *list, long index, DescType desiredType, AEKeyword *keyword,
                      AEDesc *result)
{
    if (result == NULL) {
        return paramErr;
    }
    Clear(result);
    const AENode *node = AENode_Of(list);
    if (node == NULL || !AENode_IsContainer(node->type)) {
        return errAENotAEDesc;
    }
    if (index < 1 || index > (long)node->items.size()) {
        return errAEIllegalIndex;
    }
    const AEItem &item = node->items[index - 1];
    AENodeRef coerced;
    OSStatus status = Coerce(item.node, desiredType, &coerced);
    if (status != noErr) {
        return status;
    }
    if (keyword != NULL) {
        *keyword = item.keyword;
    }
    // A 'null' item is a success, and the result is already 'null' from the Clear above.
    return coerced->type == typeNull ? noErr : AENode_Give(*coerced, result);
}

OSStatus AEPutParamDesc(AppleEvent *event, AEKeyword keyword, const AEDesc *desc)
{
    AENode *node = MutableNode(event);
    if (node == NULL || (node->type != typeAppleEvent && node->type != typeAERecord)) {
        return errAENotAEDesc;
    }
    if (desc == NULL) {
        return paramErr;
    }
    AEItem item = {keyword, AENode_Share(desc)};
    // Replacing in place keeps the parameter's position and keeps keywords unique in a record
    // built through here.
    for (AEItem &existing : node->items) {
        if (existing.keyword == keyword) {
            existing = std::move(item);
            return noErr;
        }
    }
    node->items.push_back(std::move(item));
    return noErr;
}

OSStatus AEPutParamPtr(AppleEvent *event, AEKeyword keyword, DescType typeCode, const void *dataPtr,
                       Size dataSize)
{
    AEDesc desc;
    OSStatus status = AECreateDesc(typeCode, dataPtr, dataSize, &desc);
    if (status == noErr) {
        status = AEPutParamDesc(event, keyword, &desc);
    }
    // Runs after failure as well: AECreateDesc has left desc cleared by then. After success the
    // event holds its own copy.
    AEDisposeDesc(&desc);
    return status;
}

OSStatus AEGetParamDesc(const AppleEvent *event, AEKeyword keyword, DescType desiredType,
                        AEDesc *result)
{
    if (result == NULL) {
        return paramErr;
    }
    Clear(result);
    AENodeRef found;
    OSStatus status = FindParam(event, keyword, desiredType, &found);
    // A parameter that is itself 'null' returns noErr with a 'null' result, while a missing one
    // returns errAEDescNotFound.
    if (status != noErr || found->type == typeNull) {
        return status;
    }
    return AENode_Give(*found, result);
}

// A NULL buffer with size 0 asks for type and size only. *actualSize is the full length even if
// the copy is cut: 20 bytes read into a buffer of 16 copy 16 and report 20.
OSStatus AEGetParamPtr(const AppleEvent *event, AEKeyword keyword, DescType desiredType,
                       DescType *actualType, void *dataPtr, Size maximumSize, Size *actualSize)
{
    AENodeRef found;
    OSStatus status = FindParam(event, keyword, desiredType, &found);
    if (status != noErr) {
        return status;
    }
    if (AENode_IsContainer(found->type)) {
        return errAECoercionFail;
    }
    if (maximumSize < 0 || (dataPtr == NULL && maximumSize > 0)) {
        return paramErr;
    }
    if (actualType != NULL) {
        *actualType = found->type;
    }
    if (actualSize != NULL) {
        *actualSize = (Size)found->bytes.size();
    }
    if (maximumSize > 0) {
        memcpy(dataPtr, found->bytes.data(), std::min((size_t)maximumSize, found->bytes.size()));
    }
    return noErr;
}

OSStatus AESizeOfParam(const AppleEvent *event, AEKeyword keyword, DescType *typeCode,
                       Size *dataSize)
{
    AENodeRef found;
    OSStatus status = FindParam(event, keyword, typeWildCard, &found);
    if (status == noErr) {
        if (typeCode != NULL) {
            *typeCode = found->type;
        }
        // For a list, record or event this is 0, as their content is in items.
        if (dataSize != NULL) {
            *dataSize = (Size)found->bytes.size();
        }
    }
    return status;
}

Handle AENode_NewHandle(const std::string &bytes)
{
    // The size comes first, then the bytes and a terminator; the handle points past the size.
    char **handle = (char **)malloc(sizeof *handle);
    // For 3 bytes of data and an 8-byte size_t this is 8 + 3 + 1 = 12 bytes.
    char *block = (char *)malloc(sizeof(size_t) + bytes.size() + 1);
    if (handle == NULL || block == NULL) {
        // Either allocation may be the one that failed; free takes NULL, so both can be released
        // alike.
        free(handle);
        free(block);
        return NULL;
    }
    size_t size = bytes.size();
    memcpy(block, &size, sizeof size);
    memcpy(block + sizeof size, bytes.data(), size);
    // Lets printed text be read as a C string; the terminator is not counted in the stored size.
    block[sizeof size + size] = '\0';
    *handle = block + sizeof size;
    return handle;
}

Size AppleEvents_HandleSize(Handle handle)
{
    size_t size = 0;
    if (handle != NULL && *handle != NULL) {
        memcpy(&size, *handle - sizeof size, sizeof size);
    }
    return (Size)size;
}

void DisposeHandle(Handle handle)
{
    if (handle != NULL) {
        // The block began one size_t before the address in the handle, and free needs that start.
        // Only handles laid out by AENode_NewHandle may come here.
        free(*handle - sizeof(size_t));
        free(handle);
    }
}

OSStatus AppleEvents_Flatten(const AEDesc *desc, Handle *result)
{
    if (desc == NULL || result == NULL) {
        return paramErr;
    }
    const AENode *node = AENode_Of(desc);
    std::string flat;
    // A descriptor without data is written as an empty 'null', 8 bytes.
    FlattenNode(node != NULL ? *node : AENode(), &flat);
    *result = AENode_NewHandle(flat);
    return *result != NULL ? noErr : memFullErr;
}

OSStatus AppleEvents_Unflatten(const void *bytes, size_t length, AEDesc *result)
{
    if (result == NULL || (bytes == NULL && length > 0)) {
        return paramErr;
    }
    Clear(result);
    FlatReader reader((const uint8 *)bytes, length);
    AENode node;
    // Bytes left over after a complete node make the input corrupt too.
    if (!reader.Read(&node, 0) || !reader.Done()) {
        return errAECorruptData;
    }
    // Any bytes a top-level 'null' carried are dropped here, since such a descriptor has no node
    // to keep them.
    if (node.type == typeNull) {
        return noErr;
    }
    return AENode_Give(std::move(node), result);
}
