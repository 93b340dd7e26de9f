// The result type every part hands its failures back in: a reason passed on across types keeps
// its words, and context goes in front of a failure only.
#include "pc/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

pc::Result<int> parsed(const std::string& text) {
    if (text.empty()) return pc::fail("nothing to read");
    return std::stoi(text);
}

pc::Result<std::string> doubled(const std::string& text) {
    const auto n = parsed(text);
    if (!n) return n.failure();
    return std::to_string(*n * 2);
}

pc::Result<void> checked(const std::string& text) {
    if (auto r = doubled(text); !r) return std::move(r).context("--count: ").failure();
    return {};
}

TEST(Result, ReasonsPassOnWithTheirContextInFront) {
    EXPECT_EQ(doubled("21").value(), "42");
    EXPECT_EQ(doubled("").why(), "nothing to read");
    EXPECT_TRUE(checked("1").ok());
    EXPECT_EQ(checked("").why(), "--count: nothing to read");
    EXPECT_EQ(parsed("7").context("unused: ").value(), 7);
    EXPECT_EQ(pc::Result<void>(pc::fail("full")).context("A: ").why(), "A: full");
    EXPECT_EQ(parsed("").value_or(-1), -1);
}

}  // namespace
