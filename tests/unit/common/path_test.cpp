// Containment in a folder: by the text, and once links are followed, on a real folder.
#include "common/path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qm::path::Inside;
using qm::path::lexically_inside;
using qm::path::open_beneath;
using qm::path::resolve_inside;
using qm::path::Walk;

// Compares whole names, not characters: `/data-old/a` begins with the text `/data` but its first
// folder is another one. A slash at the end of either path makes no difference.
TEST(Path, LexicallyInside) {
  struct Case {
    const char *root, *path;
    // The two modes differ only where the path is the root itself.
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

// Builds a fresh folder for each test, with links that stay inside `root`, lead out of it or never
// resolve. `root` lies one level below `top`, so a path that climbs out still lands among the
// test's own files.
class ResolvedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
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
    // A relative target is looked up from the link's own folder, so this name leads back to
    // itself.
    fs::create_symlink("loop", root / "loop");                     // a link to itself
    fs::create_symlink(root, top / "alias");                       // the folder through a link
  }
  // Removes the links themselves without following them.
  void TearDown() override { fs::remove_all(top); }
  fs::path top, root;
};

TEST_F(ResolvedPath, FollowsLinksBeforeTheCheck) {
  struct Case {
    fs::path path;
    // The resolved path, or nothing when it ends up outside. Being outside is an answer and not an
    // error, so `ec` must stay clear in either case.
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
  // Links are followed before `..` is applied and before the comparison, so a path is judged by
  // where it ends. `in/file` comes back as `sub/file`, and `out/missing` is refused although its
  // last part does not exist.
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

// With `follow_last` off the final name is kept as written, so a link that leads out can itself be
// named, for instance to act on the link and not its target. Links earlier on the way are still
// followed, which is why `out/secret` stays refused.
TEST_F(ResolvedPath, TheLastLinkCanBeLeftUnfollowed) {
  std::error_code ec;
  EXPECT_EQ(resolve_inside(root, root / "out", ec), std::nullopt);
  EXPECT_EQ(resolve_inside(root, root / "out", ec, {.follow_last = false}), root / "out");
  EXPECT_EQ(resolve_inside(root, root / "leak", ec, {.follow_last = false}), root / "leak");
  EXPECT_EQ(resolve_inside(root, root / "out/secret", ec, {.follow_last = false}), std::nullopt);
  EXPECT_EQ(resolve_inside(root, root / "in", ec, {.follow_last = false}), root / "in");
}

// A looping link cannot be resolved, so by default the answer is empty and `ec` is set. With
// `lexical_fallback` the path is compared by its text after tidying: `loop/./x` becomes `loop/x`,
// and `outside/../data/loop/x` drops the first two names and lands below `root`.
TEST_F(ResolvedPath, UnresolvableLinksAreRefusedOrComparedAsWritten) {
  std::error_code ec;
  EXPECT_EQ(resolve_inside(root, root / "loop/x", ec), std::nullopt);
  EXPECT_TRUE(ec) << "a loop is an error, not a path outside";
  EXPECT_EQ(resolve_inside(root, root / "loop/./x", ec, {.lexical_fallback = true}), root / "loop/x");
  EXPECT_FALSE(ec);
  EXPECT_EQ(resolve_inside(root, top / "outside/../data/loop/x", ec, {.lexical_fallback = true}), root / "loop/x");
}

// Both ways of opening below a folder give the same answers: plain names open, a link anywhere
// on the way or a name that could climb out does not.
TEST_F(ResolvedPath, OpensBelowAFolderWithoutFollowingLinks) {
  // Replaces the one-byte content from `SetUp`, so that the read below can recognise this file.
  std::ofstream(root / "sub" / "file") << "inside";
  // `O_PATH` gives a handle that only marks the place in the file system, which is enough to start
  // a walk from.
  qm::UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  struct Case {
    const char *relative;
    // ELOOP stands for a link anywhere in the path, even `in`, which stays inside. EXDEV stands
    // for a name that is not plain: empty, absolute, or with `.`, `..`, a doubled slash or one at
    // the end. `sub/../sub/file` would end up inside and is refused all the same.
    int err; // 0: opens
  } cases[] = {
      {"sub/file", 0},
      {"sub", 0},
      {"in/file", ELOOP},
      {"leak", ELOOP},
      {"out/secret", ELOOP},
      {"loop/x", ELOOP},
      {"missing", ENOENT},
      {"sub/file/x", ENOTDIR},
      {"", EXDEV},
      {"/etc/passwd", EXDEV},
      {"../data/sub/file", EXDEV},
      {"sub/../sub/file", EXDEV},
      {"./sub/file", EXDEV},
      {"sub//file", EXDEV},
      {"sub/file/", EXDEV},
  };
  // Both walks go through the same table, so a difference in result or error number between them
  // fails a row.
  for (Walk walk : {Walk::kernel_if_able, Walk::by_part}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (walk == Walk::by_part ? " by part" : " by kernel"));
      std::error_code ec;
      qm::UniqueFd fd = open_beneath(dir.get(), c.relative, O_RDONLY, ec, walk);
      EXPECT_EQ(static_cast<bool>(fd), c.err == 0);
      EXPECT_EQ(ec.value(), c.err) << ec.message();
      // `sub` opens too, but it is a folder and has no bytes to read.
      if (fd && std::string_view(c.relative) == "sub/file") {
        // Filled with zeros and longer than the six bytes expected, so the text is terminated for
        // the comparison.
        char got[16] = {};
        EXPECT_EQ(::pread(fd.get(), got, sizeof got, 0), 6);
        EXPECT_STREQ(got, "inside");
      }
    }
  }
}

