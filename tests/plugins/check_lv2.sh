#!/usr/bin/env bash
# KivoTestGain is a real LV2 plug-in: lilv's lv2info finds it by its URI,
# names it and reads its data, which declares the parameter "Gain" (0 to 4,
# default 2). (lv2apply cannot run it: it refuses every plug-in with an
# atom port, and the UI library's LV2 plug-ins always have one, for their
# parameters. The wrapper's own tests check the doubling.)
set -euo pipefail
lv2dir=$1
uri=http://kivo.invalid/plugins/KivoTestGain
command -v lv2info >/dev/null || { echo "lilv-utils is not installed (scripts/setup installs it)"; exit 1; }
export LV2_PATH=$lv2dir
info=$(lv2info "$uri")
grep -Eq 'Name: +KivoTestGain$' <<<"$info" || { echo "lv2info does not name it:"; head <<<"$info"; exit 1; }
grep -Eq 'Type: +http://lv2plug.in/ns/lv2core#AudioPort' <<<"$info" || { echo "lv2info lists no audio port"; exit 1; }
data=$(sed -n 's|^.*Data URIs: *file://\(.*dsp.ttl\)$|\1|p' <<<"$info")
[ -f "$data" ] || { echo "lv2info names no dsp.ttl"; exit 1; }
python3 - "$data" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
m = re.search(r'a lv2:Parameter ;\s*rdfs:label "Gain" ;.*?lv2:default 2 ;\s*lv2:minimum 0 ;\s*lv2:maximum 4', text, re.S)
sys.exit(0 if m else "no parameter Gain 0..4, default 2")
PY
echo "lv2info: KivoTestGain with its parameter Gain"
