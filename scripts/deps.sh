# Installs the Debian packages the build, the tests and the demo need. Sourced by run.sh and
# test.sh; installs only what is missing so a second run costs nothing.

KVL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Every build goes through ccache. Paths below the tree's root are hashed relative to it, and the
# folder a compiler runs in is left out, so that a clone in another folder (CI's) finds the
# objects this one compiled. Four builds of the tree (ASan, ThreadSanitizer, Windows, release)
# fit in the size.
export CCACHE_BASEDIR=$KVL_ROOT
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

# Prints how long a stage took, in one form for every script: "<stage>: <seconds> s".
kvl_stage_done() {
    echo "stage $1: $((SECONDS - $2)) s" >&2
}
kvl_install_deps() {
    kvl_install_packages \
        build-essential cmake ninja-build pkg-config \
        qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5sql5-psql postgresql \
        libboost-dev nlohmann-json3-dev zlib1g-dev \
        libgtest-dev libgmock-dev libbenchmark-dev \
        libsodium-dev libssl-dev libcpp-httplib-dev libusbredirparser-dev \
        fdisk exfatprogs exfat-fuse ntfs-3g util-linux \
        help2man gzip ccache python3-yaml \
        clang-format clang-tidy chromium
    kvl_install_node
}

# node and npm: the line dashboard's chart library (and the browser test's driver) come from the
# npm registry at build time. A machine that already has them (Debian's or NodeSource's nodejs,
# which carries npm) keeps its own.
kvl_install_node() {
    command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 && return 0
    kvl_install_packages nodejs npm
}

# What ./package.sh needs besides the build: CPack's dependency search and the package check.
kvl_install_package_tools() {
    kvl_install_packages dpkg-dev lintian
}

# Installs those of the given Debian packages that are missing.
kvl_install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Compiler launcher options for cmake: ccache, so that rebuilds and several clones share compiled
# objects.
kvl_launcher() {
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
}

# Configures the optimised build of ./run.sh, ./package.sh and the screenshot in
# <root>/build/release, without the tests; further arguments go to cmake.
kvl_configure_release() {
    local root=$1
    shift
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKVL_BUILD_TESTS=OFF "$@" $(kvl_launcher) >/dev/null
}

# The Windows cross build and its test runner: mingw-w64 (posix threads) and wine. Separate from
# kvl_install_deps so that the native build never waits for them.
kvl_install_windows_deps() {
    kvl_install_packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 ccache \
        libgtest-dev libgmock-dev libboost-dev nlohmann-json3-dev libz-mingw-w64-dev
}
