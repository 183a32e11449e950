// The editors end to end: edit and hexedit run by a script under "hostvm
// shell" with scripted keys, the final screen compared with expected/ and
// the files the editor left checked byte by byte. A session that ends while
// the editor waits for an answer or in its help shows the editor's screen
// (the run then ends with status 102 as the keys ran out); a session that
// quits shows what the Shell printed after it. Every scenario runs with the
// host flavour's Shell and with the firmware flavour's Shell.efi.
//
// SHELL_SCENARIO_UPDATE=1 writes the screens into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::ReadText;

// A file's bytes; nullopt: the file must not exist.
using FileBytes = std::pair<std::string, std::optional<std::string>>;

// The bytes of UCS-2 text with its byte-order mark.
std::string Ucs2(const std::u16string &Text) {
  std::string Out = "\xFF\xFE";
  for (char16_t Char : Text) {
    Out += static_cast<char>(Char & 0xFF);
    Out += static_cast<char>(Char >> 8);
  }
  return Out;
}

struct EditorScenario {
  const char *Name;
  std::vector<FileBytes> Before;  // files put on fs0 first
  const char *Script;             // the Shell lines run from fs0:
  std::string Keys;
  int Status;
  std::vector<FileBytes> After;  // files checked at the end
  const char *Volume = "";       // options of the volume, such as ",ro"
  std::vector<std::string> ShellOptions = {};
  std::vector<std::string> Extra = {};  // more hostvm options
  bool InFs0 = true;                    // the script starts with "fs0:"
  bool Disk = false;                    // a disk image of 4 MiB as blk0
  // The bytes of the disk image that differ from a fresh one, by offset.
  std::vector<std::pair<size_t, std::string>> DiskChanges = {};
};

void PrintTo(const EditorScenario &Scenario, std::ostream *Out) { *Out << Scenario.Name; }

// A line of 1,100,000 characters: in UCS-2 more than the 2 MiB that a save
// gathers before it writes.
const std::u16string &LongLine() {
  static const std::u16string Line = [] {
    std::u16string Text;
    for (size_t Index = 0; Index < 1100000; Index++) {
      Text += static_cast<char16_t>(u'a' + Index % 26);
    }
    return Text;
  }();
  return Line;
}

std::string Digits(size_t Count) {
  std::string Text;
  for (size_t Index = 0; Index < Count; Index++) {
    Text += static_cast<char>('0' + Index % 10);
  }
  return Text;
}

