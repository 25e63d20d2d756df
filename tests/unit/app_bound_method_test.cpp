// A bound method's rules: what is refused before the body runs (and before the arguments are
// read), in which order, and what the shell is told about where to run it.

#include <gtest/gtest.h>

#include <string>

#include "bound_method.hpp"

using namespace orvanlink;

namespace {

struct Program {
  bool locked = false;
  bool signedIn = true;
  int ran = 0;

  shell::MethodTable table() {
    const app::detail::Gate gate{.locked = [this] { return locked; },
                                 .signedIn = [this] { return signedIn; }};
    auto echo = [this](std::string s) -> Result<std::string> {
      ++ran;
      return s;
    };
    shell::MethodTable t;
    t.emplace("Open", app::detail::boundMethod<std::string>("Open", {}, gate, echo));
    t.emplace("Unlocked", app::detail::boundMethod<std::string>(
                              "Unlocked", {.refusedWhileLocked = true}, gate, echo));
    t.emplace("SignedIn", app::detail::boundMethod<std::string>(
                              "SignedIn", {.refusedSignedOut = true}, gate, echo));
    t.emplace("Both",
              app::detail::boundMethod<std::string>(
                  "Both", {.refusedWhileLocked = true, .refusedSignedOut = true}, gate, echo));
    t.emplace("Window", app::detail::boundMethod<>("Window", {.atOnce = true}, gate,
                                                   []() -> Result<std::string> { return "null"; }));
    return t;
  }
};

TEST(BoundMethod, RefusesBeforeReadingArgumentsAndLockComesFirst) {
  const std::string locked(app::kLockedError);
  const std::string signedOut(app::kSignedOutError);
  const std::string badArgs = "argumen ke-1 ";  // the decoder's error starts with this
  struct Case {
    bool locked, signedIn;
    const char* method;
    const char* args;
    std::string want;  // the result, or the start of the error
  };
  const Case cases[] = {
      {false, true, "Both", R"(["a"])", "a"},
      {true, true, "Both", R"(["a"])", locked},
      {true, true, "Both", "[", locked},  // not even valid JSON: refused all the same
      {false, false, "Both", "[7]", signedOut},
      {true, false, "Both", R"(["a"])", locked},
      {true, false, "SignedIn", R"(["a"])", signedOut},
      {false, false, "Unlocked", R"(["a"])", "a"},
      {true, false, "Open", R"(["a"])", "a"},
      {false, true, "Both", "[7]", badArgs},
  };
  for (const Case& k : cases) {
    Program p{.locked = k.locked, .signedIn = k.signedIn};
    const auto t = p.table();
    auto r = t.at(k.method)(k.args);
    const std::string got = r ? *r : r.error().message;
    const std::string label = std::string(k.method) + " " + k.args +
                              " locked=" + std::to_string(k.locked) +
                              " signedIn=" + std::to_string(k.signedIn);
    if (r) {
      EXPECT_EQ(got, k.want) << label;
      EXPECT_EQ(p.ran, 1) << label;
    } else {
      EXPECT_EQ(got.rfind(k.want, 0), 0u) << label << ": " << got;
      EXPECT_EQ(p.ran, 0) << label;
    }
  }
}

TEST(BoundMethod, OnlyMethodsDeclaredAtOnceTellTheShellSo) {
  Program p;
  for (const auto& [name, method] : p.table()) {
    EXPECT_EQ(method.atOnce, name == "Window") << name;
  }
}

}  // namespace
