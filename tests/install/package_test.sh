#!/bin/sh
# The Debian package as a user gets it: built with CPack from this build tree,
# unpacked into a temporary root with dpkg -x, and the installed corvane-cli
# run through the demo share. The installed program must find its engine in
# lib/corvane and keep its settings and data in the XDG folders.
set -eu
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$2" && pwd)
SCENARIO="$ROOT/tools/scenarios/demo.json"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvane-package.XXXXXX")

SERVICE_PID=""
cleanup() {
    if [ -n "$SERVICE_PID" ]; then
        kill "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "package test: $*" >&2
    exit 1
}

echo "== cpack -G DEB"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log" >&2; fail "cpack failed"; }
DEB=$(ls "$WORK"/pkg/corvane_*.deb)
dpkg-deb --info "$DEB"
dpkg-deb -f "$DEB" Depends | grep -q libaria2 || fail "Depends lacks the engine's libaria2"

echo "== dpkg -x"
dpkg -x "$DEB" "$WORK/root"
R="$WORK/root/usr"
for file in bin/corvane-cli lib/corvane/libxldl.so share/man/man1/corvane-cli.1.gz \
    share/bash-completion/completions/corvane-cli share/doc/corvane/copyright \
    share/doc/corvane/changelog.gz; do
    [ -f "$R/$file" ] || fail "/usr/$file is missing"
done
if [ -x "$R/bin/corvane" ] || [ -f "$BUILD/bin/corvane" ]; then
    for file in bin/corvane share/man/man1/corvane.1.gz \
        share/applications/org.corvane.Corvane.desktop \
        share/metainfo/org.corvane.Corvane.metainfo.xml \
        share/icons/hicolor/scalable/apps/org.corvane.Corvane.svg \
        share/icons/hicolor/48x48/apps/org.corvane.Corvane.png; do
        [ -f "$R/$file" ] || fail "/usr/$file is missing"
    done
    echo "== corvane --version"
    QT_QPA_PLATFORM=offscreen "$R/bin/corvane" --version | grep -qx "corvane [0-9.]*" ||
        fail "corvane --version"
fi
# The engine is private: nothing of it on the system's library path.
if find "$WORK/root" -name 'libxldl.so*' | grep -v '/usr/lib/corvane/libxldl.so$'; then
    fail "the engine library lies outside /usr/lib/corvane"
fi

echo "== the demo share, with the installed corvane-cli"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
unset CORVANE_CONFIG DISPLAY
mkdir -p "$HOME"
"$BUILD/bin/corvane-share-service" --scenario "$SCENARIO" >"$WORK/service.out" 2>"$WORK/service.err" &
SERVICE_PID=$!
BASE_URL=""
LINK=""
tries=0
# Both lines: the service may be writing the second while the first is read.
while [ -z "$BASE_URL" ] || [ -z "$LINK" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$SERVICE_PID" 2>/dev/null; then
        cat "$WORK/service.err" >&2
        fail "the share service did not start"
    fi
    sleep 0.1
    BASE_URL=$(sed -n 's/^base_url=//p' "$WORK/service.out")
    LINK=$(sed -n 's/^share_link=//p' "$WORK/service.out")
done

# No data_dir: an installed Corvane keeps its data in $XDG_DATA_HOME/corvane.
mkdir -p "$XDG_CONFIG_HOME/corvane"
cat >"$XDG_CONFIG_HOME/corvane/corvane.toml" <<TOML
[service]
api_base_url = "$BASE_URL"
share_link_prefix = "http://127.0.0.1"
TOML
PASSWORD=$(sed -n 's/^ *"password": *"\([^"]*\)".*/\1/p' "$SCENARIO" | head -n 1)
CAPTCHA=$(sed -n 's/.*"download_captcha": *{[^}]*"answer": *"\([^"]*\)".*/\1/p' "$SCENARIO" | head -n 1)

CLI="$R/bin/corvane-cli"
cd "$WORK"
printf '%s\n%s\n' "$PASSWORD" "$CAPTCHA" | "$CLI" resolve "$LINK"
"$CLI" ls
"$CLI" get

echo "== every file checked"
DATA="$XDG_DATA_HOME/corvane"
[ -d "$DATA/分享目录" ] || fail "no share tree in $DATA"
"$BUILD/bin/corvane-share-service" --scenario "$SCENARIO" --manifest >"$WORK/manifest.sha256"
[ -s "$WORK/manifest.sha256" ] || fail "empty manifest"
(cd "$DATA/下载目录" && sha256sum -c "$WORK/manifest.sha256")
[ "$(find "$DATA/下载目录" -type f | wc -l)" = "$(wc -l <"$WORK/manifest.sha256")" ] ||
    fail "the downloads and the share's manifest differ in number"
echo "package test: passed"
