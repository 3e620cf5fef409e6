/*
 * Drives the native functions by name through the fake engine. SetUp loads the configuration and
 * attaches the registry before a test makes its first call. The helpers check answers with EXPECT,
 * so a wrong one marks the test failed but lets it run on with a default value.
 */
#include "support/native_test.hpp"

#include <nlohmann/json.hpp>

#include "support/broker.hpp"

namespace zq::test {

void NativeTest::SetUp() {
  ASSERT_TRUE(program.config.InitConf());
  AttachRegistry(engine, registry, program);
}

void NativeTest::TearDown() {
  // Opens still under way are waited for first, so the list of open ids is not read while they are
  // running.
  program.connections.WaitForOpenTasks();
  for (const auto& id : program.connections.OpenIds()) program.connections.CloseConnect(id);
  program.tasks.Wait();
}

Value NativeTest::Call(std::string_view name, std::vector<std::string> args) {
  auto result = engine.CallNative(name, std::move(args));
  EXPECT_TRUE(result.has_value()) << name << " is not registered";
  return result.value_or(Undefined{});
}

std::string NativeTest::Text(std::string_view name, std::vector<std::string> args) {
  Value value = Call(name, std::move(args));
  auto* text = std::get_if<std::string>(&value);
  // Errors() is evaluated only when this check fails; it empties the recorded calls, page
  // callbacks included.
  EXPECT_NE(text, nullptr) << name << " answered no text; errors: " << Errors();
  return text != nullptr ? *text : "";
}

std::string NativeTest::Errors() {
  std::string texts;
  for (const auto& call : engine.TakeCalls()) {
    if (call.name == "errorBox") texts += std::get<std::string>(call.args[0]);
  }
  return texts;
}

std::string NativeTest::Save(const std::string& name, const std::string& addr,
                             const std::string& version) {
  nlohmann::json form = {{"name", name}, {"addr", addr}, {"version", version}, {"label", "测试环境"}};
  return Text("CreateConnect", {"", form.dump()});
}

std::vector<Value> NativeTest::Open(const std::string& id) {
  // The immediate 1 is not the outcome of the open: that comes later, as the arguments of
  // CB_openConnect.
  EXPECT_EQ(Call("OpenConnect", {id}), Value(std::int32_t{1}));
  auto call = engine.WaitFor("CB_openConnect");
  EXPECT_TRUE(call.has_value()) << "no CB_openConnect";
  return call ? call->args : std::vector<Value>{};
}

std::string NativeTest::OpenSingle() {
  std::string id = Save(Unique("single"), SingleBroker());
  EXPECT_EQ(Open(id), (std::vector<Value>{std::int32_t{1}, id}));
  return id;
}

}  // namespace zq::test
