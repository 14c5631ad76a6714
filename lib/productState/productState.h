// The identity of the running product: which product, its display name, version, build
// number and capability bits. Set once at start-up (before other threads read it); a process
// hands it to the processes it starts in the serialised form "key=value;...".
#pragma once

#include "vm_basic_types.h"

#define PRODUCTSTATE_DEFAULT_NAME "Ombrix Halvar"
#define PRODUCTSTATE_DEFAULT_VERSION OMBRIX_PRODUCT_VERSION

// Products, as bits; a process may carry several (a ProductMask).
typedef enum Product : uint32 {
    PRODUCT_GENERIC = 0,
    PRODUCT_TRESTLE = 1,
    PRODUCT_SERVER = 2,
    PRODUCT_Tarn = 4,
    PRODUCT_DROVER = 8,
    PRODUCT_TOOLS = 16,
    PRODUCT_PYRN_CLIENT = 32,
    PRODUCT_ZUNDA = 64,
} Product;

// An OR of Product bits.
typedef unsigned int ProductMask;
typedef uint64 ProductCaps;

// The fields that a serialised form carries.
typedef enum ProductStateSerializationFlags {
    PRODUCTSTATE_FLAG_NONE = 0,
    PRODUCTSTATE_FLAG_PRODUCT = 1,
    PRODUCTSTATE_FLAG_NAME = 2,
    PRODUCTSTATE_FLAG_VERSION = 4,
    PRODUCTSTATE_FLAG_BUILDNUMBER = 8,
    PRODUCTSTATE_FLAG_CAPABILITIES = 16,
} ProductStateSerializationFlags;

// Replaces the whole state; the texts are copied.
void ProductState_Set(Product product, const char *name, const char *version,
                      unsigned int buildNumber, ProductCaps capabilities);
// Forgets the state and every cached text, so the defaults apply again.
void ProductState_Reset(void);

Product ProductState_GetProduct(void);
Bool ProductState_IsProduct(ProductMask mask);
// Texts owned by the module, valid until the next ProductState_Set or _Reset.
const char *ProductState_GetName(void);
const char *ProductState_GetVersion(void);
unsigned int ProductState_GetBuildNumber(void);
ProductCaps ProductState_GetCapabilities(void);
// "build-NNNNN".
const char *ProductState_GetBuildNumberString(void);
// The version, a space and the build-number string.
const char *ProductState_GetFullVersion(void);
// The product's Windows registry key path (not used on this platform).
const char *ProductState_GetRegistryPath(void);
// The version as three numbers; each out pointer may be NULL.
void ProductState_GetVersionNumber(unsigned int *major, unsigned int *minor,
                                   unsigned int *patchLevel);

// The fields named by flags (ProductStateSerializationFlags) in their serialised form; the
// caller frees it.
char *ProductState_Serialize(unsigned int flags);
// Takes the fields of a serialised form (anything it does not understand is skipped) and
// returns the flags of those it took.
unsigned int ProductState_Deserialize(const char *state);

// "key=value;" with '#' and ';' of the value escaped as "#XX"; the caller frees it.
char *ProductStateEscapeValue(const char *key, const char *value);
// Undoes the escaping of a value; the caller frees it.
char *ProductStateUnescapeValue(const char *value);
