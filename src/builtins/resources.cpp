/*
 * Numbers handles from a counter that starts at 1, leaving 0 to mark an object never added, and
 * asserts the main thread in each function because the table has no lock.
 */
#include "builtins/resources.hpp"

#include "common/main_thread.hpp"
#include "platform/gtk/app.hpp"

namespace qm::shell {

std::uint32_t ResourceTable::add(const std::shared_ptr<Resource> &r) {
  assert_main_thread();
  if (r->rid_ == 0) r->rid_ = next_++;
  items_[r->rid_] = r;
  return r->rid_;
}

std::shared_ptr<Resource> ResourceTable::find(std::uint32_t rid) const {
  assert_main_thread();
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(App &app, std::uint32_t rid) {
  assert_main_thread();
  auto it = items_.find(rid);
  if (it == items_.end()) return false;
  // Moved out and erased before the hook runs, so on_close() finds the id already gone while the
  // object stays alive.
  auto r = std::move(it->second);
  items_.erase(it);
  r->on_close(app);
  return true;
}

ResourceTable &resources(App &app) {
  assert_main_thread();
  auto table = app.state<ResourceTable>();
  if (!table) {
    table = std::make_shared<ResourceTable>();
    app.manage(table);
  }
  return *table;
}

} // namespace qm::shell
