// The argument reader: how values are named in either wording, what each conversion takes,
// and a reader's message forms by key and by position.
#include "common/json_args.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
namespace ja = qm::json_args;

// The second wording, passed where a test wants messages other than the default ones. With
// `number_kinds` off, integers and floating point values are both called `number`; the other
// fields replace the nouns for containers and expected types.
const ja::Wording kPlain{.number_kinds = false,
                         .sequence = "sequence",
                         .map = "map",
                         .number = "a number",
                         .strings = "a sequence of strings"};

// A scalar is named together with its value, while null, arrays and objects get only a name.
// Strings are quoted and escaped, so a quote inside the value cannot be taken for its end.
TEST(JsonArgs, Describe) {
  struct Case {
    json value;
    // The expected text for the same value in the default wording and in `kPlain`.
    const char *standard, *plain;
  } cases[] = {
      {nullptr, "null", "null"},
      {true, "boolean `true`", "boolean `true`"},
      {"x\"y", "string \"x\\\"y\"", "string \"x\\\"y\""},
      {3, "integer `3`", "number `3`"},
      {-3, "integer `-3`", "number `-3`"},
      {1.5, "floating point `1.5`", "number `1.5`"},
      {json::array(), "a sequence", "sequence"},
      {json::object(), "a map", "map"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ja::describe(c.value), c.standard);
    EXPECT_EQ(ja::describe(c.value, kPlain), c.plain);
  }
}

// The complaint of a conversion, or "" when it took the value.
template <class F> std::string complaint(F read, const json &v) {
  // Only `TypeMismatch` is turned into text. Any other exception leaves the helper and fails the
  // test, so an unexpected error cannot pass for a complaint.
  try {
    read(v);
    return "";
  } catch (const ja::TypeMismatch &e) {
    return e.what();
  }
}

