#!/usr/bin/env bash
# scripts/package run as README tells a newcomer to, in a fresh clone of the
# committed tree (no build folder, nothing generated yet): it must make the
# package, and the package must hold the manual pages and the changelog, with
# programs built hardened.
# Usage: install_package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

git clone -q "$source_dir" "$scratch/clone"
head=$(git -C "$source_dir" rev-parse HEAD)
[ "$(git -C "$scratch/clone" rev-parse HEAD)" = "$head" ] || { echo "FAIL: the clone is not at $head"; exit 1; }
echo "packaging commit $head"

if ! (cd "$scratch/clone" && scripts/package) >"$scratch/package.log" 2>&1; then
    tail -n 40 "$scratch/package.log"
    echo "FAIL: scripts/package failed"
    exit 1
fi
tail -n 3 "$scratch/package.log"

shopt -s nullglob
debs=("$scratch"/clone/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: expected one package in out/, found ${#debs[@]}"; exit 1; }
deb=${debs[0]}
[ "$(basename "$deb")" = talvane_0.1.0-1_amd64.deb ] || fail "package named $(basename "$deb")"

# Paths as dpkg-deb lists them ("./usr/..."), links without their targets.
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$scratch/contents"
for path in ./usr/bin/Talvane ./usr/bin/Quenrow ./usr/bin/talvane ./usr/bin/quenrow \
            ./usr/share/man/man1/talvane.1.gz ./usr/share/man/man1/quenrow.1.gz \
            ./usr/share/man/man1/Talvane.1.gz ./usr/share/man/man1/Quenrow.1.gz \
            ./usr/share/doc/talvane/changelog.Debian.gz ./usr/share/doc/talvane/copyright; do
    grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done

# The pages and the changelog are the real ones, not empty files.
mkdir "$scratch/root"
dpkg -x "$deb" "$scratch/root"
for page in talvane quenrow; do
    gzip -dc "$scratch/root/usr/share/man/man1/$page.1.gz" | sed -n 1p | grep -q "^\.TH ${page^^} 1 " ||
        fail "$page.1.gz is not its manual page"
done
gzip -dc "$scratch/root/usr/share/doc/talvane/changelog.Debian.gz" | sed -n 1p | grep -q '^talvane (0\.1\.0-1) ' ||
    fail "changelog.Debian.gz does not start with version 0.1.0-1"

# The Release build scripts/package makes carries the distribution's hardening.
if command -v lintian >/dev/null; then
    tags=hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie
    # Some of these are of the information level, shown only with --display-info.
    if found=$(lintian --display-info --tags "$tags" "$deb" 2>"$scratch/lintian.err"); then
        [ -z "$found" ] || fail "lintian: $found"
    else
        fail "lintian did not run: $(cat "$scratch/lintian.err")"
    fi
else
    echo "lintian is not installed: hardening not checked"
fi

[ $failures -eq 0 ] || exit 1
echo "package ok: $(basename "$deb")"
