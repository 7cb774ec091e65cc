// The saved window state's file: numbers at the edges of an int are restored, and a number
// beyond them refuses the file (as a value of the wrong type does) instead of converting it.
#include <climits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/gtk/plugins.hpp"

namespace {

using qm::shell::WindowStatePlugin;

TEST(WindowStateFile, NumbersAnIntHoldsAndNumbersBeyond) {
  auto s = WindowStatePlugin::parse(R"({"main":{"width":2147483647,"height":1.9,"x":-2147483648,"y":-2147483648.5}})")
               .at("main");
  EXPECT_EQ(s.width, INT_MAX);
  EXPECT_EQ(s.height, 1);
  EXPECT_TRUE(s.has_position);
  EXPECT_EQ(s.x, INT_MIN);
  EXPECT_EQ(s.y, INT_MIN);

  for (const char *text :
       {R"({"main":{"width":1e10}})", R"({"main":{"height":-3e9}})", R"({"main":{"x":2147483648,"y":0}})",
        R"({"main":{"x":0,"y":-2147483649}})", R"({"main":{"width":18446744073709551615}})"})
    EXPECT_THROW(WindowStatePlugin::parse(text), std::out_of_range) << text;
}

} // namespace
