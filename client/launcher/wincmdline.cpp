#include "wincmdline.hpp"

#include "orvanlink/common/wipe.hpp"

namespace orvanlink::launcher {

Result<std::string> quoteWindowsArg(std::string_view arg) {
  if (arg.find('\0') != std::string_view::npos) return fail("argumen berisi karakter NUL");
  if (arg.empty()) return std::string("\"\"");
  const bool quote = arg.find_first_of(" \t") != std::string_view::npos;
  if (!quote && arg.find('"') == std::string_view::npos) return std::string(arg);

  std::string out;
  out.reserve(arg.size() + 8);
  if (quote) out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are escapes: double them, and escape the quote itself.
      out.append(2 * slashes + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  if (quote) {
    // Trailing backslashes would escape the closing quote: double them.
    out.append(2 * slashes, '\\');
    out += '"';
  } else {
    out.append(slashes, '\\');
  }
  return out;
}

Result<std::string> windowsCommandLine(std::string_view program,
                                       const std::vector<std::string>& args) {
  if (program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
    return fail("nama program tidak valid untuk baris perintah");
  }
  // An argument may be a password: the line is reserved whole up front (quoting at most
  // doubles an argument and adds its quotes), so it never leaves an outgrown copy behind, and
  // each quoted piece is wiped once copied in.
  size_t most = program.size() + 2;
  for (const auto& a : args) most += 2 * a.size() + 3;
  std::string line;
  line.reserve(most);
  line += '"';
  line += program;
  line += '"';
  for (const auto& a : args) {
    auto q = quoteWindowsArg(a);
    if (!q) {
      wipe(line);
      return std::unexpected(q.error());
    }
    line += ' ';
    line += *q;
    wipe(*q);
  }
  return line;
}

std::vector<std::string> parseWindowsCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t p = 0;
  const size_t n = line.size();
  auto at = [&](size_t i) -> char { return i < n ? line[i] : '\0'; };

  // Program name: quotes toggle, backslashes are plain, white space outside quotes ends it.
  {
    std::string prog;
    bool inQuotes = false;
    while (p < n && at(p) != '\0') {
      char c = at(p);
      if (c == '"') {
        inQuotes = !inQuotes;
        ++p;
        continue;
      }
      if (!inQuotes && (c == ' ' || c == '\t')) break;
      prog += c;
      ++p;
    }
    out.push_back(std::move(prog));
  }

  bool inQuotes = false;
  for (;;) {
    while (at(p) == ' ' || at(p) == '\t') ++p;
    if (at(p) == '\0') break;
    std::string arg;
    for (;;) {
      bool copy = true;
      size_t slashes = 0;
      while (at(p) == '\\') {
        ++p;
        ++slashes;
      }
      if (at(p) == '"') {
        if (slashes % 2 == 0) {
          if (inQuotes && at(p + 1) == '"') {
            ++p;  // "" inside quotes is a literal quote
          } else {
            copy = false;
            inQuotes = !inQuotes;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, '\\');
      char c = at(p);
      if (c == '\0' || (!inQuotes && (c == ' ' || c == '\t'))) break;
      if (copy) arg += c;
      ++p;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace orvanlink::launcher
