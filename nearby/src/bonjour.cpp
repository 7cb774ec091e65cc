/*
 * Publishes, browses and resolves one DNS-SD service type through a single Avahi client that is
 * created on demand. The public methods that start work take the poll's lock, get the client from
 * client() and create Avahi objects; the answers arrive in AvahiCallbacks on the poll thread,
 * which updates the same members and passes results to the hooks. publication_ holds what should
 * be advertised and outlives a client, so advertise() can run from publish(), from a state report
 * or after a name collision. Objects of a failed client are only forgotten, and the next client()
 * call frees them with it.
 */
#include "bonjour.hpp"

#include <net/if.h>

#include <cstring>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace qlm::nearby {

namespace {

// Holds the poll's lock for one public operation.
class PollLock {
 public:
  // The poll must not be null, so each operation checks startPoll() or poll_ before taking the
  // lock. Callbacks do not create a PollLock, because they already run with the lock held.
  explicit PollLock(AvahiThreadedPoll *poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }

 private:
  AvahiThreadedPoll *poll_;
};

// An item "a=1" gives "a" the value "1". An item "a" without "=" comes back with a null value and
// is stored as an empty string, so "a" and "a=" read the same. The size is passed along because a
// TXT value may contain zero bytes.
TxtMap readTxt(AvahiStringList *list) {
  TxtMap out;
  for (AvahiStringList *item = list; item; item = avahi_string_list_get_next(item)) {
    char *key = nullptr, *value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
    out[key] = value ? std::string(value, size) : std::string();
    // Both strings were allocated by Avahi and belong to the caller, so they go back through
    // Avahi's own free function.
    avahi_free(key);
    avahi_free(value);
  }
  return out;
}

std::string clientError(AvahiClient *c) { return avahi_strerror(avahi_client_errno(c)); }

// Link-local IPv6 is fe80::/10: the first byte is 0xfe and the top two bits of the second are 10.
// So febf:: matches (0xbf & 0xc0 is 0x80) and fec0:: does not (0xc0).
Bonjour::Resolved resolvedAddress(AvahiIfIndex interface, const AvahiAddress *address, uint16_t port) {
  char text[AVAHI_ADDRESS_STR_MAX];
  avahi_address_snprint(text, sizeof text, address);
  bool linkLocal = address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
                   (address->data.ipv6.address[1] & 0xc0) == 0x80;
  return HostTarget{scopedAddress(text, linkLocal, interface), port};
}

} // namespace

// With index 2 named eth0, "fe80::1" becomes "fe80::1%eth0". If the index has no name (the
// interface may be gone), the number is used instead: "fe80::1%2".
std::string scopedAddress(const std::string &numeric, bool ipv6LinkLocal, int interfaceIndex) {
  if (!ipv6LinkLocal) return numeric;
  char name[IF_NAMESIZE];
  if (interfaceIndex > 0 && if_indextoname(unsigned(interfaceIndex), name)) return numeric + "%" + name;
  return numeric + "%" + std::to_string(interfaceIndex);
}

