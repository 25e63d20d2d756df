// The sync body and the cache file read straight into the records, without a document tree:
// RapidJSON's reader hands each value to the handler below, which files it into the record
// being read. The rules are those of the tree readers in models.cpp, to the error text: the
// first value of a wrong type (in document order) fails the read, but parsing goes on to the
// end, so a syntax error anywhere wins, as it does when the whole tree is built first. The
// catalog's limits (models.hpp) are the exception: the first record or text beyond one stops
// the parser at once, so no more than the limits allow is ever built.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "orvanlink/models/models.hpp"

namespace orvanlink::models {

namespace {

// 200000 -> "200.000", as the error texts write numbers.
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ".");
  return digits;
}

Error limitError(std::size_t max, std::string_view what) {
  return Error("katalog melebihi batas " + grouped(max) + " " + std::string(what), kLimitCode);
}

Error textLimitError(std::size_t max, std::string_view key) {
  return limitError(max, "byte untuk teks \"" + std::string(key) + "\"");
}

// The type of an arriving value, by the names the error texts use.
enum class Got : uint8_t {
  Null = rapidjson::kNullType,
  Bool = rapidjson::kTrueType,
  Number = rapidjson::kNumberType,
  Text = rapidjson::kStringType,
  Object = rapidjson::kObjectType,
  Array = rapidjson::kArrayType,
};

std::string_view gotName(Got g) {
  return jsonio::typeName(static_cast<rapidjson::Type>(g));
}

// What is open: the top-level record, a list or a record inside a list. Category is an entry
// of the body's lenient categories list; StrictCategory one of the cache file's.
enum class Frame : uint8_t {
  Top,
  Locations,
  Location,
  Devices,
  Device,
  Photos,
  Remotes,
  Remote,
  Categories,
  Category,
  StrictCategories,
  StrictCategory,
};

// Where the value after the current key goes.
enum class Slot : uint8_t {
  Skip,
  Text,
  Integer,
  Photos,
  Remotes,
  Devices,
  Locations,
  Categories,        // the body's: never fails the read
  StrictCategories,  // the cache file's: a list of records like any other
};

class SyncReader {
 public:
  enum class Form : uint8_t { Body, Cache };

  SyncReader(SyncPayload& out, Form form, const CatalogLimits& limits)
      : out_(out), form_(form), limits_(limits) {
    stack_.reserve(8);
  }

  // The first value of a wrong type, if any.
  std::optional<Error>& error() { return error_; }
  // The limit met, if any; the parser stopped there.
  std::optional<Error>& limit() { return limit_; }

  // After a successful parse: the categories as the body's lenient reading leaves them.
  void finish() {
    if (form_ == Form::Body) {
      out_.categories = seenCategories_
                            ? std::move(categories_)
                            : std::optional<std::vector<SyncCategory>>(std::vector<SyncCategory>{});
    }
  }

