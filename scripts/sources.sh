# The tree's C and C++ sources, for the checks that run over them. Sourced
# with the source root as the working directory.

# fw_list_sources [DIR...]: every *.c, *.cc, *.cpp and *.h under the
# top-level directories, build directories (those with a CMakeCache.txt)
# and the named directories left out, one a line in byte order.
fw_list_sources() {
  local d dirs=()
  for d in */; do
    d=${d%/}
    [ -f "$d/CMakeCache.txt" ] && continue   # a build directory
    case " $* " in *" $d "*) continue ;; esac
    dirs+=("$d")
  done
  [ ${#dirs[@]} -gt 0 ] || return 0
  find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' \) | LC_ALL=C sort
}
