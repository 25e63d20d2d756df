#include "orvanlink/jsonio/jsonio.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace orvanlink;

namespace {

struct Rec {
  std::string s = "def";
  int64_t n = 7;
  bool b = true;
  std::optional<std::map<std::string, std::string>> m;
  std::optional<std::vector<std::string>> l;
};

Result<Rec> readRec(std::string_view text) {
  auto doc = jsonio::parse(text);
  if (!doc) return std::unexpected(doc.error());
  Rec r;
  if (doc->IsNull()) return r;
  if (auto e = jsonio::expectObject(*doc, "rec"); !e) return std::unexpected(e.error());
  for (auto step : {jsonio::readString(*doc, "s", r.s), jsonio::readInt64(*doc, "n", r.n),
                    jsonio::readBool(*doc, "b", r.b), jsonio::readStringMap(*doc, "m", r.m),
                    jsonio::readStringList(*doc, "l", r.l)}) {
    if (!step) return std::unexpected(step.error());
  }
  return r;
}

}  // namespace

TEST(Jsonio, ReadsMembersWithDefaultsForMissingAndNull) {
  auto r = readRec(R"({"s":null,"n":12,"extra":{"x":[1,2]},"m":{"b":"2","a":"1"},"l":[]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->s, "def");
  EXPECT_EQ(r->n, 12);
  EXPECT_TRUE(r->b);
  ASSERT_TRUE(r->m);
  EXPECT_EQ(r->m->at("a"), "1");
  ASSERT_TRUE(r->l);  // an empty array stays present
  EXPECT_TRUE(r->l->empty());

  auto absent = readRec(R"({"l":null})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->l);
  EXPECT_FALSE(absent->m);
}

TEST(Jsonio, RejectsBadInput) {
  const char* bad[] = {
      "",                             // no value
      "{} {}",                        // two values
      "{\"n\":\"5\"}",                // wrong type
      "{\"n\":1.5}",                  // not whole
      "{\"n\":9223372036854775808}",  // beyond int64
      "{\"n\":1e19}",                 // beyond int64 as double
      "{\"b\":1}",                    // number for boolean
      "{\"s\":5}",                    // number for text
      "{\"m\":[]}",                   // array for map
      "{\"l\":[1]}",                  // number in text list
      "[1]",                          // not an object
      "{\"s\":\"\xff\"}",             // invalid UTF-8
      "{\"n\":NaN}",                  // not JSON
  };
  for (const char* text : bad) {
    EXPECT_FALSE(readRec(text)) << text;
  }
}

TEST(Jsonio, AcceptsWholeNumbersInAnyNotation) {
  for (auto [text, want] :
       std::vector<std::pair<std::string, int64_t>>{{R"({"n":5.0})", 5},
                                                    {R"({"n":1e3})", 1000},
                                                    {R"({"n":-9223372036854775808})", INT64_MIN},
                                                    {R"({"n":9223372036854775807})", INT64_MAX}}) {
    auto r = readRec(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(r->n, want) << text;
  }
  EXPECT_TRUE(readRec("null"));
  EXPECT_TRUE(readRec("  {}\n"));
}

TEST(Jsonio, HostileNestingFailsWithoutCrashing) {
  EXPECT_FALSE(jsonio::parse(std::string(1'000'000, '[')));
  EXPECT_FALSE(jsonio::parse(std::string(200'000, '[') + std::string(200'000, ']')));
  EXPECT_FALSE(jsonio::parse(std::string(100'000, '{') + "\"a\":1"));
  // Brackets inside strings do not count, escaped quotes do not end a string.
  EXPECT_TRUE(jsonio::parse("{\"s\":\"[[[[\\\"{{{{\"}"));
  EXPECT_TRUE(jsonio::parse(std::string(500, '[') + std::string(500, ']')));
}

TEST(Jsonio, ValidatesUtf8) {
  const char* good[] = {"\"\xc3\xa9\"", "\"\xe2\x82\xac\"", "\"\xf0\x9f\x98\x80\"",
                        "\"\xf4\x8f\xbf\xbf\""};
  for (const char* t : good) EXPECT_TRUE(jsonio::parse(t)) << t;
  const char* bad[] = {
      "\"\xc0\xaf\"",          // overlong
      "\"\xe0\x80\xaf\"",      // overlong
      "\"\xed\xa0\x80\"",      // surrogate
      "\"\xf4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xc3\"",              // truncated
      "\"\x80\"",              // stray continuation
      "\"\\\xc3\"",            // escape followed by a broken sequence
      "\"\\ude00\"",           // escaped low surrogate alone
      "\"a\\uDFFFb\"",         // the same, upper case, mid-text
      "\"\\ud83d\\ud83d\"",    // high surrogate followed by another high one
      "\"\\ud83d\"",           // high surrogate alone
  };
  for (const char* t : bad) EXPECT_FALSE(jsonio::parse(t)) << t;
  // Escaped pairs and escaped backslashes before a "u" still read.
  for (const char* t : {"\"\\ud83d\\ude00\"", "\"\\\\ude00\"", "\"\\u00e9\\uFFFD\""}) {
    auto d = jsonio::parse(t);
    ASSERT_TRUE(d) << t << ": " << d.error().message;
  }
  EXPECT_EQ(std::string(jsonio::parse("\"\\ud83d\\ude00\"")->GetString()), "\xf0\x9f\x98\x80");
}

TEST(Jsonio, WritesPrettyWithSortedMapsAndNoTrailingNewline) {
  jsonio::Writer w(true);
  w.beginObject();
  w.field("z", "last<&>\"");
  w.key("empty");
  w.stringMap({});
  w.key("m");
  w.stringMap({{"b", "2"}, {"a", "1"}});
  w.field("n", int64_t{-3});
  w.endObject();
  EXPECT_EQ(w.take(),
            "{\n  \"z\": \"last<&>\\\"\",\n  \"empty\": {},\n  \"m\": {\n    \"a\": \"1\",\n"
            "    \"b\": \"2\"\n  },\n  \"n\": -3\n}");

  jsonio::Writer c;
  c.beginArray();
  c.string("é\n");
  c.null();
  c.endArray();
  EXPECT_EQ(c.take(), "[\"é\\n\",null]");
}

// A writer with a sink hands over exactly the text a plain writer keeps, in pieces.
TEST(Jsonio, WriterWithASinkHandsOverTheSameText) {
  auto fill = [](jsonio::Writer& w) {
    w.beginArray();
    for (int i = 0; i < 20000; ++i) {
      w.beginObject();
      w.field("i", i);
      w.field("s", std::string(static_cast<size_t>(i % 50), 'x'));
      w.endObject();
    }
    w.endArray();
  };
  for (bool pretty : {false, true}) {
    jsonio::Writer whole(pretty);
    fill(whole);
    std::string got;
    int pieces = 0;
    jsonio::Writer parts(pretty, [&](std::string_view s) {
      got += s;
      ++pieces;
      return true;
    });
    fill(parts);
    EXPECT_TRUE(parts.flush());
    EXPECT_EQ(got, whole.view());
    EXPECT_GT(pieces, 5);
  }
  // A refused piece is reported and nothing more is handed over.
  int calls = 0;
  jsonio::Writer refused(false, [&](std::string_view) {
    ++calls;
    return false;
  });
  fill(refused);
  EXPECT_FALSE(refused.flush());
  EXPECT_EQ(calls, 1);
}
