#include "orvanlink/jsonio/jsonio.hpp"

#include <rapidjson/error/en.h>
#include <cmath>

#include "orvanlink/common/utf8.hpp"

namespace orvanlink::jsonio {

namespace {

// Deeper nesting than any record of ours needs; rejected before parsing, so the recursive
// (and several times faster) parser below can never exhaust the stack.
constexpr int kMaxDepth = 512;

// The code unit of a \uXXXX escape at p, or -1 when p does not start one.
int escapedUnit(const unsigned char* p, const unsigned char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int v = 0;
  for (int i = 2; i < 6; ++i) {
    const unsigned char h = p[i];
    int d;
    if (h >= '0' && h <= '9') {
      d = h - '0';
    } else if (h >= 'a' && h <= 'f') {
      d = h - 'a' + 10;
    } else if (h >= 'A' && h <= 'F') {
      d = h - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

Result<void> precheck(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* begin = p;
  int depth = 0;
  bool inString = false;
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const auto [cp, n] = decodeUtf8(text, static_cast<size_t>(p - begin));
      if (cp == kNotUtf8) {
        return fail("JSON tidak valid: UTF-8 tidak valid (posisi " + std::to_string(p - begin) +
                    ")");
      }
      p += n;
      continue;
    }
    if (inString) {
      if (c == '\\') {
        // A \uXXXX low surrogate without a high one before it would decode into bytes that
        // are not UTF-8 (the parser lets it through), and every later write of the text would
        // carry them. A high surrogate with its low one is skipped as a pair; a high one alone
        // is refused by the parser itself.
        const int unit = escapedUnit(p, end);
        if (unit >= 0xD800 && unit <= 0xDBFF && escapedUnit(p + 6, end) >= 0xDC00 &&
            escapedUnit(p + 6, end) <= 0xDFFF) {
          p += 12;
          continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return fail("JSON tidak valid: surrogat UTF-16 tanpa pasangan (posisi " +
                      std::to_string(p - begin) + ")");
        }
        p += 2;  // the escaped character cannot end the string
        continue;
      }
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return fail("JSON tidak valid: terlalu dalam bersarang (posisi " +
                    std::to_string(p - begin) + ")");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    ++p;
  }
  return {};
}

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

}  // namespace

Error parseError(rapidjson::ParseErrorCode code, size_t offset) {
  std::string msg = "JSON tidak valid: ";
  msg += rapidjson::GetParseError_En(code);
  msg += " (posisi " + std::to_string(offset) + ")";
  return Error(std::move(msg));
}

Result<Document> parse(std::string_view text) {
  if (auto ok = precheck(text); !ok) return std::unexpected(ok.error());
  Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) {
    return std::unexpected(parseError(doc.GetParseError(), doc.GetErrorOffset()));
  }
  return doc;
}

std::string_view typeName(rapidjson::Type t) {
  switch (t) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "boolean";
    case rapidjson::kObjectType:
      return "objek";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "teks";
    case rapidjson::kNumberType:
      return "angka";
  }
  return "?";
}

std::string typeName(const Value& v) {
  return std::string(typeName(v.GetType()));
}

Error typeError(std::string_view key, std::string_view expected, const Value& got) {
  return typeErrorNamed(key, expected, typeName(got));
}

Error typeErrorNamed(std::string_view key, std::string_view expected, std::string_view got) {
  std::string msg = "JSON tidak valid: nilai " + quoted(key) + " harus ";
  msg += expected;
  msg += ", bukan ";
  msg += got;
  return Error(std::move(msg));
}

Error rangeError(std::string_view key) {
  return Error("JSON tidak valid: nilai " + quoted(key) +
               " bukan bilangan bulat dalam jangkauan 64-bit");
}

bool wholeInt64(double d, int64_t& out) {
  // A number written with a fraction or exponent is accepted only when it is whole and
  // fits; 2^63 itself is out of range.
  if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
      d < 9223372036854775808.0) {
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

Result<void> asString(const Value& v, std::string_view what, std::string& out) {
  if (!v.IsString()) return std::unexpected(typeError(what, "teks", v));
  out.assign(v.GetString(), v.GetStringLength());
  return {};
}

Result<void> asInt64(const Value& v, std::string_view what, int64_t& out) {
  if (!v.IsNumber()) return std::unexpected(typeError(what, "bilangan bulat", v));
  if (v.IsInt64()) {
    out = v.GetInt64();
    return {};
  }
  if (v.IsDouble() && wholeInt64(v.GetDouble(), out)) return {};
  return std::unexpected(rangeError(what));
}

Result<void> asBool(const Value& v, std::string_view what, bool& out) {
  if (!v.IsBool()) return std::unexpected(typeError(what, "boolean", v));
  out = v.GetBool();
  return {};
}

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.IsObject()) return nullptr;
  auto it = obj.FindMember(rapidjson::StringRef(key.data(), key.size()));
  if (it == obj.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

Result<void> expectObject(const Value& v, std::string_view what) {
  if (!v.IsObject()) return std::unexpected(typeError(what, "objek", v));
  return {};
}

Result<void> readString(const Value& obj, std::string_view key, std::string& out) {
  if (const Value* v = member(obj, key)) return asString(*v, key, out);
  return {};
}

Result<void> readInt64(const Value& obj, std::string_view key, int64_t& out) {
  if (const Value* v = member(obj, key)) return asInt64(*v, key, out);
  return {};
}

Result<void> readBool(const Value& obj, std::string_view key, bool& out) {
  if (const Value* v = member(obj, key)) return asBool(*v, key, out);
  return {};
}

Result<void> readStringMap(const Value& obj, std::string_view key,
                           std::optional<std::map<std::string, std::string>>& out) {
  auto it = obj.FindMember(rapidjson::StringRef(key.data(), key.size()));
  if (it == obj.MemberEnd()) return {};
  const Value& v = it->value;
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!v.IsObject()) return std::unexpected(typeError(key, "objek", v));
  std::map<std::string, std::string> m;
  for (const auto& e : v.GetObject()) {
    std::string k(e.name.GetString(), e.name.GetStringLength());
    std::string val;
    // A null entry value is the zero value of text, as for any other text member.
    if (!e.value.IsNull()) {
      if (auto r = asString(e.value, key, val); !r) return r;
    }
    m[std::move(k)] = std::move(val);
  }
  out = std::move(m);
  return {};
}

Result<void> readStringList(const Value& obj, std::string_view key,
                            std::optional<std::vector<std::string>>& out) {
  return readList<std::string>(obj, key, out, [&](const Value& e, std::string& s) -> Result<void> {
    if (e.IsNull()) return {};
    return asString(e, key, s);
  });
}

Writer::Writer(bool pretty) : pretty_(pretty), plain_(buf_), fancy_(buf_) {
  fancy_.SetIndent(' ', 2);
}

Writer::Writer(bool pretty, std::function<bool(std::string_view)> sink)
    : sink_(std::move(sink)), pretty_(pretty), plain_(buf_), fancy_(buf_) {
  fancy_.SetIndent(' ', 2);
}

namespace {
constexpr size_t kSpillBytes = 64 * 1024;
}

void Writer::spill() {
  // RapidJSON's writers keep no pointer into the buffer, so it can be emptied between values.
  if (sinkOk_) sinkOk_ = sink_(view());
  buf_.Clear();
}

bool Writer::flush() {
  if (sink_ && buf_.GetSize() > 0) spill();
  return sinkOk_;
}

#define ORVANLINK_W(call)                                                      \
  do {                                                                         \
    pretty_ ? static_cast<void>(fancy_.call) : static_cast<void>(plain_.call); \
    if (sink_ && buf_.GetSize() >= kSpillBytes) spill();                       \
  } while (false)

void Writer::beginObject() {
  ORVANLINK_W(StartObject());
}
void Writer::endObject() {
  ORVANLINK_W(EndObject());
}
void Writer::beginArray() {
  ORVANLINK_W(StartArray());
}
void Writer::endArray() {
  ORVANLINK_W(EndArray());
}
void Writer::key(std::string_view k) {
  ORVANLINK_W(Key(k.data(), static_cast<rapidjson::SizeType>(k.size()), true));
}
void Writer::string(std::string_view s) {
  ORVANLINK_W(String(s.data(), static_cast<rapidjson::SizeType>(s.size()), true));
}
void Writer::int64(int64_t n) {
  ORVANLINK_W(Int64(n));
}
void Writer::boolean(bool b) {
  ORVANLINK_W(Bool(b));
}
void Writer::null() {
  ORVANLINK_W(Null());
}

#undef ORVANLINK_W

void Writer::stringMap(const std::map<std::string, std::string>& m) {
  beginObject();
  for (const auto& [k, v] : m) field(k, v);
  endObject();
}

void Writer::stringList(const std::vector<std::string>& l) {
  beginArray();
  for (const auto& s : l) string(s);
  endArray();
}

std::string_view Writer::view() const {
  return {buf_.GetString(), buf_.GetSize()};
}

std::string Writer::take() {
  std::string out(buf_.GetString(), buf_.GetSize());
  buf_.Clear();
  return out;
}

}  // namespace orvanlink::jsonio
