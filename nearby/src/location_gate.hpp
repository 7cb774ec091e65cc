#pragma once
// Makes sure the system has been asked for the location authorisation before a Wi-Fi join, and
// holds the joins while that question is open: at most 60 s, then they run whatever the
// answer. The platform's part is an authoriser; this machine's answers "authorised" at once,
// because Linux has no location permission. Used on one queue only (the bridge's gate queue),
// so it needs no lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qlm::nearby {

enum class LocationAuthorisation { notDetermined, authorised, denied, restricted };

class LocationAuthoriser {
 public:
  virtual ~LocationAuthoriser() = default;
  virtual LocationAuthorisation status() = 0;
  // Puts the question to the user; the answer arrives as LocationGate::authorisationChanged.
  virtual void requestWhenInUse() = 0;
};

// The authoriser of a system without location permissions.
class SystemLocationAuthoriser : public LocationAuthoriser {
 public:
  LocationAuthorisation status() override { return LocationAuthorisation::authorised; }
  void requestWhenInUse() override {}
};

class LocationGate {
 public:
  using Action = std::function<void()>;
  // Runs the function on the gate's queue after the delay.
  using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  // Makes the authoriser on first use, with the gate to tell its answers to.
  using MakeAuthoriser = std::function<std::unique_ptr<LocationAuthoriser>(LocationGate &)>;

  static constexpr std::chrono::milliseconds kWaitLimit{60'000};

  LocationGate(MakeAuthoriser makeAuthoriser, Schedule schedule)
      : makeAuthoriser_(std::move(makeAuthoriser)), schedule_(std::move(schedule)) {}

  // Runs the action now when the question is settled, else once it is or the wait limit ends.
  void whenAuthorized(Action action);
  // Runs every waiting action in the order they came.
  void flush();
  // The authoriser's answer changed.
  void authorisationChanged();

  int64_t round() const { return round_; }
  size_t waiting() const { return waiters_.size(); }

 private:
  MakeAuthoriser makeAuthoriser_;
  Schedule schedule_;
  std::unique_ptr<LocationAuthoriser> manager_;
  std::vector<Action> waiters_;
  // Moves on with every question and every flush, so that a late time-out knows its question
  // has been settled already.
  int64_t round_ = 0;
};

} // namespace qlm::nearby
