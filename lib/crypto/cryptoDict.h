// The name=value text in which keys and wrapped data are written. Records are separated
// by ":" (single-line form) or end with "\n" (multi-line form); names and values are
// escaped so that separators never appear inside them.
#pragma once

#include "cryptoError.h"
#include "vm_basic_types.h"

struct CryptoDict;
struct CryptoDictIterator;

// CryptoDict_Get returns this very object for an absent name.
extern const char CryptoDict_NotFound[];

CryptoError CryptoDict_Create(CryptoDict **dict);
CryptoError CryptoDict_CreateAndImport(const char *buffer, size_t size, CryptoDict **dict);
void CryptoDict_Free(CryptoDict *dict);

const char *CryptoDict_Get(CryptoDict *dict, const char *name);
// Set operations that run out of memory also record it (CryptoDict_HadSetError).
CryptoError CryptoDict_Set(CryptoDict *dict, const char *name, const char *value);
CryptoError CryptoDict_SetUint32(CryptoDict *dict, const char *name, uint32 value);
CryptoError CryptoDict_SetBase64(CryptoDict *dict, const char *name, const uint8 *data,
                                 size_t size);
CryptoError CryptoDict_GetUint32(CryptoDict *dict, const char *name, uint32 *value);
// The caller frees *data (Crypto_Free).
CryptoError CryptoDict_GetBase64(CryptoDict *dict, const char *name, uint8 **data, size_t *size);
Bool CryptoDict_HadSetError(CryptoDict *dict);

// A new NUL-terminated text; size excludes the terminator.
CryptoError CryptoDict_Export(CryptoDict *dict, Bool multiline, char **buffer, size_t *size);
CryptoError CryptoDict_Import(CryptoDict *dict, const char *buffer, size_t size);

CryptoDictIterator *CryptoDictIterator_Create(CryptoDict *dict);
Bool CryptoDictIterator_HasNext(CryptoDictIterator *iter);
// The pair's own strings; FALSE with NULL outputs at the end.
Bool CryptoDictIterator_Next(CryptoDictIterator *iter, const char **name, const char **value);
void CryptoDictIterator_Destroy(CryptoDictIterator *iter);
