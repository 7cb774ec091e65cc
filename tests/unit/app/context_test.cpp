/*
 * Builds the application context through the thread runner and compares the result with fixed
 * values, so a change to the configuration shows up here and has to be made in both places. The
 * same runner is then given builders of the test's own, to see which thread and stack they get and
 * how a builder that throws or returns null reaches the caller. The reading of title bar styles is
 * tested apart, without a context.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "app/run.hpp"

#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Context, TheMainWindowRecord) {
  auto ctx = qm::build_context_on_thread(qm::config::build_context);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->identity.version.to_string(), "0.1.2");
  EXPECT_EQ(ctx->identity.identifier, "com.marovex.quillmar.desktop");
  EXPECT_EQ(ctx->identity.description.size(), 70u);
  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto *w = ctx->config.window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->min_width, 900);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_TRUE(w->center && w->transparent && w->hidden_title);
  // Both flags have to be false: the expectation on the joined value fails as soon as one of them
  // is set.
  EXPECT_FALSE(w->create || w->drag_drop_enabled);
  EXPECT_EQ(w->title_bar_style, qm::config::TitleBarStyle::Overlay);
  EXPECT_EQ(ctx->config.security.asset_protocol_scope, std::vector<std::string>{"$APPDATA/downloads/**"});
  EXPECT_FALSE(ctx->config.security.csp);
  EXPECT_EQ(ctx->config.plugins["deep-link"]["desktop"]["schemes"], nlohmann::ordered_json::array({"quillmar"}));
  EXPECT_EQ(qm::config::updater_pubkey(ctx->config).size(), 152u);
  EXPECT_TRUE(qm::config::updater_endpoint(ctx->config).ends_with("/quillmar/latest.json"));
  // With four bytes to a pixel, 4096 bytes at a width of 32 leave a height of 32 (32 x 32 x 4).
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx->default_window_icon.width, 32u);
}

TEST(Context, TitleBarStyleReadCaseInsensitively) {
  using qm::config::TitleBarStyle;
  EXPECT_EQ(qm::config::parse_title_bar_style("OVERLAY"), TitleBarStyle::Overlay);
  EXPECT_EQ(qm::config::parse_title_bar_style("Transparent"), TitleBarStyle::Transparent);
  EXPECT_EQ(qm::config::parse_title_bar_style("visible"), TitleBarStyle::Visible);
  // A word that names no style is not an error but falls back to Visible.
  EXPECT_EQ(qm::config::parse_title_bar_style("sideways"), TitleBarStyle::Visible);
}

TEST(Context, TheBuilderRunsOnItsOwnThreadWithAnEightMegabyteStack) {
  size_t stack = 0;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  // The builder writes to the caller's locals by reference. That works because the call hands back
  // the builder's own result, and so returns after the builder has finished.
  auto ctx = qm::build_context_on_thread([&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, where a freshly initialised attribute object
    // would give the defaults. The call fills `attr` with storage of its own, hence the destroy
    // below.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return qm::config::build_context();
  });
  EXPECT_TRUE(ctx);
  EXPECT_TRUE(other_thread);
  // A lower bound and not an equality, as the system may give a thread more than was asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// A thrown exception and a null result both reach the caller as a runtime_error with the same
// opening words; the part after the colon tells them apart.
TEST(Context, AFailingBuilderIsReportedWithTheLineThatSaysWhy) {
  for (const auto &[builder, line] :
       std::vector<std::pair<std::function<std::unique_ptr<qm::config::AppContext>()>, std::string>>{
           {[]() -> std::unique_ptr<qm::config::AppContext> { throw std::runtime_error("broken table"); },
            "the generated application context panicked during its creation: broken table"},
           {[]() -> std::unique_ptr<qm::config::AppContext> { return nullptr; },
            "the generated application context panicked during its creation: no context was built"},
       }) {
    try {
      qm::build_context_on_thread(builder);
      // Reached when the call returns normally, which would otherwise let the case pass without
      // comparing anything.
      ADD_FAILURE() << "no failure for " << line;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(e.what(), line);
    }
  }
}

} // namespace
