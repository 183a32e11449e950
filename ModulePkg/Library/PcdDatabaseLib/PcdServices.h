// The configuration-value services over the database's parts, shared by the
// PEI module (the PEI part alone) and the DXE driver (both parts, one space
// of token numbers: the PEI part's 1 to P, the DXE part's from P + 1).
//
// PcdServices<Phase> holds every member of the four interfaces. Phase says
// what differs between the two: where the parts are, which SKU is in force,
// where change callbacks live, how an HII-backed value is read from and
// written to its variable, the lock, and pool memory for names:
//
//   struct Phase {
//     static constexpr bool kDxe;
//     static constexpr const CHAR8 *kModule;         // for the SKU messages
//     static PCD_DATABASE_VIEW View();
//     static VOID Lock();  static VOID Unlock();
//     static VOID RunCallbacks(const EFI_GUID *Guid, UINTN CallbackToken, UINTN Token, VOID *Data, UINTN Size);
//     static EFI_STATUS SetCallback(const EFI_GUID *Guid, UINTN Token, EFI_PCD_CALLBACK Function, bool Register);
//     static VOID RefreshHii(const PCD_HII_VALUE_RECORD &Record, const CHAR16 *Name, const EFI_GUID *Vendor,
//                            UINT8 *Default, UINTN WantedSize, UINTN MaximumSize);
//     static EFI_STATUS WriteHii(const PCD_DATABASE_VIEW &View, const PCD_HII_VALUE_RECORD &Record,
//                                const CHAR16 *Name, const EFI_GUID *Vendor, const VOID *Data, UINTN Size);
//     static VOID *Allocate(UINTN Size);
//   };
#pragma once

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdDatabaseLib.h>
#include <Ppi/PcdInfo.h>
#include <Protocol/PcdToken.h>

// The parts as the services see them at one moment.
struct PCD_DATABASE_VIEW {
  PCD_PART Pei;        // Size 0 when there is no PEI part
  PCD_PART Dxe;        // Size 0 in the PEI phase
  UINTN PeiCount;      // P
  UINTN PeiExCount;
  UINTN DxeCount;
  UINTN DxeExCount;
  UINT64 SkuId;        // the SKU that selects values in both parts

  UINTN Total() const { return PeiCount + DxeCount; }
};

// Fills the counts of a view whose parts are set.
inline VOID PcdCountView(PCD_DATABASE_VIEW &View) {
  View.PeiCount = View.Pei.Size != 0 ? PcdLocalTokenCount(View.Pei) : 0;
  View.PeiExCount = View.Pei.Size != 0 ? PcdExTokenCount(View.Pei) : 0;
  View.DxeCount = View.Dxe.Size != 0 ? PcdLocalTokenCount(View.Dxe) : 0;
  View.DxeExCount = View.Dxe.Size != 0 ? PcdExTokenCount(View.Dxe) : 0;
}

template <class Phase>
struct PcdServices {
  // A token: its part and its index in that part's token table.
  struct Located {
    PCD_PART Part;
    UINTN Index;
  };

  // The part and index of token Token, after the range assertions; FALSE
  // for a number the database does not serve.
  static bool Locate(const PCD_DATABASE_VIEW &View, UINTN Token, Located &Where) {
    UINTN TokenNumber = Token;
    ASSERT(TokenNumber > 0);
    TokenNumber = Token - 1;
    if constexpr (Phase::kDxe) {
      UINTN mPcdTotalTokenCount = View.Total();
      ASSERT(TokenNumber + 1 < mPcdTotalTokenCount + 1);
    } else {
      UINTN LocalTokenCount = View.PeiCount;
      ASSERT(TokenNumber + 1 < (LocalTokenCount + 1));
    }
    if (Token == 0 || Token > View.Total()) {
      return false;
    }
    Where = Token <= View.PeiCount ? Located{View.Pei, Token - 1} : Located{View.Dxe, Token - 1 - View.PeiCount};
    return true;
  }

