/*
 * Checks, row by row, which config directory, log directory and per-user flag ChooseFilePlaces
 * derives from the program's directory, whether it can be written, HOME and the two XDG variables.
 */
#include <gtest/gtest.h>

#include "config/places.hpp"

namespace zq {
namespace {

TEST(FilePlacesTest, AWritableProgramDirectoryKeepsEverythingAndOnlyAReadOnlyOneMovesToXdg) {
  struct Case {
    const char* what;
    PlaceInputs inputs;
    FilePlaces expected;
  };
  // The inputs stand in the order directory, writable, HOME, config variable, state variable. Only
  // a read-only directory brings the last three into play, and each variable is judged alone: one
  // that is empty or relative falls back to its place under HOME, and a base with or without a
  // trailing slash gives the same path.
  const Case cases[] = {
      {"a build or a portable copy, whatever the environment says",
       {"/home/u/zq/", true, "/home/u", "/x/config", "/x/state"},
       {"/home/u/zq/", "/home/u/zq/cache/", false}},
      {"installed, no XDG variables: the defaults under HOME",
       {"/usr/bin/", false, "/home/u", "", ""},
       {"/home/u/.config/zelquarin/", "/home/u/.local/state/zelquarin/", true}},
      {"installed, HOME with a trailing slash",
       {"/usr/bin/", false, "/home/u/", "", ""},
       {"/home/u/.config/zelquarin/", "/home/u/.local/state/zelquarin/", true}},
      {"installed, both variables set (with and without a trailing slash)",
       {"/usr/bin/", false, "/home/u", "/x/config", "/x/state/"},
       {"/x/config/zelquarin/", "/x/state/zelquarin/", true}},
      {"installed, relative variables are not used",
       {"/usr/bin/", false, "/home/u", "config", "./state"},
       {"/home/u/.config/zelquarin/", "/home/u/.local/state/zelquarin/", true}},
      {"installed, only the state variable set",
       {"/usr/bin/", false, "/home/u", "", "/x/state"},
       {"/home/u/.config/zelquarin/", "/x/state/zelquarin/", true}},
  };
  for (const auto& c : cases) {
    FilePlaces got = ChooseFilePlaces(c.inputs);
    EXPECT_EQ(got.config_dir, c.expected.config_dir) << c.what;
    EXPECT_EQ(got.log_dir, c.expected.log_dir) << c.what;
    EXPECT_EQ(got.per_user, c.expected.per_user) << c.what;
  }
}

}  // namespace
}  // namespace zq
