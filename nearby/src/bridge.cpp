/*
 * Runs the commands of a JSON message interface and sends replies and events back through one C
 * callback. handleCall() parses a message and runCommand() dispatches it to the session core,
 * Bluetooth or Wi-Fi; a value it returns is answered at once, while an empty optional means that a
 * callback answers later with the same id. Components report events through send(), which leaves
 * by the same postMessage(). The page may choose its own socket ids, so two maps translate them to
 * and from native ones. lock_ guards these maps and both C function pointers, which are called
 * after it is released.
 */
#include "bridge.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include <asio/steady_timer.hpp>

#include "common/json_args.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "text.hpp"

namespace qlm::nearby {

using nlohmann::json;

namespace {

using qm::CommandError;
namespace args_of = qm::json_args;

// The argument readers: i counts from 0, the messages from 1, and an argument that is missing
// reads as one of the wrong type: "Argument 2 must be a string."
args_of::Reader positional(const json &args, const std::string &what) {
  // The slot is read as an index, which is what the readers below pass. The same text serves for a
  // missing argument and for one of the wrong type.
  auto text = [what](const args_of::Slot &slot) {
    return "Argument " + std::to_string(std::get<size_t>(slot) + 1) + " must be " + what + ".";
  };
  return args_of::Reader(args, {text, [text](const args_of::Slot &slot, const std::string &) { return text(slot); }});
}

std::string stringArg(const json &args, size_t i) {
  return positional(args, "a string").get(i, [](const json &v) { return args_of::string(v); });
}

const json &objectArg(const json &args, size_t i) {
  return positional(args, "an object").get(i, [](const json &v) -> const json & { return args_of::object(v); });
}

// Anything but a string is no value.
std::optional<std::string> optionalStringArg(const json &args, size_t i) {
  const json *v = positional(args, "a string").find(i);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Any number, read as a signed integer: fractions truncated, out-of-range values held at the
// ends, booleans as 1 and 0.
int64_t integer(const json &v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // is_number_integer() is true for unsigned values too, so this test has to come first; otherwise
  // a value above the signed maximum would wrap instead of being held at it.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // -2.7 becomes -2. The bounds below are 2^63 and its negative: a double at or beyond them is
    // mapped to the end of the range, since converting one that does not fit is undefined. NaN
    // passes no comparison and is handled before them.
    double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
  }
  args_of::invalid_type(v, "a number");
}

int64_t numberArg(const json &args, size_t i) { return positional(args, "a number").get(i, integer); }

// The JSON library writes NaN and infinities as null without an error. This search through nested
// arrays and objects lets encode() report such a message as a failure instead.
bool allFinite(const json &v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto &item : v)
      if (!allFinite(item)) return false;
  return true;
}

constexpr const char *kLocalNetworkSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";

} // namespace

// Builds the bridge on first use; the static's initialisation runs once even when several threads
// call. The components are created here and not in the constructor because they need a weak
// pointer, which exists only once a shared_ptr owns the bridge.
NearbyBridge &NearbyBridge::shared() {
  // Kept for the whole process: components hold the bridge weakly as their event sink. The
  // owner itself stays reachable, so that a leak check does not take it for a leak.
  static auto *owner = [] {
    auto *bridge = new std::shared_ptr<NearbyBridge>(new NearbyBridge());
    auto &self = **bridge;
    self.location_ = std::make_unique<LocationGate>(
        [](LocationGate &) { return std::make_unique<SystemLocationAuthoriser>(); },
        [&queue = self.gateQueue_](std::chrono::milliseconds delay, std::function<void()> check) {
          // The handler holds the timer itself, which keeps it alive until it fires. A cancelled
          // wait arrives with an error code and skips the check.
          auto timer = std::make_shared<asio::steady_timer>(queue.context(), delay);
          timer->async_wait([timer, check = std::move(check)](std::error_code ec) {
            if (!ec) check();
          });
        });
    self.core_ = std::make_unique<NearbyCore>(std::weak_ptr<NearbyEventSink>(*bridge));
    self.ble_ = std::make_unique<NearbyBle>(std::weak_ptr<NearbyEventSink>(*bridge));
    self.wifi_ = std::make_unique<WifiJoin>(std::weak_ptr<NearbyEventSink>(*bridge));
    return bridge;
  }();
  return **owner;
}