// The C callbacks, with Avahi's exact signatures; they run on the poll thread, lock held.
struct AvahiCallbacks {
  // Each report of RUNNING calls advertise(), so a publication made while the host name was still
  // registering, or under an earlier client, goes out from here without another publish().
  static void client(AvahiClient *c, AvahiClientState state, void *self) {
    auto &b = *static_cast<Bonjour *>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (!b.client_) b.client_ = c; // the first report comes from inside avahi_client_new
      b.advertise(c);
      break;
    // The reset leaves the group allocated but empty, which is the state in which advertise()
    // fills it again at the next RUNNING.
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name is being (re)registered; services follow once it runs again.
      if (b.group_) avahi_entry_group_reset(b.group_);
      break;
    case AVAHI_CLIENT_FAILURE: {
      if (!b.client_) break; // avahi_client_new itself fails and says why
      std::string error = clientError(c);
      // The client cannot be freed from its own callback; the next operation replaces it.
      b.clientFailed_ = true;
      // An error goes only to what was active: a publication, a browse, or both.
      if (b.publication_) b.hooks_.serverError(error);
      if (b.browser_) b.hooks_.browseError(b.generation_, error);
      break;
    }
    case AVAHI_CLIENT_CONNECTING: break;
    }
  }

  static void group(AvahiEntryGroup *g, AvahiEntryGroupState state, void *self) {
    auto &b = *static_cast<Bonjour *>(self);
    // Drops reports of a group that has been replaced or is not yet stored in group_. Past this
    // check publication_ can be dereferenced.
    if (g != b.group_ || !b.publication_) return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED: b.hooks_.advertised(b.publication_->name); break;
    // Another host on the network holds the name. "Session" becomes "Session #2", and the new name
    // is stored so that the advertised hook reports the one really in use. The reset has to come
    // before advertise(), which leaves a filled group alone.
    case AVAHI_ENTRY_GROUP_COLLISION: {
      char *alternative = avahi_alternative_service_name(b.publication_->name.c_str());
      b.publication_->name = alternative;
      avahi_free(alternative);
      avahi_entry_group_reset(g);
      b.advertise(avahi_entry_group_get_client(g));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE: b.hooks_.serverError(clientError(avahi_entry_group_get_client(g))); break;
    default: break;
    }
  }

  static void browse(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                     AvahiLookupResultFlags, void *self) {
    auto &b = *static_cast<Bonjour *>(self);
    if (browser != b.browser_) return;
    switch (event) {
    case AVAHI_BROWSER_NEW: {
      // A service seen on two interfaces, or over both IPv4 and IPv6, has one entry for each, with
      // a resolver of its own.
      Bonjour::Key key{interface, protocol, name, domain};
      if (b.entries_.count(key)) break;
      // The resolver stays for as long as the service is seen: it reports TXT changes again.
      auto *r = avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                           domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolve, self);
      b.entries_[key].resolver = r;
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto it = b.entries_.find(Bonjour::Key{interface, protocol, name, domain});
      if (it == b.entries_.end()) break;
      if (it->second.resolver) avahi_service_resolver_free(it->second.resolver);
      // An entry without TXT was not in any posted list, so its removal changes nothing for the
      // listener.
      bool known = it->second.txt.has_value();
      b.entries_.erase(it);
      if (known) b.postResults();
      break;
    }
    case AVAHI_BROWSER_FAILURE:
      b.hooks_.browseError(b.generation_, clientError(avahi_service_browser_get_client(browser)));
      break;
    default: break;
    }
  }

  static void resolve(AvahiServiceResolver *r, AvahiIfIndex interface, AvahiProtocol protocol, AvahiResolverEvent event,
                      const char *name, const char *, const char *domain, const char *, const AvahiAddress *, uint16_t,
                      AvahiStringList *txt, AvahiLookupResultFlags, void *self) {
    auto &b = *static_cast<Bonjour *>(self);
    auto it = b.entries_.find(Bonjour::Key{interface, protocol, name, domain});
    // Only the resolver stored in the entry may change it; one left from an earlier entry with the
    // same key is ignored.
    if (it == b.entries_.end() || it->second.resolver != r) return;
    if (event == AVAHI_RESOLVER_FOUND) {
      TxtMap now = readTxt(txt);
      // A txt without a value differs even from an empty map, so the first answer is posted in any
      // case and later ones only when the record changed.
      if (it->second.txt == now) return;
      it->second.txt = std::move(now);
      b.postResults();
    } else {
      // Not resolvable (yet): the service stays unlisted until the browser reports it again.
      avahi_service_resolver_free(r);
      it->second.resolver = nullptr;
    }
  }

  // Ends a single resolution. The error text is read while the resolver still exists, and freeing
  // the resolver then keeps a second answer from another interface from reaching the deleted shot.
  // done is moved out before the delete and runs last.
  static void resolveOnce(AvahiServiceResolver *r, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                          const char *, const char *, const char *, const char *, const AvahiAddress *address,
                          uint16_t port, AvahiStringList *, AvahiLookupResultFlags, void *context) {
    auto *shot = static_cast<Bonjour::OneShot *>(context);
    Bonjour::Resolved result = event == AVAHI_RESOLVER_FOUND && address
                                   ? resolvedAddress(interface, address, port)
                                   : Bonjour::Resolved(clientError(avahi_service_resolver_get_client(r)));
    avahi_service_resolver_free(r);
    shot->owner->oneShots_.erase(shot);
    auto done = std::move(shot->done);
    delete shot;
    done(std::move(result));
  }
};

