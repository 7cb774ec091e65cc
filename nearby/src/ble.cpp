/*
 * Runs Bluetooth links in both roles as one state machine. As central it goes from scan through
 * connect, service and characteristic discovery and the INFO read to the TX subscription, each
 * step started by the radio's report on the one before; as peripheral it adds a service,
 * advertises it and serves the centrals that subscribe. Both roles cut messages into chunks with a
 * one-byte header and rebuild them in receiveChunk. NearbyBle puts its callers' requests and the
 * radio's reports on one queue, which is why the machine has no locks.
 */
#include "ble.hpp"

#include <algorithm>
#include <map>

#include <asio/steady_timer.hpp>

#include "bluez.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace qlm::nearby {

using nlohmann::json;

namespace {

// No text means the state is not settled yet: waiters keep waiting, while reportState shows it as
// "unknown".
std::optional<std::string> stateText(RadioState state) {
  switch (state) {
  case RadioState::poweredOn: return "on";
  case RadioState::poweredOff: return "off";
  case RadioState::unauthorized: return "unauthorized";
  case RadioState::unsupported: return "unsupported";
  case RadioState::unknown:
  case RadioState::resetting: return std::nullopt;
  }
  return "unknown";
}

std::string describe(const RadioError &error, const char *none) { return error ? *error : none; }

std::string inQuotes(const std::string &text) { return "\"" + text + "\""; }

} // namespace

// The top bit of the header marks the last chunk and the low seven carry the index modulo 128.
// Index 130 as the last chunk gives 130 & 0x7F = 2, then 2 | 0x80 = 0x82.
Bytes bleChunk(size_t index, bool last, std::string_view payload) {
  Bytes chunk(1, char((index & 0x7F) | (last ? 0x80 : 0)));
  chunk.append(payload);
  return chunk;
}

// The count rounds up: 45 bytes at size 20 give (45 + 19) / 20 = 3 chunks of 20, 20 and 5 bytes.
// An empty message still yields one chunk, the bare header 0x80, so the receiver sees it end. A
// size of 0 is raised to 1 to keep the division valid.
std::vector<Bytes> bleChunks(std::string_view message, size_t size) {
  size = std::max<size_t>(size, 1);
  if (message.empty()) return {bleChunk(0, true, {})};
  std::vector<Bytes> chunks;
  size_t count = (message.size() + size - 1) / size;
  for (size_t i = 0; i < count; ++i) chunks.push_back(bleChunk(i, i + 1 == count, message.substr(i * size, size)));
  return chunks;
}

BleMachine::BleMachine(BleTimers &timers, Emit emit, BleDelays delays)
    : timers_(timers), emit_(std::move(emit)), delays_(delays) {}

BleMachine::~BleMachine() {
  // The callbacks of these timers hold this object's address, so they must not outlive it.
  for (const auto &[id, handle] : lostTimers_) timers_.cancel(handle);
}

void BleMachine::log(const std::string &text) { qm::log::plain("[nearby-ble] " + text); }

// --- State and permission

std::optional<std::string> BleMachine::currentState() {
  // The central manager speaks first; while its state is unsettled, the peripheral one's answers
  // instead.
  if (centralMade_)
    if (auto text = stateText(radio_->centralState())) return text;
  if (peripheralMade_) return stateText(radio_->peripheralState());
  return std::nullopt;
}

void BleMachine::reportState() {
  auto state = currentState();
  if (state) {
    // The list is moved out before the calls, so a waiter that asks for the state again adds to a
    // fresh list and not to the one being walked. Waiters are answered even when the text is
    // unchanged; the event below goes out only on a change.
    auto waiters = std::move(stateWaiters_);
    stateWaiters_.clear();
    for (const auto &waiter : waiters) (*waiter)(*state);
  }
  std::string text = state.value_or("unknown");
  if (text == lastState_) return;
  lastState_ = text;
  log("state " + text);
  emit_("onBleState", {{"state", text}});
}

