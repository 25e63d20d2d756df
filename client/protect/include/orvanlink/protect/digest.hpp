#pragma once
// SHA-256 over a stream of bytes (libsodium on Linux, CNG on Windows): what ties an approved
// program to the file's content.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "orvanlink/common/error.hpp"

namespace orvanlink::protect {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given, in lower-case hex; an error when the platform's hash
  // could not be set up or fed. The object is spent afterwards.
  Result<std::string> finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvanlink::protect
