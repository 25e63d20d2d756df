// The one grammar for hosts, ports and SSH user names that reach a tool, and the address
// classes the reachability checks keep away from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvanlink/launcher/host.hpp"

using namespace orvanlink::launcher;

namespace {

TEST(HostGrammar, AcceptedTargetsAndWhereTheyLead) {
  // The port column holds the port to connect to, not the digits typed: a target without one
  // expects the default of its kind, 3389 for rdp, 22 for ssh and 5900 for vnc. The host column
  // has lost its user name and brackets but keeps an IPv6 zone such as %eth0.
  struct Case {
    const char* kind;
    std::string target;
    const char* host;
    uint16_t port;
  };
  // VNC numbers have two readings. After one colon, 0 to 99 is a display added to 5900, so ":1"
  // gives 5901 and ":99" gives 5999, while ":5905" is already a port. After two colons the number
  // is a port as it stands, so "::99" gives 99. For ssh the last '@' ends the user name.
  const std::vector<Case> cases = {
      {"rdp", "10.0.0.5", "10.0.0.5", 3389},
      {"rdp", "server.lan:3390", "server.lan", 3390},
      {"rdp", "PC_Kasir-01.kantor.local", "PC_Kasir-01.kantor.local", 3389},
      {"rdp", "0x7f.kantor.local", "0x7f.kantor.local", 3389},  // a name that only starts so
      {"ssh", "srv.0xg", "srv.0xg", 22},                        // not a number to a resolver
      {"rdp", "[fe80::1%eth0]:3391", "fe80::1%eth0", 3391},
      {"rdp", "fe80::1", "fe80::1", 3389},  // a bare IPv6 address takes the default port
      {"rdp", "::ffff:10.0.0.5", "::ffff:10.0.0.5", 3389},
      {"rdp", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", 3389},
      {"rdp", "host:65535", "host", 65535},
      {"rdp", "host:00022", "host", 22},
      {"ssh", "srv", "srv", 22},
      {"ssh", "admin@10.0.0.5:2222", "10.0.0.5", 2222},
      {"ssh", "budi@kantor.local@srv", "srv", 22},  // a user name may hold '@'
      {"ssh", "[::1]", "::1", 22},
      {"vnc", "10.0.0.5", "10.0.0.5", 5900},
      {"vnc", "10.0.0.5:1", "10.0.0.5", 5901},
      {"vnc", "10.0.0.5:0", "10.0.0.5", 5900},
      {"vnc", "10.0.0.5:99", "10.0.0.5", 5999},
      {"vnc", "10.0.0.5:5905", "10.0.0.5", 5905},
      {"vnc", "10.0.0.5::99", "10.0.0.5", 99},
      {"vnc", "[::1]:2", "::1", 5902},
      {"vnc", "[::1]::6000", "::1", 6000},
      {"vnc", "fe80::1", "fe80", 1},  // as the viewer reads it: host "fe80", port 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.target);
    auto t = parseHostTarget(c.kind, c.target);
    // A refused target has no value to read, so the test must stop here before t is dereferenced
    // below.
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
  }
}

TEST(HostGrammar, RefusedTargetsSayWhatIsAccepted) {
  // Both messages are compared word for word, so a change to the wording or to the accepted forms
  // has to be made here too.
  const std::string rdpError =
      "host RDP tidak valid: gunakan nama host, alamat IPv4 atau alamat IPv6, dengan :port bila "
      "perlu (IPv6 dengan port dalam kurung siku: [alamat]:port)";
  // Unlike RDP, VNC asks for brackets around IPv6, because a bare "fe80::1" is read as a host
  // followed by "::port".
  const std::string vncError =
      "host VNC tidak valid: gunakan nama host, alamat IPv4 atau alamat IPv6 dalam kurung siku, "
      "dengan :display atau ::port bila perlu";
  // Only targets that all three kinds refuse belong here; "host:0" does not, since VNC takes it as
  // display 0. A name whose last label reads as a number, decimal or hex, passes only as four
  // plain decimal parts of at most 255 without leading zeros. The explicit length 3 keeps the NUL
  // byte inside the string.
  const std::vector<std::string> everywhere = {
      "",
      "-x",
      "--",
      "-oProxyCommand=touch x",
      "a b",
      "a\tb",
      "srv\n-x",
      std::string("a\0b", 3),
      "p\xc3\xa4"
      "c",  // not ASCII
      "via=evil:1",
      "PasswordFile=/tmp/x",
      "/etc/passwd",
      "C:\\x.vnc",
      "\\\\server\\share\\x.vnc",
      "x.vnc;calc",
      "host\"",
      "a..b",
      ".host",
      "host.",
      "-host",
      "sub.-host",
      std::string(64, 'a'),  // a label of 64
      std::string(254, 'a'),
      "10.1",        // read as 10.0.0.1 by resolvers
      "2130706433",  // 127.0.0.1
      "0x7f.1",      // 127.0.0.1
      "0x7f000001",  // 127.0.0.1
      "0X7F000001",
      "0x7f.0.0.0x1",
      "127.0.0.0x1",
      "10.0x0",
      "0x",         // 0.0.0.0
      "010.0.0.1",  // octal to some resolvers
      "127.0.0.01",
      "256.0.0.1",
      "1.2.3.4.5",
      "host:",
      "host:65536",
      "host:x",
      "host:+22",
      "host:22:",
      "[fe80::1",
      "[host]:1",
      "[::1]x",
      "[::1]:",
      "[:::1]",
      "[1::2::3]",
      "[1:2:3:4:5:6:7:8:9]",
      "[12345::1]",
      "[::1%]",
      "[::1%a b]",
      "[1.2.3.4]",
  };
  for (const char* kind : {"rdp", "ssh", "vnc"}) {
    for (const std::string& t : everywhere) {
      // The brackets make the empty target and stray white space visible in a failure message.
      SCOPED_TRACE(std::string(kind) + " [" + t + "]");
      auto r = parseHostTarget(kind, t);
      // The host is streamed only when the assertion fails, which is exactly when r holds a value.
      ASSERT_FALSE(r) << r->host;
      // kind is a char pointer, so it is wrapped in a string to compare text rather than
      // addresses. For ssh this loop checks the refusal alone.
      if (std::string(kind) == "vnc") {
        EXPECT_EQ(r.error().text(), vncError);
      } else if (std::string(kind) == "rdp") {
        EXPECT_EQ(r.error().text(), rdpError);
      }
    }
  }
  // Per tool.
  for (const auto& [kind, t] : std::vector<std::pair<const char*, std::string>>{
           {"rdp", "user@host"},
           {"rdp", "host:0"},  // VNC's display 0
           {"ssh", "host:0"},
           {"vnc", "user@host"},
           {"vnc", "host:100000"},
           {"vnc", "host::0"},
           {"vnc", "host:::1"},
           {"ssh", "-l@srv"},
           {"ssh", "a\"b@srv"},
           {"ssh", "@srv"},
           {"rdp", "fe80::1:3389x"},
           {"anydesk", "123456789"},
       }) {
    SCOPED_TRACE(std::string(kind) + " " + t);
    EXPECT_FALSE(parseHostTarget(kind, t));
  }
  // The host "srv" is fine by itself, so the message must blame the user name instead of the host.
  EXPECT_EQ(parseHostTarget("ssh", "-x@srv").error().text(),
            "nama pengguna SSH di depan host tidak valid: hanya huruf, angka dan . _ @ -, dan "
            "tidak boleh diawali '-'");
}

TEST(HostGrammar, SshUserNames) {
  // A '-' is refused only in first place, where ssh would take the name for an option; "a-"
  // passes.
  for (std::string_view ok : {"root", "budi.santoso", "admin_2", "user@domain.local", "a-", "x"}) {
    EXPECT_TRUE(isSshUser(ok)) << ok;
  }
  // Spaces and quotes could split a name into several arguments on a command line. The last
  // literal is written in two parts because the hex escape would otherwise swallow the "d" that
  // follows it.
  for (std::string_view bad : {"", "-oProxyCommand=x", "-", "x\" \"-oProxyCommand=calc\" \"y",
                               "a b", "a;b", "a\"b", "a'b", "a\\b", "a/b", "a:b", "a\nb",
                               "b\xc3\xbc"
                               "di"}) {
    EXPECT_FALSE(isSshUser(bad)) << bad;
  }
}

TEST(HostGrammar, AddressScopes) {
  using S = AddressScope;
  struct V4 {
    unsigned char b[4];
    S scope;
  };
  // The rows probe the edges of each range: all of 127.x.x.x is loopback, 169.254 is link-local
  // but 169.253 is not, and any address starting with 0 counts as unspecified, not just 0.0.0.0.
  for (const V4& c : std::vector<V4>{{{10, 0, 0, 5}, S::Ordinary},
                                     {{8, 8, 8, 8}, S::Ordinary},
                                     {{127, 0, 0, 1}, S::Loopback},
                                     {{127, 9, 9, 9}, S::Loopback},
                                     {{169, 254, 1, 1}, S::LinkLocal},
                                     {{169, 253, 1, 1}, S::Ordinary},
                                     {{224, 0, 0, 1}, S::Multicast},
                                     {{239, 255, 255, 250}, S::Multicast},
                                     {{255, 255, 255, 255}, S::Broadcast},
                                     {{0, 0, 0, 0}, S::Unspecified},
                                     {{0, 1, 2, 3}, S::Unspecified}}) {
    // The length tells the function which family the bytes belong to. The casts print numbers
    // where unsigned char would print characters.
    EXPECT_EQ(addressScope(c.b, 4), c.scope)
        << int(c.b[0]) << "." << int(c.b[1]) << "." << int(c.b[2]) << "." << int(c.b[3]);
  }
  // Builds a 16-byte address from its two ends with zeros between, as "::" does in text: head
  // {0xfe, 0x80} and tail {1} give fe80::1. Neither end may be longer than 16 bytes.
  auto v6 = [](std::initializer_list<unsigned char> head,
               std::initializer_list<unsigned char> tail) {
    std::vector<unsigned char> b(16, 0);
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
    return b;
  };
  struct V6 {
    std::vector<unsigned char> b;
    S scope;
  };
  for (const V6& c : std::vector<V6>{{v6({}, {1}), S::Loopback},
                                     {v6({}, {}), S::Unspecified},
                                     {v6({0xfe, 0x80}, {1}), S::LinkLocal},
                                     {v6({0xfe, 0xbf}, {1}), S::LinkLocal},
                                     {v6({0xfe, 0xc0}, {1}), S::Ordinary},
                                     {v6({0xff, 0x02}, {1}), S::Multicast},
                                     {v6({0x20, 0x01, 0x0d, 0xb8}, {1}), S::Ordinary},
                                     {v6({}, {0xff, 0xff, 127, 0, 0, 1}), S::Loopback},
                                     {v6({}, {0xff, 0xff, 169, 254, 0, 1}), S::LinkLocal},
                                     {v6({}, {0xff, 0xff, 10, 0, 0, 5}), S::Ordinary}}) {
    EXPECT_EQ(addressScope(c.b.data(), 16), c.scope) << testing::PrintToString(c.b);
  }
  // With length 0 the null pointer must not be read; no address at all counts as unspecified.
  EXPECT_EQ(addressScope(nullptr, 0), S::Unspecified);
}

}  // namespace
