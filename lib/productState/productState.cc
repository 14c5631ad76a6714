/*
 * Keeps the identity of the process in file-level variables and converts it to and from
 * "key=value;" text. Getters put defaults in place of what is not set, and both the derived texts
 * and Serialize are built from the getters, so they show those defaults too. Set and Reset write
 * plain variables and free texts that getters have returned, so they must not overlap with readers
 * on other threads. Among readers alone, the lazily made texts and version numbers are published
 * through atomics. Deserialize merges the fields it accepts into the current state and stores the
 * result through Set.
 */
#include "productState.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "dynbuf.h"
#include "escape.h"
#include "str.h"
#include "strutil.h"
#include "vm_assert.h"

static const char kEscapeByte = '#';
// The version number that development builds carry in place of a release number.
static const char kDevelopmentVersion[] = "e.x.p";

static Product productStateProduct;
// NULL here, as in the version below, means not set, and the getter gives the default.
static char *productStateName;
static char *productStateVersion;
static unsigned int productStateBuildNumber;
// Tells a build number set to 0 from one never set; only the latter falls back to
// OMBRIX_BUILD_NUMBER.
static Bool productStateBuildNumberSet;
static ProductCaps productStateCapabilities;

// Texts made on first request; published by compare-and-swap so that concurrent first
// requests agree on one copy.
static char *productStateBuildNumberString;
static char *productStateFullVersion;
static char *productStateRegistryPath;

// The parsed version; valid while the major number is not 0.
static std::atomic<unsigned int> productStateMajor;
static std::atomic<unsigned int> productStateMinor;
static std::atomic<unsigned int> productStatePatchLevel;

// Allocation failures here panic with the MEM_ALLOC text.
static char *ProductStateStrdup(const char *s)
{
    char *copy = strdup(s);
    ASSERT_MEM_ALLOC(copy);
    return copy;
}

static char *ProductStateAsprintf(const char *fmt, ...) PRINTF_DECL(1, 2);

static char *ProductStateAsprintf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char *text = Str_Vasprintf(NULL, fmt, args);
    va_end(args);
    ASSERT_MEM_ALLOC(text);
    return text;
}

static void ProductStateFreeCache(char **cache)
{
    // The exchange empties the slot as it takes the pointer out. A cache never filled gives NULL,
    // which free ignores.
    free(std::atomic_ref<char *>(*cache).exchange(NULL));
}

void ProductState_Reset(void)
{
    free(productStateName);
    free(productStateVersion);
    productStateName = NULL;
    productStateVersion = NULL;
    productStateProduct = PRODUCT_GENERIC;
    productStateBuildNumber = 0;
    productStateBuildNumberSet = FALSE;
    productStateCapabilities = 0;
    ProductStateFreeCache(&productStateBuildNumberString);
    ProductStateFreeCache(&productStateFullVersion);
    ProductStateFreeCache(&productStateRegistryPath);
    // Major 0 marks the parsed numbers as stale, so the next ProductState_GetVersionNumber parses
    // again.
    productStateMajor = 0;
    productStateMinor = 0;
    productStatePatchLevel = 0;
}

void ProductState_Set(Product product, const char *name, const char *version,
                      unsigned int buildNumber, ProductCaps capabilities)
{
    // Copied before the reset: the caller may pass the module's own texts.
    char *nameCopy = name != NULL ? ProductStateStrdup(name) : NULL;
    char *versionCopy = version != NULL ? ProductStateStrdup(version) : NULL;
    // Besides the old texts, this drops the caches derived from them; otherwise the full version
    // would still show the previous version and build.
    ProductState_Reset();
    productStateProduct = product;
    productStateName = nameCopy;
    productStateVersion = versionCopy;
    productStateBuildNumber = buildNumber;
    productStateBuildNumberSet = TRUE;
    productStateCapabilities = capabilities;
}

Product ProductState_GetProduct(void)
{
    // PRODUCT_GENERIC is 0 and has no bit to test, so it reads as PRODUCT_TRESTLE, whether never
    // set or set explicitly.
    return productStateProduct != PRODUCT_GENERIC ? productStateProduct : PRODUCT_TRESTLE;
}

Bool ProductState_IsProduct(ProductMask mask)
{
    // One shared bit is enough: product 1 matches the mask 1|2 = 3, but not 2|16 = 18.
    return (ProductState_GetProduct() & mask) != 0;
}

const char *ProductState_GetName(void)
{
    return productStateName != NULL ? productStateName : PRODUCTSTATE_DEFAULT_NAME;
}

const char *ProductState_GetVersion(void)
{
    return productStateVersion != NULL ? productStateVersion : PRODUCTSTATE_DEFAULT_VERSION;
}

unsigned int ProductState_GetBuildNumber(void)
{
    return productStateBuildNumberSet ? productStateBuildNumber : OMBRIX_BUILD_NUMBER;
}

