/*
 * Keeps properties in a singly linked list of typed nodes and converts such lists to and from a
 * flat byte buffer. Setters find the first node with an id, or append one, and mark it dirty;
 * getters look a node up by id, type and position and hand out copies of strings and blobs that
 * the caller must free. Serializing measures the chosen nodes first and then writes them as
 * records of header and value, in the host's byte order. Deserializing either appends the records
 * or updates nodes in place, and empties the whole list if a record is bad. A list head must be
 * initialized before its first use, and QuibPropertyList_Clear releases the nodes.
 */
#include "castrelPropertyListCommon.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Three 32-bit fields: id at offset 0, type at 4 and value length at 8. The length leaves out the
// header itself.
const size_t kRecordHeaderLength = 12;

// Frees a node's string or blob, wiping a sensitive one first.
void FreeValue(QuibProperty *node)
{
    // The type decides which member of value is read, so a node's type must not change while it
    // holds a string or blob. Other types own no memory and pass through untouched.
    if (node->type == QUIB_PROPERTYTYPE_STRING && node->value.strValue != NULL) {
        if (node->sensitive) {
            // Has to come before free, and uses explicit_bzero because a compiler may drop a plain
            // memset on memory that is about to be freed.
            explicit_bzero(node->value.strValue, strlen(node->value.strValue));
        }
        free(node->value.strValue);
        // With the pointer reset, a second FreeValue on the same node does nothing.
        node->value.strValue = NULL;
    } else if (node->type == QUIB_PROPERTYTYPE_BLOB && node->value.blobValue.blobContents != NULL) {
        if (node->sensitive && node->value.blobValue.blobSize > 0) {
            explicit_bzero(node->value.blobValue.blobContents, node->value.blobValue.blobSize);
        }
        free(node->value.blobValue.blobContents);
        node->value.blobValue.blobContents = NULL;
        node->value.blobValue.blobSize = 0;
    }
}

