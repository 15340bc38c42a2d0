# Sourced by the scripts: installs the Debian packages the project needs when
# any of them is missing.
QX_PACKAGES=(cmake g++ make pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
             qt6-base-dev xvfb xauth clang-16 libclang-rt-16-dev
             libcpp-httplib-dev libsystemd-dev)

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
