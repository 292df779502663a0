# Shared by the virtual-machine stages (tests/vm/run, tests/vm/run-usb): packages, the cache of
# Debian's kernel (and the USB serial modules of the same package) and busybox, the static build,
# the initramfs, and the machine's time limits `stall` and `limit`. Sourced, not run; the caller
# sets `repo`, `build`, `cache`, `stage` (the prefix of its messages) and `work`, and defines
# `record NAME PASS|FAIL DETAIL`.

# A guest that hangs is stopped when its console stays silent for `stall` seconds
# (OSPUSH7_VM_STALL): every case ends within a minute of standing still, and a long download
# says "VMRIG PROGRESS" every 10 s while it moves. A loaded host slows the guest without bound
# (the UART stage's machine runs 92 s idle, 258 s with two busy loops a core on 2 cores and
# over 1,200 s with four), so the time in all (OSPUSH7_VM_TIMEOUT) is only an outer cap.
stall=${OSPUSH7_VM_STALL:-300}
limit=${OSPUSH7_VM_TIMEOUT:-7200}

log() { printf '%s: %s\n' "$stage" "$*" >&2; }
die() { log "$*"; exit 1; }

# The USB host controller, the USB serial core and the FTDI driver, in the order their
# dependencies need (the package has no modules.dep: depmod makes it at install).
vm_usb_modules=(
  common/usb-common core/usbcore host/xhci-hcd host/xhci-pci serial/usbserial serial/ftdi_sio
)

# ---- packages ---------------------------------------------------------------------------------
vm_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
vm_apt_updated=0
vm_apt_update() {
  ((vm_apt_updated)) && return 0
  vm_apt_updated=1
  log "apt-get update"
  DEBIAN_FRONTEND=noninteractive timeout 600 apt-get update -q >/dev/null
}

vm_install_packages() {  # package...
  local missing=() p
  for p in "$@"; do vm_installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  log "installing ${missing[*]}"
  local try
  for try in 1 2; do
    DEBIAN_FRONTEND=noninteractive timeout 900 apt-get install -y -q --no-install-recommends \
      "${missing[@]}" >/dev/null && return 0
    ((try == 1)) && { vm_apt_update || true; }
  done
  die "cannot install ${missing[*]}"
}

# ---- cache: the kernel, its USB serial modules, busybox ---------------------------------------
# Sets vmlinuz, and usb_module_dir (the .ko files, named after vm_usb_modules' last parts).
vm_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1 || true
}

