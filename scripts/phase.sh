#!/usr/bin/env bash
# The wall time of each phase of `make test`, so that every log shows where the time went.
#   phase.sh begin <log>                   starts a new log (the run's zero)
#   phase.sh run <log> <name> <command…>   runs the command as the phase <name>, keeping its status
#   phase.sh report <log>                  the phases in the order they began, with their times
# Phases that ran side by side overlap in the table; "began" is counted from the log's start.
set -uo pipefail
action=${1:?usage: phase.sh begin|run|report <log> …}
log=${2:?usage: phase.sh begin|run|report <log> …}
now() { date +%s.%N; }

case $action in
begin)
  mkdir -p "$(dirname "$log")"
  echo "start $(now)" >"$log"
  ;;
run)
  name=${3:?phase.sh run needs a name}
  shift 3
  began=$(now)
  "$@"
  status=$?
  # Without a log (a suite started on its own) the phase runs untimed.
  [ -f "$log" ] && echo "phase $name $began $(now) $status" >>"$log"
  exit $status
  ;;
report)
  [ -f "$log" ] || exit 0
  awk '
    $1 == "start" { zero = $2 }
    # A phase that a later step asks for again (a build that is already done) counts once: from
    # its first start, for all of its time.
    $1 == "phase" {
      if (!($2 in at)) { at[$2] = ++n; name[n] = $2; from[n] = $3 - zero; took[n] = 0; rc[n] = 0 }
      i = at[$2]; took[i] += $4 - $3; if ($5 != 0) rc[i] = $5
    }
    END {
      if (!n) exit
      # insertion sort by start time: a handful of phases
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && from[j] < from[j - 1]; j--) {
          t = name[j]; name[j] = name[j - 1]; name[j - 1] = t
          t = from[j]; from[j] = from[j - 1]; from[j - 1] = t
          t = took[j]; took[j] = took[j - 1]; took[j - 1] = t
          t = rc[j]; rc[j] = rc[j - 1]; rc[j - 1] = t
        }
      print ""
      printf "%-16s %8s %8s  %s\n", "phase", "began s", "wall s", "result"
      end = 0
      for (i = 1; i <= n; i++) {
        printf "%-16s %8.0f %8.0f  %s\n", name[i], from[i], took[i], rc[i] == 0 ? "ok" : "failed (" rc[i] ")"
        if (from[i] + took[i] > end) end = from[i] + took[i]
      }
      printf "%-16s %8s %8.0f  (%.1f min)\n", "all", "", end, end / 60
    }' "$log"
  ;;
*)
  echo "phase.sh: unknown action $action" >&2
  exit 2
  ;;
esac
