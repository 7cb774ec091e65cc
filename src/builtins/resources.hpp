#pragma once
// The handles the page holds on native objects (images, menus and their items, tray icons):
// one table per application, numbered ids, closed through "resources:close".
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::shell {

class App;

class Resource {
 public:
  virtual ~Resource() = default;
  // Runs when the page closes the handle; the object itself lives on while anything else
  // (a menu holding an item, a tray icon showing an image) still refers to it.
  virtual void on_close(App &) {}
  std::uint32_t rid() const { return rid_; }

 private:
  friend class ResourceTable;
  std::uint32_t rid_ = 0;
};

// Main thread only.
class ResourceTable {
 public:
  // Hands out the object's id; an object keeps the id it first got, so one that comes back
  // to the page after its handle was closed (say, as an item of a menu) answers to it again.
  std::uint32_t add(const std::shared_ptr<Resource> &r);
  std::shared_ptr<Resource> find(std::uint32_t rid) const;
  template <class T> std::shared_ptr<T> find_as(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }
  // False when no handle has the id.
  bool close(App &app, std::uint32_t rid);

 private:
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
  std::uint32_t next_ = 1;
};

// The application's table, created on first use.
ResourceTable &resources(App &app);

} // namespace qm::shell
