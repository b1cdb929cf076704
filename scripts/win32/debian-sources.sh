# Debian source packages through a private apt configuration over the archive the system already
# uses; the system's apt setup is never changed. Sourced by the scripts that cross-build the
# Windows dependencies, which hold their cache's lock around every use.
#
#   debian_sources_init DIR   the configuration and its index under DIR (bookworm and trixie),
#                             refreshed at most once a day; offline, the last index serves
#   debian_sources_dscs PIN…  the .dsc file names of PKG/SUITE pins, sorted; fails unless every
#                             pin resolves
#   debian_apt_opts           the apt-get options of that configuration, e.g. for
#                             apt-get "${debian_apt_opts[@]}" source --download-only PIN…

debian_sources_init() {
  local dir=$1 lists=() f archive=""
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && lists+=("$f")
  done
  if ((${#lists[@]})); then
    archive=$(awk '
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") found = uri }
      /^deb / && $3 == "bookworm" { found = $2 }
      /^deb \[/ && $4 == "bookworm" { found = $3 }
      END { print found }' "${lists[@]}")
  fi
  archive=${archive:-http://deb.debian.org/debian}
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$archive" bookworm \
    "$keyring" "$archive" trixie >"$dir/sources.list.new"
  # A changed list (another suite) is fetched at once rather than on the next day.
  if ! cmp -s "$dir/sources.list.new" "$dir/sources.list"; then
    mv "$dir/sources.list.new" "$dir/sources.list"
    rm -f "$dir"/lists/*Sources*
  fi
  rm -f "$dir/sources.list.new"
  debian_apt_opts=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=/nonexistent"
                   -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
                   -o "APT::Get::Only-Source=true")
  debian_apt_dir=$dir
  if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    apt-get "${debian_apt_opts[@]}" -q update >"$dir/update.log" 2>&1 ||
      echo "debian sources: apt index update failed (see $dir/update.log); using the last index" >&2
  fi
}

debian_sources_dscs() {
  local dscs
  # (Asked in a folder without the downloads: apt names only files it has yet to fetch.)
  dscs=$(cd "$debian_apt_dir" && apt-get "${debian_apt_opts[@]}" source --print-uris "$@" 2>/dev/null |
    awk '$2 ~ /\.dsc$/ { print $2 }' | sort)
  if [ -z "$dscs" ] || [ "$(wc -l <<<"$dscs")" -ne "$#" ]; then
    echo "debian sources: could not resolve the source packages: $*" >&2
    return 1
  fi
  echo "$dscs"
}
