// Containment in a folder: by the text, and once links are followed, on a real folder.
#include "common/path.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qm::path::Inside;
using qm::path::lexically_inside;
using qm::path::resolve_inside;

TEST(Path, LexicallyInside) {
  struct Case {
    const char *root, *path;
    bool self_or_below, strictly_below;
  } cases[] = {
      {"/data", "/data", true, false},
      {"/data", "/data/", true, false},
      {"/data/", "/data", true, false},
      {"/data", "/data/a", true, true},
      {"/data/", "/data/a/b", true, true},
      {"/data", "/data/a/", true, true},
      {"/data", "/data-old/a", false, false},
      {"/data", "/dat", false, false},
      {"/data", "/", false, false},
      {"/data", "/other/data/a", false, false},
      {"/data", "data/a", false, false},        // relative against absolute
      {"/data", "", false, false},              // empty
      {"/data", "/data/../etc", true, true},    // the text alone: ".." is a name here
      {"/data/a", "/data/./a/b", false, false}, // "." too
      {"data", "data/a", true, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lexically_inside(c.root, c.path), c.self_or_below) << c.root << " " << c.path;
    EXPECT_EQ(lexically_inside(c.root, c.path, Inside::strictly_below), c.strictly_below) << c.root << " " << c.path;
  }
}

class ResolvedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-path-XXXXXX";
    top = mkdtemp(tmpl);
    root = top / "data";
    fs::create_directories(root / "sub");
    fs::create_directories(top / "outside");
    std::ofstream(root / "sub" / "file") << "x";
    std::ofstream(top / "outside" / "secret") << "x";
    fs::create_symlink(top / "outside", root / "out");             // a link that leads out
    fs::create_symlink(root / "sub", root / "in");                 // a link that stays in
    fs::create_symlink(top / "outside" / "secret", root / "leak"); // a file link out
    fs::create_symlink("loop", root / "loop");                     // a link to itself
    fs::create_symlink(root, top / "alias");                       // the folder through a link
  }
  void TearDown() override { fs::remove_all(top); }
  fs::path top, root;
};

TEST_F(ResolvedPath, FollowsLinksBeforeTheCheck) {
  struct Case {
    fs::path path;
    std::optional<fs::path> self_or_below;
    bool strictly_below;
  };
  const Case cases[] = {
      {root / "sub/file", root / "sub/file", true},
      {root / "sub/missing/deeper", root / "sub/missing/deeper", true}, // the missing part as written
      {root / "in/file", root / "sub/file", true},
      {root / "sub/../sub/file", root / "sub/file", true},
      {root, root, false},
      {root / "sub/..", root, false},
      {root / "..", std::nullopt, false},
      {root / "../outside/secret", std::nullopt, false},
      {root / "out/secret", std::nullopt, false},
      {root / "leak", std::nullopt, false},
      {root / "out/missing", std::nullopt, false},
      {top / "alias/sub/file", root / "sub/file", true},
      {"/etc/passwd", std::nullopt, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.string());
    std::error_code ec;
    EXPECT_EQ(resolve_inside(root, c.path, ec), c.self_or_below);
    EXPECT_FALSE(ec);
    EXPECT_EQ(resolve_inside(root, c.path, ec, {.inside = Inside::strictly_below}).has_value(), c.strictly_below);
    EXPECT_FALSE(ec);
  }
  // The folder itself may be named through a link.
  std::error_code ec;
  EXPECT_EQ(resolve_inside(top / "alias", root / "sub/file", ec), root / "sub/file");
}

TEST_F(ResolvedPath, TheLastLinkCanBeLeftUnfollowed) {
  std::error_code ec;
  EXPECT_EQ(resolve_inside(root, root / "out", ec), std::nullopt);
  EXPECT_EQ(resolve_inside(root, root / "out", ec, {.follow_last = false}), root / "out");
  EXPECT_EQ(resolve_inside(root, root / "leak", ec, {.follow_last = false}), root / "leak");
  EXPECT_EQ(resolve_inside(root, root / "out/secret", ec, {.follow_last = false}), std::nullopt);
  EXPECT_EQ(resolve_inside(root, root / "in", ec, {.follow_last = false}), root / "in");
}

TEST_F(ResolvedPath, UnresolvableLinksAreRefusedOrComparedAsWritten) {
  std::error_code ec;
  EXPECT_EQ(resolve_inside(root, root / "loop/x", ec), std::nullopt);
  EXPECT_TRUE(ec) << "a loop is an error, not a path outside";
  EXPECT_EQ(resolve_inside(root, root / "loop/./x", ec, {.lexical_fallback = true}), root / "loop/x");
  EXPECT_FALSE(ec);
  EXPECT_EQ(resolve_inside(root, top / "outside/../data/loop/x", ec, {.lexical_fallback = true}), root / "loop/x");
}

} // namespace
