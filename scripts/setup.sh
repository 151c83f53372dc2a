# shellcheck shell=bash
# What the scripts share: installing what is missing, and building a CMake preset quietly.

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)

die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# Succeeds if the compiler can include the header.
has_header() {
  "$1" -E -x c++ -std=c++20 -include "$2" /dev/null
}

# Asks for the thing itself and not for Debian's record of it, so that any installation will do.
is_installed() {
  case $1 in
    gcc-arm-none-eabi) command -v arm-none-eabi-g++ ;;
    libnewlib-dev) has_header arm-none-eabi-g++ newlib.h ;;
    libstdc++-arm-none-eabi-dev) has_header arm-none-eabi-g++ span ;;
    libgtest-dev) has_header g++ gtest/gtest_prod.h ;;
    libgmock-dev) has_header g++ gmock/internal/gmock-pp.h ;;
    libunicorn-dev) has_header g++ unicorn/unicorn.h ;;
    libclang-rt-19-dev) has_header clang++-19 sanitizer/asan_interface.h ;;
    ninja-build) command -v ninja ;;
    xz-utils) command -v xz ;;
    qemu-efi-arm) test -r /usr/share/AAVMF/AAVMF32_CODE.fd ;;
    u-boot-qemu) test -r /usr/lib/u-boot/qemu_arm/u-boot.bin ;;
    *) command -v "$1" ;;
  esac >/dev/null 2>&1
}

# Installs those of the Debian packages that are missing.
require() {
  local package missing=() as_root=()
  for package; do
    is_installed "$package" || missing+=("$package")
  done
  ((${#missing[@]} > 0)) || return 0

  command -v apt-get >/dev/null ||
    die "please install these, given by their Debian names: ${missing[*]}"
  if ((EUID != 0)); then
    command -v sudo >/dev/null || die "please run as root: apt-get install ${missing[*]}"
    as_root=(sudo)
  fi

  echo "Installing ${missing[*]}" >&2
  # One repository that cannot be reached need not matter; the installation will tell.
  "${as_root[@]}" apt-get -qq update >&2 || true
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -qq install --no-install-recommends "${missing[@]}" >/dev/null ||
    die "could not install ${missing[*]}"
}

image_packages=(cmake ninja-build xz-utils gcc-arm-none-eabi libnewlib-dev
  libstdc++-arm-none-eabi-dev)
run_packages=("${image_packages[@]}" qemu-system-arm qemu-efi-arm u-boot-qemu swtpm)
# shellcheck disable=SC2034  # for the scripts that source this file
test_packages=("${run_packages[@]}" g++ libgtest-dev libgmock-dev libunicorn-dev
  clang-format-19 clang-tidy-19 libclang-rt-19-dev shellcheck)

# build <preset> [<option of cmake --build>...] shows its log only if it fails.
build() {
  local preset=$1 log=$root/build/$1.log
  shift
  mkdir -p "$root/build"
  [[ -e $root/build/$preset/build.ninja ]] || echo "Building in build/$preset" >&2
  (
    cd "$root" && flock 9 || exit
    { cmake --preset "$preset" && cmake --build --preset "$preset" "$@"; } >"$log" 2>&1 && exit
    cat "$log" >&2
    exit 1
  ) 9>"$log.lock" || die "the build failed"
}

# Dies unless the file can be packed.
check_kernel() {
  [[ -e $1 ]] || die "$1: no such file"
  [[ -f $1 ]] || die "$1: not a regular file"
  [[ -r $1 ]] || die "$1: cannot be read"
  [[ -s $1 ]] || die "$1: the file is empty"
}
