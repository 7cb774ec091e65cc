#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace qlm::nearby {

// Where the components report their events; the bridge turns them into texts for the shell.
class NearbyEventSink {
 public:
  virtual ~NearbyEventSink() = default;
  // Any thread; the body is an object.
  virtual void send(const std::string &event, nlohmann::json body) = 0;
};

} // namespace qlm::nearby