Bonjour::Bonjour(Hooks hooks) : hooks_(std::move(hooks)) {}

// Stopping the thread first means that no callback can run during the teardown, so the lock is not
// needed. The client uses the poll and is freed before it. Pending resolutions are deleted without
// calling done.
Bonjour::~Bonjour() {
  if (!poll_) return;
  avahi_threaded_poll_stop(poll_);
  if (client_) avahi_client_free(client_); // frees its groups, browsers and resolvers
  for (auto *shot : oneShots_) delete shot;
  avahi_threaded_poll_free(poll_);
}

// Needs a started poll and its lock. A failed client is replaced here, outside its own callback.
// With no flags set, a missing daemon makes avahi_client_new fail instead of wait. The new client
// may report RUNNING during that call, so publication_ can already be advertised on return.
AvahiClient *Bonjour::client(std::string &error) {
  if (clientFailed_) dropClient();
  if (client_) return client_;
  int code = 0;
  AvahiClient *c = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), AvahiCallbacks::client, this,
                                    &code);
  if (!c) {
    error = avahi_strerror(code);
    return nullptr;
  }
  client_ = c;
  return c;
}

// The group, browser and resolvers are freed with the client, so their pointers are only cleared.
// publication_ stays, which lets the next client advertise it again; a browse is not restarted.
void Bonjour::dropClient() {
  if (client_) avahi_client_free(client_);
  client_ = nullptr;
  clientFailed_ = false;
  group_ = nullptr;
  browser_ = nullptr;
  entries_.clear();
  for (auto *shot : oneShots_) delete shot; // their resolvers went with the client
  oneShots_.clear();
}

// The poll thread starts with the first operation, not with the module. Operations come from
// the session core's queue and the relay's, so the start is guarded.
bool Bonjour::startPoll() {
  // The start is attempted once. If it fails, poll_ stays null and later operations report the
  // error without trying again.
  std::call_once(pollOnce_, [this] {
    AvahiThreadedPoll *poll = avahi_threaded_poll_new();
    if (poll && avahi_threaded_poll_start(poll) < 0) {
      avahi_threaded_poll_free(poll);
      poll = nullptr;
    }
    poll_ = poll;
  });
  return poll_ != nullptr;
}

void Bonjour::publish(std::string name, uint16_t port, TxtMap txt) {
  if (!startPoll()) {
    hooks_.serverError(avahi_strerror(AVAHI_ERR_NO_MEMORY));
    return;
  }
  PollLock hold(poll_);
  // The old group goes before the new publication is stored, so none of its reports can be taken
  // for the new one.
  if (group_ && !clientFailed_) avahi_entry_group_free(group_); // a failed client frees it itself
  group_ = nullptr;
  publication_ = Publication{std::move(name), port, std::move(txt)};
  std::string error;
  AvahiClient *c = client(error);
  if (!c) {
    hooks_.serverError(error);
    return;
  }
  advertise(c);
}

