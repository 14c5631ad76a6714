// The DES key schedule of a remote-display password, in the cooked 32-word layout the VM's
// display server reads back (two words per round, each byte one 6-bit group of the round
// key). Key bit l is bit (l mod 8) of byte l / 8, counted from the least significant bit:
// the result equals the standard schedule of the key with each byte's bit order reversed.
// The schedule is password-equivalent: callers never log it and zero their password copies.
#pragma once

#include "vm_basic_types.h"

#define DES_ENCRYPT_MODE 0
#define DES_DECRYPT_MODE 1
#define DES_SCHEDULE_WORDS 32

// Fills schedule with the cooked round keys of the 8-byte key: in round order for
// DES_ENCRYPT_MODE, in reverse round order for DES_DECRYPT_MODE. Keeps no state.
void Des_SetKey(const uint8 key[8], int mode, uint32 schedule[DES_SCHEDULE_WORDS]);