// A folder on the way swapped for a link that leads out while the opens run: each opens the
// file inside or nothing, whichever way it walks.
TEST_F(ResolvedPath, AFolderSwappedForALinkOpensNothingOutside) {
  std::ofstream(root / "sub" / "file") << "inside";
  // Has the same name as the file inside, so an open that followed the swapped link would succeed
  // and be recognised by its text.
  std::ofstream(top / "outside" / "file") << "OUTSIDE";
  qm::UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Stops before the thread starts. Once it runs, the checks are all `EXPECT`, because leaving the
  // test early would destroy a thread that was not joined and end the program.
  ASSERT_TRUE(dir);
  std::atomic<bool> done{false};
  // Trades the names `sub` and `out` over and over. The exchange is atomic, so at each moment
  // `sub` is either the real folder or the link, without a gap in which it is missing.
  std::thread swapper([&] {
    while (!done) ::renameat2(AT_FDCWD, (root / "sub").c_str(), AT_FDCWD, (root / "out").c_str(), RENAME_EXCHANGE);
  });
  for (Walk walk : {Walk::kernel_if_able, Walk::by_part}) {
    int inside = 0, outside = 0, refused = 0;
    // Many tries for each walk, since a single open would rarely meet the moment of a swap.
    for (int i = 0; i < 3000; ++i) {
      std::error_code ec;
      qm::UniqueFd fd = open_beneath(dir.get(), "sub/file", O_RDONLY, ec, walk);
      if (!fd) {
        // A refusal is a fair result while the names change, but only with an error that the swap
        // can explain.
        EXPECT_TRUE(ec.value() == ELOOP || ec.value() == ENOENT || ec.value() == ENOTDIR) << ec.message();
        ++refused;
        continue;
      }
      // One byte is held back from the read, so the text always ends in a zero. `OUTSIDE` has
      // seven bytes and would fail the length check as well as being counted.
      char got[8] = {};
      EXPECT_EQ(::pread(fd.get(), got, sizeof got - 1, 0), 6);
      (std::string_view(got) == "inside" ? inside : outside) += 1;
    }
    // Only the outside count is judged; the other two depend on timing and are printed to show how
    // the run went.
    EXPECT_EQ(outside, 0) << (walk == Walk::by_part ? "by part: " : "by kernel: ") << inside << " inside, " << refused
                          << " refused";
  }
  // Must come before the join, or the swapping loop would never end. The join in turn must come
  // before the locals go and `TearDown` removes the folder, as the thread uses both.
  done = true;
  swapper.join();
}

} // namespace
