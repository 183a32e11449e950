// Port accesses, cli, sti and hlt inside a PE32+ image, and its loads and
// stores of a device's MMIO, reach the machine model instead of crashing the
// process.
#include "PeBuilder.h"

#include <HostLoader.h>
#include <HostMachineTest.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class PrivilegedTrapTest : public host::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // A device on ports 0x70-0x77 that logs writes and answers reads with
    // the low bytes of 0xA1B2C3D4.
    Vm.MapPorts(
        0x70, 8,
        [this](uint16_t Port, uint8_t Width) -> uint32_t {
          Log += Line('R', Port, Width, 0);
          return Width == 1 ? 0xD4 : Width == 2 ? 0xC3D4 : 0xA1B2C3D4;
        },
        [this](uint16_t Port, uint8_t Width, uint32_t Value) { Log += Line('W', Port, Width, Value); });
  }

  static std::string Line(char Kind, uint16_t Port, uint8_t Width, uint32_t Value) {
    char Text[48];
    if (Kind == 'R') {
      std::snprintf(Text, sizeof Text, "R%X/%u ", Port, Width);
    } else {
      std::snprintf(Text, sizeof Text, "W%X/%u=%X ", Port, Width, Value);
    }
    return Text;
  }

  // Loads Code as the whole of an image and calls it with Buffer as its
  // first argument (RCX); returns RAX.
  uint64_t Run(const Bytes &Code, void *Buffer) {
    host::test::PeBuilder B;
    B.Add(".text", host::test::kCode, Code);
    std::string Error;
    auto File = B.Build();
    auto Image = host::LoadImageFromBuffer(File.data(), File.size(), Vm.Ops(), &Error);
    EXPECT_NE(Image, nullptr) << Error;
    return Image ? Image->EntryPoint()(Buffer, nullptr) : 0;
  }

  std::string Log;
};

// mov rax, 0x1122334455667788
const Bytes kFillRax = {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  All.push_back(0xC3);  // ret
  return All;
}

TEST_F(PrivilegedTrapTest, InAndOutReachTheMachine) {
  const struct {
    const char *Name;
    Bytes Code;
    const char *Log;
    uint64_t Rax;
  } kCases[] = {
      {"in al, imm8 keeps the upper bits", Join({kFillRax, {0xE4, 0x71}}), "R71/1 ", 0x11223344556677D4},
      {"in ax, dx", Join({kFillRax, {0x66, 0xBA, 0x72, 0x00}, {0x66, 0xED}}), "R72/2 ", 0x112233445566C3D4},
      {"in eax, dx clears the upper half", Join({kFillRax, {0xBA, 0x74, 0, 0, 0}, {0xED}}), "R74/4 ", 0xA1B2C3D4},
      {"in eax, imm8 with a REX prefix", Join({kFillRax, {0x48, 0xE5, 0x74}}), "R74/4 ", 0xA1B2C3D4},
      {"out imm8, al", Join({{0xB0, 0x5A}, {0xE6, 0x70}}), "W70/1=5A ", 0},
      {"out imm8, ax", Join({{0x66, 0xB8, 0x34, 0x12}, {0x66, 0xE7, 0x72}}), "W72/2=1234 ", 0},
      {"out dx, eax", Join({{0xBA, 0x74, 0, 0, 0}, {0xB8, 0x78, 0x56, 0x34, 0x12}, {0xEF}}), "W74/4=12345678 ",
       0x12345678},
      {"out dx, al", Join({{0xBA, 0x71, 0, 0, 0}, {0xB0, 0x01}, {0xEE}, {0xB0, 0x02}, {0xEE}}),
       "W71/1=1 W71/1=2 ", 0},
  };
  for (const auto &Case : kCases) {
    Log.clear();
    uint64_t Rax = Run(Case.Code, nullptr);
    EXPECT_EQ(Log, Case.Log) << Case.Name;
    if (Case.Rax != 0) {
      EXPECT_EQ(Rax, Case.Rax) << Case.Name;
    }
  }
}

