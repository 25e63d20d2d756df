#pragma once
// How one bound method is declared: its name, its parameter types, its rules and its body, in
// one statement of the method table (bind.cpp). The rules decide what happens before the body
// runs (refused while locked, refused while signed out) and where the shell runs it (at once on
// the calling thread, or on a worker of the call pool).

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "args.hpp"
#include "orvanlink/app/app.hpp"
#include "orvanlink/common/error.hpp"
#include "orvanlink/shell/shell.hpp"

namespace orvanlink::app::detail {

struct Rules {
  // Refused with kLockedError while the program is locked: catalog data and the actions on it
  // stay out of reach until Unlock.
  bool refusedWhileLocked = false;
  // Refused with kSignedOutError while nobody is signed in.
  bool refusedSignedOut = false;
  // Answered where the call arrives instead of on a worker (shell::Method::atOnce): only for
  // methods that post a window operation or read a flag.
  bool atOnce = false;
};

// What the rules ask at call time. Both are asked before the arguments are read, so a refused
// call learns nothing from its arguments either.
struct Gate {
  std::function<bool()> locked;
  std::function<bool()> signedIn;
};

// Checks `rules` against `gate`, then reads the argument array into `Ts...` and passes the
// values to `fn` in order.
template <class... Ts, class Fn>
shell::Method boundMethod(std::string name, Rules rules, const Gate& gate, Fn fn) {
  auto handler = [name = std::move(name), rules, gate,
                  fn = std::move(fn)](std::string_view json) -> Result<std::string> {
    if (rules.refusedWhileLocked && gate.locked()) return fail(std::string(kLockedError));
    if (rules.refusedSignedOut && !gate.signedIn()) return fail(std::string(kSignedOutError));
    auto a = args::decode<Ts...>(json, name);
    if (!a) return std::unexpected(a.error());
    return std::apply(fn, std::move(*a));
  };
  return shell::Method{std::move(handler), rules.atOnce};
}

}  // namespace orvanlink::app::detail