void BleMachine::waitForState(StateAnswer answer, std::chrono::milliseconds timeout) {
  if (auto state = currentState()) {
    answer(*state);
    return;
  }
  // Answered once: by the first known state or by the time-out, whichever comes first.
  auto pending = std::make_shared<StateAnswer>(std::move(answer));
  // The waiter list and the timer share this one function. Whichever fires first empties pending
  // before it answers, so the other finds nothing to call; after a time-out the entry stays in the
  // list until the next known state and then does nothing.
  auto once = std::make_shared<StateAnswer>([pending](std::string state) {
    if (!*pending) return;
    auto answer = std::move(*pending);
    *pending = nullptr;
    answer(std::move(state));
  });
  stateWaiters_.push_back(once);
  timers_.after(timeout, [this, once] { (*once)(currentState().value_or("unknown")); });
}

void BleMachine::makeCentral() {
  if (centralMade_) return;
  log("make central manager");
  // Set before the radio call, so a state report made during that call would already count this
  // manager.
  centralMade_ = true;
  radio_->makeCentral();
}

void BleMachine::state(StateAnswer answer) {
  // With no manager yet, the answer comes from the authorization alone, and only an allowed one
  // goes on to make the manager. An undecided one answers "unknown" at once; requestPermission is
  // the call that makes the manager whatever the authorization.
  if (!centralMade_ && !peripheralMade_) {
    switch (radio_->authorization()) {
    case Authorization::notDetermined: answer("unknown"); return;
    case Authorization::restricted:
    case Authorization::denied: answer("unauthorized"); return;
    case Authorization::allowed: makeCentral(); break;
    }
  }
  waitForState(std::move(answer), delays_.state);
}

void BleMachine::requestPermission(StateAnswer answer) {
  log("request permission (authorization " + std::to_string(int(radio_->authorization())) + ")");
  makeCentral();
  waitForState(std::move(answer), delays_.permission);
}

// --- Sending and reassembly

std::optional<size_t> BleMachine::chunkSize(const std::string &id) {
  // One byte of the link's maximum goes to the header, so 185 leaves 184 for the payload. The sum
  // is signed because a maximum of 0 gives -1, which is then raised to 1; unsigned, it would wrap
  // to a huge size.
  int64_t size;
  if (auto it = peers_.find(id); it != peers_.end() && it->second.ready)
    size = int64_t(radio_->maxWriteWithoutResponse(id)) - 1;
  else if (subscribers_.count(id)) size = int64_t(radio_->maxUpdateLength(id)) - 1;
  else return std::nullopt;
  return size_t(std::max<int64_t>(size, 1));
}

bool BleMachine::send(const std::string &peerId, const std::string &text) {
  // The limit is the one receiveChunk applies to incoming messages, and it counts bytes, not
  // characters.
  if (text.size() > kBleMessageLimit) {
    log("send to " + peerId + ": message too long (" + std::to_string(text.size()) + " bytes)");
    return false;
  }
  auto size = chunkSize(peerId);
  if (!size) {
    log("send to " + peerId + ": no ready link");
    return false;
  }
  auto chunks = bleChunks(text, *size);
  log("send to " + peerId + ": message " + std::to_string(text.size()) + " bytes in " + std::to_string(chunks.size()) +
      " chunks of " + std::to_string(*size));
  if (auto it = peers_.find(peerId); it != peers_.end()) {
    // All the chunks are queued before the first is sent, so those of two messages to one peer
    // never mix.
    for (auto &chunk : chunks) it->second.writeQueue.push_back(std::move(chunk));
    writeNext(peerId);
  } else {
    for (auto &chunk : chunks) notifyQueue_.emplace_back(peerId, std::move(chunk));
    flushNotifyQueue();
  }
  // True means accepted for sending, not delivered: a write that fails later drops the queued
  // chunks and is only logged.
  return true;
}

