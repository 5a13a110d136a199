/*
 * Runs locale_name_is_utf8 over a table of locale names and prints the name whose answer is wrong.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "platform/console.hpp"

namespace annotate::platform {
namespace {

struct LocaleName {
    std::string_view name;
    bool utf8;
};

TEST(LocaleNameIsUtf8, ReadsTheCharacterSetAfterTheDot)
{
    // Letter case, hyphen and underscore make no difference and an @ modifier is passed over, but
    // the whole character set must match: utf8x is refused. A bare UTF-8 counts without a dot.
    const LocaleName names[] = {
        {"C.UTF-8", true},         {"C.utf8", true},          {"ja_JP.UTF-8", true},
        {"de_DE.utf-8@euro", true}, {"en_US.UTF_8", true},     {"C", false},
        {"POSIX", false},          {"", false},               {"ja_JP.SJIS", false},
        {"ja_JP.eucJP", false},    {"en_US.ISO-8859-1", false}, {"de_DE@euro", false},
        {"UTF-8", true},          {"xx.UTF-16", false},      {"xx.utf8x", false},
    };
    for (const LocaleName& locale : names) {
        EXPECT_EQ(locale_name_is_utf8(locale.name), locale.utf8) << locale.name;
    }
}

}  // namespace
}  // namespace annotate::platform
