// Windows' arguments in UTF-8: every character as its bytes, worked by hand from the
// encodings, and a lone surrogate refused wherever it stands.
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Runs Utf8FromUtf16 over a table of UTF-16 inputs and compares each result with the exact UTF-8
// bytes, or with nullopt where the text must be refused.
struct Case {
  const char* what;
  std::u16string text;
  // An empty string and nullopt mean different things: empty input converts to an empty string, a
  // refusal gives no string at all.
  std::optional<std::string> utf8;
};

TEST(Utf8FromUtf16, EachCharacterItsBytesAndALoneSurrogateRefused) {
  const Case cases[] = {
      {"nothing", u"", std::string()},
      {"ASCII", u"a.bin", std::string("a.bin")},
      {"two bytes", u"d\u00e9j\u00e0", std::string("d\xC3\xA9j\xC3\xA0")},
      {"three bytes", u"\u30ed\uFFFD", std::string("\xE3\x83\xAD\xEF\xBF\xBD")},
      {"the last of two bytes, the first of three", u"\u07FF\u0800",
       std::string("\xDF\xBF\xE0\xA0\x80")},
      {"a pair", u"x\U0001F600y", std::string("x\xF0\x9F\x98\x80y")},
      {"the last character", u"\U0010FFFF", std::string("\xF4\x8F\xBF\xBF")},
      {"a first half alone", std::u16string(u"a") + char16_t(0xD800) + u".bin", std::nullopt},
      {"a first half at the end", std::u16string(u"a") + char16_t(0xDBFF), std::nullopt},
      {"a second half alone", std::u16string(u"a") + char16_t(0xDC00) + u"b", std::nullopt},
      {"two first halves", std::u16string() + char16_t(0xD800) + char16_t(0xD800), std::nullopt},
      {"the halves the wrong way round", std::u16string() + char16_t(0xDC00) + char16_t(0xD800),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8FromUtf16(c.text.data(), c.text.size()), c.utf8) << c.what;
  }
}

}  // namespace