  // A token that is reached by number (not an ex token of its part).
  static bool IsNonEx(const PCD_DATABASE_VIEW &View, UINTN Token) {
    return (Token >= 1 && Token <= View.PeiCount - View.PeiExCount) ||
           (Token > View.PeiCount && Token <= View.PeiCount + View.DxeCount - View.DxeExCount);
  }

  static UINTN SizeOf(const PCD_DATABASE_VIEW &View, const Located &Where) {
    return PcdTokenSize(Where.Part, Where.Index, View.SkuId);
  }

  static UINTN PeiPcdGetSize(UINTN Token) { return GetSize(Token); }
  static UINTN DxePcdGetSize(UINTN Token) { return GetSize(Token); }

  // The location of token Token's value for a read of GetSize bytes (0: a
  // pointer read), an HII-backed value first refreshed from its variable.
  // NULL when there is none.
  static UINT8 *ReadLocked(UINTN Token, UINTN GetSize) {
    PCD_DATABASE_VIEW View = Phase::View();
    Located Where;
    if (!Locate(View, Token, Where)) {
      return nullptr;
    }
    UINTN TokenNumber = Token - 1;
    UINTN Size = SizeOf(View, Where);
    if constexpr (Phase::kDxe) {
      ASSERT((GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0));
    } else {
      ASSERT((GetSize == PeiPcdGetSize(TokenNumber + 1)) || (GetSize == 0));
    }
    if (GetSize != 0 && GetSize != Size) {
      return nullptr;
    }
    UINT32 Entry = PcdLocalTokenEntry(Where.Part, Where.Index);
    UINTN Maximum = PcdDatumSize(Entry);
    if ((Entry & PCD_DATUM_TYPE_MASK) == 0) {
      PcdReadPointerSize(Where.Part, Where.Index, View.SkuId, &Maximum);
    }
    UINT32 Resolved;
    if (!PcdResolveLocalToken(Where.Part, Where.Index, View.SkuId, &Resolved)) {
      return nullptr;
    }
    PCD_HII_VALUE_RECORD Record;
    UINT8 *Value = PcdValueLocation(Where.Part, Resolved, Maximum, &Record);
    if (Value == nullptr) {
      ASSERT_NEVER();
      return nullptr;
    }
    UINT32 Kind = Resolved & PCD_STORAGE_KIND_MASK;
    if (Kind == PCD_KIND_HII || Kind == PCD_KIND_HII_STRING) {
      const CHAR16 *Name;
      const EFI_GUID *Vendor;
      if (!PcdHiiVariable(Where.Part, &Record, &Name, &Vendor)) {
        ASSERT_NEVER();
        return nullptr;
      }
      Phase::RefreshHii(Record, Name, Vendor, Value, GetSize, Maximum);
    }
    return Value;
  }

  static UINT8 *Read(UINTN Token, UINTN GetSize) {
    Phase::Lock();
    UINT8 *Value = ReadLocked(Token, GetSize);
    Phase::Unlock();
    return Value;
  }

  template <class T>
  static T ReadAs(UINTN Token) {
    T Value = 0;
    if (const UINT8 *At = Read(Token, sizeof(T))) {
      CopyBytes(&Value, At, sizeof(T));
    }
    return Value;
  }