// The key is the peer's id with "c:" or "p:" in front for the role, so a device linked both ways
// has two separate partial messages. Chunks must arrive in order; there is no reordering and no
// request to send one again.
void BleMachine::receiveChunk(const std::string &key, const std::string &peerId, const Bytes &chunk) {
  if (chunk.empty()) {
    log("chunk from " + peerId + ": empty; dropped");
    return;
  }
  // Read as unsigned: 0x82 gives index 2 with the last mark set.
  auto header = uint8_t(chunk[0]);
  unsigned index = header & 0x7F;
  bool last = header & 0x80;
  log("chunk received from " + peerId + ": " + std::to_string(chunk.size()) + " bytes, index " + std::to_string(index) +
      (last ? ", last" : ""));
  auto it = inbox_.find(key);
  // A message of more than 128 chunks wraps its index to 0: a chunk 0 that arrives where the
  // partial message expects index 0 goes on with it rather than starting a new one.
  bool continues = it != inbox_.end() && it->second.next == index;
  // A gap costs the whole message. Its later chunks then find no partial entry and are dropped
  // too, until one with index 0 comes.
  if (index != 0 && !continues) {
    log("chunk from " + peerId + ": gap (index " + std::to_string(index) + "); message dropped");
    if (it != inbox_.end()) inbox_.erase(it);
    return;
  }
  if (index == 0 && !continues && it != inbox_.end()) {
    log("chunk from " + peerId + ": new message before the last chunk; old part dropped");
    inbox_.erase(it);
  }
  // Creates the entry for a first chunk, or finds the one that this chunk continues.
  Partial &partial = inbox_[key];
  partial.data.append(chunk, 1);
  // The mask removes the last mark and wraps the index: after 127 comes (127 + 1) & 0x7F = 0.
  partial.next = (header + 1) & 0x7F;
  // Checked at each chunk, so a message whose last chunk never comes cannot grow without bound.
  if (partial.data.size() > kBleMessageLimit) {
    log("chunk from " + peerId + ": message too long; dropped");
    inbox_.erase(key);
    return;
  }
  if (!last) return;
  // The text is moved out first, because partial refers into the entry erased on the next line.
  Bytes message = std::move(partial.data);
  inbox_.erase(key);
  // Validity is judged on the whole message, since one character may be split between two chunks.
  if (!qm::utf8::is_valid(message)) {
    log("message from " + peerId + ": not UTF-8; dropped");
    return;
  }
  log("message received from " + peerId + ": " + std::to_string(message.size()) + " bytes");
  emit_("onBleMessage", {{"peerId", peerId}, {"text", std::move(message)}});
}

void BleMachine::disconnect(const std::string &peerId) {
  if (auto it = peers_.find(peerId); it != peers_.end()) {
    log("disconnect " + peerId + " (central role)");
    bool ready = it->second.ready;
    // The entry goes before the radio is told to cancel, so the disconnected report that follows
    // finds no peer: the event is not sent twice and no lost timer starts.
    peers_.erase(it);
    inbox_.erase("c:" + peerId);
    radio_->cancelConnection(peerId);
    if (ready) emit_("onBleDisconnected", {{"peerId", peerId}});
  } else if (subscribers_.count(peerId)) {
    log("disconnect " + peerId + " (peripheral role): ignore it until it subscribes again");
    subscribers_.erase(peerId);
    // This role makes no radio call to end the link. The central may go on writing, and
    // writesRequested drops what it sends while its id is in this set.
    ignoredCentrals_.insert(peerId);
    inbox_.erase("p:" + peerId);
    dropNotifications(peerId);
    emit_("onBleDisconnected", {{"peerId", peerId}});
  }
}

// Returns to the idle state without emitting events for the links it ends. The managers themselves
// stay made, so a later scan or advertise uses them again.
void BleMachine::stopAll() {
  log("stop all");
  wantAdvertise_ = false;
  wantScan_ = false;
  if (peripheralMade_) {
    radio_->stopAdvertising();
    radio_->removeAllServices();
  }
  advertisedName_.reset();
  // With these cleared, the next advertise adds the service anew, which it needs since the radio
  // has just removed it.
  service_ = serviceAdded_ = addingService_ = false;
  subscribers_.clear();
  ignoredCentrals_.clear();
  notifyQueue_.clear();
  if (centralMade_) {
    if (radio_->centralState() == RadioState::poweredOn) radio_->stopScan();
    // Emptied before the cancels, so reports about these connections find no peer and are ignored.
    auto peers = std::move(peers_);
    peers_.clear();
    for (const auto &[id, peer] : peers) radio_->cancelConnection(id);
  }
  scanning_ = false;
  for (const auto &[id, handle] : lostTimers_) timers_.cancel(handle);
  lostTimers_.clear();
  inbox_.clear();
}

