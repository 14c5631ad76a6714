// The state of the per-session policy, shared by its source units.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vmuserSecPolicy.h"

enum VmuObjectKind { VMU_OBJECT_HOST = 0, VMU_OBJECT_VM = 1 };
enum VmuTable {
    VMU_TABLE_HOST,
    VMU_TABLE_VM,
    VMU_TABLE_REGISTRATION,
    VMU_TABLE_LIST,
    VMU_TABLE_STATS,
    VMU_TABLE_COUNT
};

struct VmuObjectEntry {
    std::string path;  // without trailing "/"; empty for the host
    int32 vmIndex;
    VmuObjectKind kind;
    VmuTable table;
    std::string hostKey;  // registration and list entries: their key below the host tree
};

struct VmuVmRecord {
    std::string cfg;
    std::string privateUser;
};

struct VmuVmEntry {
    int32 vmRights;
    bool getsAdmin;
};

struct VmuUserRecord {
    std::string userName;
    int32 hostRights;
    bool isLocalUser;
    std::unordered_map<int32, VmuVmEntry> vmList;  // every check looks here
};

typedef std::vector<std::pair<std::string, std::string>> VmuValues;

// Looks up paths by std::string_view without a copy.
struct VmuPathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

// A change callback of the policy's context.
typedef void (*VmuCallbackFn)(VmuserSecPolicy *policy, DudoUpdateInfo *updates);

struct VmuserSecPolicy {
    IDudoSecPolicy iface;
    DudoCtxH ctx = NULL;  // NULL once detached
    DudoDbH db = NULL;
    IDudoPoll *poll = NULL;
    std::atomic<int32> refCount{0};
    std::recursive_mutex lock;
    std::string hostId;  // empty until set
    std::string zorvUser;
    bool zorvUserEnabled = false;
    bool publisher = true;
    std::string rightsFile;
    std::vector<VmuObjectEntry> objects;
    std::unordered_map<std::string, size_t, VmuPathHash, std::equal_to<>>
        objectIndex;                    // path to objects[i]
    std::vector<bool> objectHasNested;  // another object lies below objects[i]
    size_t lastObject = SIZE_MAX;       // the object of the last access check
    std::map<int32, VmuVmRecord> vms;
    std::map<int32, VmuUserRecord> users;
    std::vector<std::pair<std::string, std::string>> pendingPrivateUsers;  // cfg, user
    VmuserSessionFn sessionCreated = NULL;
    void *sessionCreatedData = NULL;
    VmuserSessionFn sessionDestroyed = NULL;
    void *sessionDestroyedData = NULL;
    VmuserPasswordFn verifyPassword = VmuserPassword_VerifyHostAccount;
    void *verifyPasswordData = NULL;
    std::vector<std::pair<const char *, VmuCallbackFn>> registered;  // path, function
};

extern const char kVmuUserRoot[];  // "/access/vmuser/user/"
extern const char kVmuVmRoot[];    // "/access/vmuser/vm/"
extern const char kVmuCmdRoot[];   // "/access/vmuser/cmd/"

// A session number: canonical decimal digits within int32.
bool VmuParseSession(const char *text, int32 *session);
// The publisher writes sets (after the unset, when given) in one transaction.
void VmuWriteTree(VmuserSecPolicy *p, const VmuValues &sets, const char *unset = NULL);
// The VM record at index with its object entries; the tree is not written.
DudoRet VmuAddVmAt(VmuserSecPolicy *p, int32 index, const char *cfg, const char *vmPath,
                   const char *regIndex, const char *listIndex);
// Rebuilds the look-up of objects by path after objects changed.
void VmuIndexObjects(VmuserSecPolicy *p);
// Forgets the VM at index, its object entries and every session's rights on it.
void VmuRemoveVmAt(VmuserSecPolicy *p, int32 index);
