#!/usr/bin/env bash
# Peak resident memory of create_file_database on workbooks generated here
# with Python's zipfile: a 1,000,000-row xlsx sheet (6 columns: integer,
# decimal, shared-string text, inline text, date serial, boolean), the same
# rows, 500,000 of them, as an ods sheet (a million pass the 256 MiB cap on
# content.xml), and a 100,000-row xlsx for scale. One fresh quorvel
# process per file; prints each file's size, the time and the peak resident
# set (VmHWM). Run on the normal build:
#   QUORVEL_BUILD_DIR=build-release bench/workbook_memory.sh
# With QUORVEL_BASELINE_BINARY set to another build's quorvel, each file is
# also read by that one, the two taking turns at going first, and the table
# shows both.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QUORVEL_BUILD_DIR:-build}
binary=$build_dir/src/quorvel
baseline=${QUORVEL_BASELINE_BINARY:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "workbook_memory: writing the workbooks" >&2
/usr/bin/python3 - "$work" <<'PY'
import sys
import zipfile
from pathlib import Path

out = Path(sys.argv[1])
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def xlsx(path, rows):
    def sheet():
        yield '<?xml version="1.0" encoding="UTF-8"?><worksheet %s><sheetData>' % NS
        yield ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>'
               '<c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>4</v></c><c r="F1" t="s"><v>5</v></c></row>')
        for r in range(2, rows + 2):
            yield ('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d"><v>%.2f</v></c><c r="C%d" t="s"><v>%d</v></c>'
                   '<c r="D%d" t="inlineStr"><is><t>note %d, x</t></is></c><c r="E%d" s="1"><v>%d</v></c>'
                   '<c r="F%d" t="b"><v>%d</v></c></row>'
                   % (r, r, r, r, (r % 100000) / 7, r, 6 + r % 1000, r, r, r, 45000 + r % 1000, r, r % 2))
        yield "</sheetData></worksheet>"

    shared = ["id", "price", "city", "note", "day", "flag"] + ["city %d" % i for i in range(1000)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                      'package/2006/content-types"/>')
        book.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                      'package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" '
                      'Target="xl/workbook.xml"/></Relationships>' % REL)
        book.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook %s xmlns:r="%s"><sheets>'
                      '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, REL))
        book.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.'
                      'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" '
                      'Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="%s/sharedStrings" '
                      'Target="sharedStrings.xml"/><Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/>'
                      '</Relationships>' % (REL, REL, REL))
        book.writestr("xl/sharedStrings.xml", '<?xml version="1.0"?><sst %s>%s</sst>'
                      % (NS, "".join("<si><t>%s</t></si>" % s for s in shared)))
        book.writestr("xl/styles.xml", '<?xml version="1.0"?><styleSheet %s><cellXfs><xf numFmtId="0"/>'
                      '<xf numFmtId="14"/></cellXfs></styleSheet>' % NS)
        with book.open("xl/worksheets/sheet1.xml", "w") as part:
            for piece in sheet():
                part.write(piece.encode())


def ods(path, rows):
    head = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
            '<table:table table:name="Data">')
    text = '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>'
    number = '<table:table-cell office:value-type="float" office:value="%s"/>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        book.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        with book.open("content.xml", "w") as part:
            part.write(head.encode())
            part.write(("<table:table-row>" + "".join(text % t for t in ["id", "price", "city", "note", "day", "flag"])
                        + "</table:table-row>").encode())
            for r in range(1, rows + 1):
                part.write(("<table:table-row>" + number % r + number % ("%.2f" % ((r % 100000) / 7))
                            + text % ("city %d" % (r % 1000)) + text % ("note %d, x" % r)
                            + '<table:table-cell office:value-type="date" office:date-value="2024-01-%02d"/>'
                            % (1 + r % 28)
                            + '<table:table-cell office:value-type="boolean" office:boolean-value="%s"/>'
                            % ("true" if r % 2 else "false") + "</table:table-row>").encode())
            part.write(b"</table:table></office:spreadsheet></office:body></office:document-content>")


xlsx(out / "rows100k.xlsx", 100000)
xlsx(out / "rows1m.xlsx", 1000000)
ods(out / "rows500k.ods", 500000)
PY

now() { date +%s.%N; }
seconds_since() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }

# Prints "rows seconds peak_mb" of one fresh process of binary $1 on file $2.
measure() {
  local data=$work/data-$RANDOM$RANDOM
  mkdir -p "$data"
  coproc QUORVEL { exec env XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data" "$1" 2>/dev/null; }
  local pid=$QUORVEL_PID
  local start
  start=$(now)
  echo "{\"id\":1,\"cmd\":\"create_file_database\",\"args\":{\"paths\":[\"$work/$2\"],\"name\":\"bench\"}}" >&"${QUORVEL[1]}"
  local answer
  read -r answer <&"${QUORVEL[0]}"
  local seconds
  seconds=$(seconds_since "$start")
  local peak_kb
  peak_kb=$(grep VmHWM "/proc/$pid/status" | awk '{print $2}')
  exec {QUORVEL[1]}>&-
  wait "$pid" || true
  rm -rf "$data"
  [[ $answer == *'"ok":'* ]] || { echo "workbook_memory: $2 failed: $answer" >&2; exit 1; }
  local rows
  rows=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"]["tables"][0]["rows"])' "$answer")
  echo "$rows $seconds $((peak_kb / 1024))"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -z $baseline ]]; then
  echo "| file | size | rows | time | quorvel peak resident |"
  echo "|---|---|---|---|---|"
  for file in rows100k.xlsx rows1m.xlsx rows500k.ods; do
    read -r rows seconds peak < <(measure "$binary" "$file")
    echo "| $file | $(du -h "$work/$file" | cut -f1) | $rows | ${seconds} s | ${peak} MB |"
  done
  exit 0
fi
echo "| file | size | rows | baseline: time | baseline: peak | time | peak |"
echo "|---|---|---|---|---|---|---|"
turn=0
for file in rows100k.xlsx rows1m.xlsx rows500k.ods; do
  if (( turn++ % 2 == 0 )); then
    read -r rows old_seconds old_peak < <(measure "$baseline" "$file")
    read -r new_rows seconds peak < <(measure "$binary" "$file")
  else
    read -r new_rows seconds peak < <(measure "$binary" "$file")
    read -r rows old_seconds old_peak < <(measure "$baseline" "$file")
  fi
  [[ -n $rows && $rows == "$new_rows" ]] || { echo "workbook_memory: $file: $rows rows against $new_rows" >&2; exit 1; }
  echo "| $file | $(du -h "$work/$file" | cut -f1) | $rows | ${old_seconds} s | ${old_peak} MB | ${seconds} s | ${peak} MB |"
done
