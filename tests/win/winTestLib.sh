# What the Windows tests under Wine and Xvfb share, sourced by each of them: a display of their own, Windows
# programs started inside a Wine desktop of a given size, the window found by its caption, its client area
# read from a screenshot, clicks and keys as X input, and the log read the way a user copies it.
# The sourcing script sets `work` (a temporary directory of its own) and `wine_run` (runs a Windows program
# in the build tree's Wine prefix) first, and calls stop_tool and stop_display when it ends.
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
  # Named after the script as well: tests run side by side under one wineserver, which would show a
  # program in a desktop of the same name on the display that desktop was opened on.
  name="nimbrel-$(basename "$0" .sh)-$desktops"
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