  // RapidJSON's handler interface; a call returns false only when a limit was met, which
  // stops the parser (see parseWith).
  bool Null() { return scalar(Got::Null); }
  bool Bool(bool) { return scalar(Got::Bool); }
  bool Int(int i) { return number(true, i); }
  bool Uint(unsigned u) { return number(true, u); }
  bool Int64(int64_t i) { return number(true, i); }
  bool Uint64(uint64_t u) {
    return number(u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                  static_cast<int64_t>(u));
  }
  bool Double(double d) {
    int64_t n = 0;
    const bool fits = jsonio::wholeInt64(d, n);
    return number(fits, n);
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }  // not asked for
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return scalar(Got::Text, 0, false, std::string_view(s, n));
  }
  bool StartObject() {
    open(Got::Object);
    return !limit_;
  }
  bool StartArray() {
    open(Got::Array);
    return !limit_;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (!error_ && skip_ == 0) key(std::string_view(s, n));
    return true;
  }

 private:
  bool number(bool fits, int64_t n) { return scalar(Got::Number, n, fits, {}); }

  // Whether `have` records already fill the limit `max` for `what` ("perangkat"); if so the
  // reading stops with that limit's error.
  bool full(std::size_t have, std::size_t max, std::string_view what) {
    if (have < max) return false;
    limit_ = limitError(max, what);
    return true;
  }

  // Whether the text `s` for the member `key` fits its limit; if not the reading stops.
  bool textFits(std::string_view key, std::string_view s) {
    // cache.json holds the passwords in protected form, longer than the plain text.
    const std::size_t max = form_ == Form::Cache && key == "password_enc"
                                ? limits_.protectedTextBytes
                                : limits_.textBytes;
    if (s.size() <= max) return true;
    limit_ = textLimitError(max, key);
    return false;
  }

  // Room for one more photo of the current device, counted when there is.
  bool photoRoom() {
    if (full(device_->photos->size(), limits_.photosPerDevice, "foto per perangkat") ||
        full(photos_, limits_.photos, "foto")) {
      return false;
    }
    ++photos_;
    return true;
  }

  // Room for one more entry of the body's categories list, counted when there is.
  bool categoryRoom() {
    if (full(categoryCount_, limits_.categories, "kategori")) return false;
    ++categoryCount_;
    return true;
  }

  // A wrong type: fails the read, except inside an entry of the body's categories, which only
  // stops that list from reading as records.
  void reject(Error e) {
    if (!stack_.empty() && stack_.back() == Frame::Category) {
      categoryRecordsOk_ = false;
      return;
    }
    error_ = std::move(e);
  }

  void key(std::string_view k) {
    slot_ = Slot::Skip;
    switch (stack_.back()) {
      case Frame::Top:
        topKey(k);
        return;
      case Frame::Location:
        if (k == "id") return text("id", location_->id);
        if (k == "name") return text("name", location_->name);
        if (k == "color") return text("color", location_->color);
        if (k == "device_count") return integer("device_count", location_->deviceCount);
        return;
      case Frame::Device:
        deviceKey(k);
        return;
      case Frame::Remote:
        if (k == "id") return text("id", remote_->id);
        if (k == "app_type") return text("app_type", remote_->appType);
        if (k == "remote_id") return text("remote_id", remote_->remoteId);
        if (k == "username") return text("username", remote_->username);
        if (k == "password_enc") return text("password_enc", remote_->password);
        if (k == "custom_path") return text("custom_path", remote_->customPath);
        if (k == "extra_args") return text("extra_args", remote_->extraArgs);
        return;
      case Frame::Category:
        if (!categoryRecordsOk_) return;  // this reading has failed; the rest is not looked at
        [[fallthrough]];
      case Frame::StrictCategory:
        if (k == "name") return text("name", category_->name);
        if (k == "device_count") return integer("device_count", category_->deviceCount);
        return;
      default:
        return;  // lists have no keys
    }
  }

  void topKey(std::string_view k) {
    // The cache file's reader looks each member up once: with repeated keys the first counts.
    // The body's walks every member: the last counts.
    auto once = [&](unsigned bit) {
      if (form_ == Form::Body) return true;
      if (seenTop_ & bit) return false;
      seenTop_ |= bit;
      return true;
    };
    if (k == "synced_at") {
      if (once(1)) text("synced_at", out_.syncedAt);
    } else if (k == "categories") {
      if (once(2)) {
        slot_ = form_ == Form::Body ? Slot::Categories : Slot::StrictCategories;
        key_ = "categories";
      }
    } else if (k == "locations") {
      if (once(4)) slot_ = Slot::Locations, key_ = "locations";
    } else if (k == "devices") {
      if (once(8)) slot_ = Slot::Devices, key_ = "devices";
    }
  }

  void deviceKey(std::string_view k) {
    ServerDevice& d = *device_;
    if (k == "id") return text("id", d.id);
    if (k == "name") return text("name", d.name);
    if (k == "category") return text("category", d.category);
    if (k == "location_id") return text("location_id", d.locationId);
    if (k == "location") return text("location", d.location);
    if (k == "ip_address") return text("ip_address", d.ipAddress);
    if (k == "photos") {
      slot_ = Slot::Photos, key_ = "photos";
      return;
    }
    if (k == "cover_index") return integer("cover_index", d.coverIndex);
    if (k == "status") return text("status", d.status);
    if (k == "notes") return text("notes", d.notes);
    if (k == "credentials") {
      slot_ = Slot::Remotes, key_ = "credentials";
      return;
    }
    if (k == "created_at") return text("created_at", d.createdAt);
    if (k == "updated_at") return text("updated_at", d.updatedAt);
  }

  void text(std::string_view k, std::string& target) {
    slot_ = Slot::Text, key_ = k, text_ = &target;
  }
  void integer(std::string_view k, int64_t& target) {
    slot_ = Slot::Integer, key_ = k, integer_ = &target;
  }

  bool inObject() const {
    switch (stack_.back()) {
      case Frame::Top:
      case Frame::Location:
      case Frame::Device:
      case Frame::Remote:
      case Frame::Category:
      case Frame::StrictCategory:
        return true;
      default:
        return false;
    }
  }

  // A value that is not a container (number, text, boolean, null); false when a limit was met.
  bool scalar(Got g, int64_t n = 0, bool fits = false, std::string_view s = {}) {
    if (error_ || skip_ > 0) return true;
    if (stack_.empty()) {
      // The whole text is one such value: the body may be null (an empty payload), nothing
      // else; the cache file must be an object.
      if (g != Got::Null || form_ == Form::Cache) {
        error_ = jsonio::typeErrorNamed("payload", "objek", gotName(g));
      }
      return true;
    }
    if (inObject()) {
      member(g, n, fits, s);
    } else {
      element(g, s);
    }
    return !limit_;
  }

  void member(Got g, int64_t n, bool fits, std::string_view s) {
    switch (slot_) {
      case Slot::Skip:
        return;
      case Slot::Text:
        if (g == Got::Text) {
          if (textFits(key_, s)) text_->assign(s);
        } else if (g != Got::Null) {
          reject(jsonio::typeErrorNamed(key_, "teks", gotName(g)));
        }
        return;
      case Slot::Integer:
        if (g == Got::Number) {
          if (fits) {
            *integer_ = n;
          } else {
            reject(jsonio::rangeError(key_));
          }
        } else if (g != Got::Null) {
          reject(jsonio::typeErrorNamed(key_, "bilangan bulat", gotName(g)));
        }
        return;
      case Slot::Categories:
        // Null: absent; any other value that is not a list: present and empty.
        seenCategories_ = true;
        if (g == Got::Null) {
          categories_.reset();
        } else {
          categories_.emplace();
        }
        return;
      default:  // a list
        if (g == Got::Null) {
          resetList(slot_);
        } else {
          reject(jsonio::typeErrorNamed(key_, "array", gotName(g)));
        }
        return;
    }
  }

  // A list member given as null: the list is absent.
  void resetList(Slot slot) {
    switch (slot) {
      case Slot::Photos:
        forgetPhotos();
        device_->photos.reset();
        return;
      case Slot::Remotes:
        forgetEntries();
        device_->remotes.reset();
        return;
      case Slot::Devices:
        out_.devices.reset();
        entries_ = photos_ = 0;
        return;
      case Slot::Locations:
        out_.locations.reset();
        return;
      default:  // StrictCategories
        out_.categories.reset();
        return;
    }
  }

  // An element of the open list that is not a container.
  void element(Got g, std::string_view s) {
    switch (stack_.back()) {
      case Frame::Photos:
        if (g == Got::Text) {
          if (textFits("photos", s) && photoRoom()) device_->photos->emplace_back(s);
        } else if (g == Got::Null) {
          if (photoRoom()) device_->photos->emplace_back();
        } else {
          error_ = jsonio::typeErrorNamed("photos", "teks", gotName(g));
        }
        return;
      case Frame::Categories:
        if (!categoryRoom()) return;
        if (g == Got::Null) {
          if (categoryRecordsOk_) categoryRecords_.emplace_back();
          if (categoryNamesOk_) categoryNames_.emplace_back();
        } else if (g == Got::Text) {
          categoryRecordsOk_ = false;
          if (categoryNamesOk_ && textFits("categories", s)) categoryNames_.emplace_back(s);
        } else {
          categoryRecordsOk_ = categoryNamesOk_ = false;
        }
        return;
      default:
        // A list of records: null is a fresh record, anything else that is not an object fails.
        if (g == Got::Null) {
          (void)newRecord(stack_.back());
        } else {
          error_ = jsonio::typeErrorNamed(recordName(stack_.back()), "objek", gotName(g));
        }
        return;
    }
  }

  static std::string_view recordName(Frame list) {
    switch (list) {
      case Frame::Locations:
        return "locations";
      case Frame::Devices:
        return "devices";
      case Frame::Remotes:
        return "credentials";
      default:
        return "categories";
    }
  }

  // Appends a fresh record to the open list of records and points at it; returns the record's
  // frame, or none when the list is full (a limit met: the reading stops).
  std::optional<Frame> newRecord(Frame list) {
    switch (list) {
      case Frame::Locations:
        if (full(out_.locations->size(), limits_.locations, "lokasi")) return std::nullopt;
        location_ = &out_.locations->emplace_back();
        return Frame::Location;
      case Frame::Devices:
        if (full(out_.devices->size(), limits_.devices, "perangkat")) return std::nullopt;
        device_ = &out_.devices->emplace_back();
        return Frame::Device;
      case Frame::Remotes:
        if (full(device_->remotes->size(), limits_.entriesPerDevice, "entri akses per perangkat") ||
            full(entries_, limits_.entries, "entri akses")) {
          return std::nullopt;
        }
        ++entries_;
        remote_ = &device_->remotes->emplace_back();
        return Frame::Remote;
      default:  // StrictCategories
        if (full(out_.categories->size(), limits_.categories, "kategori")) return std::nullopt;
        category_ = &out_.categories->emplace_back();
        return Frame::StrictCategory;
    }
  }

  // A device's list replaced or made absent: its records leave the catalog's totals.
  void forgetPhotos() {
    if (device_->photos) photos_ -= device_->photos->size();
  }
  void forgetEntries() {
    if (device_->remotes) entries_ -= device_->remotes->size();
  }

  void open(Got g) {
    if (error_) return;
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    if (stack_.empty()) {
      if (g == Got::Object) {
        stack_.push_back(Frame::Top);
      } else {
        error_ = jsonio::typeErrorNamed("payload", "objek", gotName(g));
      }
      return;
    }
    if (inObject()) {
      openMember(g);
    } else {
      openElement(g);
    }
  }

  void openMember(Got g) {
    const Slot slot = slot_;
    slot_ = Slot::Skip;  // a key comes before the next member
    switch (slot) {
      case Slot::Skip:
        skip_ = 1;
        return;
      case Slot::Text:
      case Slot::Integer:
        reject(jsonio::typeErrorNamed(key_, slot == Slot::Text ? "teks" : "bilangan bulat",
                                      gotName(g)));
        skip_ = 1;  // only read on when the failure was a category entry's
        return;
      case Slot::Categories:
        seenCategories_ = true;
        if (g == Got::Object) {
          categories_.emplace();
          skip_ = 1;
          return;
        }
        categoryRecords_.clear();
        categoryNames_.clear();
        categoryCount_ = 0;
        categoryRecordsOk_ = categoryNamesOk_ = true;
        stack_.push_back(Frame::Categories);
        return;
      default:
        break;
    }
    if (g != Got::Array) {
      error_ = jsonio::typeErrorNamed(key_, "array", gotName(g));
      return;
    }
    switch (slot) {
      case Slot::Photos:
        forgetPhotos();
        device_->photos.emplace();
        stack_.push_back(Frame::Photos);
        return;
      case Slot::Remotes:
        forgetEntries();
        device_->remotes.emplace();
        stack_.push_back(Frame::Remotes);
        return;
      case Slot::Devices:
        out_.devices.emplace();
        entries_ = photos_ = 0;
        stack_.push_back(Frame::Devices);
        return;
      case Slot::Locations:
        out_.locations.emplace();
        stack_.push_back(Frame::Locations);
        return;
      default:  // StrictCategories
        out_.categories.emplace();
        stack_.push_back(Frame::StrictCategories);
        return;
    }
  }

  void openElement(Got g) {
    const Frame list = stack_.back();
    if (list == Frame::Photos) {
      error_ = jsonio::typeErrorNamed("photos", "teks", gotName(g));
      return;
    }
    if (list == Frame::Categories) {
      if (!categoryRoom()) return;
      if (g == Got::Object && categoryRecordsOk_) {
        categoryNamesOk_ = false;
        category_ = &categoryRecords_.emplace_back();
        stack_.push_back(Frame::Category);
      } else {
        categoryRecordsOk_ = categoryNamesOk_ = false;
        skip_ = 1;
      }
      return;
    }
    if (g != Got::Object) {
      error_ = jsonio::typeErrorNamed(recordName(list), "objek", gotName(g));
      return;
    }
    if (auto frame = newRecord(list)) stack_.push_back(*frame);
  }

  bool close() {
    if (error_) return true;
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    const Frame done = stack_.back();
    stack_.pop_back();
    slot_ = Slot::Skip;
    // The catalog keeps its lists for a long time: without the slack of their growth (a
    // device's five entries would otherwise take the room of eight).
    if (done == Frame::Devices) out_.devices->shrink_to_fit();
    if (done == Frame::Remotes) device_->remotes->shrink_to_fit();
    if (done == Frame::Photos) device_->photos->shrink_to_fit();
    if (done == Frame::Categories) {
      // Records, else plain names, else a present empty list.
      if (categoryRecordsOk_) {
        categories_ = std::move(categoryRecords_);
      } else if (categoryNamesOk_) {
        categories_.emplace();
        categories_->reserve(categoryNames_.size());
        for (auto& n : categoryNames_) categories_->push_back(SyncCategory{std::move(n), 0});
      } else {
        categories_.emplace();
      }
      categoryRecords_ = {};
      categoryNames_ = {};
    }
    return true;
  }

  SyncPayload& out_;
  const Form form_;
  const CatalogLimits& limits_;
  std::optional<Error> error_;
  std::optional<Error> limit_;
  std::vector<Frame> stack_;
  int skip_ = 0;  // depth inside a value that is not read (unknown member, failed entry)
  Slot slot_ = Slot::Skip;
  std::string_view key_;  // the current member's key, for error texts (a literal)
  std::string* text_ = nullptr;
  int64_t* integer_ = nullptr;
  unsigned seenTop_ = 0;

  // The records being filled (one of each at a time, by the shape of the payload).
  SyncLocation* location_ = nullptr;
  ServerDevice* device_ = nullptr;
  ServerRemote* remote_ = nullptr;
  SyncCategory* category_ = nullptr;

  // The catalog's totals: the entries and photos of the devices list being read.
  std::size_t entries_ = 0;
  std::size_t photos_ = 0;

  // The body's categories: the last member read both ways at once.
  bool seenCategories_ = false;
  std::optional<std::vector<SyncCategory>> categories_;
  bool categoryRecordsOk_ = true;
  bool categoryNamesOk_ = true;
  std::size_t categoryCount_ = 0;  // entries of the list being read, in whatever shape
  std::vector<SyncCategory> categoryRecords_;
  std::vector<std::string> categoryNames_;
};

Result<SyncPayload> readWith(std::string_view text, SyncReader::Form form,
                             const CatalogLimits& limits) {
  SyncPayload p;
  SyncReader reader(p, form, limits);
  auto r = jsonio::parseWith(text, reader);
  // The parser stopped at the limit; what followed was never looked at.
  if (reader.limit()) return std::unexpected(std::move(*reader.limit()));
  if (!r) return std::unexpected(r.error());
  if (reader.error()) return std::unexpected(std::move(*reader.error()));
  reader.finish();
  return p;
}

}  // namespace

Result<void> readJson(std::string_view body, SyncPayload& out, const CatalogLimits& limits) {
  auto p = readWith(body, SyncReader::Form::Body, limits);
  if (!p) return std::unexpected(p.error());
  out = std::move(*p);
  return {};
}

Result<SyncPayload> parseSyncPayload(std::string_view body, const CatalogLimits& limits) {
  return readWith(body, SyncReader::Form::Body, limits);
}

Result<SyncPayload> parseCacheCatalog(std::string_view text, const CatalogLimits& limits) {
  return readWith(text, SyncReader::Form::Cache, limits);
}

}  // namespace orvanlink::models
