// Encrypted dictionaries: the key safe and the data key of a dictionary.
#pragma once

#include "dictionary.h"

struct KeyLocatorState;
struct KeySafe;
struct KeySafeUserRing;

// Encrypted dictionaries. A loaded encrypted file holds its plain head and the envelope
// entries "encryption.keySafe" and "encryption.data" until it is unlocked; unlocking opens
// the key safe with the locator state or the user key ring and parses the decrypted entries
// into the dictionary. Writing an unlocked dictionary encrypts its body again. Failures are
// logged warnings and FALSE; nothing is appended to the message list.
Bool Dictionary_IsEncrypted(Dictionary *dict);
// Loads the file into a scratch dictionary; the message list is reset afterwards.
Bool Dictionary_VerifyExistsAndIsEnc(const char *pathName);
// TRUE when unlocked now, already, or not encrypted at all. A failed unlock leaves the
// dictionary locked and whole, to be tried again with other keys.
Bool Dictionary_Unlock(Dictionary *dict, KeyLocatorState *state, KeySafeUserRing *userRing,
                       int defaultLevel);
Bool Dictionary_LoadAndUnlock(Dictionary *dict, const char *pathName, KeyLocatorState *state,
                              KeySafeUserRing *userRing, int defaultLevel);
Bool Dictionary_LoadFileAndUnlock(Dictionary *dict, FileIODescriptor *file, KeyLocatorState *state,
                                  KeySafeUserRing *userRing, int defaultLevel);
// A new data key sealed for the ring, or no encryption for a NULL ring; used by the next
// write. FALSE, changing nothing, for a dictionary that is still locked.
Bool Dictionary_Rekey(Dictionary *dict, KeySafeUserRing *userRing);
// The target gets a copy of the source's key safe and a reference to its key.
Bool Dictionary_CopyCryptoState(Dictionary *target, Dictionary *source);
KeySafe *Dictionary_GetKeySafe(Dictionary *dict);
