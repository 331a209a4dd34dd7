# A minimal Debian 12 root for the tests that run in a fresh system
# (tests/fresh-system/run, tests/core-alone/run); sourced by them, as root.
#
# The caller sets `cache` (the bare root as a tarball, with apt's downloaded
# packages and lists beside it, kept between runs) and `root` (where the root
# is unpacked for this run, removed on every way out), then calls
# makeDebianRoot. Afterwards `inroot COMMAND...` runs a command in the root,
# with a bare environment, and `mirror` names the Debian mirror used.

started=$SECONDS

# "LABEL: WHAT (N s)" on standard error; LABEL is the caller's `label`.
step() { echo "$label: $* ($((SECONDS - started)) s)" >&2; }

# Debian's own entries of this machine's apt sources, as "URI SUITE" lines,
# for bookworm and its updates and security suites. Read at every run: the
# mirror is whatever this machine uses.
debianSources() {
  local files=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && enabled != "no")
        for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print uris[i], suites[j]
      types = ""; enabled = ""; nu = 0; ns = 0
    }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]*#/) next
      key = tolower($1)
      if (key == "types:") { types = $0; sub(/^[^:]*:/, "", types) }
      else if (key == "enabled:") enabled = tolower($2)
      else if (key == "uris:") for (k = 2; k <= NF; k++) uris[++nu] = $k
      else if (key == "suites:") for (k = 2; k <= NF; k++) suites[++ns] = $k
      next
    }
    FNR == 1 { flush() }
    /^[ \t]*deb[ \t]/ {
      k = 2
      if ($k ~ /^\[/) { while ($k !~ /\]$/) k++; k++ }
      print $k, $(k + 1)
    }
    END { flush() }
  ' "${files[@]}" | awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u
}

# Every way out unmounts what was mounted into the root, deepest first, and
# ends what still runs in it, before the root is removed: a mount left behind
# would make rm -rf reach into /proc or the cache.
cleanupDebianRoot() {
  local pid m
  for pid in /proc/[0-9]*; do
    if [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "${pid#/proc/}" 2>/dev/null || true
    fi
  done
  while read -r m; do
    umount "$m" || umount -l "$m" || true
  done < <(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r)
  if ! grep -q " $root/" /proc/self/mounts; then
    rm -rf "$root"
  fi
  # Under sudo, the cache and the run's folder go back to the build tree's
  # owner.
  if [ -n "${SUDO_UID:-}" ]; then
    for m in "$cache" "$(dirname "$root")"; do
      [ -d "$m" ] && chown -R "$SUDO_UID:$SUDO_GID" "$m"
    done
  fi
}

inroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# Makes the bare root once, then unpacks it anew at `root`, with /proc, a
# tmpfs on /dev/shm, apt's caches from `cache` and this machine's Debian
# mirror in its apt sources.
makeDebianRoot() {
  local bare=$cache/bookworm-minbase.tar sources uri suite
  sources=$(debianSources)
  mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
  if [ -z "$mirror" ]; then
    echo "$label: this machine's apt sources name no Debian 12 (bookworm) mirror" >&2
    exit 1
  fi

  trap cleanupDebianRoot EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP

  mkdir -p "$cache/apt-archives" "$cache/apt-lists"
  if [ ! -f "$bare" ]; then
    step "making a minimal Debian 12 root from $mirror"
    rm -rf "$cache/bare.new"
    debootstrap --variant=minbase bookworm "$cache/bare.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
    tar -C "$cache/bare.new" -cf "$bare.new" .
    mv "$bare.new" "$bare"
    rm -rf "$cache/bare.new"
  fi

  step "unpacking the bare root"
  cleanupDebianRoot
  mkdir -p "$root"
  tar -C "$root" -xf "$bare"

  # /proc for GLib and WebKit (they read /proc/self); a tmpfs on /dev/shm for
  # the memory WebKit shares with its web process. The root's /dev holds the
  # few device nodes debootstrap makes, which is all the programs here open.
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
  mount --bind "$cache/apt-lists" "$root/var/lib/apt/lists"

  : >"$root/etc/apt/sources.list"
  while read -r uri suite; do
    echo "deb $uri $suite main" >>"$root/etc/apt/sources.list"
  done <<<"$sources"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  export DEBIAN_FRONTEND=noninteractive
}

# Installs Debian packages into the root with apt, without recommended
# packages, so what is named must be enough; unsafe I/O, as the root is
# thrown away after the run. apt's output goes to `log`.
installInRoot() {
  inroot apt-get update -qq </dev/null >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  inroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io "$@" </dev/null >>"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; exit 1; }
}
