// The form browser: send form and its loop over the renderer, question values
// over the variable stores, callbacks and action requests, defaults, and
// the browser callback that hands a store's uncommitted values to drivers.
#include "FormSet.h"

#include <HostFormBrowser.h>
#include <HostFormsHost.h>
#include <HostHii.h>
#include <HostPlatform.h>
#include <Protocol/BrowserServices.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormRenderer.h>
#include <Protocol/HiiConfigAccess.h>

#include <csetjmp>
#include <cstring>
#include <deque>
#include <list>
#include <optional>

namespace host::browser {

namespace {

// Writes two lowercase digits for each byte in memory order, so the bytes 1A 02 give "1a02". A
// zero Count gives an empty text without reading Bytes.
std::u16string Hex(const uint8_t *Bytes, size_t Count) {
  static const char Digits[] = "0123456789abcdef";
  std::u16string Out;
  for (size_t I = 0; I < Count; I++) {
    Out.push_back(static_cast<char16_t>(Digits[Bytes[I] >> 4]));
    Out.push_back(static_cast<char16_t>(Digits[Bytes[I] & 15]));
  }
  return Out;
}

// Gives exactly four digits by taking bits 15 to 12 first and bits 3 to 0 last, so 0x1C becomes
// "001c". Bits above the low 16 take no part.
std::u16string Hex4(size_t Value) {
  static const char Digits[] = "0123456789abcdef";
  std::u16string Out;
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Out.push_back(static_cast<char16_t>(Digits[(Value >> Shift) & 15]));
  }
  return Out;
}

// A null Text gives an empty string, so callers can pass a failed FetchString straight in. The
// result is a copy, which lets them free the pool text afterwards.
std::u16string ToU16(const CHAR16 *Text) { return Text != nullptr ? reinterpret_cast<const char16_t *>(Text) : u""; }

// memcpy that copies nothing for a zero count (and then takes any pointers).
void CopyBytesOf(void *To, const void *From, size_t Count) {
  // The data() of an empty vector may be null, and memcpy does not accept a null pointer even when
  // the count is zero.
  if (Count != 0) {
    std::memcpy(To, From, Count);
  }
}

// Walks the nodes of a device path and returns its size with the end node included, or 0 when a
// node is malformed or no end node lies within Limit. A 12-byte node followed by the 4-byte end
// node gives 16.
size_t DevicePathBytes(const uint8_t *Path, size_t Limit) {
  size_t At = 0;
  while (At + 4 <= Limit) {
    // Bytes 2 and 3 of a node hold its length, low byte first, and that length counts the 4-byte
    // node header too.
    const size_t Length = Path[At + 2] | (Path[At + 3] << 8);
    // A length below 4 could leave At where it is and loop forever; one that runs past Limit would
    // lead the walk out of the bytes it may read.
    if (Length < 4 || At + Length > Limit) {
      return 0;
    }
    // Type 0x7F with subtype 0xFF ends the whole path. An end node with another subtype, which
    // only separates instances, is stepped over like any other node.
    if (Path[At] == 0x7F && Path[At + 1] == 0xFF) {
      return At + Length;
    }
    At += Length;
  }
  return 0;
}

}  // namespace

class Browser;
// The protocol members are plain functions that get no Browser passed in, so the static entry
// functions reach the object through this pointer. FormBrowser::Install must set it before the
// protocols can be called.
Browser *gBrowser;

// One form set being shown: its model, its stores' edit and saved copies,
// and the values of questions without storage.
struct Session {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_HANDLE Driver = nullptr;
  // Null when the driver has no config access protocol; Callback then answers EFI_UNSUPPORTED and
  // the questions work without a driver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  // The driver's path with its end node, which ConfigHeader writes as PATH. Empty when the driver
  // has no path or DevicePathBytes finds it malformed.
  std::vector<uint8_t> DevicePath;
  // Load replaces this model after driver callbacks, which ends the life of each Statement and
  // Form of the old one. Code that spans a callback must keep ids and look them up again.
  std::unique_ptr<FormSet> Set;
  // The form set asked for, when the package list holds several; without
  // it the first.
  std::optional<EFI_GUID> Wanted;
  // Questions read and write Edit, or Names for a name/value store. Saved and SavedNames hold what
  // was last loaded or successfully submitted, and a difference between the two sides is what
  // counts as an uncommitted change.
  struct Store {
    std::vector<uint8_t> Edit, Saved;
    std::map<std::u16string, std::vector<uint8_t>> Names, SavedNames;
  };
  // Kept outside the form set model, so uncommitted values survive when Load reads the forms
  // again.
  std::map<EFI_VARSTORE_ID, Store> Stores;
  // Values of questions whose store id finds no store. Submit, Discard and Changed do not look at
  // them, so they last as long as the session.
  std::map<EFI_QUESTION_ID, std::vector<uint8_t>> Local;
  // Only noted here: the reset itself is left to the caller of send form, who gets it as the
  // action request.
  bool ResetRequired = false;
};

// What one send form call shows.
struct Call {
  // The session that QuestionValue, PasswordCheck and BrowserCallback work on. It moves to a
  // nested form set while that one shows, and Select moves it back.
  Session *Current = nullptr;
};

// SendForm opens a Session and runs Show, which asks the drivers for values, builds a Display,
// lets the renderer run and passes the input to Select. Changes stay in the session's edit copies
// until Submit. The class is also the ValueSource through which Evaluate reads question values for
// the form conditions, always those of the innermost send form call.
class Browser : public ValueSource {
 public:
  Browser(Platform &P, HiiServices &Hii) : P_(P), Hii_(Hii) {}
  // A help string given to RegisterHotKey belongs to the browser from then on, so it must come
  // from pool memory and is freed here.
  ~Browser() override {
    for (auto &Key : HotKeys_) {
      if (Key.HelpString != nullptr) {
        P_.Boot().FreePool(Key.HelpString);
      }
    }
  }

  // Handle_ starts out null, so the first installation creates a handle and the second adds its
  // protocol to the same one. The second is tried only when the first succeeded.
  EFI_STATUS Install() {
    Form2_.SendForm = SendFormEntry;
    Form2_.BrowserCallback = BrowserCallbackEntry;
    Services_ = {SetScopeEntry, RegisterExitEntry, RegisterHotKeyEntry};
    EFI_STATUS Status = P_.Boot().InstallProtocolInterface(&Handle_, &gEfiFormBrowser2ProtocolGuid,
                                                           EFI_NATIVE_INTERFACE, &Form2_);
    if (!EFI_ERROR(Status)) {
      Status = P_.Boot().InstallProtocolInterface(&Handle_, &gBrowserServicesProtocolGuid, EFI_NATIVE_INTERFACE,
                                                  &Services_);
    }
    return Status;
  }
  // The installed tables are members of this object, so this must run while the object still
  // exists; ~FormBrowser calls it before Impl_ is destroyed.
  void Uninstall() {
    P_.Boot().UninstallProtocolInterface(Handle_, &gBrowserServicesProtocolGuid, &Services_);
    P_.Boot().UninstallProtocolInterface(Handle_, &gEfiFormBrowser2ProtocolGuid, &Form2_);
  }

  // Answers for the innermost send form call, from the edit copies, so conditions follow changes
  // that are not submitted yet. No value comes back when no form set is showing or the id is
  // unknown.
  std::optional<uint64_t> QuestionValue(EFI_QUESTION_ID Id) const override {
    if (Calls_.empty() || Calls_.back()->Current == nullptr) {
      return std::nullopt;
    }
    Session &S = *Calls_.back()->Current;
    const Statement *Q = S.Set->FindQuestion(Id);
    if (Q == nullptr) {
      return std::nullopt;
    }
    std::vector<uint8_t> Bytes = ReadValue(S, *Q);
    uint64_t Value = 0;
    // The value's first byte is the lowest, so the bytes 34 12 give 0x1234. Shorter values are
    // filled up with zeros and longer ones contribute their first 8 bytes.
    CopyBytesOf(&Value, Bytes.data(), std::min<size_t>(Bytes.size(), 8));
    return Value;
  }

