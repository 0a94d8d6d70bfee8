#!/usr/bin/env bash
# Times the orva command against peer programs that do the same job, side by side with
# hyperfine, and prints the ratio of orva's median time to each peer's with its target, and the
# peak memory (maximum resident set size, from /usr/bin/time) of one run of each command.
#
#   bench/compare.sh [SECTION...]     run the named sections (default: all of them)
#   ORVA=path/to/orva RUNS=30 bench/compare.sh text
#
# Each section is a function `section_NAME` that prepares its input in $SCRATCH and calls
# `compare` once per row. To add a section, write such a function and add NAME to SECTIONS.
# Peers come from Debian packages (hyperfine, libkf5syntaxhighlighting-tools, bat, ...; ./dev
# lists them in BENCH_PACKAGES); a row whose peer is not installed is skipped with a note.
# On a shared machine, run it as `nice -n 19 bench/compare.sh`: every command is slowed alike.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ORVA=${ORVA:-$ROOT/build/tools/orva/orva}
RUNS=${RUNS:-30}
WARMUP=${WARMUP:-3}
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/orva-compare-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

SECTIONS=(text picture directory)

# compare TITLE ORVA_COMMAND PEER_NAME PEER_COMMAND TARGET [PEER_NAME PEER_COMMAND TARGET]...
# Commands run without a shell (hyperfine -N), their output going to /dev/null; arguments are
# split at blanks, so paths must not contain any. TARGET is the highest acceptable ratio
# orva/peer, or "-" for a peer shown for comparison only.
compare() {
  local title=$1 orva_cmd=$2
  shift 2
  local cmds=("$orva_cmd") names=(orva) targets=("")
  while [ $# -ge 3 ]; do
    local peer=$1 cmd=$2 target=$3
    shift 3
    if ! command -v "${cmd%% *}" >/dev/null 2>&1; then
      echo "compare: skipping $peer (${cmd%% *} is not installed)" >&2
      continue
    fi
    cmds+=("$cmd")
    names+=("$peer")
    targets+=("$target")
  done
  echo "== $title"
  local json=$SCRATCH/result.json
  local name_args=()
  for n in "${names[@]}"; do name_args+=(-n "$n"); done
  # PREPARE: a command run before each timed run (also without a shell), such as emptying a cache.
  local prepare_args=()
  [ -n "${PREPARE:-}" ] && prepare_args=(--prepare "$PREPARE")
  hyperfine -N --style basic --warmup "$WARMUP" --runs "$RUNS" --export-json "$json" \
    "${prepare_args[@]}" "${name_args[@]}" "${cmds[@]}" >/dev/null
  # Peak memory: one more run of each command, measured by GNU time.
  local peaks=() cmd
  for cmd in "${cmds[@]}"; do
    # shellcheck disable=SC2086 # the command is split at blanks, as hyperfine -N splits it
    /usr/bin/time -f %M -o "$SCRATCH/peak" $cmd >/dev/null 2>&1 </dev/null || true
    peaks+=("$(tail -n 1 "$SCRATCH/peak")")
  done
  python3 - "$json" "${#cmds[@]}" "${peaks[@]}" "${targets[@]:1}" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
n = int(sys.argv[2])
peaks = sys.argv[3:3 + n]
targets = sys.argv[3 + n:]
ms = lambda s: s * 1000.0
orva = results[0]
print(f"  {'command':<26} {'median':>9} {'mean':>9} {'stddev':>8} {'peak RSS':>10}")
for r, peak in zip(results, peaks):
    print(f"  {r['command']:<26} {ms(r['median']):7.1f}ms {ms(r['mean']):7.1f}ms "
          f"{ms(r['stddev']):6.1f}ms {int(peak) / 1024:7.1f}MiB")
for r, target, peak in zip(results[1:], targets, peaks[1:]):
    ratio = orva["median"] / r["median"]
    if target == "-":
        verdict = "no target"
    else:
        verdict = f"target <= {target}x: " + ("ok" if ratio <= float(target) else "OVER TARGET")
    memory = int(peaks[0]) / int(peak) if int(peak) > 0 else float("nan")
    print(f"  orva / {r['command']:<19} {ratio:5.2f}x   ({verdict}); peak RSS {memory:4.2f}x")
PY
}

section_text() {
  local src=/usr/include/c++/12/bits/stl_algo.h
  local file=$SCRATCH/stl_algo.h
  head -c 65536 "$src" >"$file"
  compare "text: first 64 KiB of stl_algo.h, coloured in the Dracula style" \
    "$ORVA --color=always --theme dracula $file" \
    kate-syntax-highlighter "kate-syntax-highlighter -f ansi -t Dracula $file" 1.0 \
    batcat "batcat --color=always --paging=never $file" 0.35 \
    source-highlight "source-highlight -f esc --src-lang cpp -i $file -o STDOUT" -
}

section_picture() {
  # The reference picture of bench/inlay_bench: 6000x4000, quality 85, photographic detail.
  local bench=${INLAY_BENCH:-$ROOT/build/bench/inlay_bench}
  local ref=$SCRATCH/ref.jpg
  if [ ! -x "$bench" ]; then
    echo "compare: skipping picture ($bench is missing; build with the benchmarks)" >&2
    return 0
  fi
  "$bench" --write-reference="$ref"
  # 100 x 40 cells of 8 x 16 pixels: 800 x 640.
  compare "picture: 6000x4000 JPEG fitted into 800x640 and sent as one kitty block" \
    "$ORVA --backend kitty --cell 8x16 --place 100x40@0,0 $ref" \
    vipsthumbnail "vipsthumbnail $ref -s 800x640" 0.6 \
    "chafa -f kitty" "chafa -f kitty -s 100x40 --font-ratio 1/2 $ref" - \
    "timg -pk" "timg -pk -g100x40 $ref" -
  # The same picture in the protocols without ids. Sixel: orva's own encoder (src/inlay/sixel.cpp)
  # on the pixels it decoded and fitted (792 x 528 after the bands of six), against its kitty path
  # on the same picture and against the sixel encoders of chafa and libsixel (img2sixel) on the file,
  # each making 800 pixels by about 533 (chafa counts 8 x 8 pixels a cell where it is not told).
  # bench/sixel_quality.py measures each output's colours against the original fitted by libvips.
  compare "picture: the same JPEG fitted into 800x640 and sent as sixel" \
    "$ORVA --backend sixel --cell 8x16 --place 100x40@0,0 $ref" \
    "orva kitty" "$ORVA --backend kitty --cell 8x16 --place 100x40@0,0 $ref" 1.3 \
    "chafa -f sixel" "chafa -f sixel -s 100x67 --font-ratio 1/1 $ref" 0.25 \
    img2sixel "img2sixel -w 800 $ref" 0.1
  # Character cells: 100 x 40 cells at most, as chafa is given. orva picks each cell's block
  # character itself (src/inlay/symbols.cpp) from the JPEG decoded at an eighth, its Huffman-coded
  # data read by several threads (src/picture/jpeg_dc.cpp); bench/symbols_quality.py measures
  # both outputs against the fitted picture.
  compare "picture: the same JPEG in 100x40 character cells, 24-bit colour" \
    "$ORVA --backend symbols --cell 8x16 --place 100x40@0,0 $ref" \
    "chafa -f symbols" "chafa -f symbols -c full -s 100x40 --font-ratio 1/2 $ref" 0.3
  # iTerm2's inline images: orva sends the fitted picture as a JPEG; timg sends one as well.
  compare "picture: the same JPEG fitted into 800x640 and sent as an iTerm2 inline image" \
    "$ORVA --backend iterm2 --cell 8x16 --place 100x40@0,0 $ref" \
    "timg -pi" "timg -pi -g100x40 $ref" 0.5
}

section_directory() {
  # 10,000 empty files with names of varied length, as a download directory might hold.
  local dir=$SCRATCH/many
  mkdir -p "$dir"
  (cd "$dir" && seq -f 'file-%05g.dat' 0 9999 | xargs touch)
  compare "directory: 10,000 entries listed" \
    "$ORVA $dir" \
    "ls -l" "ls -l $dir" 0.3
}

# The previewer command as file managers run it, on the 64 KiB reference text in an 80x40 pane:
# handed to a running preview server (a server of its own in a scratch runtime directory),
# against batcat and against the same command without a server; then its start-up alone, as a
# served call on an empty file beside /bin/true.
section_server() {
  local client
  client=$(dirname "$ORVA")/orva-preview
  if [ ! -x "$client" ]; then
    echo "compare: skipping server ($client is missing)" >&2
    return 0
  fi
  local file=$SCRATCH/stl_algo.h empty=$SCRATCH/empty runtime=$SCRATCH/runtime
  local cache=$SCRATCH/server-cache
  head -c 65536 /usr/include/c++/12/bits/stl_algo.h >"$file"
  : >"$empty"
  mkdir -m 700 "$runtime"
  # The server's caches are the bench's own, never the user's.
  XDG_RUNTIME_DIR=$runtime XDG_CACHE_HOME=$cache "$ORVA" serve --idle 5m &
  local server=$!
  (
    export XDG_RUNTIME_DIR=$runtime XDG_CACHE_HOME=$cache ORVA_SERVER=require
    # The first call waits for the server to answer and warms its cache.
    "$client" "$file" 80 40 0 0 >/dev/null
    compare "previewer: 64 KiB text in an 80x40 pane, served by a running server" \
      "$client $file 80 40 0 0" \
      batcat "batcat --color=always --paging=never $file" 0.1 \
      "orva-preview, no server" "$client --no-server $file 80 40 0 0" 1.0
    compare "previewer: start-up and one round trip (an empty file)" \
      "$client $empty 80 40 0 0" \
      /bin/true "true" 10
    # A video's first preview through the server, table and frame drawn through the kitty
    # protocol into 100 x 40 cells of 8 x 16 pixels: before each run the thumbnail cache and the
    # kept reports go and the clip's modification time moves on, so that nothing is remembered.
    if [ ! -f "$SCRATCH/clip.mp4" ]; then
      ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 \
        -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p "$SCRATCH/clip.mp4"
    fi
    printf '#!/bin/sh\nrm -rf %s\ntouch %s\n: >%s\n' "$cache" "$SCRATCH/clip.mp4" \
      "$SCRATCH/tty" >"$SCRATCH/fresh-clip"
    # The previewer says with exit status 3 that it drew a picture: anything else fails the run.
    # (The wrapping shell adds about a millisecond.)
    printf '#!/bin/sh\n"$@"\n[ $? -eq 3 ]\n' >"$SCRATCH/drew"
    chmod +x "$SCRATCH/fresh-clip" "$SCRATCH/drew"
    "$SCRATCH/fresh-clip"
    PREPARE="$SCRATCH/fresh-clip" compare \
      "previewer: a 60 s 1080p H.264 clip's first preview, table and frame, served" \
      "$SCRATCH/drew $client --tty $SCRATCH/tty --backend kitty --cell 8x16 $SCRATCH/clip.mp4 100 40 0 0" \
      ffmpegthumbnailer "ffmpegthumbnailer -s 512 -i $SCRATCH/clip.mp4 -o $SCRATCH/thumb.png" 0.3
  ) || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
SECTIONS+=(server)

# ---- archives: a zip of 10,000 entries, listed and one entry shown ------------------------------
# orva shows the top level (its first 80 entries) after reading the whole index; the peers print
# every entry. Peers: bsdtar (libarchive-tools) and unzip.
section_archive() {
  local zip=$SCRATCH/10k.zip
  python3 - "$zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(10000):
        z.writestr(f"f{i:05}.txt", f"entry {i}\n" * 20)
PY
  compare "archive: listing of a zip of 10,000 entries" \
    "$ORVA $zip" \
    bsdtar "bsdtar -tvf $zip" 0.5 \
    unzip "unzip -l $zip" 0.5
  # The goal is the listing's; an entry's preview is shown beside the peers that print one
  # entry. `unzip -p` takes less time than any run of orva takes to start (`orva --version`).
  compare "archive: preview of the last entry of that zip" \
    "$ORVA $zip::f09999.txt" \
    bsdtar "bsdtar -xOf $zip f09999.txt" - \
    unzip "unzip -p $zip f09999.txt" - \
    "orva --version" "$ORVA --version" -
}
SECTIONS+=(archive)
# ---- end of archives ----------------------------------------------------------------------------

# ---- pictures of other formats: HEIC, SVG, a PDF page, a video frame ---------------------------
# Each drawn through the kitty protocol into 100 x 40 cells of 8 x 16 pixels (800 x 640), against
# the peer that makes the same picture as a file. Frames and pages are kept in the thumbnail
# cache: the first run of each is timed with the cache emptied before every run, the second from
# the cache.
section_formats() {
  local kitty="$ORVA --backend kitty --cell 8x16 --place 100x40@0,0"
  local cache=$SCRATCH/cache
  export XDG_CACHE_HOME=$cache
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=4032x3024 -frames:v 1 -update 1 \
    "$SCRATCH/photo.png"
  if command -v heif-enc >/dev/null 2>&1; then
    heif-enc -q 80 -o "$SCRATCH/photo.heic" "$SCRATCH/photo.png" >/dev/null
    compare "formats: a 12 MP HEIC photo fitted into 800x640" \
      "$kitty $SCRATCH/photo.heic" \
      heif-convert "heif-convert $SCRATCH/photo.heic $SCRATCH/heif-out.jpg" 1.0
  fi
  python3 - "$SCRATCH/shapes.svg" <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "w") as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="1200">\n')
    for i in range(2000):
        x, y, r = random.randrange(1600), random.randrange(1200), random.randrange(4, 80)
        f.write(f'<circle cx="{x}" cy="{y}" r="{r}" fill="#{random.randrange(1 << 24):06x}" '
                f'fill-opacity="0.6"/>\n')
    f.write("</svg>\n")
PY
  compare "formats: an SVG of 2,000 translucent circles drawn at 800x600" \
    "$kitty $SCRATCH/shapes.svg" \
    rsvg-convert "rsvg-convert -w 800 -h 600 -o $SCRATCH/svg-out.png $SCRATCH/shapes.svg" 1.1
  python3 - "$SCRATCH/report.pdf" <<'PY'
import sys
# A 20-page PDF of text, written by hand: one font, one content stream a page.
pages = 20
objs = ["<< /Type /Catalog /Pages 2 0 R >>", None,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for p in range(pages):
    lines = "".join(f"BT /F1 11 Tf 50 {780 - 14 * i} Td (Page {p + 1}, line {i + 1}: the quick "
                    f"brown fox jumps over the lazy dog.) Tj ET\n" for i in range(50))
    objs.append(f"<< /Length {len(lines)} >>\nstream\n{lines}endstream")
    content = len(objs)
    objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {content} 0 R "
                f"/Resources << /Font << /F1 3 0 R >> >> >>")
    kids.append(f"{len(objs)} 0 R")
objs[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} >>"
out, offsets = b"%PDF-1.4\n", []
for i, o in enumerate(objs, 1):
    offsets.append(len(out))
    out += f"{i} 0 obj\n{o}\nendobj\n".encode()
xref = len(out)
out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
out += "".join(f"{o:010} 00000 n \n" for o in offsets).encode()
out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open(sys.argv[1], "wb").write(out)
PY
  PREPARE="rm -rf $cache" compare "formats: the first page of a 20-page PDF fitted into 800x640" \
    "$kitty $SCRATCH/report.pdf" \
    pdftoppm "pdftoppm -singlefile -scale-to 800 -png $SCRATCH/report.pdf $SCRATCH/page" 1.1
  compare "formats: that PDF again, its page from the thumbnail cache" \
    "$kitty $SCRATCH/report.pdf" \
    pdftoppm "pdftoppm -singlefile -scale-to 800 -png $SCRATCH/report.pdf $SCRATCH/page" -
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 \
    -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p "$SCRATCH/clip.mp4"
  PREPARE="rm -rf $cache" compare "formats: a 60 s 1080p H.264 clip, table and frame" \
    "$kitty $SCRATCH/clip.mp4" \
    ffmpegthumbnailer "ffmpegthumbnailer -s 512 -i $SCRATCH/clip.mp4 -o $SCRATCH/thumb.png" 1.0
  compare "formats: that clip again, its frame from the thumbnail cache" \
    "$kitty $SCRATCH/clip.mp4" \
    ffmpegthumbnailer "ffmpegthumbnailer -s 512 -i $SCRATCH/clip.mp4 -o $SCRATCH/thumb.png" -
  unset XDG_CACHE_HOME
}
SECTIONS+=(formats)
# ---- end of pictures of other formats -----------------------------------------------------------
# ---- remote volumes: an OpenSSH server of its own on 127.0.0.1 ----------------------------------
# Keys and known_hosts are made in the scratch directory; orva finds them through HOME, the sftp
# peer through its own configuration file. The server's sftp-server logs the bytes each file
# handle read (sshd starts the subsystem through the user's shell, which sends that log to a
# file), which is how the bytes a preview moves are counted.
section_sftp() {
  local dir=$SCRATCH/sftp port
  mkdir -p "$dir/home/.ssh" "$dir/many"
  chmod 700 "$dir/home/.ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/home/.ssh/id_ed25519"
  cp "$dir/home/.ssh/id_ed25519.pub" "$dir/authorized_keys"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  echo "[127.0.0.1]:$port $(cat "$dir/host_key.pub")" >"$dir/home/.ssh/known_hosts"
  cat >"$dir/sshd_config" <<CFG
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile none
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
Subsystem sftp /usr/lib/openssh/sftp-server -e -l INFO 2>>$dir/sftp.log
LogLevel INFO
CFG
  printf 'Host 127.0.0.1\n  Port %s\n  IdentityFile %s\n  UserKnownHostsFile %s\n  BatchMode yes\n' \
    "$port" "$dir/home/.ssh/id_ed25519" "$dir/home/.ssh/known_hosts" >"$dir/ssh_config"
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" &
  local sshd=$!
  until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null; do
    sleep 0.05
  done
  (cd "$dir/many" && seq -f 'file-%05g.dat' 0 9999 | xargs touch)
  echo "ls -l $dir/many" >"$dir/batch"
  (
    export HOME=$dir/home
    # What every run of either pays first: connecting, the key exchange and logging in.
    echo "pwd" >"$dir/batch-pwd"
    echo "remote notes" >"$dir/small.txt"
    compare "sftp: connecting and one small file" \
      "$ORVA sftp://127.0.0.1:$port$dir/small.txt" \
      "sftp -b pwd" "sftp -q -F $dir/ssh_config -b $dir/batch-pwd 127.0.0.1" -
    compare "sftp: a remote directory of 10,000 entries listed" \
      "$ORVA sftp://127.0.0.1:$port$dir/many" \
      "sftp -b ls -l" "sftp -q -F $dir/ssh_config -b $dir/batch 127.0.0.1" 0.5

    # A warm preview: the server keeps the connection and the result cache.
    local client runtime=$dir/runtime file=$dir/stl_algo.h
    client=$(dirname "$ORVA")/orva-preview
    head -c 65536 /usr/include/c++/12/bits/stl_algo.h >"$file"
    mkdir -m 700 "$runtime"
    XDG_RUNTIME_DIR=$runtime "$ORVA" serve --idle 5m &
    local server=$!
    (
      export XDG_RUNTIME_DIR=$runtime ORVA_SERVER=require
      "$client" "sftp://127.0.0.1:$port$file" 80 40 0 0 >/dev/null
      compare "sftp: 64 KiB of C++ previewed warm through the server" \
        "$client sftp://127.0.0.1:$port$file 80 40 0 0" \
        "the same file, local" "$client $file 80 40 0 0" -
      # What a file manager's user has: the server keeps the connection (and, after the first
      # run, the listing in its result cache).
      compare "sftp: the directory of 10,000 entries previewed warm through the server" \
        "$client sftp://127.0.0.1:$port$dir/many 80 40 0 0" \
        "sftp -b ls -l" "sftp -q -F $dir/ssh_config -b $dir/batch 127.0.0.1" -
    ) || true
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true

    # Bytes read from the server for the preview of a 1 GB (sparse) file.
    local huge=$dir/huge.log
    seq 1 100000 >"$huge"
    truncate -s 1G "$huge"
    "$ORVA" "sftp://127.0.0.1:$port$huge" >/dev/null
    echo "== sftp: bytes read from the server for the preview of a 1 GB file"
    grep -a "close \"$huge\" bytes read" "$dir/sftp.log" | tail -n 1 |
      sed -E 's/.*bytes read ([0-9]+).*/  \1 bytes read (target <= 262144)/'
  ) || true
  kill "$sshd" 2>/dev/null || true
  wait "$sshd" 2>/dev/null || true
}
SECTIONS+=(sftp)
# ---- end of remote volumes ----------------------------------------------------------------------

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "compare: hyperfine is not installed (./dev installs it with the bench packages)" >&2
  exit 1
fi
if [ ! -x "$ORVA" ]; then
  echo "compare: $ORVA is missing; build first (./dev bench)" >&2
  exit 1
fi
[ $# -gt 0 ] && SECTIONS=("$@")
for s in "${SECTIONS[@]}"; do
  if ! declare -F "section_$s" >/dev/null; then
    echo "compare: no section \"$s\" (known: $(declare -F | sed -n 's/^declare -f section_//p' | tr '\n' ' '))" >&2
    exit 2
  fi
  "section_$s"
done
