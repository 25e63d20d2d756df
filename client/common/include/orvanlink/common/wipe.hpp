#pragma once
// Wiping secrets (passwords, keys) from memory this program owns once they have been handed
// on, so they do not linger in freed memory, a swap page or a crash report. The writes are
// ones the compiler may not drop as dead stores.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>  // explicit_bzero
#endif

namespace orvanlink {

inline void wipeBytes(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
#ifdef _WIN32
  ::SecureZeroMemory(p, n);
#else
  ::explicit_bzero(p, n);
#endif
}

// Zeroes the whole buffer of `s`, its spare capacity too (which may still hold an older,
// longer value), and leaves `s` empty; the buffer stays with `s`.
template <class Char>
void wipe(std::basic_string<Char>& s) {
  s.resize(s.capacity());
  wipeBytes(s.data(), s.size() * sizeof(Char));
  s.clear();
}

// A string for a secret, built from its pieces. Its buffer is always on the heap: a short
// string lives inside the string object and is copied, not moved, whenever the object moves (a
// vector growing, a value handed on), leaving copies behind that nothing wipes. A heap buffer
// moves as a pointer, so the one buffer is what a later wipe() clears.
inline std::string secretText(std::string_view first, std::string_view second = {}) {
  std::string out;
  out.reserve(std::max<std::size_t>(first.size() + second.size(), 32));
  out += first;
  out += second;
  return out;
}

}  // namespace orvanlink
