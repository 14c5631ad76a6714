// A small model of Mach ports inside one process. A port is a message queue whose eventfd is
// readable while messages wait; a port set is an epoll set of its member ports' eventfds.
// Every received message carries a minimal trailer, so a buffer of only a header's size never
// holds a message whole (with MACH_RCV_LARGE the message stays queued and the header tells
// its size and port).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t mach_port_t;
typedef uint32_t mach_port_name_t;
typedef int kern_return_t;
typedef kern_return_t mach_msg_return_t;
typedef uint32_t mach_msg_bits_t;
typedef uint32_t mach_msg_size_t;
typedef int32_t mach_msg_id_t;
typedef uint32_t mach_msg_option_t;
typedef uint32_t mach_msg_timeout_t;
typedef uint32_t mach_port_right_t;
typedef uint32_t mach_msg_type_name_t;
typedef int mach_port_flavor_t;
typedef uint32_t mach_msg_type_number_t;
typedef int *mach_port_info_t;
typedef uint32_t natural_t;

#define MACH_PORT_NULL ((mach_port_t)0)

#define KERN_SUCCESS 0
#define KERN_INVALID_ARGUMENT 4
#define KERN_RESOURCE_SHORTAGE 6
#define KERN_INVALID_NAME 15
#define KERN_INVALID_RIGHT 17
#define KERN_NOT_IN_SET 12
#define KERN_ALREADY_IN_SET 11

#define MACH_MSG_SUCCESS 0x00000000
#define MACH_SEND_INVALID_DEST 0x10000003
#define MACH_SEND_TIMED_OUT 0x10000004
#define MACH_SEND_MSG_TOO_SMALL 0x10000008
#define MACH_RCV_INVALID_NAME 0x10004002
#define MACH_RCV_TIMED_OUT 0x10004003
#define MACH_RCV_TOO_LARGE 0x10004004
#define MACH_RCV_PORT_DIED 0x10004006

#define MACH_SEND_MSG 0x00000001
#define MACH_RCV_MSG 0x00000002
#define MACH_RCV_LARGE 0x00000004
#define MACH_SEND_TIMEOUT 0x00000010
#define MACH_RCV_TIMEOUT 0x00000100

#define MACH_PORT_RIGHT_RECEIVE ((mach_port_right_t)1)
#define MACH_PORT_RIGHT_PORT_SET ((mach_port_right_t)3)

#define MACH_MSG_TYPE_COPY_SEND 19
#define MACH_MSG_TYPE_MAKE_SEND 20
#define MACH_MSGH_BITS(remote, local) ((remote) | ((local) << 8))

#define MACH_PORT_LIMITS_INFO 1
#define MACH_PORT_RECEIVE_STATUS 2
#define MACH_PORT_QLIMIT_DEFAULT 5
#define MACH_PORT_QLIMIT_MAX 1024

#define MACH_MSG_TRAILER_MINIMUM_SIZE 8

typedef struct {
    mach_msg_bits_t msgh_bits;
    mach_msg_size_t msgh_size;
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port;
    mach_port_name_t msgh_voucher_port;
    mach_msg_id_t msgh_id;
} mach_msg_header_t;

typedef struct {
    natural_t mpl_qlimit;
} mach_port_limits_t;
#define MACH_PORT_LIMITS_INFO_COUNT 1

// What the model keeps of a port's receive status.
typedef struct {
    mach_port_name_t mps_pset;  // the set the port belongs to, or MACH_PORT_NULL
    natural_t mps_seqno;        // messages received so far
    natural_t mps_qlimit;
    natural_t mps_msgcount;  // messages queued
} mach_port_status_t;
#define MACH_PORT_RECEIVE_STATUS_COUNT 4

typedef mach_port_t ipc_space_t;

ipc_space_t mach_task_self(void);

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t *name);
// Destroys a port (removing it from its set; queued messages are lost) or a port set.
kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name);
kern_return_t mach_port_insert_right(ipc_space_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly);
kern_return_t mach_port_set_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t info,
                                       mach_msg_type_number_t count);
kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t info,
                                       mach_msg_type_number_t *count);
// A port belongs to at most one set.
kern_return_t mach_port_insert_member(ipc_space_t task, mach_port_name_t member,
                                      mach_port_name_t set);
kern_return_t mach_port_extract_member(ipc_space_t task, mach_port_name_t member,
                                       mach_port_name_t set);

// Sends (MACH_SEND_MSG, to msgh_remote_port) and/or receives (MACH_RCV_MSG, from rcvName, a
// port or a set). A full queue makes the sender wait, at most timeout with MACH_SEND_TIMEOUT;
// an empty one the receiver, at most timeout with MACH_RCV_TIMEOUT (milliseconds).
mach_msg_return_t mach_msg(mach_msg_header_t *msg, mach_msg_option_t option,
                           mach_msg_size_t sendSize, mach_msg_size_t rcvSize,
                           mach_port_name_t rcvName, mach_msg_timeout_t timeout,
                           mach_port_name_t notify);
// Releases the rights a message carries; the model's messages carry none.
void mach_msg_destroy(mach_msg_header_t *msg);

/*
 * Hook of the model for the run-loop stand-in.
 */

typedef void (*MachModelQueueCallback)(void *info);

// From now on callback(info) runs on the sending thread each time a message is queued on
// port, and at once when messages already wait; NULL stops the calls, and so does the
// port's destruction. The callback runs under the port's lock and must not call the model.
// Once this returns, no call with an earlier callback or info is running any more.
kern_return_t MachModel_SetQueueCallback(mach_port_t port, MachModelQueueCallback callback,
                                         void *info);

/*
 * Hooks of the model, for tests.
 */

typedef enum MachModelCall {
    MACH_MODEL_ALLOCATE,
    MACH_MODEL_INSERT_RIGHT,
    MACH_MODEL_SET_ATTRIBUTES,
    MACH_MODEL_INSERT_MEMBER,
    MACH_MODEL_CALLS,
} MachModelCall;

// The nth next call (1: the next one) of the kind fails with KERN_RESOURCE_SHORTAGE.
void MachModel_FailCall(MachModelCall call, int nth);
// Ports and port sets that exist.
size_t MachModel_NameCount(void);
