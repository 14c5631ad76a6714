// Inside the management-server client: the entry points bound at run time and the common
// call path every remote call goes through.
#pragma once

#include <xmlrpc-c/base.h>
#include <xmlrpc-c/client.h>

#include "koruscSession.h"

struct KoruScEntryPoints {
    void (*env_init)(xmlrpc_env *);
    void (*decompose_value)(xmlrpc_env *, xmlrpc_value *, const char *, ...);
    void (*DECREF)(xmlrpc_value *);
    void (*env_clean)(xmlrpc_env *);
    void (*client_create)(xmlrpc_env *, int, const char *, const char *,
                          const struct xmlrpc_clientparms *, unsigned int, xmlrpc_client **);
    void (*client_destroy)(xmlrpc_client *);
    void (*client_setup_global_const)(xmlrpc_env *);
    void (*client_teardown_global_const)(void);
    xmlrpc_server_info *(*server_info_new)(xmlrpc_env *, const char *);
    void (*server_info_free)(xmlrpc_server_info *);
    void (*client_call2)(xmlrpc_env *, xmlrpc_client *, const xmlrpc_server_info *, const char *,
                         xmlrpc_value *, xmlrpc_value **);
    int (*array_size)(xmlrpc_env *, const xmlrpc_value *);
    void (*array_read_item)(xmlrpc_env *, const xmlrpc_value *, unsigned int, xmlrpc_value **);
    void (*read_int)(xmlrpc_env *, const xmlrpc_value *, int *);
    void (*read_string)(xmlrpc_env *, const xmlrpc_value *, const char **);
    void (*struct_read_value)(xmlrpc_env *, xmlrpc_value *, const char *, xmlrpc_value **);
    void (*struct_set_value)(xmlrpc_env *, xmlrpc_value *, const char *, xmlrpc_value *);
    xmlrpc_value *(*array_new)(xmlrpc_env *);
    xmlrpc_value *(*string_new)(xmlrpc_env *, const char *);
    void (*array_append_item)(xmlrpc_env *, xmlrpc_value *, xmlrpc_value *);
    xmlrpc_value *(*int_new)(xmlrpc_env *, int);
    xmlrpc_value *(*struct_new)(xmlrpc_env *);
    xmlrpc_value *(*base64_new)(xmlrpc_env *, size_t, const unsigned char *);
    void (*read_base64)(xmlrpc_env *, const xmlrpc_value *, size_t *, const unsigned char **);
    void (*read_base64_size)(xmlrpc_env *, const xmlrpc_value *, size_t *);
};

// Filled once by KoruSc_LoadLibraries; read-only afterwards.
extern KoruScEntryPoints koruscXmlrpc;

// The six library files in binding order; tests pass other names to see failures.
extern const char *const koruscLibraryFiles[6];
Bool KoruScBindLibraries(const char *libRoot, const char *const files[6]);

// Sets up the transport of a session read from text; 0 or 2.
KoruScError KoruScSessionInit(KoruScSession *session);

// One remote call: the parameter array being built, the reply once made.
struct KoruScCall {
    KoruScSession *session;
    xmlrpc_value *params;
    xmlrpc_value *reply;
    int replySize;     // elements of the reply array
    Bool buildFailed;  // a parameter could not be made: nothing is sent
};

// Checks the session (open unless forOpen), sets it up when needed and starts the parameter
// array with the session identifier.
KoruScError KoruScCall_Begin(KoruScCall *call, KoruScSession *session, Bool forOpen);
// Sends "KoruSC.<name>" and reads the status of the reply (element 0).
KoruScError KoruScCall_Invoke(KoruScCall *call, const char *name);
// Releases the parameters and the reply.
void KoruScCall_End(KoruScCall *call);

// Appending values: a value that cannot be made is logged and fails the call with 5.
void KoruScCall_AddString(KoruScCall *call, const char *value);
void KoruScCall_AddInt(KoruScCall *call, int32_t value);
void KoruScCall_AddValue(KoruScCall *call, xmlrpc_value *value, const char *what);

// Reading reply elements; 0 or 2. Strings are caller-frees.
KoruScError KoruScCall_ReadInt(KoruScCall *call, int index, int32_t *value);
KoruScError KoruScCall_ReadString(KoruScCall *call, int index, char **value);
// The element with a reference the caller drops with koruscXmlrpc.DECREF.
KoruScError KoruScCall_ReadItem(KoruScCall *call, int index, xmlrpc_value **value);

// Struct members.
KoruScError KoruScStruct_ReadInt(xmlrpc_value *record, const char *name, int32_t *value);
KoruScError KoruScStruct_ReadString(xmlrpc_value *record, const char *name, char **value);
KoruScError KoruScStruct_ReadStruct(xmlrpc_value *record, const char *name, xmlrpc_value **value);

// Zeroes and frees a string (passwords, keys, session ids).
void KoruScZeroFree(char *s);
