#!/usr/bin/env bash
# Nimbrel.exe as an operator meets it, black-box under Wine on a display of its own (Xvfb, no window
# manager), inside a Wine desktop of a given size (so the screen Windows reports is the one asked for, even
# with a wineserver that has seen another): the window found by its caption, its client area's size, colour
# and place read from a screenshot, the log read the way a user copies it (a click or Tab into it, Ctrl+A,
# Ctrl+C, the clipboard), keys and clicks sent as X input.
# The log pane's own behaviour (following the newest line, scrolling, selecting, copying, the context menu,
# saving, the panel, Enter, Escape and Tab) is driven the same way through windowHarness, the real window
# with a scripted tool behind it.
#   windowTest.sh NIMBREL_EXE WINE_RUN HARNESS_EXE
# WINE_RUN runs a Windows program in the build tree's Wine prefix. Needs Xvfb, xdotool, xclip, ImageMagick.
set -euo pipefail
exe="$1"
wine_run="$2"
harness="$3"

work="$(mktemp -d /tmp/nimbrel-window.XXXXXX)"
source "$(dirname "$0")/winTestLib.sh"

dpi_changed=""
set_dpi() { # DPI: the screen's dots per inch as Windows reports them to programs started from now on
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
finish() {
  stop_tool
  [ -z "$dpi_changed" ] || set_dpi 96
  stop_display
  rm -rf "$work"
}
trap finish EXIT

# --- The window itself: size, colour, place, the first line, closing. ---
start_display 1280x1024
site="$work/Site One"
mkdir -p "$site/Tools"
cp "$exe" "$site/Tools/Nimbrel.exe"
start_tool "$site" 1280x1024
find_origin
area="$(client_area)"
check_equal "client area and colour" "573x252" "${area%%+*}"
read -r left top <<<"$(echo "$area" | sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$/\1 \2/')"
# The window's top left corner is at 403,329; its client area is inside its border and caption.
if [ "$left" -ge 403 ] && [ "$left" -le 411 ] && [ "$top" -ge 329 ] && [ "$top" -le 369 ]; then
  echo "ok: the window at 403,329 (client area at $left,$top)"
else
  fail "the window is not at 403,329: client area at $left,$top"
fi
click_at 200 100
first_line="$(log_text | sed -n 1p)" # sed reads it all: head would close the pipe early, a SIGPIPE under pipefail
check_equal "the log's first line: the data folder" "$(windows_path "$site")\\" "${first_line#??:??:?? - }"
if ! echo "$first_line" | grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2} - '; then
  fail "the log's line starts with its time: [$first_line]"
fi
xdotool key alt+F4
for _ in $(seq 100); do
  [ -z "$(xdotool search --name '^Vardun - Nimbrel$' 2>/dev/null)" ] && break
  sleep 0.1
done
if [ -n "$(xdotool search --name '^Vardun - Nimbrel$' 2>/dev/null)" ]; then
  fail "Alt+F4 closes the window"
else
  echo "ok: Alt+F4 closes the window"
fi
stop_tool

# --- The log pane, the panel and the keys, through the harness. ---
numbered() { # the harness's line N, without its time
  local text="line $1" word
  if [ $(($1 % 100)) -eq 0 ]; then
    for word in $(seq 0 59); do text="$text word$word"; done
  fi
  printf '%s' "$text"
}
untimed() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} - //'; }

start_program 1280x1024 "$(windows_path "$harness")" 3000 2000
find_origin
click_at 200 100
all="$(log_text)"
check_equal "Ctrl+A, Ctrl+C: every line" 3000 "$(printf '%s\n' "$all" | wc -l)"
check_equal "the first line" "$(numbered 1)" "$(printf '%s\n' "$all" | head -1 | untimed)"
check_equal "a line wrapped over rows is copied whole" "$(numbered 2900)" "$(printf '%s\n' "$all" | sed -n 2900p | untimed)"
shown="$(dragged_text 12 20 550 205)"
if printf '%s\n' "$shown" | grep -Eq ' - line 3000( |$)'; then echo "ok: the log follows the newest line"; else fail "the newest line is not in sight: [$shown]"; fi
xdotool key Prior Prior Prior Prior Prior
shown="$(dragged_text 12 20 550 205)"
if printf '%s\n' "$shown" | grep -Eq ' - line 3000( |$)'; then fail "PgUp did not scroll up"; else echo "ok: PgUp scrolls up"; fi
xdotool key Return
if wait_for 300 panel_shows; then echo "ok: Enter runs Start, the panel shows at its end"; else fail "the panel did not show after Enter"; fi
shown="$(dragged_text 12 20 550 50)"
if printf '%s\n' "$shown" | grep -Eq ' - line (3000|5000)( |$)'; then
  fail "the log scrolled up by the user jumped to the end: [$shown]"
else
  echo "ok: scrolled up, the log stays put while lines come"
fi
xdotool key Escape
if wait_for 20 panel_hidden; then
  echo "ok: Escape puts the panel away"
else
  fail "Escape did not put the panel away"