TEST_F(PrivilegedTrapTest, StringInstructionsMoveTheirPointers) {
  // push rsi; mov rsi, rcx; mov ecx, 5; mov edx, 0x402; rep outsb; mov rax, rsi; pop rsi
  char Text[] = "hello";
  uint64_t End = Run(Join({{0x56, 0x48, 0x89, 0xCE, 0xB9, 5, 0, 0, 0, 0xBA, 0x02, 0x04, 0, 0},
                           {0xF3, 0x6E},
                           {0x48, 0x89, 0xF0, 0x5E}}),
                     Text);
  EXPECT_EQ(Vm.DebugOutput(), "hello");
  EXPECT_EQ(End, reinterpret_cast<uint64_t>(Text + 5));

  // The same backwards (std ... cld), from the last byte.
  Vm.ClearDebugOutput();
  Run(Join({{0x56, 0x48, 0x8D, 0x71, 0x04, 0xB9, 5, 0, 0, 0, 0xBA, 0x02, 0x04, 0, 0},
            {0xFD, 0xF3, 0x6E, 0xFC},
            {0x5E}}),
      Text);
  EXPECT_EQ(Vm.DebugOutput(), "olleh");

  // push rdi; mov rdi, rcx; mov ecx, 2; mov edx, 0x72; rep insw; mov rax, rdi; pop rdi
  uint16_t Words[3] = {0, 0, 0x5555};
  Log.clear();
  End = Run(Join({{0x57, 0x48, 0x89, 0xCF, 0xB9, 2, 0, 0, 0, 0xBA, 0x72, 0, 0, 0},
                  {0x66, 0xF3, 0x6D},
                  {0x48, 0x89, 0xF8, 0x5F}}),
            Words);
  EXPECT_EQ(Log, "R72/2 R72/2 ");
  EXPECT_EQ(Words[0], 0xC3D4);
  EXPECT_EQ(Words[1], 0xC3D4);
  EXPECT_EQ(Words[2], 0x5555);
  EXPECT_EQ(End, reinterpret_cast<uint64_t>(Words + 2));

  // insd without rep: one read; then outsd of what it read.
  uint32_t Double = 0;
  Log.clear();
  Run(Join({{0x57, 0x56, 0x48, 0x89, 0xCF, 0x48, 0x89, 0xCE, 0xBA, 0x74, 0, 0, 0}, {0x6D, 0x6F}, {0x5E, 0x5F}}),
      &Double);
  EXPECT_EQ(Log, "R74/4 W74/4=A1B2C3D4 ");
}

TEST_F(PrivilegedTrapTest, InterruptFlagAndHalt) {
  bool FlagAtHalt = false;
  Vm.OnHalt = [&] { FlagAtHalt = Vm.InterruptFlag; };
  // sti; hlt; cli
  Run(Join({{0xFB, 0xF4, 0xFA}}), nullptr);
  EXPECT_EQ(Vm.Halts, 1u);
  EXPECT_TRUE(FlagAtHalt);
  EXPECT_FALSE(Vm.InterruptFlag);
}

