// The Carbon menu handle. Each AppKit menu owns its Carbon menu (carbonControlEvents.h's
// CreateNewMenu, with the AppKit menu as owner); the item marks are the AppKit items' (the
// AppKit model defines these).
#pragma once

#include "vm_basic_types.h"

typedef struct OpaqueMenuRef *MenuRef;
typedef uint16 MenuItemIndex;
typedef uint16 CharParameter;
typedef int32 OSStatus;

// The mark of the item at the 1-based index; paramErr (-50) for a NULL menu or an index
// outside it.
OSStatus SetItemMark(MenuRef menu, MenuItemIndex item, CharParameter mark);
OSStatus GetItemMark(MenuRef menu, MenuItemIndex item, CharParameter *mark);
