#!/usr/bin/env bash
# Fetches the source of oneTBB 2021.8 from Debian's own source package (the
# version of the installed libtbb-dev), checks the upstream tarball against a
# pinned SHA-256 and unpacks it with the Debian patches applied
# (dpkg-source -x), so an instrumented build matches the library the Linux
# build links. Prints the absolute path of the unpacked tree (the directory
# with oneTBB's top CMakeLists.txt) as the last line of stdout; everything
# else goes to stderr.
#
# The machine's apt configuration stays untouched: a private sources directory
# holds a `Types: deb-src` entry derived at run time from the machine's own
# apt sources (same URIs, suites and components), with private lists and
# caches. apt checks the downloaded files against its signed index; the pinned
# hash ties the tarball to the release. The result is cached, so a second call is instant and offline:
#   ORVVL_CACHE_DIR  cache root (default $HOME/.cache/orvvl); the tree lives in
#                    $ORVVL_CACHE_DIR/onetbb/<debian version>/src/
set -euo pipefail

upstream_version=2021.8.0
# SHA-256 of the upstream tarball that every Debian revision of 2021.8.0
# shares (Debian ships it recompressed as onetbb_2021.8.0.orig.tar.xz).
orig_tarball="onetbb_${upstream_version}.orig.tar.xz"
orig_sha256=7e9111b8bb59c8800bf6d0b06afe7b0891937443d2dae1ee1101c8e2ede6a7ef

log() { echo "fetch-onetbb: $*" >&2; }
die() {
  log "error: $*"
  exit 1
}

# The Debian version to fetch: exactly the installed libtbb-dev when there is
# one (the instrumented build then matches the headers the build uses).
debian_version=""
if dpkg-query -W -f='${Status}' libtbb-dev 2>/dev/null | grep -q "install ok installed"; then
  debian_version="$(dpkg-query -W -f='${Version}' libtbb-dev)"
  case "$debian_version" in
    "$upstream_version"-*) ;;
    *) die "libtbb-dev is $debian_version, this script fetches oneTBB $upstream_version" ;;
  esac
fi

cache_root="${ORVVL_CACHE_DIR:-$HOME/.cache/orvvl}/onetbb"
cache="$cache_root/${debian_version:-$upstream_version}"
stamp="$cache/source-tree"

emit_cached() {
  if [[ -f "$stamp" ]]; then
    local tree
    tree="$(cat "$stamp")"
    if [[ -f "$tree/CMakeLists.txt" ]]; then
      echo "$tree"
      return 0
    fi
  fi
  return 1
}

if emit_cached; then
  exit 0
fi

mkdir -p "$cache"
# One fetch at a time per cache (concurrent builds share it).
exec 9>"$cache/.lock"
flock 9
if emit_cached; then
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo)
fi
if ! command -v dpkg-source >/dev/null 2>&1; then
  log "installing dpkg-dev (for dpkg-source)"
  "${as_root[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev >&2
fi

# Private apt state: sources, lists and caches under the cache directory.
apt_dir="$cache/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# deb822 stanzas of Types: deb become the same stanza with Types: deb-src.
shopt -s nullglob
for file in /etc/apt/sources.list.d/*.sources; do
  awk '
    function flush() {
      if (n > 0 && has_deb && !disabled) {
        for (i = 1; i <= n; i++) print lines[i]
        print ""
      }
      n = 0; has_deb = 0; disabled = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ {
      for (i = 2; i <= NF; i++) if ($i == "deb") has_deb = 1
      lines[++n] = "Types: deb-src"
      next
    }
    /^Enabled:/ { if (tolower($2) == "no") disabled = 1 }
    { lines[++n] = $0 }
    END { flush() }
  ' "$file" >>"$apt_dir/sources/machine.sources"
done
# One-line entries: "deb [options] URI suite components" becomes "deb-src ...".
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$file" ]] || continue
  sed -n 's/^[ \t]*deb\([ \t]\)/deb-src\1/p' "$file" >>"$apt_dir/sources/machine.list"
done
shopt -u nullglob
if ! grep -qs . "$apt_dir/sources/machine.sources" "$apt_dir/sources/machine.list"; then
  die "no 'deb' entry in the machine's apt sources to derive a deb-src entry from"
fi

apt_options=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
if [[ $(id -u) -eq 0 ]]; then
  # The private directories may sit where the _apt user cannot write (a 0700
  # home); download as root instead of warning about it for every file.
  apt_options+=(-o "APT::Sandbox::User=root")
fi
log "updating the private source lists"
apt-get "${apt_options[@]}" update -qq >&2

download="$cache/download"
rm -rf "$download"
mkdir -p "$download"
package=onetbb
if [[ -n "$debian_version" ]]; then
  package="onetbb=$debian_version"
fi
log "downloading the source package $package"
(cd "$download" && apt-get "${apt_options[@]}" source --download-only "$package") >&2

orig="$download/$orig_tarball"
[[ -f "$orig" ]] || die "the source package has no $orig_tarball"
actual="$(sha256sum "$orig" | cut -d' ' -f1)"
[[ "$actual" == "$orig_sha256" ]] ||
  die "SHA-256 mismatch for $(basename "$orig"): got $actual, expected $orig_sha256"
log "upstream tarball SHA-256 verified"

dsc=("$download"/onetbb_*.dsc)
[[ -f "${dsc[0]}" ]] || die "the source package has no .dsc"
unpack="$cache/src.tmp"
rm -rf "$unpack"
mkdir -p "$unpack"
log "unpacking with the Debian patches applied"
dpkg-source -x "${dsc[0]}" "$unpack/oneTBB-$upstream_version" >&2
[[ -f "$unpack/oneTBB-$upstream_version/CMakeLists.txt" ]] || die "unpacked tree has no CMakeLists.txt"

rm -rf "$cache/src"
mv "$unpack" "$cache/src"
tree="$(cd "$cache/src/oneTBB-$upstream_version" && pwd -P)"
echo "$tree" >"$stamp"
rm -rf "$apt_dir"
echo "$tree"
