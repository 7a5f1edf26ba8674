#!/usr/bin/env bash
# Installs what the build and the tests need; idempotent and quiet unless something fails (work
# that was done, not found cached, ends with a line that says how long it took).
# Debian packages come from apt; OpenSSL, libogg and libvorbis for mingw are built from Debian's
# source packages into a cache outside the repository, keyed by package version. The cross
# builds start as soon as the cross compilers are there, alongside the rest of the packages'
# installation, both targets and their libraries side by side, each with its own log.
set -euo pipefail
shopt -s inherit_errexit

CACHE=${ZENTROVA_CACHE:-/var/cache/zentrova}
LOGS=$(mktemp -d -t zentrova-setup.XXXXXX)
LOG=$LOGS/main.log
background=()
cleanup() {
    # a failure ends the cross builds still running (each its own process group)
    local pid
    for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
    rm -rf "$LOGS"
}
trap cleanup EXIT

quiet() {
    if ! "$@" >>"$LOG" 2>&1; then
        echo "setup-deps: failed: $*" >&2
        tail -n 40 "$LOG" | cut -c1-300 >&2
        exit 1
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

took() { echo "setup-deps: $1 ($(($SECONDS - $2)) s)" >&2; }

# shellcheck source=package-lock.sh
source "$(dirname "${BASH_SOURCE[0]}")/package-lock.sh"

# what the cross builds need, installed first so that they can start early
TOOLCHAIN_PKGS=(
    make pkg-config dpkg-dev ca-certificates
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
)
PKGS=(
    cmake ccache time
    libz-mingw-w64-dev
    wine wine32:i386 wine64 xvfb xauth x11-apps imagemagick
    libboost-dev googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    libssl-dev zlib1g-dev libogg-dev libvorbis-dev
    openssl winbind tinyproxy squid apache2-utils socat 7zip vorbis-tools sound-theme-freedesktop
)

missing_of() { # packages...: prints those not installed (one dpkg-query for all)
    dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "$@" 2>/dev/null |
        awk -v list="$*" 'BEGIN { n = split(list, want, " ") }
            $2 ~ /^ii/ { ok[$1] = 1; sub(/:.*/, "", $1); ok[$1] = 1 }
            END { for (i = 1; i <= n; i++) if (!(want[i] in ok)) print want[i] }'
}

install_pkgs() { # packages...
    [ $# -gt 0 ] || return 0
    local begin=$SECONDS policy_made=
    # no services are started by package scripts: the tests start their own peers
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' | as_root tee /usr/sbin/policy-rc.d >/dev/null
        as_root chmod +x /usr/sbin/policy-rc.d
        policy_made=1
    fi
    apt_get install -y -q --no-install-recommends "$@"
    [ -z "$policy_made" ] || as_root rm -f /usr/sbin/policy-rc.d
    took "installed $# packages" "$begin"
}

have_arch=$(dpkg --print-foreign-architectures)
if ! grep -qx i386 <<<"$have_arch"; then
    quiet as_root dpkg --add-architecture i386
    NEED_UPDATE=1
fi
mapfile -t missing_toolchain < <(missing_of "${TOOLCHAIN_PKGS[@]}")
mapfile -t missing < <(missing_of "${PKGS[@]}")

# deb-src for the mirror that is already configured (needed by apt-get source)
SRC_LIST=/etc/apt/sources.list.d/zentrova-src.sources
if [ ! -f "$SRC_LIST" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -n 's/^Types:.*/Types: deb-src/;/^\(Types\|URIs\|Suites\|Components\|Signed-By\):/p;/^$/p' \
            /etc/apt/sources.list.d/debian.sources | as_root tee "$SRC_LIST" >/dev/null
    else
        codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
        printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$codename" "$codename" | as_root tee "$SRC_LIST" >/dev/null
    fi
    NEED_UPDATE=1
fi
if [ $((${#missing_toolchain[@]} + ${#missing[@]})) -gt 0 ] || [ -n "${NEED_UPDATE:-}" ]; then
    begin=$SECONDS
    apt_get update -q
    took "package lists" "$begin"
fi
install_pkgs "${missing_toolchain[@]}"

# ---- cross-built libraries -------------------------------------------------------------------
as_root mkdir -p "$CACHE"
[ -w "$CACHE" ] || as_root chown "$(id -u)" "$CACHE"
JOBS=$(nproc)

# the source versions the mirror lists, newest first: looked up once per package
declare -A SRC_VERSIONS
for pkg in openssl libogg libvorbis; do
    SRC_VERSIONS[$pkg]=$(apt-cache showsrc "$pkg" 2>/dev/null | awk '/^Version:/{print $2}' | sort -rVu)
done
src_versions() { echo "${SRC_VERSIONS[$1]}"; }

# The 32-bit libvorbis is built for SSE2, as the program's own code is (a third faster than x87
# under Wine); its folder says so, so that a build with the old flags is not taken for it.
vorbis_cflags() { [ "$HOST" != i686-w64-mingw32 ] || echo "-msse2 -mfpmath=sse"; }
build_tag() { [ "$1" != libvorbis ] || [ -z "$(vorbis_cflags)" ] || echo -sse2; }

# the cached prefix of a package for $HOST, or nothing
cached_prefix() {
    local ver
    for ver in $(src_versions "$1"); do
        if [ -f "$CACHE/$1-${ver//[:~]/_}-$HOST$(build_tag "$1")/.done" ]; then
            echo "$CACHE/$1-${ver//[:~]/_}-$HOST$(build_tag "$1")"
            return
        fi
    done
}

# build_pkg <source package> <build function>: prints the install prefix.
# The newest source version that the mirror can deliver is taken (a suite's index can list
# a version whose files are not there).
build_pkg() {
    local pkg=$1 fn=$2 ver prefix work got= begin=$SECONDS
    prefix=$(cached_prefix "$pkg")
    if [ -n "$prefix" ]; then
        echo "$prefix"
        return
    fi
    work=$(mktemp -d "$CACHE/build-$pkg-$HOST.XXXXXX")
    chmod 755 "$work"
    for ver in $(src_versions "$pkg"); do
        if (cd "$work" && apt-get source -q --download-only "$pkg=$ver" >>"$LOG" 2>&1); then
            got=$ver
            break
        fi
        rm -f "$work"/*
    done
    [ -n "$got" ] || { echo "setup-deps: cannot fetch the source of $pkg" >&2; tail -n 20 "$LOG" >&2; exit 1; }
    prefix="$CACHE/$pkg-${got//[:~]/_}-$HOST$(build_tag "$pkg")"
    (cd "$work" && quiet dpkg-source -x --no-check ./*.dsc src)
    rm -rf "$prefix"
    (cd "$work/src" && "$fn" "$prefix")
    touch "$prefix/.done"
    rm -rf "$work"
    took "built $pkg $got for $HOST" "$begin"
    echo "$prefix"
}

build_openssl() {
    # Debian's ELF PIC patch makes the x86 assembly use GOT relocations that PE/COFF cannot hold
    if [ -f debian/patches/pic.patch ]; then
        quiet patch -R -p1 -i debian/patches/pic.patch
    fi
    local target=mingw
    [ "$HOST" = x86_64-w64-mingw32 ] && target=mingw64
    # The program links libssl.a and libcrypto.a with the default provider, and loads no engine
    # and no other provider: no engines, no legacy provider (which is a module of its own), no
    # tests; and of the libraries only those two (build_libs also makes the apps' helper library
    # and the legacy provider's).
    quiet ./Configure $target no-shared no-tests no-engine no-legacy --prefix="$1" --libdir=lib \
        --cross-compile-prefix=$HOST-
    quiet make build_generated
    quiet make -j"$JOBS" libcrypto.a libssl.a
    # what install_dev puts there and the program uses: the headers and the two libraries
    mkdir -p "$1/include/openssl" "$1/lib"
    cp include/openssl/*.h "$1/include/openssl/"
    cp libcrypto.a libssl.a "$1/lib/"
}

build_autotools() { # prefix cflags configure-options...
    local prefix=$1 cflags=$2; shift 2
    PKG_CONFIG_LIBDIR="$OGG_PREFIX/lib/pkgconfig" PKG_CONFIG_PATH= \
    quiet ./configure --host=$HOST --prefix="$prefix" --disable-shared --enable-static "$@" \
        CC=$HOST-gcc-posix CFLAGS="-O2${cflags:+ $cflags}"
    quiet make -j"$JOBS"
    quiet make -j"$JOBS" install
}

build_vorbis() { build_autotools "$1" "$(vorbis_cflags)" --with-ogg="$OGG_PREFIX" --disable-examples --disable-docs; }
build_ogg() { build_autotools "$1" ""; }

# i686 is the product; x86_64 runs the same sources under wine64 where the kernel cannot run
# 32-bit code (see wine-harness.sh). Per target, OpenSSL alongside libogg then libvorbis (which
# needs libogg); every build in a folder of its own, so all four chains run at once.
HOSTS=(i686-w64-mingw32 x86_64-w64-mingw32)
set -m # each chain its own process group, so that a failure can end it whole
for HOST in "${HOSTS[@]}"; do
    if [ -z "$(cached_prefix openssl)" ]; then
        (LOG=$LOGS/openssl-$HOST.log; build_pkg openssl build_openssl >/dev/null) &
        background+=($!)
    fi
    if [ -z "$(cached_prefix libogg)" ] || [ -z "$(cached_prefix libvorbis)" ]; then
        (LOG=$LOGS/vorbis-$HOST.log; OGG_PREFIX=/nonexistent; OGG_PREFIX=$(build_pkg libogg build_ogg)
         build_pkg libvorbis build_vorbis >/dev/null) &
        background+=($!)
    fi
done
set +m

install_pkgs "${missing[@]}"

for pid in "${background[@]}"; do
    wait "$pid" || exit 1 # the chain has said what failed
done
background=()

for HOST in "${HOSTS[@]}"; do
    # all cached now: these only look the prefixes up
    OGG_PREFIX=$(build_pkg libogg build_ogg)
    OPENSSL_PREFIX=$(build_pkg openssl build_openssl)
    VORBIS_PREFIX=$(build_pkg libvorbis build_vorbis)
    # what CMake reads to find the cross-built libraries
    cat > "$CACHE/deps-$HOST.cmake.tmp" <<CM
set(ZV_OPENSSL_PREFIX "$OPENSSL_PREFIX")
set(ZV_OGG_PREFIX "$OGG_PREFIX")
set(ZV_VORBIS_PREFIX "$VORBIS_PREFIX")
CM
    if ! cmp -s "$CACHE/deps-$HOST.cmake.tmp" "$CACHE/deps-$HOST.cmake"; then
        mv "$CACHE/deps-$HOST.cmake.tmp" "$CACHE/deps-$HOST.cmake"
    else
        rm -f "$CACHE/deps-$HOST.cmake.tmp"
    fi
done
