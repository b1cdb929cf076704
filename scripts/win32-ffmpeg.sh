#!/usr/bin/env bash
# Cross-builds the Windows ffmpeg.exe that the program carries, statically linked (it imports
# only system DLLs), from Debian's source packages: FFmpeg with desktop duplication (ddagrab),
# GDI capture (gdigrab), DirectShow (dshow), libx264 and libopus, and the hardware encoders whose
# headers Debian packages: NVENC (nv-codec-headers) and Quick Sync (the Media SDK dispatcher of
# intel-mediasdk). Only the components the host and the viewer use are built.
#
#   scripts/win32-ffmpeg.sh     builds what is missing and prints the folder that holds
#                               ffmpeg.exe and its gzip copy ffmpeg.exe.gz
#
# FFmpeg and its NVENC headers are Debian 13's: Debian 12's FFmpeg (5.1) predates desktop
# duplication, and FFmpeg 7.1 needs newer NVENC headers than Debian 12 has. The libraries are
# Debian 12's like every other Windows dependency.
#
# The result lives beside the other Windows dependencies (scripts/win32-deps.sh), in
# CORVANE_WIN32_DEPS_CACHE (default ~/.cache/corvane/win32-deps), under the same lock and apt
# configuration, keyed by the source versions, the toolchain and this script.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${CORVANE_WIN32_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane/win32-deps}
jobs=${CORVANE_WIN32_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
mkdir -p "$cache"

log() { echo "win32-ffmpeg: $*" >&2; }

exec 9>"$cache/lock"
flock 9

pins=(ffmpeg/trixie nv-codec-headers/trixie x264/bookworm opus/bookworm intel-mediasdk/bookworm)
mkdir -p "$cache/dl"
. "$here/win32/debian-sources.sh"
debian_sources_init "$cache/apt"
dscs=$(debian_sources_dscs "${pins[@]}")

key=$( {
  echo "$dscs"
  dpkg-query -W gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev nasm 2>/dev/null
  cat "${BASH_SOURCE[0]}" "$here"/win32/debian-sources.sh
} | sha256sum | cut -c1-16)
out=$cache/ffmpeg-$key
if [ -f "$out/.complete" ]; then
  echo "$out"
  exit 0
fi
rm -rf "$out"
work=$cache/ffmpeg-work-$key
rm -rf "$work"
src=$work/src build=$work/build logs=$work/logs prefix=$work/prefix
mkdir -p "$src" "$build" "$logs" "$prefix/include/mfx" "$prefix/lib/pkgconfig" "$out"
log "building into $out with $jobs jobs (logs: $logs)"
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
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH

# ---- x264: the library only, 8-bit 4:2:0 (what the software run encodes)
x264_lib() {
  mkdir -p "$build/x264"
  cd "$build/x264"
  step x264-configure env CC=$host-gcc-posix "${dir[x264]}/configure" --host=$host \
    --cross-prefix=$host- --prefix="$prefix" --enable-static --disable-cli --bit-depth=8 \
    --chroma-format=420 --disable-opencl --disable-avs --disable-swscale --disable-lavf \
    --disable-ffms --disable-gpac --disable-lsmash --enable-strip
  step x264-build make -j "$jobs" install-lib-static
}

# ---- opus. _FORTIFY_SOURCE defined (to 0) keeps configure from adding the checked string
#      functions, which MinGW provides only in libssp.
opus_lib() {
  mkdir -p "$build/opus"
  cd "$build/opus"
  step opus-configure "${dir[opus]}/configure" --host=$host --prefix="$prefix" --disable-shared \
    --enable-static --disable-doc --disable-extra-programs --disable-stack-protector \
    CC=$host-gcc-posix CPPFLAGS=-D_FORTIFY_SOURCE=0
  step opus-build make -j "$jobs" install
}

# ---- the Media SDK's Windows dispatcher (Quick Sync): Debian builds only the Linux one, so its
#      sources are compiled here into libmfx.a, with the pkg-config file FFmpeg looks for.
mfx_lib() {
  local api=${dir[intel-mediasdk]}/api objs=() f
  mkdir -p "$build/mfx"
  cd "$build/mfx"
  for f in "$api"/mfx_dispatch/windows/src/*.cpp; do
    case $f in *_uwp.cpp) continue ;; esac  # the Store-app variant
    objs+=("$(basename "$f" .cpp).o")
  done
  cat >Makefile <<MK
CXX = $host-g++-posix
CXXFLAGS = -O2 -DNDEBUG -DMFX_VA -DMFX_D3D11_ENABLED -DMFX_DEPRECATED_OFF -DUNICODE -D_UNICODE \
  -I$api/include -I$api/mfx_dispatch/windows/include
vpath %.cpp $api/mfx_dispatch/windows/src
libmfx.a: ${objs[*]}
	$host-gcc-ar-posix rcs \$@ \$^
MK
  step mfx-build make -j "$jobs"
  cp libmfx.a "$prefix/lib/"
  cp "$api"/include/*.h "$prefix/include/mfx/"
  local version
  version=$(awk '/define MFX_VERSION_MAJOR/ { ma = $3 } /define MFX_VERSION_MINOR [0-9]/ { mi = $3 }
    END { print ma "." mi }' "$api/include/mfxdefs.h")
  cat >"$prefix/lib/pkgconfig/libmfx.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include/mfx
Name: libmfx
Description: Intel Media SDK dispatcher
Version: $version
Libs: -L\${prefix}/lib -lmfx -lstdc++ -ladvapi32 -lole32 -luuid
Cflags: -I\${includedir}
PC
}

# Independent of each other: side by side, so that one's configure overlaps another's compiling.
pids=()
for lib in x264_lib opus_lib mfx_lib; do
  ("$lib") &
  pids+=($!)
done
step nv-codec-headers make -C "${dir[nv-codec-headers]}" PREFIX="$prefix" install
libs_ok=1
for p in "${pids[@]}"; do wait "$p" || libs_ok=0; done
[ "$libs_ok" -eq 1 ] || exit 1

# ---- FFmpeg: nothing but what the host's and the viewer's command lines use. Capture: gdigrab,
#      ddagrab (over the D3D11 hardware context) and dshow; encoders: libx264, h264_nvenc,
#      h264_qsv, libopus, rawvideo and pcm_s16le (the viewer's picture and sound outputs);
#      decoders: H.264 and Opus; the formats avi, h264, ogg, rawvideo and s16le over pipes; the
#      filters that the command lines name or that the ffmpeg program inserts itself. And the
#      test sources (lavfi with testsrc, testsrc2, color and sine; a few kilobytes) that the
#      Windows tests make their streams with.
mkdir -p "$build/ffmpeg"
(cd "$build/ffmpeg" && step ffmpeg-configure "${dir[ffmpeg]}/configure" --prefix="$prefix" \
  --target-os=mingw32 --arch=x86_64 --enable-cross-compile --cross-prefix=$host- \
  --cc=$host-gcc-posix --cxx=$host-g++-posix --pkg-config=pkg-config --pkg-config-flags=--static \
  --extra-ldflags=-static --enable-gpl --disable-autodetect --disable-everything --disable-doc \
  --disable-debug --disable-programs --enable-ffmpeg --disable-postproc --disable-network \
  --enable-w32threads --enable-d3d11va --enable-ffnvcodec --enable-nvenc --enable-libmfx \
  --enable-libx264 --enable-libopus \
  --enable-indev=gdigrab,dshow,lavfi --enable-filter=testsrc,testsrc2,color,sine \
  --enable-filter=ddagrab,scale,format,aformat,aresample,null,anull,hwdownload,hwupload,hwmap \
  --enable-filter=crop,trim,atrim,transpose,hflip,vflip,setpts,asetpts,fps \
  --enable-encoder=libx264,h264_nvenc,h264_qsv,libopus,rawvideo,pcm_s16le \
  --enable-decoder=h264,opus,rawvideo,pcm_s16le,wrapped_avframe \
  --enable-parser=h264,opus \
  --enable-demuxer=h264,ogg,rawvideo,pcm_s16le \
  --enable-muxer=avi,h264,ogg,rawvideo,pcm_s16le \
  --enable-bsf=h264_mp4toannexb --enable-protocol=pipe,fd,file)
step ffmpeg-build make -C "$build/ffmpeg" -j "$jobs" ffmpeg.exe

cp "$build/ffmpeg/ffmpeg.exe" "$out/"
gzip -9 -n -c "$out/ffmpeg.exe" >"$out/ffmpeg.exe.gz"
printf '%-20s %5ss\n' total $(($(date +%s) - t0)) | tee -a "$logs/times.txt" >&2
cp "$logs/times.txt" "$out/build-times.txt"
printf '%s\n' $dscs >"$out/sources.txt"
touch "$out/.complete"
rm -rf "$work"
echo "$out"
