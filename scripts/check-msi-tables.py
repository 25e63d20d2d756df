#!/usr/bin/env python3
"""Checks a Windows installer's tables against the rules for what it puts in a user's profile.

    check-msi-tables.py <package.msi>

Windows Installer tracks a component in a per-user folder by a key path under HKEY_CURRENT_USER
(a file in a profile folder can vanish with a roaming profile), and every folder a package makes
in the profile has to be removed again on uninstall. So:
  - every component whose folder lies in the profile has a registry key path, under HKCU;
  - so does every component with a shortcut in the profile;
  - every folder the package makes in the profile has a RemoveFile row that removes the folder
    itself on uninstall.
Prints each broken rule and exits 1 if there is one. Reads the tables with msiinfo (msitools).
"""
import subprocess
import sys

# The system folders below a user's profile (they exist already; the package makes none of them).
PROFILE_FOLDERS = {
    'AppDataFolder', 'LocalAppDataFolder', 'DesktopFolder', 'FavoritesFolder', 'NetHoodFolder',
    'PersonalFolder', 'PrintHoodFolder', 'ProgramMenuFolder', 'RecentFolder', 'SendToFolder',
    'StartMenuFolder', 'StartupFolder', 'TemplateFolder', 'MyPicturesFolder',
}
REGISTRY_KEY_PATH = 4   # msidbComponentAttributesRegistryKeyPath
HKCU = 1
ON_UNINSTALL = 2         # msidbRemoveFileInstallModeOnRemove (3: on install and on removal)


def table(msi, name):
    """The rows of a table as dicts by column name; no rows when the package has no such table."""
    tables = subprocess.run(['msiinfo', 'tables', msi], check=True, capture_output=True,
                            text=True).stdout.split()
    if name not in tables:
        return []
    text = subprocess.run(['msiinfo', 'export', msi, name], check=True, capture_output=True,
                          text=True).stdout.replace('\r', '')
    lines = text.split('\n')
    columns = lines[0].split('\t')
    return [dict(zip(columns, line.split('\t'))) for line in lines[3:] if line]


def main():
    msi = sys.argv[1]
    parent = {d['Directory']: d['Directory_Parent'] for d in table(msi, 'Directory')}

    def in_profile(directory):
        seen = set()
        while directory and directory not in seen:
            if directory in PROFILE_FOLDERS:
                return True
            seen.add(directory)
            directory = parent.get(directory, '')
        return False

    registry = {r['Registry']: r for r in table(msi, 'Registry')}
    components = {c['Component']: c for c in table(msi, 'Component')}
    problems = []

    def needs_hkcu_key_path(component, why):
        c = components[component]
        key = registry.get(c['KeyPath'])
        if not int(c['Attributes']) & REGISTRY_KEY_PATH or key is None:
            problems.append(f'component {component} ({why}) has no registry key path')
        elif int(key['Root']) != HKCU:
            problems.append(f'component {component} ({why}) keys on root {key["Root"]}, not HKCU')

    for name, c in components.items():
        if in_profile(c['Directory_']):
            needs_hkcu_key_path(name, 'in ' + c['Directory_'])
    for s in table(msi, 'Shortcut'):
        if in_profile(s['Directory_']) and s['Component_'] in components:
            needs_hkcu_key_path(s['Component_'], 'shortcut in ' + s['Directory_'])

    removed = {r['DirProperty'] for r in table(msi, 'RemoveFile')
               if not r['FileName'] and int(r['InstallMode']) & ON_UNINSTALL}
    for directory in parent:
        if directory not in PROFILE_FOLDERS and in_profile(directory) and directory not in removed:
            problems.append(f'folder {directory} is made in the profile but never removed')

    for p in dict.fromkeys(problems):
        print('check-msi-tables: ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