void Bonjour::advertise(AvahiClient *c) {
  // When the client is not running yet this is no error: the callback calls again once it is.
  if (!publication_ || avahi_client_get_state(c) != AVAHI_CLIENT_S_RUNNING) return;
  if (!group_) {
    group_ = avahi_entry_group_new(c, AvahiCallbacks::group, this);
    if (!group_) {
      hooks_.serverError(clientError(c));
      return;
    }
  }
  // publish() may arrive here just after the callback advertised the same publication on a new
  // client. A filled group means that the work is done.
  if (!avahi_entry_group_is_empty(group_)) return;
  // Repeats only for a local name collision, with the next alternative each time ("Session",
  // "Session #2", "Session #3"); any other outcome returns. The TXT list is built anew in each
  // round because it is freed after the add.
  for (;;) {
    AvahiStringList *list = nullptr;
    for (const auto &[key, value] : publication_->txt) {
      // A key with "=" would be read back as another key and value.
      if (key.empty() || key.find('=') != std::string::npos) continue;
      list = avahi_string_list_add_pair_arbitrary(list, key.c_str(), reinterpret_cast<const uint8_t *>(value.data()),
                                                  value.size());
    }
    // Avahi keeps the list in the reverse order of adding; the order carries no meaning.
    int r = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                 publication_->name.c_str(), kServiceType, nullptr, nullptr,
                                                 publication_->port, list);
    avahi_string_list_free(list);
    if (r == AVAHI_ERR_COLLISION) {
      // Another service of this machine has the name already.
      char *alternative = avahi_alternative_service_name(publication_->name.c_str());
      publication_->name = alternative;
      avahi_free(alternative);
      continue;
    }
    // A successful commit only starts the registration. Success, or a collision on the network, is
    // reported later through the group callback.
    if (r >= 0) r = avahi_entry_group_commit(group_);
    if (r < 0) hooks_.serverError(avahi_strerror(r));
    return;
  }
}

void Bonjour::unpublish() {
  if (!poll_) return; // nothing was ever advertised
  PollLock hold(poll_);
  // Cleared so that a later RUNNING report does not advertise the service again.
  publication_.reset();
  if (group_ && !clientFailed_) avahi_entry_group_free(group_); // says goodbye on the network
  group_ = nullptr;
}

void Bonjour::browse(uint64_t generation) {
  if (!startPoll()) {
    hooks_.browseError(generation, avahi_strerror(AVAHI_ERR_NO_MEMORY));
    return;
  }
  PollLock hold(poll_);
  // The old browser goes before generation_ changes, so its results cannot be posted under the new
  // number.
  stopBrowsingLocked();
  generation_ = generation;
  std::string error;
  AvahiClient *c = client(error);
  if (!c) {
    hooks_.browseError(generation, error);
    return;
  }
  browser_ = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType, nullptr,
                                       AvahiLookupFlags(0), AvahiCallbacks::browse, this);
  if (!browser_) hooks_.browseError(generation, clientError(c));
}

void Bonjour::stopBrowsing() {
  if (!poll_) return; // nothing was ever browsed
  PollLock hold(poll_);
  stopBrowsingLocked();
}

void Bonjour::stopBrowsingLocked() {
  // These objects belong to the failed client and will be freed with it in dropClient(); freeing
  // them here as well would free them twice.
  if (clientFailed_) {
    browser_ = nullptr;
    entries_.clear();
    return;
  }
  for (auto &[key, entry] : entries_)
    if (entry.resolver) avahi_service_resolver_free(entry.resolver);
  entries_.clear();
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
}

// Sends the whole current list, not the difference. A name seen on two interfaces appears twice,
// and services still without TXT are left out.
void Bonjour::postResults() {
  std::vector<std::pair<std::string, TxtMap>> results;
  for (const auto &[key, entry] : entries_)
    if (entry.txt) results.emplace_back(key.name, *entry.txt);
  hooks_.results(generation_, std::move(results));
}

void Bonjour::resolve(const std::string &name, std::function<void(Resolved)> done) {
  if (!startPoll()) {
    done(std::string(avahi_strerror(AVAHI_ERR_NO_MEMORY)));
    return;
  }
  std::string error;
  {
    PollLock hold(poll_);
    if (AvahiClient *c = client(error)) {
      auto *shot = new OneShot{this, std::move(done)};
      // The answer cannot arrive before the insert below, because the poll thread needs the lock
      // held here.
      if (avahi_service_resolver_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), kServiceType, kResolveDomain,
                                     AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), AvahiCallbacks::resolveOnce, shot)) {
        oneShots_.insert(shot);
        return;
      }
      error = clientError(c);
      // Takes the callback back from the shot, so that the call at the end reports the failure
      // through it.
      done = std::move(shot->done);
      delete shot;
    }
  }
  done(error); // outside the lock: the caller may queue work that takes it
}

} // namespace qlm::nearby
