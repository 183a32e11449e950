// Driver health: the reports of every driver health instance gathered into
// one array, and the repair loop run before each boot: repairs, the driver
// health page for drivers that ask to be configured, reconnects, and a
// reset when a driver asks for a reboot.
#include "BmInternal.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/FormBrowser2.h>

using namespace bm;

namespace {

// Indexed by EFI_DRIVER_HEALTH_STATUS, so the order must stay that of the enumeration, from
// healthy at 0 to reboot required at 5.
constexpr const CHAR16 *kHealthStatusNames[] = {u"Healthy",         u"Repair Required",    u"Configuration Required",
                                                u"Failed",          u"Reconnect Required", u"Reboot Required"};

// Passes of the repair loop nested by reconnects. A driver that asks for a
// reconnect after every reconnect would otherwise nest them until the stack
// runs out.
constexpr UINTN kReconnectNestingLimit = 8;
// Shared by the nested runs of RepairAllControllers. Each nested call raises it before and lowers
// it after, so it is back at 0 when the outermost run returns.
UINTN mReconnectNesting = 0;

const CHAR16 *HealthStatusName(EFI_DRIVER_HEALTH_STATUS Status) {
  // The status comes from a driver and may lie outside the enumeration. The unsigned cast turns a
  // negative value into a large one, so one comparison covers both ends.
  return (UINTN)Status < ARRAY_SIZE(kHealthStatusNames) ? kHealthStatusNames[Status] : u"Unknown";
}

// Appends one entry to the array (a new array one entry longer).
EFI_STATUS AppendEntry(DRIVER_HEALTH_INFO_ENTRY **Info, UINTN *Count, const DRIVER_HEALTH_INFO_ENTRY &Entry) {
  auto *Grown = (DRIVER_HEALTH_INFO_ENTRY *)AllocateBootPool((*Count + 1) * sizeof(DRIVER_HEALTH_INFO_ENTRY));
  if (Grown == nullptr) {
    // Info and Count are still untouched here, so the caller keeps a valid array and must itself
    // release whatever Entry points to.
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Info != nullptr) {
    CopyBytes(Grown, *Info, *Count * sizeof(DRIVER_HEALTH_INFO_ENTRY));
    ReleasePool(*Info);
  }
  // The structure is copied with its MessageList pointer, so from here on the array owns the
  // messages and ReleaseDriverHealthInfo frees them.
  Grown[*Count] = Entry;
  *Info = Grown;
  (*Count)++;
  return EFI_SUCCESS;
}

// The language to ask a component name protocol in.
CHAR8 *ComponentLanguage(const CHAR8 *Supported, BOOLEAN Iso639) {
  PoolPointer<CHAR8> Platform;
  // The variable may be missing; the empty string then leaves the choice to the fallback language
  // below. Lang holds three-letter ISO 639-2 codes such as eng, PlatformLang holds RFC 4646 tags
  // such as en-US.
  ReadGlobalVariableAlloc(Iso639 ? u"Lang" : u"PlatformLang", (VOID **)Platform.Out(), nullptr);
  return PickBestLanguage(Supported, Iso639, Platform ? Platform.Get() : "", Iso639 ? "eng" : "en-US", nullptr);
}

}  // namespace