 private:
  static EFIAPI EFI_STATUS SendFormEntry(CONST EFI_FORM_BROWSER2_PROTOCOL *, EFI_HII_HANDLE *Handles, UINTN Count,
                                         EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                         CONST EFI_SCREEN_DESCRIPTOR *Screen, EFI_BROWSER_ACTION_REQUEST *Request) {
    const EFI_STATUS Status = gBrowser->SendForm(Handles, Count, FormSetGuid, FormId, Screen, Request);
    // A reset in a driver's callback: with the browser's frames gone, it
    // goes on past the driver that called send form, which never sees it
    // return.
    if (gBrowser->PendingReset_) {
      gBrowser->ResumeReset();
    }
    return Status;
  }
  static EFIAPI EFI_STATUS BrowserCallbackEntry(CONST EFI_FORM_BROWSER2_PROTOCOL *, UINTN *Size, EFI_STRING Results,
                                                BOOLEAN Retrieve, CONST EFI_GUID *Guid, CONST CHAR16 *Name) {
    return gBrowser->BrowserCallback(Size, Results, Retrieve, Guid, Name);
  }
  static EFIAPI EFI_STATUS SetScopeEntry(BROWSER_SETTING_SCOPE) { return EFI_SUCCESS; }
  static EFIAPI VOID RegisterExitEntry(BROWSER_EXIT_HANDLER) {}
  static EFIAPI EFI_STATUS RegisterHotKeyEntry(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, CHAR16 *Help) {
    return gBrowser->RegisterHotKey(Key, Action, DefaultId, Help);
  }

