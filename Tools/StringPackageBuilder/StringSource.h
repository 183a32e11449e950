// The string source files of the images, and the HII string packages and
// generated C++ that the builder makes from them.
//
// A source file is UTF-8 text, read line by line. '#' starts a comment that
// runs to the end of the line (outside quotes). The lines are:
//
//   language en-US               a language, one line each, in package order
//   language-name STR_LANGUAGE   optional: the string that names each
//                                language in its own package (the package
//                                header's LanguageName)
//   string STR_NAME              a string; "= 0x0102" or "= 258" after the
//   string STR_NAME = 0x0102     name fixes its id, else it takes the lowest
//                                id no other string has, in file order
//   en-US "text"                 the string's text in one language; the
//     "more text"                quoted texts that follow on their own lines
//                                are appended to it
//
// Texts are in double quotes with the escapes \\ \" \n \r \t and \uXXXX (a
// UCS-2 code unit). A string may leave a language out: that language's
// package then skips its id. Ids run from 1 to 0xFFFF.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct SourceString {
  std::string Name;
  uint16_t Id = 0;
  bool FixedId = false;
  int Line = 0;
  std::map<std::string, std::u16string> Texts;  // by language
};

struct StringSource {
  std::vector<std::string> Languages;
  std::string LanguageNameString;  // empty when none
  std::vector<SourceString> Strings;
};

// Reads a source file's text; false with "LINE: reason" in Error.
bool ParseStringSource(const std::string &Text, StringSource *Out, std::string *Error);

// The string packages of every language, one after another, as they go
// into a package list; empty when a package would pass the 24-bit length
// of the package format.
std::vector<uint8_t> BuildStringPackages(const StringSource &Source);

// The generated source file: the packages as one package array (a 32-bit
// length that counts itself, then the package bytes) named Symbol.
std::string GenerateSource(const StringSource &Source, const std::string &Symbol, const std::string &HeaderName,
                           const std::string &InputName);
// The generated header: the array's declaration and one #define per string
// id.
std::string GenerateHeader(const StringSource &Source, const std::string &Symbol, const std::string &InputName);

}  // namespace tools
