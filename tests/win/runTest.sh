#!/usr/bin/env bash
# Nimbrel.exe at work, black-box under Wine and Xvfb as an operator uses it: data folders made with jetwrite
# (a Jet database with a password) and files in Foto, the executable copied into the folder's Tools
# directory and started there; the start-up lines and the preview read from the log through the clipboard;
# Start pressed with the mouse or with Enter; the folder compared file by file with what the run must leave;
# the success panel seen on the screen; a wrong password's box and its log line; Foto-Old in the way;
# Escape and closing during a long run, paced by the log's progress.
#   runTest.sh NIMBREL_EXE WINE_RUN JETWRITE_EXE
# WINE_RUN runs a Windows program in the build tree's Wine prefix. Needs Xvfb, xdotool, xclip, ImageMagick.
set -euo pipefail
exe="$1"
wine_run="$2"
jetwrite="$3"

work="$(mktemp -d /tmp/nimbrel-run.XXXXXX)"
source "$(dirname "$0")/winTestLib.sh"
finish() {
  stop_tool
  stop_display
  rm -rf "$work"
}
trap finish EXIT

readonly password=1234567890
# How long each part took, for the stage's cost in CI (information, never a check).
lap_start=$(date +%s)
lap() { # PART: the part that just ended
  echo "time: $1 took $(($(date +%s) - lap_start)) s"
  lap_start=$(date +%s)
}
untimed() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} - //'; }
# Start's middle, in the client area.
press_start() { click_at 287 232; }

# The error box: a window titled as the program ("Nimbrel"), over the main window.
box=""
find_box() {
  box="$(xdotool search --name '^Nimbrel$' 2>/dev/null | head -1 || true)"
  [ -n "$box" ]
}
box_gone() { ! find_box; }

# --- Data folders. ---
# A picture file's bytes: unique per name, so a file that went to the wrong place shows.
picture() { printf 'picture:%s\n' "$1"; }
# make_site DIR INI-PASSWORD DESCRIPTION-FILE FILE...: the tool in DIR/Tools with its setting, the database
# DIR/Vardun.dll written by jetwrite from the description, and each FILE in DIR/Foto.
make_site() {
  local dir="$1" ini="$2" description="$3" name
  shift 3
  mkdir -p "$dir/Tools" "$dir/Foto"
  cp "$exe" "$dir/Tools/Nimbrel.exe"
  printf '[General]\r\nDatabasePassword=%s\r\n' "$ini" >"$dir/Tools/Nimbrel.ini"
  chmod 600 "$dir/Tools/Nimbrel.ini"
  # jetwrite takes its description from standard input and writes to a plain path; the database is then
  # moved to its place, whose path may hold any name.
  rm -f "$work/written.mdb"
  if ! "$wine_run" "$jetwrite" "$(windows_path "$work/written.mdb")" - <"$description" >"$work/jetwrite.out" 2>&1; then
    cat "$work/jetwrite.out" >&2
    fail "jetwrite could not write the database"
    exit 1
  fi
  mv "$work/written.mdb" "$dir/Vardun.dll"
  for name in "$@"; do picture "$name" >"$dir/Foto/$name"; done
}
# The tables the tool reads: tFoto with one row per picture name, and tUser, whose main user has the logo
# and the area picture given.
description() { # OUT LOGO AREA NAME...
  local out="$1" logo="$2" area="$3" id=0 name
  shift 3
  {
    printf 'password %s\ntable tFoto\ncolumn fId LONG\ncolumn fFoto TEXT 255\ncolumn fTitle TEXT 120\n' "$password"
    for name in "$@"; do
      id=$((id + 1))
      printf 'row %d\t%s\tPicture %d\n' "$id" "$name" "$id"
    done
    printf 'table tUser\ncolumn uId LONG\ncolumn uName TEXT 50\ncolumn sMain INTEGER\n'
    printf 'column uLogo TEXT 255\ncolumn uArea1 TEXT 255\n'
    printf 'row 1\tuser1\t0\t\t\nrow 2\tuser2\t1\t%s\t%s\n' "$logo" "$area"
  } >"$out"
}
# The folder's entries, sorted: a directory as "path/", a file in Foto, FotoNew or Foto-Old as
# "path: its bytes", any other file (the database, the tool's own) by its path alone.
tree_of() {
  (
    cd "$1"
    find . -mindepth 1 -type d -printf '%P/\n'
    find . -type f ! -path './Foto/*' ! -path './FotoNew/*' ! -path './Foto-Old/*' -printf '%P\n'
    find . -type f \( -path './Foto/*' -o -path './FotoNew/*' -o -path './Foto-Old/*' \) -print0 |
      xargs -0 -r grep -H '' | sed 's|^\./||; s|:|: |'
  ) | LC_ALL=C sort
}
# What tree_of gives for ENTRY...: "Dir/" a directory, "Dir/name" a picture file holding picture name,
# "name" any other file; the tool's directory is left out on both sides.
expected_tree() {
  local entry
  for entry in "$@"; do
    case "$entry" in
      */ | */*/) printf '%s\n' "$entry" ;;
      */*) printf '%s: picture:%s\n' "$entry" "${entry##*/}" ;;
      *) printf '%s\n' "$entry" ;;
    esac
  done | LC_ALL=C sort
}
check_tree() { # WHAT DIR ENTRY...
  local what="$1" dir="$2"
  shift 2
  check_equal "$what" "$(expected_tree "$@")" "$(tree_of "$dir" | grep -v '^Tools/')"
}

