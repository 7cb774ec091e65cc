#pragma once
// A command called as the page calls it: through the dispatcher, its answer awaited.
#include <memory>
#include <string>

#include "app/dispatch.hpp"
#include "support/app_fixture.hpp"

namespace qm::testing {

inline std::shared_ptr<RecordingReply> call_command(shell::App &app, const std::string &name,
                                                    nlohmann::json args = nlohmann::json::object()) {
  auto reply = std::make_shared<RecordingReply>();
  shell::Invocation inv{name, std::move(args), nullptr, reply};
  EXPECT_TRUE(dispatch_command(app, inv)) << name;
  EXPECT_TRUE(reply->wait()) << name;
  return reply;
}

} // namespace qm::testing
