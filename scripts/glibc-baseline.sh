#!/usr/bin/env bash
# Fetches and unpacks the device's C library baseline that the Arm builds compile
# against (scripts/glibc-baseline.list: Debian 11's cross GCC 10 and glibc 2.31 for
# aarch64 and armv7) into a prefix of its own, never over the system's:
#   TQ_BASELINE        the prefix (default /opt/tonequarry/glibc-2.31); the cmake
#                      toolchain files read the same variable
#   TQ_BASELINE_CACHE  the downloaded packages and the private apt state
#                      (default /var/cache/tonequarry/glibc-2.31)
# The packages come through an apt state of its own that reuses the URIs of this
# machine's Debian source with the list's suite, so apt checks each one against
# the signed index; the list's checksums check them again, also when they come
# from the cache. A second run with the same list does nothing. Needs root (or
# write access to both folders) and the system's cross binutils.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
LIST="$HERE/glibc-baseline.list"
PREFIX="${TQ_BASELINE:-/opt/tonequarry/glibc-2.31}"
CACHE="${TQ_BASELINE_CACHE:-/var/cache/tonequarry/glibc-2.31}"
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
TRIPLETS="aarch64-linux-gnu arm-linux-gnueabihf"
BINUTILS="ar as ld ld.bfd ld.gold nm objcopy objdump ranlib readelf strip"

stamp="$(sha256sum "$LIST" | cut -d' ' -f1)"
if [ "$(cat "$PREFIX/.baseline" 2>/dev/null)" = "$stamp" ]; then
  echo "glibc baseline: cached, $PREFIX"
  exit 0
fi
for t in $TRIPLETS; do
  command -v "$t-as" > /dev/null || { echo "glibc baseline: $t-as missing (binutils-$t)" >&2; exit 1; }
done

suite="$(awk '$1 == "suite" { print $2 }' "$LIST")"
DEBS="$CACHE/debs"
mkdir -p "$DEBS"
mapfile -t pins < <(awk '!/^#/ && NF == 3 { print $1 "=" $2 }' "$LIST")

# The file name pattern apt gives a pin's package: name_version_arch.deb.
deb_glob() {
  local pkg="${1%%=*}" ver="${1#*=}" arch="*"
  case "$pkg" in *:*) arch="${pkg#*:}" pkg="${pkg%%:*}";; esac
  echo "$DEBS/${pkg}_${ver}_${arch}.deb"
}
# The cached package file of a pin, if it matches the list's checksum.
matching_deb() {
  local pkg="${1%%=*}" ver="${1#*=}" want file
  want="$(awk -v p="$pkg" -v v="$ver" '!/^#/ && $1 == p && $2 == v { print $3 }' "$LIST")"
  file="$(compgen -G "$(deb_glob "$1")" | head -1 || true)"
  [ -n "$file" ] && [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$want" ] && echo "$file"
}
# The target folder of an Arm architecture.
triplet_of() {
  case "$1" in arm64) echo aarch64-linux-gnu;; armhf) echo arm-linux-gnueabihf;; *) return 1;; esac
}

missing=()
for pin in "${pins[@]}"; do
  if ! matching_deb "$pin" > /dev/null; then
    rm -f $(deb_glob "$pin")
    missing+=("$pin")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  # The URIs of the system's own Debian source (deb822 or one-line entries for
  # this release's codename), with the baseline's suite.
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  uris="$(
    {
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v s="$codename" '
          function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " s " ") && enabled != "no") print uris; types = suites = uris = enabled = "" }
          /^[ \t]*$/ { flush(); next }
          /^[Tt]ypes:/ { sub(/^[^:]*:[ \t]*/, ""); types = $0 }
          /^URIs:/ { sub(/^[^:]*:[ \t]*/, ""); uris = $0 }
          /^Suites:/ { sub(/^[^:]*:[ \t]*/, ""); suites = $0 }
          /^Enabled:/ { sub(/^[^:]*:[ \t]*/, ""); enabled = tolower($0) }
          END { flush() }' "$f"
      done
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$f" ]; then sed 's/\[[^]]*\]//' "$f" | awk -v s="$codename" '$1 == "deb" && $3 == s { print $2 }'; fi
      done
    } | tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '
  )"
  [ -n "$uris" ] || { echo "glibc baseline: no Debian source for '$codename' in /etc/apt" >&2; exit 1; }
  [ -f "$KEYRING" ] || { echo "glibc baseline: $KEYRING missing (debian-archive-keyring)" >&2; exit 1; }
  STATE="$CACHE/apt"
  # The host's architecture for the compilers, the Arm ones for name:arch pins.
  arches="$(
    {
      dpkg --print-architecture
      for pin in "${pins[@]}"; do case "${pin%%=*}" in *:*) p="${pin%%=*}" && echo "${p#*:}";; esac; done
    } | sort -u | tr '\n' ' '
  )"
  mkdir -p "$STATE/sources.list.d" "$STATE/preferences.d" "$STATE/lists/partial" "$STATE/cache/archives/partial"
  cat > "$STATE/sources.list.d/baseline.sources" << EOF
Types: deb
URIs: $uris
Suites: $suite
Components: main
Architectures: $arches
Signed-By: $KEYRING
EOF
  APT=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$STATE/sources.list.d"
    -o Dir::State::Lists="$STATE/lists" -o Dir::Cache="$STATE/cache"
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$STATE/preferences.d")
  for a in $arches; do APT+=(-o APT::Architectures::="$a"); done
  "${APT[@]}" update
  # apt's download sandbox user must be able to write the folder.
  if id _apt > /dev/null 2>&1 && [ "$(id -u)" = 0 ]; then chown _apt "$DEBS"; fi
  (cd "$DEBS" && "${APT[@]}" download "${missing[@]}")
fi
# Every package against the list, whichever way it came.
debs=()
for pin in "${pins[@]}"; do
  file="$(matching_deb "$pin")" || { echo "glibc baseline: $pin does not match its checksum" >&2; exit 1; }
  debs+=("$pin|$file")
done

# Unpack into a fresh folder, then swap it in, so an interrupted run leaves no
# half prefix behind a valid stamp.
rm -rf "$PREFIX.new"
mkdir -p "$PREFIX.new"
for entry in "${debs[@]}"; do
  pkg="${entry%%=*}" file="${entry#*|}"
  case "$pkg" in
    *:*)
      t="$(triplet_of "${pkg#*:}")"
      rm -rf "$PREFIX.unpack"
      dpkg -x "$file" "$PREFIX.unpack"
      mkdir -p "$PREFIX.new/usr/$t"
      cp -a "$PREFIX.unpack/usr/." "$PREFIX.new/usr/$t/"
      rm -rf "$PREFIX.unpack"
      ;;
    *) dpkg -x "$file" "$PREFIX.new" ;;
  esac
done
# The driver looks for as and ld in <prefix>/usr/<triplet>/bin: the system's
# cross binutils serve.
for t in $TRIPLETS; do
  mkdir -p "$PREFIX.new/usr/$t/bin"
  for tool in $BINUTILS; do
    if command -v "$t-$tool" > /dev/null; then ln -sf "$(command -v "$t-$tool")" "$PREFIX.new/usr/$t/bin/$tool"; fi
  done
done
rm -rf "$PREFIX"
mv "$PREFIX.new" "$PREFIX"
echo "$stamp" > "$PREFIX/.baseline"
echo "glibc baseline: unpacked into $PREFIX"