// --- Central role

void BleMachine::scan() {
  log("scan");
  // This records the wish only. If the radio is not on yet, centralStateChanged starts the scan
  // later through applyScan.
  wantScan_ = true;
  makeCentral();
  applyScan();
}

void BleMachine::stopScan() {
  log("stop scan");
  wantScan_ = false;
  applyScan();
}

// Brings scanning_, what the radio has been told, in line with wantScan_, what the caller asked
// for. Calling it again with nothing changed does nothing, so it can follow any change of either.
void BleMachine::applyScan() {
  if (!centralMade_) return;
  bool on = radio_->centralState() == RadioState::poweredOn;
  if (wantScan_ && on) {
    if (scanning_) return;
    scanning_ = true;
    log("start scanning");
    radio_->scan();
  } else if (scanning_) {
    scanning_ = false;
    if (on) radio_->stopScan();
    log("scanning stopped");
  }
}

void BleMachine::centralStateChanged(RadioState state) {
  log("central manager state " + std::to_string(int(state)));
  if (state != RadioState::poweredOn) {
    // Cleared here so that applyScan starts the scan again once the power returns, if it is still
    // wanted.
    scanning_ = false;
    auto peers = std::move(peers_);
    peers_.clear();
    for (const auto &[id, peer] : peers) {
      inbox_.erase("c:" + id);
      // A ready peer is reported disconnected and then lost at once, without the delay of the lost
      // timer. One that never became ready vanishes silently, as it was never announced.
      if (peer.ready) emit_("onBleDisconnected", {{"peerId", id}});
      if (peer.reported) emit_("onBlePeerLost", {{"peerId", id}});
    }
  }
  reportState();
  applyScan();
}

void BleMachine::discovered(const std::string &id, const std::optional<std::string> &localName,
                            const std::optional<std::string> &name, int rssi) {
  // Repeated sightings refresh the signal strength only, so one entry leads to one connect.
  if (auto it = peers_.find(id); it != peers_.end()) {
    it->second.rssi = rssi;
    return;
  }
  // Peers still connecting count towards the limit too.
  if (peers_.size() >= kBlePeerLimit) {
    log("found " + id + ", but already " + std::to_string(kBlePeerLimit) + " peers: ignored");
    return;
  }
  std::string label = localName ? *localName : name ? *name : "?";
  log("found " + id + " " + inQuotes(label) + " rssi " + std::to_string(rssi) + "; connect");
  // The entry must exist before connect, because the reports that follow are ignored for an
  // unknown id.
  peers_[id].rssi = rssi;
  radio_->connect(id);
}

void BleMachine::connected(const std::string &id) {
  // The peer may have been dropped by disconnect or stopAll while the connection was being made;
  // the later steps check for the same reason.
  if (!peers_.count(id)) return;
  cancelLostTimer(id);
  log("connected " + id + " (max write " + std::to_string(radio_->maxWriteWithoutResponse(id)) + " / " +
      std::to_string(radio_->maxWriteWithResponse(id)) + ")");
  radio_->discoverServices(id);
}

void BleMachine::servicesDiscovered(const std::string &id, bool serviceFound, const RadioError &error) {
  if (!peers_.count(id)) return;
  // A missing service fails the step even without an error; the log then says "not found".
  if (!error && serviceFound) radio_->discoverCharacteristics(id);
  else failStep(id, "discover services", error);
}

void BleMachine::characteristicsDiscovered(const std::string &id, bool allFound, const RadioError &error) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  if (error || !allFound) {
    failStep(id, "discover characteristics", error);
    return;
  }
  // Opens the way for writes and for the TX subscription; both check this flag.
  it->second.characteristics = true;
  log(id + ": characteristics found; read INFO");
  radio_->readInfo(id);
}

