// The injected bridge script and the event script, run in Node against a stand-in for
// WebKit's message handlers, and the content types of the page files.

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvanlink/shell/page_bridge.hpp"

namespace {

using namespace orvanlink;
namespace fs = std::filesystem;

// Runs `script` in Node and returns what it printed; empty when Node is missing.
std::string runNode(const std::string& script) {
  const fs::path file =
      fs::temp_directory_path() / ("shell_bridge_test_" + std::to_string(::getpid()) + ".js");
  std::ofstream(file) << script;
  std::string out;
  if (FILE* p = ::popen(("node " + file.string() + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  fs::remove(file);
  return out;
}

bool haveNode() {
  return std::system("node --version >/dev/null 2>&1") == 0;
}

// A fake WebKit: `orvanlink` answers "Echo" with its argument text, rejects "Fail" with an
// Error, and records what the drag handler received.
constexpr const char* kHarness = R"JS(
const posted = [];
globalThis.window = globalThis;
window.addEventListener = (type, fn) => { window['on_' + type] = fn; };
globalThis.Element = class {};
window.webkit = {messageHandlers: {
  orvanlink: {postMessage: (m) => {
    posted.push(m);
    const [name, args] = [m.slice(0, m.indexOf('\n')), m.slice(m.indexOf('\n') + 1)];
    if (name === 'Fail') return Promise.reject(new Error('gagal: ' + JSON.parse(args)[0]));
    if (name === 'Void') return Promise.resolve('null');
    return Promise.resolve(args);
  }},
  orvanlinkDrag: {postMessage: (m) => posted.push('drag')},
}};
)JS";

TEST(ShellBridgeScript, CallsEventsAndFreezing) {
  if (!haveNode()) GTEST_SKIP() << "node is not installed";
  shell::MethodTable table;
  for (const char* name : {"Echo", "Fail", "Void"}) {
    table[name].handler = [](std::string_view) -> Result<std::string> {
      return std::string("null");
    };
  }
  std::string script = kHarness;
  script += shell::bridgeScript(table);
  // Hostile event names and payloads must arrive as data, never run as code.
  script += shell::eventScript("app:process", R"({"action":"start","pid":12})");
  script += R"JS(
const seen = [];
window.orvanlink.on('app:process', (d) => seen.push(['p', d]));
window.orvanlink.on('x");throw 1;("', (d) => seen.push(['odd', d]));
const off = window.orvanlink.on('once', (d) => seen.push(['once', d]));
)JS";
  script += shell::eventScript("app:process", R"({"action":"start","pid":12})");
  script += shell::eventScript("x\");throw 1;(\"", "\"</script>\u2028\\\"\"");
  script += shell::eventScript("once", "1");
  script += "off();\n";
  script += shell::eventScript("once", "2");
  script += shell::eventScript("app:process", "{not json");
  script += R"JS(
(async () => {
  const o = window.orvanlink;
  const out = {};
  out.methods = Object.keys(o.App).join(',');
  out.frozen = Object.isFrozen(o) && Object.isFrozen(o.App);
  out.echo = await o.App.Echo('a\nb', 2, {k: [null]});
  out.void = await o.App.Void();
  try { await o.App.Fail('x'); } catch (e) { out.fail = e.message; }
  out.posted = posted;
  out.seen = seen;
  console.log(JSON.stringify(out).replace(/\u2028/g, '\\u2028'));
})();
)JS";
  const std::string got = runNode(script);
  EXPECT_NE(got.find(R"("methods":"Echo,Fail,Void","frozen":true)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("echo":["a\nb",2,{"k":[null]}])"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("fail":"gagal: x")"), std::string::npos) << got;
  EXPECT_EQ(got.find(R"("void")"), std::string::npos) << "no result resolves to undefined";
  EXPECT_NE(
      got.find(R"("posted":["Echo\n[\"a\\nb\",2,{\"k\":[null]}]","Void\n[]","Fail\n[\"x\"]"])"),
      std::string::npos)
      << got;
  EXPECT_NE(
      got.find(
          R"("seen":[["p",{"action":"start","pid":12}],["odd","</script>\u2028\""],["once",1]])"),
      std::string::npos)
      << got;
}

TEST(ShellBridgeScript, EventScriptIsOneCallWithTwoStringLiterals) {
  const std::string s = shell::eventScript("a\u2029b", "[1]");
  EXPECT_EQ(s, R"(window.__orvanlinkDeliver && window.__orvanlinkDeliver("a\u2029b", "[1]");)");
}

TEST(ShellPageFiles, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/vendor/tw-lite.css", "text/css"},
      {"/assets/vendor/lucide.min.js", "text/javascript"},
      {"/icons/Logo.SVG", "image/svg+xml"},
      {"/photo.jpeg", "image/jpeg"},
      {"/data.json", "application/json"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(shell::contentTypeFor(path), type) << path;
  }
}

}  // namespace
