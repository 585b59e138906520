#!/usr/bin/env bash
# Nimbrel.exe as an operator meets it, black-box under Wine on a display of its own (Xvfb, no window
# manager), inside a Wine desktop of a given size (so the screen Windows reports is the one asked for, even
# with a wineserver that has seen another): the window found by its caption, its client area's size, colour
# and place read from a screenshot, the log read the way a user copies it (a click or Tab into it, Ctrl+A,
# Ctrl+C, the clipboard), keys and clicks sent as X input.
#   windowTest.sh NIMBREL_EXE WINE_RUN
# WINE_RUN runs a Windows program in the build tree's Wine prefix. Needs Xvfb, xdotool, xclip, ImageMagick.
set -euo pipefail
exe="$1"
wine_run="$2"

work="$(mktemp -d /tmp/nimbrel-window.XXXXXX)"
xvfb_pid=""
tool_pid=""
failures=0
export LANG=C.UTF-8 LC_ALL=C.UTF-8

stop_tool() {
  if [ -n "$tool_pid" ]; then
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
finish() {
  stop_tool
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
start_tool() { # DATA-FOLDER WIDTHxHEIGHT: runs DATA-FOLDER/Tools/Nimbrel.exe on a desktop of that size
  "$wine_run" explorer "/desktop=nimbrel-$2,$2" "$(windows_path "$1/Tools/Nimbrel.exe")" >"$work/tool.out" 2>&1 &
  tool_pid=$!
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --name '^Vardun - Nimbrel$' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  desktop="$(xdotool search --name "^nimbrel-$2 - Wine desktop\$" 2>/dev/null | head -1 || true)"
  if [ -z "$window" ] || [ -z "$desktop" ]; then
    fail "the window did not appear"
    return 1
  fi
  xdotool windowfocus "$desktop"
  sleep 0.5 # the first show's lines
}

# The client area: where the screenshot has the window's colour, as WIDTHxHEIGHT+LEFT+TOP.
client_area() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -fill black +opaque 'rgb(255,215,174)' -trim -format '%wx%h%O' info:
}

# A point of the client area, relative to its top left corner.
click_at() { # X Y
  local area left top
  area="$(client_area)"
  left="$(echo "$area" | sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$/\1/')"
  top="$(echo "$area" | sed -E 's/^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$/\2/')"
  xdotool mousemove $((left + $1)) $((top + $2)) click 1
}

# The whole log, as Ctrl+A and Ctrl+C in it put it on the clipboard, without carriage returns.
log_text() {
  xdotool key ctrl+a
  xdotool key ctrl+c
  sleep 0.3
  timeout 10 xclip -selection clipboard -o | tr -d '\r'
}


# --- The window itself: size, colour, place, the first line, closing. ---
start_display 1280x1024
site="$work/Site One"
mkdir -p "$site/Tools"
cp "$exe" "$site/Tools/Nimbrel.exe"
start_tool "$site" 1280x1024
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
stop_display

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all window checks passed"
