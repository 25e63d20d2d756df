#include "args.hpp"

namespace orvanlink::app::args {

namespace {

std::string position(std::string_view method, size_t index) {
  std::string s = "argumen ke-" + std::to_string(index + 1) + " ";
  s += method;
  return s;
}

Error wrongType(std::string_view method, size_t index, std::string_view expected,
                const jsonio::Value& got) {
  return Error(position(method, index) + " harus " + std::string(expected) + ", bukan " +
               jsonio::typeName(got));
}

}  // namespace

Result<jsonio::Document> parseArray(std::string_view json, std::string_view method, size_t count) {
  auto doc = jsonio::parse(json);
  if (!doc) {
    return fail("argumen " + std::string(method) + " tidak valid: " + doc.error().message);
  }
  if (!doc->IsArray()) {
    return fail("argumen " + std::string(method) + " harus berupa array JSON, bukan " +
                jsonio::typeName(*doc));
  }
  if (doc->Size() != count) {
    return fail(std::string(method) + " membutuhkan " + std::to_string(count) +
                " argumen, diterima " + std::to_string(doc->Size()));
  }
  return doc;
}

Result<void> read(const jsonio::Value& v, std::string_view method, size_t index, std::string& out) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return std::unexpected(wrongType(method, index, "teks", v));
  out.assign(v.GetString(), v.GetStringLength());
  return {};
}

Result<void> read(const jsonio::Value& v, std::string_view method, size_t index, int64_t& out) {
  if (v.IsNull()) return {};
  if (!v.IsNumber()) return std::unexpected(wrongType(method, index, "bilangan bulat", v));
  if (auto r = jsonio::asInt64(v, "pid", out); !r) {
    return std::unexpected(wrongType(method, index, "bilangan bulat", v));
  }
  return {};
}

Result<void> read(const jsonio::Value& v, std::string_view method, size_t index, bool& out) {
  if (v.IsNull()) return {};
  if (!v.IsBool()) return std::unexpected(wrongType(method, index, "boolean", v));
  out = v.GetBool();
  return {};
}

Result<void> read(const jsonio::Value& v, std::string_view method, size_t index,
                  settings::Settings& out) {
  if (!v.IsNull() && !v.IsObject()) {
    return std::unexpected(wrongType(method, index, "objek pengaturan", v));
  }
  auto s = settings::readPageSettings(v);
  if (!s) return std::unexpected(Error(position(method, index) + ": " + s.error().message));
  out = std::move(*s);
  return {};
}

Result<void> read(const jsonio::Value& v, std::string_view method, size_t index,
                  settings::PageSave& out) {
  if (!v.IsNull() && !v.IsObject()) {
    return std::unexpected(wrongType(method, index, "objek pengaturan", v));
  }
  auto s = settings::readPageSave(v);
  if (!s) return std::unexpected(Error(position(method, index) + ": " + s.error().message));
  out = std::move(*s);
  return {};
}

Result<void> read(const jsonio::Value& v, std::string_view method, size_t index,
                  std::vector<std::string>& out) {
  if (v.IsNull()) return {};
  if (!v.IsArray()) return std::unexpected(wrongType(method, index, "daftar teks", v));
  out.clear();
  out.reserve(v.Size());
  for (const auto& item : v.GetArray()) {
    if (!item.IsString()) {
      return std::unexpected(
          Error(position(method, index) + " harus daftar teks, berisi " + jsonio::typeName(item)));
    }
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return {};
}

}  // namespace orvanlink::app::args