void BleMachine::valueUpdated(const std::string &id, BleChar characteristic, const std::optional<Bytes> &value,
                              const RadioError &error) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  if (characteristic == BleChar::info) {
    // The text goes into a JSON event later, so INFO that is not UTF-8 ends the connection.
    if (error || !value || !qm::utf8::is_valid(*value)) {
      failStep(id, "read INFO", error);
      return;
    }
    it->second.info = *value;
    log(id + ": INFO read, " + std::to_string(value->size()) + " bytes; subscribe to TX");
    if (it->second.characteristics) radio_->subscribeTx(id);
  } else if (characteristic == BleChar::tx) {
    // Unlike a failed set-up step, an error on one TX value leaves the link up.
    if (error) log(id + ": TX value error: " + *error);
    else if (value) receiveChunk("c:" + id, id, *value);
  }
}

void BleMachine::notificationStateUpdated(const std::string &id, bool notifying, const RadioError &error) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  if (error || !notifying) {
    failStep(id, "subscribe to TX", error);
    return;
  }
  Peer &peer = it->second;
  // A repeated report must not announce the peer a second time.
  if (peer.ready) return;
  // Set before the log line below, as chunkSize knows this peer only once it is ready.
  peer.ready = peer.reported = true;
  cancelLostTimer(id);
  log(id + ": subscribed to TX; link ready (chunk " + std::to_string(chunkSize(id).value_or(0)) + " bytes)");
  // The peer's info goes out before the link is reported, so a listener knows who it is when
  // onBleConnected arrives.
  emit_("onBlePeer", {{"peerId", id}, {"info", peer.info.value_or("")}, {"rssi", peer.rssi}});
  emit_("onBleConnected", {{"peerId", id}, {"role", "central"}});
}

// Keeps one write in flight per peer. rxWritten clears the mark and calls this again, and so the
// queue drains in order; calls made in between return at once.
void BleMachine::writeNext(const std::string &id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  Peer &peer = it->second;
  if (peer.writing || !peer.characteristics || peer.writeQueue.empty()) return;
  Bytes chunk = std::move(peer.writeQueue.front());
  peer.writeQueue.pop_front();
  peer.writing = true;
  log(id + ": rx chunk sent, " + std::to_string(chunk.size()) + " bytes, header " +
      std::to_string(unsigned(uint8_t(chunk[0]))));
  radio_->writeRx(id, chunk);
}

void BleMachine::rxWritten(const std::string &id, const RadioError &error) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  it->second.writing = false;
  if (!error) {
    writeNext(id);
    return;
  }
  log(id + ": rx write failed: " + *error + "; drop " + std::to_string(it->second.writeQueue.size()) +
      " queued chunks");
  // With one chunk missing, the receiver would see a gap and drop the message, so the rest is not
  // worth sending. Messages queued behind it go as well, while the link stays up.
  it->second.writeQueue.clear();
}

void BleMachine::failStep(const std::string &id, const std::string &step, const RadioError &error) {
  log(id + ": " + step + " failed: " + describe(error, "not found"));
  // The entry is kept here; forgetCentralPeer removes it when the radio reports the disconnection.
  radio_->cancelConnection(id);
}

void BleMachine::connectFailed(const std::string &id, const RadioError &error) {
  log("connect to " + id + " failed: " + describe(error, "no error"));
  forgetCentralPeer(id);
}

void BleMachine::disconnected(const std::string &id, const RadioError &error) {
  log("disconnected " + id + ": " + describe(error, "no error"));
  forgetCentralPeer(id);
}

// The common end of a failed connect and a lost link. What is emitted depends on how far the peer
// came: ready brings the disconnected event, reported starts the wait before the peer counts as
// lost.
void BleMachine::forgetCentralPeer(const std::string &id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  Peer peer = std::move(it->second);
  peers_.erase(it);
  inbox_.erase("c:" + id);
  if (peer.ready) emit_("onBleDisconnected", {{"peerId", id}});
  if (peer.reported) startLostTimer(id);
  // A new connection can come only from a new discovered report, so a running scan is started
  // afresh.
  if (scanning_ && radio_->centralState() == RadioState::poweredOn) {
    radio_->stopScan();
    radio_->scan();
  }
}