# The log's lines without their times, copied after a click into the log beside the panel's place (a box
# that was open leaves the focus elsewhere, and a click on the panel would put it away).
read_log() {
  click_at 60 190
  log_text | untimed
}
preview_shown() { read_log | grep -q '^Preview: '; }
count_shown() { read_log | grep -q '^   Počet fotek:'; }

# --- A good folder, names beyond ASCII, Start with the mouse. ---
start_display 1280x1024
site="$work/Stránky Šumava"
named=(car12 chata-Šumava Hrad-Karlštejn chybějící)
description "$work/good.txt" logo-firmy.jpg mapa-oblasti.jpg "${named[@]}"
make_site "$site" "$password" "$work/good.txt" car12.jpg car12B.jpg chata-Šumava.jpg chata-ŠumavaB.jpg \
  hrad-karlštejn.jpg hrad-karlštejnB.jpg logo-firmy.jpg mapa-oblasti.jpg stary-banner.jpg test.jpg Thumbs.db
before="$(tree_of "$site")"
start_tool "$site" 1280x1024
find_origin
log="$(read_log)"
shown="$(windows_path "$site")"
check_equal "the start-up lines, in order" "$shown\\
Directory FOTO exists!!!
Database exists!!!
Database open !
Table open!!!
   Počet fotek:4" "$(printf '%s\n' "$log" | head -6)"
preview="$(printf '%s\n' "$log" | grep '^Preview: ' || true)"
check_equal "the preview" "Preview: 6 pictures to move (2 of them under other letter case), 2 named pictures missing, 5 files will stay for Foto-Old, and the main user's logo and area picture are copied" "$preview"
check_equal "the missing picture, named with the folder's Windows path" "Missing: $shown\\Foto\\chybějící.jpg" \
  "$(printf '%s\n' "$log" | grep '^Missing: ' | head -1)"
check_equal "nothing moves before Start" "$before" "$(tree_of "$site")"
press_start
if wait_for 600 panel_shows; then echo "ok: Start with the mouse: the success panel shows"; else fail "the success panel did not show after a click on Start"; fi
check_tree "the folder after the run: Foto holds what the database names, Foto-Old the rest" "$site" \
  Foto/ Foto/car12.jpg Foto/car12B.jpg Foto/chata-Šumava.jpg Foto/chata-ŠumavaB.jpg Foto/hrad-karlštejn.jpg \
  Foto/hrad-karlštejnB.jpg Foto/logo-firmy.jpg Foto/mapa-oblasti.jpg \
  Foto-Old/ Foto-Old/logo-firmy.jpg Foto-Old/mapa-oblasti.jpg Foto-Old/stary-banner.jpg Foto-Old/test.jpg \
  Foto-Old/Thumbs.db Vardun.dll