// Bytes of the node's value in serial form, or an error for what has none.
QuibError ValueLength(const QuibProperty *node, size_t *outLength)
{
    // Must agree with what WriteRecord writes for the same type, since the buffer is sized from
    // these numbers.
    switch (node->type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            *outLength = 4;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_STRING:
            // A NULL string has no serial form, so one such node among those to be written makes
            // the whole serialization fail.
            if (node->value.strValue == NULL) {
                return QUIB_E_INVALID_ARG;
            }
            *outLength = strlen(node->value.strValue) + 1;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BOOL:
            *outLength = 1;
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_INT64:
        // Pointers take eight bytes in the record whatever their size on the host.
        case QUIB_PROPERTYTYPE_POINTER:
            *outLength = 8;
            return QUIB_OK;
        // A negative size counts as 0, which keeps it from turning into a huge size_t.
        case QUIB_PROPERTYTYPE_BLOB:
            *outLength = node->value.blobValue.blobSize > 0 ? node->value.blobValue.blobSize : 0;
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

// Copies bytes instead of storing through an int32 pointer, because records follow one another
// without padding and a string can leave the next one unaligned.
void PutInt32(char *out, int32 value)
{
    memcpy(out, &value, 4);
}

// Writes one record at out; its size was counted by ValueLength.
QuibError WriteRecord(const QuibProperty *node, size_t valueLength, char *out)
{
    PutInt32(out, node->id);
    PutInt32(out + 4, node->type);
    PutInt32(out + 8, (int32)valueLength);
    char *value = out + kRecordHeaderLength;
    switch (node->type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            PutInt32(value, node->value.intValue);
            break;
        case QUIB_PROPERTYTYPE_STRING:
            memcpy(value, node->value.strValue, valueLength);
            break;
        case QUIB_PROPERTYTYPE_BOOL:
            value[0] = (char)node->value.boolValue;
            break;
        case QUIB_PROPERTYTYPE_INT64:
            memcpy(value, &node->value.int64Value, 8);
            break;
        case QUIB_PROPERTYTYPE_BLOB:
            if (valueLength > 0) {
                // A positive size with no contents cannot be copied, so it is reported instead of
                // read through NULL.
                if (node->value.blobValue.blobContents == NULL) {
                    return QUIB_E_INVALID_ARG;
                }
                memcpy(value, node->value.blobValue.blobContents, valueLength);
            }
            break;
        case QUIB_PROPERTYTYPE_POINTER:
            if (node->value.ptrValue == NULL) {
                return QUIB_E_INVALID_ARG;
            }
            // Where pointers are four bytes wide, the other four bytes of the field stay zero from
            // the calloc in QuibPropertyList_Serialize.
            memcpy(value, &node->value.ptrValue, sizeof(void *));
            break;
    }
    return QUIB_OK;
}

// Sums the records of the nodes to write, in 64 bits.
QuibError SerializedSize(QuibPropertyList list, Bool dirtyOnly, uint64 *outSize)
{
    // 64 bits keep the sum from wrapping where size_t is 32 bits; QuibPropertyList_Serialize
    // compares it with SIZE_MAX before allocating.
    uint64 total = 0;
    for (QuibProperty *node = list; node != NULL; node = node->next) {
        // This filter must stay the same as the one in QuibPropertyList_Serialize's writing loop,
        // or the records would not fit the buffer.
        if (dirtyOnly && !node->dirty) {
            continue;
        }
        size_t valueLength = 0;
        QuibError err = ValueLength(node, &valueLength);
        if (err != QUIB_OK) {
            return err;
        }
        // The string "abc" counts 12 + 4 = 16 bytes, its terminator included.
        total += kRecordHeaderLength + valueLength;
    }
    *outSize = total;
    return QUIB_OK;
}

// Stores a record's value in node. The old string or blob is freed (wiped when sensitive).
QuibError StoreValue(QuibProperty *node, int32 type, const char *value, uint32 length,
                     bool allowPointers)
{
    switch (type) {
        case QUIB_PROPERTYTYPE_INTEGER:
            if (length != 4) {
                return QUIB_E_INVALID_SERIALIZED_DATA;
            }
            memcpy(&node->value.intValue, value, 4);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_STRING: {
            // DeserializeRecords has refused lengths below 1, so length - 1 is a valid index.
            // Requiring the last byte to be NUL keeps strdup inside the record; a NUL earlier in
            // the value cuts the copy short there.
            if (value[length - 1] != '\0') {
                return QUIB_E_INVALID_SERIALIZED_DATA;
            }
            char *copy = strdup(value);
            if (copy == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            // The old value goes only once the copy exists, so running out of memory leaves the
            // node as it was.
            FreeValue(node);
            node->value.strValue = copy;
            return QUIB_OK;
        }
        case QUIB_PROPERTYTYPE_BOOL:
            if (length != 1) {
                return QUIB_E_INVALID_SERIALIZED_DATA;
            }
            node->value.boolValue = (Bool)value[0];
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_INT64:
            if (length != 8) {
                return QUIB_E_INVALID_SERIALIZED_DATA;
            }
            memcpy(&node->value.int64Value, value, 8);
            return QUIB_OK;
        case QUIB_PROPERTYTYPE_BLOB: {
            uint8 *copy = (uint8 *)malloc(length);
            if (copy == NULL) {
                return QUIB_E_OUT_OF_MEMORY;
            }
            memcpy(copy, value, length);
            // FreeValue also resets the blob's size and pointer, so both are set after it.
            FreeValue(node);
            node->value.blobValue.blobContents = copy;
            node->value.blobValue.blobSize = (int32)length;
            return QUIB_OK;
        }
        case QUIB_PROPERTYTYPE_POINTER:
            // A pointer only means something inside the process that wrote it.
            if (!allowPointers) {
                return QUIB_E_INVALID_SERIALIZED_DATA;
            }
            if (length != 8) {
                return QUIB_E_INVALID_SERIALIZED_DATA;
            }
            memcpy(&node->value.ptrValue, value, sizeof(void *));
            return QUIB_OK;
        default:
            return QUIB_E_UNRECOGNIZED_PROPERTY;
    }
}

// A new node of id and type linked at *tail, the end of a list.
QuibError AppendAt(QuibProperty **tail, int32 id, int32 type, QuibProperty **outNode)
{
    // Zeroed memory matters: next is NULL, which ends the list, and a string or blob pointer
    // starts as NULL, so FreeValue can run on a node that was never given a value.
    QuibProperty *node = (QuibProperty *)calloc(1, sizeof *node);
    if (node == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    node->id = id;
    node->type = type;
    // A new node counts as changed and so is included in a dirty-only serialization.
    node->dirty = TRUE;
    *tail = node;
    *outNode = node;
    return QUIB_OK;
}

// Returns the address of the pointer that ends the list: the head itself when the list is empty,
// otherwise the last node's next. Appending then needs no special case for an empty list.
QuibProperty **TailOf(QuibPropertyList *list)
{
    QuibProperty **tail = list;
    while (*tail != NULL) {
        tail = &(*tail)->next;
    }
    return tail;
}

// Appended records go at a tail kept across them: the list is walked once, not once a record.
QuibError DeserializeRecords(QuibPropertyList *list, const char *buffer, size_t length, bool update,
                             bool allowPointers)
{
    // Updating finds its nodes by id, and FindProperty does its own appending, so no tail is kept
    // in that mode.
    QuibProperty **tail = update ? NULL : TailOf(list);
    uint64 p = 0;
    for (;;) {
        int32 id;
        int32 type;
        int32 valueLength;
        // The header can be read without a check here: the caller requires more than 12 bytes, and
        // the test at the end of the loop requires the same before another round. memcpy copes
        // with unaligned records.
        memcpy(&id, buffer + p, 4);
        memcpy(&type, buffer + p + 4, 4);
        memcpy(&valueLength, buffer + p + 8, 4);
        // The sign test comes first so that the cast to uint64 cannot turn a negative length into
        // a huge one, and the 64-bit sum cannot wrap. With length 16 and p 0, a value of 4 bytes
        // fits exactly (12 + 4) and one of 5 is refused.
        if (valueLength <= 0 || p + kRecordHeaderLength + (uint64)valueLength > length) {
            return QUIB_E_INVALID_SERIALIZED_DATA;
        }
        QuibProperty *node = NULL;
        // Updating takes the first node with the id, so when the buffer repeats an id the last
        // record wins; appending keeps them all, to be read by index. An existing node of another
        // type gives QUIB_E_TYPE_MISMATCH.
        QuibError err = update ? QuibPropertyList_FindProperty(list, id, type, 0, TRUE, &node)
                               : AppendAt(tail, id, type, &node);
        if (err != QUIB_OK) {
            return err;
        }
        if (!update) {
            tail = &node->next;
        }
        // The node is already linked at this point, so if storing fails it is released along with
        // the list by QuibPropertyListDeserializeImpl.
        err = StoreValue(node, type, buffer + p + kRecordHeaderLength, (uint32)valueLength,
                         allowPointers);
        if (err != QUIB_OK) {
            return err;
        }
        p += kRecordHeaderLength + (uint64)valueLength;
        // Another record needs a header and at least one value byte, so 12 or fewer remaining
        // bytes are ignored. With length 28 and a first record of 16 bytes, 28 <= 16 + 12 ends the
        // loop with success.
        if (length <= p + kRecordHeaderLength) {
            return QUIB_OK;
        }
    }
}

QuibError QuibPropertyListDeserializeImpl(QuibPropertyList *list, const char *buffer, size_t length,
                                          bool update, bool allowPointers)
{
    if (list == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    // A NULL buffer empties the list as well as returning an error, unlike a short buffer, which
    // leaves the list alone.
    if (buffer == NULL) {
        QuibPropertyList_Clear(list);
        return QUIB_E_INVALID_ARG;
    }
    // Covers the zero-size result of serializing an empty list, which is thus read back as
    // success.
    if (length <= kRecordHeaderLength) {
        return QUIB_OK;
    }
    QuibError err = DeserializeRecords(list, buffer, length, update, allowPointers);
    if (err != QUIB_OK) {
        // Removes everything, including properties that were in the list before the call, so no
        // half-applied buffer remains.
        QuibPropertyList_Clear(list);
    }
    return err;
}

// Property 0 of id with type, created when missing, for a setter.
QuibError FindForSet(QuibPropertyList *list, int32 id, int32 type, QuibProperty **outNode)
{
    if (list == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibError err = QuibPropertyList_FindProperty(list, id, type, 0, TRUE, outNode);
    // The flag is set before the setter stores its value, so it stays set even if the setter then
    // runs out of memory.
    if (err == QUIB_OK) {
        (*outNode)->dirty = TRUE;
    }
    return err;
}

// Shared first step of the getters; it does not create nodes. The out pointer is just tested for
// NULL, which is why one const void * serves all result types.
QuibError FindForGet(QuibPropertyList *list, int32 id, int32 type, int index, const void *out,
                     QuibProperty **outNode)
{
    if (list == NULL || out == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return QuibPropertyList_FindProperty(list, id, type, index, FALSE, outNode);
}

}  // namespace

// Sets the head to NULL without freeing anything, so a list that already holds nodes needs
// QuibPropertyList_Clear instead.
void QuibPropertyList_Initialize(QuibPropertyList *list)
{
    if (list != NULL) {
        *list = NULL;
    }
}

// Frees the nodes but not the head variable, which ends up NULL and can be used again at once.
QuibPropertyList *QuibPropertyList_Clear(QuibPropertyList *list)
{
    if (list == NULL) {
        return NULL;
    }
    while (*list != NULL) {
        // The head moves on to the next node before this one is freed, as next cannot be read
        // afterwards.
        QuibProperty *node = *list;
        *list = node->next;
        FreeValue(node);
        free(node);
    }
    return list;
}

// Adds a node even when the id is already present; this is how several values come to share an id,
// told apart by index. It walks the whole list to find the end.
QuibError QuibPropertyListAppendProperty(QuibPropertyList *list, int32 id, int32 type,
                                         QuibProperty **outNode)
{
    if (list == NULL || outNode == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    return AppendAt(TailOf(list), id, type, outNode);
}

// Finds the index-th node with this id, counting from 0. A type of 0 accepts whatever type the
// node has. With create set, a miss appends a single node, however large index was.
QuibError QuibPropertyList_FindProperty(QuibPropertyList *list, int32 id, int32 type, int index,
                                        Bool create, QuibProperty **outNode)
{
    if (outNode == NULL || list == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    *outNode = NULL;
    for (QuibProperty *node = *list; node != NULL; node = node->next) {
        if (node->id != id) {
            continue;
        }
        // Only nodes with the right id use up the index, whatever their type: for ids 5, 7, 5,
        // looking up id 5 with index 1 gives the third node.
        if (index > 0) {
            index--;
            continue;
        }
        *outNode = node;
        // On a type mismatch *outNode still points at the node found, so callers must go by the
        // returned error and not by the pointer.
        return type != 0 && node->type != type ? QUIB_E_TYPE_MISMATCH : QUIB_OK;
    }
    if (create) {
        return QuibPropertyListAppendProperty(list, id, type, outNode);
    }
    return QUIB_E_UNRECOGNIZED_PROPERTY;
}

// Looks at the first node with the id alone: if its type differs the answer is FALSE, even if a
// later node with that id would match.
Bool QuibPropertyList_PropertyExists(QuibPropertyList *list, int32 id, int32 type)
{
    QuibProperty *node = NULL;
    return QuibPropertyList_FindProperty(list, id, type, 0, FALSE, &node) == QUIB_OK;
}

// Works in two passes, measuring and then writing, so the list must not change during the call. On
// success the caller owns *outBuffer and must free it. The dirty flags are left as they were.
QuibError QuibPropertyList_Serialize(QuibPropertyList *list, Bool dirtyOnly, size_t *outSize,
                                     char **outBuffer)
{
    if (list == NULL || outSize == NULL || outBuffer == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    *outBuffer = NULL;
    *outSize = 0;
    uint64 total = 0;
    QuibError err = SerializedSize(*list, dirtyOnly, &total);
    if (err != QUIB_OK) {
        return err;
    }
    if (total > SIZE_MAX) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    // An empty result still gets one byte, because calloc may return NULL for a size of zero and
    // that would be taken for lack of memory. *outSize remains 0.
    char *buffer = (char *)calloc(1, total > 0 ? total : 1);
    if (buffer == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    size_t offset = 0;
    for (QuibProperty *node = *list; node != NULL; node = node->next) {
        if (dirtyOnly && !node->dirty) {
            continue;
        }
        size_t valueLength = 0;
        // The result can be ignored because SerializedSize has already accepted this same node.
        ValueLength(node, &valueLength);
        err = WriteRecord(node, valueLength, buffer + offset);
        if (err != QUIB_OK) {
            free(buffer);
            return err;
        }
        offset += kRecordHeaderLength + valueLength;
    }
    *outBuffer = buffer;
    *outSize = total;
    return QUIB_OK;
}

// Appends without looking for matching ids, so a property already in the list stays ahead of one
// read from the buffer and is what index 0 returns. Pointer records are refused.
QuibError QuibPropertyList_Deserialize(QuibPropertyList *list, const char *buffer, size_t length)
{
    return QuibPropertyListDeserializeImpl(list, buffer, length, false, false);
}

// Overwrites the first property with a matching id and type, and appends those whose id is
// missing.
QuibError QuibPropertyList_DeserializeUpdate(QuibPropertyList *list, const char *buffer,
                                             size_t length)
{
    return QuibPropertyListDeserializeImpl(list, buffer, length, true, false);
}

// The one entry point that accepts pointer records, so the buffer must have been written by this
// same process.
QuibError QuibPropertyList_DeserializeInProcess(QuibPropertyList *list, const char *buffer,
                                                size_t length)
{
    return QuibPropertyListDeserializeImpl(list, buffer, length, false, true);
}

// On an error *out keeps its earlier value; the Bool, Int64 and Ptr getters do the same.
QuibError QuibPropertyList_GetInteger(QuibPropertyList *list, int32 id, int index, int32 *out)
{
    QuibProperty *node = NULL;
    QuibError err = FindForGet(list, id, QUIB_PROPERTYTYPE_INTEGER, index, out, &node);
    if (err == QUIB_OK) {
        *out = node->value.intValue;
    }
    return err;
}

QuibError QuibPropertyList_SetInteger(QuibPropertyList *list, int32 id, int32 value)
{
    QuibProperty *node = NULL;
    QuibError err = FindForSet(list, id, QUIB_PROPERTYTYPE_INTEGER, &node);
    if (err == QUIB_OK) {
        node->value.intValue = value;
    }
    return err;
}

// The caller frees the copy. A property holding a NULL string succeeds with *out set to NULL, so
// success alone does not mean there is text to read.
QuibError QuibPropertyList_GetString(QuibPropertyList *list, int32 id, int index, char **out)
{
    QuibProperty *node = NULL;
    QuibError err = FindForGet(list, id, QUIB_PROPERTYTYPE_STRING, index, out, &node);
    if (err != QUIB_OK) {
        return err;
    }
    *out = NULL;
    if (node->value.strValue != NULL) {
        *out = strdup(node->value.strValue);
        if (*out == NULL) {
            return QUIB_E_OUT_OF_MEMORY;
        }
    }
    return QUIB_OK;
}

QuibError QuibPropertyList_SetString(QuibPropertyList *list, int32 id, const char *value)
{
    QuibProperty *node = NULL;
    QuibError err = FindForSet(list, id, QUIB_PROPERTYTYPE_STRING, &node);
    if (err != QUIB_OK) {
        return err;
    }
    // Copying before FreeValue keeps the old string when memory runs out, and also lets value
    // point into the node's own string. A NULL value is stored as NULL.
    char *copy = NULL;
    if (value != NULL && (copy = strdup(value)) == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    FreeValue(node);
    node->value.strValue = copy;
    return QUIB_OK;
}

QuibError QuibPropertyList_GetBool(QuibPropertyList *list, int32 id, int index, Bool *out)
{
    QuibProperty *node = NULL;
    QuibError err = FindForGet(list, id, QUIB_PROPERTYTYPE_BOOL, index, out, &node);
    if (err == QUIB_OK) {
        *out = node->value.boolValue;
    }
    return err;
}

QuibError QuibPropertyList_SetBool(QuibPropertyList *list, int32 id, Bool value)
{
    QuibProperty *node = NULL;
    QuibError err = FindForSet(list, id, QUIB_PROPERTYTYPE_BOOL, &node);
    if (err == QUIB_OK) {
        node->value.boolValue = value;
    }
    return err;
}

QuibError QuibPropertyList_GetInt64(QuibPropertyList *list, int32 id, int index, int64 *out)
{
    QuibProperty *node = NULL;
    QuibError err = FindForGet(list, id, QUIB_PROPERTYTYPE_INT64, index, out, &node);
    if (err == QUIB_OK) {
        *out = node->value.int64Value;
    }
    return err;
}

QuibError QuibPropertyList_SetInt64(QuibPropertyList *list, int32 id, int64 value)
{
    QuibProperty *node = NULL;
    QuibError err = FindForSet(list, id, QUIB_PROPERTYTYPE_INT64, &node);
    if (err == QUIB_OK) {
        node->value.int64Value = value;
    }
    return err;
}

QuibError QuibPropertyList_GetBlob(QuibPropertyList *list, int32 id, int index, int *outLength,
                                   uint8 **outBytes)
{
    // Checked here because FindForGet tests just one output pointer, which is outBytes in this
    // case.
    if (outLength == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    QuibProperty *node = NULL;
    QuibError err = FindForGet(list, id, QUIB_PROPERTYTYPE_BLOB, index, outBytes, &node);
    if (err != QUIB_OK) {
        return err;
    }
    *outLength = 0;
    *outBytes = NULL;
    int32 size = node->value.blobValue.blobSize;
    // An empty blob is a success with length 0 and NULL bytes, so malloc is not asked for zero
    // bytes.
    if (size <= 0 || node->value.blobValue.blobContents == NULL) {
        return QUIB_OK;
    }
    *outBytes = (uint8 *)malloc(size);
    if (*outBytes == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    memcpy(*outBytes, node->value.blobValue.blobContents, size);
    *outLength = size;
    return QUIB_OK;
}

QuibError QuibPropertyList_SetBlob(QuibPropertyList *list, int32 id, int length, const uint8 *bytes)
{
    QuibProperty *node = NULL;
    QuibError err = FindForSet(list, id, QUIB_PROPERTYTYPE_BLOB, &node);
    if (err != QUIB_OK) {
        return err;
    }
    uint8 *copy = NULL;
    if (bytes != NULL && length > 0) {
        copy = (uint8 *)malloc(length);
        if (copy == NULL) {
            return QUIB_E_OUT_OF_MEMORY;
        }
        memcpy(copy, bytes, length);
    }
    // As in SetString, the copy is finished before the old contents go, so bytes may point into
    // the blob being replaced.
    FreeValue(node);
    node->value.blobValue.blobContents = copy;
    node->value.blobValue.blobSize = length;
    return QUIB_OK;
}

QuibError QuibPropertyList_GetPtr(QuibPropertyList *list, int32 id, int index, void **out)
{
    QuibProperty *node = NULL;
    QuibError err = FindForGet(list, id, QUIB_PROPERTYTYPE_POINTER, index, out, &node);
    if (err == QUIB_OK) {
        *out = node->value.ptrValue;
    }
    return err;
}

// Stores the address itself and takes no ownership: FreeValue ignores this type, so what it points
// to must be kept alive and released elsewhere.
QuibError QuibPropertyList_SetPtr(QuibPropertyList *list, int32 id, void *value)
{
    QuibProperty *node = NULL;
    QuibError err = FindForSet(list, id, QUIB_PROPERTYTYPE_POINTER, &node);
    if (err == QUIB_OK) {
        node->value.ptrValue = value;
    }
    return err;
}