void BleMachine::startLostTimer(const std::string &id) {
  cancelLostTimer(id);
  lostTimers_[id] = timers_.after(delays_.lost, [this, id] {
    // The entry goes first because the timer has fired and its handle is no longer of use. If the
    // peer has come back and been announced meanwhile, nothing is emitted.
    lostTimers_.erase(id);
    if (auto it = peers_.find(id); it != peers_.end() && it->second.reported) return;
    log("peer " + id + " lost");
    emit_("onBlePeerLost", {{"peerId", id}});
  });
}

void BleMachine::cancelLostTimer(const std::string &id) {
  auto it = lostTimers_.find(id);
  if (it == lostTimers_.end()) return;
  timers_.cancel(it->second);
  lostTimers_.erase(it);
}

// --- Peripheral role

void BleMachine::advertise(const std::string &info, const std::string &localName) {
  // readRequested serves this text directly, so new info takes effect even when the advertising
  // itself does not restart.
  infoData_ = info;
  localName_ = localName;
  wantAdvertise_ = true;
  log("advertise: info " + std::to_string(info.size()) + " bytes, name " + inQuotes(localName));
  if (!peripheralMade_) {
    log("make peripheral manager");
    peripheralMade_ = true;
    radio_->makePeripheral();
  }
  applyAdvertising();
}

void BleMachine::stopAdvertising() {
  log("stop advertising");
  wantAdvertise_ = false;
  // The service and its subscribers stay, so existing links go on; only the advertising ends.
  if (peripheralMade_) radio_->stopAdvertising();
  advertisedName_.reset();
}

// Takes the next step towards advertising each time it is called. The first call with the power on
// adds the service and addingService_ holds back further calls; serviceAdded then calls again, and
// that call starts the advertising.
void BleMachine::applyAdvertising() {
  if (!peripheralMade_ || radio_->peripheralState() != RadioState::poweredOn || !wantAdvertise_) return;
  if (serviceAdded_) {
    bool advertising = radio_->isAdvertising();
    // Nothing to do under the same name; a changed name needs a stop and a new start.
    if (advertising && advertisedName_ == localName_) return;
    if (advertising) radio_->stopAdvertising();
    advertisedName_ = localName_;
    log("start advertising " + inQuotes(localName_));
    radio_->startAdvertising(localName_);
  } else if (!addingService_) {
    service_ = true;
    addingService_ = true;
    log("add service");
    radio_->addService();
  }
}

void BleMachine::serviceAdded(const RadioError &error) {
  addingService_ = false;
  if (error) {
    log("add service failed: " + *error);
    // Nothing is retried here; the next advertise or power change tries to add the service again.
    service_ = false;
    return;
  }
  log("service added");
  serviceAdded_ = true;
  applyAdvertising();
}

void BleMachine::advertisingStarted(const RadioError &error) {
  if (!error) {
    log("advertising started");
    return;
  }
  log("advertising failed: " + *error);
  advertisedName_.reset();
}

void BleMachine::readRequested(ReadRequest request) {
  if (request.characteristic != BleChar::info) {
    request.respond(AttResult::requestNotSupported, {});
    return;
  }
  // An offset equal to the size is valid and gives an empty answer, the end of a long read. With
  // 30 bytes of info, offset 22 returns 8 bytes, 30 returns none and 31 is refused.
  if (request.offset > infoData_.size()) {
    log("info read from " + request.central + ": bad offset " + std::to_string(request.offset));
    request.respond(AttResult::invalidOffset, {});
    return;
  }
  Bytes value = infoData_.substr(request.offset);
  log("info read from " + request.central + ": offset " + std::to_string(request.offset) + ", " +
      std::to_string(value.size()) + " bytes");
  request.respond(AttResult::success, std::move(value));
}