ProductCaps ProductState_GetCapabilities(void)
{
    return productStateCapabilities;
}

// The cached text, or text published as the cache when none is there yet.
static const char *ProductStateCache(char **cache, char *text)
{
    char *expected = NULL;
    // Takes ownership of text. If the slot is still NULL, text becomes the cache; if another
    // thread filled it first, the exchange fails and writes that thread's pointer to expected.
    if (std::atomic_ref<char *>(*cache).compare_exchange_strong(expected, text)) {
        return text;
    }
    // The losing copy was never visible to anyone else, so it can go; the caller gets the winner's
    // text.
    free(text);
    return expected;
}

const char *ProductState_GetBuildNumberString(void)
{
    char *cached = std::atomic_ref<char *>(productStateBuildNumberString).load();
    if (cached != NULL) {
        return cached;
    }
    // At least five digits, padded with zeros: 12 gives "build-00012", while 1234567 is kept
    // whole.
    return ProductStateCache(&productStateBuildNumberString,
                             ProductStateAsprintf("build-%05u", ProductState_GetBuildNumber()));
}

const char *ProductState_GetFullVersion(void)
{
    char *cached = std::atomic_ref<char *>(productStateFullVersion).load();
    if (cached != NULL) {
        return cached;
    }
    // Asking for the build-number string fills that cache as well. Set and Reset clear both
    // together, so the two cannot disagree.
    return ProductStateCache(&productStateFullVersion,
                             ProductStateAsprintf("%s %s", ProductState_GetVersion(),
                                                  ProductState_GetBuildNumberString()));
}

const char *ProductState_GetRegistryPath(void)
{
    char *cached = std::atomic_ref<char *>(productStateRegistryPath).load();
    if (cached != NULL) {
        return cached;
    }
    return ProductStateCache(
        &productStateRegistryPath,
        ProductStateAsprintf("SOFTWARE\\Ombrix, Inc.\\%s", ProductState_GetName()));
}

// Parses on first use and keeps the numbers until the next Set or Reset. A version whose major
// number is 0 never counts as parsed, so it is parsed again on each call, with the same result.
void ProductState_GetVersionNumber(unsigned int *major, unsigned int *minor,
                                   unsigned int *patchLevel)
{
    if (productStateMajor.load(std::memory_order_acquire) == 0) {
        unsigned int parsed[3] = {0, 0, 0};
        const char *version = ProductState_GetVersion();
        // This text starts with no digit, so sscanf would leave 0.0.0; it is given as 7.0.0
        // instead.
        if (strcmp(version, kDevelopmentVersion) == 0) {
            parsed[0] = 7;
        } else {
            (void)sscanf(version, "%u.%u.%u", &parsed[0], &parsed[1], &parsed[2]);
        }
        // Major is stored last, with release order: a thread whose acquire load sees it nonzero
        // also sees the minor and patch numbers stored before it.
        productStateMinor.store(parsed[1], std::memory_order_relaxed);
        productStatePatchLevel.store(parsed[2], std::memory_order_relaxed);
        productStateMajor.store(parsed[0], std::memory_order_release);
    }
    if (major != NULL) {
        *major = productStateMajor.load(std::memory_order_acquire);
    }
    if (minor != NULL) {
        *minor = productStateMinor.load(std::memory_order_relaxed);
    }
    if (patchLevel != NULL) {
        *patchLevel = productStatePatchLevel.load(std::memory_order_relaxed);
    }
}

// Only the value is escaped, so a key must not contain '=' or ';'. The value "a#b=c;" under key
// "k" gives "k=a#23b=c#3B;".
char *ProductStateEscapeValue(const char *key, const char *value)
{
    int bytesToEsc[256] = {};
    // The escape byte is escaped too; otherwise a literal "#3B" in a name would come back as ';'.
    bytesToEsc[(unsigned char)kEscapeByte] = 1;
    bytesToEsc[(unsigned char)';'] = 1;
    char *escaped = Escape_Do(kEscapeByte, bytesToEsc, value, strlen(value), NULL);
    ASSERT_MEM_ALLOC(escaped);
    char *field = ProductStateAsprintf("%s=%s;", key, escaped);
    free(escaped);
    return field;
}

char *ProductStateUnescapeValue(const char *value)
{
    char *text = (char *)Escape_Undo(kEscapeByte, value, strlen(value), NULL);
    ASSERT_MEM_ALLOC(text);
    return text;
}

static void ProductStateAppendText(DynBuf *b, const char *key, const char *value)
{
    char *field = ProductStateEscapeValue(key, value);
    // Passed as an argument, not as the format, so a '%' in a name or version is copied as it is.
    StrUtil_SafeDynBufPrintf(b, "%s", field);
    free(field);
}

