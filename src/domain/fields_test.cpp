// Trimming, control characters and length limits of typed texts.
#include "domain/fields.hpp"

#include <gtest/gtest.h>

#include "core/message.hpp"

namespace tessarine::domain {
namespace {

TEST(FieldsTest, TrimSpaceAsTheBrowserTrims) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"Ann", "Ann"},
      {"  Ann Lee \t\r\n", "Ann Lee"},
      {"\v\fAnn\v\f", "Ann"},
      {"\u00A0Ann\u00A0", "Ann"},                    // no-break space
      {"\u3000\u2003Ann\u2028\u2029\uFEFF", "Ann"},  // ideographic, em space, separators, BOM
      {"\u200BAnn", "\u200BAnn"},                    // zero-width space is not white space
      {"Zoë  ", "Zoë"},
      {"  日本  ", "日本"},
      {" a b ", "a b"},
      {"\xff ", "\xff"},  // a stray byte ends the trimming, is kept
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(FieldsTest, ControlCharactersAndCharacterCounts) {
  struct Case {
    std::string in;
    bool control;
    size_t chars;
  };
  const Case cases[] = {
      {"plain@example.com", false, 17},
      {std::string("a\0b", 3), true, 3},
      {"a\tb", true, 3},
      {"a\nb", true, 3},
      {"a\x1f", true, 2},
      {"a\x7f", true, 2},
      {"a\u0085b", true, 3},  // NEL, a C1 control
      {"a\u009fb", true, 3},
      {"a\u00a0b", false, 3},  // no-break space: not a control
      {"Zoë", false, 3},
      {"日本語", false, 3},
      {"😀", false, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlChar(c.in), c.control) << c.in;
    EXPECT_EQ(CharCount(c.in), c.chars) << c.in;
  }
}

std::string refusal(std::string_view text, size_t max) {
  try {
    CleanName(text, max, "name");
  } catch (const core::ApiError& e) {
    return e.message().Code + " " + e.message().Msg;
  }
  return "";
}

TEST(FieldsTest, CleanNameTrimsAndRefusesWithTheFieldNamed) {
  EXPECT_EQ(CleanName("  Ann  ", 100, "name"), "Ann");
  EXPECT_EQ(CleanName("   ", 100, "name"), "");  // the caller's own "required" message
  EXPECT_EQ(CleanName(std::string(100, 'a'), 100, "name"), std::string(100, 'a'));
  EXPECT_EQ(CleanName(" " + std::string(100, 'a') + " ", 100, "name"), std::string(100, 'a'));
  std::string hundredWide;
  for (int i = 0; i < 100; ++i) hundredWide += "é";  // 200 bytes, 100 characters
  EXPECT_EQ(CleanName(hundredWide, 100, "name"), hundredWide);

  EXPECT_EQ(refusal(std::string(101, 'a'), 100), "invalid_input Invalid input (name)");
  EXPECT_EQ(refusal(hundredWide + "é", 100), "invalid_input Invalid input (name)");
  EXPECT_EQ(refusal(std::string("An\0n", 4), 100), "invalid_input Invalid input (name)");
  EXPECT_EQ(refusal("An\tn", 100), "invalid_input Invalid input (name)");
  EXPECT_EQ(refusal("Ann\n", 100), "");  // a line end at the edge is trimmed away

  // Record names are trimmed and bounded the same way; only account names refuse controls.
  EXPECT_EQ(TrimmedText("  Q3\tplan ", 100, "name"), "Q3\tplan");
  EXPECT_THROW(TrimmedText(std::string(101, 'a'), 100, "name"), core::ApiError);
}

}  // namespace
}  // namespace tessarine::domain
