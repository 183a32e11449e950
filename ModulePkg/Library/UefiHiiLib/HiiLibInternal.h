// What the HII library's files share.
#pragma once

#include <Protocol/FormBrowser2.h>

// The form browser, located on the first exchange of results and kept.
extern EFI_FORM_BROWSER2_PROTOCOL *mHiiLibFormBrowser;
