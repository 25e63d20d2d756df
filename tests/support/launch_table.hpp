/*
 * Supplies launch scenarios as plain data: each row pairs a request with the arguments, standard
 * input and descriptive texts expected from it. Nothing here starts a program, and paths keep
 * their placeholders until they are substituted, which fill() in recording.hpp does. The
 * recorder's JSON record gives the observed name, arguments and input to hold against a row. The
 * Linux table reuses the row type and the password, so a change to either reaches both tables.
 */
#pragma once
// Launch requests and what each must produce, shared by the POSIX and Windows suites. SSH is
// not here: it opens a terminal window, which differs by platform; each suite tests it itself.
// Placeholders: {bin} is a folder on the search path holding the recorder under the tools'
// names (AnyDesk.exe, rustdesk.exe, UltraViewer_Desktop.exe, TeamViewer.exe, tool.exe, ssh,
// vncviewer, mstsc.exe); {sys} is WINDIR's System32 folder (cmdkey.exe, mstsc.exe); {sep} is
// the platform's path separator.

#include <string>
#include <vector>

#include "orvanlink/launcher/launcher.hpp"

namespace launchtable {

// A password that a shell or a careless quoting would mangle.
inline const std::string kHardPassword = "p\xc3\xa4ss \"w0rd\" \\\\ & | < > ^ % \\\" end\\";

// Rows are filled by position, so a member inserted or moved here shifts the values in both
// tables, and swapped neighbours of type string would still compile. A new member fits best at the
// end with a default, as windowsOnly has, because rows may then leave it out.
struct LaunchCase {
  std::string name;
  orvanlink::launcher::LaunchRequest req;
  // Also the first part of the record's file name, which waitRecord() needs to find it. It can
  // differ from app: the VNC rows run as vncviewer under the label VNC.
  std::string runsAs;  // file name the tool runs under (the record's name)
  // Excludes argv[0] and holds the password in clear. Extra arguments are split at spaces, and
  // quotes do not group: "quoted phrase" with its quotes becomes two arguments, each keeping one
  // quote mark.
  std::vector<std::string> args;
  std::string stdinBytes;
  // True in the rows whose stdinBytes is empty. False goes with the password plus a newline, so a
  // password of one space gives two bytes.
  bool stdinIsNull = true;
  // The last two are masked texts, not the real command: TeamViewer runs with -a b at the end, yet
  // its cliCmd stops after the asterisks.
  std::string app, exePath, injectMethod, cliCmd, shellCmd;
  // Linux has no UltraViewer and starts other Remote Desktop and VNC clients
  // (linux_launch_table.hpp).
  bool windowsOnly = false;
};

// Builds a new vector on each call, so a caller can replace placeholders in its own copy.
inline std::vector<LaunchCase> launchCases() {
  const std::string pw = kHardPassword;
  // mstsc lies under {sys} while the others lie under {bin}; the RDP row passes another path in
  // its request and still expects this one.
  const std::string ad = "{bin}{sep}AnyDesk.exe", rd = "{bin}{sep}rustdesk.exe",
                    uv = "{bin}{sep}UltraViewer_Desktop.exe", tv = "{bin}{sep}TeamViewer.exe",
                    tool = "{bin}{sep}tool.exe", mstsc = "{sys}{sep}mstsc.exe";
  // Shared by the three AnyDesk rows, including the one without a password: the label follows the
  // tool, not whether anything is piped.
  const std::string adMethod = "AES-256-GCM -> Stdin Pipe (--with-password)";
  // In the first row " 123 456 789 " loses every space and becomes 123456789, and the padded path
  // is trimmed to ad.
  return {
      {"anydesk_password_on_stdin",
       {"AnyDesk", " 123 456 789 ", "", pw, "  " + ad + "  ", ""},
       "AnyDesk.exe",
       {"123456789", "--with-password"},
       pw + "\n",
       false,
       "AnyDesk",
       ad,
       adMethod,
       "\"" + ad + "\" 123456789 --with-password",
       "echo \"********\" | \"" + ad + "\" 123456789 --with-password"},
      {"anydesk_no_password_extras_shown",
       {"anydesk portable", "42", "", "", ad, " -a  b "},
       "AnyDesk.exe",
       {"42", "-a", "b"},
       "",
       true,
       "AnyDesk",
       ad,
       adMethod,
       "\"" + ad + "\" 42 -a b",
       "echo \"********\" | \"" + ad + "\" 42 -a b"},
      {"anydesk_space_only_password_counts",
       {"AnyDesk", "7", "", " ", ad, ""},
       "AnyDesk.exe",
       {"7", "--with-password"},
       " \n",
       false,
       "AnyDesk",
       ad,
       adMethod,
       "\"" + ad + "\" 7 --with-password",
       "echo \"********\" | \"" + ad + "\" 7 --with-password"},
      {"rustdesk_password_flag",
       {"Rust Desk", "1 2 3", "", pw, rd, ""},
       "rustdesk.exe",
       {"--connect", "123", "--password", pw},
       "",
       true,
       "RustDesk",
       rd,
       "AES-256-GCM -> CLI Flag (--password)",
       "\"" + rd + "\" --connect 123 --password ********",
       "\"" + rd + "\" --connect 123 --password ********"},
      {"rustdesk_no_password",
       {"rustdesk", "123", "", "", rd, "--x"},
       "rustdesk.exe",
       {"--connect", "123", "--x"},
       "",
       true,
       "RustDesk",
       rd,
       "AES-256-GCM -> CLI Flag (--password)",
       "\"" + rd + "\" --connect 123 --password ********",
       "\"" + rd + "\" --connect 123 --password ********"},
      {"ultraviewer_joined_arguments",
       {"Ultra Viewer", "99 88", "", pw, uv, ""},
       "UltraViewer_Desktop.exe",
       {"-id:9988", "-p:" + pw},
       "",
       true,
       "UltraViewer",
       uv,
       "AES-256-GCM -> CLI Argument (-id / -p)",
       "\"" + uv + "\" -id:9988 -p:********",
       "\"" + uv + "\" -id:9988 -p:********",
       true},
      {"teamviewer_extras_after_password",
       {"TEAM VIEWER", "555", "", "s3cr3t", tv, " -a  b "},
       "TeamViewer.exe",
       {"-i", "555", "--Password", "s3cr3t", "-a", "b"},
       "",
       true,
       "TeamViewer",
       tv,
       "AES-256-GCM -> CLI Flag (--Password)",
       "\"" + tv + "\" -i 555 --Password ********",
       "\"" + tv + "\" -i 555 --Password ********"},
      {"rdp_without_password_or_user",
       {"Windows Remote Desktop", "10.0.0.9", "", "", "/ignored/for/rdp", "/f"},
       "mstsc.exe",
       {"/v:10.0.0.9", "/f"},
       "",
       true,
       "RDP",
       mstsc,
       "Windows Credential Manager (cmdkey) -> mstsc.exe",
       "\"" + mstsc + "\" /v:10.0.0.9",
       "cmdkey /generic:TERMSRV/10.0.0.9 /user:Administrator /pass:******** && \"" + mstsc +
           "\" /v:10.0.0.9",
       true},
      {"vnc_bare_viewer_when_path_missing",
       {"vnc-viewer", " host 1 ", "", pw, "{bin}{sep}missing-viewer", "-shared"},
       "vncviewer",
       {"host1", "-shared"},
       "",
       true,
       "VNC",
       "vncviewer",
       "VNC Viewer CLI (password diminta di UI viewer)",
       "\"vncviewer\" host1 -shared",
       "\"vncviewer\" host1 -shared",
       true},
      {"vnc_explicit_path",
       {"VNC", "h", "", "", "{bin}{sep}vncviewer", ""},
       "vncviewer",
       {"h"},
       "",
       true,
       "VNC",
       "{bin}{sep}vncviewer",
       "VNC Viewer CLI (password diminta di UI viewer)",
       "\"{bin}{sep}vncviewer\" h",
       "\"{bin}{sep}vncviewer\" h",
       true},
      {"custom_with_password",
       {"My Tool", "12 34", "", pw, " " + tool + " ", "\"quoted phrase\""},
       "tool.exe",
       {"--host", "1234", "--pass", pw, "\"quoted", "phrase\""},
       "",
       true,
       "tool.exe",
       tool,
       "Custom Executable (.exe Path)",
       "\"" + tool + "\" --host 1234",
       "\"" + tool + "\" --host 1234"},
      {"custom_bare_name_from_search_path",
       {"", "h", "", "", "tool.exe", ""},
       "tool.exe",
       {"--host", "h"},
       "",
       true,
       "tool.exe",
       "tool.exe",
       "Custom Executable (.exe Path)",
       "\"tool.exe\" --host h",
       "\"tool.exe\" --host h"},
  };
}

}  // namespace launchtable
