/*
 * Lists the Linux scenarios as data, using the row type and password of the shared table. The
 * request's path is empty or a single space in each row, and the expected exePath is the full path
 * under {bin}. Only the launches that pipe a password expect bytes on standard input.
 */
#pragma once
// Launches that Linux makes its own way, in the form of launch_table.hpp. {bin} is the only
// folder on the search path and holds the recorder under the Linux tools' command names
// (anydesk, rustdesk, teamviewer, xfreerdp, vncviewer); no explicit path is given, so each
// tool is found there.

#include <vector>

#include "support/launch_table.hpp"

namespace launchtable {

// Rows end at shellCmd, so windowsOnly keeps its default of false.
inline std::vector<LaunchCase> linuxLaunchCases() {
  const std::string pw = kHardPassword;
  // The separator is written out as "/", so {bin} is the one placeholder left to replace.
  const std::string ad = "{bin}/anydesk", rd = "{bin}/rustdesk", tv = "{bin}/teamviewer",
                    rdp = "{bin}/xfreerdp", vnc = "{bin}/vncviewer";
  // Expected in both FreeRDP rows, even where no password is given and standard input is null.
  const std::string rdpMethod = "Stdin Pipe (/from-stdin) -> FreeRDP";
  // With a password, FreeRDP gets /from-stdin and the password followed by a newline, so its
  // arguments never hold the secret; without one, both the flag and the echo prefix disappear. An
  // empty user becomes Administrator, while " admin " is trimmed to give /u:admin. The extra /f
  // comes last in the arguments but is absent from both shown commands, whereas the VNC row does
  // show -shared.
  return {
      {"anydesk_on_search_path",
       {"AnyDesk", " 123 456 ", "", pw, "", ""},
       "anydesk",
       {"123456", "--with-password"},
       pw + "\n",
       false,
       "AnyDesk",
       ad,
       "AES-256-GCM -> Stdin Pipe (--with-password)",
       "\"" + ad + "\" 123456 --with-password",
       "echo \"********\" | \"" + ad + "\" 123456 --with-password"},
      {"rustdesk_on_search_path",
       {"RustDesk", "9", "", pw, " ", ""},
       "rustdesk",
       {"--connect", "9", "--password", pw},
       "",
       true,
       "RustDesk",
       rd,
       "AES-256-GCM -> CLI Flag (--password)",
       "\"" + rd + "\" --connect 9 --password ********",
       "\"" + rd + "\" --connect 9 --password ********"},
      {"teamviewer_on_search_path",
       {"TeamViewer", "555", "", "s3cr3t", "", ""},
       "teamviewer",
       {"-i", "555", "--Password", "s3cr3t"},
       "",
       true,
       "TeamViewer",
       tv,
       "AES-256-GCM -> CLI Flag (--Password)",
       "\"" + tv + "\" -i 555 --Password ********",
       "\"" + tv + "\" -i 555 --Password ********"},
      {"freerdp_password_on_stdin_only",
       {"Windows Remote Desktop", " 10.0.0.5:3390 ", " admin ", pw, "", "/f"},
       "xfreerdp",
       {"/v:10.0.0.5:3390", "/u:admin", "/from-stdin", "/f"},
       pw + "\n",
       false,
       "RDP",
       rdp,
       rdpMethod,
       "\"" + rdp + "\" /v:10.0.0.5:3390 /u:admin /from-stdin",
       "echo \"********\" | \"" + rdp + "\" /v:10.0.0.5:3390 /u:admin /from-stdin"},
      {"freerdp_no_password_default_user",
       {"rdp", "h1", "", "", "", ""},
       "xfreerdp",
       {"/v:h1", "/u:Administrator"},
       "",
       true,
       "RDP",
       rdp,
       rdpMethod,
       "\"" + rdp + "\" /v:h1 /u:Administrator",
       "\"" + rdp + "\" /v:h1 /u:Administrator"},
      {"vnc_viewer_on_search_path_without_password",
       {"vnc-viewer", " host 1 ", "", "", "", "-shared"},
       "vncviewer",
       {"host1", "-shared"},
       "",
       true,
       "VNC",
       vnc,
       "VNC Viewer CLI (password diminta di UI viewer)",
       "\"" + vnc + "\" host1 -shared",
       "\"" + vnc + "\" host1 -shared"},
  };
}

}  // namespace launchtable
