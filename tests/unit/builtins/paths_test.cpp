/*
 * Checks path functions that work on text, from taking one path apart to joining and resolving
 * several. The working directory is handed to resolve() as an argument, so the results do not
 * depend on where the tests run.
 */
#include <gtest/gtest.h>

#include "builtins/bodies.hpp"

namespace {

namespace paths = qm::shell::builtins::paths;

// One path with the result expected from each of four functions. Only normalize() tidies:
// "a/./b/../c/" becomes "a/c", while its dir stays "a/./b/..".
struct PathCase {
  const char *path;
  const char *normalized, *dir, *base, *ext;
};

TEST(BuiltinPaths, SingleComponentOperations) {
  const PathCase cases[] = {
      {"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt"},
      {"a/./b/../c/", "a/c", "a/./b/..", "c", ""},
      {"/", "/", "/", "", ""},
      {"", ".", ".", "", ""},
      {"file", "file", ".", "file", ""},
      {"/x//y///", "/x/y", "/x", "y", ""},
      {".bashrc", ".bashrc", ".", ".bashrc", ""},
      {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz"},
      {"../../up", "../../up", "../..", "up", ""},
      {"/../a", "/a", "/..", "a", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::normalize(c.path), c.normalized);
    EXPECT_EQ(paths::dirname(c.path), c.dir);
    EXPECT_EQ(paths::basename(c.path), c.base);
    EXPECT_EQ(paths::extname(c.path), c.ext);
  }
  EXPECT_EQ(paths::basename("/a/song.flac", ".flac"), "song");
  // A suffix that is the whole name is kept, so the result is not empty.
  EXPECT_EQ(paths::basename("/a/.flac", ".flac"), ".flac");
  EXPECT_TRUE(paths::is_absolute("/a"));
  EXPECT_FALSE(paths::is_absolute("a/b"));
  EXPECT_FALSE(paths::is_absolute(""));
}

TEST(BuiltinPaths, JoinAndResolve) {
  EXPECT_EQ(paths::join({"a", "b/../c", "d.txt"}), "a/c/d.txt");
  EXPECT_EQ(paths::join({"/a", "", "/b"}), "/a/b");
  EXPECT_EQ(paths::join({}), ".");
  EXPECT_EQ(paths::join({"a", ".."}), ".");
  // An absolute part starts over, so "a" and "/cwd" drop out; join() above keeps "/a" in front of
  // "/b".
  EXPECT_EQ(paths::resolve({"a", "/b", "c"}, "/cwd"), "/b/c");
  EXPECT_EQ(paths::resolve({"a", "../b"}, "/cwd/x"), "/cwd/x/b");
  EXPECT_EQ(paths::resolve({}, "/cwd"), "/cwd");
  EXPECT_EQ(paths::resolve({"/a/../../.."}, "/cwd"), "/");
}

} // namespace
