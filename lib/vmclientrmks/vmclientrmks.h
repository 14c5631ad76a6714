// Starting the remote console process of a VM: a DUDO pipe and a control socket over two
// socket pairs, and handing it the connected console socket over the control socket.
#pragma once

#include "dudotypes.h"
#include "vm_basic_types.h"

struct IDudoPipe;

// Display protocols of a console connection (bits).
#define VMCLIENT_DISPLAY_IPC 1
#define VMCLIENT_DISPLAY_VNC 2

// One connected service socket of the VM client (the console launcher's connection record).
typedef struct VMClientCnxInfo {
    int socket;  // -1 none; owned by the holder of the record
    Bool usesSSL;
    char hostName[512];  // empty for a local connection
    char thumbprint[61];
    int displayProtocol;  // VMCLIENT_DISPLAY_* bits; 1 when the daemon announced none
} VMClientCnxInfo;
typedef VMClientCnxInfo RMKSConnection;

// The most arguments (without the terminating NULL) the console process is started with.
#define VMCLIENTRMKS_MAX_ARGS 255

// Starts program (searched on the PATH without a "/") for vmId, detached, with a DUDO pipe and
// a control socket; with cnxInfo its socket is handed over at once. On 0, *pipeOut holds one
// reference for the caller and *socketOut (when asked) the caller's end of the control
// socket. -44 with *errorText replaced (caller frees) or -1 when the socket hand-over failed.
// processA, processB and verifyCertificates are not used on this host.
DudoRet VMClientRMKS_Exec(const char *program, const char *vmId, const VMClientCnxInfo *cnxInfo,
                          IDudoPipe **pipeOut, int *processA, int *processB, int *socketOut,
                          Bool optionM, int verifyCertificates, const char *extraArgs,
                          char **errorText);

// Passes cnxInfo->socket over controlSocket (one data byte with the descriptor attached).
Bool VMClientRMKS_SendSocket(const VMClientCnxInfo *cnxInfo, int processB, int controlSocket);

Bool VMClientRMKS_KeyboardFilterAvailable(void);
