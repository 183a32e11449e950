// Binding to the Shell's protocols or an older shell's interfaces, the
// queries that go through whichever is bound, and the file operation
// wrappers.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Finds the shell around the image and keeps its interfaces in globals that the rest of the
// library reads. Locating prefers the Shell's two protocols and turns to the older environment and
// interface when either is absent; it succeeds only with one complete pair. It then fills
// FileFunctionMap, through which the file wrappers call, while the queries test the pointers
// themselves. The constructor binds nothing, so ShellLibAttach or ShellLibLocateProtocols has to
// succeed before queries and wrappers can reach a shell.
EFI_SHELL_PROTOCOL *mShellProtocol = nullptr;
EFI_SHELL_PARAMETERS_PROTOCOL *mShellParameters = nullptr;
SHELL_ENVIRONMENT2 *mEfiShellEnvironment2 = nullptr;
SHELL_INTERFACE *mEfiShellInterface = nullptr;
// Null means that the older environment, if bound, sits on the image's own handle; ShellLibDetach
// relies on this to pick the handle to close.
EFI_HANDLE mEnvironment2Handle = nullptr;
SHELL_FILE_OPS_MAP FileFunctionMap = {};

// Looks for no shell and so succeeds without one; the search waits for ShellLibAttach.
EFIAPI EFI_STATUS ShellLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mShellProtocol = nullptr;
  mShellParameters = nullptr;
  mEfiShellEnvironment2 = nullptr;
  mEfiShellInterface = nullptr;
  mEnvironment2Handle = nullptr;
  FileFunctionMap = {};
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS ShellLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ShellLibDetach(ImageHandle);
}

// Detaching comes first because locating overwrites the pointers: an earlier binding has to be
// closed while they still tell what was opened. It also keeps older interfaces from surviving into
// a binding that no longer looks for them.
EFIAPI EFI_STATUS ShellLibAttach() {
  ShellLibDetach(gImageHandle);
  return ShellLibLocateProtocols(gImageHandle);
}

namespace {

// Whether an older environment record carries its identifying GUID.
bool IsEnvironment2(const SHELL_ENVIRONMENT2 *Environment) {
  // The null test has to stay first: OpenOn gives null when the protocol is absent, and the GUID
  // is read through the pointer.
  return Environment != nullptr && CompareGuid(&Environment->SESGuid, &gShellEnvironment2IdentityGuid);
}

// Opens Protocol on Handle for the image; NULL when it is not there.
VOID *OpenOn(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Image) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(Protocol), &Interface, Image, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? nullptr : Interface;
}

// The older environment: on the image, else the first handle whose record
// carries the identifying GUID (kept in mEnvironment2Handle).
void LocateEnvironment2(EFI_HANDLE Image) {
  auto *Environment = static_cast<SHELL_ENVIRONMENT2 *>(OpenOn(Image, &gShellEnvironment2ProtocolGuid, Image));
  if (IsEnvironment2(Environment)) {
    mEfiShellEnvironment2 = Environment;
    mEnvironment2Handle = nullptr;
    return;
  }
  UINTN Size = 0;
  // The call with size zero only asks how many bytes the handles take, so EFI_BUFFER_TOO_SMALL is
  // the answer that leads on; an error such as no handle at all falls through to the end.
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&gShellEnvironment2ProtocolGuid), nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPointer<EFI_HANDLE> Handles(static_cast<EFI_HANDLE *>(AllocateClearedPool(Size)));
    if (!Handles) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Status = gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&gShellEnvironment2ProtocolGuid), nullptr, &Size, Handles.Get());
      if (!EFI_ERROR(Status)) {
        // Assumed until a GUID matches, so that a list of handles without a matching record ends
        // as an error.
        Status = EFI_NOT_FOUND;
        // Size counts bytes, not handles: 24 bytes with 8-byte handles make 3 rounds.
        for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); Index++) {
          Environment = static_cast<SHELL_ENVIRONMENT2 *>(
              OpenOn(Handles.Get()[Index], &gShellEnvironment2ProtocolGuid, Image));
          if (IsEnvironment2(Environment)) {
            mEfiShellEnvironment2 = Environment;
            mEnvironment2Handle = Handles.Get()[Index];
            Status = EFI_SUCCESS;
            break;
          }
        }
      }
    }
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Status: 0x%08x\r\n", Status));
    mEfiShellEnvironment2 = nullptr;
  }
}

}  // namespace

