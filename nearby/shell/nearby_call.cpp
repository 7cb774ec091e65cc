/*
 * Turns the module's callback-style replies into a call that blocks for its answer. prepare files
 * a promise under a fresh id, call_blocking hands the text to the module and waits on the matching
 * future, and on_message, on whichever thread the module uses, finds the promise by its id and
 * fulfils it. That table is shared between the threads and pending_mu_ guards it. ensure_init has
 * to run before the first call, because a reply sent before the callback is stored is lost.
 */
#include "nearby/shell/nearby_call.hpp"

#include <cstdio>

#include "bridge/args.hpp"
#include "bridge/channels.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace qm::nearby {

using nlohmann::json;

namespace imp {

std::atomic<shell::App *> APP{nullptr};

namespace {
constexpr auto kWaitLimit = std::chrono::seconds(60);

// Refuses -1, 1.5 and "7", so the conversion to uint64_t in on_message cannot wrap a negative
// number into a large id.
bool is_reply_id(const json &v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }
} // namespace

Transport::Transport(Module module, qlm_nearby_callback on_message, std::chrono::milliseconds limit, EventSink events,
                     qlm_nearby_opener opener)
    : module_(module), callback_(on_message), opener_(opener), limit_(limit), events_(std::move(events)) {}

void Transport::ensure_init() {
  // The opener goes in before init, so it is in place by the time the module can send anything.
  // Racing first callers wait here until both steps are done.
  std::call_once(INIT, [this] {
    if (module_.set_opener) module_.set_opener(opener_);
    module_.init(callback_);
  });
}

Transport::Prepared Transport::prepare(const std::string &cmd, const json &args) {
  Prepared p;
  p.id = NEXT_ID.fetch_add(1);
  std::promise<Outcome> channel;
  p.reply = channel.get_future();
  {
    // The entry must exist before the text leaves: a synchronous command replies inside
    // module_.call, before the wait has begun.
    std::lock_guard hold(pending_mu_);
    pending.insert_or_assign(p.id, std::move(channel));
  }
  // Keys in the order args, cmd, id; no blanks. JSON escapes every control character, so no
  // NUL comes before the terminator.
  json text = {{"args", args}, {"cmd", cmd}, {"id", p.id}};
  p.text = utf8::json_text(text);
  return p;
}

Outcome Transport::call_blocking(Prepared &call, const std::string &cmd) {
  module_.call(call.text.c_str());
  bool answered = call.reply.wait_for(limit_) == std::future_status::ready;
  {
    // After an answer on_message has removed the entry already and this does nothing; after a
    // time-out it makes a late reply find no one.
    std::lock_guard hold(pending_mu_);
    pending.erase(call.id);
  }
  if (answered) {
    try {
      return call.reply.get();
    } catch (const std::future_error &) {
      // The sending end went away without an answer: the same as no answer.
    }
  }
  return Outcome::failure("No answer from the nearby transport (" + cmd + ").");
}

void Transport::on_message(const char *text) {
  if (!text) return;
  std::string copy = utf8::repair(text, utf8::Replace::each_byte);
  // With exceptions off, bad JSON gives a discarded value; a throw here would travel up through
  // the module's C callback.
  json message = json::parse(copy, nullptr, false);
  if (message.is_discarded()) {
    log::plain("[nearby] bad message: " + copy);
    return;
  }
  if (!message.is_object()) return;
  if (auto r = message.find("reply"); r != message.end() && is_reply_id(*r)) {
    uint64_t id = r->get<uint64_t>();
    Outcome outcome;
    auto ok = message.find("ok");
    // Only a boolean true is success: "ok": 1 or no "ok" at all ends as a failure.
    if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) {
      auto v = message.find("value");
      outcome = Outcome::success(v == message.end() ? json(nullptr) : *v);
    } else {
      auto e = message.find("error");
      outcome = Outcome::failure(e != message.end() && e->is_string() ? e->get<std::string>()
                                                                      : "The nearby command failed.");
    }
    std::promise<Outcome> channel;
    {
      // Taking the entry out under the lock means a duplicate reply finds nothing, so set_value
      // cannot run twice on one promise. It is fulfilled after the lock is released, as the woken
      // caller takes the same lock.
      std::lock_guard hold(pending_mu_);
      auto it = pending.find(id);
      if (it == pending.end()) return; // the caller has given up already
      channel = std::move(it->second);
      pending.erase(it);
    }
    channel.set_value(std::move(outcome));
    return;
  }
  if (message.contains("event")) {
    if (events_) events_(message);
  }
}

size_t Transport::waiting() const {
  std::lock_guard hold(pending_mu_);
  return pending.size();
}

Outcome run(Transport &transport, std::string cmd, const json &args) {
  try {
    auto prepared = transport.prepare(cmd, args);
    return transport.call_blocking(prepared, cmd);
  } catch (const std::exception &e) {
    return Outcome::failure(std::string("The nearby call failed: ") + e.what());
  }
}

void start(shell::TaskRuntime &runtime, Transport &transport, std::string cmd, const json &args,
           std::function<void(Outcome)> done) {
  // The transport is captured by reference and must outlive the task; args is copied.
  runtime.spawn_blocking(
      [&transport, cmd = std::move(cmd), args, done = std::move(done)] { done(run(transport, cmd, args)); });
}

namespace {
Transport &shared_transport() {
  // Never destroyed: the module's threads may post to it until the process has ended.
  static Transport *transport = new Transport(
      Module{qlm_nearby_init, qlm_nearby_call, qlm_nearby_set_opener}, on_message, kWaitLimit,
      [](const json &event) {
        if (auto *app = APP.load()) channels::send(*app, channels::Channel::Nearby, event);
      },
      open_address);
  return *transport;
}
} // namespace

void on_message(const char *text) { shared_transport().on_message(text); }

void open_address(const char *address) {
  if (auto *app = APP.load(); app && address) app->open_uri(address);
}

} // namespace imp

json call(shell::App &app, std::string cmd, json args) {
  shell::App *none = nullptr;
  // Only the first call stores its app, and it does so before the module starts, so that early
  // events have somewhere to go.
  imp::APP.compare_exchange_strong(none, &app);
  auto &transport = imp::shared_transport();
  transport.ensure_init();
  imp::Outcome outcome = imp::run(transport, std::move(cmd), args);
  if (!outcome.ok) throw CommandError(outcome.error);
  return outcome.value;
}

} // namespace qm::nearby
