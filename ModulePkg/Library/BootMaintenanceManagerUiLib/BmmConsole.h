// The console and terminal parts of the boot maintenance pages.
#pragma once

#include "BootMaintenance.h"

extern BMM_MENU ConsoleInpMenu;
extern BMM_MENU ConsoleOutMenu;
extern BMM_MENU ConsoleErrMenu;
extern BMM_MENU TerminalMenu;

// The menus of set-up: terminals, the three consoles, and the terminals'
// attributes and membership taken from "ConOut", "ConIn" and "ErrOut".
VOID BuildConsoleAndTerminalMenus();
VOID FreeConsoleAndTerminalMenus();
// The store's check arrays, COM arrays and console output mode.
VOID FillConsoleStore();
// CHANGING of a console question: builds its page; other ids change nothing.
VOID ConsolePageOpened(EFI_QUESTION_ID QuestionId);
// CHANGED of any question: the COM attributes and console checks follow
// the store.
VOID ConsoleQuestionChanged(EFI_QUESTION_ID QuestionId);
// Commit parts.
EFI_STATUS CommitConsoleOutMode();
EFI_STATUS WriteAllConsoleVariables();
EFI_STATUS WriteConsoleVariable(const CHAR16 *Name, BMM_MENU *Menu, UINT16 PageId);
