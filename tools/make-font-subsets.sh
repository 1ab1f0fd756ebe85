#!/bin/sh
# Rebuilds the three embedded Instrument Sans subsets from the static TTFs in the npm package
# @expo-google-fonts/instrument-sans@0.4.2 (SIL OFL 1.1). Needs Debian's fonttools (python3-fonttools)
# and npm. The fonts are committed; nothing in the build runs this.
# Usage: make-font-subsets.sh OUTDIR   (font-codepoints.txt beside this script lists the characters kept)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?output folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}   # reproducible head.modified
(cd "$work" && npm pack @expo-google-fonts/instrument-sans@0.4.2 >/dev/null 2>&1 && tar xzf ./*.tgz)
mkdir -p "$out"
for w in 400Regular:Regular 600SemiBold:SemiBold 700Bold:Bold; do
  src=${w%%:*}; dst=${w##*:}
  /usr/bin/pyftsubset "$work/package/$src/InstrumentSans_$src.ttf" \
    --unicodes="$(cat "$here/font-codepoints.txt")" --layout-features=kern --no-hinting --notdef-outline \
    --name-IDs=0,1,2,3,4,5,6,13,14 \
    --drop-tables+=GDEF,GSUB,OS/2,STAT,gasp,post,prep,DSIG \
    --output-file="$work/tmp_$dst.ttf"
  # keep only the (3,1) cmap record, and unwrap the Extension (type 9) kerning lookup into a plain PairPos lookup
  /usr/bin/python3 - "$work/tmp_$dst.ttf" "$out/InstrumentSans-$dst.subset.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
f['cmap'].tables = [t for t in f['cmap'].tables if (t.platformID, t.platEncID) == (3, 1)]
for lk in f['GPOS'].table.LookupList.Lookup:
    if lk.LookupType == 9:
        lk.SubTable = [s.ExtSubTable for s in lk.SubTable]
        lk.LookupType = lk.SubTable[0].LookupType
f.save(sys.argv[2])
PY
done
cp "$work/package/LICENSE_FONT" "$out/OFL.txt"