  // The token that (Guid, ExToken) names: the PEI part first, then in DXE
  // the DXE part. 0 when none does.
  static UINTN LookUpExToken(const PCD_DATABASE_VIEW &View, const EFI_GUID *Guid, UINTN ExTokenNumber) {
    if (Phase::kDxe && View.PeiCount != 0) {
      if (UINTN Token = FindExToken(View.Pei, View.PeiExCount, Guid, ExTokenNumber)) {
        return Token;
      }
    }
    PCD_PART Part = Phase::kDxe ? View.Dxe : View.Pei;
    UINTN ExCount = Phase::kDxe ? View.DxeExCount : View.PeiExCount;
    const EFI_GUID *MatchGuid = Guid != nullptr && PcdFindGuid(Part, Guid) >= 0 ? Guid : nullptr;
    ASSERT(MatchGuid != ((void *) 0));
    if (MatchGuid == nullptr) {
      return 0;
    }
    UINTN Token = FindExToken(Part, ExCount, Guid, ExTokenNumber);
    if (Phase::kDxe && Token == 0) {
      ASSERT_NEVER();
    }
    return Token;
  }

  // The ex-map entry of one part for (Guid, ExTokenNumber): its token, or 0.
  static UINTN FindExToken(PCD_PART Part, UINTN ExCount, const EFI_GUID *Guid, UINTN ExTokenNumber) {
    INTN MatchIndex = Guid != nullptr ? PcdFindGuid(Part, Guid) : -1;
    for (UINTN I = 0; MatchIndex >= 0 && I < ExCount; I++) {
      PCD_EX_TOKEN_MAP_ENTRY Entry = PcdExMapEntry(Part, I);
      if (Entry.SpaceTokenNumber == ExTokenNumber && Entry.GuidIndex == MatchIndex) {
        return Entry.TokenNumber;
      }
    }
    return 0;
  }

  static UINTN ExToken(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    PCD_DATABASE_VIEW View = Phase::View();
    return LookUpExToken(View, Guid, ExTokenNumber);
  }

  // Stores a value, after the size check and the callbacks of a token set
  // by number.
  static EFI_STATUS Write(UINTN Token, VOID *Data, UINTN *Size, bool IsPointer) {
    PCD_DATABASE_VIEW View = Phase::View();
    Located Where;
    if (!Locate(View, Token, Where)) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 Entry = PcdLocalTokenEntry(Where.Part, Where.Index);
    UINTN Current = SizeOf(View, Where);
    if (IsPointer) {
      UINTN Maximum = PcdDatumSize(Entry);
      if ((Entry & PCD_DATUM_TYPE_MASK) == 0) {
        PcdReadPointerSize(Where.Part, Where.Index, View.SkuId, &Maximum);
      }
      if (*Size > Maximum) {
        *Size = Maximum;
        return EFI_INVALID_PARAMETER;
      }
    } else if (*Size != Current) {
      return EFI_INVALID_PARAMETER;
    }
    if (IsNonEx(View, Token)) {
      // Before the value is stored: a callback still reads the old one.
      Phase::RunCallbacks(nullptr, Token, Token, Data, *Size);
    }
    Phase::Lock();
    EFI_STATUS Status = WriteLocked(Token, Data, Size, IsPointer);
    Phase::Unlock();
    return Status;
  }

