// The look of the form renderer's pages: the title box or the front-page
// banner, the footer with key help and hot keys, the status line, dialogs
// and the text-input box, the colours, and printing with narrow and wide
// glyphs. The display loop and the editors draw everything around the menu
// through these routines, so that another look changes nothing else.
#pragma once

#include <Uefi.h>
#include <Protocol/FormRenderer.h>

//
// Colours.
//
#define SCREEN_ATTRIBUTE          0x07  // whole-screen reset, key help, highlighted menu text
#define MENU_ATTRIBUTE            0x70  // menu area and normal lines, text typed in the input box
#define SUBTITLE_ATTRIBUTE        0x71  // subtitles, help text, banner area
#define GRAYED_ATTRIBUTE          0x78
#define ARROW_ATTRIBUTE           0x7C  // the scroll arrows
#define HELP_PAGING_ATTRIBUTE     0x7E  // "More (U/u)" and "More (D/d)"
#define FRAME_ATTRIBUTE           0x1F  // title and footer frames
#define POPUP_ATTRIBUTE           0x17  // dialogs and pop-up lists
#define POPUP_HIGHLIGHT_ATTRIBUTE 0x3F
#define INPUT_ERROR_ATTRIBUTE     0x0C  // "!!"
#define CHANGED_ATTRIBUTE         0x0E  // "Configuration changed"
#define ERASED_ATTRIBUTE          0x00

// Frame styles.
#define FRAME_STYLE_FRAMED     1
#define FRAME_STYLE_FRONT_PAGE 2

// Status line kinds.
#define STATUS_INPUT_ERROR     1
#define STATUS_CHANGED_SETTING 2

// The glyph-width markers of display strings; they take no cell.
#define NARROW_MARK 0xFFF0
#define WIDE_MARK   0xFFF1

// The library's strings.
#define DISPLAY_STR_ENTER_SELECT          2
#define DISPLAY_STR_ENTER_COMPLETE        3
#define DISPLAY_STR_ESC_EXIT_ENTRY        4
#define DISPLAY_STR_ESC_EXIT              5
#define DISPLAY_STR_ADJUST_VALUE          6
#define DISPLAY_STR_MOVE_SELECTION_UP     7
#define DISPLAY_STR_MOVE_SELECTION_DOWN   8
#define DISPLAY_STR_MOVE_HIGHLIGHT        9
#define DISPLAY_STR_DECIMAL_INPUTS        10
#define DISPLAY_STR_HEX_INPUTS            11
#define DISPLAY_STR_TOGGLE_CHECKBOX       12
#define DISPLAY_STR_CONFIGURATION_CHANGED 13
#define DISPLAY_STR_INPUT_ERROR           14
#define DISPLAY_STR_EMPTY                 15
#define DISPLAY_STR_YES                   16
#define DISPLAY_STR_NO                    17
#define DISPLAY_STR_SAVE_CHANGES_AND_EXIT 18
#define DISPLAY_STR_SAVE_EXIT_DISCARD_KEYS 19

// The front page's form set, drawn with the banner in place of the title.
#define FRONT_PAGE_FORMSET_GUID \
  { 0x9E0C30BC, 0x3F06, 0x4BA6, { 0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE } }

// The banner extension opcode: a GUID opcode of IFR_EXTENSION_GUID.
#define IFR_EXTENSION_OP_BANNER 0x01
#define IFR_EXTENSION_OP_CLASS  0x04
#define IFR_FRONT_PAGE_CLASS    0x0002
#define BANNER_ROWS    6
#define BANNER_COLUMNS 3

//
// The page layout, computed by the display loop for every form.
//
extern SCREEN_DESCRIPTOR gScreenArea;  // the page
extern SCREEN_DESCRIPTOR gMenuArea;    // the menu between title and footer
extern UINTN gFooterRows;
extern UINTN gFrameStyle;
// The banner's string ids by row and column (0 left, 1 centre, 2 right);
// NULL until a banner opcode is seen. Kept from one form to the next.
extern UINT16 (*gBannerData)[BANNER_COLUMNS];

//
// Start and end, from the renderer's entry and unload.
//
// Publishes the library's strings on ImageHandle and reads them; allocates
// the blank line used for fills.
EFI_STATUS InitializeDisplayLibrary(EFI_HANDLE ImageHandle);
// Removes the strings' package list and frees what the library holds.
VOID ReleaseDisplayLibrary(VOID);
// One of the library's strings, read at start (never NULL).
const CHAR16 *LibraryText(EFI_STRING_ID Id);

//
// Strings.
//
// String Id of Handle in the best language, as new pool; "!" when missing.
CHAR16 *GetLibraryString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle);
// (Cells of Text up to its terminator, wide glyphs counting two, + 1) x 2.
UINTN GetStringWidth(const CHAR16 *Text);
// The step of a NUMERIC opcode (its size bits choose the width); 0 for a
// step of 0 or an opcode too short to hold one.
UINT64 GetNumericStep(const EFI_IFR_OP_HEADER *OpCode);

//
// Printing. Column (UINTN)-1 prints at the cursor.
//
// Formats, prints segment by segment with the wide attribute bit following
// the markers, then pads with blanks up to Width cells. The characters
// printed, markers and padding not counted.
EFIAPI UINTN PrintAtWithWidth(UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...);
UINTN PrintStringWithWidth(UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width);
UINTN PrintStringAt(UINTN Column, UINTN Row, const CHAR16 *Text);
UINTN PrintGlyphAt(UINTN Column, UINTN Row, CHAR16 Character);
// Prints Count blanks at the cursor.
VOID PrintBlanks(UINTN Count);
// Blanks columns [LeftColumn, RightColumn) of rows TopRow to BottomRow (both
// included) in Attribute; the cursor ends at (LeftColumn, TopRow).
VOID ClearRows(UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN Attribute);

//
// The page around the menu.
//
// The title box or banner and the footer box, then the "Configuration
// changed" note.
VOID DrawPageFrame(const FORM_DISPLAY_DATA *Form);
// The key help for the highlighted statement (NULL: none), in its selected
// (being edited) or normal state; nothing on modal forms.
VOID DrawKeyHelp(const FORM_DISPLAY_DATA *Form, const DISPLAY_STATEMENT *Statement, BOOLEAN Selected);
// The help of the form's hot keys, or blanks in their place.
VOID ShowHotKeyHelp(const FORM_DISPLAY_DATA *Form, BOOLEAN Show);
// The input-error mark or the "Configuration changed" note, on or off.
VOID UpdateStatusLine(UINTN Kind, BOOLEAN On);
// Notes the banner and front-page markers of one opcode of the form.
VOID ScanBannerOpCode(const EFI_IFR_OP_HEADER *OpCode);

//
// Dialogs.
//
// A centred box holding the lines (a NULL-ended list); with Key, waits for a
// key and returns it.
EFIAPI VOID ShowDialog(EFI_INPUT_KEY *Key, ...);
// The text-input box centred in the menu area: four lines, no key read.
VOID ShowInputPopUp(UINTN Width, UINTN Lines, const CHAR16 *Line1, const CHAR16 *Line2, const CHAR16 *Line3,
                    const CHAR16 *Line4);
// Reads a key; when none is ready, waits for one. Other errors retry.
EFI_STATUS WaitKeyPress(EFI_INPUT_KEY *Key);
