// Opening libmpv at run time: a library that is missing or lacks a function is an error that
// names it, and the calls of the player reach the real library.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <mpv/client.h>

#include "player/libmpv.hpp"

namespace {

std::string load_error(const std::string &file) {
  try {
    qm::libmpv::check(file);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "<loaded>";
}

TEST(Libmpv, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  struct Case {
    std::string file;
    std::string error_part;
  } cases[] = {
      {"/nonexistent/libmpv.so.2",
       "libmpv could not be loaded: /nonexistent/libmpv.so.2: cannot open shared object file"},
      // A real library, but not libmpv: the first function looked for is missing.
      {"libc.so.6", "libmpv could not be loaded: libc.so.6 has no mpv_error_string"},
      {"libmpv.so.2", "<loaded>"},
  };
  for (const auto &c : cases) EXPECT_NE(load_error(c.file).find(c.error_part), std::string::npos) << load_error(c.file);
}

TEST(Libmpv, CallsReachTheLibraryOnceItIsOpen) {
  EXPECT_TRUE(qm::libmpv::available());
  qm::libmpv::load();
  qm::libmpv::load();
  EXPECT_STREQ(mpv_error_string(MPV_ERROR_PROPERTY_NOT_FOUND), "property not found");
  mpv_handle *h = mpv_create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(mpv_initialize(h), 0);
  char *version = mpv_get_property_string(h, "mpv-version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version).rfind("mpv ", 0), 0u) << version;
  mpv_free(version);
  mpv_terminate_destroy(h);
}

} // namespace