log="$(read_log)"
check_equal "each picture's lines name it with the Windows path" \
  "Copy small from: $shown\\Foto\\chata-Šumava.jpg
Copy big from: $shown\\Foto\\chata-ŠumavaB.jpg" \
  "$(printf '%s\n' "$log" | grep -A1 -F 'Copy small from: '"$shown"'\Foto\chata-Šumava.jpg')"
if printf '%s\n' "$log" | grep -q '^Summary: '; then echo "ok: the run ends with its summary"; else fail "no summary in the log: [$log]"; fi
stop_tool

lap "the good folder"

# --- A second folder, Start with Enter: every picture there, no main user's pictures to copy. ---
site="$work/Site Two"
description "$work/enter.txt" "" "" auto1 auto2
make_site "$site" "$password" "$work/enter.txt" auto1.jpg auto1B.jpg auto2.jpg auto2B.jpg auto3.jpg
chmod 644 "$site/Tools/Nimbrel.ini" # Wine lets everyone read it then
start_tool "$site" 1280x1024
find_origin
wait_for 100 preview_shown || fail "no preview in the log"
check_equal "a setting others may read: the warning says how to mend it on Windows" \
  "Warning: $(windows_path "$site")\Tools\Nimbrel.ini can be read by other users; it holds the database password (let only its user read it: icacls, see README-Windows.txt)." \
  "$(read_log | grep '^Warning: ' || true)"
xdotool key Return
if wait_for 600 panel_shows; then echo "ok: Start with Enter: the success panel shows"; else fail "the success panel did not show after Enter"; fi
check_tree "the folder after a run started with Enter" "$site" \
  Foto/ Foto/auto1.jpg Foto/auto1B.jpg Foto/auto2.jpg Foto/auto2B.jpg Foto-Old/ Foto-Old/auto3.jpg Vardun.dll
stop_tool

lap "Start with Enter"

# --- The setting holds another password: the box, its log line, and Start stays disabled. ---
site="$work/Site Three"
make_site "$site" 42 "$work/enter.txt" auto1.jpg auto1B.jpg
before="$(tree_of "$site")"
start_tool "$site" 1280x1024
find_origin
if wait_for 100 find_box; then echo "ok: a wrong password opens an error box"; else fail "no error box for a wrong password"; fi
xdotool windowfocus "$box" key Return 2>/dev/null || true
wait_for 50 box_gone || fail "the error box did not go with Enter"
log="$(read_log)"
check_equal "the wrong password's lines" "The database refused the password. The password is the setting DatabasePassword in $(windows_path "$site")\\Tools\\Nimbrel.ini: set it to the database's password, then start the tool again.
Error: Not a valid password." "$(printf '%s\n' "$log" | tail -2)"
xdotool key Return
press_start
check_equal "Start stays disabled: nothing moved" "$before" "$(tree_of "$site")"
stop_tool

lap "the wrong password"

# --- Foto-Old is in the way: the log says so, Start gives the box, and nothing moves. ---
site="$work/Site Four"
make_site "$site" "$password" "$work/enter.txt" auto1.jpg auto1B.jpg auto3.jpg
mkdir "$site/Foto-Old"
picture kept.jpg >"$site/Foto-Old/kept.jpg"
before="$(tree_of "$site")"
start_tool "$site" 1280x1024
find_origin
if read_log | grep -qx 'Foto-Old exists: move it away first, Start will not swap the directories while it is there.'; then
  echo "ok: the start-up says Foto-Old is in the way"
else
  fail "the start-up does not say Foto-Old is in the way"
fi
xdotool key Return
if wait_for 100 find_box; then echo "ok: Start with Foto-Old there opens an error box"; else fail "no error box when Foto-Old is there"; fi
xdotool windowfocus "$box" key Return 2>/dev/null || true
wait_for 50 box_gone || fail "the error box did not go with Enter"
check_equal "Foto-Old there: nothing moved" "$before" "$(tree_of "$site")"
check_equal "Foto-Old there: the box's text in the log" \
  "Error: Foto-Old already exists, so Foto cannot take its name. Move Foto-Old away, then start the tool again; nothing was moved." \
  "$(read_log | tail -1)"