void NearbyBridge::setCallback(qlm_nearby_callback callback) {
  std::lock_guard hold(lock_);
  callback_ = callback;
}

void NearbyBridge::setOpener(qlm_nearby_opener opener) {
  std::lock_guard hold(lock_);
  opener_ = opener;
}

void NearbyBridge::handleCall(std::string_view text) {
  // Parsing without exceptions gives a discarded value for malformed text. That, or a message that
  // is not an object, is logged and gets no reply.
  json call = json::parse(text, nullptr, false);
  if (call.is_discarded() || !call.is_object()) {
    qm::log::plain("[nearby] bad call: " + std::string(text));
    return;
  }
  // The id may be any JSON value and is echoed unchanged; without one the reply carries null. A
  // missing cmd ends as an unknown command, and missing args read as an empty list.
  json id = call.contains("id") ? call["id"] : json(nullptr);
  std::string cmd;
  if (auto it = call.find("cmd"); it != call.end() && it->is_string()) cmd = it->get<std::string>();
  json args = json::array();
  if (auto it = call.find("args"); it != call.end() && it->is_array()) args = *it;
  try {
    // Exceptions thrown while a command runs become an error reply here. Answers that come later
    // are outside this try and report failure through replyError() themselves.
    if (auto value = runCommand(id, cmd, args)) reply(id, std::move(*value));
  } catch (const CommandError &e) {
    replyError(id, e.what());
  } catch (const std::exception &e) {
    replyError(id, e.what());
  }
}

