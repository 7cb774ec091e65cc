// The page's menus as data, without anything drawn: the tree the menu functions build, the
// rules they refuse with, what choosing an item comes to, and the notices the drawing follows.
#include "builtins/menu_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "builtins/bodies.hpp"

namespace {

using namespace qm::shell::builtins::menus;
using nlohmann::json;
using qm::CommandError;
using qm::shell::ResourceTable;
using Change = MenuModel::Change;

// "id[child child[grandchild]]"
std::string shape(const Node &n) {
  // Shows ids only, so a change of text, accelerator or state leaves the result as it was. An
  // empty container still gets its brackets, as in "more[]", which sets it apart from a plain
  // item.
  std::string out = n.id;
  if (!n.is_container()) return out;
  out += "[";
  for (size_t i = 0; i < n.children.size(); ++i) out += (i ? " " : "") + shape(*n.children[i]);
  return out + "]";
}

// Turns a refusal into text that a table row can hold, with "" for no refusal. An exception of
// another type is not caught here and fails the test that called.
std::string error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const CommandError &e) {
    return e.what();
  }
  return "";
}

// Gives each test a fresh model whose notices are written down as letters. GoogleTest builds a new
// fixture per test, so handles and notices do not carry over from one test to the next.
class Menus : public ::testing::Test {
 protected:
  Menus() {
    model.on_change([this](Change c) { notices += c == Change::Structure ? "S" : "s"; });
  }
  // Sets id and text straight on the node, which sends no notice, and enters it in the table so
  // that it has a handle number for the refusal texts to quote.
  std::shared_ptr<Node> make(Kind kind, const std::string &id) {
    auto n = model.make(kind);
    n->id = n->text = id;
    handles.add(n);
    return n;
  }

  MenuModel model;
  ResourceTable handles;
  std::string notices; // "S" for each change of structure, "s" for each change of state only
};

// The rows work on one tree and each starts from what the row before left, so they cannot be
// reordered or run alone. The check item "loop" goes in twice, once into top and once into more;
// the first removal takes it out of top, the second finds none there and is refused although more
// still holds one.
TEST_F(Menus, ItemsGoInAndOutInPlace) {
  auto top = make(Kind::Menu, "top");
  auto open = make(Kind::Item, "open"), loop = make(Kind::Check, "loop"), more = make(Kind::Submenu, "more");
  auto copy = model.make_predefined(Predef::Copy);
  struct Case {
    const char *what;
    std::function<void()> change;
    std::string shape, notices, error;
  } cases[] = {
      {"append",
       [&] {
         // The position equals the current number of children, so the items land behind the last
         // one. The lambda reads it when the row runs, not when the table is built.
         model.insert(*top, top->children.size(), {open, more});
       },
       "top[open more[]]", "S", ""},
      {"prepend", [&] { model.insert(*top, 0, {copy}); }, "top[copy open more[]]", "S", ""},
      {"insert in the middle", [&] { model.insert(*top, 2, {loop}); }, "top[copy open loop more[]]", "S", ""},
      {"into a submenu", [&] { model.insert(*more, 0, {loop}); }, "top[copy open loop more[loop]]", "S", ""},
      {"remove takes the first place", [&] { model.remove(*top, *loop); }, "top[copy open more[loop]]", "S", ""},
      {"remove what is not there", [&] { model.remove(*top, *loop); }, "top[copy open more[loop]]", "",
       "The item is not in this menu."},
      {"remove at a position", [&] { EXPECT_EQ(model.remove_at(*top, 0), copy); }, "top[open more[loop]]", "S", ""},
      {"remove past the end", [&] { EXPECT_EQ(model.remove_at(*top, 2), nullptr); }, "top[open more[loop]]", "", ""},
      {"a text", [&] { model.set_text(*open, "Open_File"); }, "top[open more[loop]]", "S", ""},
      {"an accelerator", [&] { model.set_accelerator(*open, "<Control>o"); }, "top[open more[loop]]", "S", ""},
      {"an icon", [&] { model.set_icon(*open, nullptr); }, "top[open more[loop]]", "S", ""},
      {"enabled", [&] { model.set_enabled(*open, false); }, "top[open more[loop]]", "s", ""},
      {"checked", [&] { model.set_checked(*loop, true); }, "top[open more[loop]]", "s", ""},
      {"installed as the application's menu", [&] { model.set_app_menu(top); }, "top[open more[loop]]", "s", ""},
      {"installed as a window's menu", [&] { model.set_window_menu("main", top); }, "top[open more[loop]]", "s", ""},
      {"kept as the help menu", [&] { model.set_help_menu(more); }, "top[open more[loop]]", "", ""},
  };
  for (const auto &c : cases) {
    // Cleared before the change runs, so a row sees only the letters it caused. Without this the
    // "S" of the first row would show up in the second.
    notices.clear();
    // error_of() is what carries out the change, so this line has to come before the two that look
    // at the tree and the notices.
    EXPECT_EQ(error_of(c.change), c.error) << c.what;
    EXPECT_EQ(shape(*top), c.shape) << c.what;
    EXPECT_EQ(notices, c.notices) << c.what;
  }
  // The shape shows ids alone, so the values set by the later rows are looked at here.
  EXPECT_EQ(open->text, "Open_File");
  EXPECT_EQ(open->accel, "<Control>o");
  EXPECT_FALSE(open->enabled);
  EXPECT_TRUE(loop->checked);
  EXPECT_EQ(MenuModel::child(*top, "more"), more);
  // "loop" still sits in more, one level down, and is not found from top.
  EXPECT_EQ(MenuModel::child(*top, "loop"), nullptr) << "only the menu's own items";
}

