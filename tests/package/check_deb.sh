#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks what it holds and what
# it depends on, then mounts with the packaged binary against the demo server.
#   check_deb.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/zorvfs-deb-XXXXXX)
demo_pid= zorvfs_pid=
cleanup() {
  if [ -n "$zorvfs_pid" ]; then
    fusermount3 -u -z "$work/mnt" 2>/dev/null || true
    kill "$zorvfs_pid" 2>/dev/null || true
    wait "$zorvfs_pid" 2>/dev/null || true
  fi
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An install of its own (here into a scratch prefix) and its uninstall are
# exact, and the package built after it leaves its record alone. A record
# of the developer's own install is put back afterwards.
record="$build/zorvfs-installed.txt"
[ -e "$record" ] && cp -p "$record" "$work/record.saved"
restore_record() { if [ -e "$work/record.saved" ]; then cp -p "$work/record.saved" "$record"; else rm -f "$record"; fi; }
cmake --install "$build" --prefix "$work/prefix" --strip >"$work/install.log" 2>&1 ||
  { restore_record; fail "cmake --install: $(cat "$work/install.log")"; }
installed=$(find "$work/prefix" -type f | sort)
listed=$(sort "$record")
[ "$installed" = "$listed" ] || { restore_record; fail "the install's record is not what it installed: $listed"; }
file "$work/prefix/bin/zorvfs" | grep -q ", stripped" || { restore_record; fail "cmake --install --strip left symbols"; }
# With a user's umask of Debian (002, for a user's own group), which must
# not reach the package.
(umask 002 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { restore_record; fail "cpack: $(cat "$work/cpack.log")"; }
[ "$(sort "$record")" = "$listed" ] || { restore_record; fail "cpack changed the install's record"; }
cmake -P "$build/zorvfs-uninstall.cmake" >"$work/uninstall.log" 2>&1 ||
  { restore_record; fail "uninstall: $(cat "$work/uninstall.log")"; }
left=$(cd "$work/prefix" && find . -mindepth 1 \( -type f -o -path '*zorvfs*' -o -path '*systemd*' \))
restore_record
[ -z "$left" ] || fail "the uninstall left: $left"
echo "installed and uninstalled $(wc -l <<<"$listed") files exactly"
deb=$(ls "$work"/out/zorvfs_*.deb)
echo "built $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/zorvfs ./usr/share/man/man1/zorvfs.1.gz ./usr/lib/systemd/user/zorvfs.service \
  ./usr/share/doc/zorvfs/copyright ./usr/share/doc/zorvfs/changelog.gz; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
unexpected=$(grep -v -e '/$' -e '^./usr/bin/zorvfs$' -e '^./usr/share/' -e '^./usr/lib/systemd/user/zorvfs.service$' \
  <<<"$contents" || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

# Folders as Debian's, whatever the umask of whoever built it.
loose=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {print $1, $NF}')
[ -z "$loose" ] || fail "folders of other modes: $loose"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q "\(^\|, \)fuse3\b" <<<"$depends" || fail "no dependency on fuse3"
# The library packages are those of what the build linked: libfuse3-3 and
# libcurl4 on Debian 12, libfuse3-4 and libcurl4t64 on Debian 13.
for lib in libfuse3 libcurl libsimdjson; do
  path=$(ldd "$build/zorvfs" | awk -v lib="$lib.so" 'index($1, lib) == 1 {print $3}')
  [ -n "$path" ] || fail "the build did not link $lib"
  # By the file's own name: dpkg may know it under /lib or /usr/lib.
  package=$(dpkg -S "*/$(basename "$(readlink -f "$path")")" 2>/dev/null | head -n1 | cut -d: -f1 || true)
  [ -n "$package" ] || fail "no package holds $path"
  grep -q "\(^\|, \)$package\b" <<<"$depends" || fail "no dependency on $package, which holds $path"
done
grep -q 'libgtest\|libz\b' <<<"$depends" && fail "test-only libraries in Depends"

dpkg-deb -x "$deb" "$work/root"
zcat "$work/root/usr/share/man/man1/zorvfs.1.gz" | grep -q '^\.SH ENVIRONMENT' || fail "the manual page has no ENVIRONMENT section"
bin="$work/root/usr/bin/zorvfs"
if "$bin" -h 2>"$work/help"; then fail "-h exited 0"; else [ $? -eq 2 ] || fail "-h did not exit 2"; fi
grep -q "^Usage of $bin:" "$work/help" || fail "-h printed: $(cat "$work/help")"
version=$("$bin" --version) || fail "--version did not exit 0"
[ "$version" = "zorvfs $(dpkg-deb -f "$deb" Version) ($(readlink -f "$bin"))" ] || fail "--version printed: $version"

if [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "no FUSE here: mount check skipped"
  exit 0
fi
python3 "$source/demo/demo_jira.py" >"$work/port" &
demo_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "the demo server did not start"
mkdir "$work/mnt"
# A clean environment: no settings of whoever runs the check reach it.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin JIRA_ROOT="http://127.0.0.1:$(head -n1 "$work/port")/" "$bin" "$work/mnt" >"$work/out.log" 2>"$work/err.log" &
zorvfs_pid=$!
for _ in $(seq 200); do grep -q " $work/mnt fuse" /proc/mounts && break; sleep 0.05; done
grep -q " $work/mnt fuse" /proc/mounts || fail "not mounted: $(cat "$work/err.log")"
listing=$(timeout 20 ls "$work/mnt/current_sprint" | tr '\n' ' ')
echo "listed: $listing"
grep -qw DO-1 <<<"$listing" || fail "the demo sprint was not listed"
[ -s "$work/mnt/current_sprint/DO-1/description" ] || fail "DO-1 has no description"
fusermount3 -u "$work/mnt"
for _ in $(seq 200); do kill -0 "$zorvfs_pid" 2>/dev/null || break; sleep 0.05; done
wait "$zorvfs_pid" && status=0 || status=$?
zorvfs_pid=
[ "$status" -eq 0 ] || fail "exit status $status after unmounting"
[ ! -s "$work/err.log" ] || fail "unexpected standard error: $(cat "$work/err.log")"
echo "the packaged zorvfs mounted, listed and exited 0"
