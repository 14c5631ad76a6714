// The names of the start-menu messages between the start-menu application and its server.
#pragma once

// From the server.
#define VM_START_MENU_UPDATE "menu.update"
#define VM_START_MENU_SHOW "menu.show"
#define VM_START_MENU_HIDE "menu.hide"
// From the start-menu application.
#define VM_START_MENU_REFRESH "menu.refresh"
#define VM_START_MENU_ON_ACTION "menu.onAction"
#define VM_START_MENU_SETTINGS "menu.settings"
#define VM_START_MENU_SELECT_INDEX "menu.selectIndex"