// Returning nullptr and returning std::nullopt differ: the first is a JSON null and is answered at
// once as success, the second sends nothing now. A command that returns std::nullopt must reply
// exactly once from its callback, or the page waits without an answer.
std::optional<json> NearbyBridge::runCommand(const json &id, const std::string &cmd, const json &args) {
  auto &core = *core_;
  if (cmd == "monotonicNow") return nearbyMonotonicMs();
  if (cmd == "startServer") {
    std::string name = stringArg(args, 0);
    const json &txt = objectArg(args, 1);
    // The id and name are captured by value because the result may arrive after this call and its
    // arguments are gone.
    core.startServer(name, txtRecord(txt), [this, id, name](NearbyCore::StartResult result) {
      if (auto *port = std::get_if<uint16_t>(&result)) reply(id, {{"port", *port}, {"service", name}});
      else replyError(id, std::get<std::string>(result));
    });
    return std::nullopt;
  }
  if (cmd == "stopAdvertising") {
    core.stopAdvertising();
    return nullptr;
  }
  if (cmd == "shareFile") {
    std::string urlPath = stringArg(args, 0), filePath = stringArg(args, 1), mimeType = stringArg(args, 2);
    core.share(urlPath, filePath, mimeType);
    return nullptr;
  }
  if (cmd == "unshareAll") {
    core.unshareAll();
    return nullptr;
  }
  if (cmd == "stopServer") {
    core.stopServer();
    return nullptr;
  }
  if (cmd == "startBrowsing") {
    core.startBrowsing();
    return nullptr;
  }
  if (cmd == "stopBrowsing") {
    core.stopBrowsing();
    return nullptr;
  }
  if (cmd == "connect") {
    std::string serviceId = stringArg(args, 0);
    // Capturing by reference is enough here: connectMapped() runs the function before it returns.
    return connectMapped(optionalStringArg(args, 1), [&] { return core.connect(serviceId); });
  }
  if (cmd == "connectAddress") {
    std::string host = stringArg(args, 0);
    int64_t port = numberArg(args, 1);
    return connectMapped(optionalStringArg(args, 2), [&] { return core.connect(host, port); });
  }
  if (cmd == "mediaBase") {
    auto serviceId = optionalStringArg(args, 0);
    auto host = optionalStringArg(args, 1);
    int64_t port = numberArg(args, 2);
    core.mediaBase(serviceId, host, port, [this, id](bool ok, std::string text) {
      if (ok) reply(id, std::move(text));
      else replyError(id, text);
    });
    return std::nullopt;
  }
  if (cmd == "stopRelay") {
    core.stopRelay();
    return nullptr;
  }
  if (cmd == "send") {
    std::string socketId = stringArg(args, 0);
    std::string text = stringArg(args, 1);
    std::string stamp;
    // The options object is optional. Without a string "stamp" in it, the core gets an empty one.
    if (args.size() > 2 && args[2].is_object())
      if (auto it = args[2].find("stamp"); it != args[2].end() && it->is_string()) stamp = it->get<std::string>();
    return core.send(nativeSocketId(socketId), text, stamp);
  }
  if (cmd == "close") {
    core.close(nativeSocketId(stringArg(args, 0)));
    return nullptr;
  }
  if (cmd == "addresses") return NearbyCore::addresses();
  if (cmd == "stopAll") {
    {
      // The lock covers only the maps and is released before the core stops, since send() needs it
      // for events. An event that arrives after the clearing keeps its native socket id.
      std::lock_guard hold(lock_);
      toNative_.clear();
      toJs_.clear();
    }
    core.stopAll();
    return nullptr;
  }
  if (cmd == "mediaStats") return core.stats();
  auto &ble = *ble_;
  if (cmd == "bleState") {
    ble.state([this, id](std::string state) { reply(id, std::move(state)); });
    return std::nullopt;
  }
  if (cmd == "bleRequestPermission") {
    ble.requestPermission([this, id](std::string state) { reply(id, std::move(state)); });
    return std::nullopt;
  }
  if (cmd == "bleAdvertise") {
    std::string info = stringArg(args, 0), localName = stringArg(args, 1);
    ble.advertise(std::move(info), std::move(localName));
    return nullptr;
  }
  if (cmd == "bleStopAdvertising") {
    ble.stopAdvertising();
    return nullptr;
  }
  if (cmd == "bleScan") {
    ble.scan();
    return nullptr;
  }
  if (cmd == "bleStopScan") {
    ble.stopScan();
    return nullptr;
  }
  if (cmd == "bleSend") {
    std::string peerId = stringArg(args, 0), text = stringArg(args, 1);
    return ble.send(peerId, text);
  }
  if (cmd == "bleDisconnect") {
    ble.disconnect(stringArg(args, 0));
    return nullptr;
  }
  if (cmd == "bleStopAll") {
    ble.stopAll();
    return nullptr;
  }
  if (cmd == "joinWifi") {
    std::string ssid = stringArg(args, 0), password = stringArg(args, 1);
    joinWifi(id, std::move(ssid), std::move(password));
    return std::nullopt;
  }
  if (cmd == "leaveWifi") {
    wifi_->leave(stringArg(args, 0));
    return nullptr;
  }
  if (cmd == "openSettings") {
    // The pointer is copied under the lock and called outside it, so the opener may call back into
    // the bridge. Without an opener the command still succeeds and does nothing.
    qlm_nearby_opener opener;
    {
      std::lock_guard hold(lock_);
      opener = opener_;
    }
    if (opener) opener(kLocalNetworkSettings);
    return nullptr;
  }
  // handleCall() turns this into an error reply.
  throw CommandError("Unknown nearby command: " + cmd);
}

// With page id "p1" and native id "n7", toNative_ gets p1 → n7 and toJs_ gets n7 → p1, and the
// answer is "p1". Without a page id, or with an empty one, nothing is mapped and the native id is
// the answer. If open() throws, the maps stay as they were.
json NearbyBridge::connectMapped(const std::optional<std::string> &socketId, const std::function<std::string()> &open) {
  // Held across the connect so that the mapping exists before the socket's first event.
  std::lock_guard hold(lock_);
  std::string native = open();
  if (!socketId || socketId->empty()) return native;
  toNative_[*socketId] = native;
  toJs_[native] = *socketId;
  return *socketId;
}

// The join passes through two waits before it is answered: the gate's queue, then the location
// authorisation. The gate is used on gateQueue_, where its timer checks run too, so the two do not
// overlap. Success is answered with null.
void NearbyBridge::joinWifi(const json &id, std::string ssid, std::string password) {
  gateQueue_.post([this, id, ssid = std::move(ssid), password = std::move(password)] {
    location_->whenAuthorized([this, id, ssid, password] {
      wifi_->join(ssid, password, [this, id](const std::optional<std::string> &error) {
        if (error) replyError(id, *error);
        else reply(id, nullptr);
      });
    });
  });
}