// Fields come out in the fixed order of these tests, whatever the flags. Values are read through
// the getters, so a field never set is written with its default.
char *ProductState_Serialize(unsigned int flags)
{
    DynBuf b;
    DynBuf_Init(&b);
    if (flags & PRODUCTSTATE_FLAG_PRODUCT) {
        StrUtil_SafeDynBufPrintf(&b, "%s=%u;", "product", (unsigned)ProductState_GetProduct());
    }
    if (flags & PRODUCTSTATE_FLAG_NAME) {
        ProductStateAppendText(&b, "name", ProductState_GetName());
    }
    if (flags & PRODUCTSTATE_FLAG_VERSION) {
        ProductStateAppendText(&b, "version", ProductState_GetVersion());
    }
    if (flags & PRODUCTSTATE_FLAG_BUILDNUMBER) {
        StrUtil_SafeDynBufPrintf(&b, "%s=%u;", "buildnumber", ProductState_GetBuildNumber());
    }
    if (flags & PRODUCTSTATE_FLAG_CAPABILITIES) {
        StrUtil_SafeDynBufPrintf(&b, "%s=%llu;", "capabilities",
                                 (unsigned long long)ProductState_GetCapabilities());
    }
    // No flag matched and nothing was appended; the caller still gets a heap string that it can
    // free.
    if (b.size == 0) {
        return ProductStateStrdup("");
    }
    return (char *)DynBuf_Detach(&b);  // the formatted appends left a NUL after the text
}

// A plain decimal number (digits only) no larger than max.
static Bool ProductStateParseDecimal(const char *text, uint64 max, uint64 *out)
{
    uint64 value = 0;
    if (*text == '\0') {
        return FALSE;
    }
    for (const char *p = text; *p != '\0'; p++) {
        // Tests before multiplying, so value cannot wrap. With max 4294967295 and value 429496729,
        // a next digit 5 passes, as (max - 5) / 10 is 429496729, while a 6 gives 429496728 and is
        // refused. Callers pass a max well above 9, so the subtraction cannot wrap either.
        if (*p < '0' || *p > '9' || value > (max - (uint64)(*p - '0')) / 10) {
            return FALSE;
        }
        value = value * 10 + (uint64)(*p - '0');
    }
    *out = value;
    return TRUE;
}

// Starts from the current values and overwrites those that the text supplies, so fields left out
// or refused stay as they were. When a key is repeated, the last accepted value wins.
unsigned int ProductState_Deserialize(const char *state)
{
    uint64 product = ProductState_GetProduct();
    char *name = ProductStateStrdup(ProductState_GetName());
    char *version = ProductStateStrdup(ProductState_GetVersion());
    uint64 buildNumber = ProductState_GetBuildNumber();
    uint64 capabilities = ProductState_GetCapabilities();
    unsigned int flags = PRODUCTSTATE_FLAG_NONE;
    unsigned int index = 0;
    char *token;
    // Splitting at ';' before unescaping is what keeps an escaped ';' inside its value.
    while ((token = StrUtil_GetNextToken(&index, state, ";")) != NULL) {
        char *equals = strchr(token, '=');
        // A token without '=' or with nothing after it is skipped, so "name=;" does not clear the
        // name.
        if (equals == NULL || equals[1] == '\0') {
            free(token);
            continue;
        }
        *equals = '\0';
        const char *key = token;
        // Only the first '=' separates, so "name==x" gives the value "=x".
        char *value = ProductStateUnescapeValue(equals + 1);
        if (strcmp(key, "product") == 0) {
            // On failure the parser leaves product untouched and the flag is not raised. The limit
            // also makes the narrowing cast in the final Set lossless.
            if (ProductStateParseDecimal(value, UINT32_MAX, &product)) {
                flags |= PRODUCTSTATE_FLAG_PRODUCT;
            }
        } else if (strcmp(key, "buildnumber") == 0) {
            if (ProductStateParseDecimal(value, UINT32_MAX, &buildNumber)) {
                flags |= PRODUCTSTATE_FLAG_BUILDNUMBER;
            }
        } else if (strcmp(key, "capabilities") == 0) {
            if (ProductStateParseDecimal(value, UINT64_MAX, &capabilities)) {
                flags |= PRODUCTSTATE_FLAG_CAPABILITIES;
            }
        } else if (strcmp(key, "name") == 0) {
            free(name);
            name = value;
            // The text now belongs to name; NULL keeps the free at the end of the loop from
            // releasing it.
            value = NULL;
            flags |= PRODUCTSTATE_FLAG_NAME;
        } else if (strcmp(key, "version") == 0) {
            free(version);
            version = value;
            value = NULL;
            flags |= PRODUCTSTATE_FLAG_VERSION;
        }
        free(value);
        free(token);
    }
    // Runs even when nothing was accepted, so defaults read at the top become set values. Set
    // makes its own copies, which is why both texts are freed here.
    ProductState_Set((Product)product, name, version, (unsigned int)buildNumber, capabilities);
    free(name);
    free(version);
    return flags;
}