  // Copies the key, takes over Help and appends a record. Registering the same key again adds a
  // second record instead of replacing the first.
  EFI_STATUS RegisterHotKey(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, CHAR16 *Help) {
    if (Key == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A std::list does not move its elements when it grows, so the KeyData pointer stored in the
    // record below stays valid.
    KeyData_.push_back(*Key);
    BROWSER_HOT_KEY &Record = HotKeys_.emplace_back();
    Record.Signature = BROWSER_HOT_KEY_SIGNATURE;
    Record.KeyData = &KeyData_.back();
    Record.Action = Action;
    Record.DefaultId = DefaultId;
    Record.HelpString = Help;
    return EFI_SUCCESS;
  }

  EFI_HII_DATABASE_PROTOCOL *Db() { return Hii_.Database(); }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() { return Hii_.ConfigRouting(); }

  // Reads the form set of a package list; false when it has none.
  bool Load(Session &S) {
    UINTN Size = 0;
    // Called without a buffer, this only reports the size that the list needs.
    Db()->ExportPackageLists(Db(), S.Handle, &Size, nullptr);
    std::vector<uint8_t> List(Size);
    // 24 bytes are the least that can hold a package: the list header of 20 (a 16-byte GUID and a
    // 4-byte length) and one package header of 4.
    if (Size < 24 || EFI_ERROR(Db()->ExportPackageLists(
                         Db(), S.Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
      return false;
    }
    for (size_t At = 20; At + 4 <= List.size();) {
      // A package header holds a 24-bit length, low byte first, then the type in its fourth byte.
      // The bytes 10 02 00 give a length of 0x210, header included.
      const size_t Length = List[At] | (List[At + 1] << 8) | (static_cast<size_t>(List[At + 2]) << 16);
      // A length below 4 would not move the walk past the header, and one beyond the list would
      // make the parser's span leave the buffer.
      if (Length < 4 || At + Length > List.size()) {
        return false;
      }
      if (List[At + 3] == EFI_HII_PACKAGE_FORMS) {
        std::string Error;
        auto Set = ParseFormsPackage(std::span<const uint8_t>(List).subspan(At, Length), &Error);
        // A forms package that cannot be parsed ends the search, even if a later package might
        // hold the wanted form set.
        if (Set == nullptr) {
          return false;
        }
        if (!S.Wanted || std::memcmp(&Set->Guid, &*S.Wanted, sizeof(EFI_GUID)) == 0) {
          // S.Set changes only at this point, so a Load that fails during a re-read leaves the
          // previous model in place.
          S.Set = std::move(Set);
          return true;
        }
      }
      At += Length;
    }
    return false;
  }

  // Opens a form set: the driver behind it and its stores' values.
  std::unique_ptr<Session> Open(EFI_HII_HANDLE Handle, const EFI_GUID *Guid = nullptr) {
    // Fails only when the package list has no suitable form set. A missing driver, config access
    // or device path just leaves that member empty.
    auto S = std::make_unique<Session>();
    S->Handle = Handle;
    if (Guid != nullptr) {
      S->Wanted = *Guid;
    }
    if (!Load(*S)) {
      return nullptr;
    }
    Db()->GetPackageListHandle(Db(), Handle, &S->Driver);
    VOID *Interface = nullptr;
    if (S->Driver != nullptr &&
        !EFI_ERROR(P_.Boot().HandleProtocol(S->Driver, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
      S->Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
    }
    Interface = nullptr;
    if (S->Driver != nullptr &&
        !EFI_ERROR(P_.Boot().HandleProtocol(S->Driver, &gEfiDevicePathProtocolGuid, &Interface))) {
      const auto *Path = static_cast<const uint8_t *>(Interface);
      // The protocol gives no length with the path, so the walk is limited to 0x10000 bytes. A
      // malformed path counts as 0 bytes and leaves DevicePath empty.
      S->DevicePath.assign(Path, Path + DevicePathBytes(Path, 0x10000));
    }
    for (const VarStore &V : S->Set->Stores) {
      Session::Store &Data = S->Stores[V.Id];
      // The size must be set before LoadStore, which uses Edit as the receiving buffer and takes
      // its size as the limit. The zeros remain wherever nothing is loaded.
      Data.Edit.assign(V.Size, 0);
      LoadStore(*S, V, Data);
    }
    return S;
  }

  // Builds the routing header that tells the HII routing protocol which driver and store a
  // configuration text is meant for. Submit, LoadStore and BrowserCallback append their elements
  // to it, each starting with an ampersand.
  std::u16string ConfigHeader(const Session &S, const VarStore &V) const {
    std::u16string Name;
    for (char16_t C : V.Name) {
      // Each character of the name is written as four digits with its high byte first, so "Ab"
      // becomes "00410062".
      const uint8_t Bytes[2] = {static_cast<uint8_t>(C >> 8), static_cast<uint8_t>(C & 0xFF)};
      Name += Hex(Bytes, 2);
    }
    // The GUID is written byte by byte as it lies in memory, which differs from the usual text
    // form, where the first three fields are shown as numbers.
    return u"GUID=" + Hex(reinterpret_cast<const uint8_t *>(&V.Guid), 16) + u"&NAME=" + Name + u"&PATH=" +
           Hex(S.DevicePath.data(), S.DevicePath.size());
  }

  // The names that the questions of a name/value store use.
  std::vector<std::pair<std::u16string, size_t>> StoreNames(const Session &S, const VarStore &V) const {
    std::vector<std::pair<std::u16string, size_t>> Names;
    for (const auto &Q : S.Set->Statements) {
      if (Q->IsQuestion && Q->VarStoreId == V.Id) {
        // For a question of a name/value store, VarOffset is no offset but the string id of the
        // element's name. Questions whose name cannot be fetched are left out.
        CHAR16 *Text = FetchString(S.Handle, Q->VarOffset);
        if (Text != nullptr) {
          Names.emplace_back(ToU16(Text), Q->Width);
          P_.Boot().FreePool(Text);
        }
      }
    }
    return Names;
  }

  // Returns the en-US text in pool memory, which the caller must free, or null when there is none.
  // Id 0 stands for no string.
  CHAR16 *FetchString(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) const {
    EFI_HII_STRING_PROTOCOL *Strings = Hii_.String();
    UINTN Size = 0;
    // With no buffer and a size of 0, an existing string must answer EFI_BUFFER_TOO_SMALL and
    // store its size; any other status means there is nothing to fetch.
    if (Id == 0 || Strings->GetString(Strings, "en-US", Handle, Id, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
    VOID *Text = nullptr;
    P_.Boot().AllocatePool(EfiBootServicesData, Size, &Text);
    if (Text == nullptr || EFI_ERROR(Strings->GetString(Strings, "en-US", Handle, Id, static_cast<EFI_STRING>(Text),
                                                          &Size, nullptr))) {
      if (Text != nullptr) {
        P_.Boot().FreePool(Text);
      }
      return nullptr;
    }
    return static_cast<CHAR16 *>(Text);
  }

  // Fills the edit copy and makes the saved copy equal to it. An EFI variable store is read from
  // the runtime services directly, while the other kinds are asked of the driver through the
  // routing protocol.
  void LoadStore(Session &S, const VarStore &V, Session::Store &Data) {
    if (V.Kind == StoreKind::Efi) {
      UINTN Size = Data.Edit.size();
      UINT32 Attributes = 0;
      // A variable that does not exist leaves the zeros from Open in Edit, and a shorter one
      // leaves zeros after its data.
      P_.Table()->RuntimeServices->GetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(V.Name.c_str())),
                                               const_cast<EFI_GUID *>(&V.Guid), &Attributes, &Size, Data.Edit.data());
      Data.Saved = Data.Edit;
      return;
    }
    std::u16string Request = ConfigHeader(S, V);
    if (V.Kind == StoreKind::Buffer) {
      // Asks for the whole store as one block: a store of 0x20 bytes gives
      // "&OFFSET=0000&WIDTH=0020".
      Request += u"&OFFSET=0000&WIDTH=" + Hex4(V.Size);
    } else {
      for (const auto &[Name, Width] : StoreNames(S, V)) {
        // A request lists bare names; the driver's answer carries the same names with their
        // values.
        Request += u"&" + Name;
      }
    }
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    const EFI_STATUS Status = Routing()->ExtractConfig(Routing(), const_cast<EFI_STRING>(
                                                                      reinterpret_cast<const CHAR16 *>(Request.c_str())),
                                                       &Progress, &Results);
    if (!EFI_ERROR(Status) && Results != nullptr) {
      if (V.Kind == StoreKind::Buffer) {
        UINTN Length = Data.Edit.size();
        Routing()->ConfigToBlock(Routing(), Results, Data.Edit.data(), &Length, &Progress);
      } else {
        ParseNameValues(ToU16(Results), StoreNames(S, V), Data.Names);
      }
    }
    if (Results != nullptr) {
      P_.Boot().FreePool(Results);
    }
    // Taken even when the driver gave no answer: the store then shows its zeros but counts as
    // unchanged, so Submit does not write them over the driver's data.
    Data.Saved = Data.Edit;
    Data.SavedNames = Data.Names;
  }

  // "NAME=hex" elements of a name/value response: the value's bytes, the
  // text's highest digits the highest byte.
  static void ParseNameValues(const std::u16string &Text, const std::vector<std::pair<std::u16string, size_t>> &Names,
                              std::map<std::u16string, std::vector<uint8_t>> &Out) {
    for (const auto &[Name, Width] : Names) {
      // The ampersand in front and the equals sign behind make sure a whole name matches: looking
      // for "Size" does not stop at "&MaxSize=".
      const std::u16string Key = u"&" + Name + u"=";
      const size_t At = Text.find(Key);
      if (At == std::u16string::npos) {
        // A name missing from the answer gets no entry, and ReadValue then shows it as zeros.
        continue;
      }
      const size_t Start = At + Key.size();
      // For the last element find returns npos, the largest size_t, so the minimum becomes the end
      // of the text.
      const size_t End = std::min(Text.find(u'&', Start), Text.size());
      std::vector<uint8_t> Bytes(Width, 0);
      size_t Byte = 0;
      // Reads backwards, two digits per byte, so the last digits become the lowest byte. With a
      // Width of 2, "1234" gives 34 12 and "123" gives 23 01; digits beyond Width bytes are
      // dropped.
      for (size_t I = End; I > Start && Byte < Width; Byte++) {
        uint8_t Value = 0;
        for (int Digit = 0; Digit < 2 && I > Start; Digit++) {
          const char16_t C = Text[--I];
          // Setting bit 0x20 makes upper and lower case letters alike. A character that is no
          // hexadecimal digit counts as 0.
          const int V = (C >= u'0' && C <= u'9') ? C - u'0' : ((C | 0x20) >= u'a' && (C | 0x20) <= u'f') ? (C | 0x20) - u'a' + 10 : 0;
          Value |= static_cast<uint8_t>(V << (4 * Digit));
        }
        Bytes[Byte] = Value;
      }
      Out[Name] = Bytes;
    }
  }

  // Writes every store's edit copy back through its driver.
  EFI_STATUS Submit(Session &S) {
    EFI_STATUS Result = EFI_SUCCESS;
    for (const VarStore &V : S.Set->Stores) {
      Session::Store &Data = S.Stores[V.Id];
      // Unchanged stores are skipped, so their drivers are not called and their variables are not
      // rewritten.
      if (Data.Edit == Data.Saved && Data.Names == Data.SavedNames) {
        continue;
      }
      EFI_STATUS Status;
      if (V.Kind == StoreKind::Efi) {
        Status = P_.Table()->RuntimeServices->SetVariable(
            const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(V.Name.c_str())), const_cast<EFI_GUID *>(&V.Guid),
            V.Attributes, Data.Edit.size(), Data.Edit.data());
      } else {
        std::u16string Config;
        if (V.Kind == StoreKind::Buffer) {
          const std::u16string Request = ConfigHeader(S, V) + u"&OFFSET=0000&WIDTH=" + Hex4(V.Size);
          EFI_STRING Block = nullptr;
          EFI_STRING Progress = nullptr;
          // Turns the edit copy into the text form that RouteConfig takes. The returned text is
          // pool memory, copied into Config and then freed.
          Status = Routing()->BlockToConfig(Routing(),
                                            const_cast<EFI_STRING>(reinterpret_cast<const CHAR16 *>(Request.c_str())),
                                            Data.Edit.data(), Data.Edit.size(), &Block, &Progress);
          if (EFI_ERROR(Status)) {
            Result = Status;
            // The store keeps its difference from the saved copy and the remaining stores still
            // get their turn.
            continue;
          }
          Config = ToU16(Block);
          P_.Boot().FreePool(Block);
        } else {
          Config = ConfigHeader(S, V);
          for (const auto &[Name, Bytes] : Data.Names) {
            // Values are kept lowest byte first but written highest first, the reverse of
            // ParseNameValues: the bytes 34 12 go out as "1234". Each name held for the store is
            // sent, not just those that changed.
            std::vector<uint8_t> Reversed(Bytes.rbegin(), Bytes.rend());
            Config += u"&" + Name + u"=" + Hex(Reversed.data(), Reversed.size());
          }
        }
        EFI_STRING Progress = nullptr;
        Status = Routing()->RouteConfig(Routing(), const_cast<EFI_STRING>(reinterpret_cast<const CHAR16 *>(Config.c_str())),
                                        &Progress);
      }
      if (EFI_ERROR(Status)) {
        // When several stores fail, the status of the last failure is the one returned.
        Result = Status;
      } else {
        // The saved copies catch up only after a successful write, so a store that failed still
        // counts as changed and a later Submit tries it again.
        Data.Saved = Data.Edit;
        Data.SavedNames = Data.Names;
      }
    }
    return Result;
  }

  // Goes back to the last loaded or submitted values without asking the drivers. Values in Local
  // have no saved copy and stay as they are.
  void Discard(Session &S) {
    for (auto &[Id, Data] : S.Stores) {
      Data.Edit = Data.Saved;
      Data.Names = Data.SavedNames;
    }
  }

  // Compares contents instead of tracking edits, so a value set from 1 to 2 and back to 1 is no
  // change.
  static bool Changed(const Session &S) {
    for (const auto &[Id, Data] : S.Stores) {
      if (Data.Edit != Data.Saved || Data.Names != Data.SavedNames) {
        return true;
      }
    }
    return false;
  }

  // Always returns exactly Q.Width bytes, zeros where no value is found, so callers need no
  // failure path. It reads the edit copies, not what the driver has stored.
  std::vector<uint8_t> ReadValue(const Session &S, const Statement &Q) const {
    std::vector<uint8_t> Bytes(Q.Width, 0);
    const VarStore *V = S.Set->FindStore(Q.VarStoreId);
    if (V == nullptr) {
      auto Found = S.Local.find(Q.QuestionId);
      if (Found != S.Local.end()) {
        CopyBytesOf(Bytes.data(), Found->second.data(), std::min(Bytes.size(), Found->second.size()));
      }
      return Bytes;
    }
    auto Kept = S.Stores.find(V->Id);
    // Stores are filled when the session opens; one that appears only in a later reading of the
    // forms has no copies yet and reads as zeros.
    if (Kept == S.Stores.end()) {
      return Bytes;
    }
    const Session::Store &Data = Kept->second;
    if (V->Kind == StoreKind::NameValue) {
      CHAR16 *Text = FetchString(S.Handle, Q.VarOffset);
      if (Text != nullptr) {
        auto Found = Data.Names.find(ToU16(Text));
        if (Found != Data.Names.end()) {
          CopyBytesOf(Bytes.data(), Found->second.data(), std::min(Bytes.size(), Found->second.size()));
        }
        P_.Boot().FreePool(Text);
      }
      return Bytes;
    }
    // The question must lie wholly inside the store: offset 6 with width 4 needs at least 10
    // bytes. Otherwise the zeros are returned, and WriteValue drops the write under the same test.
    if (size_t{Q.VarOffset} + Q.Width <= Data.Edit.size()) {
      CopyBytesOf(Bytes.data(), Data.Edit.data() + Q.VarOffset, Q.Width);
    }
    return Bytes;
  }

  // Changes the edit copy only; the driver's data follows with Submit. The value is cut or
  // zero-filled to the question's width, so a single byte 05 for a 4-byte question is stored as 05
  // 00 00 00.
  void WriteValue(Session &S, const Statement &Q, const std::vector<uint8_t> &Value) {
    std::vector<uint8_t> Bytes(Q.Width, 0);
    CopyBytesOf(Bytes.data(), Value.data(), std::min(Bytes.size(), Value.size()));
    const VarStore *V = S.Set->FindStore(Q.VarStoreId);
    if (V == nullptr) {
      S.Local[Q.QuestionId] = Bytes;
      return;
    }
    Session::Store &Data = S.Stores[V->Id];
    if (V->Kind == StoreKind::NameValue) {
      CHAR16 *Text = FetchString(S.Handle, Q.VarOffset);
      if (Text != nullptr) {
        Data.Names[ToU16(Text)] = Bytes;
        P_.Boot().FreePool(Text);
      }
      return;
    }
    if (size_t{Q.VarOffset} + Q.Width <= Data.Edit.size()) {
      CopyBytesOf(Data.Edit.data() + Q.VarOffset, Bytes.data(), Q.Width);
    }
  }

  // Sets every question that has a default of DefaultId to it.
  void LoadDefaults(Session &S, uint16_t DefaultId) {
    // Covers the whole form set, not just the form on screen. The drivers are not called, and the
    // defaults stay uncommitted until Submit.
    for (const auto &Q : S.Set->Statements) {
      auto Found = Q->Defaults.find(DefaultId);
      if (Q->IsQuestion && Found != Q->Defaults.end()) {
        WriteValue(S, *Q, Found->second);
      }
    }
  }

  // A new string, in every language of the package list, holding the text
  // of a string question's value (UCS-2 up to its terminator); 0 when it
  // cannot be made.
  EFI_STRING_ID NewStringOfText(EFI_HII_HANDLE Handle, const std::vector<uint8_t> &Value) {
    std::u16string Text;
    // Two bytes make one character, low byte first; an odd byte at the end is ignored.
    for (size_t I = 0; I + 1 < Value.size(); I += 2) {
      const char16_t C = static_cast<char16_t>(Value[I] | (Value[I + 1] << 8));
      if (C == 0) {
        break;
      }
      Text.push_back(C);
    }
    UINTN Size = 0;
    Hii_.String()->GetLanguages(Hii_.String(), Handle, nullptr, &Size);
    std::string Languages(Size, '\0');
    if (Size == 0 || EFI_ERROR(Hii_.String()->GetLanguages(Hii_.String(), Handle, Languages.data(), &Size))) {
      return 0;
    }
    // The string was sized for the list with its terminator, so it is cut at the first zero to
    // keep the terminator out of the last language name.
    Languages.resize(std::strlen(Languages.c_str()));
    EFI_STRING_ID Id = 0;
    size_t Start = 0;
    // Splits a list such as "en-US;fr-FR" at the semicolons. After the last piece Start is one
    // past the size, which ends the loop; empty pieces are skipped.
    while (Start <= Languages.size()) {
      size_t End = Languages.find(';', Start);
      if (End == std::string::npos) {
        End = Languages.size();
      }
      const std::string Language = Languages.substr(Start, End - Start);
      EFI_STRING Chars = const_cast<EFI_STRING>(reinterpret_cast<const CHAR16 *>(Text.c_str()));
      if (!Language.empty()) {
        // The first language creates the string and its id. The others add the text under the same
        // id, so a driver finds it whichever of the languages it reads.
        if (Id == 0) {
          if (EFI_ERROR(Hii_.String()->NewString(Hii_.String(), Handle, &Id, Language.c_str(), nullptr, Chars,
                                                 nullptr))) {
            return 0;
          }
        } else {
          Hii_.String()->SetString(Hii_.String(), Handle, Id, Language.c_str(), Chars, nullptr);
        }
      }
      Start = End + 1;
    }
    return Id;
  }

  // Calls a driver's callback so that a reset the machine takes inside it
  // (the front page's Reset, a boot option that resets) comes back here
  // first: the reset leaves by a long jump, which would skip the browser's
  // frames and lose what they hold. Such a callback returns EFI_ABORTED with
  // the reset pending; send form then returns through every frame and
  // resumes the reset (ResumeReset). The jump lands in this frame, whose
  // objects it leaves as they were.
  EFI_STATUS GuardedCallback(EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id,
                             UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request) {
    RuntimeServices &Runtime = P_.Runtime();
    // Takes the current reset handler out of the runtime services and keeps it in this frame, so
    // that nested guards each put back the handler they found.
    ResetStop Stop{this, std::move(Runtime.OnReset), {}};
    Runtime.OnReset = [&Stop](const ResetRequest &Reset) {
      // The request is copied into the browser before the jump, because the frames that hold it
      // are abandoned by it.
      Stop.Owner->Pending_ = Reset;
      std::longjmp(Stop.Jump, 1);
    };
    // It starts as EFI_ABORTED because a jump skips the assignment below, and that is then the
    // status returned. It is volatile because a plain local changed after setjmp would have no
    // defined value after the jump.
    volatile EFI_STATUS Status = EFI_ABORTED;
    // setjmp returns 0 when it is first called and 1 when the reset handler jumps back here.
    if (setjmp(Stop.Jump) == 0) {
      Status = Access->Callback(Access, Action, Id, Type, Value, Request);
    } else {
      PendingReset_ = true;
    }
    // Reached after a normal return and after a jump alike, so the outer handler is restored in
    // both cases.
    Runtime.OnReset = std::move(Stop.Outer);
    return Status;
  }

  // Gives a reset that a callback took on to the reset handler outside the
  // browser (an outer send form's, or the run's); does not return when there
  // is one.
  void ResumeReset() {
    // Cleared before the reset because Reset may not return: it can jump into the GuardedCallback
    // of an outer send form, which sets the flag again for its own way out.
    PendingReset_ = false;
    const ResetRequest &Reset = *Pending_;
    P_.Runtime().Reset(Reset.Type, Reset.Status, Reset.Data.size(), Reset.Data.empty() ? nullptr : Reset.Data.data());
  }

  // Calls the driver's callback for a question; the value may come back
  // changed. EFI_UNSUPPORTED without a driver callback, EFI_ABORTED while a
  // reset is pending.
  EFI_STATUS Callback(Session &S, EFI_BROWSER_ACTION Action, const Statement &Q, std::vector<uint8_t> &Value,
                      EFI_BROWSER_ACTION_REQUEST &Request, bool Reread = true) {
    // Cleared first, so a caller never acts on a request left over from an earlier callback.
    Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // Once a reset is pending no driver is called any more; the loops and close callbacks above
    // simply run out.
    if (PendingReset_) {
      return EFI_ABORTED;
    }
    if (S.Access == nullptr || S.Access->Callback == nullptr || (Q.QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
      return EFI_UNSUPPORTED;
    }
    // The driver sees an EFI_IFR_TYPE_VALUE and may access all of it, so a one-byte value still
    // gets a buffer of that full size. Longer values such as ordered lists get their own length.
    std::vector<uint8_t> Buffer(std::max<size_t>(Value.size(), sizeof(EFI_IFR_TYPE_VALUE)), 0);
    // A string question's value reaches the driver as a string of the form
    // set's package list that holds the text.
    const bool AsString = Q.ValueType == EFI_IFR_TYPE_STRING;
    if (AsString) {
      const EFI_STRING_ID Id = NewStringOfText(S.Handle, Value);
      CopyBytesOf(Buffer.data(), &Id, sizeof(Id));
    } else {
      CopyBytesOf(Buffer.data(), Value.data(), Value.size());
    }
    const EFI_STATUS Status = GuardedCallback(S.Access, Action, Q.QuestionId, Q.ValueType,
                                              reinterpret_cast<EFI_IFR_TYPE_VALUE *>(Buffer.data()), &Request);
    if (PendingReset_) {
      return EFI_ABORTED;
    }
    // Only as many bytes as the value has come back. For a string question the buffer holds a
    // string id instead of the text, so the value is left alone.
    if (!AsString) {
      CopyBytesOf(Value.data(), Buffer.data(), Value.size());
    }
    // The driver may have rewritten its forms: every statement of the old
    // reading is gone from here on.
    if (Reread) {
      Load(S);
    }
    return Status;
  }

  // Whether a statement shows: no suppress-if or disable-if holds.
  bool Visible(const Conditions &When) const {
    for (const auto *List : {&When.SuppressIf, &When.DisableIf}) {
      for (const Expression *E : *List) {
        // An expression that yields no value counts as 0 and so does not hide the statement.
        if (Evaluate(*E, *this).value_or(0) != 0) {
          return false;
        }
      }
    }
    return true;
  }
  // Such statements are still listed for the renderer, just marked as grayed out. An expression
  // without a value does not gray.
  bool Grayed(const Conditions &When) const {
    for (const Expression *E : When.GrayOutIf) {
      if (Evaluate(*E, *this).value_or(0) != 0) {
        return true;
      }
    }
    return false;
  }

  // The records of one form as the renderer reads them.
  struct Display {
    FORM_DISPLAY_DATA Data{};
    // The records are chained by links inside them and pointed to by the renderer, so their
    // addresses must not change. A deque keeps them in place when it grows at the end; a vector
    // would not.
    std::deque<DISPLAY_STATEMENT> Statements;
    std::deque<const Statement *> Sources;
    std::deque<DISPLAY_QUESTION_OPTION> Options;
    // Holds the bytes that CurrentValue.Buffer of string and buffer questions points into, so it
    // must live as long as the records.
    std::deque<std::vector<uint8_t>> Values;
    SCREEN_DESCRIPTOR Screen{};
  };

  static void InitList(LIST_LINK *Head) { InitListLink(Head); }
  static void Append(LIST_LINK *Head, LIST_LINK *Entry) { AppendListLink(Head, Entry); }

  DISPLAY_STATEMENT &AddDisplay(Display &D, Session &S, const Statement &Q, LIST_LINK *List) {
    DISPLAY_STATEMENT &R = D.Statements.emplace_back();
    D.Sources.push_back(&Q);
    R.Signature = DISPLAY_STATEMENT_SIGNATURE;
    // Points into the form set model and not at a copy, so the form set must not be read again
    // while the renderer uses this record.
    R.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<uint8_t *>(Q.OpCode.data()));
    InitList(&R.NestedList);
    InitList(&R.OptionList);
    if (Grayed(Q.When)) {
      R.Attributes |= STATEMENT_GRAYED_OUT;
    }
    if ((Q.QuestionFlags & EFI_IFR_FLAG_READ_ONLY) != 0) {
      R.Attributes |= STATEMENT_READ_ONLY;
    }
    if (Q.IsQuestion) {
      std::vector<uint8_t> &Value = D.Values.emplace_back(ReadValue(S, Q));
      // A width of 1 becomes 4 bytes and a width of 10 becomes 12, while BufferLen below still
      // gives the question's own width. The resize must come before data() is taken, since it may
      // move the bytes.
      Value.resize(std::max<size_t>(Value.size(), 2) + 2, 0);  // room for a terminator
      R.CurrentValue.Type = Q.ValueType;
      if (Q.ValueType == EFI_IFR_TYPE_STRING || Q.ValueType == EFI_IFR_TYPE_BUFFER) {
        R.CurrentValue.Buffer = Value.data();
        R.CurrentValue.BufferLen = static_cast<UINT16>(Q.Width);
      } else {
        CopyBytesOf(&R.CurrentValue.Value, Value.data(), std::min<size_t>(Q.Width, sizeof(EFI_IFR_TYPE_VALUE)));
      }
      if (Q.Op == EFI_IFR_PASSWORD_OP) {
        R.PasswordCheck = PasswordCheckEntry;
      }
      for (const Option &O : Q.Options) {
        // An option hidden by its own conditions gets no record, so the renderer cannot offer it.
        if (!Visible(O.When)) {
          continue;
        }
        DISPLAY_QUESTION_OPTION &Record = D.Options.emplace_back();
        Record.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
        Record.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(const_cast<uint8_t *>(O.OpCode.data()));
        Append(&R.OptionList, &Record.Link);
      }
    }
    Append(List, &R.DisplayLink);
    return R;
  }

  void BuildDisplay(Display &D, Session &S, const Form &F, const SCREEN_DESCRIPTOR *Screen,
                    EFI_QUESTION_ID Highlight) {
    D.Data.HiiHandle = S.Handle;
    D.Data.FormSetGuid = S.Set->Guid;
    D.Data.FormId = F.Id;
    D.Data.FormTitle = F.Title;
    D.Data.Attributes = F.Modal ? FORM_ATTRIBUTE_MODAL : 0;
    D.Data.Changed = Changed(S);
    InitList(&D.Data.StatementList);
    InitList(&D.Data.StatementListOutsideForm);
    InitList(&D.Data.HotKeyList);
    if (Screen != nullptr) {
      D.Screen = *Screen;
      D.Data.ScreenArea = &D.Screen;
    }
    for (const Statement *Q : S.Set->Outside) {
      AddDisplay(D, S, *Q, &D.Data.StatementListOutsideForm);
    }
    for (const Statement *Q : F.Statements) {
      // A hidden statement is skipped together with the statements nested in it.
      if (!Visible(Q->When)) {
        continue;
      }
      DISPLAY_STATEMENT &R = AddDisplay(D, S, *Q, &D.Data.StatementList);
      // The highlight is remembered by question id because records and statements are new each
      // time round. Id 0 means that nothing is to be highlighted.
      if (Q->IsQuestion && Q->QuestionId == Highlight && Highlight != 0) {
        D.Data.Highlighted = &R;
      }
      for (const Statement *Inner : Q->Nested) {
        if (Visible(Inner->When)) {
          DISPLAY_STATEMENT &N = AddDisplay(D, S, *Inner, &R.NestedList);
          if (Inner->IsQuestion && Inner->QuestionId == Highlight && Highlight != 0) {
            D.Data.Highlighted = &N;
          }
        }
      }
    }
    // The hot key records belong to the browser and have one link each, so every new display
    // chains them into its own fresh list.
    for (BROWSER_HOT_KEY &Key : HotKeys_) {
      Append(&D.Data.HotKeyList, &Key.Link);
    }
  }

  static EFIAPI EFI_STATUS PasswordCheckEntry(FORM_DISPLAY_DATA *, DISPLAY_STATEMENT *Statement, CHAR16 *Password) {
    return gBrowser->PasswordCheck(Statement, Password);
  }

  // The password check: the driver's callback decides, with the text as a
  // string of the form set's package list.
  EFI_STATUS PasswordCheck(DISPLAY_STATEMENT *Record, CHAR16 *Password) {
    if (Calls_.empty() || Calls_.back()->Current == nullptr || CurrentDisplay_ == nullptr) {
      return EFI_UNSUPPORTED;
    }
    Session &S = *Calls_.back()->Current;
    const Statement *Q = nullptr;
    for (size_t I = 0; I < CurrentDisplay_->Statements.size(); I++) {
      // The renderer hands back the address of a record it was given, and the matching index leads
      // to the statement.
      if (&CurrentDisplay_->Statements[I] == Record) {
        Q = CurrentDisplay_->Sources[I];
      }
    }
    if (Q == nullptr || S.Access == nullptr || (Q->QuestionFlags & EFI_IFR_FLAG_CALLBACK) == 0) {
      return EFI_UNSUPPORTED;
    }
    EFI_STRING_ID Id = 0;
    if (Password != nullptr) {
      Hii_.String()->NewString(Hii_.String(), S.Handle, &Id, "en-US", nullptr, Password, nullptr);
    }
    std::vector<uint8_t> Value(sizeof(EFI_STRING_ID));
    CopyBytesOf(Value.data(), &Id, sizeof(Id));
    EFI_BROWSER_ACTION_REQUEST Request;
    // The renderer still reads this form's opcodes: no re-reading here.
    return Callback(S, EFI_BROWSER_ACTION_CHANGING, *Q, Value, Request, false);
  }

  // What a callback's request asks of the loop.
  enum class Next { Stay, LeaveForm, LeaveAll };

  // Carries out a driver's request and tells the loop where to go. A reset request keeps the form
  // open and is only noted, while the exit request drops uncommitted values before leaving.
  Next ApplyRequest(Session &S, EFI_BROWSER_ACTION_REQUEST Request) {
    switch (Request) {
      case EFI_BROWSER_ACTION_REQUEST_RESET:
        S.ResetRequired = true;
        return Next::Stay;
      case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
        Submit(S);
        return Next::Stay;
      case EFI_BROWSER_ACTION_REQUEST_EXIT:
        Discard(S);
        return Next::LeaveAll;
      case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
        Submit(S);
        return Next::LeaveForm;
      case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
        Discard(S);
        return Next::LeaveForm;
      case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
        Discard(S);
        return Next::Stay;
      default:
        return Next::Stay;
    }
  }

  // Form open and close callbacks for every question of a form.
  Next FormCallbacks(Session &S, EFI_FORM_ID FormId, EFI_BROWSER_ACTION Action) {
    Next Result = Next::Stay;
    const Form *F = S.Set->FindForm(FormId);
    if (F == nullptr) {
      return Result;
    }
    // The ids are collected before any driver is called, because the first callback may replace
    // the form set and with it the form being walked.
    std::vector<EFI_QUESTION_ID> Ids;
    for (const Statement *Q : F->Statements) {
      for (const Statement *Each : {Q}) {
        if (Each->IsQuestion && (Each->QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0) {
          Ids.push_back(Each->QuestionId);
        }
      }
      for (const Statement *Inner : Q->Nested) {
        if (Inner->IsQuestion && (Inner->QuestionFlags & EFI_IFR_FLAG_CALLBACK) != 0) {
          Ids.push_back(Inner->QuestionId);
        }
      }
    }
    for (EFI_QUESTION_ID Id : Ids) {
      const Statement *Q = S.Set->FindQuestion(Id);  // the form may have been re-read
      if (Q == nullptr) {
        continue;
      }
      std::vector<uint8_t> Value = ReadValue(S, *Q);
      EFI_BROWSER_ACTION_REQUEST Request;
      const EFI_STATUS Status = Callback(S, Action, *Q, Value, Request);
      // Only the retrieve action lets the driver supply the value to show. The question is looked
      // up again by id, as Callback has re-read the forms.
      if (Action == EFI_BROWSER_ACTION_RETRIEVE && !EFI_ERROR(Status)) {
        if (const Statement *Again = S.Set->FindQuestion(Id)) {
          WriteValue(S, *Again, Value);
        }
      }
      if (!EFI_ERROR(Status)) {
        const Next N = ApplyRequest(S, Request);
        // The first request to leave decides the result, but the remaining questions still get
        // their callbacks and their requests are still carried out.
        if (N != Next::Stay && Result == Next::Stay) {
          Result = N;
        }
      }
    }
    return Result;
  }

  // The device path text of a handle's device path, or empty.
  std::u16string DevicePathText(EFI_HANDLE Handle) {
    VOID *Path = nullptr;
    VOID *ToText = nullptr;
    if (EFI_ERROR(P_.Boot().HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, &Path)) ||
        EFI_ERROR(P_.Boot().LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, &ToText))) {
      return u"";
    }
    auto *Protocol = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(ToText);
    CHAR16 *Text = Protocol->ConvertDevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), FALSE, FALSE);
    std::u16string Out = ToU16(Text);
    if (Text != nullptr) {
      P_.Boot().FreePool(Text);
    }
    return Out;
  }

  // The package list that holds a form set, chosen by GUID and, when given,
  // by its driver's device path text.
  EFI_HII_HANDLE FindFormSet(const EFI_GUID &Guid, const std::u16string &PathText) {
    UINTN Size = 0;
    Db()->ListPackageLists(Db(), EFI_HII_PACKAGE_FORMS, nullptr, &Size, nullptr);
    // The first call gave the size in bytes, which is turned into a number of handles here.
    std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
    if (Handles.empty() ||
        EFI_ERROR(Db()->ListPackageLists(Db(), EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles.data()))) {
      return nullptr;
    }
    for (EFI_HII_HANDLE Handle : Handles) {
      // A bare session is enough for Load. No store values are read, so looking for a form set
      // does not call its driver's config access.
      Session Probe;
      Probe.Handle = Handle;
      Probe.Wanted = Guid;
      if (!Load(Probe) || std::memcmp(&Probe.Set->Guid, &Guid, sizeof(Guid)) != 0) {
        continue;
      }
      // Without a path text the first package list with the right GUID is taken; with one, the
      // driver's path must convert to exactly that text.
      if (!PathText.empty()) {
        EFI_HANDLE Driver = nullptr;
        Db()->GetPackageListHandle(Db(), Handle, &Driver);
        if (Driver == nullptr || DevicePathText(Driver) != PathText) {
          continue;
        }
      }
      return Handle;
    }
    return nullptr;
  }

  // Shows one form set from FormId until the user or a driver leaves it.
  EFI_STATUS Show(Call &C, Session &S, EFI_FORM_ID FormId, const SCREEN_DESCRIPTOR *Screen,
                  FORM_RENDERER_PROTOCOL *Renderer) {
    // A stack of the forms the user went through, with the one on screen last. It holds ids
    // instead of pointers because the forms may be read again at any callback.
    std::vector<EFI_FORM_ID> Forms;
    // Form id 0 asks for the first form of the set.
    const Form *First = FormId != 0 ? S.Set->FindForm(FormId) : (S.Set->Forms.empty() ? nullptr : S.Set->Forms[0].get());
    if (First == nullptr) {
      return EFI_NOT_FOUND;
    }
    Forms.push_back(First->Id);
    Next Opened = FormCallbacks(S, First->Id, EFI_BROWSER_ACTION_FORM_OPEN);
    EFI_QUESTION_ID Highlight = 0;
    // A driver may ask to leave from its open callback; the form is then never rendered but still
    // gets its close callback below.
    bool Done = Opened == Next::LeaveAll || Opened == Next::LeaveForm;
    while (!Done && !Forms.empty() && !PendingReset_) {
      C.Current = &S;
      const EFI_FORM_ID Shown = Forms.back();
      // Runs before every rendering, so values that a driver computes are fresh each time the form
      // appears.
      if (FormCallbacks(S, Shown, EFI_BROWSER_ACTION_RETRIEVE) == Next::LeaveAll) {
        break;
      }
      const Form *F = S.Set->FindForm(Shown);
      // A driver may have removed the form while rebuilding its forms; the previous one on the
      // stack is shown instead.
      if (F == nullptr) {
        Forms.pop_back();
        continue;
      }
      Display D;
      BuildDisplay(D, S, *F, Screen, Highlight);
      USER_INPUT_RECORD Input{};
      // Set only while the renderer runs, which is when it may call PasswordCheck with one of
      // these records.
      CurrentDisplay_ = &D;
      const EFI_STATUS Status = Renderer->RenderForm(&D.Data, &Input);
      CurrentDisplay_ = nullptr;
      if (EFI_ERROR(Status)) {
        return Status;
      }
      const Statement *Selected = nullptr;
      for (size_t I = 0; I < D.Statements.size(); I++) {
        if (&D.Statements[I] == Input.SelectedStatement) {
          Selected = D.Sources[I];
        }
      }
      if (Selected != nullptr && Selected->IsQuestion) {
        Highlight = Selected->QuestionId;
      }
      Next N = Next::Stay;
      // An action, as from a hot key, takes precedence over a selected statement, which is looked
      // at only when there is no action.
      if (Input.Action != 0 && Input.Action != ACTION_NONE) {
        // Several actions may be combined and are carried out in this order, so defaults together
        // with submit load the defaults first and then store them.
        if ((Input.Action & ACTION_DISCARD) != 0) {
          Discard(S);
        }
        if ((Input.Action & ACTION_DEFAULT) != 0) {
          LoadDefaults(S, Input.DefaultId);
        }
        if ((Input.Action & ACTION_SUBMIT) != 0) {
          Submit(S);
        }
        if ((Input.Action & ACTION_RESET) != 0) {
          S.ResetRequired = true;
        }
        if ((Input.Action & ACTION_EXIT) != 0) {
          N = Next::LeaveAll;
        }
        if ((Input.Action & ACTION_FORM_EXIT) != 0) {
          N = Next::LeaveForm;
          // The question is asked only on leaving the last form, as going back to an earlier one
          // keeps the edit copies. Any answer other than submit or discard stays on the form.
          if (Forms.size() == 1 && Changed(S)) {
            const UINTN Answer = Renderer->ConfirmSave();
            if (Answer == ACTION_SUBMIT) {
              Submit(S);
            } else if (Answer == ACTION_DISCARD) {
              Discard(S);
            } else {
              N = Next::Stay;
            }
          }
        }
      } else if (Selected != nullptr) {
        N = Select(C, S, *Selected, Input, Forms, Screen, Renderer);
      }
      if (Input.InputValue.Buffer != nullptr) {
        // The input buffer is pool memory that the renderer passes on. It may be freed only now,
        // since Select copies the new value out of it.
        P_.Boot().FreePool(Input.InputValue.Buffer);
      }
      if (N == Next::LeaveForm) {
        // The close callback needs the form's id, so it runs before the form is taken off the
        // stack. When the last form goes, the loop ends.
        FormCallbacks(S, Forms.back(), EFI_BROWSER_ACTION_FORM_CLOSE);
        Forms.pop_back();
        Highlight = 0;
      } else if (N == Next::LeaveAll) {
        Done = true;
      }
    }
    if (Done && !Forms.empty()) {
      FormCallbacks(S, Forms.back(), EFI_BROWSER_ACTION_FORM_CLOSE);
    }
    return EFI_SUCCESS;
  }

  // The user selected a statement or changed a question's value.
  Next Select(Call &C, Session &S, const Statement &Selected, const USER_INPUT_RECORD &Input,
              std::vector<EFI_FORM_ID> &Forms, const SCREEN_DESCRIPTOR *Screen, FORM_RENDERER_PROTOCOL *Renderer) {
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // A callback re-reads the form set: what is needed of the statement is
    // kept apart from it.
    struct {
      uint8_t Op;
      bool IsQuestion;
      EFI_QUESTION_ID QuestionId;
      size_t Width;
      std::vector<uint8_t> Bytes;
    } Q = {Selected.Op, Selected.IsQuestion, Selected.QuestionId, Selected.Width,
           std::vector<uint8_t>(Selected.OpCode.begin(), Selected.OpCode.end())};
    // Looks the question up anew, because a pointer found before a callback may belong to the old
    // form set. Null means the driver removed the question.
    const auto Current = [&]() { return S.Set->FindQuestion(Q.QuestionId); };
    switch (Q.Op) {
      case EFI_IFR_REF_OP: {
        // Changing, then changed; a driver that refuses the change keeps
        // the user on the form. The driver may rebuild its forms in between,
        // and the reference may then be gone: its target is kept apart.
        std::vector<uint8_t> Value(sizeof(EFI_IFR_TYPE_VALUE), 0);
        const EFI_STATUS Changing = Callback(S, EFI_BROWSER_ACTION_CHANGING, Selected, Value, Request);
        if (EFI_ERROR(Changing) && Changing != EFI_UNSUPPORTED) {
          return Next::Stay;
        }
        if (!EFI_ERROR(Changing)) {
          const Next N = ApplyRequest(S, Request);
          if (N != Next::Stay) {
            return N;
          }
        }
        const Statement *Again = Current();
        if (Again != nullptr && !EFI_ERROR(Callback(S, EFI_BROWSER_ACTION_CHANGED, *Again, Value, Request))) {
          const Next N = ApplyRequest(S, Request);
          if (N != Next::Stay) {
            return N;
          }
        }
        const auto &B = Q.Bytes;
        // The target form id is at bytes 13 and 14 of a reference, low byte first: 05 10 gives
        // 0x1005. Longer references add a form set GUID at bytes 17 to 32 and a device path string
        // id at 33 and 34, so each size is tested before reading.
        const EFI_FORM_ID Target = B.size() >= 15 ? static_cast<EFI_FORM_ID>(B[13] | (B[14] << 8)) : 0;
        if (B.size() >= 33) {
          EFI_GUID Guid;
          CopyBytesOf(&Guid, B.data() + 17, sizeof(Guid));
          const EFI_GUID Zero{};
          // A zero GUID or this form set's own GUID means a form of the same set, which is handled
          // after this block.
          if (std::memcmp(&Guid, &Zero, sizeof(Guid)) != 0 && std::memcmp(&Guid, &S.Set->Guid, sizeof(Guid)) != 0) {
            std::u16string PathText;
            if (B.size() >= 35) {
              CHAR16 *Text = FetchString(S.Handle, static_cast<EFI_STRING_ID>(B[33] | (B[34] << 8)));
              PathText = ToU16(Text);
              if (Text != nullptr) {
                P_.Boot().FreePool(Text);
              }
            }
            EFI_HII_HANDLE Other = FindFormSet(Guid, PathText);
            if (Other != nullptr) {
              // The other form set gets a session with edit copies of its own, which end with this
              // block. Only a required reset is carried over to the session that led there.
              auto Nested = Open(Other, &Guid);
              if (Nested != nullptr) {
                Show(C, *Nested, Target, Screen, Renderer);
                if (Nested->ResetRequired) {
                  S.ResetRequired = true;
                }
                // Show has pointed Current at the nested session, which is about to be destroyed.
                C.Current = &S;
              }
            }
            return Next::Stay;
          }
        }
        if (Target != 0 && S.Set->FindForm(Target) != nullptr) {
          // The target goes on the stack before its open callback, so a request there to leave the
          // form pops the target and brings the user back to the form with the reference.
          Forms.push_back(Target);
          const Next N = FormCallbacks(S, Target, EFI_BROWSER_ACTION_FORM_OPEN);
          return N == Next::LeaveForm ? Next::LeaveForm : N;
        }
        return Next::Stay;
      }
      case EFI_IFR_RESET_BUTTON_OP:
        if (Q.Bytes.size() >= sizeof(EFI_IFR_RESET_BUTTON)) {
          // The default id follows the 2-byte opcode header and the prompt and help ids, at bytes
          // 6 and 7.
          LoadDefaults(S, static_cast<uint16_t>(Q.Bytes[6] | (Q.Bytes[7] << 8)));
        }
        return Next::Stay;
      case EFI_IFR_ACTION_OP: {
        // A driver that does not handle changing (EFI_UNSUPPORTED) still
        // gets changed.
        std::vector<uint8_t> Value(sizeof(EFI_IFR_TYPE_VALUE), 0);
        const EFI_STATUS Changing = Callback(S, EFI_BROWSER_ACTION_CHANGING, Selected, Value, Request);
        if (EFI_ERROR(Changing) && Changing != EFI_UNSUPPORTED) {
          return Next::Stay;
        }
        Next N = EFI_ERROR(Changing) ? Next::Stay : ApplyRequest(S, Request);
        const Statement *Again = Current();
        // When the changing callback already asked to leave, the changed callback is not made.
        if (N == Next::Stay && Again != nullptr &&
            !EFI_ERROR(Callback(S, EFI_BROWSER_ACTION_CHANGED, *Again, Value, Request))) {
          N = ApplyRequest(S, Request);
        }
        return N;
      }
      default:
        break;
    }
    if (!Q.IsQuestion) {
      return Next::Stay;
    }
    // The new value: numbers, dates and times in the value, texts and
    // ordered lists in the buffer.
    std::vector<uint8_t> Value(Q.Width, 0);
    if (Input.InputValue.Buffer != nullptr) {
      // Copies no more than the question's width and what the renderer supplied; the rest of the
      // value stays zero.
      CopyBytesOf(Value.data(), Input.InputValue.Buffer, std::min<size_t>(Q.Width, Input.InputValue.BufferLen));
    } else {
      CopyBytesOf(Value.data(), &Input.InputValue.Value, std::min<size_t>(Q.Width, sizeof(EFI_IFR_TYPE_VALUE)));
    }
    // A question without a callback flag has no callback and nothing to refuse.
    std::vector<uint8_t> Offered = Value;
    const EFI_STATUS Changing = Callback(S, EFI_BROWSER_ACTION_CHANGING, Selected, Offered, Request);
    if (EFI_ERROR(Changing) && Changing != EFI_UNSUPPORTED) {
      return Next::Stay;  // the driver refused the value
    }
    Next N = Changing == EFI_UNSUPPORTED ? Next::Stay : ApplyRequest(S, Request);
    const Statement *Again = Current();
    if (Again == nullptr) {
      return N;
    }
    // Written before the changed callback, so a driver that asks BrowserCallback for the store
    // sees the new value. If the user enters 5 and the driver makes it 4, the store holds 5 during
    // the callback and 4 after it.
    WriteValue(S, *Again, Value);
    if (N == Next::Stay && !EFI_ERROR(Callback(S, EFI_BROWSER_ACTION_CHANGED, *Again, Value, Request))) {
      if (const Statement *Third = Current()) {
        WriteValue(S, *Third, Value);
      }
      N = ApplyRequest(S, Request);
    }
    return N;
  }

  EFI_STATUS SendForm(EFI_HII_HANDLE *Handles, UINTN Count, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                      const EFI_SCREEN_DESCRIPTOR *Screen, EFI_BROWSER_ACTION_REQUEST *Request) {
    if (Handles == nullptr || Count == 0) {
      return EFI_INVALID_PARAMETER;
    }
    VOID *Interface = nullptr;
    if (EFI_ERROR(P_.Boot().LocateProtocol(&gFormRendererProtocolGuid, nullptr, &Interface))) {
      return EFI_NOT_FOUND;
    }
    auto *Renderer = static_cast<FORM_RENDERER_PROTOCOL *>(Interface);
    std::unique_ptr<Session> S;
    // The first handle whose package list yields a suitable form set is used; later handles are
    // not opened.
    for (UINTN I = 0; I < Count && S == nullptr; I++) {
      auto Candidate = Open(Handles[I], FormSetGuid);
      if (Candidate != nullptr &&
          (FormSetGuid == nullptr || std::memcmp(&Candidate->Set->Guid, FormSetGuid, sizeof(EFI_GUID)) == 0)) {
        S = std::move(Candidate);
      }
    }
    if (S == nullptr) {
      return EFI_NOT_FOUND;
    }
    Call C;
    C.Current = S.get();
    // Send form can be called again from a driver's callback, so the calls form a stack. C lives
    // in this frame and must be taken off before it ends.
    Calls_.push_back(&C);
    const EFI_STATUS Status = Show(C, *S, FormId, Screen, Renderer);
    Calls_.pop_back();
    // A nested call leaves the display on, since the outer one goes on using it.
    if (Calls_.empty()) {
      Renderer->LeaveDisplay();
    }
    if (Request != nullptr) {
      *Request = S->ResetRequired ? EFI_BROWSER_ACTION_REQUEST_RESET : EFI_BROWSER_ACTION_REQUEST_NONE;
    }
    return Status;
  }

  // With Retrieve set, copies the store's edit bytes out as configuration text; otherwise applies
  // the caller's text to them. Only the edit copy is involved, so the driver sees values the user
  // has not submitted.
  EFI_STATUS BrowserCallback(UINTN *Size, EFI_STRING Results, BOOLEAN Retrieve, const EFI_GUID *Guid,
                             const CHAR16 *Name) {
    // A null Results is allowed with a size of 0, which is how a caller asks for the size it
    // needs.
    if (Size == nullptr || (*Size != 0 && Results == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Calls_.empty() || Calls_.back()->Current == nullptr) {
      return EFI_NOT_FOUND;
    }
    Session &S = *Calls_.back()->Current;
    const VarStore *Store = nullptr;
    for (const VarStore &V : S.Set->Stores) {
      // A null Guid or Name matches any store, so with both null the first buffer store is chosen.
      // Other kinds of store are passed over.
      if (V.Kind == StoreKind::Buffer && (Guid == nullptr || std::memcmp(&V.Guid, Guid, sizeof(EFI_GUID)) == 0) &&
          (Name == nullptr || V.Name == ToU16(Name))) {
        Store = &V;
        break;
      }
    }
    if (Store == nullptr) {
      return EFI_NOT_FOUND;
    }
    Session::Store &Data = S.Stores[Store->Id];
    const std::u16string Header = ConfigHeader(S, *Store);
    if (Retrieve) {
      const std::u16string Request = Header + u"&OFFSET=0000&WIDTH=" + Hex4(Store->Size);
      EFI_STRING Block = nullptr;
      EFI_STRING Progress = nullptr;
      EFI_STATUS Status = Routing()->BlockToConfig(
          Routing(), const_cast<EFI_STRING>(reinterpret_cast<const CHAR16 *>(Request.c_str())), Data.Edit.data(),
          Data.Edit.size(), &Block, &Progress);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      std::u16string Text = ToU16(Block);
      P_.Boot().FreePool(Block);
      // Removes the routing header and the ampersand after it, so the caller gets text that starts
      // at "OFFSET=".
      Text = Text.size() > Header.size() + 1 ? Text.substr(Header.size() + 1) : u"";
      // Counted in bytes with the terminator: 10 characters need 22 bytes.
      const UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
      if (*Size < Needed) {
        *Size = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      CopyBytesOf(Results, Text.c_str(), Needed);
      *Size = Needed;
      return EFI_SUCCESS;
    }
    // The caller's text comes without the routing header, just as Retrieve hands it out, so the
    // header is put back in front for ConfigToBlock.
    const std::u16string Config = Header + u"&" + ToU16(Results);
    UINTN Length = Data.Edit.size();
    EFI_STRING Progress = nullptr;
    return Routing()->ConfigToBlock(Routing(), const_cast<EFI_STRING>(reinterpret_cast<const CHAR16 *>(Config.c_str())),
                                    Data.Edit.data(), &Length, &Progress);
  }

  Platform &P_;
  HiiServices &Hii_;
  EFI_HANDLE Handle_ = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL Form2_{};
  BROWSER_SERVICES_PROTOCOL Services_{};
  std::list<BROWSER_HOT_KEY> HotKeys_;
  std::list<EFI_INPUT_KEY> KeyData_;
  // One entry for each send form call in progress, the innermost last.
  std::vector<Call *> Calls_;
  Display *CurrentDisplay_ = nullptr;
  // Where a reset inside a driver's callback comes back to, and the reset
  // handler it was taken from.
  struct ResetStop {
    Browser *Owner;
    std::function<void(const ResetRequest &)> Outer;
    // Usable only while the GuardedCallback frame that called setjmp is still active, which is why
    // that function removes its handler before returning.
    std::jmp_buf Jump;
  };
  // A reset that a callback took, while the browser returns to send form's
  // caller.
  std::optional<ResetRequest> Pending_;
  // Set from the moment a callback's reset is caught until ResumeReset. Meanwhile Show ends its
  // loop and Callback refuses to call drivers.
  bool PendingReset_ = false;
};

}  // namespace host::browser

namespace host {

std::unique_ptr<FormBrowser> FormBrowser::Install(Platform &Target, HiiServices &Hii) {
  std::unique_ptr<FormBrowser> Out(new FormBrowser());
  Out->Impl_ = std::make_unique<browser::Browser>(Target, Hii);
  // Must come before the protocols are installed, because their entry functions go through this
  // pointer as soon as anyone can find them.
  browser::gBrowser = Out->Impl_.get();
  if (EFI_ERROR(Out->Impl_->Install())) {
    browser::gBrowser = nullptr;
    // Returning null destroys Out, and its destructor uninstalls whatever part of the protocols
    // had been installed.
    return nullptr;
  }
  return Out;
}

FormBrowser::~FormBrowser() {
  if (Impl_ != nullptr) {
    Impl_->Uninstall();
    // Another browser may have been installed since, and its pointer must then stay.
    if (browser::gBrowser == Impl_.get()) {
      browser::gBrowser = nullptr;
    }
  }
}

}  // namespace host
