#include "shell.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json_text.h"

using nlohmann::json;

namespace {

// The page's bridge script in a JavaScriptCore context of its own, the engine of the web view,
// with listeners that collect what reaches them.
class Page {
 public:
  Page() : context_(jsc_context_new()) {
    evaluate("var window = globalThis;");
    std::ifstream in(std::string(ZELVOR_SOURCE_DIR) + "/web/src/host-bridge.js");
    std::stringstream source;
    source << in.rdbuf();
    evaluate(source.str());
    evaluate("var got = [];");
  }
  ~Page() { g_object_unref(context_); }

  void listen(const std::string& name) {
    evaluate("hostBridge.event.listen(" + json_text::compact(name) + ", (e) => got.push(e));");
  }

  // Does what the window's web view does with an event call: runs the delivery script as the
  // body of a function of `name` and `payload`, with both passed as values.
  void deliver(const shell::EventCall& call) {
    JSCValue* function =
        evaluate_value(std::string("(function (name, payload) {") + shell::EVENT_DELIVERY_SCRIPT + "})");
    JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, call.name.c_str(), G_TYPE_STRING,
                                               call.payload.c_str(), G_TYPE_NONE);
    g_object_unref(result);
    g_object_unref(function);
    expect_no_exception();
  }

  // Every event object the listeners received, as JSON.
  json received() {
    JSCValue* text = evaluate_value("JSON.stringify(got)");
    char* chars = jsc_value_to_string(text);
    auto parsed = json_text::parse(chars);
    g_free(chars);
    g_object_unref(text);
    return parsed.value_or(json("unparsable"));
  }

 private:
  JSCValue* evaluate_value(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    expect_no_exception();
    return value;
  }
  void evaluate(const std::string& code) { g_object_unref(evaluate_value(code)); }
  void expect_no_exception() {
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
  }

  JSCContext* context_;
};

}  // namespace

TEST(EventDelivery, ReachesTheListenersOfItsNameWithThePayloadAsData) {
  Page page;
  page.listen("term-data");
  page.listen("clipguard-scan");
  const json text_payload = "line\r\n\x1b[31mred\x1b[0m \u2028 \"quoted\" </script> \xC3\xA9";
  const json scan = {{"id", 18446744073709551615ull}, {"text", "copied"}};

  const auto all = shell::event_call("main", std::nullopt, "term-data", text_payload);
  ASSERT_TRUE(all);
  page.deliver(*all);
  const auto for_main = shell::event_call("main", "main", "clipguard-scan", scan);
  ASSERT_TRUE(for_main);
  page.deliver(*for_main);
  // No listener for this name: the event is dropped.
  page.deliver(*shell::event_call("main", std::nullopt, "term-exit", nullptr));

  const json received = page.received();
  ASSERT_EQ(received.size(), 2u) << received.dump();
  EXPECT_EQ(received[0], (json{{"event", "term-data"}, {"payload", text_payload}}));
  EXPECT_EQ(received[1]["event"], "clipguard-scan");
  EXPECT_EQ(received[1]["payload"]["text"], "copied");
  // The request number reaches the page as a number (JavaScript keeps it to double precision).
  EXPECT_TRUE(received[1]["payload"]["id"].is_number());
}

TEST(EventDelivery, NullPayloadAndBytesThatAreNotUtf8) {
  Page page;
  page.listen("term-exit");
  page.listen("term-data");
  page.deliver(*shell::event_call("main", std::nullopt, "term-exit", nullptr));
  page.deliver(*shell::event_call("main", std::nullopt, "term-data",
                                  json("a\xFF"
                                       "b")));
  EXPECT_EQ(page.received(), (json{{{"event", "term-exit"}, {"payload", nullptr}},
                                   {{"event", "term-data"},
                                    {"payload",
                                     "a\xEF\xBF\xBD"
                                     "b"}}}));
}

TEST(EventDelivery, AnEventForAnotherWindowIsNotDelivered) {
  EXPECT_FALSE(shell::event_call("main", "settings", "clipguard-scan", json::object()));
  EXPECT_TRUE(shell::event_call("main", "main", "clipguard-scan", json::object()));
  EXPECT_TRUE(shell::event_call("main", std::nullopt, "clipguard-status", json::object()));
}
