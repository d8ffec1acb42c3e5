/*
 * Tests for the bridge between page and native code. read_page_call turns a page's JSON message
 * into a call with a name, raw argument text and two callback identifiers, or into an error text.
 * reply_message, event_message and delivery_script build the JSON sent back and the script line
 * that hands it to the page. The cases pin the exact error texts, the nesting bound and the
 * escaping of every value that crosses the bridge.
 */
#include "bridge/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/arguments.hpp"

namespace zelvo::bridge {
namespace {

TEST(PageCalls, KeepTheArgumentsAsThePageWroteThem) {
  struct Case {
    std::string message;
    std::string name;
    std::string arguments;
    CallbackId success;
    CallbackId error;
  };
  // A call without "args" gets "{}". A duplicate key, here "b", stays in the argument text as
  // written instead of being merged. 9007199254740991 (2^53 − 1) is accepted as a callback
  // identifier.
  const Case cases[] = {
      {R"({"cmd":"get_host_os","args":{},"success":1,"error":2})", "get_host_os", "{}", 1, 2},
      {R"({"cmd":"get_host_os","success":3,"error":4})", "get_host_os", "{}", 3, 4},
      {R"({"cmd":"x","args":{"b":1,"a":[true,null],"b":"again"},"success":9007199254740991,"error":0})", "x",
       R"({"b":1,"a":[true,null],"b":"again"})", 9007199254740991u, 0},
      {R"({"cmd":"plugin:store|get","args":{"path":"s.json","key":"k"},"success":5,"error":6})",
       "plugin:store|get", R"({"path":"s.json","key":"k"})", 5, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto call = read_page_call(c.message, nullptr);
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->name(), c.name);
    ASSERT_TRUE(call->arguments().has_value());
    EXPECT_EQ(call->arguments()->json(), c.arguments);
    EXPECT_EQ(call->success_id(), c.success);
    EXPECT_EQ(call->error_id(), c.error);
  }
}

// An integer past 64 bits in the arguments reaches the command, which skips it or refuses it as a
// floating-point number: it does not make the whole call unreadable.
TEST(PageCalls, PassOnArgumentsHoldingIntegersPast64Bits) {
  // 18446744073709551616 is 2^64 and the duration is below any 64-bit integer. Reading the call
  // still succeeds, "title" is still read, and only the int32 read of "duration" fails, naming the
  // field and the command.
  auto call = read_page_call(
      R"({"cmd":"show_notification","args":{"title":"t","extra":18446744073709551616,"duration":-99999999999999999999},"success":1,"error":2})",
      nullptr);
  ASSERT_TRUE(call.has_value()) << call.error();
  const auto& arguments = call->arguments();
  ASSERT_TRUE(arguments.has_value()) << arguments.error();
  EXPECT_EQ(arguments->text(call->name(), "title"), "t");
  EXPECT_EQ(
      arguments->int32(call->name(), "duration"),
      std::unexpected(std::string("invalid args `duration` for command `show_notification`: invalid type: "
                                  "floating point `-100000000000000000000.0`, expected i32")));
}

// A message of `levels` levels: the call's object and its arguments, and a value nested in them.
std::string nested_message(std::size_t levels) {
  // The call object and the args object are two levels, so levels − 2 nested arrays fill the rest.
  // For 1024 levels that is 1022 "[" followed by 1022 "]".
  return R"({"cmd":"x","args":{"v":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') +
         R"(},"success":1,"error":2})";
}

// The reader keeps its own bound without recursing, however deep the text: no command sees a
// deeper message.
TEST(PageCalls, ReadMessagesUpToTheReadersDepthAndRefuseDeeperOnes) {
  auto call = read_page_call(nested_message(1024), nullptr);
  ASSERT_TRUE(call.has_value()) << call.error();
  ASSERT_TRUE(call->arguments().has_value());
  // The arguments text is {"v":} with the 2 × 1022 bracket characters inside it, so the deepest
  // allowed message comes through whole.
  EXPECT_EQ(call->arguments()->json().size(), std::string(R"({"v":})").size() + 2 * 1022);
  // Both one level past the bound and a far deeper message are refused with the same text.
  for (const std::size_t levels : {1025, 100'000}) {
    SCOPED_TRACE(levels);
    auto deep = read_page_call(nested_message(levels), nullptr);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error(), "the message is nested deeper than 1024 levels");
  }
}

TEST(PageCalls, RefuseMessagesThatAreNoCall) {
  struct Case {
    std::string message;
    std::string error;
  };
  // Covers text that is not JSON, not an object, or cut off. "cmd" must be a string. Each callback
  // identifier must be a whole number from 0 to 2^53 − 1: negative, fractional, 2^53, 2^64 or
  // string values are refused. "args" must be an object when present.
  const Case cases[] = {
      {"", "the message is not a JSON object"},
      {"[1,2]", "the message is not a JSON object"},
      {R"({"cmd":"x","success":1)", "the message is not a JSON object"},
      {R"({"success":1,"error":2})", R"("cmd" is not a text)"},
      {R"({"cmd":5,"success":1,"error":2})", R"("cmd" is not a text)"},
      {R"({"cmd":"x","error":2})", R"("success" is not a callback identifier)"},
      {R"({"cmd":"x","success":-1,"error":2})", R"("success" is not a callback identifier)"},
      {R"({"cmd":"x","success":1.5,"error":2})", R"("success" is not a callback identifier)"},
      {R"({"cmd":"x","success":9007199254740992,"error":2})", R"("success" is not a callback identifier)"},
      {R"({"cmd":"x","success":18446744073709551616,"error":2})",
       R"("success" is not a callback identifier)"},
      {R"({"cmd":"x","success":1,"error":"2"})", R"("error" is not a callback identifier)"},
      {R"({"cmd":"x","args":[1],"success":1,"error":2})", R"("args" is not a JSON object)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto call = read_page_call(c.message, nullptr);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(), c.error);
  }
}

TEST(NativeMessages, ReachThePageAsOneStringLiteral) {
  // A value that would end a script element or break out of a string if it were pasted raw.
  const std::string value = R"("</script><script>alert(1)</script>\" + alert(2) + \"")";
  // The value is already JSON text and goes in unchanged after "value":. The wrapper object adds
  // only the kind, the two identifiers and the ok flag.
  EXPECT_EQ(reply_message(7, 8, false, value),
            R"({"kind":"reply","success":7,"error":8,"ok":false,"value":)" + value + "}");
  EXPECT_EQ(event_message("zelvo-statistics", R"({"Ok":[1,2]})"),
            R"({"kind":"event","event":"zelvo-statistics","payload":{"Ok":[1,2]}})");
  // The event name is written as a JSON string, so its quote is escaped. The payload is inserted
  // as the JSON text it already is.
  EXPECT_EQ(event_message("a\"b", "null"), R"({"kind":"event","event":"a\"b","payload":null})");
  // The whole message becomes one double-quoted script string: its quotes become \", and the
  // backslash of \n is doubled. The call runs only when window.__zelvo_ipc exists.
  EXPECT_EQ(delivery_script(R"({"v":"</script>\n"})"),
            R"(window.__zelvo_ipc&&window.__zelvo_ipc("{\"v\":\"</script>\\n\"}");)");
}

}  // namespace
}  // namespace zelvo::bridge
