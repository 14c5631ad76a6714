// The records the management server keeps, as the client's calls carry them.
#pragma once

#include <stdint.h>

#include "koruscSession.h"

enum KoruScAuthenticationType : int32_t {
    KORUSC_AUTH_NONE = 0,
    KORUSC_AUTH_USERDIRECTORY = 1,
    KORUSC_AUTH_PASSWORD = 2,
    KORUSC_AUTH_SCRIPT = 3,
};

enum KoruScGuestConfigStatus : int32_t {
    KORUSC_GUESTCONFIG_UNKNOWN = 0,
    KORUSC_GUESTCONFIG_SUCCESS = 1,
    KORUSC_GUESTCONFIG_FAILURE = 2,
};

// The server may send other kinds; they travel unchanged.
enum KoruScIdentityType : int32_t {
    KORUSC_IDENT_USER = 0,
    KORUSC_IDENT_GROUP = 1,
};

enum KoruScInstanceCustomFieldTag : int32_t {
    KORUSC_INSTANCE_CUSTOM_FIELD_1 = 0,
    KORUSC_INSTANCE_CUSTOM_FIELD_9 = 8,
    KORUSC_INSTANCE_CUSTOM_FIELD_LAST = 9,
};

// Flags of KoruScInstance.state.
enum : uint32_t {
    KORUSC_INSTANCE_STATE_REVOKED = 1u << 0,
    KORUSC_INSTANCE_STATE_PASSWORD_RESET = 1u << 16,
};

enum KoruScClauseType : int32_t {
    KORUSC_CLAUSE_NONE = 0,
    KORUSC_CLAUSE_EQUALS = 1,
    KORUSC_CLAUSE_LESS = 2,
    KORUSC_CLAUSE_LESS_OR_EQUAL = 3,
    KORUSC_CLAUSE_GREATER = 4,
    KORUSC_CLAUSE_GREATER_OR_EQUAL = 5,
    KORUSC_CLAUSE_LIKE = 6,
    KORUSC_CLAUSE_INTERVAL = 7,
    KORUSC_CLAUSE_INTERVAL_INCLUSIVE = 8,
    KORUSC_CLAUSE_IN = 9,
};

enum KoruScInstanceSortOrder : int32_t {
    KORUSC_INST_UNSORTED = 0,
    KORUSC_INST_SORT_BY_UUID = 1,
    KORUSC_INST_SORT_BY_PACKAGE_UUID = 2,
    KORUSC_INST_SORT_BY_KORU_UUID = 3,
    KORUSC_INST_SORT_BY_PACKAGE_NAME = 4,
    KORUSC_INST_SORT_BY_KORU_NAME = 5,
    KORUSC_INST_SORT_BY_CREATOR_NAME = 6,
    KORUSC_INST_SORT_BY_CREATOR_DATA = 7,
    KORUSC_INST_SORT_BY_CREATOR_TYPE = 8,
    KORUSC_INST_SORT_BY_LAST_POLICY_CHECK = 10,
    KORUSC_INST_SORT_BY_REVOCATION_DATE = 11,
    KORUSC_INST_SORT_BY_PREVIEW = 18,
    KORUSC_INST_SORT_BY_HOST_NAME = 19,
    KORUSC_INST_SORT_BY_HOST_IP = 20,
    KORUSC_INST_SORT_BY_GUEST_MAC_ADDRESS = 21,
    KORUSC_INST_SORT_BY_GUEST_MACHINE_NAME = 22,
    KORUSC_INST_SORT_BY_GUEST_CONFIG_STATUS = 23,
    KORUSC_INST_SORT_BY_GUEST_CONFIG_MESSAGE = 24,
    KORUSC_INST_SORT_BY_GUEST_IP = 25,
    KORUSC_INST_SORT_BY_TS_CREATED = 26,
    KORUSC_INST_SORT_BY_TS_LAST_MODIFIED = 27,
    KORUSC_INST_SORT_BY_CUSTOM_1 = 28,
    KORUSC_INST_SORT_BY_CUSTOM_9 = 36,
};

struct KoruScKoru {
    char *uuid;
    char *name;
};

struct KoruScPackage {
    char *koru_uuid;
    char *uuid;
    char *name;
    char *key;  // the package's protection key
    KoruScBool disabled;
    KoruScBool preview;
};

struct KoruScAccess {
    char *data;
    char *name;
    KoruScIdentityType type;
};

struct KoruScServerPolicy {
    KoruScAuthenticationType authType;
    int64_t sessionLifetime;  // -1: none
};

struct KoruScHostInfo {
    char *hostname;
    char *ip;
};

struct KoruScGuestInfo {
    char *ip;
    char *macAddress;
    char *configMsg;
    char *machineName;
    KoruScGuestConfigStatus status;
};

struct KoruScInstance {
    char *uuid;
    char *package_uuid;
    char *package_name;
    char *koru_uuid;
    char *koru_name;
    char *creatorName;
    char *creatorData;
    KoruScAuthenticationType creatorType;
    int64_t lastPolicyCheck;
    int64_t revocationDate;
    uint32_t state;
    KoruScHostInfo hostInfo;
    KoruScGuestInfo guestInfo;
    KoruScBool preview;
    char *custom[KORUSC_INSTANCE_CUSTOM_FIELD_LAST];  // "custom1" ... "custom9"
};

struct KoruScUserData {
    char *activator;
    char *name;
    char *value;
    int32_t type;
};

struct KoruScMacPool {
    char *uuid;
    char *koru_uuid;
    char *name;
    char *description;
    char *rangeStart;
    char *rangeEnd;
    char *lastAssigned;
};

struct KoruScStringArrayClause {
    KoruScClauseType type;
    char **val0;  // ended by NULL; NULL for no list
};

struct KoruScStringClause {
    KoruScClauseType type;
    const char *val0;
    const char *val1;
};

struct KoruScEnumClause {
    KoruScClauseType type;
    uint32_t val0;
    uint32_t val1;
};

struct KoruScTimeClause {
    KoruScClauseType type;
    int64_t val0;
    int64_t val1;
};

struct KoruScBoolClause {
    KoruScClauseType type;
    KoruScBool val0;
};

struct KoruScInstanceQuery {
    KoruScStringArrayClause uuidClause;
    KoruScStringClause packageUuidClause;
    KoruScStringClause koruUuidClause;
    KoruScStringClause packageNameClause;
    KoruScStringClause koruNameClause;
    KoruScStringClause creatorNameClause;
    KoruScStringClause creatorDataClause;
    KoruScEnumClause creatorTypeClause;
    KoruScTimeClause lastPolicyCheckClause;
    KoruScTimeClause revocationDateClause;
    KoruScBoolClause previewClause;
    KoruScStringClause hostNameClause;
    KoruScStringClause hostIpClause;
    KoruScStringClause guestMacAddressClause;
    KoruScStringClause guestMachineNameClause;
    KoruScEnumClause guestConfigStatusClause;
    KoruScStringClause guestConfigMsgClause;
    KoruScStringClause guestIPClause;
    KoruScTimeClause tsCreatedClause;
    KoruScTimeClause tsLastModifiedClause;
    KoruScStringClause customClause[KORUSC_INSTANCE_CUSTOM_FIELD_LAST];  // "custom1Clause" ...
    int32_t limit;
    int32_t offset;
    KoruScInstanceSortOrder sortOrder1;
    KoruScBool sortDescending1;
    KoruScInstanceSortOrder sortOrder2;
    KoruScBool sortDescending2;
    KoruScInstanceSortOrder sortOrder3;
    KoruScBool sortDescending3;
};