EFIAPI EFI_STATUS AppendControllerHealthInfo(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverHealthHandle,
                                             EFI_HANDLE ChildHandle, DRIVER_HEALTH_INFO_ENTRY **Info,
                                             UINTN *Count) {
  if (DriverHealthHandle == nullptr || Info == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Health = HandleInterface<EFI_DRIVER_HEALTH_PROTOCOL>(DriverHealthHandle, gEfiDriverHealthProtocolGuid);
  if (Health == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DRIVER_HEALTH_STATUS HealthStatus = EfiDriverHealthStatusHealthy;
  // Without a controller the driver is asked about itself as a whole. GatherDriverHealthInfo makes
  // this call first and goes on to the controllers only when it returns success.
  if (ControllerHandle == nullptr) {
    EFI_STATUS Status = Health->GetHealthStatus(Health, nullptr, nullptr, &HealthStatus, nullptr, nullptr);
    if (!EFI_ERROR(Status) && HealthStatus == EfiDriverHealthStatusHealthy) {
      // A healthy driver: its controllers need not be asked.
      AppendEntry(Info, Count, {Health, DriverHealthHandle, nullptr, nullptr, nullptr, nullptr, HealthStatus});
      // An error code on purpose, though an entry was added: it makes GatherDriverHealthInfo move
      // on to the next driver.
      return EFI_ABORTED;
    }
    // Success here means that the driver answered but is not healthy. Nothing is appended, as the
    // entries are to come from its controllers.
    return Status;
  }
  EFI_DRIVER_HEALTH_HII_MESSAGE *Messages = nullptr;
  EFI_HII_HANDLE Form = nullptr;
  // A driver answers with an error for a controller or child it does not manage, and such pairs
  // get no entry. That is how the search over all handles finds the right ones.
  EFI_STATUS Status = Health->GetHealthStatus(Health, ControllerHandle, ChildHandle, &HealthStatus, &Messages, &Form);
  if (!EFI_ERROR(Status) &&
      EFI_ERROR(AppendEntry(Info, Count,
                            {Health, DriverHealthHandle, ControllerHandle, ChildHandle, Messages, Form, HealthStatus})) &&
      Messages != nullptr) {
    // The entry was not stored, so nothing else would free the messages the driver allocated.
    ReleasePool(Messages);
  }
  // The status of the query, not of the append: a controller whose entry found no memory still has
  // its children asked.
  return Status;
}

// Returns an array that goes back through ReleaseDriverHealthInfo with the same count. A healthy
// driver gives one entry; an unhealthy one with one controller and two children that answer gives
// three. nullptr with a count of 0 means no reports.
EFIAPI DRIVER_HEALTH_INFO_ENTRY *GatherDriverHealthInfo(UINTN *Count) {
  if (Count == nullptr) {
    return nullptr;
  }
  *Count = 0;
  DRIVER_HEALTH_INFO_ENTRY *Info = nullptr;
  HandleList Drivers(&gEfiDriverHealthProtocolGuid);
  PoolPointer<EFI_HANDLE> All;
  UINTN AllCount = 0;
  BOOLEAN Fetched = FALSE;
  for (UINTN Driver = 0; Driver < Drivers.Count; Driver++) {
    if (EFI_ERROR(AppendControllerHealthInfo(nullptr, Drivers[Driver], nullptr, &Info, Count))) {
      continue;
    }
    // The handles are fetched once, and only when some driver is not healthy, so the usual case of
    // healthy drivers skips this work.
    if (!Fetched) {
      Fetched = TRUE;
      if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &AllCount, All.Out()))) {
        AllCount = 0;
      }
    }
    for (UINTN Controller = 0; Controller < AllCount; Controller++) {
      const EFI_HANDLE Handle = All.Get()[Controller];
      if (EFI_ERROR(AppendControllerHealthInfo(Handle, Drivers[Driver], nullptr, &Info, Count))) {
        continue;
      }
      // Any handle might be a child, so each one is tried, but only for a controller that the
      // driver has just answered for.
      for (UINTN Child = 0; Child < AllCount; Child++) {
        AppendControllerHealthInfo(Handle, Drivers[Driver], All.Get()[Child], &Info, Count);
      }
    }
  }
  return Info;
}

// Frees the message lists before the array that holds their pointers. Count must be the one
// gathered with Info.
EFIAPI EFI_STATUS ReleaseDriverHealthInfo(DRIVER_HEALTH_INFO_ENTRY *Info, UINTN Count) {
  if (Info == nullptr) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Info[Index].MessageList != nullptr) {
      ReleasePool(Info[Index].MessageList);
    }
  }
  return gBS->FreePool(Info);
}

