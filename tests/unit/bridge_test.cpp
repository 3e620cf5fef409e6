/*
 * Checks the path between page and native code in both directions, with a fake engine in place of
 * the window. Page calls go through the engine's handler to Registry::Dispatch and come back as a
 * Value; native calls go through ViewCall, wait as posted work and are recorded once the test
 * drains them. The first fixture uses two small functions of its own, the second the program's
 * real configuration functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "support/fake_engine.hpp"
#include "support/temp_dir.hpp"
#include "utils/view_call.hpp"

namespace zq {
namespace {

using test::FakeEngine;
using test::TempDir;

TEST(ToValue, ConvertsNativeValuesAsThePageSeesThem) {
  EXPECT_EQ(ToValue(true), Value(std::int32_t{1}));
  EXPECT_EQ(ToValue(false), Value(std::int32_t{0}));
  // Integers keep their low 32 bits as a signed number: 0x1'0000'0005 becomes 5, and 0xFFFF'FFFF
  // below becomes -1.
  EXPECT_EQ(ToValue(std::int64_t{0x1'0000'0005}), Value(std::int32_t{5}));
  EXPECT_EQ(ToValue(std::int64_t{-1}), Value(std::int32_t{-1}));
  EXPECT_EQ(ToValue(std::uint32_t{0xFFFF'FFFF}), Value(std::int32_t{-1}));
  EXPECT_EQ(ToValue(std::int16_t{-7}), Value(std::int32_t{-7}));
  EXPECT_EQ(ToValue(1.5), Value(1.5));
  EXPECT_EQ(ToValue(0.25f), Value(0.25));
  EXPECT_EQ(ToValue("文本"), Value(std::string("文本")));
  EXPECT_EQ(ToValue(), Value(Undefined{}));
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page.SetMainWindow(&engine);
    registry.Define("Echo", 2, [](std::span<const std::string> args) {
      return ToValue(args[0] + "|" + args[1]);
    });
    // The Result holds an error, so Reply takes the error path and the conversion lambda is not
    // used.
    registry.Define("Fails", 1, [this](std::span<const std::string> args) {
      return registry.Reply(Result<int>(Fail("失败: " + args[0])), [](int v) { return ToValue(v); });
    });
    engine.SetPageCallHandler([this](std::string_view name, std::span<const std::string> args) {
      return registry.Dispatch(name, args);
    });
  }

  std::string Log() const { return dir.Read("cache/log.txt"); }

  // The order matters, as members are built top to bottom: the log needs the directory's path, and
  // the registry needs the log and the page.
  TempDir dir;
  FakeEngine engine;
  LogFile log{dir.path() + "cache/"};
  PageCalls page;
  Registry registry{log, page};
};

TEST_F(BridgeTest, DispatchesByNameAndIgnoresExtraArguments) {
  EXPECT_EQ(engine.CallNative("Echo", {"a", "b", "extra"}), Value(std::string("a|b")));
  // Names match exactly, case included. An unknown name gives nullopt, while a known function that
  // fails gives Undefined.
  EXPECT_EQ(engine.CallNative("echo", {"a", "b"}), std::nullopt);
  EXPECT_EQ(engine.CallNative("Missing", {}), std::nullopt);
  EXPECT_TRUE(engine.TakeCalls().empty());
}

TEST_F(BridgeTest, FailureIsLoggedShownAndAnswersUndefined) {
  auto result = engine.CallNative("Fails", {"原因"});
  EXPECT_EQ(result, Value(Undefined{}));
  auto calls = engine.TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "errorBox");
  EXPECT_EQ(calls[0].args, std::vector<Value>{Value(std::string("失败: 原因"))});
  std::string log = Log();
  EXPECT_TRUE(log.ends_with("\t失败: 原因\r\n")) << log;
  // The log line names the source file that called Reply, here this one.
  EXPECT_NE(log.find("bridge_test.cpp\t"), std::string::npos) << log;
}

TEST_F(BridgeTest, TooFewArgumentsTakeTheErrorPath) {
  // Echo reads args[1] without looking at the size, so the count given to Define has to be checked
  // before the function runs.
  EXPECT_EQ(engine.CallNative("Echo", {"only"}), Value(Undefined{}));
  auto calls = engine.TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "errorBox");
  EXPECT_EQ(std::get<std::string>(calls[0].args[0]), "Echo 需要 2 个参数，实际收到 1 个");
  EXPECT_FALSE(Log().empty());
}

TEST_F(BridgeTest, ViewCallConvertsArgumentsInOrder) {
  page.ViewCall("CB_openConnect", 1, std::string("00150983c"));
  // 4294967296 is 2^32, so only the 12 is left in the low 32 bits.
  page.ViewCall("CB_viewerLoading", std::int64_t{4294967296 + 12});
  page.ViewCall("CB_closeViewer");
  auto calls = engine.TakeCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args,
            (std::vector<Value>{std::int32_t{1}, std::string("00150983c")}));
  EXPECT_EQ(calls[1].args, std::vector<Value>{std::int32_t{12}});
  EXPECT_TRUE(calls[2].args.empty());
}

TEST_F(BridgeTest, CallsFromBackgroundTasksArriveInTheOrderEachTaskMadeThem) {
  constexpr int kCalls = 10000;
  auto task = [this](std::string name) {
    for (int i = 0; i < kCalls; ++i) page.ViewCall(name, i);
  };
  std::thread first(task, "first");
  std::thread second(task, "second");
  // The UI thread drains while the tasks are still calling; the tasks never wait for it.
  while (engine.CallsNamed("first").size() + engine.CallsNamed("second").size() < 2 * kCalls) {
    engine.RunPending();
    std::this_thread::yield();
  }
  first.join();
  second.join();
  for (const char* name : {"first", "second"}) {
    auto calls = engine.CallsNamed(name);
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls));
    // Calls of the two tasks may interleave freely; what must hold is that call i of one name
    // carries the number i.
    for (int i = 0; i < kCalls; ++i) {
      ASSERT_EQ(calls[i].args[0], Value(std::int32_t{i})) << name << " call " << i;
    }
  }
}

TEST_F(BridgeTest, AFailedPageCallWritesADiagnosticLineAndGoesOn) {
  engine.RemovePageFunction("CB_missing");
  testing::internal::CaptureStdout();
  page.ViewCall("CB_missing", 1);
  page.ViewCall("CB_present");
  // The posted page calls run inside TakeCalls, so stdout must stay captured until it returns.
  auto calls = engine.TakeCalls();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[SciterCall failed with function: CB_missing]\n");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "CB_present");
}

class ConfigFunctionsTest : public BridgeTest {
 protected:
  // Replaces the base SetUp without calling it: the engine is attached to the program's registry,
  // so Echo and Fails do not exist in these tests.
  void SetUp() override {
    ASSERT_TRUE(program.config.InitConf());
    test::AttachRegistry(engine, program_registry, program);
  }

  // Shares the fixture's directory and its cache path, so Log() also reads what the program logs.
  Program program{{dir.path(), "", dir.path() + "cache/", false}};
  Registry program_registry{program.log, program.page};
};

TEST_F(ConfigFunctionsTest, AnswerJsonAndOne) {
  EXPECT_EQ(engine.CallNative("GetConnectList", {}), Value(std::string("{}")));
  EXPECT_EQ(engine.CallNative("SetSkin", {"dark"}), Value(std::int32_t{1}));
  auto config = std::get<std::string>(*engine.CallNative("GetConfig", {}));
  EXPECT_EQ(config,
            R"({"ConnectList":{},"General":{"Skin":"dark","Label":["生产环境","QA环境","测试环境","本地环境"]}})");
  EXPECT_EQ(engine.CallNative("OutputConfig", {dir / "out.ini"}), Value(std::int32_t{1}));
  // Failures reach the page through errorBox, so an empty list shows that none of the four
  // functions took the error path.
  EXPECT_TRUE(engine.TakeCalls().empty());
}

TEST_F(ConfigFunctionsTest, ImportOfAMissingFileShowsTheError) {
  EXPECT_EQ(engine.CallNative("InputConfig", {dir / "missing.ini"}), Value(Undefined{}));
  auto calls = engine.TakeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "errorBox");
  EXPECT_NE(std::get<std::string>(calls[0].args[0]).find("No such file or directory"),
            std::string::npos);
  EXPECT_NE(Log().find("config_controller.cpp"), std::string::npos);
}

TEST_F(ConfigFunctionsTest, InvalidUtf8ReachesThePageAsReplacementCharacters) {
  ASSERT_TRUE(program.config.SaveConnect("x", {"bad\xff", "h:1", "", ""}));
  // The byte 0xff cannot occur in UTF-8, so it comes out as U+FFFD, encoded as EF BF BD. Those
  // bytes sit in an ordinary literal between the raw ones because a raw string does not interpret
  // escapes.
  EXPECT_EQ(engine.CallNative("GetConnectList", {}),
            Value(std::string(R"({"x":{"Name":"bad)"
                              "\xEF\xBF\xBD"
                              R"(","Label":"","Version":{},"Addr":["h:1"]}})")));
}

}  // namespace
}  // namespace zq