TEST_F(Menus, RulesRefuseWithThePagesText) {
  auto top = make(Kind::Menu, "top"), sub = make(Kind::Submenu, "sub"), outer = make(Kind::Submenu, "outer");
  auto item = make(Kind::Item, "item"), check = make(Kind::Check, "check"), icon = make(Kind::Icon, "icon");
  auto separator = model.make_predefined(Predef::Separator);
  // make_predefined() goes past the fixture's make(), so the separator gets its handle here; the
  // row that asks for its text expects that number in the refusal.
  handles.add(separator);
  // Puts sub inside outer without asking the rules, which sets up the row that tries to put outer
  // into sub. That would close a circle, and a recursive walk such as shape() would never end.
  outer->children = {sub};
  const std::string h = "The handle ";
  auto rid = [](const std::shared_ptr<Node> &n) { return std::to_string(n->rid()); };
  // The three flags passed to check_new() stand for a checked state, an icon and an accelerator,
  // in that order. When several do not fit, the checked state is refused first: an icon item with
  // all three flags set gets the text about check items, while a check item passes that rule and
  // is refused for its icon.
  struct Case {
    const char *what;
    std::function<void()> check;
    std::string error;
  } cases[] = {
      {"an item goes into a menu", [&] { check_item(*item, *top); }, ""},
      {"a submenu goes into a menu", [&] { check_item(*sub, *top); }, ""},
      {"a menu is no item", [&] { check_item(*top, *sub); },
       "A menu cannot be an item of another menu; use a submenu."},
      {"a submenu into itself", [&] { check_item(*sub, *sub); }, "A menu cannot hold itself."},
      {"a submenu into what it holds", [&] { check_item(*outer, *sub); }, "A menu cannot hold itself."},
      {"only containers", [&] { require_container(*item); }, h + rid(item) + " is not a menu or a submenu."},
      {"a submenu is a container", [&] { require_container(*sub); }, ""},
      {"a kind", [&] { require_kind(*item, Kind::Check, "a check item"); }, h + rid(item) + " is not a check item."},
      {"a menu has no text", [&] { require_text(*top); }, h + rid(top) + " has no text."},
      {"nor has a separator", [&] { require_text(*separator); }, h + rid(separator) + " has no text."},
      {"a submenu has", [&] { require_text(*sub); }, ""},
      {"a submenu takes no accelerator", [&] { require_choosable(*sub); },
       "Only items that can be chosen have an accelerator."},
      {"a check item does", [&] { require_choosable(*check); }, ""},
      {"an icon item's icon", [&] { check_new(Kind::Icon, std::nullopt, false, true, false); }, ""},
      {"checked, not a check item", [&] { check_new(Kind::Item, std::nullopt, true, false, false); },
       "Only check items are checked or not."},
      {"that before the icon", [&] { check_new(Kind::Icon, std::nullopt, true, true, true); },
       "Only check items are checked or not."},
      {"an icon, not an icon item", [&] { check_new(Kind::Check, std::nullopt, true, true, false); },
       "Only icon items have an icon."},
      {"an accelerator on a menu", [&] { check_new(Kind::Menu, std::nullopt, false, false, true); },
       "Only items that can be chosen have an accelerator."},
      {"an accelerator on a separator", [&] { check_new(Kind::Predefined, Predef::Separator, false, false, true); },
       "Only items that can be chosen have an accelerator."},
      {"an accelerator on a predefined item", [&] { check_new(Kind::Predefined, Predef::Copy, false, false, true); },
       ""},
      {"items in an item", [&] { check_holds_items(Kind::Check); }, "Only menus and submenus hold items."},
      {"items in a submenu", [&] { check_holds_items(Kind::Submenu); }, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(error_of(c.check), c.error) << c.what;
  (void)icon;
}

// An item is chosen by its action string, not by its node. What comes back is a JSON payload for
// the page, a predefined deed, or neither of them.
TEST_F(Menus, ChoosingAnItem) {
  auto open = make(Kind::Item, "open"), loop = make(Kind::Check, "loop"), off = make(Kind::Item, "off");
  auto pic = make(Kind::Icon, "pic"), sub = make(Kind::Submenu, "sub"), top = make(Kind::Menu, "top");
  auto quit = model.make_predefined(Predef::Quit), separator = model.make_predefined(Predef::Separator);
  off->enabled = false;
  std::string gone_action;
  {
    // Made by the model directly and not by the fixture's make(), so the table gets no entry for
    // it. The node ends with this block, and only the copy of its action string stays behind.
    auto gone = model.make(Kind::Item);
    gone_action = gone->action;
  }
  // Writes "-" for a choice without a payload. dump() sorts the keys, which is why "checked"
  // stands before "id" in the rows.
  auto payload = [](const Choice &c) { return std::holds_alternative<json>(c) ? std::get<json>(c).dump() : "-"; };
  struct Case {
    const char *what;
    std::string action;
    std::string payload, notices;
  } cases[] = {
      {"an item", open->action, R"({"id":"open"})", ""},
      {"an icon item", pic->action, R"({"id":"pic"})", ""},
      {"a check item turns over", loop->action, R"({"checked":true,"id":"loop"})", "s"},
      {"and back", loop->action, R"({"checked":false,"id":"loop"})", "s"},
      {"a disabled item", off->action, "-", ""},
      {"an item that is gone", gone_action, "-", ""},
      {"no action", "", "-", ""},
  };
  // The order matters for the two rows that choose "loop": the first turns it from false to true,
  // the second back to false, each with one "s".
  for (const auto &c : cases) {
    notices.clear();
    EXPECT_EQ(payload(model.choose(c.action)), c.payload) << c.what;
    EXPECT_EQ(notices, c.notices) << c.what;
  }
  auto deed = model.choose(quit->action);
  // Stops the test here if the choice is something else, since std::get on the next line would
  // throw.
  ASSERT_TRUE(std::holds_alternative<Predef>(deed));
  EXPECT_EQ(std::get<Predef>(deed), Predef::Quit);
  // An empty action is shared by nodes that cannot be chosen, and the "no action" row above shows
  // that choosing "" comes to nothing.
  EXPECT_EQ(separator->action, "") << "a separator cannot be chosen";
  EXPECT_EQ(top->action, "") << "nor a menu";
  EXPECT_NE(sub->action, "") << "a submenu's action marks it open";
}

TEST_F(Menus, TheDefaultMenuAndWhatIsInstalled) {
  auto def = model.make_default();
  // Gives the top node a known name, as shape() starts with it.
  def->id = "default";
  EXPECT_EQ(shape(*def), "default[File[close_window quit] "
                         "Edit[undo redo separator cut copy paste separator select_all] View[fullscreen] "
                         "Window[minimize maximize separator close_window]]");
  // Separators count as children: undo is 0, redo 1, the first separator 2, cut 3, copy 4, paste
  // 5, the second separator 6, and Select All 7.
  EXPECT_EQ(def->children[1]->children[7]->text, "Select All");
  EXPECT_EQ(def->children[2]->children[0]->text, "Toggle Full Screen");
  EXPECT_EQ(notices, "") << "a new node is announced by its maker";

  // Every live node that can be chosen or opened has an action of its own.
  std::set<std::string> actions;
  // A set keeps equal strings once, so two nodes with the same action would leave it smaller than
  // this count.
  size_t choosable = 0;
  for (auto &n : model.live())
    if (!n->is_separator() && n->kind != Kind::Menu) {
      ++choosable;
      actions.insert(n->action);
    }
  EXPECT_EQ(actions.size(), choosable);
  // One menu, four submenus and their items: 2 in File, 8 in Edit, 1 in View and 4 in Window,
  // which makes 15 with the separators. That is 20 nodes in total.
  EXPECT_EQ(model.live().size(), 1u + 4 + 15);

  // A submenu shared by the application's menu and a window's menu is installed once; a menu
  // that is nowhere is not installed, and a node nobody holds is no longer live.
  auto shared = make(Kind::Submenu, "shared"), a = make(Kind::Menu, "a"), b = make(Kind::Menu, "b");
  // Installed nowhere, so its id must be missing from the list below although the node is live.
  auto loose = make(Kind::Menu, "loose");
  shared->children = {make(Kind::Item, "x")};
  a->children = {shared};
  b->children = {shared, make(Kind::Item, "y")};
  model.set_app_menu(a);
  model.set_window_menu("main", b);
  std::string installed;
  for (const Node *n : model.installed()) installed += n->id + " ";
  // The application's menu comes first, each node before its children. When the walk reaches b,
  // shared has already been listed, so only y follows.
  EXPECT_EQ(installed, "a shared x b y ");
  // The 20 nodes of the default menu and the six made since: shared, a, b, loose, x and y.
  size_t before = model.live().size();
  // The default menu was neither installed nor entered in the table, so this pointer is its last
  // owner and its whole tree of 20 goes with it.
  def.reset();
  EXPECT_EQ(model.live().size(), before - 20);
  (void)loose;
}

} // namespace
