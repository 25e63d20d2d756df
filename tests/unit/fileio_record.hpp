#pragma once
// The file contents the concurrent-writer test uses: each one names its own length and checksum
// in its first line, so a reader can tell a whole version from an empty, cut or mixed one.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fileiotest {

inline uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Version `seq` of writer `tag`: a header line, then a body of a few to some tens of KiB.
inline std::string makeRecord(std::string_view tag, unsigned seq) {
  const size_t len = 1000 + (seq * 7919u) % 60000u;
  std::string body(len, '\0');
  uint32_t x = fnv1a(tag) ^ (seq * 2654435761u);
  for (auto& c : body) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  char head[96];
  std::snprintf(head, sizeof head, "rec %.*s %u %zu %08x\n", static_cast<int>(tag.size()),
                tag.data(), seq, len, fnv1a(body));
  return head + body;
}

// True when `text` is one whole record as makeRecord writes it.
inline bool wholeRecord(std::string_view text) {
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  const std::string head(text.substr(0, nl));
  char tag[32];
  unsigned seq = 0;
  size_t len = 0;
  unsigned sum = 0;
  if (std::sscanf(head.c_str(), "rec %31s %u %zu %x", tag, &seq, &len, &sum) != 4) return false;
  const std::string_view body = text.substr(nl + 1);
  return body.size() == len && fnv1a(body) == sum && makeRecord(tag, seq) == text;
}

}  // namespace fileiotest