void BleMachine::writesRequested(std::vector<WriteRequest> batch, std::function<void(AttResult)> respond) {
  if (batch.empty()) return;
  // The batch gets a single answer, so one piece for another characteristic refuses all of it
  // before anything is used.
  if (std::any_of(batch.begin(), batch.end(), [](const WriteRequest &w) { return w.characteristic != BleChar::rx; })) {
    respond(AttResult::writeNotPermitted);
    return;
  }
  // Centrals in the order of their first request; each one's pieces in arrival order.
  std::vector<std::pair<std::string, std::vector<std::pair<size_t, Bytes>>>> byCentral;
  for (auto &w : batch) {
    auto it = std::find_if(byCentral.begin(), byCentral.end(), [&](const auto &c) { return c.first == w.central; });
    if (it == byCentral.end()) it = byCentral.insert(byCentral.end(), {w.central, {}});
    it->second.emplace_back(w.offset, w.value.value_or(Bytes()));
  }
  // The writes are acknowledged before the chunks are processed, so the answer does not wait for
  // the message events. Ignored centrals get success too.
  respond(AttResult::success);
  for (auto &[central, pieces] : byCentral) {
    // The pieces of a long write are joined by offset: 18 and 0 are put together as 0, then 18.
    // Equal offsets keep their arrival order. The result counts as one chunk with one header byte.
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Bytes chunk;
    for (const auto &piece : pieces) chunk += piece.second;
    if (ignoredCentrals_.count(central)) log("rx chunk from ignored central " + central + ": dropped");
    else receiveChunk("p:" + central, central, chunk);
  }
}

void BleMachine::subscribed(const std::string &central) {
  // A new subscription ends the ignoring that disconnect began.
  ignoredCentrals_.erase(central);
  subscribers_.insert(central);
  radio_->requestLowLatency(central);
  log("central " + central + " subscribed to TX (max update " + std::to_string(radio_->maxUpdateLength(central)) + ")");
  emit_("onBleConnected", {{"peerId", central}, {"role", "peripheral"}});
}

void BleMachine::unsubscribed(const std::string &central) {
  ignoredCentrals_.erase(central);
  inbox_.erase("p:" + central);
  dropNotifications(central);
  // A central that disconnect has dropped is no longer in the set, so its event is not sent again.
  if (!subscribers_.erase(central)) return;
  log("central " + central + " unsubscribed from TX");
  emit_("onBleDisconnected", {{"peerId", central}});
}

void BleMachine::readyToUpdateSubscribers() { flushNotifyQueue(); }

void BleMachine::dropNotifications(const std::string &central) {
  std::erase_if(notifyQueue_, [&](const auto &pair) { return pair.first == central; });
}

// Sends from the front until the queue is empty or the radio takes no more. The queue is shared by
// all subscribers, so a refused chunk holds back those behind it, whoever they are for.
void BleMachine::flushNotifyQueue() {
  if (!peripheralMade_ || !service_) {
    notifyQueue_.clear();
    return;
  }
  while (!notifyQueue_.empty()) {
    const auto &[id, chunk] = notifyQueue_.front();
    // Chunks for a central that has gone are skipped, so they cannot block the rest.
    if (!subscribers_.count(id)) {
      notifyQueue_.pop_front();
      continue;
    }
    // A refused chunk stays at the front, and readyToUpdateSubscribers comes back to it; order is
    // kept and nothing is lost.
    if (!radio_->notify(id, chunk)) {
      log("tx queue full; wait for ready (" + std::to_string(notifyQueue_.size()) + " chunks left)");
      return;
    }
    log("tx chunk sent to " + id + ": " + std::to_string(chunk.size()) + " bytes, header " +
        std::to_string(unsigned(uint8_t(chunk[0]))));
    notifyQueue_.pop_front();
  }
}

void BleMachine::peripheralStateChanged(RadioState state) {
  log("peripheral manager state " + std::to_string(int(state)));
  if (state != RadioState::poweredOn) {
    // The service counts as gone with the power. wantAdvertise_ is kept, so applyAdvertising adds
    // the service and advertises again when the power returns.
    serviceAdded_ = addingService_ = service_ = false;
    advertisedName_.reset();
    notifyQueue_.clear();
    for (const auto &central : subscribers_) {
      inbox_.erase("p:" + central);
      emit_("onBleDisconnected", {{"peerId", central}});
    }
    subscribers_.clear();
  }
  reportState();
  applyAdvertising();
}