const EditorScenario kTextScenarios[] = {
    // Each line keeps its own ending; a new line takes the ending of the
    // line before it; the help leaves the status bar with the save's count.
    {"edit-endings",
     {{"a.txt", "alpha\nbeta\r\ngamma\rdelta\n\rend"}},
     "edit a.txt",
     "<DOWN><END><ENTER>new<F2><ENTER><CTRL-E>",
     102,
     {{"a.txt", "alpha\nbeta\r\nnew\r\ngamma\rdelta\n\rend"}}},
    // A UCS-2 file with characters beyond ASCII, edited and saved as UCS-2.
    {"edit-ucs2",
     {{"u.txt", Ucs2(u"wide\r\nline \u00E9\u263A\r\n")}},
     "edit u.txt",
     "<END>!<DOWN><DOWN>last<F2><ENTER><CTRL-G>",
     102,
     {{"u.txt", Ucs2(u"wide!\r\nline \u00E9\u263A\r\nlast")}}},
    // An ASCII byte above 0x7F is the character of that value and is
    // written back as the byte; the file type switch writes UCS-2.
    {"edit-file-type",
     {{"a.txt", "caf\xE9\n"}, {"b.txt", "caf\xE9\n"}},
     "edit a.txt\r\nedit b.txt",
     "x<F2><ENTER><F3><F9><F2><ENTER><F3>",
     0,
     {{"a.txt", "xcaf\xE9\n"}, {"b.txt", Ucs2(u"caf\u00E9\n")}}},
    // A new file is UCS-2, and nothing is left behind until it is saved.
    {"edit-new-file",
     {},
     "edit new.txt\r\nedit gone.txt",
     "hello<ENTER>world<F2><ENTER><F3>x<F3>n",
     0,
     {{"new.txt", Ucs2(u"hello\r\nworld")}, {"gone.txt", std::nullopt}}},
    // Exit on a modified buffer: Cancel stays, No leaves the file as it was,
    // Yes saves it.
    {"edit-quit",
     {{"a.txt", "keep\n"}, {"b.txt", "save\n"}},
     "edit a.txt\r\nedit b.txt",
     "XY<F3>c<F3>nZ<F3>y",
     0,
     {{"a.txt", "keep\n"}, {"b.txt", "Zsave\n"}}},
    // Replace: Yes, then No for the next match, then All for the rest; a
    // replacement that holds the search text is not replaced again.
    {"edit-replace",
     {{"a.txt", "foo bar foo\nbaz foo\nfoo\n"}},
     "edit a.txt",
     "<CTRL-R>foo<ENTER>foofoo<ENTER>yynya<F2><ENTER><F3>",
     0,
     {{"a.txt", "foofoo bar foo\nbaz foofoo\nfoofoo\n"}}},
    // Search finds the next match in a later line and does not wrap.
    {"edit-search",
     {{"a.txt", "xxab\nzzab\n"}},
     "edit a.txt",
     "<CTRL-F>ab<ENTER>yy<CTRL-E>",
     102,
     {}},
    // Go to line, cut a line, paste it twice; line 0 is no line.
    {"edit-cut-paste",
     {{"a.txt", "1\n2\n3\n4\n5\n"}},
     "edit a.txt",
     "<CTRL-G>4<ENTER><CTRL-K><CTRL-G>1<ENTER><CTRL-U><CTRL-U><F2><ENTER><CTRL-G>0<ENTER><CTRL-E>",
     102,
     {{"a.txt", "4\n4\n1\n2\n3\n5\n"}}},
    // Overwrite and insert mode, Delete and Backspace.
    {"edit-overwrite",
     {{"a.txt", "abcdef"}},
     "edit a.txt",
     "<INS>XY<INS>Z<DEL><END><BS><F2><ENTER><CTRL-G>",
     102,
     {{"a.txt", "XYZde"}}},
    // A line longer than the screen scrolls the window sideways.
    {"edit-long-line",
     {{"a.txt", Digits(200) + "\nshort\n"}},
     "edit a.txt",
     "<END>Z<CTRL-G>",
     102,
     {}},
    // Back to the start of a long line, and down onto a short one.
    {"edit-long-line-back",
     {{"a.txt", Digits(200) + "\nshort\n"}},
     "edit a.txt",
     "<END><DOWN><CTRL-G>",
     102,
     {}},
    // A line longer than the save's write cache is written whole.
    {"edit-huge-line",
     {{"big.txt", Ucs2(LongLine() + u"\r\nend")}},
     "edit big.txt",
     "Z<F2><ENTER><F3>",
     0,
     {{"big.txt", Ucs2(u"Z" + LongLine() + u"\r\nend")}}},
    // A read-only file can be neither changed nor saved under its name.
    {"edit-read-only-file",
     {{"a.txt", "fixed\n"}},
     "attrib +r a.txt\r\nedit a.txt",
     "x<CTRL-K><CTRL-E>",
     102,
     {{"a.txt", "fixed\n"}}},
    // On a read-only volume a file can be changed but not saved, and a new
    // file cannot be made.
    {"edit-read-only-volume",
     {{"a.txt", "fixed\n"}},
     "edit a.txt",
     "x<F2><ENTER><CTRL-E>",
     102,
     {{"a.txt", "fixed\n"}},
     ",ro"},
    {"edit-read-only-volume-new",
     {},
     "edit new.txt",
     "",
     0,
     {{"new.txt", std::nullopt}},
     ",ro"},
    // A save that fails for want of room says so, also through Ctrl-S, and
    // the buffer stays modified.
    {"edit-volume-full",
     {{"a.txt", "small\n"}},
     "edit a.txt",
     std::string(5000, 'x') + "<CTRL-S><ENTER><CTRL-E>",
     102,
     {},
     ",size=64K,free=10",
     {"-nointerrupt"}},
    // Arguments: too many, an unknown flag, a directory.
    {"edit-arguments",
     {{"a.txt", ""}, {"b.txt", ""}},
     "mkdir dir\r\nedit dir\r\nedit a.txt b.txt\r\nedit -x",
     "",
     2,
     {}},
    // Without a current directory a "path" too short to name one is left
    // alone.
    {"edit-short-path",
     {},
     "set path ab\r\nedit fs0:\\p.txt",
     "x<F2><ENTER><F3>",
     0,
     {{"p.txt", Ucs2(u"x")}},
     "",
     {},
     {},
     false},
    // A click moves the cursor to the character under the pointer (5
    // counts are 4 columns, 4 counts a row, on 80 by 25).
    {"edit-pointer",
     {{"a.txt", "line one\nline two\nline three\n"}},
     "edit a.txt",
     "<MOVE 5 8><CLICK>X<F2><ENTER><CTRL-G>",
     102,
     {{"a.txt", "line one\nline two\nlineX three\n"}}},
    // F10 switches the type like F9, F11 and ESC are no command, and the
    // title shows a long name cut short.
    {"edit-keys",
     {{"a-file-with-a-long-name.txt", "text\n"}},
     "edit a-file-with-a-long-name.txt",
     "<F10><F11><CTRL-E>",
     102,
     {}},
};