EFIAPI EFI_STATUS ShellLibLocateProtocols(EFI_HANDLE Image) {
  mShellProtocol = static_cast<EFI_SHELL_PROTOCOL *>(OpenOn(Image, &gEfiShellProtocolGuid, Image));
  // Any instance in the system will do when the image's handle carries none. The parameters
  // protocol below gets no such second search, since it describes one image's own arguments and
  // files.
  if (mShellProtocol == nullptr) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), nullptr, &Interface))) {
      mShellProtocol = static_cast<EFI_SHELL_PROTOCOL *>(Interface);
    }
  }
  mShellParameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(OpenOn(Image, &gEfiShellParametersProtocolGuid,
                                                                         Image));
  if (mShellProtocol == nullptr || mShellParameters == nullptr) {
    LocateEnvironment2(Image);
    mEfiShellInterface = static_cast<SHELL_INTERFACE *>(OpenOn(Image, &gShellInterfaceProtocolGuid, Image));
  }
  // Halves of different pairs do not add up: the Shell protocol with only the older interface is
  // still EFI_NOT_FOUND.
  bool OlderComplete = mEfiShellEnvironment2 != nullptr && mEfiShellInterface != nullptr;
  bool ShellComplete = mShellProtocol != nullptr && mShellParameters != nullptr;
  if (!OlderComplete && !ShellComplete) {
    return EFI_NOT_FOUND;
  }
  // The Shell protocol alone decides, even where the older pair completed the binding, so file
  // operations and queries go to the same shell.
  if (mShellProtocol != nullptr) {
    // The initializer is positional, so both lists must follow the member order of
    // SHELL_FILE_OPS_MAP; swapping two functions of the same type, such as close and delete, would
    // still compile.
    FileFunctionMap = {mShellProtocol->GetFileInfo,     mShellProtocol->SetFileInfo,     mShellProtocol->ReadFile,
                       mShellProtocol->WriteFile,       mShellProtocol->CloseFile,       mShellProtocol->DeleteFile,
                       mShellProtocol->GetFilePosition, mShellProtocol->SetFilePosition, mShellProtocol->FlushFile,
                       mShellProtocol->GetFileSize};
  } else {
    FileFunctionMap = {GetFileInfo,     SetFileInfo,     ReadFile,  WriteFile,  CloseFileHandle, DeleteFile,
                       GetFilePosition, SetFilePosition, FlushFile, GetFileSize};
  }
  return EFI_SUCCESS;
}

// Each pointer is tested, closed and then cleared, so a second call closes nothing and still
// succeeds.
EFIAPI EFI_STATUS ShellLibDetach(EFI_HANDLE Image) {
  if (mShellProtocol != nullptr) {
    gBS->CloseProtocol(Image, const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), Image, nullptr);
    mShellProtocol = nullptr;
  }
  if (mShellParameters != nullptr) {
    gBS->CloseProtocol(Image, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid), Image, nullptr);
    mShellParameters = nullptr;
  }
  if (mEfiShellEnvironment2 != nullptr) {
    // A protocol has to be closed on the handle it was opened on, which is why mEnvironment2Handle
    // is cleared only at the end.
    EFI_HANDLE Owner = mEnvironment2Handle != nullptr ? mEnvironment2Handle : Image;
    gBS->CloseProtocol(Owner, const_cast<EFI_GUID *>(&gShellEnvironment2ProtocolGuid), Image, nullptr);
    mEfiShellEnvironment2 = nullptr;
  }
  if (mEfiShellInterface != nullptr) {
    gBS->CloseProtocol(Image, const_cast<EFI_GUID *>(&gShellInterfaceProtocolGuid), Image, nullptr);
    mEfiShellInterface = nullptr;
  }
  mEnvironment2Handle = nullptr;
  return EFI_SUCCESS;
}

