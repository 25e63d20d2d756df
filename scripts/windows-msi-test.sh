#!/usr/bin/env bash
# Tests the Windows installer under Wine in a fresh prefix of its own: the package's tables and
# properties (msiinfo), a silent per-user install (files, Start-menu shortcut, registration),
# the installed programs (the self-test names a release build and the installed exe's version;
# no WebView2 runtime here: the exe's error box, pressed by the test's box presser, its error
# line and exit status 0), a silent uninstall that leaves the user's data folder alone, a major upgrade to a
# newer build, and a per-machine install with ALLUSERS=1. The package is built unsigned first,
# then signed with a throw-away certificate; the signed one is installed.
#
# Builds the package first (scripts/package-windows.sh); its staging folder also gives the newer
# version for the upgrade.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/package-windows.sh
cmake --build --preset windows --target orvanlink-test-box-presser -j "${JOBS:-2}" >/dev/null
presser="$root/build-windows/bin/orvanlink-test-box-presser.exe"
version=$(sed -n 's/^project(orvanlink VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
msi="$root/build-windows/OrvanLink-Launcher-$version-x64.msi"
stage="$(dirname "$msi")/msi-stage"
work="$(dirname "$msi")/msi-test"
export WINEPREFIX="$work/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono/Gecko installer prompts in a fresh prefix

# check, the private X server (the program's message box needs a display) and its clean-up.
source tests/shell/lib.sh
present() { local f; for f in "$@"; do [[ -s $f ]] || return 1; done; }
absent() { local f; for f in "$@"; do [[ ! -e $f ]] || return 1; done; }
step_start=0
step() { step_start=$(date +%s.%N); echo "msi-test: $*"; }
took() { printf 'msi-test:   %.1f s\n' "$(bc <<<"$(date +%s.%N) - $step_start")"; }

stop_all() {
  wineserver -k >/dev/null 2>&1 || true
  x_cleanup
}
trap stop_all EXIT

rm -rf "$work"
mkdir -p "$work" "$WINEPREFIX"
x_start

# --- Signing -----------------------------------------------------------------------------------
unsigned() { ! osslsigncode verify -in "$1" >/dev/null 2>&1; }
verifies() { osslsigncode verify -CAfile "$work/signing/cert.pem" -in "$1" >/dev/null 2>&1; }
check "exe unsigned without a certificate" unsigned "$stage/orvanlink.exe"
check "self-test unsigned without a certificate" unsigned "$stage/orvanlink-selftest.exe"
check "msi unsigned without a certificate" unsigned "$msi"
mkdir -p "$work/signing"
export TEST_SIGN_PASSWORD="wegwerf-$RANDOM-$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/signing/key.pem" -out "$work/signing/cert.pem" \
  -subj "/CN=OrvanLink Test Signing" -days 2 -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$work/signing/key.pem" -in "$work/signing/cert.pem" \
  -out "$work/signing/cert.pfx" -passout env:TEST_SIGN_PASSWORD
rm -f "$work/signing/key.pem"
check "a wrong password signs nothing" \
  env ORVANLINK_SIGN_PFX="$work/signing/cert.pfx" ORVANLINK_SIGN_PASSWORD=salah \
  bash -c '! bash scripts/package-windows.sh >/dev/null 2>&1'
check "package built with the certificate" \
  env ORVANLINK_SIGN_PFX="$work/signing/cert.pfx" ORVANLINK_SIGN_PASSWORD="$TEST_SIGN_PASSWORD" \
  bash scripts/package-windows.sh
check "exe signature verifies" verifies "$stage/orvanlink.exe"
check "self-test signature verifies" verifies "$stage/orvanlink-selftest.exe"
check "msi signature verifies" verifies "$msi"

# --- The package itself ----------------------------------------------------------------------
# table <msi> <name>: the rows as text (msiinfo writes binary columns to files in $work).
table() { (cd "$work" && msiinfo export "$1" "$2") | tr -d '\r'; }
prop() { table "$msi" Property | awk -F'\t' -v k="$1" '$1 == k {print $2}'; }
column() { table "$msi" "$1" | tail -n +4 | cut -f "$2" | LC_ALL=C sort | tr '\n' ' '; }

tables=" $(msiinfo tables "$msi" | tr '\n' ' ') "
for t in File Component Directory Feature Shortcut Icon Upgrade Property CustomAction; do
  check "table $t" [ "${tables/ $t /}" != "$tables" ]
done
check "ProductVersion" [ "$(prop ProductVersion)" = "$version" ]
check "UpgradeCode" [ "$(prop UpgradeCode)" = "{348D7BFF-A1B7-4479-9061-2814A9B96AB9}" ]
check "ProductName" [ "$(prop ProductName)" = "OrvanLink Launcher" ]
check "Manufacturer" [ "$(prop Manufacturer)" = "OrvanLink developers" ]
check "ARPPRODUCTICON" [ "$(prop ARPPRODUCTICON)" = orvanlink.ico ]
# Per-user unless the command line says ALLUSERS=1; no elevation asked for (word count bit 3).
check "ALLUSERS must be unset by default" [ -z "$(prop ALLUSERS)" ]
check "summary word count (compressed, no elevation)" \
  grep -qx 'Source: 10 (a)' <(msiinfo suminfo "$msi")
# Exactly the program, its loader and the licence texts: nothing else, no runtime installer.
check "File table" [ "$(column File 3)" = "WebView2-SDK-notice.txt WebView2-SDK.txt WebView2Loader.dll gcc-runtime.txt lucide.txt mingw-w64-runtime.txt orvanlink-selftest.exe orvanlink.exe rapidjson.txt tailwindcss.txt " ]
check "Icon table" [ "$(column Icon 1)" = "orvanlink.ico " ]
check "Shortcut target" grep -q $'\tProgramMenuFolder\tOrvanLink Launcher\tProgram\t\\[INSTALLDIR\\]orvanlink.exe\t.*\torvanlink.ico\t' \
  <(table "$msi" Shortcut)
check "Upgrade rows (newer replaces, older refused)" [ "$(table "$msi" Upgrade | grep -c '{348D7BFF-A1B7-4479-9061-2814A9B96AB9}')" = 2 ]
check "RemoveExistingProducts scheduled" grep -q '^RemoveExistingProducts' <(table "$msi" InstallExecuteSequence)
check "per-user rules: HKCU key paths, profile folders removed" python3 scripts/check-msi-tables.py "$msi"
echo "msi-test: package checked ($(stat -c %s "$msi") bytes)"

# --- Under Wine --------------------------------------------------------------------------------
step "fresh Wine prefix"
{ wineboot -i && wineserver -w && wineserver -p && wine cmd.exe /c exit; } >/dev/null 2>&1 </dev/null
took

user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
programs="$user_dir/AppData/Local/Programs/OrvanLink Launcher"
machine_dir="$WINEPREFIX/drive_c/Program Files/OrvanLink Launcher"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/OrvanLink Launcher.lnk"
data_dir="$user_dir/AppData/Roaming/OrvanLink"
installed_files=(orvanlink.exe orvanlink-selftest.exe WebView2Loader.dll licences/WebView2-SDK.txt
  licences/WebView2-SDK-notice.txt licences/mingw-w64-runtime.txt licences/gcc-runtime.txt
  licences/rapidjson.txt licences/tailwindcss.txt licences/lucide.txt)

msiexec() { wine msiexec "$@" >/dev/null 2>&1 </dev/null; }
refused() { ! msiexec "$@"; }
reg_value() { # reg_value <key> <name>: the value's data, empty when missing
  wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d '\r' |
    awk -v n="$2" '$1 == n {sub(/^[ \t]*[^ \t]+[ \t]+REG_[A-Z_]+[ \t]*/, ""); print}'
}
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }
# Windows Installer's registration key names a product code with each group's hex digits reversed.
packed() { python3 -c 'import sys; g=sys.argv[1].strip("{}").replace("-",""); r=lambda s: s[::-1]
print((r(g[0:8])+r(g[8:12])+r(g[12:16])+"".join(r(g[i:i+2]) for i in range(16,32,2))).upper())' "$1"; }
product_code=$(prop ProductCode)

step "msiexec /i (per-user, silent)"
check "install exit status" msiexec /i "$msi" /qn
took
for f in "${installed_files[@]}"; do check "installed $f" [ -s "$programs/$f" ]; done
check "installed exe is the packaged one" cmp -s "$programs/orvanlink.exe" "$stage/orvanlink.exe"
check "installed self-test is the packaged one" cmp -s "$programs/orvanlink-selftest.exe" "$stage/orvanlink-selftest.exe"
check "nothing under Program Files" [ ! -e "$machine_dir" ]
check "Start-menu shortcut" [ -s "$shortcut" ]
check "shortcut points at the installed exe" grep -aq 'OrvanLink Launcher\\orvanlink.exe' "$shortcut"
arp=$(uninstall_key "$product_code")
check "uninstall entry name" [ "$(reg_value "$arp" DisplayName)" = "OrvanLink Launcher" ]
check "uninstall entry version" [ "$(reg_value "$arp" DisplayVersion)" = "$version" ]
check "uninstall entry publisher" [ "$(reg_value "$arp" Publisher)" = "OrvanLink developers" ]
user_product="HKCU\\Software\\Microsoft\\Installer\\Products\\$(packed "$product_code")"
icon=$(reg_value "$user_product" ProductIcon)
check "registered for this user, with the icon" [ -n "$icon" ]
keys='HKCU\Software\OrvanLink\Launcher\Installer'
check "components keyed under HKCU" [ "$(reg_value "$keys" Program)" = 0x1 ]
check "product icon cached" [ -s "$(winepath -u "$icon" 2>/dev/null)" ]

# What the installer ships is a release (no developer tools, context menu or browser keys), as
# its self-test says, with the installed exe's version resource; without a runtime here the
# self-test fails its window check.
step "the installed self-test"
set +e
timeout 60 wine "$programs/orvanlink-selftest.exe" >"$work/selftest.out" 2>/dev/null </dev/null
status=$?
set -e
took
check "self-test exit status 1 without a runtime (was $status)" [ "$status" = 1 ]
win_programs='C:\users\'"$(id -un)"'\AppData\Local\Programs\OrvanLink Launcher'
check "installed programs are a release build, with the exe's version" \
  [ "$(head -n2 "$work/selftest.out" | tr -d '\r')" = "OrvanLink Launcher $version (rilis): uji mandiri
orvanlink.exe ($win_programs\orvanlink.exe): versi produk $version, versi berkas $version.0" ]

# The program shows a message box about the missing runtime; the box presser presses its button.
step "the installed exe without a WebView2 runtime"
set +e
timeout 60 wine "$presser" 'C:\users\Public\boxes.txt' "$win_programs\orvanlink.exe" \
  >"$work/exe.out" 2>"$work/exe.err" </dev/null
status=$?
set -e
took
check "exe exit status 0 (was $status)" [ "$status" = 0 ]
# The runtime is what is missing, not the loader: the installed loader sits beside the exe.
check "exe error line" grep -qx $'OrvanLink Launcher error: runtime WebView2 tidak ditemukan\r\\?' "$work/exe.err"
check "exe's box names the runtime" grep -q 'Microsoft Edge WebView2 Runtime' "$WINEPREFIX/drive_c/users/Public/boxes.txt"

# The program's data folder holds the user's settings and cached catalog; uninstalling keeps it.
mkdir -p "$data_dir"
echo '{"serverUrl":"https://example.invalid"}' >"$data_dir/settings.json"
echo '{"devices":[]}' >"$data_dir/cache.json"

step "msiexec /x (silent)"
check "uninstall exit status" msiexec /x "$msi" /qn
took
check "program folder removed" [ ! -e "$programs" ]
check "shortcut removed" [ ! -e "$shortcut" ]
check "uninstall entry removed" [ -z "$(reg_value "$arp" DisplayName)" ]
check "component keys removed" [ -z "$(reg_value "$keys" Program)" ]
check "the emptied Programs folder removed" [ ! -e "$user_dir/AppData/Local/Programs" ]
check "data folder kept" present "$data_dir/settings.json" "$data_dir/cache.json"

# A newer build replaces this one in place: one product left, registered with the new version.
newer_version=99.0.0
newer="$work/OrvanLink-Launcher-$newer_version-x64.msi"
(cd "$stage" && wixl --arch x64 --define Version=$newer_version --output "$newer" "$root/packaging/windows/orvanlink.wxs")
newer_code=$(table "$newer" Property | awk -F'\t' '$1 == "ProductCode" {print $2}')
step "major upgrade $version -> $newer_version"
check "install $version" msiexec /i "$msi" /qn
check "install $newer_version over it" msiexec /i "$newer" /qn
took
check "$version unregistered" [ -z "$(reg_value "$arp" DisplayName)" ]
check "$newer_version registered" [ "$(reg_value "$(uninstall_key "$newer_code")" DisplayVersion)" = "$newer_version" ]
check "program still installed" present "$programs/orvanlink.exe" "$shortcut"
check "downgrade to $version refused" refused /i "$msi" /qn
check "uninstall $newer_version" msiexec /x "$newer" /qn
check "nothing left after the upgrade's uninstall" absent "$programs" "$shortcut"

step "msiexec /i ALLUSERS=1 (per-machine, silent)"
check "per-machine install" msiexec /i "$msi" ALLUSERS=1 /qn
took
for f in "${installed_files[@]}"; do check "per-machine $f" [ -s "$machine_dir/$f" ]; done
check "nothing in the user's programs" [ ! -e "$programs" ]
check "registered for the machine" [ -n "$(wine reg query "HKLM\\Software\\Classes\\Installer\\Products\\$(packed "$product_code")" 2>/dev/null </dev/null)" ]
# Windows restores a per-machine product's context (ALLUSERS=1) for its uninstall by itself;
# Wine 8 does not, so the test passes it.
check "per-machine uninstall" msiexec /x "$msi" ALLUSERS=1 /qn
check "per-machine folder removed" [ ! -e "$machine_dir" ]
check "data folder still kept" [ -s "$data_dir/settings.json" ]

if ((failures)); then
  echo "msi-test: $failures check(s) failed" >&2
  exit 1
fi
echo "msi-test: all checks passed"
