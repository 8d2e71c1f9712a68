#!/usr/bin/env bash
# Makes docs/screenshot.png: the window on a virtual X display (Xvfb), with a
# sample PDF opened through the path field and analysed, so the first page
# shows its boxes. Installs what it needs from Debian, builds the program if
# needed, and leaves nothing running.
#
# Usage: scripts/screenshot.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
REPO="$PWD"
BUILD_DIR="${1:-build}"
OUT="$REPO/docs/screenshot.png"
SCREEN_W=1280
SCREEN_H=800

./scripts/deps.sh
tools=()
command -v xdotool >/dev/null 2>&1 || tools+=(xdotool)
command -v import >/dev/null 2>&1 || tools+=(imagemagick)
if [ ${#tools[@]} -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${tools[@]}"
fi

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" --target dornavy --parallel "$(nproc)"
APP="$(cd "$BUILD_DIR" && pwd)/dornavy"

WORK="$(mktemp -d)"
XVFB_PID=""
APP_PID=""
cleanup() {
    if [ -n "$APP_PID" ]; then kill "$APP_PID" 2>/dev/null || true; wait "$APP_PID" 2>/dev/null || true; fi
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# A three-page US Letter sample, written by hand so that nothing but awk is
# needed: text, a figure of filled shapes, a plot and a table.
write_sample_pdf() {
    LC_ALL=C awk '
    function text(x, y, size, s) { return sprintf("BT /F1 %d Tf %d %d Td (%s) Tj ET\n", size, x, y, s) }
    function para(top, lines, seed,    out, l, k, line) {
        out = ""
        for (l = 0; l < lines; l++) {
            line = ""
            for (k = 0; k < 12; k++) line = line W[(seed * 7 + l * 5 + k * 3) % NW] " "
            out = out text(72, top - l * 14, 10, line)
        }
        return out
    }
    function circle(cx, cy, r,    c) {
        c = r * 0.5523
        return sprintf("%g %g m %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c f\n",
            cx + r, cy, cx + r, cy + c, cx + c, cy + r, cx, cy + r,
            cx - c, cy + r, cx - r, cy + c, cx - r, cy,
            cx - r, cy - c, cx - c, cy - r, cx, cy - r,
            cx + c, cy - r, cx + r, cy - c, cx + r, cy)
    }
    BEGIN {
        NW = split("the samples were measured against a reference and each result is shown with " \
                   "its series in the figure below while the table lists values of every method", W, " ")

        # Page 1: title, text, a figure of filled shapes with its caption.
        P[1] = text(72, 730, 18, "Response of three samples") \
             para(700, 7, 1) \
             "0.16 0.35 0.63 rg 100 420 150 120 re f\n" \
             "0.80 0.24 0.16 rg " circle(350, 480, 62) \
             "0.12 0.12 0.12 rg 450 420 m 505 545 l 540 420 l f\n" \
             "0 0 0 rg " text(160, 395, 10, "Figure 1. The three samples as filled shapes") \
             para(355, 12, 2)

        # Page 2: text, a plot with axes, ticks and two curves.
        s = para(730, 6, 3) "0 0 0 RG 1.5 w 110 380 m 470 380 l S 110 380 m 110 600 l S\n"
        for (t = 0; t <= 6; t++) s = s sprintf("%d 380 m %d 374 l S\n", 110 + t * 60, 110 + t * 60) text(107 + t * 60, 362, 9, t)
        for (curve = 0; curve < 2; curve++) {
            s = s (curve ? "0.78 0.16 0.16 RG" : "0.08 0.24 0.70 RG") " 2 w\n"
            for (i = 0; i <= 120; i++) {
                y = 490 + (curve ? 60 : 95) * sin(i / (curve ? 15 : 20))
                s = s sprintf("%.2f %.2f %s\n", 110 + i * 3, y, i ? "l" : "m")
            }
            s = s "S\n"
        }
        P[2] = s text(220, 335, 10, "Figure 2. Two series over time") para(300, 12, 4)

        # Page 3: text and a table with a shaded header row.
        s = para(730, 4, 5) "0.82 0.82 0.82 rg 100 600 400 24 re f 0 0 0 RG 1 w\n"
        for (r = 0; r <= 7; r++) s = s sprintf("100 %d m 500 %d l S\n", 624 - r * 24, 624 - r * 24)
        for (c = 0; c <= 4; c++) s = s sprintf("%d 456 m %d 624 l S\n", 100 + c * 100, 100 + c * 100)
        s = s "0 0 0 rg\n"
        for (r = 0; r < 7; r++)
            for (c = 0; c < 4; c++)
                s = s text(108 + c * 100, 608 - r * 24, 10, r ? sprintf("%.1f", r * 13.5 + c) : "Method " (c + 1))
        P[3] = s text(190, 430, 10, "Table 1. Measured values") para(390, 14, 6)

        n = 3
        obj[1] = "<< /Type /Catalog /Pages 2 0 R >>"
        kids = ""
        for (p = 1; p <= n; p++) kids = kids (2 + 2 * p) " 0 R "
        obj[2] = "<< /Type /Pages /Kids [" kids "] /Count " n " >>"
        obj[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
        for (p = 1; p <= n; p++) {
            obj[2 + 2 * p] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " \
                             "/Resources << /Font << /F1 3 0 R >> >> /Contents " (3 + 2 * p) " 0 R >>"
            obj[3 + 2 * p] = "<< /Length " length(P[p]) " >>\nstream\n" P[p] "endstream"
        }
        count = 3 + 2 * n
        out = "%PDF-1.4\n"
        for (i = 1; i <= count; i++) {
            offset[i] = length(out)
            out = out i " 0 obj\n" obj[i] "\nendobj\n"
        }
        xref = length(out)
        out = out "xref\n0 " (count + 1) "\n0000000000 65535 f \n"
        for (i = 1; i <= count; i++) out = out sprintf("%010d 00000 n \n", offset[i])
        out = out "trailer\n<< /Size " (count + 1) " /Root 1 0 R >>\nstartxref\n" xref "\n%%EOF\n"
        printf "%s", out
    }' > "$1"
}

mkdir -p "$WORK/paper"
write_sample_pdf "$WORK/paper/sample.pdf"
cat > "$WORK/settings.json" <<EOF
{
  "window_width": $SCREEN_W,
  "window_height": $SCREEN_H
}
EOF

# A free display number, told by Xvfb itself.
exec 3> "$WORK/display"
Xvfb -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
export QT_QPA_PLATFORM=xcb

(cd "$WORK" && exec "$APP") >/dev/null 2>&1 &
APP_PID=$!
WID="$(timeout 30 xdotool search --sync --name '^Dornavy$' | head -n1)"
xdotool windowmove "$WID" 0 0
xdotool windowfocus --sync "$WID"
sleep 1

# Type the path into the path field (the first field of the top row; focus
# moves there from the settings button with Tab) and press Enter.
xdotool key --window "$WID" Tab
xdotool type --delay 5 "paper/sample.pdf"  # relative to the program's working folder
xdotool key Return
for _ in $(seq 300); do
    [ -f "$WORK/paper/resources/img_p003.jpg" ] && break
    sleep 0.1
done
sleep 2

# "분석" is three Tab stops further: the load button, the reset button,
# then Analyze.
xdotool key Tab Tab Tab space
sleep 4

mkdir -p "$(dirname "$OUT")"
import -window "$WID" "png:$OUT"
echo "Wrote $OUT"
