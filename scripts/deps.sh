# Sourced by the scripts: installs the Debian packages the project needs when
# any of them is missing.
QX_PACKAGES=(cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
             qt6-base-dev xvfb xauth clang-16 libclang-rt-16-dev
             libcpp-httplib-dev libsystemd-dev ccache
             prometheus chromium chromium-driver python3-selenium)

qx_install_deps() {
  local missing=()
  local p
  for p in "${QX_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Compiler cache for the scripts' builds: a second build of the same sources (a
# rebuild, another checkout on the same machine) reuses the objects. Paths are
# taken relative to the checkout, so clones in other folders share the cache.
qx_use_ccache() {
  command -v ccache >/dev/null 2>&1 || return 0
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
}