vm_kernel_complete() {  # dir
  local m
  [[ -s $1/vmlinuz ]] || return 1
  for m in "${vm_usb_modules[@]}"; do [[ -s $1/modules/${m##*/}.ko ]] || return 1; done
}

vm_fill_cache() {
  mkdir -p "$cache"
  local cache_lock
  exec {cache_lock}>"$cache/.lock"
  flock -w 900 "$cache_lock" || die "cache $cache is locked"
  rm -rf "$cache"/download.*  # left by a run that was stopped while it fetched

  local kernel_pkg
  kernel_pkg=$(vm_kernel_package)
  if [[ -z $kernel_pkg ]] && ! compgen -G "$cache/kernel/*/modules" >/dev/null; then
    vm_apt_update || die "apt-get update failed"
    kernel_pkg=$(vm_kernel_package)
  fi
  if [[ -n $kernel_pkg ]] && ! vm_kernel_complete "$cache/kernel/$kernel_pkg"; then
    log "fetching $kernel_pkg"
    local dl
    dl=$(mktemp -d "$cache/download.XXXXXX")
    chmod 0755 "$dl"
    if ! (cd "$dl" && timeout 900 apt-get download -q "$kernel_pkg" >/dev/null 2>&1); then
      vm_apt_update || die "apt-get update failed"
      (cd "$dl" && timeout 900 apt-get download -q "$kernel_pkg" >/dev/null) ||
        die "cannot download $kernel_pkg"
    fi
    # Only the kernel image (the 8250 driver is built in) and the few USB modules are kept.
    local release=${kernel_pkg#linux-image-} members=() m
    for m in "${vm_usb_modules[@]}"; do
      members+=("./lib/modules/$release/kernel/drivers/usb/$m.ko")
    done
    dpkg-deb --fsys-tarfile "$dl"/*.deb |
      tar -x -C "$dl" "./boot/vmlinuz-$release" "${members[@]}" ||
      die "$kernel_pkg lacks the kernel or a USB serial module"
    local part=$cache/kernel/$kernel_pkg.part
    rm -rf "$part"
    mkdir -p "$part/modules"
    mv "$dl/boot/vmlinuz-$release" "$part/vmlinuz"
    for m in "${vm_usb_modules[@]}"; do
      mv "$dl/lib/modules/$release/kernel/drivers/usb/$m.ko" "$part/modules/"
    done
    rm -rf "$dl" "$cache/kernel/$kernel_pkg"
    mv "$part" "$cache/kernel/$kernel_pkg"
    # Kernels that Debian has replaced since.
    find "$cache/kernel" -mindepth 1 -maxdepth 1 ! -name "$kernel_pkg" -exec rm -rf {} +
  fi
  local dir
  if [[ -n $kernel_pkg ]]; then
    dir=$cache/kernel/$kernel_pkg
  else
    # No package lists: the newest kernel already cached.
    dir=$(find "$cache/kernel" -mindepth 1 -maxdepth 1 -type d -printf '%T@ %p\n' |
      sort -rn | head -n 1 | cut -d' ' -f2-)
  fi
  vm_kernel_complete "$dir" || die "no complete kernel in $cache/kernel"
  vmlinuz=$dir/vmlinuz
  usb_module_dir=$dir/modules

  if [[ ! -x $cache/busybox ]]; then
    local linkage
    linkage=$(LC_ALL=C ldd /bin/busybox 2>&1 || true)
    [[ $linkage == *"not a dynamic executable"* || $linkage == *"statically linked"* ]] ||
      die "/bin/busybox is not the static one (busybox-static)"
    cp /bin/busybox "$cache/busybox.part" && mv "$cache/busybox.part" "$cache/busybox"
  fi
  flock -u "$cache_lock"
}

# ---- build: ospush7, the CPU simulator and a guest driver, all static -------------------------
# vm_build DRIVER_SOURCE: fills $work/root/bin; sets sim (the simulator here, or empty).
vm_build() {
  local generator=() jobs=${OSPUSH7_VM_JOBS:-$(nproc)}
  command -v ninja >/dev/null && generator=(-G Ninja)
  log "building in $build"
  cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOSPUSH7_WERROR=ON -DOSPUSH7_TESTS=OFF -DOSPUSH7_BENCH=OFF \
    -DCMAKE_EXE_LINKER_FLAGS="-static -s" >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; die "cmake failed"; }

  root=$work/root
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,img}
  if cmake --build "$build" -j "$jobs" --target ospush7 >>"$work/build.log" 2>&1; then
    cp "$build/ospush7" "$root/bin/ospush7"
    record build-ospush7 PASS "static"
  else
    tail -n 30 "$work/build.log"
    record build-ospush7 FAIL "does not link (see $work/build.log)"
  fi
  sim=
  if cmake --build "$build" -j "$jobs" --target q7r-sim >>"$work/build.log" 2>&1; then
    sim=$(find "$build" -type f -name ospush7-sim -perm -u+x | head -n 1)
  fi
  [[ -n $sim ]] || record build-q7r-sim FAIL "does not build (see $work/build.log)"

  # The driver uses the program's Linux layer: every library of the build, in any order. It
  # reaches the modules through their include roots, as the product does, and its own folder and
  # the simulator's headers through roots of their own.
  cmake --build "$build" -j "$jobs" >>"$work/build.log" 2>&1 || true
  local libraries=()
  mapfile -t libraries < <(find "$build" -name '*.a' -not -path '*/CMakeFiles/*' | LC_ALL=C sort)
  mkdir -p "$work/include/tests"
  ln -sfn "$repo/tests/vm" "$work/include/tests/vm"
  local roots=(-I"$work/include" -I"$build/include-root/ospush7_sim_headers")
  local module
  for module in host_linux serial ports base; do roots+=(-I"$build/module-include/$module"); done
  local cxx
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[^=]*=//p' "$build/CMakeCache.txt")
  "${cxx:-c++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static -s "${roots[@]}" "$1" \
    -Wl,--start-group "${libraries[@]}" -Wl,--end-group -o "$root/bin/vm_driver" \
    >>"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; die "the guest driver does not build"; }
}

# ---- initramfs -------------------------------------------------------------------------------
# One newc entry written by hand: a device node needs no mknod (and no root) this way.
vm_newc_entry() {  # name mode rdev-major rdev-minor
  local name=$1 namesize=$((${#1} + 1))
  printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' \
    0 "$2" 0 0 1 0 0 0 0 "$3" "$4" "$namesize" 0
  printf '%s\0' "$name"
  head -c $(((4 - (110 + namesize) % 4) % 4)) /dev/zero
}

# vm_pack_initramfs: busybox, /init and everything under $root into $work/initrd.gz.
vm_pack_initramfs() {
  cp "$cache/busybox" "$root/bin/busybox"
  ln -sf busybox "$root/bin/sh"
  install -m 0755 "$repo/tests/vm/init" "$root/init"
  {
    (cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet)
    # The kernel reads concatenated archives: /dev/console (without it /init prints nothing).
    vm_newc_entry dev/console $((8#020600)) 5 1
    vm_newc_entry TRAILER!!! 0 0 0
  } | gzip -1 -n >"$work/initrd.gz"
}

# An image of n random bytes, every value but 0x1A (which would end the image early).
vm_make_image() {  # path size
  head -c "$2" /dev/urandom | LC_ALL=C tr '\032' '\033' >"$1"
  chmod 0644 "$1"
}
