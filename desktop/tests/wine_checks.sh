#!/usr/bin/env bash
# Runs PRESSMAP and lavalamp.scr under Wine on a virtual X server: keys are
# typed with xdotool, the windows are looked into with winprobe, and every
# step leaves a screenshot in BUILD/screenshots/.
#   wine_checks.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shots=$build/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid=

cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A fresh prefix, so no speed is stored; no Mono or Gecko download prompts.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
wineboot -i >"$work/wineboot.log" 2>&1 || true

# Everything runs in one Wine desktop the size of the screen, which gives
# the windows their frames and the saver a desktop to capture.
desk=ferrule
start() { wine explorer /desktop=$desk,800x600 "$@" >>"$work/programs.log" 2>&1 & }
probe() { WINPROBE_DESKTOP=$desk wine "$build/winprobe.exe" "$@" | tr -d '\r'; }
# Presses a dialog's button until the dialog goes: under a loaded machine the
# first WM_COMMAND can reach a message box before its own loop runs.
press() {
  local tries
  for tries in 1 2 3; do
    probe command "$1" "$2"
    probe gone "$1" 10 && return 0
  done
  return 1
}
shot() { xwd -root -silent | convert xwd:- "png:$shots/$1.png"; }

# ---- PRESSMAP: one line per key event, Tab, Enter and Escape included ----
frame="Untitled - Pressmap Windows Application"
start "$build/pressmap/PRESSMAP.exe"
probe wait "$frame" 60 || fail "PRESSMAP did not open"
sleep 1
xdotool windowfocus --sync "$(xdotool search --name "^$desk" | head -n 1)" 2>/dev/null || true
xdotool key --delay 150 a Tab Return Escape
sleep 1
probe listbox "$frame" 1000 >"$work/keys.txt"
cat "$work/keys.txt"
line_re="^WM_(KEYDOWN   |KEYUP     |SYSKEYDOWN|SYSKEYUP  ) Char=0x[0-9a-f]{4} RepCnt=0x[0-9a-f]{4} Flags=0x[0-9a-f]{4} '.*' [A-Z0-9_]*\$"
[ "$(grep -cEv "$line_re" "$work/keys.txt")" = 0 ] || fail "PRESSMAP wrote a line of another shape"
for vk in VK_A VK_TAB VK_RETURN VK_ESCAPE; do
  grep -qE "^WM_KEYDOWN    Char=.* $vk\$" "$work/keys.txt" || fail "no key-down line for $vk"
  grep -qE "^WM_KEYUP      Char=.* $vk\$" "$work/keys.txt" || fail "no key-up line for $vk"
done
[ "$(wc -l <"$work/keys.txt")" = 8 ] || fail "expected 8 key lines"
probe wait "$frame" 1 || fail "Escape closed PRESSMAP"
shot pressmap

probe command "$frame" 32772   # Keyboard, All key names
sleep 1
probe listbox "$frame" 1000 | tail -n +9 >"$work/names.txt"
[ -s "$work/names.txt" ] || fail "All key names listed nothing"
grep -qvE "^[0-9a-f]{8} .+\$" "$work/names.txt" && fail "a key-name line of another shape"
sort -c "$work/names.txt" || fail "key names out of scan-code order"
head -n 1 "$work/names.txt" | grep -q '^00010000 ' || fail "Esc's scan code 1 not first"

# Help, About: the box with its lines, closed by OK.
probe command "$frame" 57664   # ID_APP_ABOUT
probe wait "About Pressmap" 30 || fail "no About box"
sleep 1
probe listbox "About Pressmap" 1002 | grep -qx "Pressmap Windows Application" || fail "the About box's lines"
shot pressmap-about
press "About Pressmap" 1 || fail "OK did not close the About box"

# ---- lavalamp /s: tiles grow over the captured desktop ----
shot desktop
start "$build/lavalamp/lavalamp.scr" /s
probe wait class:LavaLampGrid 60 || fail "the saver did not start"
sleep 1.5
shot lavalamp-saver-1
sleep 3
shot lavalamp-saver-2
python3 - "$shots" <<'PY' || fail "the saver's screenshots"
import subprocess, sys
shots = sys.argv[1]
W, H, N = 800, 600, 30
def pixels(name):
    return subprocess.run(["convert", f"{shots}/{name}.png", "rgb:-"],
                          check=True, capture_output=True).stdout
base, a, b = pixels("desktop"), pixels("lavalamp-saver-1"), pixels("lavalamp-saver-2")
def cell_of(x, y):
    return next(i for i in range(1, N + 1) if x < W * i // N), next(j for j in range(1, N + 1) if y < H * j // N)
cells = {}
for y in range(H):
    for x in range(W):
        cells.setdefault(cell_of(x, y), []).append(3 * (y * W + x))
def covered(shot):
    return {c for c, offs in cells.items() if any(shot[o:o + 3] != base[o:o + 3] for o in offs)}
ca, cb = covered(a), covered(b)
print(f"covered cells: {len(ca)} then {len(cb)} of {N * N}")
assert ca, "no tile after the first ticks"
assert ca <= cb, f"cells uncovered again: {sorted(ca - cb)}"
changed = {c for c, offs in cells.items() if any(a[o:o + 3] != b[o:o + 3] for o in offs)}
assert changed <= cb, f"changes outside the tiles: {sorted(changed - cb)}"
PY
xdotool key space
probe gone class:LavaLampGrid 10 || fail "a key did not end the saver"

# The move Windows sends as the saver appears does not end it; a real one does.
start "$build/lavalamp/lavalamp.scr" /s
probe wait class:LavaLampGrid 60 || fail "the saver did not start again"
sleep 1
probe wait class:LavaLampGrid 1 || fail "the saver ended by itself"
xdotool mousemove_relative 10 0
probe gone class:LavaLampGrid 10 || fail "moving the mouse did not end the saver"

# ---- lavalamp /c: the dialog starts at full speed when none is stored ----
start "$build/lavalamp/lavalamp.scr" /c
probe wait "Lava Lamp" 60 || fail "no configuration dialog"
sleep 2
[ "$(probe trackbar "Lava Lamp" 1008)" = 100 ] || fail "trackbar not at 100"
shot lavalamp-config
press "Lava Lamp" 2 || fail "Cancel did not close the dialog"

# "Left" ends at the slowest speed, 1, and OK stores it.
start "$build/lavalamp/lavalamp.scr" /c
probe wait "Lava Lamp" 60 || fail "no configuration dialog"
sleep 1
probe hscroll "Lava Lamp" 6   # SB_LEFT
[ "$(probe trackbar "Lava Lamp" 1008)" = 1 ] || fail "trackbar not at 1 after SB_LEFT"
press "Lava Lamp" 1 || fail "OK did not close the dialog"
wine reg query 'HKCU\Software\Lava Lamp Screensaver\lavalamp\Config' /v Speed 2>/dev/null |
  tr -d '\r' | grep -qE 'Speed +REG_DWORD +0x1$' || fail "OK did not store speed 1"

# ---- lavalamp /a: no passwords ----
start "$build/lavalamp/lavalamp.scr" /a
probe wait "Lava Lamp" 60 || fail "no password message"
sleep 1
probe texts "Lava Lamp" | grep -qF "Sorry, this screensaver does not support passwords." ||
  fail "the password message"
shot lavalamp-password
press "Lava Lamp" 1 || fail "OK did not close the message"

probe command "$frame" 57665   # File, Exit
probe gone "$frame" 10 || fail "Exit did not close PRESSMAP"
echo "desktop programs under Wine: all checks passed; screenshots in $shots"