  static EFI_STATUS WriteLocked(UINTN Token, const VOID *Data, UINTN *Size, bool IsPointer) {
    // A callback may have changed the SKU: the view is taken again.
    PCD_DATABASE_VIEW View = Phase::View();
    Located Where;
    if (!Locate(View, Token, Where)) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 Resolved;
    if (!PcdResolveLocalToken(Where.Part, Where.Index, View.SkuId, &Resolved)) {
      return EFI_NOT_FOUND;
    }
    UINT32 Entry = PcdLocalTokenEntry(Where.Part, Where.Index);
    UINTN Room = (Entry & PCD_DATUM_TYPE_MASK) == 0 ? 0 : PcdDatumSize(Entry);
    if (Room == 0) {
      PcdReadPointerSize(Where.Part, Where.Index, View.SkuId, &Room);
    }
    PCD_HII_VALUE_RECORD Record;
    switch (Resolved & PCD_STORAGE_KIND_MASK) {
      case PCD_KIND_VPD:
        ASSERT_NEVER();
        return EFI_INVALID_PARAMETER;
      case PCD_KIND_HII:
      case PCD_KIND_HII_STRING: {
        if constexpr (!Phase::kDxe) {
          ASSERT_NEVER();
          return EFI_INVALID_PARAMETER;
        } else {
          if (PcdValueLocation(Where.Part, Resolved, Room, &Record) == nullptr) {
            ASSERT_NEVER();
            return EFI_NOT_FOUND;
          }
          const CHAR16 *Name;
          const EFI_GUID *Vendor;
          if (!PcdHiiVariable(Where.Part, &Record, &Name, &Vendor)) {
            ASSERT_NEVER();
            return EFI_NOT_FOUND;
          }
          if (IsPointer && !PcdWritePointerSize(Where.Part, Where.Index, View.SkuId, Size)) {
            return EFI_INVALID_PARAMETER;
          }
          return Phase::WriteHii(View, Record, Name, Vendor, Data, *Size);
        }
      }
      case PCD_KIND_STRING: {
        UINT8 *Value = PcdValueLocation(Where.Part, Resolved, Room, &Record);
        if (Value == nullptr) {
          ASSERT_NEVER();
          return EFI_NOT_FOUND;
        }
        if (!PcdWritePointerSize(Where.Part, Where.Index, View.SkuId, Size)) {
          return EFI_INVALID_PARAMETER;
        }
        CopyBytes(Value, Data, *Size);
        return EFI_SUCCESS;
      }
      case PCD_KIND_IN_PLACE: {
        UINT8 *Value = PcdValueLocation(Where.Part, Resolved, Room, &Record);
        if (Value == nullptr) {
          ASSERT_NEVER();
          return EFI_NOT_FOUND;
        }
        if (IsPointer) {
          if (!PcdWritePointerSize(Where.Part, Where.Index, View.SkuId, Size)) {
            return EFI_INVALID_PARAMETER;
          }
          CopyBytes(Value, Data, *Size);
          return EFI_SUCCESS;
        }
        if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
          ASSERT_NEVER();
          return EFI_NOT_FOUND;
        }
        CopyBytes(Value, Data, *Size);
        return EFI_SUCCESS;
      }
      default:
        ASSERT_NEVER();
        return EFI_NOT_FOUND;
    }
  }

  // The ex form: the token's callbacks first, even when the size check then
  // refuses the write.
  static EFI_STATUS WriteEx(const EFI_GUID *Guid, UINTN ExTokenNumber, VOID *Data, UINTN *Size, bool IsPointer) {
    UINTN Token = ExToken(Guid, ExTokenNumber);
    if (Token == 0) {
      return EFI_NOT_FOUND;
    }
    Phase::RunCallbacks(Guid, ExTokenNumber, Token, Data, *Size);
    return Write(Token, Data, Size, IsPointer);
  }

  template <class T>
  static EFI_STATUS WriteValue(UINTN Token, T Value) {
    UINTN Size = sizeof(T);
    return Write(Token, &Value, &Size, false);
  }

  template <class T>
  static EFI_STATUS WriteExValue(const EFI_GUID *Guid, UINTN ExTokenNumber, T Value) {
    UINTN Size = sizeof(T);
    return WriteEx(Guid, ExTokenNumber, &Value, &Size, false);
  }

  // The members.
  static VOID EFIAPI SetSku(UINTN SkuId) {
    PCD_DATABASE_VIEW View = Phase::View();
    PCD_PART Part = Phase::kDxe ? View.Dxe : View.Pei;
    if (Part.Size == 0) {
      return;
    }
    UINT64 Current = PcdCurrentSkuId(Part);
    if (SkuId == Current) {
      return;
    }
    if (Current != 0) {
      DEBUG((DEBUG_ERROR, "%a - The SKU Id could be changed only once.", Phase::kModule));
      DEBUG((DEBUG_ERROR, "%a - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
             Phase::kModule, Current, static_cast<UINT64>(SkuId)));
      ASSERT_NEVER();
      return;
    }
    if (PcdPartHasSku(Part, SkuId)) {
      DEBUG((DEBUG_INFO, "%a - Set current SKU Id to 0x%lx.\n", Phase::kModule, static_cast<UINT64>(SkuId)));
      PcdSetCurrentSkuId(Part, SkuId);
    } else {
      DEBUG((DEBUG_INFO, "%a - Invalid input SkuId, the default SKU Id will be still used.\n", Phase::kModule));
    }
  }

  static UINT8 EFIAPI Get8(UINTN Token) { return ReadAs<UINT8>(Token); }
  static UINT16 EFIAPI Get16(UINTN Token) { return ReadAs<UINT16>(Token); }
  static UINT32 EFIAPI Get32(UINTN Token) { return ReadAs<UINT32>(Token); }
  static UINT64 EFIAPI Get64(UINTN Token) { return ReadAs<UINT64>(Token); }
  static VOID *EFIAPI GetPtr(UINTN Token) { return Read(Token, 0); }
  static BOOLEAN EFIAPI GetBool(UINTN Token) { return ReadAs<UINT8>(Token); }
  static UINTN EFIAPI GetSize(UINTN Token) {
    PCD_DATABASE_VIEW View = Phase::View();
    Located Where;
    return Locate(View, Token, Where) ? SizeOf(View, Where) : 0;
  }

  // A (GUID, number) pair that names no token reads as 0 (a NULL pointer).
  template <class T>
  static T ReadExAs(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    UINTN Token = ExToken(Guid, ExTokenNumber);
    return Token != 0 ? ReadAs<T>(Token) : 0;
  }
  static UINT8 EFIAPI Get8Ex(const EFI_GUID *Guid, UINTN ExTokenNumber) { return ReadExAs<UINT8>(Guid, ExTokenNumber); }
  static UINT16 EFIAPI Get16Ex(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    return ReadExAs<UINT16>(Guid, ExTokenNumber);
  }
  static UINT32 EFIAPI Get32Ex(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    return ReadExAs<UINT32>(Guid, ExTokenNumber);
  }
  static UINT64 EFIAPI Get64Ex(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    return ReadExAs<UINT64>(Guid, ExTokenNumber);
  }
  static BOOLEAN EFIAPI GetBoolEx(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    return ReadExAs<UINT8>(Guid, ExTokenNumber);
  }
  static VOID *EFIAPI GetPtrEx(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    UINTN Token = ExToken(Guid, ExTokenNumber);
    return Token != 0 ? GetPtr(Token) : nullptr;
  }
  static UINTN EFIAPI GetSizeEx(const EFI_GUID *Guid, UINTN ExTokenNumber) {
    UINTN Token = ExToken(Guid, ExTokenNumber);
    return Token != 0 ? GetSize(Token) : 0;
  }

  static EFI_STATUS EFIAPI Set8(UINTN Token, UINT8 Value) { return WriteValue(Token, Value); }
  static EFI_STATUS EFIAPI Set16(UINTN Token, UINT16 Value) { return WriteValue(Token, Value); }
  static EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) { return WriteValue(Token, Value); }
  static EFI_STATUS EFIAPI Set64(UINTN Token, UINT64 Value) { return WriteValue(Token, Value); }
  static EFI_STATUS EFIAPI SetPtr(UINTN Token, UINTN *SizeOfBuffer, VOID *Buffer) {
    if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    return Write(Token, Buffer, SizeOfBuffer, true);
  }
  static EFI_STATUS EFIAPI SetBool(UINTN Token, BOOLEAN Value) { return WriteValue(Token, Value); }

  static EFI_STATUS EFIAPI Set8Ex(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value) {
    return WriteExValue(Guid, ExTokenNumber, Value);
  }
  static EFI_STATUS EFIAPI Set16Ex(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value) {
    return WriteExValue(Guid, ExTokenNumber, Value);
  }
  static EFI_STATUS EFIAPI Set32Ex(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value) {
    return WriteExValue(Guid, ExTokenNumber, Value);
  }
  static EFI_STATUS EFIAPI Set64Ex(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value) {
    return WriteExValue(Guid, ExTokenNumber, Value);
  }
  static EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
    if (SizeOfBuffer == nullptr || (Buffer == nullptr && *SizeOfBuffer != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    return WriteEx(Guid, ExTokenNumber, Buffer, SizeOfBuffer, true);
  }
  static EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value) {
    return WriteExValue(Guid, ExTokenNumber, Value);
  }

  static EFI_STATUS Callback(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_CALLBACK Function, bool Register) {
    if (Function == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Token = TokenNumber;
    if (Guid != nullptr) {
      Token = ExToken(Guid, TokenNumber);
      if (Token == 0) {
        return EFI_NOT_FOUND;
      }
    }
    Phase::Lock();
    EFI_STATUS Status = Phase::SetCallback(Guid, Token, Function, Register);
    Phase::Unlock();
    return Status;
  }
  static EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_CALLBACK Function) {
    return Callback(Guid, TokenNumber, Function, true);
  }
  static EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_CALLBACK Function) {
    return Callback(Guid, TokenNumber, Function, false);
  }

  // The non-ex tokens in order: the PEI part's, then the DXE part's.
  static EFI_STATUS NextByNumber(const PCD_DATABASE_VIEW &View, UINTN *TokenNumber) {
    UINTN PeiLast = View.PeiCount - View.PeiExCount;
    UINTN DxeFirst = View.PeiCount + 1;
    UINTN Next;
    if (*TokenNumber == 0) {
      Next = PeiLast >= 1 ? 1 : DxeFirst;
    } else if (IsNonEx(View, *TokenNumber)) {
      Next = *TokenNumber == PeiLast ? DxeFirst : *TokenNumber + 1;
    } else {
      return EFI_NOT_FOUND;
    }
    if (!IsNonEx(View, Next)) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = Next;
    return EFI_SUCCESS;
  }

  // The next ex token of a space within one part. Found is set when the
  // part holds *TokenNumber (or *TokenNumber is 0 and the space has an
  // entry there).
  static EFI_STATUS NextInPart(PCD_PART Part, UINTN ExCount, const EFI_GUID *Guid, UINTN *TokenNumber) {
    INTN Space = ExCount != 0 ? PcdFindGuid(Part, Guid) : -1;
    if (Space < 0) {
      return EFI_NOT_FOUND;
    }
    bool Seen = *TokenNumber == 0;
    bool Matched = false;
    for (UINTN I = 0; I < ExCount; I++) {
      PCD_EX_TOKEN_MAP_ENTRY Entry = PcdExMapEntry(Part, I);
      if (Entry.GuidIndex != Space) {
        continue;
      }
      if (Seen) {
        *TokenNumber = Entry.SpaceTokenNumber;
        return EFI_SUCCESS;
      }
      if (Entry.SpaceTokenNumber == *TokenNumber) {
        Seen = Matched = true;
      }
    }
    if (Matched || *TokenNumber == 0) {
      *TokenNumber = 0;
    }
    return Matched ? EFI_END_OF_MEDIA : EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
    if (TokenNumber == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    PCD_DATABASE_VIEW View = Phase::View();
    if (Guid == nullptr) {
      return NextByNumber(View, TokenNumber);
    }
    // The PEI part's entries of the space, then the DXE part's: an
    // enumeration that ends in the PEI part goes on in the DXE part.
    UINTN Start = *TokenNumber;
    EFI_STATUS Status = NextInPart(View.Pei, View.PeiExCount, Guid, TokenNumber);
    if (Status == EFI_SUCCESS || !Phase::kDxe) {
      return Status == EFI_END_OF_MEDIA ? EFI_NOT_FOUND : Status;
    }
    if (Status != EFI_END_OF_MEDIA) {
      *TokenNumber = Start;
    }
    Status = NextInPart(View.Dxe, View.DxeExCount, Guid, TokenNumber);
    return Status == EFI_END_OF_MEDIA ? EFI_NOT_FOUND : Status;
  }

  // The Index-th distinct token space of the ex maps, in map order (the PEI
  // part's first); NULL past the last.
  static const EFI_GUID *SpaceAt(const PCD_DATABASE_VIEW &View, UINTN Index) {
    UINTN Seen = 0;
    for (UINTN I = 0; I < View.PeiExCount + View.DxeExCount; I++) {
      const EFI_GUID *Space = SpaceOfEntry(View, I);
      if (Space == nullptr) {
        continue;  // an entry whose GUID no longer lies in its part
      }
      bool Earlier = false;
      for (UINTN J = 0; J < I && !Earlier; J++) {
        const EFI_GUID *Other = SpaceOfEntry(View, J);
        Earlier = Other != nullptr && CompareGuid(Other, Space);
      }
      if (!Earlier && Seen++ == Index) {
        return Space;
      }
    }
    return nullptr;
  }
  static const EFI_GUID *SpaceOfEntry(const PCD_DATABASE_VIEW &View, UINTN I) {
    if (I < View.PeiExCount) {
      return PcdGuidAt(View.Pei, PcdExMapEntry(View.Pei, I).GuidIndex);
    }
    return PcdGuidAt(View.Dxe, PcdExMapEntry(View.Dxe, I - View.PeiExCount).GuidIndex);
  }

  static EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
    ASSERT(Guid != ((void *) 0));
    if (Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    PCD_DATABASE_VIEW View = Phase::View();
    if (View.PeiExCount + View.DxeExCount == 0) {
      return EFI_NOT_FOUND;
    }
    UINTN Next = 0;
    if (*Guid != nullptr) {
      for (;; Next++) {
        const EFI_GUID *Space = SpaceAt(View, Next);
        if (Space == nullptr) {
          return EFI_NOT_FOUND;
        }
        if (CompareGuid(Space, *Guid)) {
          Next++;
          break;
        }
      }
    }
    *Guid = SpaceAt(View, Next);
    return *Guid != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  // "Space.Name", or the space's name alone: a new allocation for the
  // caller, NULL when the part keeps no names.
  static CHAR8 *BuildPcdName(bool OnlyTokenSpaceName, const Located &Where) {
    const CHAR8 *Space;
    const CHAR8 *Token;
    if (!PcdTokenNames(Where.Part, Where.Index, &Space, &Token)) {
      return nullptr;
    }
    UINTN SpaceLength = AsciiStrLength(Space);
    UINTN Length = OnlyTokenSpaceName ? SpaceLength + 1 : SpaceLength + AsciiStrLength(Token) + 2;
    auto *Name = static_cast<CHAR8 *>(Phase::Allocate(Length));
    ASSERT(Name != ((void *) 0));
    if (Name == nullptr) {
      return nullptr;
    }
    ZeroBytes(Name, Length);
    CopyBytes(Name, Space, SpaceLength);
    if (!OnlyTokenSpaceName) {
      Name[SpaceLength] = '.';
      CopyBytes(Name + SpaceLength + 1, Token, Length - SpaceLength - 2);
    }
    return Name;
  }

  static VOID FillInfo(const PCD_DATABASE_VIEW &View, UINTN Token, EFI_PCD_INFO *PcdInfo) {
    Located Where;
    if (!Locate(View, Token, Where)) {
      return;
    }
    PcdInfo->PcdSize = SizeOf(View, Where);
    PcdInfo->PcdType = PcdDatumTypeToPcdType(PcdLocalTokenEntry(Where.Part, Where.Index));
    PcdInfo->PcdName = BuildPcdName(false, Where);
  }

  // The ex form within one part: EFI_NOT_FOUND when the part has no such
  // space or number.
  static EFI_STATUS InfoInPart(const PCD_DATABASE_VIEW &View, PCD_PART Part, UINTN ExCount, const EFI_GUID *Guid,
                               UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo) {
    INTN Space = ExCount != 0 ? PcdFindGuid(Part, Guid) : -1;
    if (Space < 0) {
      return EFI_NOT_FOUND;
    }
    for (UINTN I = 0; I < ExCount; I++) {
      PCD_EX_TOKEN_MAP_ENTRY Entry = PcdExMapEntry(Part, I);
      if (Entry.GuidIndex != Space) {
        continue;
      }
      if (ExTokenNumber == 0) {
        Located Where;
        PcdInfo->PcdType = EFI_PCD_TYPE_8;
        PcdInfo->PcdSize = 0;
        PcdInfo->PcdName = Locate(View, Entry.TokenNumber, Where) ? BuildPcdName(true, Where) : nullptr;
        return EFI_SUCCESS;
      }
      if (Entry.SpaceTokenNumber == ExTokenNumber) {
        FillInfo(View, Entry.TokenNumber, PcdInfo);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  static EFI_STATUS EFIAPI GetInfoEx(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
    ASSERT(PcdInfo != ((void *) 0));
    if (PcdInfo == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    PCD_DATABASE_VIEW View = Phase::View();
    if (Guid == nullptr) {
      if (TokenNumber == 0) {
        PcdInfo->PcdType = EFI_PCD_TYPE_8;
        PcdInfo->PcdSize = 0;
        PcdInfo->PcdName = nullptr;
        return EFI_SUCCESS;
      }
      if (!IsNonEx(View, TokenNumber)) {
        return EFI_NOT_FOUND;
      }
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = nullptr;
      FillInfo(View, TokenNumber, PcdInfo);
      return EFI_SUCCESS;
    }
    if (InfoInPart(View, View.Pei, View.PeiExCount, Guid, TokenNumber, PcdInfo) == EFI_SUCCESS) {
      return EFI_SUCCESS;
    }
    if (!Phase::kDxe) {
      return EFI_NOT_FOUND;
    }
    return InfoInPart(View, View.Dxe, View.DxeExCount, Guid, TokenNumber, PcdInfo);
  }
  static EFI_STATUS EFIAPI GetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
    return GetInfoEx(nullptr, TokenNumber, PcdInfo);
  }
  static UINTN EFIAPI GetSku() { return Phase::View().SkuId; }

  // The four tables.
  static constexpr PCD_TOKEN_PROTOCOL TokenInterface() {
    return {SetSku,   Get8,      Get16,     Get32,   Get64,         GetPtr,         GetBool,      GetSize,
            Get8Ex,   Get16Ex,   Get32Ex,   Get64Ex, GetPtrEx,      GetBoolEx,      GetSizeEx,    Set8,
            Set16,    Set32,     Set64,     SetPtr,  SetBool,       Set8Ex,         Set16Ex,      Set32Ex,
            Set64Ex,  SetPtrEx,  SetBoolEx, CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace};
  }
  static constexpr EFI_PCD_MEMBERS PiInterface() {
    return {SetSku,  Get8Ex,  Get16Ex,  Get32Ex, Get64Ex,  GetPtrEx,  GetBoolEx,     GetSizeEx,      Set8Ex,
            Set16Ex, Set32Ex, Set64Ex,  SetPtrEx, SetBoolEx, CallbackOnSet, CancelCallback, GetNextToken,
            GetNextTokenSpace};
  }
  static constexpr GET_PCD_INFO_PPI InfoInterface() { return {GetInfo, GetInfoEx, GetSku}; }
  static constexpr EFI_GET_PCD_INFO_MEMBERS PiInfoInterface() { return {GetInfoEx, GetSku}; }
};