EFIAPI CHAR16 *GetControllerDisplayName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle) {
  CHAR16 *Name = nullptr;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  // The newer protocol is preferred. The older one is asked only when the newer is absent, not
  // when it fails to give a name.
  if (auto *Name2 = HandleInterface<EFI_COMPONENT_NAME2_PROTOCOL>(DriverHealthHandle, gEfiComponentName2ProtocolGuid)) {
    PoolPointer<CHAR8> Language(ComponentLanguage(Name2->SupportedLanguages, FALSE));
    if (Language) {
      Status = Name2->GetControllerName(Name2, ControllerHandle, ChildHandle, Language.Get(), &Name);
    }
  } else if (auto *Name1 = HandleInterface<EFI_COMPONENT_NAME_PROTOCOL>(DriverHealthHandle,
                                                                         gEfiComponentNameProtocolGuid)) {
    PoolPointer<CHAR8> Language(ComponentLanguage(Name1->SupportedLanguages, TRUE));
    if (Language) {
      Status = Name1->GetControllerName(Name1, ControllerHandle, ChildHandle, Language.Get(), &Name);
    }
  }
  if (!EFI_ERROR(Status) && Name != nullptr) {
    // The name belongs to the driver, so the caller gets a copy that it can free like the text
    // from the fallback below.
    return (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  }
  // Without a name from the driver the device path serves as one, that of the child when there is
  // a child.
  return FormatDevicePathText(GetHandleDevicePath(ChildHandle != nullptr ? ChildHandle : ControllerHandle), FALSE,
                              FALSE);
}

EFIAPI VOID ShowHealthMessages(CONST DRIVER_HEALTH_INFO_ENTRY *Entry) {
  // The list ends at an entry with a null HiiHandle. When the first entry is that end, nothing is
  // printed, not even the controller line.
  if (Entry == nullptr || Entry->MessageList == nullptr || Entry->MessageList[0].HiiHandle == nullptr) {
    return;
  }
  PoolPointer<CHAR16> Name(GetControllerDisplayName(Entry->DriverHealthHandle, Entry->ControllerHandle,
                                                    Entry->ChildHandle));
  const CHAR16 *Shown = Name ? Name.Get() : u"";
  DEBUG((DEBUG_INFO, "Controller: %s\n", Shown));
  ConsolePrint(u"Controller: %s\n", Shown);
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE *Message = Entry->MessageList; Message->HiiHandle != nullptr; Message++) {
    PoolPointer<CHAR16> Text(FetchHiiString(Message->HiiHandle, Message->StringId, nullptr));
    if (Text) {
      DEBUG((DEBUG_INFO, "  %s\n", Text.Get()));
      ConsolePrint(u"  %s\n", Text.Get());
    }
  }
}

// Progress callback handed to the Repair calls of RepairAllControllers; it only reports and lets
// the repair go on.
EFIAPI EFI_STATUS RepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_INFO, "[BDS]RepairNotify: %d/%d\n", (UINT32)Value, (UINT32)Limit));
  ConsolePrint(u"[BDS]RepairNotify: %d/%d\n", (UINT32)Value, (UINT32)Limit);
  return EFI_SUCCESS;
}