// A null result covers both an unset variable and no shell being bound.
EFIAPI CONST CHAR16 *ShellQueryEnv(CONST CHAR16 *Name) {
  if (mShellProtocol != nullptr) {
    return mShellProtocol->GetEnv(Name);
  }
  if (mEfiShellEnvironment2 != nullptr) {
    return mEfiShellEnvironment2->GetEnv(const_cast<CHAR16 *>(Name));
  }
  return nullptr;
}

EFIAPI CONST CHAR16 *ShellQueryCurDir(CONST CHAR16 *DeviceName) {
  if (mShellProtocol != nullptr) {
    return mShellProtocol->GetCurDir(DeviceName);
  }
  if (mEfiShellEnvironment2 != nullptr) {
    return mEfiShellEnvironment2->CurDir(const_cast<CHAR16 *>(DeviceName));
  }
  return nullptr;
}

EFIAPI BOOLEAN ShellBreakRequested() {
  if (mShellProtocol != nullptr) {
    // CheckEvent clears the signal when it reports EFI_SUCCESS, so one break request is seen once:
    // a caller that gets TRUE must act on it or pass it on. An event not signalled, or an error,
    // counts as no break.
    return mShellProtocol->ExecutionBreak != nullptr && gBS->CheckEvent(mShellProtocol->ExecutionBreak) == EFI_SUCCESS;
  }
  if (mEfiShellEnvironment2 != nullptr) {
    return mEfiShellEnvironment2->GetExecutionBreak();
  }
  return FALSE;
}

//
// Wrappers. Without a binding (the map empty) they report EFI_UNSUPPORTED
// or NULL instead of calling through a NULL pointer.
//
EFIAPI EFI_FILE_INFO *ShellFileQueryInfo(SHELL_FILE_HANDLE FileHandle) {
  return FileFunctionMap.GetFileInfo != nullptr ? FileFunctionMap.GetFileInfo(FileHandle) : nullptr;
}

// Size goes in as the bytes wanted and comes back as the bytes read; ShellFileHandleReadLine takes
// success with 0 bytes as the end of the file.
EFIAPI EFI_STATUS ShellFileRead(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer) {
  return FileFunctionMap.ReadFile != nullptr ? FileFunctionMap.ReadFile(FileHandle, Size, Buffer) : EFI_UNSUPPORTED;
}

EFIAPI EFI_STATUS ShellFileWrite(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer) {
  return FileFunctionMap.WriteFile != nullptr ? FileFunctionMap.WriteFile(FileHandle, Size, Buffer) : EFI_UNSUPPORTED;
}

// The caller's handle variable is not cleared, so it must not be used again after a successful
// close.
EFIAPI EFI_STATUS ShellReleaseFile(SHELL_FILE_HANDLE *Handle) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileFunctionMap.CloseFile != nullptr ? FileFunctionMap.CloseFile(*Handle) : EFI_UNSUPPORTED;
}

// Deleting also closes the handle, so ShellReleaseFile must not follow a successful call.
EFIAPI EFI_STATUS ShellRemoveFile(SHELL_FILE_HANDLE *Handle) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileFunctionMap.DeleteFile != nullptr ? FileFunctionMap.DeleteFile(*Handle) : EFI_UNSUPPORTED;
}

// Without a binding *Size is left unwritten, so the status has to be checked before it is read.
EFIAPI EFI_STATUS ShellQueryFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return FileFunctionMap.GetFileSize != nullptr ? FileFunctionMap.GetFileSize(FileHandle, Size) : EFI_UNSUPPORTED;
}
