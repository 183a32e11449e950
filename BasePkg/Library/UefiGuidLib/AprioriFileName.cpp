// The GUIDs that <Guid/AprioriFileName.h> declares.
#include <Guid/AprioriFileName.h>

constinit const EFI_GUID gPeiAprioriFileNameGuid = PEI_APRIORI_FILE_NAME_GUID;