const EditorScenario kHexScenarios[] = {
    // Select bytes 3 to 5, cut them and paste them back before the byte
    // the cursor stays on; nibble edits, an appended byte and a deletion.
    {"hexedit-file",
     {{"h.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)}},
     "hexedit h.bin",
     "<RIGHT><RIGHT><CTRL-T><RIGHT><RIGHT><CTRL-D><CTRL-X><CTRL-V><HOME>ab<END>ff<HOME><RIGHT><DEL><F2><ENTER><CTRL-G>",
     102,
     {{"h.bin", std::string("\xAB\x03\x04\x05\x06\x07\x08\xFF", 8)}}},
    // Offsets from the buffer's start, the character column, go to offset.
    {"hexedit-screen",
     {{"h.bin", std::string("ABC\nDEFGHIJKLMNOPQRSTUVWXYZ0123456789%^\x7F\x80\xE9", 42)}},
     "hexedit h.bin",
     "<CTRL-G>10<ENTER>1<CTRL-G>",
     102,
     {}},
    // The command line's refusals.
    {"hexedit-arguments",
     {{"h.bin", "x"}},
     "hexedit -d blk0 1\r\nhexedit a*b\r\nhexedit h.bin x.bin\r\nhexedit -d blk0 zz 1",
     "",
     2,
     {}},
    // Without arguments a new file, saved on exit.
    {"hexedit-new-file",
     {},
     "hexedit",
     "41<F3>y",
     0,
     {{"NewFile0.bin", "A"}}},
    // Exit on a modified buffer: Cancel stays, No leaves the file alone.
    {"hexedit-quit",
     {{"h.bin", "keep"}},
     "hexedit h.bin",
     "00<F3>c<F3>n",
     0,
     {{"h.bin", "keep"}}},
    // Block ends out of order, and Cut without a block.
    {"hexedit-select-errors",
     {{"h.bin", "0123456789"}},
     "hexedit h.bin",
     "<RIGHT><RIGHT><RIGHT><RIGHT><CTRL-T><HOME><RIGHT><CTRL-D><CTRL-E>",
     102,
     {}},
    {"hexedit-cut-nothing",
     {{"h.bin", "0123456789"}},
     "hexedit h.bin",
     "<CTRL-X><CTRL-E>",
     102,
     {}},
    // Enter is Ctrl-M: Open Memory; a range past 4 GiB is refused.
    {"hexedit-open-memory",
     {{"h.bin", "0123456789"}},
     "hexedit h.bin",
     "<ENTER>FFFFFFFF<ENTER>2<ENTER><CTRL-E>",
     102,
     {}},
    // A memory range of the machine, written back and read by dmem.
    {"hexedit-memory",
     {},
     "hexedit -m 0x10000000 0x20\r\ndmem 10000000 20",
     "deadbeef<F2>y<F3>",
     0,
     {}},
    // A drag with the pointer selects from byte 3 of line 1 to byte 7 of
    // line 2; Cut takes the block out.
    {"hexedit-pointer",
     {{"h.bin", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
                            "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", 32)}},
     "hexedit h.bin",
     "<MOVE 8 0><PRESS><MOVE 15 0><MOVE 0 4><RELEASE><CTRL-X><F2><ENTER><CTRL-G>",
     102,
     {{"h.bin", std::string("\x00\x01\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", 11)}}},
    // Blocks of a disk: the image changes exactly where the bytes were
    // typed.
    {"hexedit-disk",
     {},
     "hexedit -d blk0 1 2",
     "4142<DOWN>ff<F2>y<F3>",
     0,
     {},
     "",
     {},
     {},
     true,
     true,
     {{512, "\x41\x42"}, {530, "\xFF"}}},
    // A byte typed after the last one makes a disk buffer longer than its
    // blocks: a warning.
    {"hexedit-disk-length",
     {},
     "hexedit -d blk0 0 1",
     "<CTRL-G>1FF<ENTER><RIGHT>7<CTRL-E>",
     102,
     {},
     "",
     {},
     {},
     true,
     true},
    // A range past the disk's last block is refused.
    {"hexedit-disk-range",
     {},
     "hexedit -d blk0 1FFF 2",
     "",
     3,
     {},
     "",
     {},
     {},
     true,
     true},
};

class EditorScenarioTest : public ::testing::TestWithParam<std::tuple<EditorScenario, const char *>> {
 protected:
  void SetUp() override {
    Image = std::get<1>(GetParam());
    if (*Image != 0 && !fs::exists(Image)) {
      GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
    }
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = Info->name();
    for (char &Char : Name) {
      Char = Char == '/' ? '-' : Char;
    }
    Work = fs::temp_directory_path() / ("editor-scenario-" + std::to_string(::getpid()) + "-" + Name);
    fs::remove_all(Work);
    fs::create_directories(Work / "fs0");
  }
  void TearDown() override {
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  void RunAndCheck() {
    const EditorScenario &S = std::get<0>(GetParam());
    for (const auto &[Name, Bytes] : S.Before) {
      std::ofstream(Work / "fs0" / Name, std::ios::binary) << *Bytes;
    }
    std::ofstream(Work / "fs0" / "session.nsh", std::ios::binary) << (S.InFs0 ? "fs0:\r\n" : "") << S.Script << "\r\n";
    std::ofstream(Work / "keys", std::ios::binary) << S.Keys;
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--screen", "--fs",
                                          (Work / "fs0").string() + S.Volume, "--keys", (Work / "keys").string()};
    Arguments.insert(Arguments.end(), S.Extra.begin(), S.Extra.end());
    if (S.Disk) {
      scenario::MakeDisk(Work / "disk.img", 0x33333333);
      Arguments.insert(Arguments.end(), {"--disk", (Work / "disk.img").string()});
    }
    if (*Image != 0) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit"});
    Arguments.insert(Arguments.end(), S.ShellOptions.begin(), S.ShellOptions.end());
    Arguments.push_back("fs0:\\session.nsh");
    const scenario::RunResult Result = scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);

    for (const auto &[Name, Bytes] : S.After) {
      if (Bytes) {
        const std::string Got = ReadText(Work / "fs0" / Name);
        EXPECT_TRUE(Got == *Bytes) << Name << ": " << Got.size() << " bytes, expected " << Bytes->size();
      } else {
        EXPECT_FALSE(fs::exists(Work / "fs0" / Name)) << Name;
      }
    }
    if (S.Disk) {
      scenario::MakeDisk(Work / "fresh.img", 0x33333333);
      std::string Want = ReadText(Work / "fresh.img");
      for (const auto &[Offset, Bytes] : S.DiskChanges) {
        Want.replace(Offset, Bytes.size(), Bytes);
      }
      EXPECT_TRUE(ReadText(Work / "disk.img") == Want) << "the disk image differs";
    }
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(S.Name) + ".txt");
    const char *Update = std::getenv("SHELL_SCENARIO_UPDATE");
    if (Update != nullptr && std::string(Update) == "1" && *Image == 0) {
      std::ofstream(Expected, std::ios::binary) << Result.Output;
    } else {
      EXPECT_EQ(Result.Output, ReadText(Expected)) << Result.Errors;
    }
    EXPECT_EQ(Result.Status, S.Status) << Result.Errors;
    EXPECT_EQ(Result.Errors.find("ASSERT"), std::string::npos) << Result.Errors;
  }

  const char *Image = "";
  fs::path Work;
};

TEST_P(EditorScenarioTest, Session) { RunAndCheck(); }

std::string ScenarioName(const ::testing::TestParamInfo<std::tuple<EditorScenario, const char *>> &Info) {
  std::string Name = std::get<0>(Info.param).Name;
  for (char &Char : Name) {
    Char = Char == '-' ? '_' : Char;
  }
  return Name + (*std::get<1>(Info.param) == 0 ? "" : "_firmware");
}

INSTANTIATE_TEST_SUITE_P(Edit, EditorScenarioTest,
                         ::testing::Combine(::testing::ValuesIn(kTextScenarios),
                                            ::testing::Values("", FIRMWARE_SHELL)),
                         ScenarioName);
INSTANTIATE_TEST_SUITE_P(HexEdit, EditorScenarioTest,
                         ::testing::Combine(::testing::ValuesIn(kHexScenarios),
                                            ::testing::Values("", FIRMWARE_SHELL)),
                         ScenarioName);

}  // namespace