// --- The component on its queue

// Timers on the queue's own clock; a cancelled one never runs.
class NearbyBle::QueueTimers : public BleTimers {
 public:
  explicit QueueTimers(asio::io_context &io) : io_(io) {}
  ~QueueTimers() override {
    for (auto &[handle, timer] : timers_) timer->cancel();
  }

  Handle after(std::chrono::milliseconds delay, std::function<void()> work) override {
    Handle handle = ++last_;
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timers_[handle] = timer;
    // The handler holds the timer itself, which keeps it alive after its entry in the map has been
    // erased.
    timer->async_wait([this, handle, timer, work = std::move(work)](std::error_code ec) {
      // A timer that expired just before cancel still arrives here without an error; its missing
      // handle is what stops the work.
      if (ec || !timers_.erase(handle)) return;
      work();
    });
    return handle;
  }

  void cancel(Handle handle) override {
    auto it = timers_.find(handle);
    if (it == timers_.end()) return;
    it->second->cancel();
    timers_.erase(it);
  }

 private:
  asio::io_context &io_;
  Handle last_ = 0;
  std::map<Handle, std::shared_ptr<asio::steady_timer>> timers_;
};

NearbyBle::NearbyBle(std::weak_ptr<NearbyEventSink> sink, RadioFactory factory, BleDelays delays)
    : sink_(std::move(sink)), factory_(factory ? std::move(factory) : RadioFactory(makeBluezRadio)), delays_(delays) {}

NearbyBle::~NearbyBle() {
  // First of all, so that no queued job uses the parts while they are taken down.
  queue_.shutdown();
  // The radio's own thread ends before the machine it reports to goes.
  radio_.reset();
  // Before the timers, because the machine's destructor cancels its lost timers through them.
  machine_.reset();
  timers_.reset();
}

// Builds the parts at the first use. Every caller runs as a job on the queue, so two threads
// cannot build them at once.
BleMachine &NearbyBle::machine() {
  if (!machine_) {
    timers_ = std::make_unique<QueueTimers>(queue_.context());
    machine_ = std::make_unique<BleMachine>(
        *timers_,
        [sink = sink_](const std::string &event, json body) {
          // The sink is held weakly: once its owner has gone, events are dropped and do not keep
          // it alive.
          if (auto s = sink.lock()) s->send(event, std::move(body));
        },
        delays_);
    // The radio needs the machine to report to, so it is made second. Its reports are posted, so
    // even one made inside the factory runs after this job, when attach has been called.
    radio_ = factory_(*machine_, [this](std::function<void()> report) { queue_.post(std::move(report)); });
    machine_->attach(*radio_);
  }
  return *machine_;
}

void NearbyBle::state(BleMachine::StateAnswer answer) {
  // The answer is called on the queue's thread, perhaps much later, and not on the caller's.
  queue_.post([this, answer = std::move(answer)]() mutable { machine().state(std::move(answer)); });
}

void NearbyBle::requestPermission(BleMachine::StateAnswer answer) {
  queue_.post([this, answer = std::move(answer)]() mutable { machine().requestPermission(std::move(answer)); });
}

void NearbyBle::advertise(std::string info, std::string localName) {
  queue_.post(
      [this, info = std::move(info), localName = std::move(localName)] { machine().advertise(info, localName); });
}

void NearbyBle::stopAdvertising() {
  queue_.post([this] { machine().stopAdvertising(); });
}

void NearbyBle::scan() {
  queue_.post([this] { machine().scan(); });
}

void NearbyBle::stopScan() {
  queue_.post([this] { machine().stopScan(); });
}

void NearbyBle::disconnect(std::string peerId) {
  queue_.post([this, peerId = std::move(peerId)] { machine().disconnect(peerId); });
}

void NearbyBle::stopAll() {
  queue_.post([this] { machine().stopAll(); });
}

bool NearbyBle::send(const std::string &peerId, const std::string &text) {
  // Waits for the job, unlike the calls above, because the caller needs the result; that is also
  // why capturing by reference is enough.
  return queue_.sync([&] { return machine().send(peerId, text); });
}

} // namespace qlm::nearby
