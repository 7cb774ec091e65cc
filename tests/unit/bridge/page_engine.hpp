#pragma once
// Runs the shell's page scripts in JavaScriptCore, the web view's own engine, without a web
// view: what a script leaves on the global object is what the page would see.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include <nlohmann/json.hpp>

namespace qm::test {

class PageEngine {
 public:
  // `setup` stands in for what the browser provides; `window` is the global object.
  explicit PageEngine(const std::string &setup = "") : js_(jsc_context_new()) {
    run("var window = globalThis;" + setup);
    run("const qmGlobalsBefore = Object.getOwnPropertyNames(globalThis);");
  }
  ~PageEngine() { g_object_unref(js_); }
  PageEngine(const PageEngine &) = delete;
  PageEngine &operator=(const PageEngine &) = delete;

  void run(const std::string &script) {
    g_object_unref(jsc_context_evaluate(js_, script.data(), static_cast<gssize>(script.size())));
    if (JSCException *e = jsc_context_get_exception(js_)) {
      ADD_FAILURE() << "the script threw: " << jsc_exception_get_message(e);
      jsc_context_clear_exception(js_);
    }
  }

  // The value of a JavaScript expression, through JSON.
  nlohmann::json value(const std::string &expression) {
    std::string script = "JSON.stringify((" + expression + ") ?? null)";
    g_autoptr(JSCValue) v = jsc_context_evaluate(js_, script.data(), static_cast<gssize>(script.size()));
    g_autofree char *text = v && jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    return text ? nlohmann::json::parse(text) : nlohmann::json("<not JSON>");
  }

  // The names the scripts run since construction added to the global object.
  nlohmann::json added_globals() {
    return value("Object.getOwnPropertyNames(globalThis).filter((n) => !qmGlobalsBefore.includes(n))");
  }

 private:
  JSCContext *js_;
};

} // namespace qm::test