fi
xdotool key End
shown="$(dragged_text 12 20 550 205)"
if printf '%s\n' "$shown" | grep -Eq ' - line 5000( |$)'; then echo "ok: End shows the newest line"; else fail "End did not reach the newest line: [$shown]"; fi
click_at 200 100
clear_clipboard
xdotool key shift+F10
sleep 0.5
xdotool key a
sleep 0.3
all="$(log_text)"
check_equal "the context menu's Select All, then Ctrl+C" 5000 "$(printf '%s\n' "$all" | wc -l)"
check_equal "the last line" "$(numbered 5000)" "$(printf '%s\n' "$all" | tail -1 | untimed)"
xdotool key ctrl+s
dialog=""
for _ in $(seq 100); do
  dialog="$(xdotool search --name '^Save log$' 2>/dev/null | head -1 || true)"
  [ -n "$dialog" ] && break
  sleep 0.1
done
if [ -n "$dialog" ]; then
  sleep 0.5
  xdotool type --delay 20 "$(windows_path "$work/saved.txt")"
  xdotool key Return
  wait_for 100 test -s "$work/saved.txt" || true
  sleep 0.5
  if [ "$(cat "$work/saved.txt" 2>/dev/null)" = "$all" ] && [ "$(tail -c1 "$work/saved.txt" | od -An -c | tr -d ' ')" = '\n' ]; then
    echo "ok: Save log writes every line, each ending in a line feed"
  else
    fail "the saved log differs from the copied one"
  fi
else
  fail "Ctrl+S did not open the save dialog"
fi
stop_tool

# What Ctrl+C puts on the clipboard, each line without its time and the whole ended by "|", so that a line
# break at the end shows.
copied() {
  local text=""
  clear_clipboard
  xdotool key ctrl+c
  for _ in $(seq 50); do
    sleep 0.2
    text="$(timeout 10 xclip -selection clipboard -o 2>/dev/null | tr -d '\r'; printf '|')"
    [ "$text" != "nothing|" ] && break
  done
  printf '%s' "$text" | untimed
}

start_program 1280x1024 "$(windows_path "$harness")" 50 200
find_origin
click_at 200 100
# Selecting with the keys from the log's start: Ctrl+A, then Ctrl+Shift+Home brings the moving end back to
# where the selection is anchored; each step is checked by what Ctrl+C copies.
xdotool key ctrl+a ctrl+shift+Home shift+Down shift+Down shift+End shift+Left
check_equal "Shift+Down, Shift+End, Shift+Left" "$(printf 'line 1\nline 2\nline |')" "$(copied)"
xdotool key shift+Right shift+Right
check_equal "Shift+Right to a line's end, then past it" "$(printf 'line 1\nline 2\nline 3\n|')" "$(copied)"
xdotool key shift+Up shift+Left
check_equal "Shift+Up, then Shift+Left past a line's start" "$(printf 'line 1\nline 2|')" "$(copied)"
xdotool key shift+Home
check_equal "Shift+Home" "$(printf 'line 1\n|')" "$(copied)"
xdotool key ctrl+shift+End
all="$(copied)"
check_equal "Ctrl+Shift+End: every line" 50 "$(printf '%s\n' "$all" | wc -l)"
check_equal "Ctrl+Shift+End: to the last line's end" "line 50|" "$(printf '%s\n' "$all" | tail -1)"
xdotool key ctrl+shift+Home shift+Down
check_equal "Ctrl+Shift+Home, then Shift+Down" "$(printf 'line 1\n|')" "$(copied)"
xdotool key Tab
xdotool key space
if wait_for 200 panel_shows; then echo "ok: Tab reaches Start, the space bar presses it"; else fail "Tab and the space bar did not press Start"; fi
click_at 150 70
if wait_for 20 panel_hidden; then
  echo "ok: a click puts the panel away"
else
  fail "a click did not put the panel away"
fi
stop_tool

# Closing while Start runs: the window waits for the run, then goes, and nothing crashes.
start_program 1280x1024 "$(windows_path "$harness")" 50 30000
find_origin
click_at 200 100
xdotool key Return
sleep 0.3
xdotool key alt+F4
if wait_for 600 window_gone; then echo "ok: closed during a run, the window goes once the run has ended"; else fail "the window did not go"; fi
sleep 1
if [ -n "$(xdotool search --name '^Program Error$' 2>/dev/null)" ]; then fail "closing during a run crashed the program"; fi
stop_tool

# --- A screen too small for the usual place: the window moves inside it. ---
start_tool "$site" 800x500
area="$(client_area)"
read -r width height left top <<<"$(echo "$area" | sed -E 's/^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\1 \2 \3 \4/')"
if [ "$width" = 573 ] && [ "$height" = 252 ] && [ $((left + width)) -le 800 ] && [ $((top + height)) -le 500 ]; then
  echo "ok: inside a small screen (client area at $left,$top)"
else
  fail "the window is not whole inside an 800x500 screen: client area ${width}x$height at $left,$top"
fi
stop_tool

# --- At 144 dpi the window is scaled, not stretched: every size times 1.5. ---
dpi_changed=yes
set_dpi 144
start_tool "$site" 1280x1024
area="$(client_area)"
check_equal "client area at 144 dpi" "860x378" "${area%%+*}"
stop_tool
set_dpi 96
dpi_changed=""
stop_display

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all window checks passed"
