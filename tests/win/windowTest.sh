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
xvfb_pid=""
tool_pid=""
failures=0
export LANG=C.UTF-8 LC_ALL=C.UTF-8

stop_tool() {
  if [ -n "$tool_pid" ]; then
    # Closed as a user closes it (a box first, then the window), so that no Windows process outlives it.
    for _ in 1 2 3; do
      [ -n "$(xdotool search --name '^Vardun - Nimbrel$' 2>/dev/null)" ] || break
      xdotool windowfocus "$desktop" 2>/dev/null || true
      xdotool key alt+F4
      wait_for 30 window_gone || true
    done
    kill "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
    tool_pid=""
  fi
}
stop_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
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

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_equal() { # what expected actual
  if [ "$2" != "$3" ]; then
    fail "$1: expected [$2], got [$3]"
  else
    echo "ok: $1"
  fi
}

# A display of its own, on the first free number: tests run side by side.
start_display() { # WIDTHxHEIGHT
  local n
  for n in $(seq 91 199); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      if DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_display
  done
  echo "no free X display" >&2
  exit 1
}

windows_path() { # a Linux path as Wine shows it: Z: and backslashes
  printf 'Z:%s' "$1" | tr '/' '\\'
}

window=""
desktop=""
desktops=0
window_gone() { [ -z "$(xdotool search --name '^Vardun - Nimbrel$' 2>/dev/null)" ]; }
start_tool() { # DATA-FOLDER WIDTHxHEIGHT: runs DATA-FOLDER/Tools/Nimbrel.exe on a desktop of that size
  start_program "$2" "$(windows_path "$1/Tools/Nimbrel.exe")"
}
start_program() { # WIDTHxHEIGHT PROGRAM [ARGUMENTS]: runs a Windows program on a desktop of that size
  local size="$1" name
  shift
  desktops=$((desktops + 1))
  name="nimbrel-$desktops"
  "$wine_run" explorer "/desktop=$name,$size" "$@" >"$work/tool.out" 2>&1 &
  tool_pid=$!
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --name '^Vardun - Nimbrel$' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  desktop="$(xdotool search --name "^$name - Wine desktop\$" 2>/dev/null | head -1 || true)"
  if [ -z "$window" ] || [ -z "$desktop" ]; then
    fail "the window did not appear"
    exit 1
  fi
  xdotool windowfocus "$desktop"
  sleep 0.5 # the first show's lines
}

# The client area: where the screenshot has the window's colour, as WIDTHxHEIGHT+LEFT+TOP.
client_area() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -fill black +opaque 'rgb(255,215,174)' -trim -format '%wx%h%O' info:
}

# Where the client area's top left corner is on the screen, as "LEFT TOP", found once a window is up.
origin=""
find_origin() {
  origin="$(client_area | sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$/\1 \2/')"
}
# A point of the client area, relative to its top left corner, on the screen.
screen_x() { echo $((${origin% *} + $1)); }
screen_y() { echo $((${origin#* } + $1)); }
click_at() { # X Y
  xdotool mousemove "$(screen_x "$1")" "$(screen_y "$2")" click 1
}
# The colour of a point of the client area now, as ImageMagick names it: srgb(255,215,174).
colour_at() { # X Y
  import -window root "$work/shot.png"
  convert "$work/shot.png" -format "%[pixel:p{$(screen_x "$1"),$(screen_y "$2")}]" info:
}
# Whether the success panel shows: a point inside it, over the log, has the window's colour.
panel_shows() {
  [ "$(colour_at 150 70)" = "srgb(255,215,174)" ]
}
panel_hidden() { ! panel_shows; }
wait_for() { # TENTHS COMMAND...: true once COMMAND succeeds within that time
  local tenths="$1"
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# What the mouse selects from one point of the client area to another, copied.
dragged_text() { # X1 Y1 X2 Y2
  xdotool mousemove "$(screen_x "$1")" "$(screen_y "$2")" mousedown 1
  xdotool mousemove "$(screen_x "$3")" "$(screen_y "$4")" mouseup 1
  xdotool key ctrl+c
  sleep 0.3
  timeout 10 xclip -selection clipboard -o | tr -d '\r'
}
clear_clipboard() {
  printf 'nothing' | timeout 10 xclip -selection clipboard -i
}

# The whole log, as Ctrl+A and Ctrl+C in it put it on the clipboard, without carriage returns.
# Wine takes the clipboard over a moment after the keys, longer on a busy machine: wait for it.
log_text() {
  local text=""
  clear_clipboard
  xdotool key ctrl+a
  xdotool key ctrl+c
  for _ in $(seq 50); do
    sleep 0.2
    text="$(timeout 10 xclip -selection clipboard -o 2>/dev/null | tr -d '\r')"
    [ "$text" != nothing ] && break
  done
  printf '%s\n' "$text"
}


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
first_line="$(log_text | head -1)"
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

start_program 1280x1024 "$(windows_path "$harness")" 50 200
find_origin
click_at 200 100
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
