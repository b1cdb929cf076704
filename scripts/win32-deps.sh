#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program that Debian packages no MinGW build of, as
# static libraries, from Debian 12's own source packages: the WebRTC stack (libffi, pcre2, glib,
# OpenSSL, libsrtp2, GStreamer core/base/good/bad with only the plugins the program links,
# libnice), libogg, libcurl and GoogleTest. Header-only Boost and nlohmann/json are
# offered from Debian's Linux packages through folders that hold only them.
#
#   scripts/win32-deps.sh            builds what is missing and prints the prefix folder
#
# The prefix lives outside the tree, in CORVANE_WIN32_DEPS_CACHE (default
# ~/.cache/corvane/win32-deps), keyed by the source versions and this script's own files, so a
# fresh clone reuses it and a change of either builds a new one. Sources come through a private
# apt configuration; the system's apt setup is never changed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${CORVANE_WIN32_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/win32-deps}
jobs=${CORVANE_WIN32_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
mkdir -p "$cache"

log() { echo "win32-deps: $*" >&2; }

# One build at a time per cache (test runs of several worktrees may start together).
exec 9>"$cache/lock"
flock 9

# ---- sources: Debian 12's, through a private apt configuration
packages=(libffi pcre2 glib2.0 openssl libsrtp2 libnice gstreamer1.0 gst-plugins-base1.0
          gst-plugins-good1.0 gst-plugins-bad1.0 libogg curl)
mkdir -p "$cache/dl"
. "$here/win32/debian-sources.sh"
debian_sources_init "$cache/apt"
pins=()
for p in "${packages[@]}"; do pins+=("$p/bookworm"); done
dscs=$(debian_sources_dscs "${pins[@]}")

# ---- the cache key: source versions, the toolchain, this script and its helper files
key=$( {
  echo "$dscs"
  dpkg-query -W googletest libz-mingw-w64-dev gcc-mingw-w64-x86-64-posix meson 2>/dev/null
  cat "${BASH_SOURCE[0]}" "$here"/win32/intl.c "$here"/win32/libintl.h "$here"/win32/debian-sources.sh
} | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$prefix"
work=$cache/work-$key
rm -rf "$work"
src=$work/src build=$work/build logs=$work/logs
mkdir -p "$src" "$build" "$logs" "$prefix/include" "$prefix/lib"
log "building into $prefix with $jobs jobs (logs: $logs)"
t0=$(date +%s)

step() { # step NAME command...: output in $logs/NAME.log, the time taken in $logs/times.txt
  local name=$1 s
  shift
  s=$(date +%s)
  if ! "$@" >"$logs/$name.log" 2>&1; then
    log "FAILED: $name (log: $logs/$name.log)"
    tail -25 "$logs/$name.log" >&2
    exit 1
  fi
  printf '%-20s %5ss\n' "$name" $(($(date +%s) - s)) | tee -a "$logs/times.txt" >&2
}

(cd "$cache/dl" && step download apt-get "${debian_apt_opts[@]}" -q source --download-only "${pins[@]}")
declare -A dir
for d in $dscs; do
  pkg=${d%%_*}
  dir[$pkg]=$src/$pkg
  # dpkg-source applies Debian's own patches; apt checked the files against the signed index.
  step "extract-$pkg" dpkg-source --no-check -x "$cache/dl/$d" "$src/$pkg"
done

# ---- meson cross file
# GST_STATIC_COMPILATION: with static libraries every consumer of GStreamer must see it, or it
# references __imp_ symbols; the installed .pc does not carry it, so it is set for all builds.
cat >"$work/cross.txt" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-gcc-ar-posix'
ranlib = '$host-gcc-ranlib-posix'
strip = '$host-strip'
windres = '$host-windres'
nm = '$host-nm'
ld = '$host-ld'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$prefix/lib/pkgconfig', '/usr/$host/lib/pkgconfig']
needs_exe_wrapper = true

[built-in options]
c_args = ['-I$prefix/include', '-DGST_STATIC_COMPILATION']
cpp_args = ['-I$prefix/include', '-DGST_STATIC_COMPILATION']
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig
unset PKG_CONFIG_PATH
# --wrap-mode=nodownload: a dependency meson cannot find fails loudly instead of a fallback.
meson_setup=(meson setup --cross-file "$work/cross.txt" --prefix="$prefix" --libdir=lib
             --buildtype=release --default-library=static --wrap-mode=nodownload)
autoconf_opts=(--host=$host --prefix="$prefix" --disable-shared --enable-static
               CC=$host-gcc-posix "CPPFLAGS=-I$prefix/include" "LDFLAGS=-L$prefix/lib")

meson_pkg() { # meson_pkg NAME SOURCE-PACKAGE options...
  local name=$1 pkg=$2
  shift 2
  (cd "${dir[$pkg]}" && step "$name-configure" "${meson_setup[@]}" "$build/$name" "$@")
  step "$name-build" ninja -C "$build/$name" -j "$jobs" install
}

# ---- libintl: glib needs one even with NLS off; no MinGW gettext is packaged
step intl $host-gcc-posix -O2 -c "$here/win32/intl.c" -o "$build/intl.o"
$host-gcc-ar-posix rcs "$prefix/lib/libintl.a" "$build/intl.o"
cp "$here/win32/libintl.h" "$prefix/include/"

mkdir -p "$build/libffi" "$build/pcre2" "$build/libogg" "$build/openssl" "$build/curl"

# Two chains that need nothing of each other run side by side, so that one's serial configure
# steps overlap the other's compiling: glib with what it needs, and the TLS libraries with
# libcurl. GStreamer and libnice follow once both are in place.
glib_chain() {
  # ---- libffi and pcre2 (pcre2: the library only; its POSIX test does not link statically)
  (cd "$build/libffi" && step libffi-configure "${dir[libffi]}/configure" "${autoconf_opts[@]}" \
    --disable-docs --disable-multi-os-directory)
  step libffi-build make -C "$build/libffi" -j "$jobs" install
  (cd "$build/pcre2" && step pcre2-configure "${dir[pcre2]}/configure" "${autoconf_opts[@]}" \
    --enable-pcre2-16=no --enable-pcre2-32=no --disable-pcre2grep-libz --disable-pcre2grep-libbz2)
  step pcre2-build make -C "$build/pcre2" -j "$jobs" libpcre2-8.la
  step pcre2-install make -C "$build/pcre2" install-libLTLIBRARIES install-includeHEADERS \
    install-nodist_includeHEADERS install-pkgconfigDATA

  # ---- glib 2.74
  meson_pkg glib glib2.0 -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false \
    -Dgtk_doc=false -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dlibelf=disabled \
    -Dsysprof=disabled -Ddtrace=false -Dsystemtap=false
}

tls_chain() {
  # ---- OpenSSL 3.0: libraries and headers only
  (cd "$build/openssl" && step openssl-configure perl "${dir[openssl]}/Configure" mingw64 \
    --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
    no-shared no-tests no-module no-engine no-legacy no-dso no-capieng)
  step openssl-build make -C "$build/openssl" -j "$jobs" CC=$host-gcc-posix build_libs
  step openssl-install make -C "$build/openssl" CC=$host-gcc-posix install_dev
  # ---- libsrtp2 over it
  meson_pkg libsrtp2 libsrtp2 -Dcrypto-library=openssl -Dcrypto-library-kdf=disabled \
    -Dtests=disabled -Dpcap-tests=disabled -Ddoc=disabled

  # ---- libogg, libcurl over the OpenSSL above: the program asks it for the Windows certificate
  #      store (CURLSSLOPT_NATIVE_CA), the same roots the WebSocket client loads into OpenSSL, so
  #      both verify servers alike. (Wine's Schannel accepts a certificate that no store trusts.)
  (cd "$build/libogg" && step libogg-configure "${dir[libogg]}/configure" "${autoconf_opts[@]}")
  step libogg-build make -C "$build/libogg" -j "$jobs" install
  (cd "$build/curl" && step curl-configure "${dir[curl]}/configure" "${autoconf_opts[@]}" \
    "LIBS=-lws2_32 -lgdi32 -lcrypt32" --with-openssl="$prefix" --without-ca-bundle \
    --without-ca-path --with-zlib=/usr/$host --without-libpsl --without-brotli --without-zstd \
    --without-libidn2 --without-nghttp2 --without-libssh2 --without-librtmp --disable-ldap \
    --disable-ldaps --disable-manual --disable-dict --disable-file --disable-ftp --disable-gopher \
    --disable-imap --disable-mqtt --disable-pop3 --disable-rtsp --disable-smb --disable-smtp \
    --disable-telnet --disable-tftp --disable-ntlm --disable-ntlm-wb)
  step curl-build make -C "$build/curl/lib" -j "$jobs" install
  step curl-headers make -C "$build/curl/include" install
  step curl-pc make -C "$build/curl" install-pkgconfigDATA
}

glib_chain &
glib_pid=$!
tls_chain &
tls_pid=$!
chains_ok=1
wait "$glib_pid" || chains_ok=0
wait "$tls_pid" || chains_ok=0
[ "$chains_ok" -eq 1 ] || exit 1

# ---- GStreamer and libnice (libnice after GStreamer core and base: webrtcbin needs its
#      nicesrc/nicesink plugin)
gst_off=(--auto-features=disabled -Dtests=disabled -Dexamples=disabled -Dnls=disabled
         -Ddoc=disabled)
meson_pkg gstreamer gstreamer1.0 "${gst_off[@]}" -Dtools=disabled -Dbenchmarks=disabled \
  -Dintrospection=disabled -Dcheck=disabled -Dbash-completion=disabled -Dcoretracers=disabled \
  -Dlibunwind=disabled -Dlibdw=disabled -Ddbghelp=disabled -Dgst_debug=true -Dgst_parse=false
meson_pkg gst-base gst-plugins-base1.0 "${gst_off[@]}" -Dapp=enabled -Dgl=disabled \
  -Dorc=disabled -Dtools=disabled -Dintrospection=disabled
meson_pkg libnice libnice -Dcrypto-library=openssl -Dgupnp=disabled -Dgstreamer=enabled \
  -Dtests=disabled -Dexamples=disabled -Dintrospection=disabled -Dgtk_doc=disabled
meson_pkg gst-good gst-plugins-good1.0 "${gst_off[@]}" -Drtpmanager=enabled -Drtp=enabled \
  -Dorc=disabled
meson_pkg gst-bad gst-plugins-bad1.0 "${gst_off[@]}" -Dwebrtc=enabled -Ddtls=enabled \
  -Dsrtp=enabled -Dsctp=enabled -Dsctp-internal-usrsctp=enabled -Dorc=disabled -Dgpl=disabled \
  -Dintrospection=disabled

# ---- GoogleTest from Debian's sources
step gtest-configure cmake -S /usr/src/googletest -B "$build/gtest" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF
step gtest-build cmake --build "$build/gtest" -j "$jobs" --target install

# ---- header-only libraries: folders that hold only them, never the whole /usr/include
mkdir -p "$prefix/boost/include" "$prefix/nlohmann_json/include"
ln -sfn /usr/include/boost "$prefix/boost/include/boost"
ln -sfn /usr/include/nlohmann "$prefix/nlohmann_json/include/nlohmann"
cat >"$prefix/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CFG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(nlohmann_json_FOUND TRUE)
CFG
printf 'set(PACKAGE_VERSION %s)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' \
  "$(dpkg-query -W -f='${Version}' nlohmann-json3-dev | cut -d- -f1)" \
  >"$prefix/nlohmann_json/nlohmann_jsonConfigVersion.cmake"

printf '%-20s %5ss\n' total $(($(date +%s) - t0)) | tee -a "$logs/times.txt" >&2
cp "$logs/times.txt" "$prefix/build-times.txt"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