stop_tool

lap "Foto-Old in the way"

# --- Links of the host at Foto and at FotoNew: Wine shows them as the directories they lead to, and a
# rename of one moves that directory. Both are refused at start-up, and nothing in or outside moves. ---
elsewhere="$work/elsewhere"
mkdir -p "$elsewhere/FotoNew"
picture planted.jpg >"$elsewhere/FotoNew/planted.jpg"
for which in Foto FotoNew; do
  site="$work/Site Linked $which"
  make_site "$site" "$password" "$work/enter.txt" auto1.jpg auto1B.jpg auto3.jpg
  if [ "$which" = Foto ]; then
    mv "$site/Foto" "$elsewhere/Foto"
    ln -s "$elsewhere/Foto" "$site/Foto"
    refusal="Foto ($(windows_path "$site")\Foto) is a symbolic link to \"$(windows_path "$elsewhere")\Foto\" owned by an owner the system does not name: the tool follows it only when the link and the directory it leads to belong to you or to root. Put the directory itself in its place, then start the tool again; nothing was moved."
  else
    ln -s "$elsewhere/FotoNew" "$site/FotoNew"
    refusal="FotoNew ($(windows_path "$site")\FotoNew) is a symbolic link to \"$(windows_path "$elsewhere")\FotoNew\": the tool never works through a link there. Remove the link, then start the tool again; nothing was moved."
  fi
  before="$(tree_of "$site")"
  outside="$(tree_of "$elsewhere")"
  start_tool "$site" 1280x1024
  find_origin
  wait_for 100 count_shown || fail "$which a link of the host: no record count in the log"
  check_equal "$which a link of the host: the start-up refuses it" "$refusal" \
    "$(read_log | grep "^$which (" || true)"
  xdotool key Return
  sleep 1
  check_equal "$which a link of the host: nothing moved in the folder" "$before" "$(tree_of "$site")"
  check_equal "$which a link of the host: nothing moved where it leads" "$outside" "$(tree_of "$elsewhere")"
  stop_tool
done

lap "links of the host at Foto and FotoNew"

# --- Names Wine lists from a Linux folder but no Windows call opens: the preview says they cannot be moved
# and why, the run says the same (never "Not found" for a file that is there) and swaps nothing; the logo of
# such a name is not copied, said before Start too. ---
site="$work/Site Names"
description "$work/names.txt" 'l?go.gif' "" ok1 'w*' 'p|q'
make_site "$site" "$password" "$work/names.txt" ok1.jpg ok1B.jpg 'w*.jpg' 'w*B.jpg' 'p|q.jpg' 'l?go.gif'
start_tool "$site" 1280x1024
find_origin
wait_for 100 preview_shown || fail "no preview in the log"
preview="$(read_log | grep '^Preview: ' || true)"
shown="$(windows_path "$site")"
check_equal "the preview: the pictures and the logo Windows cannot open" "Preview: 2 pictures to move, 1 named picture missing, 4 files will stay for Foto-Old, 1 name skipped, 3 pictures cannot be moved (Windows cannot open a file of that name), and the main user's logo cannot be copied" "$preview"
check_equal "the logo's reason before Start" "Cannot copy: $shown\Foto\l?go.gif: Windows cannot open a file of that name" \
  "$(read_log | grep '^Cannot copy: ' || true)"
xdotool key Return
if wait_for 600 find_box; then echo "ok: names Windows cannot open end the run with an error box"; else fail "no error box for names Windows cannot open"; fi
xdotool windowfocus "$box" key Return 2>/dev/null || true
wait_for 50 box_gone || fail "the error box did not go with Enter"
log="$(read_log)"
check_equal "the run names each such picture with the preview's reason" \
  "Could not move $shown\Foto\w*.jpg: Windows cannot open a file of that name
Could not move $shown\Foto\w*B.jpg: Windows cannot open a file of that name
Could not move $shown\Foto\p|q.jpg: Windows cannot open a file of that name
Not copied: $shown\Foto\l?go.gif: Windows cannot open a file of that name" \
  "$(printf '%s\n' "$log" | grep -E '^(Could not move|Not copied)' || true)"
check_equal "a file that is there is never \"Not found\"" "Not found: $shown\Foto\p|qB.jpg" \
  "$(printf '%s\n' "$log" | grep '^Not found: ' || true)"
check_tree "names Windows cannot open: they stay in Foto, nothing is swapped" "$site" \
  Foto/ 'Foto/l?go.gif' 'Foto/p|q.jpg' 'Foto/w*.jpg' 'Foto/w*B.jpg' FotoNew/ FotoNew/ok1.jpg FotoNew/ok1B.jpg Vardun.dll
stop_tool

lap "names Windows cannot open"

# --- A long run: Escape asks, Yes stops it; started again, closing asks, No lets it finish. ---
# Enough records that the run lasts a while under Wine; the questions are asked once the log shows it
# under way, and the run waits while a question is open.
site="$work/Site Five"
count=3000
mapfile -t many < <(seq -f 'pic%05g' 1 "$count")
description "$work/many.txt" "" "" "${many[@]}"
files=()
for name in "${many[@]}"; do files+=("$name.jpg" "${name}B.jpg"); done
make_site "$site" "$password" "$work/many.txt" "${files[@]}" stray.jpg
lap "making the long run's folder"
copies_logged() { read_log | grep -c '^Copy small from: ' || true; }
under_way() { [ "$(copies_logged)" -ge 20 ]; }
start_tool "$site" 1280x1024
find_origin
click_at 60 190
xdotool key Return
if ! wait_for 300 under_way; then fail "the long run did not get under way"; fi
xdotool key Escape
if wait_for 100 find_box; then echo "ok: Escape during a run asks whether to stop"; else fail "Escape during a run asked nothing"; fi
xdotool windowfocus "$box" key y 2>/dev/null || true
wait_for 50 box_gone || fail "the question did not go with Y"
stopped_line=""
stop_logged() {
  stopped_line="$(read_log | grep '^Stopped after ' || true)"
  [ -n "$stopped_line" ]
}
wait_for 20 stop_logged || true
if [[ "$stopped_line" =~ ^Stopped\ after\ [0-9]+\ of\ 3000\ records:\ FotoNew\ keeps\ what\ was\ moved\;\ start\ the\ tool\ again\ to\ finish\.$ ]]; then
  echo "ok: Yes stops the run after the picture it is on"
else
  fail "no stop line after Yes: [$stopped_line]"
fi
if [ -d "$site/Foto" ] && [ -d "$site/FotoNew" ] && [ ! -e "$site/Foto-Old" ]; then
  echo "ok: a stopped run swaps nothing"
else
  fail "a stopped run changed the directories: $(ls "$site")"
fi
stop_tool

start_tool "$site" 1280x1024
find_origin
if read_log | grep -qx 'FotoNew exists: an earlier run did not finish; Start finishes it.'; then
  echo "ok: started again, the log says Start finishes the stopped run"
else
  fail "started again, the log does not mention the stopped run"
fi
xdotool key Return
if ! wait_for 300 under_way; then fail "the second long run did not get under way"; fi
xdotool key alt+F4
if wait_for 100 find_box; then echo "ok: closing during a run asks whether to stop"; else fail "closing during a run asked nothing"; fi
xdotool windowfocus "$box" key n 2>/dev/null || true
wait_for 50 box_gone || fail "the question did not go with N"
if window_gone; then fail "the window closed during the run"; else echo "ok: No keeps the window and the run"; fi
# Waited for on the disk, which costs the run nothing, then seen on the screen.
wait_for 3000 test -d "$site/Foto-Old" || true
if wait_for 300 panel_shows; then echo "ok: the run started again finishes"; else fail "the run started again did not finish"; fi
expected=(Foto/ Foto-Old/ Foto-Old/stray.jpg Vardun.dll)
for name in "${files[@]}"; do expected+=("Foto/$name"); done
check_tree "the long run's folder, file by file" "$site" "${expected[@]}"
echo "info: $(read_log | grep '^Summary: ' || true)"
stop_tool
stop_display
lap "the long run"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all run checks passed"
