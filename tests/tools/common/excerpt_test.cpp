#include "common/excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace tova::common {
namespace {

TEST(Excerpt, ShortTextIsShownWholeAndLongTextCutWithItsLength) {
  EXPECT_EQ(quoted_excerpt("abc"), "'abc'");
  const std::string forty(40, 'a');
  EXPECT_EQ(quoted_excerpt(forty), "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'");
  EXPECT_EQ(quoted_excerpt(forty + "a"), "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'... (41 bytes)");
  EXPECT_EQ(cut_to("abcdef", 3), "abc...");
  EXPECT_EQ(cut_to("abc", 3), "abc");
}

TEST(Excerpt, ControlBytesAreEscapedAndUtf8IsNotSplit) {
  EXPECT_EQ(quoted_excerpt(std::string("a\0b\x1b[2J\x7f", 8)), "'a\\x00b\\x1b[2J\\x7f'");
  // "é" is two bytes: a cut at 2 would split the second "é".
  EXPECT_EQ(cut_to("a\xc3\xa9\xc3\xa9", 2), "a...");
  EXPECT_EQ(cut_to("a\xc3\xa9\xc3\xa9", 3), "a\xc3\xa9...");
}

}  // namespace
}  // namespace tova::common
