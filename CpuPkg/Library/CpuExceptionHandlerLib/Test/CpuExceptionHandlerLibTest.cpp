// The exception handlers on the host: the stubs installed into an IDT with
// the hand-off attributes, and the handler called with prepared contexts,
// its dump read back from the machine model's UART.
#include <HostAssertReports.h>
#include <HostProcessors.h>
#include <HostUart.h>
#include <PeiFixture.h>

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesTablePointerLib.h>

#include "../ExceptionHandlerInternal.h"

#include <csetjmp>
#include <cstring>

// The file GUID an image gets from its build; the foundation's library
// parts report status codes with it.
constinit const EFI_GUID gImageFileGuid = {0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}};

namespace {

// Handle fills this buffer before each handler call, and the halt hook jumps back to it. A halt
// raised outside Handle would jump to a buffer that is unset or whose frame has already returned.
std::jmp_buf gHalted;

class ExceptionTest : public kindra_test::PeiFixture {
 protected:
  void SetUp() override {
    PeiFixture::SetUp();
    // An IDT of 32 gates, each with a handler of its own; the services
    // pointer below it, where every PEI image finds it.
    for (uint32_t Vector = 0; Vector < 32; Vector++) {
      // Each old handler's address encodes its vector: 0xABCD00001000 plus the number, so vector
      // 14 gives 0xABCD0000100E. Both the low and the upper offset fields are non-zero, so losing
      // either half shows in the checks.
      IA32_IDT_GATE_DESCRIPTOR &Gate = Gates()[Vector];
      Gate = {};
      Gate.OffsetLow = (UINT16)(0x1000 + Vector);
      Gate.OffsetUpper = 0xABCD;
      // Selector 0x10 and type 0x8F differ from the 0x38 and 0x8E expected after installation,
      // which tells an untouched gate from a rewritten one.
      Gate.Selector = 0x10;
      Gate.GateType = 0x8F;
    }
    Vm.IdtBase = reinterpret_cast<uint64_t>(Gates());
    // The limit is the offset of the last valid byte, not the size: 32 gates of 16 bytes give 511.
    Vm.IdtLimit = 32 * 16 - 1;
    // The pointer's place is derived from the IDT base, so the base has to be set first.
    StorePeiServicesPointer(Services());
    // The jump leaves the handler from its innermost call, because a stopped processor never
    // returns. No frame in between is unwound.
    Vm.OnHalt = [] { std::longjmp(gHalted, 1); };
    // The braces make a list of one processor with APIC ID 5, not a list of five. The dump prints
    // that ID as 00000005.
    Cpus = std::make_unique<host::Processors>(Vm, std::vector<uint32_t>{5});
  }
  void TearDown() override {
    // The processors were built on the machine, so they go before the base fixture is torn down.
    Cpus.reset();
    PeiFixture::TearDown();
  }
  // The gates start 8 bytes into the buffer, which leaves room for the services pointer directly
  // below the IDT.
  IA32_IDT_GATE_DESCRIPTOR *Gates() { return reinterpret_cast<IA32_IDT_GATE_DESCRIPTOR *>(IdtSpace + 8); }
  // Joins the three offset parts of a gate. The casts come before the shifts because shifting a
  // 32-bit value by 32 is undefined.
  static UINT64 Handler(const IA32_IDT_GATE_DESCRIPTOR &Gate) {
    return Gate.OffsetLow | ((UINT64)Gate.OffsetHigh << 16) | ((UINT64)Gate.OffsetUpper << 32);
  }
  // Calls the handler as the entry code does; true when it stopped the
  // processor.
  // The serial text with its line ends as "\n" (the port gets "\r\n").
  std::string Text() const {
    std::string Out = Serial.Output();
    std::erase(Out, '\r');
    return Out;
  }
  // setjmp returns 0 first, so the handler runs; a halt returns here a second time with 1. Context
  // must be the whole EXCEPTION_HANDLER_CONTEXT although only its SystemContext is passed, since
  // the handler also writes the chaining words outside that member.
  bool Handle(UINTN Vector, EXCEPTION_HANDLER_CONTEXT &Context) {
    if (setjmp(gHalted) != 0) {
      return true;
    }
    HandleCpuException(Vector, &Context.SystemContext);
    return false;
  }

