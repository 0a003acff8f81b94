# Shared by run.sh, demo.sh and test.sh (sourced, not run).

# Reads the options the scripts share, anywhere among the arguments:
#   -j N, -jN, --jobs N, --jobs=N   jobs to build and test with (default: the machine's cores)
#   --keep                           keep the demo folder at the end (run.sh, demo.sh)
#   --                               everything after it is passed on as it is
# Sets JOBS, KEEP (0 or 1) and REST (the arguments that are not these options).
parse_script_options() {
  JOBS="$(nproc)"
  KEEP=0
  REST=()
  while [ $# -gt 0 ]; do
    case "$1" in
      -j|--jobs)
        if [ $# -lt 2 ]; then echo "$1 needs a job count" >&2; return 2; fi
        JOBS="$2"; shift 2 ;;
      -j*) JOBS="${1#-j}"; shift ;;
      --jobs=*) JOBS="${1#--jobs=}"; shift ;;
      --keep) KEEP=1; shift ;;
      --) shift; REST+=("$@"); break ;;
      *) REST+=("$1"); shift ;;
    esac
  done
  case "$JOBS" in
    ''|*[!0-9]*|0) echo "The job count must be a whole number above 0, not '$JOBS'" >&2; return 2 ;;
  esac
}

# The client is a desktop program: without a display Qt aborts with a page of
# messages. Says so in one line and fails instead.
check_display() {
  if [ -n "${QT_QPA_PLATFORM:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  if [ -z "${DISPLAY:-}" ]; then
    echo "No display: set DISPLAY to a running X server (or QT_QPA_PLATFORM=offscreen) to start the client." >&2
    return 1
  fi
  case "$DISPLAY" in
    :*)
      local number="${DISPLAY#:}"
      number="${number%%.*}"
      if [ ! -S "/tmp/.X11-unix/X$number" ]; then
        echo "No display: no X server listens at DISPLAY=$DISPLAY." >&2
        return 1
      fi ;;
  esac
}
