#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build and the tests need (with --cli, only
# what the command-line tool needs; with --bench, the benchmarks' too).
# Does nothing when all of it is already there; needs root otherwise.
set -euo pipefail

# What the command-line tool alone needs to be built: a compiler, the picture libraries it
# decodes with, the bitmap fonts its words are drawn in and FreeType, which reads them and
# the fonts an owner gives.
cli_packages=(
  cmake make g++ pkg-config python3 xfonts-base libfreetype-dev
  libpng-dev libjpeg62-turbo-dev libexif-dev libwebp-dev libheif-dev libstb-dev
)
# Everything else the build and the tests need: the sanitizers' runtime and the fuzzers'
# compiler, the test and benchmark libraries, the Windows cross-compiler and Wine with a
# virtual display, emscripten (and its parser, node-acorn, which joins the page into one file)
# and the browsers the page is tested in; Debian's source tools (dpkg-dev), which unpack the
# FreeType the page is built with; and a TrueType font the README's example and the tests
# draw words in (fonts-dejavu-core).
packages=(
  "${cli_packages[@]}"
  clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libbenchmark-dev libgif-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386 xvfb xauth x11-apps x11-utils imagemagick time
  emscripten node-acorn chromium firefox-esr webkit2gtk-driver
  passwd util-linux
  lintian debootstrap dpkg-dev fonts-dejavu-core
)
# With --cli, only what the command-line tool needs (make install).
# With --bench, also what the picture-quality benchmark measures with and against: real
# pictures (scikit-image's sample set; clip art, icons, logos, a short clip and the fonts text
# on colour is set in, with what draws and reads them), netpbm and Pillow.
profile=${1:-}
case "$profile" in
  "" | --cli | --bench) ;;
  *) echo "install-deps: unknown option: $profile (--cli or --bench)" >&2; exit 2 ;;
esac
if [ "$profile" = --cli ]; then
  packages=("${cli_packages[@]}")
fi
if [ "$profile" = --bench ]; then
  packages+=(python3-skimage python3-pil python3-numpy python3-scipy netpbm
             openclipart-svg librsvg2-bin adwaita-icon-theme opencv-doc ffmpeg fonts-dejavu-core)
fi

# The page's tests drive the system's Chromium with npm's playwright-core and its Firefox ESR
# with npm's puppeteer-core (neither downloads a browser of its own; WebKitGTK's MiniBrowser is
# driven by Debian's WebKitWebDriver), and check its accessibility with npm's axe-core, at the
# versions the lock file names.
install_web_modules() {
  if [ "$profile" = --cli ]; then return; fi
  if [ ! -d "$root/web/node_modules/playwright-core" ] || [ ! -d "$root/web/node_modules/axe-core" ] ||
    [ ! -d "$root/web/node_modules/puppeteer-core" ]; then
    (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
root=$(cd "$(dirname "$0")/.." && pwd)

# The page reads font files with FreeType too, built to WebAssembly by the web build from
# Debian's own source of the FreeType the command line links (never from emscripten's ports,
# which download it). The source is unpacked into build/deps/freetype; where apt has no source
# entry for the machine's mirror, one is added beside its own.
freetype_source=$root/build/deps/freetype
fetch_freetype_source() {
  if [ "$profile" = --cli ] || [ -f "$freetype_source/include/ft2build.h" ]; then return; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: FreeType's source for the page is missing; run as root to fetch it" >&2
    exit 1
  fi
  if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # The machine's own entries, as deb-src: the newer form (debian.sources, as a container
    # has it) or the one-line form (sources.list, as the installer writes it).
    local from=/etc/apt/sources.list.d/debian.sources
    if [ -f "$from" ]; then
      sed 's/^Types:.*/Types: deb-src/' "$from" >/etc/apt/sources.list.d/debian-src.sources
    elif grep -qs '^deb ' /etc/apt/sources.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
    else
      echo "install-deps: no Debian mirror in apt's sources to fetch FreeType's source from" >&2
      exit 1
    fi
    apt-get update -qq
  fi
  local version
  version=$(dpkg-query -W -f='${source:Version}' libfreetype-dev)
  rm -rf "$root/build/deps/fetch" && mkdir -p "$root/build/deps/fetch"
  (cd "$root/build/deps/fetch" && apt-get source -qq --only-source "freetype=$version" >/dev/null)
  rm -rf "$freetype_source"
  mv "$root"/build/deps/fetch/freetype-*/ "$freetype_source"
  rm -rf "$root/build/deps/fetch"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm, for the page's test driver: Debian's, where the machine has none of its own (a stock
# Debian 12 has node without it; a node from elsewhere brings its own).
if [ "$profile" != --cli ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  install_web_modules
  fetch_freetype_source
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root (or install them with apt-get) and try again" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
if [ "$profile" != --cli ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_web_modules
fetch_freetype_source