// Loads and stores whose page faults fall on a device's MMIO: each form the
// compilers make of volatile accesses, through several addressing forms, with
// the register results the processor would leave. The device sits on a page
// the process has mapped without access, so every access faults.
TEST_F(PrivilegedTrapTest, LoadsAndStoresOfMmioReachTheDevice) {
  void *Page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Page, MAP_FAILED);
  const uint64_t Base = reinterpret_cast<uint64_t>(Page);
  Vm.MapMmio(
      Base, 4096,
      [&](uint64_t Address, uint8_t Width) -> uint64_t {
        Log += Line('R', static_cast<uint16_t>(Address - Base), Width, 0);
        return 0xF1E2D3C4B5A6975AULL;
      },
      [&](uint64_t Address, uint8_t Width, uint64_t Value) {
        char Text[48];
        std::snprintf(Text, sizeof Text, "W%X/%u=%llX ", static_cast<unsigned>(Address - Base), Width,
                      static_cast<unsigned long long>(Value));
        Log += Text;
      });
  // mov r9, 0xAABBCCDDEEFF0011
  const Bytes kFillR9 = {0x49, 0xB9, 0x11, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA};
  const struct {
    const char *Name;
    Bytes Code;  // RCX holds the page's address
    const char *Log;
    uint64_t Rax;
  } kCases[] = {
      {"mov eax, [rcx+0x40] clears the upper half", Join({kFillRax, {0x8B, 0x41, 0x40}}), "R40/4 ", 0xB5A6975A},
      {"mov rax, [rcx]", Join({{0x48, 0x8B, 0x01}}), "R0/8 ", 0xF1E2D3C4B5A6975A},
      {"mov ax, [rcx+2] keeps the upper bits", Join({kFillRax, {0x66, 0x8B, 0x41, 0x02}}), "R2/2 ", 0x112233445566975A},
      {"mov al, [rcx]", Join({kFillRax, {0x8A, 0x01}}), "R0/1 ", 0x112233445566775A},
      {"mov ah, [rcx] without REX", Join({kFillRax, {0x8A, 0x21}}), "R0/1 ", 0x1122334455665A88},
      {"movzx eax, byte [rcx+0x7F]", Join({kFillRax, {0x0F, 0xB6, 0x41, 0x7F}}), "R7F/1 ", 0x5A},
      {"movzx eax, word [rcx+disp32]", Join({kFillRax, {0x0F, 0xB7, 0x81, 0x00, 0x01, 0, 0}}), "R100/2 ", 0x975A},
      {"mov r9d, [rcx+rdx*4+8], then mov rax, r9",
       Join({kFillR9, {0xBA, 0x03, 0, 0, 0}, {0x44, 0x8B, 0x4C, 0x91, 0x08}, {0x4C, 0x89, 0xC8}}), "R14/4 ",
       0xB5A6975A},
      {"mov [rcx+0x10], r9b", Join({kFillR9, {0x44, 0x88, 0x49, 0x10}}), "W10/1=11 ", 0},
      {"mov [rcx], ax", Join({kFillRax, {0x66, 0x89, 0x01}}), "W0/2=7788 ", 0},
      {"mov [rcx+8], eax", Join({kFillRax, {0x89, 0x41, 0x08}}), "W8/4=55667788 ", 0},
      {"mov [rcx], r9", Join({kFillR9, {0x4C, 0x89, 0x09}}), "W0/8=AABBCCDDEEFF0011 ", 0},
      {"mov byte [rcx+4], 0x5A", Join({{0xC6, 0x41, 0x04, 0x5A}}), "W4/1=5A ", 0},
      {"mov word [rcx], 0x1234", Join({{0x66, 0xC7, 0x01, 0x34, 0x12}}), "W0/2=1234 ", 0},
      {"mov qword [rcx], -2 sign-extends", Join({{0x48, 0xC7, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}}),
       "W0/8=FFFFFFFFFFFFFFFE ", 0},
  };
  for (const auto &Case : kCases) {
    Log.clear();
    uint64_t Rax = Run(Case.Code, Page);
    EXPECT_EQ(Log, Case.Log) << Case.Name;
    if (Case.Rax != 0) {
      EXPECT_EQ(Rax, Case.Rax) << Case.Name;
    }
  }
  // mov rdx, rcx; mov [rdx], ch: without REX, byte register 5 is CH.
  Log.clear();
  Run(Join({{0x48, 0x89, 0xCA}, {0x88, 0x2A}}), Page);
  char Expected[16];
  std::snprintf(Expected, sizeof Expected, "W0/1=%X ", static_cast<unsigned>(Base >> 8 & 0xFF));
  EXPECT_EQ(Log, Expected);
  munmap(Page, 4096);
}

}  // namespace
