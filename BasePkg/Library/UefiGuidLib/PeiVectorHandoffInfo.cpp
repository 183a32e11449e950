// The GUIDs that <Ppi/VectorHandoffInfo.h> declares.
#include <Ppi/VectorHandoffInfo.h>

constinit const EFI_GUID gEfiVectorHandoffInfoPpiGuid = EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID;
