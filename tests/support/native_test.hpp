#pragma once
// A test of the native functions as the page calls them: a fresh program directory and
// program, the five groups of functions on a fake engine, and helpers to save and open
// connections on the test brokers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "controller/program.hpp"
#include "controller/registry.hpp"
#include "support/fake_engine.hpp"
#include "support/temp_dir.hpp"

namespace zq::test {

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Value Call(std::string_view name, std::vector<std::string> args);
  std::string Text(std::string_view name, std::vector<std::string> args);
  // The texts shown through errorBox since the last look (other page calls are dropped).
  std::string Errors();

  std::string Save(const std::string& name, const std::string& addr,
                   const std::string& version = "");
  // Opens and waits for the page's callback; answers its arguments.
  std::vector<Value> Open(const std::string& id);
  // A saved and opened connection to the single-node test broker.
  std::string OpenSingle();

  TempDir dir;
  FakeEngine engine;
  // Fresh for each test, in the test's own program directory; its passwords never reach the
  // keyring of the machine the tests run on.
  Program program{{dir.path(), "", dir.path() + "cache/", false}};
  Registry registry{program.log, program.page};
};

}  // namespace zq::test