EFIAPI VOID RepairAllControllers() {
  // An all-zero form set GUID turns off the whole function, the repairs and reconnects as well as
  // the page.
  if (IsAllZero(&gHealthManagerFormSetGuid, sizeof(EFI_GUID))) {
    return;
  }
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(G(gEfiFormBrowser2ProtocolGuid), nullptr, (VOID **)&Browser);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }

  BOOLEAN ConfigurationRequired;
  BOOLEAN RepairRequired;
  do {
    ConfigurationRequired = FALSE;
    RepairRequired = FALSE;
    UINTN Count = 0;
    // Gathered anew in each pass, since a repair or the health page may have changed any status.
    // The loop ends only after a pass that found neither repairs nor configuration to do.
    DRIVER_HEALTH_INFO_ENTRY *Info = GatherDriverHealthInfo(&Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      DRIVER_HEALTH_INFO_ENTRY &Entry = Info[Index];
      if (Entry.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
        ConfigurationRequired = TRUE;
      } else if (Entry.HealthStatus == EfiDriverHealthStatusRepairRequired) {
        ShowHealthMessages(&Entry);
        Status = Entry.DriverHealth->Repair(Entry.DriverHealth, Entry.ControllerHandle, Entry.ChildHandle,
                                            RepairNotify);
        // Set whether or not the repair succeeded, so another pass always reads the new status.
        RepairRequired = TRUE;
        EFI_DRIVER_HEALTH_STATUS Now = EfiDriverHealthStatusHealthy;
        // A repair may end in a request for configuration. Asking at once lets the page open in
        // this pass; the query is skipped when the page is due anyway.
        if (!EFI_ERROR(Status) && !ConfigurationRequired &&
            !EFI_ERROR(Entry.DriverHealth->GetHealthStatus(Entry.DriverHealth, Entry.ControllerHandle,
                                                           Entry.ChildHandle, &Now, nullptr, nullptr)) &&
            Now == EfiDriverHealthStatusConfigurationRequired) {
          ConfigurationRequired = TRUE;
        }
      }
    }
    if (ConfigurationRequired) {
      PoolPointer<EFI_HII_HANDLE> Handles(ListAllHiiHandles());
      for (UINTN Index = 0; Handles && Handles.Get()[Index] != nullptr; Index++) {
        // It is not known which HII handle carries the health form set, so they are tried in turn.
        // SendForm fails for those without it, and the first success ends the search.
        if (!EFI_ERROR(Browser->SendForm(Browser, &Handles.Get()[Index], 1, G(gHealthManagerFormSetGuid), 0, nullptr,
                                         nullptr))) {
          break;
        }
      }
    }
    ReleaseDriverHealthInfo(Info, Count);
  } while (ConfigurationRequired || RepairRequired);

  BOOLEAN RebootRequired = FALSE;
  BOOLEAN Reconnected = FALSE;
  {
    UINTN Count = 0;
    // The list from the loop above is gone, and reconnect and reboot requests were not acted on
    // there, so the state is gathered again.
    DRIVER_HEALTH_INFO_ENTRY *Info = GatherDriverHealthInfo(&Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      const DRIVER_HEALTH_INFO_ENTRY &Entry = Info[Index];
      ShowHealthMessages(&Entry);
      // The entry of a healthy driver has no controller handle, but its status is always healthy,
      // so it never gets to the disconnect.
      if (Entry.HealthStatus == EfiDriverHealthStatusReconnectRequired) {
        if (EFI_ERROR(gBS->DisconnectController(Entry.ControllerHandle, nullptr, nullptr))) {
          // A controller that cannot be disconnected cannot be restarted in place, so a reboot
          // takes the place of the reconnect.
          RebootRequired = TRUE;
        } else {
          gBS->ConnectController(Entry.ControllerHandle, nullptr, nullptr, TRUE);
          Reconnected = TRUE;
        }
      } else if (Entry.HealthStatus == EfiDriverHealthStatusRebootRequired) {
        RebootRequired = TRUE;
      }
    }
    ReleaseDriverHealthInfo(Info, Count);
  }
  if (Reconnected) {
    if (mReconnectNesting < kReconnectNestingLimit) {
      mReconnectNesting++;
      // The reconnected drivers may report new problems, so the whole procedure runs again. With a
      // limit of 8 the outermost run can be followed by eight nested ones; the last of them sees a
      // count of 8 and stops.
      RepairAllControllers();
      mReconnectNesting--;
    } else {
      DEBUG((DEBUG_WARN, "[BDS] A driver still asks for a reconnect after %d reconnects; it is left.\n",
             (UINT32)kReconnectNestingLimit));
    }
  }

  {
    UINTN Count = 0;
    // A third list, taken after repairs and reconnects, so the log shows the state in which the
    // boot goes on.
    DRIVER_HEALTH_INFO_ENTRY *Info = GatherDriverHealthInfo(&Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      PoolPointer<CHAR16> Name(GetControllerDisplayName(Info[Index].DriverHealthHandle, Info[Index].ControllerHandle,
                                                        Info[Index].ChildHandle));
      DEBUG((DEBUG_INFO, "%02d: %s - %s\n", (UINT32)Index, Name ? Name.Get() : u"", HealthStatusName(Info[Index].HealthStatus)));
    }
    ReleaseDriverHealthInfo(Info, Count);
  }
  if (RebootRequired) {
    DEBUG((DEBUG_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n"));
    // Comes last so that the final states are logged first, as ResetSystem does not return.
    // RebootRequired is local to each run, so a nested run that needs a reboot resets before the
    // outer ones resume.
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