// An id without a mapping is returned as it is, so sockets opened without a page id are addressed
// by their native one.
std::string NearbyBridge::nativeSocketId(const std::string &socketId) {
  std::lock_guard hold(lock_);
  auto it = toNative_.find(socketId);
  return it == toNative_.end() ? socketId : it->second;
}

// Replaces the native socket id in an event by the page's. A body without a string socketId, or
// with an unmapped one, passes unchanged.
void NearbyBridge::send(const std::string &event, json body) {
  {
    std::lock_guard hold(lock_);
    if (auto it = body.find("socketId"); it != body.end() && it->is_string()) {
      auto mapped = toJs_.find(it->get<std::string>());
      if (mapped != toJs_.end()) {
        // Both ids are copied because the erase below destroys the map entry that mapped points
        // to.
        std::string native = mapped->first, page = mapped->second;
        *it = page;
        // The close event still carries the page's id; only afterwards is the pair unknown. Both
        // maps have to lose it together.
        if (event == "onSocketClosed") {
          toJs_.erase(native);
          toNative_.erase(page);
        }
      }
    }
  }
  // postMessage() takes lock_ itself, so the scope above has to end first.
  postMessage({{"event", event}, {"body", std::move(body)}});
}

// TXT values are text, so {"v": 2, "open": true, "x": null} becomes v = "2" and open = "1". Null,
// arrays and objects are left out.
std::map<std::string, std::string> NearbyBridge::txtRecord(const json &txt) {
  std::map<std::string, std::string> out;
  for (const auto &[key, v] : txt.items()) {
    if (v.is_string()) {
      out[key] = v.get<std::string>();
    } else if (v.is_boolean()) {
      out[key] = v.get<bool>() ? "1" : "0";
    } else if (v.is_number_unsigned()) {
      out[key] = std::to_string(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
      out[key] = std::to_string(v.get<int64_t>());
    } else if (v.is_number_float()) {
      double d = v.get<double>();
      // 2.0 reads as "2", as the page wrote it.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) out[key] = std::to_string(int64_t(d));
      else out[key] = v.dump();
    }
  }
  return out;
}

// Gives text even for a message that cannot be written: dump() throws on a string that is not
// valid UTF-8. The first fallback keeps the id so that the page can match the error to its call.
// If the id itself is what fails, the second sends null in its place.
std::string NearbyBridge::encode(const json &message) {
  try {
    if (allFinite(message)) return message.dump();
  } catch (const json::exception &) {
  }
  json fallback{{"reply", message.is_object() && message.contains("reply") ? message["reply"] : json(nullptr)},
                {"ok", false},
                {"error", "The answer is not JSON."}};
  try {
    return fallback.dump();
  } catch (const json::exception &) {
    fallback["reply"] = nullptr;
    return fallback.dump();
  }
}

void NearbyBridge::postMessage(const json &message) {
  // Copied under the lock and called without it, so the callback may issue another call at once.
  // The text lives only until the callback returns; a receiver that needs it longer has to copy
  // it. With no callback set, the message is dropped.
  qlm_nearby_callback callback;
  {
    std::lock_guard hold(lock_);
    callback = callback_;
  }
  if (!callback) return;
  std::string text = encode(message);
  callback(text.c_str());
}

// A reply has the id under "reply" and ok true; events have "event" instead, which is how the
// receiver tells them apart.
void NearbyBridge::reply(const json &id, json value) {
  postMessage({{"reply", id}, {"ok", true}, {"value", std::move(value)}});
}

void NearbyBridge::replyError(const json &id, const std::string &message) {
  postMessage({{"reply", id}, {"ok", false}, {"error", message}});
}

} // namespace qlm::nearby

extern "C" {

// The first of these C functions to be called creates the bridge and its components. A null
// callback turns delivery off.
void qlm_nearby_init(qlm_nearby_callback callback) { qlm::nearby::NearbyBridge::shared().setCallback(callback); }

void qlm_nearby_set_opener(qlm_nearby_opener opener) { qlm::nearby::NearbyBridge::shared().setOpener(opener); }

void qlm_nearby_call(const char *call) {
  auto &bridge = qlm::nearby::NearbyBridge::shared();
  if (!call) return;
  // The JSON parser rejects text that is not valid UTF-8, so the bytes go through repair before
  // parsing.
  bridge.handleCall(qm::utf8::repair(call, qm::utf8::Replace::each_byte));
}

} // extern "C"