// Wraps each conversion in a lambda so that `complaint` can run them all the same way. A container
// is checked first and then its elements, so a bad element is reported as itself: `["a", 3]`
// complains of the integer 3, not of the sequence.
TEST(JsonArgs, Conversions) {
  auto str = [](const json &v) { return ja::string(v); };
  auto u64 = [](const json &v) { return ja::u64(v); };
  auto num = [](const json &v) { return ja::number(v); };
  auto num_plain = [](const json &v) { return ja::number(v, kPlain); };
  auto strs = [](const json &v) { return ja::strings(v); };
  auto strs_plain = [](const json &v) { return ja::strings(v, kPlain); };
  auto map = [](const json &v) { return ja::string_map(v); };
  // The return type is written out because a lambda without it would return a copy of the whole
  // value; `array` and `object` are used here as giving back a reference.
  auto arr = [](const json &v) -> const json & { return ja::array(v); };
  auto obj = [](const json &v) -> const json & { return ja::object(v); };
  auto boolean = [](const json &v) { return ja::boolean(v); };

  EXPECT_EQ(complaint(str, "a"), "");
  EXPECT_EQ(complaint(str, 5), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(complaint(str, nullptr), "invalid type: null, expected a string");
  EXPECT_EQ(complaint(boolean, "yes"), "invalid type: string \"yes\", expected a boolean");
  // Parsed text is needed here: the JSON library stores a parsed 7 as unsigned, while a C++ `7`
  // would become a signed integer.
  EXPECT_EQ(complaint(u64, json::parse("7")), "") << "as the page sends it: unsigned";
  // An integer has the right type, so a negative one is an invalid value; 1.5 and `"7"` below are
  // invalid types.
  EXPECT_EQ(complaint(u64, -1), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(complaint(u64, 1.5), "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(complaint(u64, "7"), "invalid type: string \"7\", expected u64");
  EXPECT_EQ(complaint(num, -2.5), "");
  EXPECT_EQ(complaint(num, true), "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(complaint(num_plain, true), "invalid type: boolean `true`, expected a number");
  EXPECT_EQ(complaint(strs, json{"a", "b"}), "");
  EXPECT_EQ(complaint(strs, json{"a", 3}), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(complaint(strs, "a"), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(complaint(strs_plain, json::object()), "invalid type: map, expected a sequence of strings");
  // Braces around a single number make an array of one element, so the sequence is accepted and
  // the complaint is about the 1 inside it.
  EXPECT_EQ(complaint(strs_plain, json{1}), "invalid type: number `1`, expected a string");
  // The JSON library reads a list of pairs that start with a string as an object, so this is
  // `{"k": "v"}` and not an array.
  EXPECT_EQ(complaint(map, json{{"k", "v"}}), "");
  EXPECT_EQ(complaint(map, json{{"k", 1}}), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(complaint(map, json::array()), "invalid type: a sequence, expected a map");
  EXPECT_EQ(complaint(arr, json::object()), "invalid type: a map, expected a sequence");
  EXPECT_EQ(complaint(obj, json::array()), "invalid type: a sequence, expected a map");
  EXPECT_EQ(ja::strings(json{"a", "b"}), (std::vector<std::string>{"a", "b"}));
  // The largest 64-bit value must come through unchanged, without a detour through a signed or
  // floating point type.
  EXPECT_EQ(ja::u64(json(18446744073709551615ull)), UINT64_MAX);
}

// The reader's CommandError text, or "" when it read the argument.
template <class F> std::string error_of(F f) {
  // Catches only the error a command reports. The value read is dropped, so this serves the
  // refusals, and successful reads are compared directly.
  try {
    f();
    return "";
  } catch (const qm::CommandError &e) {
    return e.what();
  }
}

// A slot holds either a key or a position, and the message functions take out the one they expect;
// `std::get` throws on the other. Each set of messages therefore belongs to one way of asking. The
// first function words an absent argument, the second a value that was refused, with the complaint
// passed in.
TEST(JsonArgs, ReaderByKeyAndByPosition) {
  const ja::Messages by_key{[](const ja::Slot &s) { return "missing " + std::string(std::get<std::string_view>(s)); },
                            [](const ja::Slot &s, const std::string &c) {
                              return std::string(std::get<std::string_view>(s)) + ": " + c;
                            }};
  json named = {{"a", "x"}, {"n", nullptr}, {"i", 4}};
  ja::Reader r(named, by_key);
  auto str = [](const json &v) { return ja::string(v); };
  EXPECT_EQ(r.get("a", str), "x");
  EXPECT_EQ(error_of([&] { r.get("b", str); }), "missing b");
  // By default null is a value that is present: `get` hands it to the conversion, which complains
  // of its type, instead of calling it missing.
  EXPECT_EQ(error_of([&] { r.get("n", str); }), "n: invalid type: null, expected a string");
  EXPECT_EQ(error_of([&] { r.get("i", str); }), "i: invalid type: integer `4`, expected a string");
  EXPECT_EQ(r.optional("b", str), std::nullopt);
  // `optional` treats null like an absent key, though `find` below still sees it. A value of the
  // wrong type is refused all the same, as the integer under `i` shows.
  EXPECT_EQ(r.optional("n", str), std::nullopt);
  EXPECT_EQ(error_of([&] { r.optional("i", str); }), "i: invalid type: integer `4`, expected a string");
  // Lets a caller reject a value after reading it, with its own reason put through the same
  // message form as a failed conversion.
  EXPECT_EQ(error_of([&] { r.refuse("a", "too long"); }), "a: too long");
  EXPECT_NE(r.find("n"), nullptr);
  EXPECT_EQ(r.find(size_t(0)), nullptr) << "no positions in an object";

  // A copy, so the reader above keeps treating null as present.
  ja::Messages absent = by_key;
  // With this set null counts as absent even for `find`, so `get` uses the first message form and
  // says `missing n`.
  absent.null_is_absent = true;
  ja::Reader nulls(named, absent);
  EXPECT_EQ(nulls.find("n"), nullptr);
  EXPECT_EQ(error_of([&] { nulls.get("n", str); }), "missing n");

  // By position, one message whatever went wrong, as the nearby module words it.
  auto text = [](const ja::Slot &s) {
    // Slots count from 0 but the message counts from 1, so slot 1 is reported as `Argument 2`.
    return "Argument " + std::to_string(std::get<size_t>(s) + 1) + " must be a string.";
  };
  json positional = {"x", 5, nullptr};
  // The second function ignores the complaint, so a wrong type at 1, null at 2 and the missing
  // slot 3 differ only in their number. It captures `text` by copy and does not depend on the
  // local staying alive.
  ja::Reader p(positional, {text, [text](const ja::Slot &s, const std::string &) { return text(s); }});
  EXPECT_EQ(p.get(size_t(0), str), "x");
  EXPECT_EQ(error_of([&] { p.get(size_t(1), str); }), "Argument 2 must be a string.");
  EXPECT_EQ(error_of([&] { p.get(size_t(2), str); }), "Argument 3 must be a string.");
  EXPECT_EQ(error_of([&] { p.get(size_t(3), str); }), "Argument 4 must be a string.");
  EXPECT_EQ(p.find(std::string_view("0")), nullptr) << "no keys in an array";
}

} // namespace
