// Publishing packages, listing lists, form-set opcodes, and the form update
// between labels: the exported package list compared with bytes built here.
#include "HiiLibFixture.h"

namespace test {
namespace {

// Opcodes, written out by hand.
ByteVector FormSet(const EFI_GUID &Guid) {
  return Bytes().U8(EFI_IFR_FORM_SET_OP).U8(0x80 | 23).Guid(Guid).U16(1).U16(2).U8(0);
}
ByteVector Form(uint16_t Id) { return Bytes().U8(EFI_IFR_FORM_OP).U8(0x80 | 6).U16(Id).U16(3); }
ByteVector Label(uint16_t Number) {
  return Bytes().U8(EFI_IFR_GUID_OP).U8(21).Guid(gIfrExtensionGuid).U8(IFR_EXTENSION_OP_LABEL).U16(Number);
}
ByteVector Text(uint16_t Prompt) { return Bytes().U8(EFI_IFR_TEXT_OP).U8(8).U16(Prompt).U16(0).U16(0); }
ByteVector Subtitle(uint16_t Prompt) { return Bytes().U8(EFI_IFR_SUBTITLE_OP).U8(7).U16(Prompt).U16(0).U8(0); }
const ByteVector kEnd = {EFI_IFR_END_OP, 2};

ByteVector Join(std::initializer_list<ByteVector> Parts) {
  Bytes B;
  for (const ByteVector &P : Parts) {
    B.Raw(P);
  }
  return B;
}

ByteVector Forms(const ByteVector &Opcodes) { return Package(EFI_HII_PACKAGE_FORMS, Opcodes); }

// The form set: form 1 with a dynamic area between labels 0x1000 and 0xFFFF.
ByteVector FormOne(const ByteVector &Dynamic) {
  return Join({FormSet(kFormSetGuid), Form(1), Label(0x1000), Dynamic, Label(0xFFFF), kEnd, Form(2), Text(9), kEnd,
               kEnd});
}

// A buffer that begins with a label and holds Prompts as subtitles.
VOID *LabelBuffer(uint16_t Number, std::initializer_list<uint16_t> Prompts) {
  VOID *Handle = CreateOpCodeBuffer();
  auto *L = reinterpret_cast<IFR_GUID_LABEL *>(EmitLabelGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, sizeof(IFR_GUID_LABEL)));
  L->ExtendOpCode = IFR_EXTENSION_OP_LABEL;
  L->Number = Number;
  for (uint16_t Prompt : Prompts) {
    EmitSubtitleOpCode(Handle, Prompt, 0, 0, 0);
  }
  return Handle;
}

using Forms_ = HiiLibTest;

TEST_F(Forms_, UpdatingBetweenLabels) {
  const ByteVector Original = Join({Text(1), Text(2)});
  const ByteVector New = Join({Subtitle(10), Subtitle(11)});
  struct Case {
    const char *What;
    uint16_t FormId;
    const EFI_GUID *FormSet;
    uint16_t StartLabel;
    int EndLabel;  // -1: no end buffer
    int Calls;
    ByteVector Dynamic;  // empty: EFI_NOT_FOUND and nothing changes
  } Cases[] = {
      {"with an end label the area is replaced", 1, &kFormSetGuid, 0x1000, 0xFFFF, 1, New},
      {"without one the new opcodes go in after the start label", 1, &kFormSetGuid, 0x1000, -1, 1, Join({New, Original})},
      {"called twice the first insertion stays", 1, &kFormSetGuid, 0x1000, -1, 2, Join({New, New, Original})},
      {"called twice with an end label", 1, &kFormSetGuid, 0x1000, 0xFFFF, 2, New},
      {"a start label no form holds", 1, &kFormSetGuid, 0x2000, 0xFFFF, 1, {}},
      {"an end label that does not follow", 1, &kFormSetGuid, 0x1000, 0x3000, 1, {}},
      {"another form", 2, &kFormSetGuid, 0x1000, -1, 1, {}},
      {"another form set", 1, &kListGuid, 0x1000, -1, 1, {}},
  };
  for (const Case &C : Cases) {
    EFI_HII_HANDLE Handle = Add(List(kListGuid, {Forms(FormOne(Original))}));
    VOID *Start = LabelBuffer(C.StartLabel, {10, 11});
    VOID *End = C.EndLabel >= 0 ? LabelBuffer(static_cast<uint16_t>(C.EndLabel), {}) : nullptr;
    EFI_STATUS Status = EFI_SUCCESS;
    for (int I = 0; I < C.Calls; ++I) {
      Status = UpdateFormBetweenLabels(Handle, C.FormSet, C.FormId, Start, End);
    }
    EXPECT_EQ(C.Dynamic.empty() ? EFI_NOT_FOUND : EFI_SUCCESS, Status) << C.What;
    EXPECT_EQ(List(kListGuid, {Forms(FormOne(C.Dynamic.empty() ? Original : C.Dynamic))}), Export(Handle)) << C.What;
    DestroyOpCodeBuffer(Start);
    if (End != nullptr) {
      DestroyOpCodeBuffer(End);
    }
    RemoveHiiPackageList(Handle);
  }
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(Forms_, EveryFormsPackageOfTheFormSetTakesItsInsertion) {
  // Two forms packages with the same form and label, and a large insertion:
  // a list sized for one insertion would be overrun by the second.
  ByteVector Strings = Package(EFI_HII_PACKAGE_STRINGS, Bytes().U32(48).U32(48).Raw(ByteVector(34, 0)).U8('x').U8(0).U8(EFI_HII_SIBT_END));
  EFI_HII_HANDLE Handle = Add(List(kListGuid, {Forms(FormOne({})), Strings, Forms(FormOne({}))}));
  std::vector<uint16_t> Many(60);
  for (size_t I = 0; I < Many.size(); ++I) {
    Many[I] = static_cast<uint16_t>(100 + I);
  }
  VOID *Start = LabelBuffer(0x1000, {});
  ByteVector Inserted;
  for (uint16_t Prompt : Many) {
    EmitSubtitleOpCode(Start, Prompt, 0, 0, 0);
    Inserted = Join({Inserted, Subtitle(Prompt)});
  }
  ASSERT_EQ(EFI_SUCCESS, UpdateFormBetweenLabels(Handle, &kFormSetGuid, 1, Start, nullptr));
  EXPECT_EQ(List(kListGuid, {Forms(FormOne(Inserted)), Strings, Forms(FormOne(Inserted))}), Export(Handle));
  DestroyOpCodeBuffer(Start);
  RemoveHiiPackageList(Handle);
}

TEST_F(Forms_, PublishedArraysMakeOneListWithItsEndPackage) {
  ByteVector A = PackageArray({Forms(FormOne({}))});
  ByteVector B = PackageArray({Forms(Join({FormSet(kListGuid), kEnd})), Forms(Join({Text(1)}))});
  ByteVector Empty = PackageArray({});
  EFI_HII_HANDLE Handle = PublishHiiPackages(&kListGuid, nullptr, A.data(), Empty.data(), B.data(), nullptr);
  ASSERT_NE(nullptr, Handle);
  EXPECT_EQ(List(kListGuid, {Forms(FormOne({})), Forms(Join({FormSet(kListGuid), kEnd})), Forms(Join({Text(1)}))}),
            Export(Handle));

  // The first form set of each forms package, one after another.
  EFI_IFR_FORM_SET *Sets = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(EFI_SUCCESS, GetFormSetOpCodes(Handle, &Sets, &Size));
  EXPECT_EQ(Join({FormSet(kFormSetGuid), FormSet(kListGuid)}),
            ByteVector(reinterpret_cast<uint8_t *>(Sets), reinterpret_cast<uint8_t *>(Sets) + Size));
  Boot.Table()->FreePool(Sets);

  EFI_HII_HANDLE NoForms = PublishHiiPackages(&kFormSetGuid, nullptr, PackageArray({Package(EFI_HII_PACKAGE_TYPE_GUID, Bytes().Guid(kListGuid))}).data(), nullptr);
  EXPECT_EQ(EFI_NOT_FOUND, GetFormSetOpCodes(NoForms, &Sets, &Size));
  EXPECT_EQ(nullptr, Sets);

  EFI_HII_HANDLE *All = ListAllHiiHandles();
  ASSERT_NE(nullptr, All);
  EXPECT_EQ(Handle, All[0]);
  EXPECT_EQ(NoForms, All[1]);
  EXPECT_EQ(nullptr, All[2]);
  Boot.Table()->FreePool(All);

  // Nothing to publish, or an array shorter than its own length field.
  EXPECT_EQ(nullptr, PublishHiiPackages(&kFormSetGuid, nullptr, Empty.data(), Empty.data(), nullptr));
  ByteVector Short = {2, 0, 0, 0};
  EXPECT_EQ(nullptr, PublishHiiPackages(&kFormSetGuid, nullptr, A.data(), Short.data(), nullptr));
  RemoveHiiPackageList(Handle);
  RemoveHiiPackageList(NoForms);
  EXPECT_EQ(nullptr, ListAllHiiHandles());
  RemoveHiiPackageList(Handle);  // already gone: an assertion
  EXPECT_EQ(std::vector<std::string>{"!EFI_ERROR (Status)"}, Asserts());
}

// A database that exports given bytes as they are, whatever their lengths
// say, and records whether an update came.
ByteVector *gExported;
bool gUpdated;
EFI_STATUS EFIAPI ExportAsIs(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *Size,
                             EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (*Size < gExported->size()) {
    *Size = gExported->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, gExported->data(), gExported->size());
  *Size = gExported->size();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RecordUpdate(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, CONST EFI_HII_PACKAGE_LIST_HEADER *) {
  gUpdated = true;
  return EFI_SUCCESS;
}

TEST_F(Forms_, WalksStopAtAZeroLengthOpcodeOrPackage) {
  EFI_HII_DATABASE_PROTOCOL Fake{};
  Fake.ExportPackageLists = ExportAsIs;
  Fake.UpdatePackageList = RecordUpdate;
  EFI_HII_DATABASE_PROTOCOL *Real = HiiDatabaseService;
  HiiDatabaseService = &Fake;
  const ByteVector ZeroOpcode = Join({FormSet(kFormSetGuid), Form(1), Label(0x1000), {EFI_IFR_TEXT_OP, 0}, kEnd});
  struct Case {
    ByteVector Exported;
    EFI_STATUS FormSets;  // what GetFormSetOpCodes finds
  } Cases[] = {
      // The form set comes before the broken opcode; the update would copy it.
      {List(kListGuid, {Forms(ZeroOpcode)}), EFI_SUCCESS},
      // A package whose length is 0, then a forms package that would match.
      {Join({Bytes().Guid(kListGuid).U32(20 + 4 + 4 + 4 + static_cast<uint32_t>(FormOne({}).size())),
             {0, 0, 0, EFI_HII_PACKAGE_FORMS}, Forms(FormOne({})), {4, 0, 0, EFI_HII_PACKAGE_END}}),
       EFI_NOT_FOUND},
      // A list whose length claims less than its header.
      {Join({Bytes().Guid(kListGuid).U32(8), Forms(FormOne({}))}), EFI_NOT_FOUND},
  };
  VOID *Start = LabelBuffer(0x1000, {10});
  for (Case &C : Cases) {
    gExported = &C.Exported;
    gUpdated = false;
    EFI_IFR_FORM_SET *Sets = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(C.FormSets, GetFormSetOpCodes(&Fake, &Sets, &Size));
    if (Sets != nullptr) {
      Boot.Table()->FreePool(Sets);
    }
    EXPECT_EQ(EFI_NOT_FOUND, UpdateFormBetweenLabels(&Fake, &kFormSetGuid, 1, Start, nullptr));
    EXPECT_FALSE(gUpdated);
  }
  DestroyOpCodeBuffer(Start);
  HiiDatabaseService = Real;
}

}  // namespace
}  // namespace test
