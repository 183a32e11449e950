// hostvm's command line and its key scripts.
#include <HostKeyScript.h>
#include <HostFileSystem.h>
#include <HostRunner.h>
#include <gtest/gtest.h>

namespace host {
namespace {

// Pins down the exact results and error texts of the key script parser and the command line
// parser. A parse call returns true or false, fills an output object and, when it refuses its
// input, leaves a message that the tests compare word for word. The key script tests go from text
// and escapes, through pointer events, to scripts and files that must be refused. The argument
// tests cover the run and shell commands, the settings behind a folder's name, and refused command
// lines. The tests share no state.
TEST(KeyScript, TextAndEscapesBecomeKeys) {
  // The shift state expected on a control stroke. The character stays a plain lower-case letter:
  // <CTRL-C> gives 'c' with this state, not the control character 3.
  constexpr uint32_t Ctrl = 0x80000004;
  struct Case {
    const char *Script;
    // A stroke is written as scan code, character, shift state and wait flag, with the left-out
    // fields at their defaults. <UP> gives {1, 0} and Enter {0, '\r'}. Line ends are folded, so
    // "\r\n" is one Enter, not two. A UTF-8 sequence becomes one stroke: the bytes C3 A9 give
    // U+00E9.
    std::vector<KeyStroke> Keys;
  } Cases[] = {
      {"ab", {{0, u'a'}, {0, u'b'}}},
      {"a\nb\r\nc\r", {{0, u'a'}, {0, u'\r'}, {0, u'b'}, {0, u'\r'}, {0, u'c'}, {0, u'\r'}}},
      {"<ESC><ENTER><TAB><BS>", {{0x17, 0}, {0, u'\r'}, {0, u'\t'}, {0, 8}}},
      {"<UP><DOWN><RIGHT><LEFT><HOME><END><INS><DEL><PGUP><PGDN>",
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
      {"<F1><F10><F11><F12>", {{0x0B, 0}, {0x14, 0}, {0x15, 0}, {0x16, 0}}},
      {"a<WAIT>b", {{0, u'a'}, {0, 0, 0, true}, {0, u'b'}}},
      {"<CTRL-C><CTRL-S><CTRL-Q><CTRL-e>", {{0, u'c', Ctrl}, {0, u's', Ctrl}, {0, u'q', Ctrl}, {0, u'e', Ctrl}}},
      // Angle brackets that are no escape stay text, as in a redirection.
      {"a <b", {{0, u'a'}, {0, u' '}, {0, u'<'}, {0, u'b'}}},
      {"<a>", {{0, u'<'}, {0, u'a'}, {0, u'>'}}},
      {"<>", {{0, u'<'}, {0, u'>'}}},
      {"\t\x1B", {{0, u'\t'}, {0x17, 0}}},
      {"\xC3\xA9\xE4\xB8\xAD", {{0, u'\u00E9'}, {0, u'\u4E2D'}}},
      {"", {}},
  };
  for (const auto &Case : Cases) {
    KeyQueue Keys;
    std::string Error;
    // A refused script ends the whole test here, because the queue would hold nothing worth
    // comparing. A wrong key list is only reported, and the loop goes on to the next script.
    ASSERT_TRUE(ParseKeyScript(Case.Script, Keys, Error)) << Case.Script << ": " << Error;
    EXPECT_EQ(std::vector<KeyStroke>(Keys.begin(), Keys.end()), Case.Keys) << Case.Script;
  }
}

// Pointer escapes become pointer events among the keys; the left button
// stays down from a press to its release.
TEST(KeyScript, PointerEscapesBecomePointerEvents) {
  // The expected pointer stroke: a relative movement together with the button state that holds
  // during it, so a press or release is a movement of 0, 0.
  auto Event = [](int32_t X, int32_t Y, bool Left) {
    KeyStroke Stroke;
    Stroke.Pointer = true;
    Stroke.MoveX = X;
    Stroke.MoveY = Y;
    Stroke.LeftButton = Left;
    return Stroke;
  };
  KeyQueue Keys;
  std::string Error;
  ASSERT_TRUE(ParseKeyScript("a<MOVE 5 -4><PRESS><MOVE -10 0><RELEASE><CLICK><MOVE 0 3>", Keys, Error)) << Error;
  // Seven script items become eight strokes, since <CLICK> expands to a press and a release. The
  // move by -10 lies between <PRESS> and <RELEASE> and so carries the button as held; the last
  // move comes after the click and does not.
  const std::vector<KeyStroke> Want = {{0, u'a'},         Event(5, -4, false), Event(0, 0, true),
                                       Event(-10, 0, true), Event(0, 0, false), Event(0, 0, true),
                                       Event(0, 0, false),  Event(0, 3, false)};
  EXPECT_EQ(std::vector<KeyStroke>(Keys.begin(), Keys.end()), Want);
  // Too few numbers, a word in place of a number, too many numbers and a doubled space are all
  // refused. The message quotes the escape in full.
  for (const char *Bad : {"<MOVE 5>", "<MOVE x 1>", "<MOVE 1 2 3>", "<MOVE  1 2>"}) {
    KeyQueue None;
    EXPECT_FALSE(ParseKeyScript(Bad, None, Error)) << Bad;
    EXPECT_EQ(Error, "line 1: malformed pointer escape " + std::string(Bad)) << Bad;
  }
}

TEST(KeyScript, MalformedScriptsAreRefusedWithTheirLine) {
  struct Case {
    const char *Script;
    const char *Error;
  } Cases[] = {
      {"ok\n<F13>", "line 2: unknown key <F13>"},
      {"<F0>", "line 1: unknown key <F0>"},
      {"<ENTRE>", "line 1: unknown key <ENTRE>"},
      {"<CTRL-1>", "line 1: unknown key <CTRL-1>"},
      {"\n\n\xFF", "line 3: not UTF-8 text, or a character beyond U+FFFF"},
      {"\xF0\x9F\x98\x80", "line 1: not UTF-8 text, or a character beyond U+FFFF"},
      {"\xC0\x80", "line 1: not UTF-8 text, or a character beyond U+FFFF"},
  };
  for (const auto &Case : Cases) {
    // The queue starts with one stroke so that a partial result would show. "ok\n<F13>" has three
    // good keys before the bad one, and none of them may reach the queue.
    KeyQueue Keys = {{0, u'x'}};
    std::string Error;
    EXPECT_FALSE(ParseKeyScript(Case.Script, Keys, Error)) << Case.Script;
    EXPECT_EQ(Error, Case.Error);
    EXPECT_EQ(Keys.size(), 1u);  // Nothing half-added.
  }
  KeyQueue Keys;
  std::string Error;
  EXPECT_FALSE(ReadKeyScript("/nonexistent/keys", Keys, Error));
  EXPECT_EQ(Error, "cannot read the key file /nonexistent/keys");
  // A stream without an end is read only up to the limit.
  EXPECT_FALSE(ReadKeyScript("/dev/zero", Keys, Error));
  EXPECT_EQ(Error, "the key file /dev/zero is larger than 16 MiB, more than a key script holds");
}

TEST(RunnerArguments, RunTakesAnImageOptionsAndWhatFollowsTheDashes) {
  RunnerOptions Options;
  std::string Error;
  // A value may follow its option as the next argument or after '='. Everything behind "--" goes
  // to the image untouched, so the second "--vars" becomes an image option and VariablesFile stays
  // "v.bin".
  std::vector<std::string> Arguments = {"run",     "App.so",     "--vars", "v.bin", "--clock=2017-05-03T14:07:00",
                                        "--virtual-clock", "--debug-log", "log", "--keys", "k",
                                        "--", "-x", "a b", "--vars"};
  ASSERT_TRUE(ParseRunnerArguments(Arguments, Options, Error)) << Error;
  EXPECT_EQ(Options.Command, "run");
  EXPECT_EQ(Options.Image, "App.so");
  EXPECT_EQ(Options.VariablesFile, "v.bin");
  ASSERT_TRUE(Options.FixedClock.has_value());
  EXPECT_EQ(Options.FixedClock->Year, 2017);
  EXPECT_EQ(Options.FixedClock->Minute, 7);
  EXPECT_TRUE(Options.VirtualClock);
  EXPECT_EQ(Options.DebugLog, "log");
  EXPECT_EQ(Options.KeysFile, "k");
  EXPECT_EQ(Options.ImageOptions, (std::vector<std::string>{"-x", "a b", "--vars"}));
  // The image sees its file name without the folder, and an option with a space is put in quotes.
  // The length is given because the closing NUL is part of the result: 22 characters and the NUL
  // make 23.
  EXPECT_EQ(ImageCommandLine("/some/where/App.so", Options.ImageOptions), std::u16string(u"App.so -x \"a b\" --vars\0", 23));
  EXPECT_EQ(ImageCommandLine("App.efi", {}), std::u16string(u"App.efi\0", 8));
}

TEST(RunnerArguments, ShellTakesDevicesAnImageAndTheShellsOptions) {
  RunnerOptions Options;
  std::string Error;
  // --fs and --driver may be repeated, in either spelling, and their values are kept in the order
  // given.
  std::vector<std::string> Arguments = {"shell", "--fs", "a", "--fs=b", "--disk", "d.img", "--screen",
                                        "--image", "Other.efi", "--keys", "k", "--driver", "A.so", "--driver=B.efi",
                                        "--", "-nostartup", "-exit"};
  ASSERT_TRUE(ParseRunnerArguments(Arguments, Options, Error)) << Error;
  EXPECT_EQ(Options.Command, "shell");
  EXPECT_EQ(Options.Folders, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Options.Disks, (std::vector<std::string>{"d.img"}));
  EXPECT_TRUE(Options.Screen);
  EXPECT_EQ(Options.Image, "Other.efi");
  EXPECT_EQ(Options.Drivers, (std::vector<std::string>{"A.so", "B.efi"}));
  EXPECT_EQ(Options.ImageOptions, (std::vector<std::string>{"-nostartup", "-exit"}));
  // Unlike run, shell is complete without an image; Image then stays empty.
  RunnerOptions Plain;
  EXPECT_TRUE(ParseRunnerArguments(std::vector<std::string>{"shell"}, Plain, Error));
  EXPECT_TRUE(Plain.Image.empty());
}

// A folder's setting: its size, free space and read-only flag after the
// folder's name, which may hold commas of its own.
TEST(RunnerArguments, FolderSettingsFollowTheFolderName) {
  // Only known settings at the end are split off the name: "my,dir,ro,free=4096" leaves the folder
  // "my,dir", while "a,b" is a name as a whole. The suffixes K, M and G count in powers of 1024 in
  // either case, so 12k is 12288. A size not given is 0, and free space not given is nullopt.
  struct Case {
    const char *Text;
    const char *Folder;
    uint64_t Size;
    std::optional<uint64_t> Free;
    bool ReadOnly;
  } Cases[] = {
      {"dir", "dir", 0, std::nullopt, false},
      {"dir,size=64M", "dir", 64ull << 20, std::nullopt, false},
      {"dir,size=2g,free=12k,ro", "dir", 2ull << 30, 12ull << 10, true},
      {"my,dir,ro,free=4096", "my,dir", 0, 4096, true},
      {"a,b", "a,b", 0, std::nullopt, false},
  };
  for (const auto &Case : Cases) {
    FolderVolumeOptions Setting;
    std::string Error;
    ASSERT_TRUE(ParseFolderVolumeSpec(Case.Text, Setting, Error)) << Case.Text;
    EXPECT_EQ(Setting.Folder, Case.Folder) << Case.Text;
    EXPECT_EQ(Setting.VolumeSize, Case.Size) << Case.Text;
    EXPECT_EQ(Setting.FreeSpace, Case.Free) << Case.Text;
    EXPECT_EQ(Setting.ReadOnly, Case.ReadOnly) << Case.Text;
  }
}

TEST(RunnerArguments, MalformedCommandLinesAreRefused) {
  // An empty value, as in "--vars=", counts as a missing one. The two commands take their image
  // differently: run as a bare argument, shell through --image, and each refuses the other's way.
  struct Case {
    std::vector<std::string> Arguments;
    const char *Error;
  } Cases[] = {
      {{}, "no command given"},
      {{"fly"}, "unknown command 'fly'"},
      {{"run"}, "'run' needs an image file"},
      {{"run", "--vars", "v"}, "'run' needs an image file"},
      {{"run", "A.so", "--vars"}, "--vars needs a value"},
      {{"run", "A.so", "--vars="}, "--vars needs a value"},
      {{"run", "A.so", "--clock", "yesterday"},
       "--clock takes 'host' or a time such as 2017-05-03T14:07:00, not 'yesterday'"},
      {{"run", "A.so", "--virtual-clock=1"}, "--virtual-clock takes no value"},
      {{"run", "A.so", "--fast"}, "unknown option '--fast' for 'run'"},
      {{"run", "A.so", "B.so"}, "unexpected argument 'B.so' (image options go after --)"},
      {{"shell", "Shell.so"}, "unexpected argument 'Shell.so' (image options go after --)"},
      {{"run", "A.so", "--image", "B.so"}, "unknown option '--image' for 'run'"},
      {{"shell", "--fs"}, "--fs needs a value"},
      {{"shell", "--fs", "a,size=64X"}, "--fs a,size=64X: 'size=64X' is not a byte count such as 64M"},
      {{"shell", "--fs", "a,free="}, "--fs a,free=: 'free=' is not a byte count such as 64M"},
  };
  for (const auto &Case : Cases) {
    RunnerOptions Options;
    std::string Error;
    EXPECT_FALSE(ParseRunnerArguments(Case.Arguments, Options, Error));
    EXPECT_EQ(Error, Case.Error);
  }
  // --help is accepted without a command, although an empty command line is refused.
  RunnerOptions Options;
  std::string Error;
  EXPECT_TRUE(ParseRunnerArguments(std::vector<std::string>{"--help"}, Options, Error));
  EXPECT_TRUE(Options.Help);
}

}  // namespace
}  // namespace host