  alignas(16) UINT8 IdtSpace[8 + 32 * 16];
  host::Uart16550 Serial{Vm};
  std::unique_ptr<host::Processors> Cpus;
};

TEST_F(ExceptionTest, StubsGoIntoTheGatesTheIdtHasKeepingHandedOffVectors) {
  // 0xFF + 1 is 256 bytes, or 16 gates, so vectors 16 to 31 lie past the limit even though the
  // buffer holds gates for them.
  Vm.IdtLimit = 0xFF;  // sixteen gates
  // No count is passed, so the closing LAST_ENTRY record is what ends the list.
  const EFI_VECTOR_HANDOFF_INFO Handoff[] = {
      {2, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
      {3, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {5, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
      {40, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},  // beyond the exceptions: ignored
      {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
  };
  ASSERT_EQ(InitializeExceptionHandlers(Handoff), EFI_SUCCESS);
  const EXCEPTION_HANDLER_TEMPLATE_MAP Map = ExceptionTemplateMap();
  EXPECT_EQ(Map.ExceptionStubHeaderSize, 15u);
  for (uint32_t Vector = 0; Vector < 32; Vector++) {
    const IA32_IDT_GATE_DESCRIPTOR &Gate = Gates()[Vector];
    // Vector 2 is kept by its DO_NOT_HOOK attribute, those from 16 up by the IDT limit.
    if (Vector == 2 || Vector >= 16) {
      EXPECT_EQ(Handler(Gate), 0xABCD00000000ull + 0x1000 + Vector) << Vector;
      EXPECT_EQ(Gate.Selector, 0x10) << Vector;
      continue;
    }
    // Hooked vectors 3 and 5 get ordinary stubs as well; vector 3's lies at the start plus 45.
    // Before and after differ only once the handler runs.
    EXPECT_EQ(Handler(Gate), Map.ExceptionStart + 15 * Vector) << Vector;
    EXPECT_EQ(Gate.Selector, 0x38) << Vector;
    EXPECT_EQ(Gate.GateType, 0x8E) << Vector;
    // Each stub pushes its own vector number.
    const UINT8 *Stub = reinterpret_cast<const UINT8 *>(Map.ExceptionStart + 15 * Vector);
    EXPECT_EQ(Stub[0], 0x6A);
    EXPECT_EQ(Stub[1], Vector);
  }
  // The module's data, through its HOB: the previous handlers of chained
  // vectors and the patched copy of the hook-after stub.
  const EFI_GUID Guid = EXCEPTION_DATA_HOB_GUID;
  auto *Hob = static_cast<UINT8 *>(FindGuidHob(&Guid, FetchHobList()));
  ASSERT_NE(Hob, nullptr);
  EXCEPTION_HANDLER_DATA *Data;
  // The HOB's payload is a pointer to the module's data, not the data itself, so just the pointer
  // is copied out from behind the header.
  std::memcpy(&Data, Hob + sizeof(EFI_HOB_GUID_TYPE), sizeof Data);
  EXPECT_EQ(Data->IdtEntryCount, 16u);
  EXPECT_EQ(Data->ReservedVectors[3].ExceptionHandler, 0xABCD00001003ull);
  EXPECT_EQ(Data->ReservedVectors[5].ExceptionHandler, 0xABCD00001005ull);
  EXPECT_EQ(Data->ReservedVectors[5].HookAfterStubHeaderCode[1], 5);
  // Bytes 2 to 14 must match the template, which with the opcode and the patched vector make up
  // the 15-byte stub. The array's sixteenth byte is not compared.
  EXPECT_EQ(std::memcmp(Data->ReservedVectors[5].HookAfterStubHeaderCode + 2,
                        reinterpret_cast<const UINT8 *>(Map.HookAfterStubHeaderStart) + 2, 13),
            0);
  // Vector 7 is absent from the list and so carries kNoHandoffAttribute.
  EXPECT_EQ(Data->ReservedVectors[7].Attribute, 0xFFFFFFFFu);
}

TEST_F(ExceptionTest, AnAttributeAboveHookAfterInstallsNothing) {
  // A valid entry precedes the bad one, so an installer that applied entries while still checking
  // them would be caught by vector 1's changed gate.
  const EFI_VECTOR_HANDOFF_INFO Handoff[] = {{1, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
                                             {4, 3, {}},
                                             {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  EXPECT_EQ(InitializeExceptionHandlers(Handoff), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "!EFI_ERROR (Status)"));
  Vm.ClearDebugOutput();
  for (uint32_t Vector = 0; Vector < 32; Vector++) {
    EXPECT_EQ(Handler(Gates()[Vector]), 0xABCD00000000ull + 0x1000 + Vector);
  }
}

// A context whose registers are told apart by their values.
EXCEPTION_HANDLER_CONTEXT PreparedContext(UINT64 Rip, UINT64 ErrorCode) {
  // Zeroing covers what is not set below: DR0 to DR3, LDTR and TR, which the dump shows as 0, and
  // the chaining words.
  EXCEPTION_HANDLER_CONTEXT Context = {};
  EFI_SYSTEM_CONTEXT_X64 &C = Context.SystemContext;
  C.ExceptionData = ErrorCode;
  C.Rip = Rip;
  C.Cs = 0x38;
  C.Rflags = 0x10246;
  C.Rax = 0xA0;
  C.Rcx = 0xC0;
  C.Rdx = 0xD0;
  C.Rbx = 0xB0;
  C.Rsp = 0x7FF000;
  C.Rbp = 0x7FF100;
  C.Rsi = 0x51;
  C.Rdi = 0xD1;
  C.R8 = 8, C.R9 = 9, C.R10 = 10, C.R11 = 11, C.R12 = 12, C.R13 = 13, C.R14 = 14, C.R15 = 15;
  C.Ds = C.Es = C.Fs = C.Gs = C.Ss = 0x30;
  C.Cr0 = 0x80000033;
  C.Cr2 = 0xDEADB000;
  C.Cr3 = 0x800000;
  C.Cr4 = 0x668;
  C.Cr8 = 0;
  C.Dr6 = 0xFFFF0FF0;
  C.Dr7 = 0x400;
  C.Gdtr[0] = 0x9000, C.Gdtr[1] = 0x47;
  C.Idtr[0] = 0x807008, C.Idtr[1] = 0xFFF;
  return Context;
}

// A fake image in a buffer: a PE32+ header with a CodeView entry, a PE32
// without debug data, or a TE header with its debug directory.
struct FakeImage {
  const char *Kind;
  const char *Expected;
};

// Any kind other than "TE" or "PE32" yields the PE32+ image. The 0xCC fill never reads as an MZ or
// VZ signature, so the downward search passes over it.
std::vector<UINT8> BuildImage(const std::string &Kind) {
  std::vector<UINT8> Image(0x3000, 0xCC);
  auto Put16 = [&](size_t At, UINT16 V) { std::memcpy(&Image[At], &V, 2); };
  auto Put32 = [&](size_t At, UINT32 V) { std::memcpy(&Image[At], &V, 4); };
  if (Kind == "TE") {
    Put16(0, 0x5A56);
    Put16(2, 0x8664);
    // Relative addresses in a TE image shift by 40 - 0x1E0 = -440, so the directory at 0x2000 is
    // stored at 0x1E48 and its data at 0x1F48.
    Put16(6, 0x1E0);          // stripped size
    Put32(8, 0x1400);         // entry point
    Put32(32, 0x2000);        // debug directory
    Put32(36, 28);
    const size_t Dir = 0x2000 - 0x1E0 + 40;
    Put32(Dir + 12, 2);
    Put32(Dir + 16, 40);
    Put32(Dir + 20, 0x2100);
    const size_t Data = 0x2100 - 0x1E0 + 40;
    std::memcpy(&Image[Data], "MTOC", 4);
    // The copied terminator matters: the surrounding fill is non-zero, and the name is read until
    // a zero byte.
    std::strcpy(reinterpret_cast<char *>(&Image[Data + 20]), "Te.dll");
    return Image;
  }
  Put16(0, 0x5A4D);
  Put32(0x3C, 0x80);
  Put32(0x80, 0x00004550);
  // The optional header follows the 4-byte signature and the 20-byte file header, at 0x98.
  const size_t Optional = 0x80 + 24;
  if (Kind == "PE32") {
    Put16(Optional, 0x10B);
    Put32(Optional + 16, 0x1100);
    // The debug directory's slot keeps the fill, so LookAtPe takes it as present. The expected
    // "(No PDB)" therefore rests on FindPdbName finding no name through it.
    Put32(Optional + 92, 16);
    return Image;
  }
  Put16(Optional, 0x20B);
  Put32(Optional + 16, 0x1200);
  Put32(Optional + 108, 16);
  // Debug data is directory 6 of 8-byte entries, hence 48 past the array's start at 112. The size
  // 56 covers two 28-byte entries, and the name is in the second, so the lookup must step past the
  // first.
  Put32(Optional + 112 + 48, 0x2000);  // debug directory: two entries
  Put32(Optional + 112 + 52, 56);
  Put32(0x2000 + 12, 1);                 // not CodeView
  Put32(0x2000 + 28 + 12, 2);
  Put32(0x2000 + 28 + 16, 64);
  Put32(0x2000 + 28 + 20, 0x2100);
  std::memcpy(&Image[0x2100], "RSDS", 4);
  std::strcpy(reinterpret_cast<char *>(&Image[0x2100 + 24]), "Build/Faulty.pdb");
  return Image;
}

TEST_F(ExceptionTest, DumpOfAPageFaultNamesTheImageFromItsDebugDirectory) {
  ASSERT_EQ(InitializeExceptionHandlers(nullptr), EFI_SUCCESS);
  // The search moves in 4-byte steps from the rounded-down address, so the image must start on a
  // multiple of 4. From offset 0x1236 it begins at 0x1234 and walks down to the base.
  alignas(4096) static UINT8 Space[0x3000];
  std::vector<UINT8> Image = BuildImage("PE32+");
  std::memcpy(Space, Image.data(), Image.size());
  const UINT64 Base = reinterpret_cast<UINT64>(Space);
  // Error code 0x11 sets bits 0 and 4, shown in the dump as P:1 and I:1.
  EXCEPTION_HANDLER_CONTEXT Context = PreparedContext(Base + 0x1236, 0x11);
  EXPECT_TRUE(Handle(14, Context));
  char Expected[4096];
  // The expected text is built at run time because the image and the context's FXSAVE area have no
  // fixed addresses.
  std::snprintf(Expected, sizeof Expected,
                "!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000005 !!!!\n"
                "ExceptionData - 0000000000000011  I:1 R:0 U:0 W:0 P:1 PK:0 S:0\n"
                "RIP  - %016llX, CS  - 0000000000000038, RFLAGS - 0000000000010246\n"
                "RAX  - 00000000000000A0, RCX - 00000000000000C0, RDX - 00000000000000D0\n"
                "RBX  - 00000000000000B0, RSP - 00000000007FF000, RBP - 00000000007FF100\n"
                "RSI  - 0000000000000051, RDI - 00000000000000D1\n"
                "R8   - 0000000000000008, R9  - 0000000000000009, R10 - 000000000000000A\n"
                "R11  - 000000000000000B, R12 - 000000000000000C, R13 - 000000000000000D\n"
                "R14  - 000000000000000E, R15 - 000000000000000F\n"
                "DS   - 0000000000000030, ES  - 0000000000000030, FS  - 0000000000000030\n"
                "GS   - 0000000000000030, SS  - 0000000000000030\n"
                "CR0  - 0000000080000033, CR2 - 00000000DEADB000, CR3 - 0000000000800000\n"
                "CR4  - 0000000000000668, CR8 - 0000000000000000\n"
                "DR0  - 0000000000000000, DR1 - 0000000000000000, DR2 - 0000000000000000\n"
                "DR3  - 0000000000000000, DR6 - 00000000FFFF0FF0, DR7 - 0000000000000400\n"
                "GDTR - 0000000000009000 0000000000000047, LDTR - 0000000000000000\n"
                "IDTR - 0000000000807008 0000000000000FFF,   TR - 0000000000000000\n"
                "FXSAVE_STATE - %016llX\n"
                "!!!! Find image Build/Faulty.pdb (ImageBase=%016llX, EntryPoint=%016llX) !!!!\n",
                (unsigned long long)(Base + 0x1236),
                (unsigned long long)reinterpret_cast<UINT64>(&Context.SystemContext.FxSaveState),
                (unsigned long long)Base, (unsigned long long)(Base + 0x1200));
  EXPECT_EQ(Text(), Expected);
}

TEST_F(ExceptionTest, ImagesWithoutDebugDataTeImagesAndNoImageAtAll) {
  ASSERT_EQ(InitializeExceptionHandlers(nullptr), EFI_SUCCESS);
  alignas(4096) static UINT8 Space[0x3000];
  const UINT64 Base = reinterpret_cast<UINT64>(Space);
  struct Case {
    const char *Kind;
    UINTN Vector;
    std::string Last;
  };
  char Pe32[128], Te[128];
  std::snprintf(Pe32, sizeof Pe32, "!!!! Find image (No PDB)  (ImageBase=%016llX, EntryPoint=%016llX) !!!!\n",
                (unsigned long long)Base, (unsigned long long)(Base + 0x1100));
  std::snprintf(Te, sizeof Te, "!!!! Find image Te.dll (ImageBase=%016llX, EntryPoint=%016llX) !!!!\n",
                (unsigned long long)Base, (unsigned long long)(Base + 0x1400 - 0x1E0 + 40));
  // Vector 13 is in kErrorCodeFlag and 21 is not, so the ExceptionData line must appear for the
  // first case only.
  for (const Case &Each : {Case{"PE32", 13, Pe32}, Case{"TE", 21, Te}}) {
    std::vector<UINT8> Image = BuildImage(Each.Kind);
    std::memcpy(Space, Image.data(), Image.size());
    Serial.ClearOutput();
    // This address lies above the debug data, so the search crosses it on the way down. The "MTOC"
    // mark begins with M but is not taken for an MZ header.
    EXCEPTION_HANDLER_CONTEXT Context = PreparedContext(Base + 0x2FF0, 0);
    EXPECT_TRUE(Handle(Each.Vector, Context));
    const std::string Out = Text();
    EXPECT_EQ(Out.substr(Out.rfind("!!!! Find")), Each.Last) << Each.Kind;
    EXPECT_EQ(Out.find("ExceptionData") != std::string::npos, Each.Vector == 13) << Each.Kind;
  }
  EXPECT_NE(Text().find("Type - 15(Reserved)"), std::string::npos);

  // Nothing below the address but memory without a header, then none.
  Serial.ClearOutput();
  EXCEPTION_HANDLER_CONTEXT Context = PreparedContext(0x3000, 0);
  EXPECT_TRUE(Handle(6, Context));
  const std::string Out = Text();
  // The text ends in "!!!!" and a newline, five characters. Starting the backward search at size -
  // 6 skips that closing mark and finds the one opening the last line.
  EXPECT_EQ(Out.substr(Out.rfind("!!!!", Out.size() - 6)), "!!!! Can't find image information. !!!!\n");
}

TEST_F(ExceptionTest, HandedOffVectorsChainBeforeOrAfterTheDump) {
  const EFI_VECTOR_HANDOFF_INFO Handoff[] = {{3, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
                                             {14, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
                                             {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  ASSERT_EQ(InitializeExceptionHandlers(Handoff), EFI_SUCCESS);
  // Hook before: the dump, then back to the entry code, which chains.
  EXCEPTION_HANDLER_CONTEXT Before = PreparedContext(0x3000, 0);
  EXPECT_FALSE(Handle(3, Before));
  EXPECT_EQ(Before.OldIdtHandler, 0xABCD00001003ull);
  // A breakpoint has no error code, so the flag stays 0 and the entry code passes the previous
  // handler through the error slot.
  EXPECT_EQ(Before.ExceptionDataFlag, 0u);
  EXPECT_NE(Text().find("Type - 03(#BP - Breakpoint)"), std::string::npos);

  // Hook after: the first entry sends the previous handler off with the
  // stub copy as its return address and no dump; the second entry, from the
  // stub, restores the interrupted frame, dumps and stops.
  Serial.ClearOutput();
  EXCEPTION_HANDLER_CONTEXT After = PreparedContext(0x3000, 0x2);
  // The interrupt flag must be set beforehand, or finding it cleared after the call would prove
  // nothing.
  After.SystemContext.Rflags |= 0x200;
  EXPECT_FALSE(Handle(14, After));
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(After.OldIdtHandler, 0xABCD0000100Eull);
  // A page fault has an error code, so the entry code puts the handler's address in the vector
  // slot and its return leaves the error code on top of the stack.
  EXPECT_EQ(After.ExceptionDataFlag, 1u);
  // The previous handler's IRET loads these flags, so the stub copy is entered with interrupts
  // off.
  EXPECT_EQ(After.SystemContext.Rflags & 0x200, 0u);
  const UINT64 StubCopy = After.SystemContext.Rip;
  EXPECT_NE(StubCopy, 0x3000u);
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(StubCopy)[1], 14);
  // The error code is 0 and the address is the stub's, so the 0x3000 and 0x2 checked below can
  // come only from what the first entry saved. The two calls must stay in this order.
  EXCEPTION_HANDLER_CONTEXT Again = PreparedContext(StubCopy, 0);
  EXPECT_TRUE(Handle(14, Again));
  EXPECT_EQ(Again.SystemContext.Rip, 0x3000u);
  EXPECT_EQ(Again.SystemContext.ExceptionData, 0x2u);
  EXPECT_NE(Text().find("RIP  - 0000000000003000"), std::string::npos);
}

}  // namespace
