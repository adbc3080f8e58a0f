#!/usr/bin/env bash
# Compiles the Windows resource script with the MinGW resource compiler and
# reads the result back: the version block, the icon group 32512 with its six
# images, and the manifest.
set -euo pipefail
windres=$1
out=$2
cd "$(dirname "$0")/../../config"
"$windres" --preprocessor=cpp --input-format=rc -O coff morvex.rc -o "$out.o"
"$windres" --preprocessor=cpp --input-format=rc -O res morvex.rc -o "$out.res"
dump=$("$windres" --input-format=res -i "$out.res" -O rc)

expect() {
  grep -qF -- "$1" <<<"$dump" || { echo "missing from the resources: $1" >&2; exit 1; }
}
expect 'LANGUAGE 9, 1'
expect 'FILEVERSION 0, 1, 0, 0'
expect 'PRODUCTVERSION 0, 1, 0, 0'
expect 'FILEFLAGSMASK 0x3f'
expect 'FILEOS 0x40004'
expect 'FILETYPE 0x1'
expect 'BLOCK "000004b0"'
expect 'VALUE "CompanyName", "Quorvel"'
expect 'VALUE "FileDescription", "Morvex"'
expect 'VALUE "FileVersion", "0.1.0"'
expect 'VALUE "ProductName", "Morvex"'
expect 'VALUE "ProductVersion", "0.1.0"'
expect 'VALUE "Translation", 0x0, 1200'  # code page 0x04B0
expect '32512 14 /* RT_GROUP_ICON */'
expect 'Has 6 elements'
expect '1 24 /* RT_MANIFEST */'
expect 'name=""Microsoft.Windows.Common-Controls""'
expect 'version=""6.0.0.0""'
echo "resources: version block, icon group 32512 (6 images), manifest"
